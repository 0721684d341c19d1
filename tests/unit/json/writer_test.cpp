// Writer: compact output, shortest floats with a fraction or exponent, escapes, non-finite as null.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/writer.hpp"

namespace tw::json {
namespace {

// Integral doubles get ".0", matching the float64 kind the reader gives "1.0". Plain decimals hold
// up to 1e15, and 1e16 switches to an exponent; 1e-5 stays decimal while 1e-6 uses an exponent.
// Infinities and NaN become null, since JSON has no literal for them.
TEST(Writer, DoublesAreShortestAndAlwaysCarryAFractionOrExponent) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {12.0, "12.0"}, {-12.0, "-12.0"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {0.1, "0.1"}, {1.5, "1.5"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e300, "1.5e300"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
      {123.456e-10, "1.23456e-8"}, {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"}, {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_double(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Floats are printed with their own shortest digits, so 0.123456789f gives 0.12345679 rather than
// the longer digits of its double value. The switch points differ from doubles: 1e-6f stays
// decimal, 1e-7f uses an exponent, and 1e13f, not 1e16, is the first exponent form.
TEST(Writer, FloatsUseTheirOwnShortestDigits) {
  const struct {
    float in;
    const char* out;
  } cases[] = {{0.1f, "0.1"}, {0.25f, "0.25"}, {1.0f, "1.0"}, {0.123456789f, "0.12345679"}, {1e13f, "1e13"},
               {1e12f, "1000000000000.0"}, {1e-5f, "0.00001"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"},
               {std::numeric_limits<float>::infinity(), "null"}};
  for (const auto& c : cases) {
    std::string out;
    append_float(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Only quote, backslash and bytes below 0x20 are escaped; 0x7f, "/" and multibyte UTF-8 pass
// through. The length 22 plus a separately appended NUL keeps the NUL that a plain literal would
// drop.
TEST(Writer, EscapesQuotesBackslashesAndControlBytesOnly) {
  std::string out;
  append_escaped(out, std::string("\"\\/\b\f\n\r\t\x01\x1f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80", 22) + std::string(1, '\0'));
  EXPECT_EQ(out, "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f caf\xC3\xA9 \xF0\x9F\x98\x80\\u0000\"");
}

// The caller only issues keys and values in order; commas between siblings come from the Writer.
// raw inserts its text verbatim as the value of the preceding key.
TEST(Writer, StreamingWriterInsertsCommasAndNoWhiteSpace) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("a");
  w.value(1);
  w.key("b");
  w.begin_array();
  w.value(true);
  w.null();
  w.value(2.0);
  w.value(std::uint64_t{18446744073709551615u});
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("c\n");
  w.value("x");
  w.key("d");
  w.raw("[1,2]");
  w.end_object();
  EXPECT_EQ(out, "{\"a\":1,\"b\":[true,null,2.0,18446744073709551615,{}],\"c\\n\":\"x\",\"d\":[1,2]}");
}

// add appends even when the key already exists, so "z" is stored twice in insertion order. add
// returns the new member, so push_back nests into the array just added. find then yields the later
// "z", which is null.
TEST(Writer, ValueBuildersWriteInStoredOrder) {
  Value v;
  v.add("z", 1);
  v.add("a", Value::array()).push_back("s");
  v.add("z", nullptr);
  v.add("n", -3.25);
  EXPECT_EQ(write(v), "{\"z\":1,\"a\":[\"s\"],\"z\":null,\"n\":-3.25}");
  EXPECT_TRUE(v.find("z")->is_null());
}

}  // namespace
}  // namespace tw::json
