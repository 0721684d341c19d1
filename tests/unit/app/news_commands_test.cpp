// The news commands: strict reading of the server's articles, their conversion, and the requests over loopback.
#include "app/news_commands.hpp"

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

// Holds every field the server sends, including _has_content. minimal_article below has only the
// five keys that must be present: article_id, source, symbols, headline and timestamp.
const std::string full_article =
    R"({"article_id":"n1","source":"Wire","symbols":["ABC","XYZ"],"headline":"Up","summary":"S","url":"https://x/1",)"
    R"("author":"A. B.","timestamp":"2024-05-01T13:00:00Z","_has_content":true})";
const std::string minimal_article =
    R"({"article_id":"n2","source":"Wire","symbols":[],"headline":"H","timestamp":"t"})";

// ---------------------------------------------------------------------- news list bodies

TEST(ApiNewsArticles, AcceptsOnlyArraysOfWholeValidArticles) {
  // articles is the number of articles expected after parsing, or -1 when the whole body must be
  // refused.
  struct Case {
    const char* name;
    std::string body;
    int articles;  // -1: refused
  };
  // The positional form lists the fields in object order. It needs the eight fields up to
  // timestamp, may add _has_content as a ninth, and is refused at seven or ten.
  const std::string eight = R"(["id","src",["A"],"h","","","","ts"])";
  // Unknown extra keys of any type are allowed. summary, url and author may be absent but not
  // null. symbols must be present and hold only strings. A repeated key, a text _has_content, or a
  // single bad article refuses the whole body. The top level must be exactly one array.
  const std::vector<Case> cases = {
      {"empty array", " [ ] ", 0},
      {"full and minimal", "[" + full_article + "," + minimal_article + "]", 2},
      {"extra keys of any kind", R"([{"created_at":"c","content":{"x":[1]},)" + minimal_article.substr(1) + "]", 1},
      {"array form of 8", "[" + eight + "]", 1},
      {"array form of 9", R"([["id","src",[],"h","s","u","a","ts",false]])", 1},
      {"array form of 7", R"([["id","src",[],"h","s","u","a"]])", -1},
      {"array form of 10", R"([["id","src",[],"h","s","u","a","ts",false,1]])", -1},
      {"summary null", R"([{"summary":null,)" + minimal_article.substr(1) + "]", -1},
      {"url null", R"([{"url":null,)" + minimal_article.substr(1) + "]", -1},
      {"author null", R"([{"author":null,)" + minimal_article.substr(1) + "]", -1},
      {"symbols missing", R"([{"article_id":"n","source":"s","headline":"h","timestamp":"t"}])", -1},
      {"symbols null", R"([{"article_id":"n","source":"s","symbols":null,"headline":"h","timestamp":"t"}])", -1},
      {"symbols holding null", R"([{"article_id":"n","source":"s","symbols":[null],"headline":"h","timestamp":"t"}])",
       -1},
      {"timestamp missing", R"([{"article_id":"n","source":"s","symbols":[],"headline":"h"}])", -1},
      {"key given twice", R"([{"headline":"x",)" + minimal_article.substr(1) + "]", -1},
      {"_has_content as text", R"([{"_has_content":"true",)" + minimal_article.substr(1) + "]", -1},
      {"one bad among good", "[" + full_article + R"(,{"article_id":1}])", -1},
      {"object body", minimal_article, -1},
      {"second value", "[] []", -1},
      {"empty body", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parsing result converts to true on success and carries error() on refusal.
    auto parsed = parse_api_news_articles(c.body);
    if (c.articles < 0) {
      EXPECT_FALSE(parsed);
    } else {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(static_cast<int>(parsed->size()), c.articles);
    }
  }
}

// The output always has nine keys in a fixed order. summary, url and author become null when
// absent and also when the server sent an empty string, so article n3 loses its summary and
// author, while an empty headline, source or timestamp stays "". created_at is always null, even
// though n3 sent "2024", and _has_content is dropped.
TEST(ApiNewsArticles, ConvertedToTheNineKeysInOrder) {
  auto parsed = parse_api_news_articles(
      "[" + full_article + "," + minimal_article +
      R"(,{"article_id":"n3","source":"","symbols":["a"],"headline":"","summary":"","url":"u","author":"",)"
      R"("timestamp":"","created_at":"2024","_has_content":false}])");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(news_articles_json(*parsed),
            R"([{"article_id":"n1","source":"Wire","symbols":["ABC","XYZ"],"headline":"Up","summary":"S",)"
            R"("url":"https://x/1","author":"A. B.","timestamp":"2024-05-01T13:00:00Z","created_at":null},)"
            R"({"article_id":"n2","source":"Wire","symbols":[],"headline":"H","summary":null,"url":null,)"
            R"("author":null,"timestamp":"t","created_at":null},)"
            R"({"article_id":"n3","source":"","symbols":["a"],"headline":"","summary":null,"url":"u",)"
            R"("author":null,"timestamp":"","created_at":null}])");
  // An empty list is written as "[]".
  EXPECT_EQ(news_articles_json({}), "[]");
}

// ------------------------------------------------------------------------- article body

const std::string article_object =
    R"({"has_content":true,"timestamp":"ts","author":"au","url":"u","content":"<p>c</p>","summary":"s",)"
    R"("headline":"h","symbols":["A"],"source":"src","extra":[1,{"x":null}],"article_id":"id"})";
// The ten keys in the order the article is written back. article_object holds the same values
// shuffled, plus an extra key that must disappear.
const std::string article_in_order =
    R"({"article_id":"id","source":"src","symbols":["A"],"headline":"h","summary":"s","content":"<p>c</p>",)"
    R"("url":"u","author":"au","timestamp":"ts","has_content":true})";

// Accepted inputs are an object in any key order with surrounding whitespace, or a positional
// array of exactly ten fields. Unlike the list conversion, empty strings stay "" here rather than
// turning into null.
TEST(ArticleWithContentBody, WrittenBackWithTheTenKeysInOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {article_object, article_in_order},
      {"\n " + article_object + " \t", article_in_order},
      {R"(["id","src",["A"],"h","s","<p>c</p>","u","au","ts",true])", article_in_order},
      {R"(["i","s",[],"","","","","","",false])",
       R"({"article_id":"i","source":"s","symbols":[],"headline":"","summary":"","content":"","url":"",)"
       R"("author":"","timestamp":"","has_content":false})"},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    auto article = parse_article_with_content(body);
    ASSERT_TRUE(article) << article.error();
    EXPECT_EQ(article_with_content_json(*article), expected);
  }
}

