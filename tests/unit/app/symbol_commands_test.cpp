// The symbol lookups: upper-casing, request lines, key header, pass-through answers and failures over loopback.
#include "app/symbol_commands.hpp"

#include "api_test_server.hpp"
#include "app/endpoints.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/text.hpp"
#include "support/time_limits.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using test_support::ApiTestServer;
using test_support::http_reply;
using test_support::LogCapture;
using test_support::ok_json;
using test_support::run_command;
using test_support::run_to_end;
using test_support::ScriptedReply;

// ------------------------------------------------------------------------- upper-casing

TEST(UpperCase, FullMappingWithoutTrimming) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"aapl", "AAPL"},
      {"brk.b-w_x~1", "BRK.B-W_X~1"},
      {"stra\xC3\x9F" "e", "STRASSE"},            // sharp s grows to two letters
      {"\xEF\xAC\x81x", "FIX"},                   // the ligature fi
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // é
      {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},   // ΐ becomes three code points
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // no case: unchanged
      {" a ", " A "},
      {"", ""},
      {std::string("a\0b", 3), std::string("A\0B", 3)},
      {"a\xFF" "b\xC3", "A\xFF" "B\xC3"},         // bytes that are not UTF-8 stay
  };
  for (const auto& [input, expected] : cases) {
    // SCOPED_TRACE puts the input on every failure reported inside this loop, so a failing row can
    // be found among the cases.
    SCOPED_TRACE(input);
    EXPECT_EQ(platform::upper_case(input), expected);
  }
}

