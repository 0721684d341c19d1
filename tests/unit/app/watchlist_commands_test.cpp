// The pattern watchlist commands: method, body, key header, confirmation and status texts over loopback.
#include "app/watchlist_commands.hpp"

#include "api_test_server.hpp"
#include "json/reader.hpp"
#include "support/time_limits.hpp"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using test_support::ApiTestServer;
using test_support::http_reply;
using test_support::LogCapture;
using test_support::ok_json;
using test_support::run_command;
using test_support::run_to_end;

// The text of a command's JSON string answer.
std::string answer_text(const CommandResult& result) {
  // Anything that is not a JSON string comes back with a marker in front of the raw body, so a
  // comparison against the expected text fails and shows what arrived.
  auto value = json::parse_value(result.body());
  if (!value || !value->is_string()) return "not a JSON string: " + result.body();
  return value->as_string();
}

class WatchlistTest : public ::testing::Test {
 protected:
  ApiEndpoint endpoint(std::optional<std::string> key = std::nullopt) const {
    ApiEndpoint e;
    e.base_url = server.base_url();
    e.api_key = std::move(key);
    e.timeout = tw::test::scaled(2s);
    return e;
  }
  // The full watchlist URL that the INFO lines must contain.
  std::string url() const { return server.base_url() + "/api/watchlist/symbols/patterns"; }
  LogCapture log;
  // Default answer is 200 with a JSON body; the confirmation texts are built from the symbol, not
  // from this body.
  ApiTestServer server{ok_json(R"({"success":true,"symbols":["abc"]})")};
};

// The symbol goes into the JSON body exactly as given: not upper-cased, not trimmed, with quote
// and backslash escaped by JSON rules. Add uses POST and remove uses DELETE on the same path, both
// with a JSON content type. The answer is a JSON string built from the symbol, and two INFO lines
// surround the request.
TEST_F(WatchlistTest, AddAndRemoveSendTheSymbolUnchanged) {
  struct Case {
    bool add;
    std::string symbol;
    std::string body;
  };
  const std::vector<Case> cases = {
      {true, "abc", R"({"symbols":["abc"]})"},
      {false, "abc", R"({"symbols":["abc"]})"},
      {true, R"(a"b\c)", R"({"symbols":["a\"b\\c"]})"},
      {false, " x ", R"({"symbols":[" x "]})"},
      {true, "", R"({"symbols":[""]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    CommandResult result = run_to_end(c.add ? add_to_pattern_watchlist_at(endpoint(), c.symbol)
                                            : remove_from_pattern_watchlist_at(endpoint(), c.symbol));
    ASSERT_TRUE(result.ok()) << result.body();
    const auto request = server.last();
    EXPECT_EQ(request.request_line(),
              std::string(c.add ? "POST" : "DELETE") + " /api/watchlist/symbols/patterns HTTP/1.1");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header_values("Content-Type"), std::vector<std::string>{"application/json"});
    if (c.add) {
      EXPECT_EQ(answer_text(result), "Added " + c.symbol + " to pattern watchlist");
      EXPECT_TRUE(log.has("INFO", "Adding symbol " + c.symbol + " to pattern watchlist via: " + url()));
      EXPECT_TRUE(log.has("INFO", "Successfully added " + c.symbol + " to pattern watchlist"));
    } else {
      EXPECT_EQ(answer_text(result), "Removed " + c.symbol + " from pattern watchlist");
      EXPECT_TRUE(log.has("INFO", "Removing symbol " + c.symbol + " from pattern watchlist via: " + url()));
      EXPECT_TRUE(log.has("INFO", "Successfully removed " + c.symbol + " from pattern watchlist"));
    }
  }
}

// Every 2xx status confirms: 204 with no body, 201 with text that is not JSON, and a 200 whose
// body never completes all give the same confirmation, so the body is not read on success.
TEST_F(WatchlistTest, AnySuccessStatusConfirmsWithoutReadingTheBody) {
  for (const auto& reply : {http_reply(204, "No Content", "", ""), http_reply(201, "Created", "not json at all"),
                            test_support::ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", true}}) {
    server.set_reply(reply);
    CommandResult result = run_to_end(add_to_pattern_watchlist_at(endpoint(), "abc"));
    ASSERT_TRUE(result.ok()) << result.body();
    EXPECT_EQ(answer_text(result), "Added abc to pattern watchlist");
  }
}

// A non-2xx status fails with the code, the standard reason phrase (422 becomes Unprocessable
// Content) and the body as text after a colon. A body cut short gives empty text, and invalid
// UTF-8 bytes become replacement characters. Add and remove report the same text.
TEST_F(WatchlistTest, FailedStatusCarriesTheBodyText) {
  struct Case {
    const char* name;
    test_support::ScriptedReply reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"409 with text", http_reply(409, "Conflict", "already on the list", "text/plain"),
       "API returned status 409 Conflict: already on the list"},
      {"401 empty body", http_reply(401, "Unauthorized", ""), "API returned status 401 Unauthorized: "},
      {"422 JSON body", http_reply(422, "Unprocessable Entity", R"({"detail":"bad"})"),
       R"(API returned status 422 Unprocessable Content: {"detail":"bad"})"},
      {"body cut short",
       {"HTTP/1.1 409 Conflict\r\nContent-Length: 100\r\nConnection: close\r\n\r\npartial"},
       "API returned status 409 Conflict: "},
      {"body not UTF-8", http_reply(400, "Bad Request", "a\xFF" "b\xE2\x82"),
       "API returned status 400 Bad Request: a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_reply(c.reply);
    CommandResult added = run_to_end(add_to_pattern_watchlist_at(endpoint(), "abc"));
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.body(), c.expected);
    CommandResult removed = run_to_end(remove_from_pattern_watchlist_at(endpoint(), "abc"));
    EXPECT_EQ(removed.body(), c.expected);
  }
  // No failure may log a success line.
  EXPECT_FALSE(log.any_contains("Successfully"));
}