TEST(ArticleWithContentBody, RefusesAnythingElse) {
  // Builds a variant of article_in_order with the first occurrence of from replaced by to.
  auto replaced = [](const std::string& from, const std::string& to) {
    std::string text = article_in_order;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each case breaks one rule: a null or missing field, a repeated key, a wrong type, nine or
  // eleven positional fields, trailing text, an article wrapped in an array, a bare null, or an
  // empty body.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"author null", replaced(R"("author":"au")", R"("author":null)")},
      {"summary null", replaced(R"("summary":"s")", R"("summary":null)")},
      {"content missing", replaced(R"("content":"<p>c</p>",)", "")},
      {"symbols missing", replaced(R"("symbols":["A"],)", "")},
      {"headline twice", replaced(R"("headline":"h")", R"("headline":"h","headline":"h")")},
      {"has_content as text", replaced(R"("has_content":true)", R"("has_content":"true")")},
      {"symbols holding a number", replaced(R"(["A"])", "[1]")},
      {"array of nine", R"(["id","src",["A"],"h","s","c","u","au","ts"])"},
      {"array of eleven", R"(["id","src",["A"],"h","s","c","u","au","ts",true,1])"},
      {"text after the object", article_in_order + " x"},
      {"array body of objects", "[" + article_in_order + "]"},
      {"null", "null"},
      {"empty", ""},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse_article_with_content(body));
  }
}

// ------------------------------------------------------------------------------ requests

class NewsRequestTest : public ::testing::Test {
 protected:
  // Points at the loopback server, sends the key only when one is given, and scales the timeout to
  // the test time limits.
  ApiEndpoint endpoint(std::optional<std::string> key = std::nullopt) const {
    ApiEndpoint e;
    e.base_url = server.base_url();
    e.api_key = std::move(key);
    e.timeout = tw::test::scaled(2s);
    return e;
  }
  std::string url(const std::string& target) const { return server.base_url() + target; }
  LogCapture log;
  // Unless a test sets another reply, every request is answered with the full and minimal
  // articles.
  ApiTestServer server{ok_json("[" + full_article + "," + minimal_article + "]")};
};