// A Turkish LC_CTYPE, compiled into a scratch folder when the system has none installed.
bool use_turkish_ctype() {
  // If the system already has the Turkish UTF-8 locale, setlocale switches LC_CTYPE to it at once
  // and nothing is compiled.
  if (std::setlocale(LC_CTYPE, "tr_TR.UTF-8") != nullptr) return true;
  // The process id in the folder name keeps test processes running in parallel from sharing, or
  // removing, each other's scratch folder.
  const auto folder = std::filesystem::temp_directory_path() / ("tw-locale-" + std::to_string(::getpid()));
  // localedef's output is thrown away; only its exit status, checked below, decides whether the
  // compile worked.
  const std::string command =
      "localedef -i tr_TR -f UTF-8 '" + (folder / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // std::system returns 0 only when the shell ran the command and it exited with status 0.
  const bool compiled = std::system(command.c_str()) == 0;
  ::setenv("LOCPATH", folder.c_str(), 1);
  // setlocale is tried only after a successful compile; on success LC_CTYPE stays Turkish, and the
  // caller must restore it.
  const bool found = compiled && std::setlocale(LC_CTYPE, "tr_TR.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  std::filesystem::remove_all(folder, ignored);  // a loaded locale stays mapped
  return found;
}

TEST(UpperCase, TurkishLocaleDoesNotChangeTheMapping) {
  // The current LC_CTYPE name is copied into a std::string before use_turkish_ctype runs, because
  // the text setlocale returns may be overwritten by a later setlocale call.
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  // On a false return every setlocale call in use_turkish_ctype failed, so LC_CTYPE is unchanged
  // and skipping needs no restore.
  if (!use_turkish_ctype()) GTEST_SKIP() << "no Turkish locale available (localedef missing?)";
  // Both results are taken while Turkish is active, and the old locale is restored before any
  // expectation, so later tests see the previous LC_CTYPE whatever these checks report.
  const std::string ibm = platform::upper_case("ibm");
  const std::string dotted = platform::upper_case("\xC4\xB1i");  // dotless ı, then i
  std::setlocale(LC_CTYPE, previous.c_str());
  EXPECT_EQ(ibm, "IBM");
  EXPECT_EQ(dotted, "II");
}

// -------------------------------------------------------------------------- key order

TEST(SortObjectKeys, EveryObjectSortedLastDuplicateKept) {
  // The cases show that keys are reordered in every object at any depth, including objects inside
  // arrays. With duplicate keys only the last value survives (k becomes 3, b becomes "last"). Keys
  // follow byte order, so "A" precedes "a" and the multi-byte key follows "z". Numbers come back
  // in the writer's form (1e3 as 1000.0, -0 as -0.0), the 64-bit extremes stay exact, and values
  // that are not objects pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"b":1,"a":{"z":1.0,"y":[{"d":2,"c":3}]},"b":"last","A":null})",
       R"({"A":null,"a":{"y":[{"c":3,"d":2}],"z":1.0},"b":"last"})"},
      {R"([{"k":1,"k":2,"k":3},{"é":1,"z":2}])", R"([{"k":3},{"z":2,"é":1}])"},
      {R"({"n":18446744073709551615,"m":-9223372036854775808,"f":1e3,"g":-0})",
       R"({"f":1000.0,"g":-0.0,"m":-9223372036854775808,"n":18446744073709551615})"},
      {"null", "null"},
      {R"("text")", R"("text")"},
      {"[]", "[]"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    auto value = json::parse_value(input);
    // ASSERT stops the test at the first case that fails to parse, since *value below would be
    // invalid; error() carries the reader's message.
    ASSERT_TRUE(value) << value.error();
    sort_object_keys(*value);
    EXPECT_EQ(json::write(*value), expected);
  }
}

// Builds 126 objects, each {"b":0,"a":...}, nested around one empty array; per the test name this
// is the deepest nesting the reader accepts, so sort_object_keys must also handle that depth.
TEST(SortObjectKeys, DeepestNestingTheReaderAllows) {
  std::string text;
  for (int i = 0; i < 126; ++i) text += R"({"b":0,"a":)";
  text += "[]";
  for (int i = 0; i < 126; ++i) text += "}";
  auto value = json::parse_value(text);
  ASSERT_TRUE(value) << value.error();
  sort_object_keys(*value);
  // Once sorted, "a" precedes "b" at every level, so the output must begin with two nested "a"
  // keys and the opening quote of a third key, which makes 12 characters.
  EXPECT_EQ(json::write(*value).substr(0, 12), R"({"a":{"a":{")");
}

// ------------------------------------------------------------------------------ requests

class SymbolLookupTest : public ::testing::Test {
 protected:
  // Each call builds a fresh endpoint aimed at the loopback test server, with an optional key and
  // a two-second timeout passed through tw::test::scaled.
  ApiEndpoint endpoint(std::optional<std::string> key = std::nullopt) const {
    ApiEndpoint e;
    e.base_url = server.base_url();
    e.api_key = std::move(key);
    e.timeout = tw::test::scaled(2s);
    return e;
  }
  // Members are built in declaration order, so the log capture exists before the server starts and
  // is destroyed after it.
  LogCapture log;
  // By default the server answers 200 with the JSON body [], which the request tests expect back
  // as the result body.
  ApiTestServer server{ok_json("[]")};
};

// One lookup case: request builds the coroutine for a given endpoint, target is the exact path and
// query expected on the request line, and log_lead is the log text that comes before the full URL.
struct LookupCase {
  const char* name;
  std::function<boost::asio::awaitable<CommandResult>(ApiEndpoint)> request;
  std::string target;
  std::string log_lead;
};

// The symbol is upper-cased, then percent-encoded as a single path segment ("a/b" becomes A%2FB),
// and the timeframe is percent-encoded in the query. Limits, pages and per_page are printed as
// given, without clamping, including -1 and INT64_MAX. An empty symbol leaves an empty segment
// between the slashes.
TEST_F(SymbolLookupTest, RequestLinesAndLogLines) {
  const std::vector<LookupCase> cases = {
      {"candles lower-case", [](ApiEndpoint e) { return fetch_candles_from(std::move(e), "aapl", "5s", 500); },
       "/api/candles/AAPL?timeframe=5s&limit=500", "Fetching candles from: "},
      {"candles slash and query characters",
       [](ApiEndpoint e) { return fetch_candles_from(std::move(e), "a/b", "1m&x=y #", 0); },
       "/api/candles/A%2FB?timeframe=1m%26x%3Dy%20%23&limit=0", "Fetching candles from: "},
      {"candles sharp s, empty timeframe, negative limit",
       [](ApiEndpoint e) { return fetch_candles_from(std::move(e), "\xC3\x9F", "", -1); },
       "/api/candles/SS?timeframe=&limit=-1", "Fetching candles from: "},
      {"profile with spaces", [](ApiEndpoint e) { return fetch_symbol_profile_from(std::move(e), " x "); },
       "/api/symbols/%20X%20/profile", "Fetching symbol profile from: "},
      {"profile of an empty symbol", [](ApiEndpoint e) { return fetch_symbol_profile_from(std::move(e), ""); },
       "/api/symbols//profile", "Fetching symbol profile from: "},
      {"alerts first page", [](ApiEndpoint e) { return fetch_symbol_alerts_from(std::move(e), "tsla", 1, 50); },
       "/api/symbols/TSLA/alerts?page=1&per_page=50", "Fetching symbol alerts from: "},
      {"alerts unclamped integers, non-ASCII and reserved characters",
       [](ApiEndpoint e) { return fetch_symbol_alerts_from(std::move(e), "\xC3\xA9?#", -1, INT64_MAX); },
       "/api/symbols/%C3%89%3F%23/alerts?page=-1&per_page=9223372036854775807", "Fetching symbol alerts from: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // request takes its endpoint by value and moves from it, so each case gets a fresh copy from
    // endpoint().
    CommandResult result = run_to_end(c.request(endpoint()));
    ASSERT_TRUE(result.ok()) << result.body();
    EXPECT_EQ(result.body(), "[]");
    EXPECT_EQ(server.last().request_line(), "GET " + c.target + " HTTP/1.1");
    // The logged URL is the base URL followed by the same encoded target that the server received.
    EXPECT_TRUE(log.has("INFO", c.log_lead + server.base_url() + c.target)) << c.target;
  }
  // One request per case and one log line per case: the only log output of a successful lookup is
  // its INFO line.
  EXPECT_EQ(server.requests().size(), cases.size());
  EXPECT_EQ(log.lines().size(), cases.size());  // nothing logged after the request
}

// A trailing slash on the base URL is kept, so joining it with the path gives a doubled slash.
TEST_F(SymbolLookupTest, BaseUrlIsUsedVerbatim) {
  ApiEndpoint e = endpoint();
  e.base_url += "/";
  ASSERT_TRUE(run_to_end(fetch_symbol_profile_from(e, "x")).ok());
  EXPECT_EQ(server.last().request_line(), "GET //api/symbols/X/profile HTTP/1.1");
}

// The header is sent only when a key is present and non-empty. A key made of spaces is still sent;
// the server's parsed value is empty because HTTP drops whitespace around header values.
TEST_F(SymbolLookupTest, KeyHeaderOnlyWithANonEmptyKey) {
  ASSERT_TRUE(run_to_end(fetch_symbol_profile_from(endpoint("secret-key"), "a")).ok());
  EXPECT_EQ(server.last().header_values("X-API-Key"), std::vector<std::string>{"secret-key"});
  ASSERT_TRUE(run_to_end(fetch_symbol_profile_from(endpoint("  "), "a")).ok());
  EXPECT_EQ(server.last().header_values("X-API-Key"), std::vector<std::string>{""}) << "spaces are a key";
  ASSERT_TRUE(run_to_end(fetch_symbol_profile_from(endpoint(""), "a")).ok());
  EXPECT_TRUE(server.last().header_values("X-API-Key").empty());
  ASSERT_TRUE(run_to_end(fetch_symbol_profile_from(endpoint(), "a")).ok());
  EXPECT_TRUE(server.last().header_values("X-API-Key").empty());
  // The key itself must not appear in any captured log line.
  EXPECT_FALSE(log.any_contains("secret-key"));
}

// A key containing CR LF is refused before connecting: the body starts with the request-failure
// lead, contains no part of the key, and the server records no request.
TEST_F(SymbolLookupTest, KeyThatCannotBeAHeaderFailsWithoutSending) {
  CommandResult result = run_to_end(fetch_candles_from(endpoint("bad\r\nkey"), "a", "5s", 1));
  ASSERT_FALSE(result.ok());
  // rfind with start position 0 can match only at index 0, so comparing the result with 0 tests
  // that the body begins with the lead.
  EXPECT_EQ(result.body().rfind("HTTP request failed: ", 0), 0u) << result.body();
  EXPECT_EQ(result.body().find("bad"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

// Answers are parsed and written again: surrounding whitespace is dropped, object keys are sorted
// with the last duplicate kept, and null, scalars and an integer above the signed 64-bit range
// come back unchanged.
TEST_F(SymbolLookupTest, AnswersArePassedThroughWithSortedKeys) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"( {"symbol":"X","company_name":"Co","total_alerts":3,"avg":1.0} )",
       R"({"avg":1.0,"company_name":"Co","symbol":"X","total_alerts":3})"},
      {"null", "null"},
      {"[]", "[]"},
      {R"([{"ts":1,"open":2.5,"ts":9}])", R"([{"open":2.5,"ts":9}])"},
      {R"("just text")", R"("just text")"},
      {"true", "true"},
      {"12345678901234567890", "12345678901234567890"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    // set_reply changes the answer for the requests that follow, so each case sees its own body.
    server.set_reply(ok_json(body));
    CommandResult result = run_to_end(fetch_symbol_alerts_from(endpoint(), "X", 1, 50));
    ASSERT_TRUE(result.ok()) << result.body();
    EXPECT_EQ(result.body(), expected);
  }
}

// One failing reply; when lead is true only the start of the result body is compared.
struct FailureCase {
  const char* name;
  ScriptedReply reply;
  std::string expected;  // whole text, or its lead when `lead` is set
  bool lead = false;
};

// Any non-2xx status fails with its code and the standard reason phrase rather than the server's
// (599 has none, so it becomes "<unknown status code>"), and a 302 is reported, not followed.
// Bodies that are not exactly one JSON value fail decoding, short or stalled bodies fail parsing,
// and a connection that gives no answer fails the request.
TEST_F(SymbolLookupTest, FailuresGiveTheFixedTexts) {
  // Lead shared by every case whose body arrives whole but is not a single JSON value.
  const std::string decode = "Failed to parse response: error decoding response body: ";
  const std::vector<FailureCase> cases = {
      {"404", http_reply(404, "Not Found", R"({"detail":"no"})"), "API returned status 404 Not Found"},
      {"401 with a key", http_reply(401, "Unauthorized", ""), "API returned status 401 Unauthorized"},
      {"status without a phrase", http_reply(599, "Whatever", ""), "API returned status 599 <unknown status code>"},
      {"redirect is not followed", http_reply(302, "Found", ""), "API returned status 302 Found"},
      {"not JSON", ok_json("<html>"), decode, true},
      {"empty body", ok_json(""), decode, true},
      {"text after the value", ok_json("[] x"), decode, true},
      {"two values", ok_json("{} {}"), decode, true},
      {"body cut short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n[{\"a\""}, "Failed to parse response: ",
       true},
      {"body stalls after the head",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[", true}, "Failed to parse response: ", true},
      {"no answer at all", {"", true}, "HTTP request failed: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_reply(c.reply);
    ApiEndpoint e = endpoint("k");
    // The short timeout bounds the stalled and silent cases; the elapsed-time check below makes
    // sure each case ends within two scaled seconds.
    e.timeout = tw::test::scaled(300ms);
    const auto started = std::chrono::steady_clock::now();
    CommandResult result = run_to_end(fetch_candles_from(e, "x", "1m", 5));
    EXPECT_LT(std::chrono::steady_clock::now() - started, tw::test::scaled(2s));
    ASSERT_FALSE(result.ok());
    if (c.lead)
      EXPECT_EQ(result.body().rfind(c.expected, 0), 0u) << result.body();
    else
      EXPECT_EQ(result.body(), c.expected);
  }
}

// An empty, unparsable or non-HTTP base URL fails before anything reaches the server; the INFO
// line is still written first.
TEST_F(SymbolLookupTest, UnusableBaseUrlsFailTheRequest) {
  for (const std::string base : {"", "not a url", "ftp://127.0.0.1/"}) {
    SCOPED_TRACE(base);
    ApiEndpoint e = endpoint();
    e.base_url = base;
    CommandResult result = run_to_end(fetch_symbol_profile_from(e, "x"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.body().rfind("HTTP request failed: ", 0), 0u) << result.body();
  }
  EXPECT_TRUE(server.requests().empty());
  // With an empty base the logged URL is the bare path, because the URL is the base followed by
  // the path.
  EXPECT_TRUE(log.has("INFO", "Fetching symbol profile from: /api/symbols/X/profile"));
}

// ------------------------------------------------------------------------------ commands

class SymbolCommandTest : public SymbolLookupTest {
 protected:
  // The settings stored in the state point the commands at the test server with a key, so every
  // command request should carry X-API-Key with the value from-settings.
  SymbolCommandTest() {
    RuntimeSettings settings;
    settings.api_url = server.base_url();
    settings.api_key = "from-settings";
    state.emplace(test_support::state_with(settings));
  }
  // Runs one named command with JSON argument text against the shared state.
  CommandResult call(CommandBody body, std::string_view name, std::string_view arguments) {
    return run_command(body, name, *state, arguments);
  }
  // Held in an optional so it can be emplaced in the constructor body once the settings carry the
  // server's URL.
  std::optional<AppState> state;
};

// Missing or null arguments take the defaults seen in the targets (timeframe 5s, limit 500, page
// 1, per page 50). Explicit values, including an empty timeframe, zero and negative numbers, pass
// unchanged, and unknown keys are ignored. For alerts only "perPage" is read, so "per_page":5 is
// ignored and 50 is used.
TEST_F(SymbolCommandTest, AbsentOrNullArgumentsTakeTheirDefaults) {
  struct Case {
    CommandBody body;
    const char* name;
    const char* arguments;
    const char* target;
  };
  const std::vector<Case> cases = {
      {fetch_candles, "fetch_candles", R"({"symbol":"aapl"})", "/api/candles/AAPL?timeframe=5s&limit=500"},
      {fetch_candles, "fetch_candles", R"({"symbol":"aapl","timeframe":null,"limit":null})",
       "/api/candles/AAPL?timeframe=5s&limit=500"},
      {fetch_candles, "fetch_candles", R"({"symbol":"x","timeframe":"","limit":1000})",
       "/api/candles/X?timeframe=&limit=1000"},
      {fetch_symbol_profile, "fetch_symbol_profile", R"({"symbol":"msft","extra":1})", "/api/symbols/MSFT/profile"},
      {fetch_symbol_alerts, "fetch_symbol_alerts", R"({"symbol":"tsla","page":null,"perPage":null})",
       "/api/symbols/TSLA/alerts?page=1&per_page=50"},
      {fetch_symbol_alerts, "fetch_symbol_alerts", R"({"symbol":"tsla","per_page":5})",
       "/api/symbols/TSLA/alerts?page=1&per_page=50"},
      {fetch_symbol_alerts, "fetch_symbol_alerts", R"({"symbol":"t","page":0,"perPage":-5})",
       "/api/symbols/T/alerts?page=0&per_page=-5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    CommandResult result = call(c.body, c.name, c.arguments);
    ASSERT_TRUE(result.ok()) << result.body();
    EXPECT_EQ(server.last().request_line(), std::string("GET ") + c.target + " HTTP/1.1");
    EXPECT_EQ(server.last().header_values("X-API-Key"), std::vector<std::string>{"from-settings"});
  }
}

// Each row must fail with a lead that names the refused key and the command: a missing or null
// symbol, a wrong JSON type, a fractional limit, digits given as a string, and a page one above
// the signed 64-bit maximum.
TEST_F(SymbolCommandTest, BadArgumentsAreRefusedBeforeAnyRequest) {
  struct Case {
    CommandBody body;
    const char* name;
    const char* arguments;
    const char* refused_key;
  };
  const std::vector<Case> cases = {
      {fetch_candles, "fetch_candles", R"({"timeframe":"1m"})", "symbol"},
      {fetch_candles, "fetch_candles", R"({"symbol":null})", "symbol"},
      {fetch_candles, "fetch_candles", R"({"symbol":5})", "symbol"},
      {fetch_candles, "fetch_candles", R"({"symbol":"a","limit":1.5})", "limit"},
      {fetch_candles, "fetch_candles", R"({"symbol":"a","limit":"10"})", "limit"},
      {fetch_candles, "fetch_candles", R"({"symbol":"a","timeframe":5})", "timeframe"},
      {fetch_symbol_profile, "fetch_symbol_profile", "{}", "symbol"},
      {fetch_symbol_alerts, "fetch_symbol_alerts", R"({"symbol":"a","page":9223372036854775808})", "page"},
      {fetch_symbol_alerts, "fetch_symbol_alerts", R"({"symbol":"a","perPage":true})", "perPage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    CommandResult result = call(c.body, c.name, c.arguments);
    ASSERT_FALSE(result.ok());
    const std::string lead = std::string("invalid args `") + c.refused_key + "` for command `" + c.name + "`: ";
    EXPECT_EQ(result.body().rfind(lead, 0), 0u) << result.body();
  }
  // The full text for a missing required key, the only refusal whose wording after the lead is
  // pinned here.
  EXPECT_EQ(call(fetch_candles, "fetch_candles", R"({"timeframe":"1m"})").body(),
            "invalid args `symbol` for command `fetch_candles`: command fetch_candles missing required key symbol");
  // Refusals happen before both the request and its INFO line, so neither the server nor the log
  // has seen anything.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(log.lines().empty());
}

// The endpoint is read from the settings on every call, so changes made between calls apply to the
// next request: the new path prefix and no key header.
TEST_F(SymbolCommandTest, SettingsAreReadAtEachCall) {
  ASSERT_TRUE(call(fetch_symbol_profile, "fetch_symbol_profile", R"({"symbol":"a"})").ok());
  {
    // The inner block ends the write handle's life before the next call reads the settings.
    auto settings = state->settings->try_write();
    ASSERT_TRUE(settings);
    (*settings)->api_key.reset();
    (*settings)->api_url = server.base_url() + "/v2";
  }
  ASSERT_TRUE(call(fetch_symbol_profile, "fetch_symbol_profile", R"({"symbol":"a"})").ok());
  EXPECT_EQ(server.last().request_line(), "GET /v2/api/symbols/A/profile HTTP/1.1");
  EXPECT_TRUE(server.last().header_values("X-API-Key").empty());
}

// With empty settings the snapshot uses default_api_base_url, no key, and the shared request
// timeout, which this test also pins at 10 seconds.
TEST(ApiEndpointSnapshot, DefaultServerWhenNoUrlIsSet) {
  AppState state = test_support::state_with(RuntimeSettings{});
  ApiEndpoint endpoint = run_to_end(api_endpoint_of(state));
  EXPECT_EQ(endpoint.base_url, default_api_base_url());
  EXPECT_FALSE(endpoint.api_key.has_value());
  EXPECT_EQ(endpoint.timeout, net::http_request_timeout);
  EXPECT_EQ(net::http_request_timeout, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tw::app