// The key header is sent only for a non-empty key, and the key is never logged. An empty base URL
// fails the request after its INFO line shows the bare path, and a silent server with a short
// timeout fails with the request-failure lead.
TEST_F(WatchlistTest, SendFailuresAndKeyHeader) {
  ASSERT_TRUE(run_to_end(add_to_pattern_watchlist_at(endpoint("wk"), "a")).ok());
  EXPECT_EQ(server.last().header_values("X-API-Key"), std::vector<std::string>{"wk"});
  ASSERT_TRUE(run_to_end(remove_from_pattern_watchlist_at(endpoint(""), "a")).ok());
  EXPECT_TRUE(server.last().header_values("X-API-Key").empty());
  ASSERT_TRUE(run_to_end(remove_from_pattern_watchlist_at(endpoint(), "a")).ok());
  EXPECT_TRUE(server.last().header_values("X-API-Key").empty());
  EXPECT_FALSE(log.any_contains("wk"));

  ApiEndpoint empty_base = endpoint();
  empty_base.base_url.clear();
  CommandResult no_url = run_to_end(add_to_pattern_watchlist_at(empty_base, "a"));
  EXPECT_EQ(no_url.body().rfind("HTTP request failed: ", 0), 0u) << no_url.body();
  EXPECT_TRUE(log.has("INFO", "Adding symbol a to pattern watchlist via: /api/watchlist/symbols/patterns"));

  // An empty scripted reply, as in the no-answer case of the symbol tests, leaves the short
  // timeout below to end the call.
  server.set_reply({"", true});
  ApiEndpoint quick = endpoint();
  quick.timeout = tw::test::scaled(300ms);
  CommandResult silent = run_to_end(remove_from_pattern_watchlist_at(quick, "a"));
  EXPECT_EQ(silent.body().rfind("HTTP request failed: ", 0), 0u) << silent.body();
}

// A line break in the symbol stays real in the answer and in the request body, but the log shows
// it as a backslash and n.
TEST_F(WatchlistTest, LineBreaksInTheSymbolCannotForgeLogLines) {
  const std::string symbol = "a\nINFO forged";
  CommandResult result = run_to_end(add_to_pattern_watchlist_at(endpoint(), symbol));
  ASSERT_TRUE(result.ok()) << result.body();
  EXPECT_EQ(answer_text(result), "Added " + symbol + " to pattern watchlist");
  EXPECT_EQ(server.last().body, R"({"symbols":["a\nINFO forged"]})");
  EXPECT_TRUE(log.has("INFO", "Successfully added a\\nINFO forged to pattern watchlist"));
  // Each captured line's first newline must be its last character, so no symbol text can start a
  // second log line.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

// Valid text passes unchanged. A cut-off sequence becomes one replacement character, even when
// followed by ASCII. Overlong, surrogate and out-of-range sequences, as well as stray continuation
// bytes, get one replacement per byte.
TEST(Utf8Lossy, InvalidSequencesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"\xC3", r},
      {"\xE2\x82", r},                       // cut-off sequence: one replacement
      {"\xE2\x82x", r + "x"},
      {"\xC0\x80", r + r},                   // overlong
      {"\xED\xA0\x80", r + r + r},           // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(utf8_lossy(input), expected);
  }
}

// Settings point the commands at the test server with a key, as in the symbol command fixture.
class WatchlistCommandTest : public WatchlistTest {
 protected:
  WatchlistCommandTest() {
    RuntimeSettings settings;
    settings.api_url = server.base_url();
    settings.api_key = "from-settings";
    state.emplace(test_support::state_with(settings));
  }
  std::optional<AppState> state;
};

// The commands read the symbol from their arguments and the key from the settings. A missing, null
// or non-string symbol is refused with the command's lead before any request, so the server count
// stays at the two successful calls.
TEST_F(WatchlistCommandTest, SymbolArgument) {
  CommandResult added = run_command(add_to_pattern_watchlist, "add_to_pattern_watchlist", *state, R"({"symbol":"abc"})");
  ASSERT_TRUE(added.ok()) << added.body();
  EXPECT_EQ(answer_text(added), "Added abc to pattern watchlist");
  EXPECT_EQ(server.last().header_values("X-API-Key"), std::vector<std::string>{"from-settings"});
  CommandResult removed =
      run_command(remove_from_pattern_watchlist, "remove_from_pattern_watchlist", *state, R"({"symbol":"abc"})");
  EXPECT_EQ(answer_text(removed), "Removed abc from pattern watchlist");
  EXPECT_EQ(server.requests().size(), 2u);

  for (const char* arguments : {"{}", R"({"symbol":null})", R"({"symbol":["abc"]})"}) {
    SCOPED_TRACE(arguments);
    CommandResult refused = run_command(add_to_pattern_watchlist, "add_to_pattern_watchlist", *state, arguments);
    EXPECT_EQ(refused.body().rfind("invalid args `symbol` for command `add_to_pattern_watchlist`: ", 0), 0u)
        << refused.body();
    refused = run_command(remove_from_pattern_watchlist, "remove_from_pattern_watchlist", *state, arguments);
    EXPECT_EQ(refused.body().rfind("invalid args `symbol` for command `remove_from_pattern_watchlist`: ", 0), 0u)
        << refused.body();
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace tw::app