TEST_F(NewsRequestTest, RecentNewsAskForTheLimitAndConvert) {
  // The limit is passed into the query unchecked, including zero and negative values.
  for (std::int64_t limit : {20, 0, -3}) {
    CommandResult result = run_to_end(fetch_recent_news_from(endpoint("k"), limit));
    ASSERT_TRUE(result.ok()) << result.body();
    const std::string target = "/api/news/recent?limit=" + std::to_string(limit);
    EXPECT_EQ(server.last().request_line(), "GET " + target + " HTTP/1.1");
    EXPECT_TRUE(log.has("INFO", "Fetching recent news from: " + url(target)));
    // A given key is sent exactly once in the X-API-Key header.
    EXPECT_EQ(server.last().header_values("X-API-Key"), std::vector<std::string>{"k"});
  }
  auto expected = parse_api_news_articles("[" + full_article + "," + minimal_article + "]");
  ASSERT_TRUE(expected);
  // The answer equals the conversion of the same text parsed here, so the command adds nothing of
  // its own, and with no key no header is sent.
  EXPECT_EQ(run_to_end(fetch_recent_news_from(endpoint(), 1)).body(), news_articles_json(*expected));
  EXPECT_TRUE(server.last().header_values("X-API-Key").empty());
  // The success log counts the articles converted, 2 here and 0 for an empty array.
  EXPECT_TRUE(log.has("INFO", "Fetched 2 recent news articles"));
  server.set_reply(ok_json("[]"));
  EXPECT_EQ(run_to_end(fetch_recent_news_from(endpoint(), 1)).body(), "[]");
  EXPECT_TRUE(log.has("INFO", "Fetched 0 recent news articles"));
}

