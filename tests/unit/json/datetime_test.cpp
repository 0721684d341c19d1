// RFC 3339 date-times: relaxed reading with the date-time error texts, writing with 0/3/6/9 digits.
#include <gtest/gtest.h>

#include <string>

#include "json/datetime.hpp"

namespace tw::json {
namespace {

// Each input is parsed, shifted to UTC and written back. The relaxed reader accepts a space
// separator with a "UTC" suffix, lower-case t and z, offsets with or without a colon, unpadded
// fields and surrounding spaces. For example, 14:30 at +05:30 becomes 09:00Z. Output uses 0, 3, 6
// or 9 fraction digits: .5 becomes .500, seven digits pad to nine, and digits past nine are cut
// off.
TEST(DateTime, ReadsTheRelaxedForms) {
  const struct {
    const char* in;
    const char* utc;
  } cases[] = {
      {"2024-03-01T14:30:00Z", "2024-03-01T14:30:00Z"},
      {"2024-03-01 14:30:00 UTC", "2024-03-01T14:30:00Z"},
      {"2024-03-01t14:30:00z", "2024-03-01T14:30:00Z"},
      {"2024-03-01T14:30:00+0530", "2024-03-01T09:00:00Z"},
      {"2024-03-01T14:30:00+05:30", "2024-03-01T09:00:00Z"},
      {"2024-03-01T14:30:00\xE2\x88\x92" "05:00", "2024-03-01T19:30:00Z"},
      {"2024-03-01T00:00:00.5-05:00", "2024-03-01T05:00:00.500Z"},
      {"2024-03-01T00:00:00.123456Z", "2024-03-01T00:00:00.123456Z"},
      {"2024-03-01T00:00:00.1234567Z", "2024-03-01T00:00:00.123456700Z"},
      {"2024-03-01T00:00:00.1234567891234Z", "2024-03-01T00:00:00.123456789Z"},
      {"2024-03-01T00:00:00.000Z", "2024-03-01T00:00:00Z"},
      {" 2024-3-1T14:3:0 Z ", "2024-03-01T14:03:00Z"},
      {"2024-02-29T23:59:59-00:00", "2024-02-29T23:59:59Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"+12024-03-01T14:30:00Z", "+12024-03-01T14:30:00Z"},
      {"-0001-03-01T14:30:00Z", "-0001-03-01T14:30:00Z"},
  };
  // ASSERT stops the test at the first input that fails to parse and prints that input with its
  // error text.
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error();
    EXPECT_EQ(format_rfc3339(to_utc(*t)), c.utc) << c.in;
  }
}

// Input that stops before the seconds, the zone or a full offset is a premature end, and so is
// empty input. A fraction without digits, a wrong separator or an unsigned five-digit year is an
// invalid character. Month 13, February 30, February 29 in the non-leap year 2023, hour 24, offset
// hour 99 and offset minute 60 are out of range. Anything after a complete zone is trailing input.
TEST(DateTime, ErrorTexts) {
  const struct {
    const char* in;
    const char* error;
  } cases[] = {
      {"2024-03-01T14:30:00", "premature end of input"},
      {"2024-03-01T14:30", "premature end of input"},
      {"2024-03-01", "premature end of input"},
      {"2024-03-01T14:30:00+05", "premature end of input"},
      {"2024-03-01T14:30:00+05:3", "premature end of input"},
      {"2024-03-01T14:30:00.Z", "input contains invalid characters"},
      {"2024-03-01X14:30:00Z", "input contains invalid characters"},
      {"12024-03-01T14:30:00Z", "input contains invalid characters"},
      {"2024-13-01T14:30:00Z", "input is out of range"},
      {"2024-02-30T14:30:00Z", "input is out of range"},
      {"2023-02-29T14:30:00Z", "input is out of range"},
      {"2024-03-01T24:30:00Z", "input is out of range"},
      {"2024-03-01T14:30:00+99:00", "input is out of range"},
      {"2024-03-01T14:30:00+05:60", "input is out of range"},
      {"2024-03-01T14:30:00Zx", "trailing input"},
      {"2024-03-01T14:30:00+05:30:00", "trailing input"},
      {"", "premature end of input"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error(), c.error) << c.in;
  }
}

// The triples here are seconds from 1970-01-01, nanoseconds and the offset in seconds. For
// example, -18000 is -5 × 3600 and gives -05:00, and 1 ns needs nine digits while 1000 ns needs
// six.
TEST(DateTime, WritesOffsetsAndFractionDigits) {
  EXPECT_EQ(format_rfc3339({0, 0, 0}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339({0, 1, -18000}), "1969-12-31T19:00:00.000000001-05:00");
  EXPECT_EQ(format_rfc3339({0, 1000, 19800}), "1970-01-01T05:30:00.000001+05:30");
  // Subtracting 731 days (366 for leap year 0000 and 365 for year -1) from the base lands on
  // -0001-01-01. Years outside 0000–9999 are written with a sign, and 253402300800 is the first
  // second of year 10000.
  EXPECT_EQ(format_rfc3339({-62135596800 - 86400 * (366 + 365), 0, 0}), "-0001-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339({253402300800, 0, 0}), "+10000-01-01T00:00:00Z");
}

}  // namespace
}  // namespace tw::json
