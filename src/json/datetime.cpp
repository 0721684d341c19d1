// RFC 3339 date-time reading and writing, and the local time zone's offset.
#include "json/datetime.hpp"

#include <cstdio>
#include <ctime>

namespace tw::json {
namespace {

// Error texts used by Scanner::fail and by parse_rfc3339's own returns.
constexpr const char* too_short = "premature end of input";
constexpr const char* invalid = "input contains invalid characters";
constexpr const char* out_of_range = "input is out of range";
constexpr const char* too_long = "trailing input";

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Months are counted from March so that February ends the year: m=3 gives doy=d-1, while m=1
  // gives 306+d-1 in the previous year, which is why y is lowered by one for January and February.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
  z += 719468;
  // Floors the division for negative day counts, so doe is never negative and dates before 1970
  // convert like later ones.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March; values 10 and 11 are January and February, which belong to the
  // next civil year (hence the + (m <= 2) below).
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool is_leap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12; parse_rfc3339 checks the month before calling. E.g. 2024-02 has 29 days,
  // 1900-02 has 28.
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct Scanner {
  std::string_view s;
  const char* error = nullptr;

  void trim() {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  }
  // Up to max digits, at least min (chrono's scan::number).
  bool number(std::size_t min, std::size_t max, std::int64_t& out) {
    // Requires min digits and takes at most max: fewer than min bytes left is "premature end", a
    // non-digit before min digits is invalid, and digits past max stay in s for the next field.
    if (s.size() < min) return fail(too_short);
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < s.size() && i < max; ++i) {
      char c = s[i];
      if (c < '0' || c > '9') {
        if (i < min) return fail(invalid);
        break;
      }
      if (n > (INT64_MAX - 9) / 10) return fail(out_of_range);
      n = n * 10 + (c - '0');
    }
    s.remove_prefix(i);
    out = n;
    return true;
  }
  bool numeric(std::size_t width, bool is_signed, std::int64_t& out) {
    trim();
    // Only the year is signed: after a sign any number of digits is read, so "+12345-01-01..." has
    // year 12345; without a sign at most width digits are read, so "20245-..." reads 2024 and then
    // fails on '5' where '-' is expected.
    if (is_signed && !s.empty() && (s.front() == '-' || s.front() == '+')) {
      bool negative = s.front() == '-';
      s.remove_prefix(1);
      if (!number(1, SIZE_MAX, out)) return false;
      if (negative) out = -out;
      return true;
    }
    return number(1, width, out);
  }
  bool literal(char c) {
    if (s.empty()) return fail(too_short);
    if (s.front() != c) return fail(invalid);
    s.remove_prefix(1);
    return true;
  }
  bool fail(const char* e) {
    error = e;
    return false;
  }
};

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Scanner sc{text};
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;
  auto failed = [&]() { return Result<DateTime>(Error{sc.error}); };
  auto range = [&](std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; };