// Symbols are joined with bare commas and each symbol is encoded on its own, so a comma inside a
// symbol becomes %2C while the separators stay. Duplicates are kept, no symbols gives "symbols=",
// and the log shows the unencoded join.
TEST_F(NewsRequestTest, SymbolsAreEncodedItemByItem) {
  struct Case {
    std::vector<std::string> symbols;
    std::string query;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {{"ABC", "XY.Z"}, "symbols=ABC,XY.Z&limit=50", "ABC,XY.Z"},
      {{"a&b", "c,d", "abc", "abc"}, "symbols=a%26b,c%2Cd,abc,abc&limit=50", "a&b,c,d,abc,abc"},
      {{}, "symbols=&limit=50", ""},
      {{"\xC3\xA9 x"}, "symbols=%C3%A9%20x&limit=50", "\xC3\xA9 x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    CommandResult result = run_to_end(fetch_news_for_symbols_from(endpoint(), c.symbols, 50));
    ASSERT_TRUE(result.ok()) << result.body();
    EXPECT_EQ(server.last().request_line(), "GET /api/news?" + c.query + " HTTP/1.1");
    EXPECT_TRUE(log.has("INFO", "Fetching news for symbols: " + c.logged + " from: " + url("/api/news?" + c.query)));
    EXPECT_TRUE(log.has("INFO", "Fetched 2 news articles for " + c.logged));
  }
}

TEST_F(NewsRequestTest, SymbolNewsAndArticlePaths) {
  // The symbol is upper-cased into the path, and the page and per-page numbers go into the query.
  ASSERT_TRUE(run_to_end(fetch_symbol_news_from(endpoint(), "nvda", 1, 50)).ok());
  EXPECT_EQ(server.last().request_line(), "GET /api/symbols/NVDA/news?page=1&per_page=50 HTTP/1.1");
  EXPECT_TRUE(log.has("INFO", "Fetching symbol news from: " + url("/api/symbols/NVDA/news?page=1&per_page=50")));
  // A slash in the symbol is encoded so it stays one path segment, and page 0 and per_page -5 are
  // passed through unchecked.
  ASSERT_TRUE(run_to_end(fetch_symbol_news_from(endpoint(), "a/\xC3\x9F", 0, -5)).ok());
  EXPECT_EQ(server.last().request_line(), "GET /api/symbols/A%2FSS/news?page=0&per_page=-5 HTTP/1.1");

  // The article id is encoded as a single path segment, so '/', space, '?' and '#' become escapes.
  // The answer is the article rewritten with its keys in order.
  server.set_reply(ok_json(article_object));
  CommandResult article = run_to_end(fetch_article_content_from(endpoint("k"), "ab/c d?#"));
  ASSERT_TRUE(article.ok()) << article.body();
  EXPECT_EQ(article.body(), article_in_order);
  EXPECT_EQ(server.last().request_line(), "GET /api/news/ab%2Fc%20d%3F%23 HTTP/1.1");
  EXPECT_TRUE(log.has("INFO", "Fetching article content from: " + url("/api/news/ab%2Fc%20d%3F%23")));
  // Neither symbol news nor article content logs a "Fetched" line.
  EXPECT_FALSE(log.any_contains("Fetched"));
}

// Symbol news is not checked against any article shape. It is parsed and written back with object
// keys in sorted order, so "articles" comes before "page" and "total", and "article_id" before
// "headline".
TEST_F(NewsRequestTest, SymbolNewsPassesAnyJsonThrough) {
  server.set_reply(ok_json(R"({"total":1,"articles":[{"headline":"h","article_id":"a"}],"page":1})"));
  CommandResult result = run_to_end(fetch_symbol_news_from(endpoint(), "x", 1, 50));
  ASSERT_TRUE(result.ok()) << result.body();
  EXPECT_EQ(result.body(), R"({"articles":[{"article_id":"a","headline":"h"}],"page":1,"total":1})");
}

// A non-success status gives "API returned status <code> <reason>". Every body that cannot be
// decoded gives the single text news_decode_error whatever the cause, and both list commands
// behave alike.
TEST_F(NewsRequestTest, FailuresGiveTheFixedTexts) {
  struct Case {
    const char* name;
    test_support::ScriptedReply reply;
    std::string expected;
  };
  const std::string decode(news_decode_error);
  const std::vector<Case> cases = {
      {"404", http_reply(404, "Not Found", "gone"), "API returned status 404 Not Found"},
      {"500", http_reply(500, "Internal Server Error", ""), "API returned status 500 Internal Server Error"},
      {"object instead of array", ok_json(minimal_article), decode},
      {"summary null", ok_json(R"([{"summary":null,)" + minimal_article.substr(1) + "]"), decode},
      {"not JSON", ok_json("oops"), decode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_reply(c.reply);
    EXPECT_EQ(run_to_end(fetch_recent_news_from(endpoint(), 5)).body(), c.expected);
    EXPECT_EQ(run_to_end(fetch_news_for_symbols_from(endpoint(), {"A"}, 5)).body(), c.expected);
  }
  // No failure logs the success line.
  EXPECT_FALSE(log.any_contains("Fetched"));

  const std::vector<Case> article_cases = {
      {"404", http_reply(404, "Not Found", "{}"), "API returned status 404 Not Found"},
      {"author null", ok_json(R"({"author":null,)" + article_in_order.substr(1)), decode},
      {"headline twice", ok_json(R"({"headline":"x",)" + article_in_order.substr(1)), decode},
      {"news list instead of an article", ok_json("[" + full_article + "]"), decode},
  };
  for (const auto& c : article_cases) {
    SCOPED_TRACE(c.name);
    server.set_reply(c.reply);
    CommandResult result = run_to_end(fetch_article_content_from(endpoint(), "id"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.body(), c.expected);
    // The error never repeats anything taken from the response body.
    EXPECT_EQ(result.body().find("headline"), std::string::npos);
  }

  // The headers promise a 50-byte body but only one byte follows, so with the short timeout
  // reading the body fails and the error starts with "Failed to parse response: ".
  server.set_reply({"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n[", true});
  ApiEndpoint quick = endpoint();
  quick.timeout = tw::test::scaled(300ms);
  CommandResult stalled = run_to_end(fetch_article_content_from(quick, "id"));
  EXPECT_EQ(stalled.body().rfind("Failed to parse response: ", 0), 0u) << stalled.body();
  // An empty reply fails before any response is read, and that case has the separate prefix "HTTP
  // request failed: ".
  server.set_reply({"", true});
  CommandResult silent = run_to_end(fetch_recent_news_from(quick, 1));
  EXPECT_EQ(silent.body().rfind("HTTP request failed: ", 0), 0u) << silent.body();
}

// ------------------------------------------------------------------------------ commands

class NewsCommandTest : public NewsRequestTest {
 protected:
  // The commands take the server, the key and the recent-news default limit of 7 from these
  // settings.
  NewsCommandTest() {
    RuntimeSettings settings;
    settings.api_url = server.base_url();
    settings.api_key = "from-settings";
    settings.startup_news_limit = 7;
    state.emplace(test_support::state_with(settings));
  }
  // Runs a command body under the given name with the argument text against the shared state, and
  // waits for its result.
  CommandResult call(CommandBody body, std::string_view name, std::string_view arguments) {
    return run_command(body, name, *state, arguments);
  }
  std::optional<AppState> state;
};

// Recent news falls back to the settings limit of 7 when limit is absent or null. News for symbols
// defaults to a limit of 50. Symbol news defaults to page 1 and always sends per_page=50 here,
// because the snake-case per_page key is not read. The article id comes from articleId. Every
// request carries the key from the settings.
TEST_F(NewsCommandTest, ArgumentsAndDefaults) {
  struct Case {
    CommandBody body;
    const char* name;
    const char* arguments;
    const char* target;
  };
  const std::vector<Case> cases = {
      {fetch_recent_news, "fetch_recent_news", "{}", "/api/news/recent?limit=7"},
      {fetch_recent_news, "fetch_recent_news", R"({"limit":null})", "/api/news/recent?limit=7"},
      {fetch_recent_news, "fetch_recent_news", R"({"limit":5})", "/api/news/recent?limit=5"},
      {fetch_news_for_symbols, "fetch_news_for_symbols", R"({"symbols":["A","b"]})", "/api/news?symbols=A,b&limit=50"},
      {fetch_news_for_symbols, "fetch_news_for_symbols", R"({"symbols":[],"limit":2})", "/api/news?symbols=&limit=2"},
      {fetch_symbol_news, "fetch_symbol_news", R"({"symbol":"nvda"})", "/api/symbols/NVDA/news?page=1&per_page=50"},
      {fetch_symbol_news, "fetch_symbol_news", R"({"symbol":"n","page":3,"per_page":9})",
       "/api/symbols/N/news?page=3&per_page=50"},
      {fetch_article_content, "fetch_article_content", R"({"articleId":"abc"})", "/api/news/abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    (void)call(c.body, c.name, c.arguments);  // the article answer does not fit; the request is what counts
    EXPECT_EQ(server.last().request_line(), std::string("GET ") + c.target + " HTTP/1.1");
    EXPECT_EQ(server.last().header_values("X-API-Key"), std::vector<std::string>{"from-settings"});
  }
}

// Every refusal happens before a request is sent and before anything is logged. The keys that are
// read are camel case, so article_id counts as missing, and any wrong type, including a non-string
// inside symbols, refuses the call.
TEST_F(NewsCommandTest, BadArgumentsAreRefusedBeforeAnyRequest) {
  struct Case {
    CommandBody body;
    const char* name;
    const char* arguments;
    const char* refused_key;
  };
  const std::vector<Case> cases = {
      {fetch_recent_news, "fetch_recent_news", R"({"limit":1.5})", "limit"},
      {fetch_recent_news, "fetch_recent_news", R"({"limit":"10"})", "limit"},
      {fetch_news_for_symbols, "fetch_news_for_symbols", R"({"limit":5})", "symbols"},
      {fetch_news_for_symbols, "fetch_news_for_symbols", R"({"symbols":null})", "symbols"},
      {fetch_news_for_symbols, "fetch_news_for_symbols", R"({"symbols":["a",1]})", "symbols"},
      {fetch_news_for_symbols, "fetch_news_for_symbols", R"({"symbols":"a"})", "symbols"},
      {fetch_news_for_symbols, "fetch_news_for_symbols", R"({"symbols":[],"limit":true})", "limit"},
      {fetch_symbol_news, "fetch_symbol_news", R"({"page":1})", "symbol"},
      {fetch_symbol_news, "fetch_symbol_news", R"({"symbol":"a","perPage":2.5})", "perPage"},
      {fetch_article_content, "fetch_article_content", R"({"article_id":"x"})", "articleId"},
      {fetch_article_content, "fetch_article_content", R"({"articleId":7})", "articleId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    CommandResult result = call(c.body, c.name, c.arguments);
    ASSERT_FALSE(result.ok());
    // Each refusal must start with the key and the command name in this fixed form.
    const std::string lead = std::string("invalid args `") + c.refused_key + "` for command `" + c.name + "`: ";
    EXPECT_EQ(result.body().rfind(lead, 0), 0u) << result.body();
  }
  // Nothing reached the server and nothing was logged for any of the refused calls.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tw::app
