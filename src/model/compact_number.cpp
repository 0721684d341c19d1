// Compact number texts: fixed-point rounding of the exact binary value, half to even.
#include "model/compact_number.hpp"

#include <charconv>
#include <cmath>

namespace tw::model {
namespace {

// Fixed notation with `decimals` digits. std::to_chars rounds the exact
// binary value to nearest, ties to even, which is the rule these texts use;
// the sign follows the sign bit (so -0.4 prints "-0").
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string out(buf, r.ptr);
  if (std::signbit(value) && out.front() != '-') out.insert(out.begin(), '-');
  return out;
}

}  // namespace

std::string format_compact_count(std::int64_t count) {
  if (count > 999'999'999) return fixed(static_cast<double>(count) / 1e9, 1) + "B";
  if (count > 999'999) return fixed(static_cast<double>(count) / 1e6, 1) + "M";
  if (count > 999) return fixed(static_cast<double>(count) / 1e3, 0) + "K";
  return std::to_string(count);
}

std::string format_compact_count_m(std::int64_t count) {
  if (count > 999'999) return fixed(static_cast<double>(count) / 1e6, 1) + "M";
  if (count > 999) return fixed(static_cast<double>(count) / 1e3, 0) + "K";
  return std::to_string(count);
}

std::string format_compact_dollars(double amount) {
  if (amount >= 1e9) return "$" + fixed(amount / 1e9, 1) + "B";
  if (amount >= 1e6) return "$" + fixed(amount / 1e6, 0) + "M";
  if (amount >= 1e3) return "$" + fixed(amount / 1e3, 0) + "K";
  return "$" + fixed(amount, 0);
}

}  // namespace tw::model
