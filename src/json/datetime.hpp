// RFC 3339 date-times: relaxed reading, writing with 0/3/6/9 fraction digits, local offsets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace tw::json {

// An instant (seconds since 1970-01-01T00:00:00Z plus nanoseconds) together
// with the UTC offset it is shown in.
struct DateTime {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;          // 0..999'999'999
  std::int32_t offset_seconds = 0;  // east of UTC

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Reads an RFC 3339 date-time ("2024-03-01T14:30:00.5-05:00"; also "t" or a
// blank as separator, "Z"/"z"/"UTC" in any case, offsets with or without ':'
// and with U+2212 as minus, white space around the offset). The result keeps
// the text's offset. Errors: "premature end of input", "input contains
// invalid characters", "input is out of range", "trailing input", ...
Result<DateTime> parse_rfc3339(std::string_view text);

// The same instant shown in UTC / in the local time zone's offset at that
// instant (daylight saving included; honours TZ).
DateTime to_utc(DateTime t) noexcept;
DateTime to_local(DateTime t) noexcept;
// Local offset at an instant, in seconds east of UTC.
std::int32_t local_offset_at(std::int64_t unix_seconds) noexcept;

// Appends "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff](Z|±HH:MM)".
void append_rfc3339(std::string& out, const DateTime& t);
std::string format_rfc3339(const DateTime& t);

}  // namespace tw::json
