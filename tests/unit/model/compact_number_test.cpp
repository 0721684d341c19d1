// Compact number texts: scaling steps, half-to-even rounding, signs and non-finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "model/compact_number.hpp"

namespace tw::model {
namespace {

// Values below 1,000 stay plain. Thousands round to whole K, half to even (1,500 and 2,500 both
// give 2K, 3,500 gives 4K). Millions and billions keep one decimal, and nothing rolls up to the
// next unit, so 999,999 is "1000K". Negative counts are never scaled.
TEST(CompactNumber, Counts) {
  const struct {
    std::int64_t in;
    const char* out;
  } cases[] = {
      {999, "999"}, {1'000, "1K"}, {1'500, "2K"}, {2'500, "2K"}, {3'500, "4K"}, {999'999, "1000K"},
      {1'000'000, "1.0M"}, {1'050'000, "1.1M"}, {1'250'000, "1.2M"}, {999'999'999, "1000.0M"},
      {1'000'000'000, "1.0B"}, {2'500'000'000, "2.5B"}, {std::numeric_limits<std::int64_t>::max(), "9223372036.9B"},
      {0, "0"}, {-2'000'000, "-2000000"}, {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_compact_count(c.in), c.out) << c.in;
}

// Billions are never used: 2.5e9 stays "2500.0M".
TEST(CompactNumber, CountsWithoutBillions) {
  const struct {
    std::int64_t in;
    const char* out;
  } cases[] = {{999, "999"}, {2'500'000'000, "2500.0M"}, {5'000'000'000, "5000.0M"}, {999'500, "1000K"},
               {1'350'000, "1.4M"}, {-1, "-1"}};
  for (const auto& c : cases) EXPECT_EQ(format_compact_count_m(c.in), c.out) << c.in;
}

// Dollars keep no decimal for K and M and one for B. 998.5 rounds half to even to $998. Negatives,
// including -0.4 and -0.0, print unscaled with the sign, and +infinity reaches the B step, giving
// "$infB".
TEST(CompactNumber, Dollars) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0.0, "$0"}, {998.5, "$998"}, {999.5, "$1000"}, {1'000.0, "$1K"}, {999'999.0, "$1000K"},
      {2'500'000.0, "$2M"}, {3'500'000.0, "$4M"}, {999'999'999.0, "$1000M"}, {1'000'000'000.0, "$1.0B"},
      {2.5e12, "$2500.0B"}, {-5e9, "$-5000000000"}, {-0.4, "$-0"}, {-0.0, "$-0"},
      {std::nan(""), "$NaN"}, {std::numeric_limits<double>::infinity(), "$infB"},
      {-std::numeric_limits<double>::infinity(), "$-inf"}, {1.35e9, "$1.4B"}, {1.25e9, "$1.2B"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_compact_dollars(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tw::model
