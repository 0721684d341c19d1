// NewsContext: reading from text and from a buffered value, and the payload writer.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "model/news_context.hpp"
#include "test_support.hpp"

namespace tw::model {
namespace {

using testing::TextCase;

// Each row holds an input, whether it must be accepted, and either the record as
// news_context_to_json writes it or the exact error. An offset timestamp is written in UTC
// (09:30-05:00 gives 14:30Z), and fractional seconds get three digits (.5 gives .500).
// news_sentiment is stored as float32: 0.123456789 comes back as 0.12345679, 1 as 1.0, and 1e39,
// beyond float range, is written as null, while an absent or null sentiment is left out entirely.
const TextCase news_cases[] = {
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}", true, "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.500Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"]}", true, "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.500Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"]}"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":null}", true, "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.500Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"]}"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.123456789}", true, "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.500Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.12345679}"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":1}", true, "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.500Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":1.0}"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":1e39}", true, "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.500Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":null}"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60.0,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}", false, "invalid type: floating point `60.0`, expected u32 at line 1 column 242"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":-1,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}", false, "invalid value: integer `-1`, expected u32 at line 1 column 240"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":4294967296,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}", false, "invalid value: integer `4294967296`, expected u32 at line 1 column 248"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[],\"lookback_minutes\":60,\"keywords\":[],\"news_sentiment\":0.75}", true, "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[],\"lookback_minutes\":60,\"keywords\":[],\"news_sentiment\":0.75}"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"news_sentiment\":0.75}", false, "missing field `keywords` at line 1 column 263"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"h\",\"article_time\":\"2024-03-01T14:00:00Z\"}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}", false, "missing field `matched_keywords` at line 1 column 182"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}", false, "premature end of input at line 1 column 50"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":1709303400,\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}", false, "invalid type: integer `1709303400`, expected an RFC 3339 formatted date and time string at line 1 column 39"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75,\"extra\":{\"x\":[1,2]}}", true, "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.500Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}"},
    {"5", false, "invalid type: integer `5`, expected struct NewsContext at line 1 column 1"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[\"x\"],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}", false, "invalid type: string \"x\", expected struct NewsContextArticle at line 1 column 97"},
    {"[\"ABCD\",\"2024-03-01T09:30:00-05:00\",true,[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],60,[\"fda\"],0.75]", true, "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.500Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}"},
    {"[\"ABCD\",\"2024-03-01T09:30:00-05:00\",true,[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],60,[\"fda\"]]", false, "invalid length 6, expected struct NewsContext with 7 elements at line 1 column 178"},
    {"[\"ABCD\",\"2024-03-01T09:30:00-05:00\",true,[[\"bz\",\"a1\",\"h\",\"2024-03-01T14:00:00Z\"]],60,[\"fda\"],0.75]", false, "invalid length 4, expected struct NewsContextArticle with 5 elements at line 1 column 80"},
    {"[\"ABCD\",\"2024-03-01T09:30:00-05:00\",true,[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],60,[\"fda\"],0.75,1]", false, "trailing characters at line 1 column 184"},
    {"[\"ABCD\",\"2024-03-01T09:30:00-05:00\",true,[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],60,[\"fda\"],null]", true, "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.500Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"]}"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75,\"symbol\":\"X\"}", false, "duplicate field `symbol` at line 1 column 290"},
    {"{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":1,\"articles\":[{\"provider\":\"bz\",\"article_id\":\"a1\",\"headline\":\"FDA nod\",\"article_time\":\"2024-03-01T14:00:00.5Z\",\"matched_keywords\":[\"fda\"]}],\"lookback_minutes\":60,\"keywords\":[\"fda\"],\"news_sentiment\":0.75}", false, "invalid type: integer `1`, expected a boolean at line 1 column 78"},
};

// Rejections pin the field rules. lookback_minutes must be an unsigned 32-bit integer, so 60.0, -1
// and 4294967296 fail. keywords and an article's matched_keywords are required, a timestamp
// without an offset fails, and numbers where a timestamp or boolean belongs fail. A repeated
// symbol fails, while an unknown member such as "extra" is ignored. Columns point at the last
// character of the bad value: -1 ends at 240, and 4294967296, 8 characters longer, ends at 248.
TEST(NewsContextTable, ReadsOrFailsWithExactText) {
  for (const TextCase& c : news_cases) {
    // A top-level array is read by position and needs all 7 fields, and an article written as an
    // array needs 5. A final null still counts as the seventh element and leaves the sentiment
    // out.
    auto context = news_context_from_text(c.input);
    if (c.accepted) {
      ASSERT_TRUE(context.has_value()) << c.input << "\n" << context.error();
      // The written form is the canonical one: unknown members are dropped and fields come in a
      // fixed order, whatever order the input used.
      EXPECT_EQ(news_context_to_json(*context), c.expected);
    } else {
      ASSERT_FALSE(context.has_value()) << c.input;
      EXPECT_EQ(context.error(), c.expected) << c.input;
    }
  }
}

// A buffered value gives the same records and the same texts without position.
TEST(NewsContextTable, BufferedValueReadsTheSame) {
  // Rows whose text is not JSON at all would have no value to buffer and are skipped.
  for (const TextCase& c : news_cases) {
    auto value = json::parse_value(c.input);
    if (!value) continue;
    // The parsed tree feeds the same record reader as the text path, so both paths must agree on
    // every accepted row.
    json::ValueSource source(*value);
    NewsContext context;
    // read_news_context fills a caller-owned record and returns only a status.
    auto status = read_news_context(source, context);
    if (c.accepted) {
      ASSERT_TRUE(status.has_value()) << c.input << "\n" << status.error();
      EXPECT_EQ(news_context_to_json(context), c.expected);
    } else if (status.has_value()) {
      ADD_FAILURE() << "accepted from a value: " << c.input;
    } else {
      std::string expected = c.expected;
      // Only the position suffix is cut; find returns npos when there is none, and substr then
      // keeps the whole string.
      expected = expected.substr(0, expected.find(" at line "));
      // A buffered array names its surplus as a length, text as trailing characters.
      if (expected == "trailing characters") expected = "invalid length 8, expected 7 elements in sequence";
      EXPECT_EQ(status.error(), expected) << c.input;
    }
  }
}

// A default record writes an epoch timestamp, false, empty lists and 0, and the sentiment is
// converted through float32 before writing.
TEST(NewsContextWriter, SentimentIsWrittenAsFloat32OrLeftOut) {
  NewsContext c;
  c.symbol = "X";
  c.news_sentiment = 0.123456789f;
  // Only the tail is checked, since sentiment is the last field written; 0.123456789f keeps float
  // precision.
  EXPECT_NE(news_context_to_json(c).find("\"news_sentiment\":0.12345679}"), std::string::npos);
  c.news_sentiment = 1.0f;
  // 1.0f still carries its fraction.
  EXPECT_NE(news_context_to_json(c).find("\"news_sentiment\":1.0}"), std::string::npos);
  c.news_sentiment.reset();
  // After reset the sentiment member disappears, leaving exactly the default fields.
  EXPECT_EQ(news_context_to_json(c),
            "{\"symbol\":\"X\",\"timestamp\":\"1970-01-01T00:00:00Z\",\"has_breaking_news\":false,\"articles\":[],"
            "\"lookback_minutes\":0,\"keywords\":[]}");
}

}  // namespace
}  // namespace tw::model
