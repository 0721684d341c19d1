// Argument readers over Values: accepted kinds and the type-error texts without position.
#include <gtest/gtest.h>

#include <string>

#include "json/args.hpp"
#include "json/reader.hpp"

namespace tw::json {
namespace {

// Parses one case's JSON text. A parse failure is recorded as a test failure naming the text, and
// a default Value is returned so the case still runs and fails on its error text instead of
// dereferencing an empty result.
Value parsed(const char* text) {
  auto v = parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

// Each case names the reader, the JSON input and the exact error text, which carries no line or
// column. Expected texts render floats with a decimal point (1e3 becomes `1000.0`) and keep string
// escapes as written.
TEST(Args, ErrorTexts) {
  const struct {
    const char* reader;
    const char* input;
    const char* error;
  } cases[] = {
      {"i64", "1.5", "invalid type: floating point `1.5`, expected i64"},
      {"i64", "\"10\"", "invalid type: string \"10\", expected i64"},
      {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", "1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"i64", "null", "invalid type: null, expected i64"},
      {"string", "5", "invalid type: integer `5`, expected a string"},
      {"string", "[]", "invalid type: sequence, expected a string"},
      {"string", "false", "invalid type: boolean `false`, expected a string"},
      {"bool", "null", "invalid type: null, expected a boolean"},
      {"bool", "\"a\\nb\"", "invalid type: string \"a\\nb\", expected a boolean"},
      {"array", "{}", "invalid type: map, expected a sequence"},
      {"array", "[\"a\",1]", "invalid type: integer `1`, expected a string"},
      {"array", "\"a\"", "invalid type: string \"a\", expected a sequence"},
  };
  // Every case is a rejected input, so error() is read directly. Reader names "i64", "string" and
  // "bool" select their readers, and any other name, here only "array", goes to read_string_array,
  // which reports the first bad element with the element's expected kind.
  for (const auto& c : cases) {
    Value v = parsed(c.input);
    std::string reader = c.reader;
    std::string error;
    if (reader == "i64") error = read_i64(v).error();
    else if (reader == "string") error = read_string(v).error();
    else if (reader == "bool") error = read_bool(v).error();
    else error = read_string_array(v).error();
    // The reader name and input are streamed so that a failing row identifies itself.
    EXPECT_EQ(error, c.error) << c.reader << " " << c.input;
  }
}

TEST(Args, AcceptedValues) {
  EXPECT_EQ(*read_i64(parsed("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*read_string(parsed("\"caf\\u00e9\"")), "caf\xC3\xA9");
  EXPECT_TRUE(*read_bool(parsed("true")));
  EXPECT_EQ(*read_string_array(parsed("[\"a\",\"\"]")), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(*read_u64(parsed("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(read_u64(parsed("-1")).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(*read_f64(parsed("3")), 3.0);
}

}  // namespace
}  // namespace tw::json
