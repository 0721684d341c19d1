// Compact display texts of share counts, volumes and dollar amounts.
#pragma once

#include <cstdint>
#include <string>

namespace tw::model {

// 1.0B / 1.0M / 2K / 999; negative counts are never scaled.
std::string format_compact_count(std::int64_t count);
// As format_compact_count without the billions step (5000.0M).
std::string format_compact_count_m(std::int64_t count);
// $1.0B / $2M / $1K / $998; "$" stands before any minus sign; NaN, inf.
std::string format_compact_dollars(double amount);

}  // namespace tw::model
