// NewsServerMessage reading and NewsArticleMessage writing: envelope forms, record rules and exact error texts with positions.
#include <gtest/gtest.h>

#include <string>

#include "model/news_message.hpp"

namespace tw::model {
namespace {

// Which payload a row expects: record, status and ping map to variant indexes 0, 1 and 2; error
// means the read must fail.
enum class Outcome { record, status, ping, error };

struct Case {
  const char* input;
  Outcome outcome;
  // For rows that must fail, expected is compared as the whole error string, position included.
  const char* expected;  // record: the record as written for the page; status: "true"/"false"; error: its text
};

// Expected texts as a serde_json reader of the same types gives them (positions included).
const Case cases[] = {
    {"{\"type\":\"Ping\"}", Outcome::ping, ""},
    {"{\"type\":\"Ping\",\"data\":null}", Outcome::ping, ""},
    {"{\"data\":null,\"type\":\"Ping\"}", Outcome::ping, ""},
    {"{\"type\":\"Ping\",\"data\":{}}", Outcome::error, "invalid type: map, expected unit variant NewsServerMessage::Ping at line 1 column 24"},
    {"{\"type\":\"Article\",\"data\":{\"article_id\":\"a1\",\"source\":\"wire\",\"symbols\":[\"AAPL\",\"MSFT\"],\"headline\":\"H\",\"summary\":\"S\",\"url\":\"http://x\",\"author\":\"A\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"created_at\":\"c\"}}", Outcome::record, "{\"article_id\":\"a1\",\"source\":\"wire\",\"symbols\":[\"AAPL\",\"MSFT\"],\"headline\":\"H\",\"summary\":\"S\",\"url\":\"http://x\",\"author\":\"A\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"created_at\":\"c\"}"},
    {"{\"x\":[1,{\"y\":2}],\"data\":{\"article_id\":\"a1\",\"source\":\"wire\",\"symbols\":[\"AAPL\",\"MSFT\"],\"headline\":\"H\",\"summary\":\"S\",\"url\":\"http://x\",\"author\":\"A\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"created_at\":\"c\"},\"z\":null,\"type\":\"Article\",\"w\":5}", Outcome::record, "{\"article_id\":\"a1\",\"source\":\"wire\",\"symbols\":[\"AAPL\",\"MSFT\"],\"headline\":\"H\",\"summary\":\"S\",\"url\":\"http://x\",\"author\":\"A\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"created_at\":\"c\"}"},
    {"{\"type\":{\"Article\":null},\"data\":{\"article_id\":\"a\",\"source\":\"s\",\"headline\":\"h\",\"timestamp\":\"t\"}}", Outcome::record, "{\"article_id\":\"a\",\"source\":\"s\",\"symbols\":[],\"headline\":\"h\",\"summary\":null,\"url\":null,\"author\":null,\"timestamp\":\"t\",\"created_at\":null}"},
    {"{\"type\":{\"Article\":false},\"data\":{\"article_id\":\"a\",\"source\":\"s\",\"headline\":\"h\",\"timestamp\":\"t\"}}", Outcome::error, "invalid type: boolean `false`, expected unit at line 1 column 24"},
    {"{\"type\":\"article\"}", Outcome::error, "unknown variant `article`, expected one of `Article`, `Status`, `Ping` at line 1 column 17"},
    {"{\"type\":5}", Outcome::error, "expected value at line 1 column 9"},
    {"{\"type\":\"Status\"}", Outcome::error, "missing field `data` at line 1 column 17"},
    {"{\"type\":\"Status\",\"data\":[true]}", Outcome::error, "invalid type: sequence, expected struct variant NewsServerMessage::Status at line 1 column 25"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":true,\"x\":1}}", Outcome::status, "true"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":\"true\"}}", Outcome::error, "invalid type: string \"true\", expected a boolean at line 1 column 43"},
    {"{\"type\":\"Article\",\"data\":{\"article_id\":\"a\",\"source\":\"\",\"headline\":\"\",\"timestamp\":\"\"}}", Outcome::record, "{\"article_id\":\"a\",\"source\":\"\",\"symbols\":[],\"headline\":\"\",\"summary\":null,\"url\":null,\"author\":null,\"timestamp\":\"\",\"created_at\":null}"},
    {"{\"type\":\"Article\",\"data\":{\"article_id\":\"a\",\"source\":\"s\",\"symbols\":null,\"headline\":\"h\",\"timestamp\":\"t\"}}", Outcome::error, "invalid type: null, expected a sequence at line 1 column 70"},
    {"{\"type\":\"Article\",\"data\":{\"article_id\":\"a\",\"source\":\"s\",\"headline\":null,\"timestamp\":\"t\"}}", Outcome::error, "invalid type: null, expected a string at line 1 column 71"},
    {"{\"type\":\"Article\",\"data\":{\"article_id\":\"a\",\"headline\":\"h\"}}", Outcome::error, "missing field `source` at line 1 column 58"},
    {"{\"type\":\"Article\",\"data\":[\"a\",\"s\",[\"X\"],\"h\",\"S\",\"u\",\"au\",\"t\"]}", Outcome::record, "{\"article_id\":\"a\",\"source\":\"s\",\"symbols\":[\"X\"],\"headline\":\"h\",\"summary\":\"S\",\"url\":\"u\",\"author\":\"au\",\"timestamp\":\"t\",\"created_at\":null}"},
    {"{\"type\":\"Article\",\"data\":[\"a\",\"s\"]}", Outcome::error, "invalid length 3, expected struct NewsArticleMessage with 9 elements at line 1 column 34"},
    {"{\"type\":\"Article\",\"data\":[\"a\",\"s\",[],\"h\",null,null,null,\"t\",null,1]}", Outcome::error, "trailing characters at line 1 column 66"},
    {"{\"data\":[\"a\",\"s\",[],\"h\",null,null,null,\"t\",null,1],\"type\":\"Article\"}", Outcome::error, "invalid length 10, expected 9 elements in sequence at line 1 column 68"},
    {"{\"data\":[\"a\",\"s\"],\"type\":\"Article\"}", Outcome::error, "invalid length 3, expected struct NewsArticleMessage with 9 elements at line 1 column 35"},
    {"[\"Status\",{\"connected\":true}]", Outcome::status, "true"},
    {"[\"Ping\"]", Outcome::error, "invalid length 1, expected adjacently tagged enum NewsServerMessage at line 1 column 8"},
    {"[\"Ping\",null]", Outcome::ping, ""},
    {"[\"Ping\",null,1]", Outcome::error, "trailing characters at line 1 column 14"},
    {"{\"type\":\"Ping\"} {\"type\":\"Ping\"}", Outcome::error, "trailing characters at line 1 column 17"},
    {"", Outcome::error, "EOF while parsing a value at line 1 column 0"},
    {"{\"type\":\"Article\",\"data\":{\"article_id\":\"a\",\"source\":\"s\",\"symbols\":[\"A\",null],\"headline\":\"h\",\"timestamp\":\"t\"}}", Outcome::error, "invalid type: null, expected a string at line 1 column 75"},
    {"{\"type\":\"Article\",\"data\":{\"article_id\":\"a\",\"article_id\":\"b\",\"source\":\"s\",\"headline\":\"h\",\"timestamp\":\"t\"}}", Outcome::error, "duplicate field `article_id` at line 1 column 55"},
    {"{\"type\":\"Article\",\"data\":5}", Outcome::error, "invalid type: integer `5`, expected struct NewsArticleMessage at line 1 column 26"},
    {"{\"type\":\"Article\",\"data\":null}", Outcome::error, "invalid type: null, expected struct NewsArticleMessage at line 1 column 29"},
    {"{\"type\":\"Article\"}", Outcome::error, "missing field `data` at line 1 column 18"},
    {"{\"data\":{\"connected\":false},\"type\":\"Status\"}", Outcome::status, "false"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":true},\"type\":\"Ping\"}", Outcome::error, "duplicate field `type` at line 1 column 49"},
    {"{}", Outcome::error, "missing field `type` at line 1 column 2"},
    {"{\"data\":1}", Outcome::error, "missing field `type` at line 1 column 10"},
    {"5", Outcome::error, "invalid type: integer `5`, expected adjacently tagged enum NewsServerMessage at line 1 column 1"},
    {"{\"type\":\"Article\",\"data\":{\"article_id\":\"a\\u00e9\\\"q\",\"source\":\"s\\n\",\"headline\":\"h\",\"timestamp\":\"t\"}}", Outcome::record, "{\"article_id\":\"aé\\\"q\",\"source\":\"s\\n\",\"symbols\":[],\"headline\":\"h\",\"summary\":null,\"url\":null,\"author\":null,\"timestamp\":\"t\",\"created_at\":null}"},
    {"{\"type\":\"Ping\",\"data\":{},\"type\":1}", Outcome::error, "invalid type: map, expected unit variant NewsServerMessage::Ping at line 1 column 24"},
    {"{\"data\":{\"article_id\":\"a\",\"source\":\"s\",\"headline\":\"h\"},\"type\":\"Article\"}", Outcome::error, "missing field `timestamp` at line 1 column 72"},
    {"{\"type\":\"Article\",\"data\":{\"article_id\":\"a\",\"source\":\"s\",\"headline\":\"h\",\"timestamp\":\"t\"},\"data\":null}", Outcome::error, "duplicate field `data` at line 1 column 94"},
};

// Envelope rules seen in the table: "type" and "data" may come in either order, other members are
// ignored, and a repeated "type" or "data" fails. Ping accepts a missing or null data but not {}.
// A type written as {"Article":null} is accepted. Article data defaults an absent symbols list to
// [] and absent optional text fields to null, yet refuses an explicit null for symbols or
// headline.
TEST(NewsServerMessage, ReadsEveryCaseOfTheTable) {
  for (const auto& c : cases) {
    // SCOPED_TRACE puts the input on every assertion in this iteration.
    SCOPED_TRACE(c.input);
    auto message = news_server_message_from_json(c.input);
    if (c.outcome == Outcome::error) {
      ASSERT_FALSE(message);
      EXPECT_EQ(message.error(), c.expected);
      // Error rows stop here, so the switch below only sees successful rows.
      continue;
    }
    ASSERT_TRUE(message) << message.error();
    // Article arrays need 9 elements, though 8 are accepted with created_at null. With 10, the
    // error depends on order: "type" first gives trailing characters at the tenth element, "data"
    // first gives an invalid length of 10. In "{\"type\":\"Ping\",\"data\":{},\"type\":1}" the
    // data error at column 24 is raised before the repeated type is reached.
    switch (c.outcome) {
      case Outcome::record:
        ASSERT_EQ(message->payload.index(), 0u);
        EXPECT_EQ(news_article_to_json(std::get<0>(message->payload)), c.expected);
        break;
      case Outcome::status:
        ASSERT_EQ(message->payload.index(), 1u);
        EXPECT_EQ(std::get<1>(message->payload).connected ? "true" : "false", std::string(c.expected));
        break;
      // Only ping reaches here, because error rows continued earlier.
      default:
        EXPECT_EQ(message->payload.index(), 2u);
    }
  }
}

// Depth is limited everywhere, skipped values included, so no frame can make the reader work unboundedly.
TEST(NewsServerMessage, NestingBeyondTheLimitFailsEvenInSkippedKeys) {
  // 200 levels is above the limit that rejects 128, and it sits in a member nobody reads: an
  // unknown top-level key, or an unknown key inside Status data.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  for (const std::string& text : {"{\"x\":" + deep + ",\"type\":\"Ping\"}", "{\"data\":{\"x\":" + deep + "},\"type\":\"Status\"}"}) {
    auto message = news_server_message_from_json(text);
    ASSERT_FALSE(message);
    // rfind(prefix, 0) == 0 tests only the prefix, since the column depends on where the deep
    // value sits.
    EXPECT_EQ(message.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << message.error();
  }
  // 120 levels is under the limit, so the same unread member is skipped and the Ping is still
  // read.
  const std::string shallow = std::string(120, '[') + std::string(120, ']');
  EXPECT_TRUE(news_server_message_from_json("{\"type\":\"Ping\",\"x\":" + shallow + "}"));
}

}  // namespace
}  // namespace tw::model
