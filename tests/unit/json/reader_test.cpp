// Strict reader: value kinds, member order and duplicates, syntax errors with positions, depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tw::json {
namespace {

// Each row pairs an input with the exact error string parse_value must return. The comparison
// covers the whole string, so both the wording and the " at line L column C" suffix must match
// character for character.
struct ErrorCase {
  const char* input;
  const char* error;
};

// Texts and positions as the reference reader gives them.
const ErrorCase syntax_errors[] = {
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"falsx", "expected ident at line 1 column 5"},
    {"01", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.e5", "invalid number at line 1 column 3"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1e+", "EOF while parsing a value at line 1 column 3"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
    {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
    {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"a\x09""b\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"1e400", "number out of range at line 1 column 5"},
    {"-1e400", "number out of range at line 1 column 6"},
    {"[1,2]x", "trailing characters at line 1 column 6"},
    {"]", "expected value at line 1 column 1"},
    {"\n\n  [1,\n   ]", "trailing comma at line 4 column 4"},
    {"[,1]", "expected value at line 1 column 2"},
    {"{,}", "key must be a string at line 1 column 2"},
    {"[1,,2]", "expected value at line 1 column 4"},
    {"NaN", "expected value at line 1 column 1"},
    {"Infinity", "expected value at line 1 column 1"},
    {"[1]//c", "trailing characters at line 1 column 4"},
    {"'a'", "expected value at line 1 column 1"},
    {"", "EOF while parsing a value at line 1 column 0"},
    {" \n ", "EOF while parsing a value at line 2 column 1"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
    {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},
};

// Every row must be rejected. In these rows the column is that of the last character read: "[1,]"
// reports column 4 at the closing bracket, "\"abc" reports column 4 at the final c after running
// out of input, and "" reports column 0 because nothing was read.
TEST(ParseValue, SyntaxErrorsCarryTextAndPosition) {
  for (const auto& c : syntax_errors) {
    auto v = parse_value(c.input);
    // ASSERT ends the test at the first accepted row, so error() is never called on a result that
    // holds a value; streaming the input names the failing row, since all rows share one test.
    ASSERT_FALSE(v.has_value()) << c.input;
    EXPECT_EQ(v.error(), c.error) << c.input;
  }
}

// Each row fixes both the kind the reader picks and the text write() gives back.
// 9223372036854775807 is the int64 maximum and stays int64, one more becomes uint64, and one past
// the uint64 maximum falls to float64; below the int64 minimum also gives float64. "-0" is float64
// so the sign survives, and 1e-400 underflows to 0.0 while 1e400 is an error.
TEST(ParseValue, NumberKinds) {
  const struct {
    const char* input;
    Kind kind;
    const char* written;
  } cases[] = {
      {"0", Kind::int64, "0"},
      {"-0", Kind::float64, "-0.0"},
      {"9223372036854775807", Kind::int64, "9223372036854775807"},
      {"9223372036854775808", Kind::uint64, "9223372036854775808"},
      {"18446744073709551615", Kind::uint64, "18446744073709551615"},
      {"18446744073709551616", Kind::float64, "1.8446744073709552e19"},
      {"-9223372036854775808", Kind::int64, "-9223372036854775808"},
      {"-9223372036854775809", Kind::float64, "-9.223372036854776e18"},
      {"1.0", Kind::float64, "1.0"},
      {"1E2", Kind::float64, "100.0"},
      {"1e-400", Kind::float64, "0.0"},
      {"-1e-400", Kind::float64, "-0.0"},
      {"0.1", Kind::float64, "0.1"},
      {"1e16", Kind::float64, "1e16"},
      {"123456789012345.6", Kind::float64, "123456789012345.6"},
      {"0.00001", Kind::float64, "0.00001"},
      {"0.000001", Kind::float64, "1e-6"},
      {"1.7976931348623157e308", Kind::float64, "1.7976931348623157e308"},
      {"5e-324", Kind::float64, "5e-324"},
  };
  for (const auto& c : cases) {
    auto v = parse_value(c.input);
    // error() is streamed only on failure, so a wrongly rejected row shows the reader's message.
    ASSERT_TRUE(v.has_value()) << c.input << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.input;
    EXPECT_EQ(write(*v), c.written) << c.input;
  }
}

// Members keep input order and both copies of a repeated key. find returns the last match, so "b"
// gives the nested object, and write reproduces the duplicate. The whitespace around the object is
// accepted.
TEST(ParseValue, ObjectsKeepOrderAndDuplicatesAndFindTheLast) {
  auto v = parse_value(" {\"b\":1,\"a\":[true,null,\"x\"],\"b\":{\"c\":-2.5}} ");
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_TRUE(v->is_object());
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[1].first, "a");
  EXPECT_EQ(members[2].first, "b");
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_TRUE(v->find("b")->is_object());
  EXPECT_EQ(v->find("b")->find("c")->as_double(), -2.5);
  // A key that is absent gives nullptr, not an exception.
  EXPECT_EQ(v->find("z"), nullptr);
  EXPECT_EQ(write(*v), "{\"b\":1,\"a\":[true,null,\"x\"],\"b\":{\"c\":-2.5}}");
}

TEST(ParseValue, StringEscapesAndSurrogatePairs) {
  auto v = parse_value(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00\u0000")");
  ASSERT_TRUE(v.has_value()) << v.error();
  // The length 18 is given explicitly and the NUL is appended separately, because a plain literal
  // would end at the NUL. The count is 7 bytes for a"b\c/d, 5 control characters, 2 for é and 4
  // for the emoji.
  EXPECT_EQ(v->as_string(), std::string("a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80", 18) + std::string(1, '\0'));
  // On output, quote, backslash, control bytes and NUL are escaped, while "/" and non-ASCII bytes
  // are written as they are, so the input's \/ does not come back.
  EXPECT_EQ(write(*v), "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\\u0000\"");
}

// nested(2) is "[[]]": levels opening brackets followed by as many closing ones.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// 127 nested arrays parse; the 128th opening bracket fails at column 128. For objects each level
// `{"a":` is 5 characters, so the 128th brace sits at 127 × 5 + 1 = 636.
TEST(ParseValue, DepthLimitIs127Levels) {
  EXPECT_TRUE(parse_value(nested(127)).has_value());
  auto too_deep = parse_value(nested(128));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  auto deep_objects = parse_value(objects);
  ASSERT_FALSE(deep_objects.has_value());
  EXPECT_EQ(deep_objects.error(), "recursion limit exceeded at line 1 column 636");
}

// The million-bracket input still fails at column 128, so the reader stops where the limit is
// crossed rather than at the end of the input. skip_value, which validates without building a
// Value, reports the same text.
TEST(ParseValue, MillionLevelsFailCleanly) {
  auto v = parse_value(std::string(1'000'000, '['));
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 128");
  const std::string deep(1'000'000, '[');
  TextReader skipping(deep);
  auto s = skipping.skip_value();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "recursion limit exceeded at line 1 column 128");
}

// The depth built here is far beyond what the reader accepts, which checks that write and
// destruction cope with it. push_back returns the new element, which becomes the next cursor.
TEST(ParseValue, DeepHandBuiltValuesAreWrittenAndFreedWithoutRecursion) {
  Value root;
  Value* cursor = &root;
  for (int i = 0; i < 200'000; ++i) cursor = &cursor->push_back(Value::array());
  const std::string text = write(root);
  // 400,002 = 2 × 200,001: root itself is written as an array, plus the 200,000 pushed levels,
  // each adding one "[" and one "]".
  EXPECT_EQ(text.size(), 400'002u);
  auto back = parse_value("[[[]]]");
  ASSERT_TRUE(back.has_value());
  // A three-level value must compare unequal to the deep one. root is destroyed when the test
  // ends, which is part of what is exercised.
  EXPECT_FALSE(*back == root);
}

// Texts as the reference reader gives them for a member nobody reads.
TEST(TextReader, SkipChecksGrammarAndDepthButNotNumberRange) {
  const struct {
    const char* input;
    const char* error;  // nullptr: skipped fine
  } cases[] = {
      {"[1e400, \"\\ud800\", {\"k\": [null]}]", nullptr},
      // Any exponent: past 32 bits with a non-zero mantissa was once refused inside the number.
      {"1e99999999999999999999", nullptr},
      {"[1e99999999999999999999,2]", nullptr},
      {"{\"a\":0.4e0066999999999999999999}", nullptr},
      {"-4.5E+3000000000000", nullptr},
      {"0e99999999999999999999", nullptr},
      {"1e-99999999999999999999", nullptr},
      {"1844674407371e40009551616", nullptr},
      {"[1e2147483648, -0, 18446744073709551616]", nullptr},
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"[01]", "invalid number at line 1 column 3"},
      // Grammar still counts, with the texts of a skipped number (a number cut short is invalid).
      {"[1.e5]", "invalid number at line 1 column 4"},
      {"[-x]", "invalid number at line 1 column 3"},
      {"[1E+]", "invalid number at line 1 column 5"},
      {"[1e99999999999999999999x]", "expected `,` or `]` at line 1 column 24"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"1e", "invalid number at line 1 column 2"},
      {"[1e+", "invalid number at line 1 column 4"},
  };
  // Each row gets a fresh reader, so a failed row leaves no state for the next.
  for (const auto& c : cases) {
    TextReader reader(c.input);
    auto s = reader.skip_value();
    if (!c.error) {
      EXPECT_TRUE(s.has_value()) << c.input << ": " << s.error();
      // finish must also succeed after a clean skip.
      EXPECT_TRUE(reader.finish().has_value());
    } else {
      ASSERT_FALSE(s.has_value()) << c.input;
      EXPECT_EQ(s.error(), c.error) << c.input;
    }
  }
}

}  // namespace
}  // namespace tw::json