  // Blanks may precede each number and each '-' or ':' (numeric and the trim calls skip them), so
  // "2024 - 03 - 01T10 : 00 : 00Z" is accepted.
  if (!sc.numeric(4, true, year)) return failed();
  sc.trim();
  if (!sc.literal('-')) return failed();
  if (!sc.numeric(2, false, month)) return failed();
  // Only 1..31 here; the month's real length is checked after the whole text is read and trailing
  // input is ruled out.
  if (!range(month, 1, 12)) return Error{out_of_range};
  sc.trim();
  if (!sc.literal('-')) return failed();
  if (!sc.numeric(2, false, day)) return failed();
  if (!range(day, 1, 31)) return Error{out_of_range};
  // Exactly one separator byte, with no blanks skipped before it.
  if (sc.s.empty()) return Error{too_short};
  if (sc.s.front() != 'T' && sc.s.front() != 't' && sc.s.front() != ' ') return Error{invalid};
  sc.s.remove_prefix(1);
  if (!sc.numeric(2, false, hour)) return failed();
  if (!range(hour, 0, 23)) return Error{out_of_range};
  sc.trim();
  if (!sc.literal(':')) return failed();
  if (!sc.numeric(2, false, minute)) return failed();
  if (!range(minute, 0, 59)) return Error{out_of_range};
  sc.trim();
  if (!sc.literal(':')) return failed();
  if (!sc.numeric(2, false, second)) return failed();
  if (!range(second, 0, 60)) return Error{out_of_range};
  if (!sc.s.empty() && sc.s.front() == '.') {
    sc.s.remove_prefix(1);
    std::string_view before = sc.s;
    // Keeps at most nine fraction digits, scaled to nanoseconds: ".5" reads 5 from one digit and
    // is multiplied by ten eight times to 500000000; digits past the ninth are skipped, not
    // rounded.
    if (!sc.number(1, 9, nanos)) return failed();
    for (std::size_t digits = before.size() - sc.s.size(); digits < 9; ++digits) nanos *= 10;
    while (!sc.s.empty() && sc.s.front() >= '0' && sc.s.front() <= '9') sc.s.remove_prefix(1);
  }
  sc.trim();
  std::int64_t offset = 0;
  std::string_view& s = sc.s;
  auto iequal = [](char a, char b) { return (a | 0x20) == (b | 0x20); };
  // iequal folds ASCII case by setting bit 0x20, so "utc", "UTC" and "Utc" all mean offset zero.
  if (s.size() >= 3 && iequal(s[0], 'u') && iequal(s[1], 't') && iequal(s[2], 'c')) {
    s.remove_prefix(3);
  } else if (!s.empty() && (s.front() == 'Z' || s.front() == 'z')) {
    s.remove_prefix(1);
  } else {
    bool negative = false;
    if (s.empty()) return Error{too_short};
    if (s.front() == '+') {
      s.remove_prefix(1);
    } else if (s.front() == '-') {
      negative = true;
      s.remove_prefix(1);
    } else if (s.substr(0, 3) == "\xE2\x88\x92") {
      negative = true;
      s.remove_prefix(3);
    } else {
      return Error{invalid};
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Hours need exactly two digits; ':' and blanks between hours and minutes are optional, so
    // "+0530", "+05:30" and "+05 30" read the same.
    if (s.size() < 2) return Error{too_short};
    if (!digit(s[0]) || !digit(s[1])) return Error{invalid};
    std::int64_t hours = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    while (!s.empty() && (s.front() == ':' || is_space(s.front()))) s.remove_prefix(1);
    if (s.size() < 2) return Error{too_short};
    if (!digit(s[1])) return Error{invalid};
    // A first minute digit of 6-9 is a well-formed but out-of-range minute; any other non-digit is
    // invalid.
    if (s[0] >= '6' && s[0] <= '9') return Error{out_of_range};
    if (s[0] < '0' || s[0] > '5') return Error{invalid};
    std::int64_t minutes = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    offset = hours * 3600 + minutes * 60;
    // Hours up to 99 pass the digit checks, so this bound rejects offsets of 24:00 and more.
    if (offset >= 86400) return Error{out_of_range};
    if (negative) offset = -offset;
  }
  sc.trim();
  if (!s.empty()) return Error{too_long};
  if (year < -262143 || year > 262142) return Error{out_of_range};
  if (day > days_in_month(year, static_cast<unsigned>(month))) return Error{out_of_range};

  // Subtracting the offset turns the written local time into UTC: 14:30:00-05:00 has offset
  // -18000, so 18000 seconds are added, giving 19:30:00Z.
  DateTime t;
  // A leap second (":60") is kept as the first instant of the next minute.
  t.unix_seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                   hour * 3600 + minute * 60 + second - offset;
  t.nanos = static_cast<std::uint32_t>(nanos);
  // The text's offset is kept, so formatting shows the instant as it was written.
  t.offset_seconds = static_cast<std::int32_t>(offset);
  return t;
}

// If localtime_r fails the offset falls back to 0, i.e. UTC.
std::int32_t local_offset_at(std::int64_t unix_seconds) noexcept {
  std::time_t when = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  if (localtime_r(&when, &parts) == nullptr) return 0;
  return static_cast<std::int32_t>(parts.tm_gmtoff);
}

// Only the display offset changes; the instant stays the same.
DateTime to_utc(DateTime t) noexcept {
  t.offset_seconds = 0;
  return t;
}

DateTime to_local(DateTime t) noexcept {
  t.offset_seconds = local_offset_at(t.unix_seconds);
  return t;
}

void append_rfc3339(std::string& out, const DateTime& t) {
  // Shifts to the shown offset, then floors to whole days: local -1 gives days 0 and secs -1,
  // corrected to day -1 and 86399, i.e. 1969-12-31T23:59:59.
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  std::int64_t days = local / 86400;
  std::int64_t secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  auto two = [&out](unsigned v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
  };
  // Years 0..9999 are four plain digits; others get a sign and at least four digits, e.g. -1 as
  // "-0001" and 10000 as "+10000".
  if (year >= 0 && year <= 9999) {
    two(static_cast<unsigned>(year / 100));
    two(static_cast<unsigned>(year % 100));
  } else {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%+05lld", static_cast<long long>(year));
    out.append(buf, static_cast<std::size_t>(n));
  }
  out.push_back('-');
  two(month);
  out.push_back('-');
  two(day);
  out.push_back('T');
  two(static_cast<unsigned>(secs / 3600));
  out.push_back(':');
  two(static_cast<unsigned>(secs / 60 % 60));
  out.push_back(':');
  two(static_cast<unsigned>(secs % 60));
  if (t.nanos != 0) {
    unsigned digits = 9, fraction = t.nanos;
    // The fraction uses the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives
    // ".500", 1000 gives ".000001", 1500 gives ".000001500".
    if (fraction % 1000000 == 0) {
      digits = 3;
      fraction /= 1000000;
    } else if (fraction % 1000 == 0) {
      digits = 6;
      fraction /= 1000;
    }
    char buf[10];
    for (unsigned i = digits; i > 0; --i) {
      buf[i - 1] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    out.push_back('.');
    out.append(buf, digits);
  }
  // A zero offset is always written as Z, so "+00:00" input comes back as "Z"; seconds left over
  // in an offset are not written.
  if (t.offset_seconds == 0) {
    out.push_back('Z');
  } else {
    std::int32_t off = t.offset_seconds;
    out.push_back(off < 0 ? '-' : '+');
    if (off < 0) off = -off;
    two(static_cast<unsigned>(off / 3600));
    out.push_back(':');
    two(static_cast<unsigned>(off / 60 % 60));
  }
}

std::string format_rfc3339(const DateTime& t) {
  std::string out;
  append_rfc3339(out, t);
  return out;
}

}  // namespace tw::json
