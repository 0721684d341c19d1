// Strict JSON pull reader: syntax, positions, strings, numbers, skipping and trees.
#include "json/reader.hpp"
#include "json/utf8.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "json/writer.hpp"

namespace tw::json {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Value of one hex digit in either case, or -1 for any other byte.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as 1 to 4 UTF-8 bytes chosen by its range, e.g. U+00E9 as two bytes;
// callers pass no surrogates, which are rejected or combined first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of a well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80),
// or 0 when it is malformed (overlong, surrogate, above U+10FFFF, cut short).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) noexcept {
  const Utf8Sequence sequence = utf8_sequence(s.substr(i));
  return sequence.valid ? sequence.length : 0;
}

std::string position_suffix(std::string_view text, std::size_t index) {
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (text[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - start_of_line);
}

}  // namespace

// Skips JSON white space (only space, \n, \t, \r), leaving pos_ on the next byte without consuming
// it, and returns that byte as 0..255 or -1 at the end; the first test returns at once for the
// common case of a byte above ' '.
int TextReader::peek() noexcept {
  if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return static_cast<unsigned char>(text_[pos_]);
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++pos_;
      continue;
    }
    return static_cast<unsigned char>(c);
  }
  return -1;
}

// Uses pos_ as is, which after a consumed byte is that byte's 1-based column.
Error TextReader::error_here(std::string_view message) const {
  return Error{std::string(message) + position_suffix(text_, pos_)};
}

Error TextReader::error_at_peek(std::string_view message) const {
  return Error{std::string(message) + position_suffix(text_, std::min(text_.size(), pos_ + 1))};
}

// Adds the current position to an error built without one.
Error TextReader::positioned(Error e) const {
  e.message += position_suffix(text_, pos_);
  return e;
}

// depth_left_ is the remaining nesting budget; reaching zero undoes the decrement and fails. Each
// successful enter is matched by leave() at the closing bracket, and on errors callers restore
// depth_left_ from base_depth instead.
Status TextReader::enter() {
  if (--depth_left_ == 0) {
    ++depth_left_;
    return error_at_peek("recursion limit exceeded");
  }
  return ok();
}

Status TextReader::parse_literal(std::string_view rest) {
  // The first byte was peeked; consume it and match the rest byte by byte.
  ++pos_;
  for (char expected : rest) {
    if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
    // pos_ moves past the mismatched byte before the error, so the position names that byte.
    if (text_[pos_++] != expected) return error_here("expected ident");
  }
  return ok();
}

Result<std::string_view> TextReader::parse_string(std::string& scratch, bool check_surrogates) {
  ++pos_;  // opening quote
  const std::size_t start = pos_;
  bool copied = false;
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t run_start = start;
  while (true) {
    // Fast scan over plain ASCII, eight bytes at a time: stop at the first
    // byte that is '"', '\\', a control byte or non-ASCII.
    while (size - pos_ >= 8) {
      std::uint64_t v;
      std::memcpy(&v, data + pos_, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
      auto zero_bytes = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
      // Sets a byte's high bit for bytes below 0x20, bytes equal to '"' or '\\', and bytes already
      // at 0x80 or above. Borrows can flag extra bytes above a real hit, so only the lowest flag
      // is used, turned into a byte count by __builtin_ctzll / 8; the byte loop below decides each
      // byte anyway, so a flag only marks where the word scan stops.
      const std::uint64_t special = ((v - ones * 0x20) & ~v & highs) | zero_bytes(v ^ (ones * '"')) |
                                    zero_bytes(v ^ (ones * '\\')) | (v & highs);
      if (special) {
        pos_ += static_cast<std::size_t>(__builtin_ctzll(special)) / 8;
        break;
      }
      pos_ += 8;
    }
    // Handles the tail shorter than eight bytes and re-checks the stopping byte one at a time.
    while (pos_ < size) {
      unsigned char c = static_cast<unsigned char>(data[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    // An unterminated string reports the end of the text.
    if (pos_ >= size) {
      pos_ = size;
      return error_here("EOF while parsing a string");
    }
    unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      // No escape seen: the string is a slice of the input, returned without copying.
      if (!copied) {
        std::string_view s(data + start, pos_ - start);
        ++pos_;
        return s;
      }
      scratch.append(data + run_start, pos_ - run_start);
      ++pos_;
      return std::string_view(scratch);
    }
    // Non-ASCII bytes must form a valid UTF-8 sequence and are kept as they are, copied with the
    // surrounding run; a bad lead byte is reported at its own column.
    if (c >= 0x80) {
      std::size_t n = utf8_sequence_length(text_, pos_);
      if (n == 0) {
        ++pos_;
        return error_here("invalid unicode code point");
      }
      pos_ += n;
      continue;
    }
    if (c < 0x20) {
      // Skipped strings report the byte itself, read strings the byte after it.
      if (check_surrogates) ++pos_;
      return error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Escape.
    if (!copied) {
      scratch.clear();
      copied = true;
    }
    scratch.append(data + run_start, pos_ - run_start);
    ++pos_;
    if (pos_ >= size) return error_here("EOF while parsing a string");
    char e = data[pos_++];
    switch (e) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        // hex4 always consumes four bytes, even when one is not a hex digit, so "invalid escape"
        // points after all four.
        auto hex4 = [&](unsigned& out) -> bool {
          if (size - pos_ < 4) return false;
          int v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_value(data[pos_ + k]);
            if (h < 0) v = -1;
            if (v >= 0) v = v * 16 + h;
          }
          pos_ += 4;
          out = static_cast<unsigned>(v);
          return v >= 0;
        };
        unsigned n = 0;
        // Fewer than four bytes left is an end-of-string error, not an invalid escape.
        if (size - pos_ < 4) {
          pos_ = size;
          return error_here("EOF while parsing a string");
        }
        if (!hex4(n)) return error_here("invalid escape");
        if (!check_surrogates) break;
        // A trail surrogate without a lead is rejected, with the same message as an unpaired lead.
        if (n >= 0xDC00 && n <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
        if (n >= 0xD800 && n <= 0xDBFF) {
          if (pos_ >= size) return error_here("EOF while parsing a string");
          if (data[pos_] != '\\') {
            ++pos_;
            return error_here("unexpected end of hex escape");
          }
          ++pos_;
          if (pos_ >= size) return error_here("EOF while parsing a string");
          if (data[pos_] != 'u') {
            ++pos_;
            return error_here("unexpected end of hex escape");
          }
          ++pos_;
          unsigned n2 = 0;
          if (size - pos_ < 4) {
            pos_ = size;
            return error_here("EOF while parsing a string");
          }
          if (!hex4(n2)) return error_here("invalid escape");
          if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here("lone leading surrogate in hex escape");
          append_utf8(scratch, 0x10000 + (((n - 0xD800) << 10) | (n2 - 0xDC00)));
        } else {
          append_utf8(scratch, n);
        }
        break;
      }
      default:
        return error_here("invalid escape");
    }
    // The next plain run starts after the escape just decoded.
    run_start = pos_;
  }
}

// Callers peek a '-' or digit first, so data[pos_] is in range. The grammar is strict JSON: no
// leading '+', no leading zeros such as "01", and digits required after '.' and after the exponent
// sign.
Result<Number> TextReader::parse_number() {
  const std::size_t start = pos_;
  const char* data = text_.data();
  const std::size_t size = text_.size();
  bool negative = false;
  if (data[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size) return error_here("EOF while parsing a value");
  const std::size_t int_start = pos_;
  char first = data[pos_++];
  if (first == '0') {
    if (pos_ < size && is_digit(data[pos_])) return error_at_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
  } else {
    return error_here("invalid number");
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  // exponent keeps the exponent's value only for the overflow decisions below; from_chars parses
  // the text itself.
  long long exponent = 0;
  std::size_t frac_start = 0, frac_end = 0;
  if (pos_ < size && data[pos_] == '.') {
    ++pos_;
    frac_start = pos_;
    if (pos_ >= size) return error_at_peek("EOF while parsing a value");
    if (!is_digit(data[pos_])) return error_at_peek("invalid number");
    while (pos_ < size && is_digit(data[pos_])) ++pos_;
    frac_end = pos_;
    is_float = true;
  }
  const std::size_t mantissa_end = pos_;
  if (pos_ < size && (data[pos_] == 'e' || data[pos_] == 'E')) {
    ++pos_;
    bool exp_negative = false;
    if (pos_ < size && (data[pos_] == '+' || data[pos_] == '-')) exp_negative = data[pos_++] == '-';
    if (pos_ >= size) return error_here("EOF while parsing a value");
    if (!is_digit(data[pos_++])) return error_here("invalid number");
    exponent = data[pos_ - 1] - '0';
    // Scans the integer and fraction digits (the '.' between them never matches) to tell whether
    // the significand is zero.
    bool zero_significand = true;
    for (std::size_t k = int_start; k < mantissa_end; ++k)
      if (data[k] >= '1' && data[k] <= '9') zero_significand = false;
    while (pos_ < size && is_digit(data[pos_])) {
      const int digit = data[pos_++] - '0';
      // Past INT32_MAX the exponent alone settles the value: a nonzero significand with a positive
      // exponent overflows, anything else is zero, e.g. 1e-99999999999 and 0e99999999999 both read
      // as 0.0, or -0.0 with a leading '-'.
      if (exponent > (INT32_MAX - digit) / 10) {
        // An exponent beyond 32 bits: an error where it overflows, or zero.
        if (!zero_significand && !exp_negative) return error_here("number out of range");
        while (pos_ < size && is_digit(data[pos_])) ++pos_;
        Number zero;
        zero.kind = Number::Kind::float64;
        zero.d = negative ? -0.0 : 0.0;
        return zero;
      }
      exponent = exponent * 10 + digit;
    }
    if (exp_negative) exponent = -exponent;
    is_float = true;
  }
  Number n;
  // Plain integers become int64 up to INT64_MAX and uint64 above it; negatives down to -2^63
  // become int64 (0 - 2^63 wraps to INT64_MIN); a magnitude past 64 bits makes from_chars fail and
  // falls through to double.
  if (!is_float) {
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(data + int_start, data + int_end, magnitude);
    if (ec == std::errc()) {
      if (!negative) {
        if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          n.kind = Number::Kind::int64;
          n.i = static_cast<std::int64_t>(magnitude);
        } else {
          n.kind = Number::Kind::uint64;
          n.u = magnitude;
        }
        return n;
      }
      if (magnitude != 0 && magnitude <= (std::uint64_t{1} << 63)) {
        n.kind = Number::Kind::int64;
        n.i = static_cast<std::int64_t>(0 - magnitude);
        return n;
      }
      // "-0" and integers below INT64_MIN read as floating point.
    }
  }
  double d = 0.0;
  // Parses the whole token, sign included, as a double.
  auto [ptr, ec] = std::from_chars(data + start, data + pos_, d);
  // from_chars reports overflow and underflow alike, so magnitude10 tells them apart: the count of
  // integer digits after leading zeros, or minus the count of leading zeros in the fraction.
  // "1e400" gives 1+400 > 0, an error; "0.001e-400" gives -2-400, read as zero.
  if (ec == std::errc::result_out_of_range) {
    // Decide overflow from the decimal magnitude: position of the first
    // significant digit relative to the point, plus the exponent.
    long long magnitude10 = 0;
    std::size_t k = int_start;
    while (k < int_end && data[k] == '0') ++k;
    if (k < int_end) {
      magnitude10 = static_cast<long long>(int_end - k);
    } else {
      std::size_t f = frac_start;
      while (f < frac_end && data[f] == '0') ++f;
      magnitude10 = -static_cast<long long>(f - frac_start);
    }
    if (magnitude10 + exponent > 0) return error_here("number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return error_here("invalid number");
  }
  n.kind = Number::Kind::float64;
  n.d = d;
  return n;
}

// After the value only white space may remain.
Status TextReader::finish() {
  if (peek() != -1) return error_at_peek("trailing characters");
  return ok();
}

// Checks parse_number's grammar without building a value or checking range; byte_at gives -1 past
// the end, so a cut-off number fails as "invalid number".
Status TextReader::skip_number() {
  const std::size_t size = text_.size();
  auto byte_at = [&](std::size_t i) { return i < size ? static_cast<unsigned char>(text_[i]) : -1; };
  auto digit_at = [&](std::size_t i) { return i < size && is_digit(text_[i]); };
  if (text_[pos_] == '-') ++pos_;
  const int first = byte_at(pos_);
  if (first != -1) ++pos_;
  if (first == '0') {
    if (digit_at(pos_)) return error_at_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (digit_at(pos_)) ++pos_;
  } else {
    return error_here("invalid number");
  }
  if (byte_at(pos_) == '.') {
    ++pos_;
    if (!digit_at(pos_)) return error_at_peek("invalid number");
    while (digit_at(pos_)) ++pos_;
  }
  if (byte_at(pos_) == 'e' || byte_at(pos_) == 'E') {
    ++pos_;
    if (byte_at(pos_) == '+' || byte_at(pos_) == '-') ++pos_;
    const int exponent_first = byte_at(pos_);
    if (exponent_first != -1) ++pos_;
    if (exponent_first < '0' || exponent_first > '9') return error_here("invalid number");
    while (digit_at(pos_)) ++pos_;
  }
  return ok();
}

Status TextReader::skip_value() {
  // Iterative: a stack of open containers kept as a byte string ('[' / '{').
  std::string open;
  std::string scratch;
  // A failed skip returns without the leave() calls of its open containers, so fail restores
  // depth_left_ to its value on entry.
  const int base_depth = depth_left_;
  auto fail = [&](Error e) {
    depth_left_ = base_depth;
    return Status(std::move(e));
  };
  while (true) {
    int c = peek();
    bool opened = false;
    switch (c) {
      case -1: return fail(error_at_peek("EOF while parsing a value"));
      case 'n': if (auto s = parse_literal("ull"); !s) return fail(std::move(s).take_error()); break;
      case 't': if (auto s = parse_literal("rue"); !s) return fail(std::move(s).take_error()); break;
      case 'f': if (auto s = parse_literal("alse"); !s) return fail(std::move(s).take_error()); break;
      // Strings are only checked, not decoded, so surrogate pairing is not verified while
      // skipping.
      case '"': if (auto s = parse_string(scratch, false); !s) return fail(std::move(s).take_error()); break;
      case '[':
      case '{':
        // open holds one bracket per unclosed container, so nesting costs no recursion, while
        // enter() still applies read_value's depth limit.
        if (auto s = enter(); !s) return fail(std::move(s).take_error());
        ++pos_;
        open.push_back(static_cast<char>(c));
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          if (auto s = skip_number(); !s) return fail(std::move(s).take_error());
          break;
        }
        return fail(error_at_peek("expected value"));
    }
    // After a value or an opening bracket: close containers, find the next slot.
    bool accept_comma = !opened;
    while (true) {
      // Empty stack: the top-level value is complete and pos_ is just after it.
      if (open.empty()) return ok();
      char frame = open.back();
      int d = peek();
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        leave();
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (d == -1) return fail(error_at_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      if (accept_comma) return fail(error_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      // Just opened and not closed: the next slot follows directly.
      break;
    }
    // In an object the next slot is a key, which must be a string followed by ':', before the
    // value.
    if (open.back() == '{') {
      int d = peek();
      if (d == -1) return fail(error_at_peek("EOF while parsing an object"));
      if (d != '"') return fail(error_at_peek("key must be a string"));
      if (auto s = parse_string(scratch, false); !s) return fail(std::move(s).take_error());
      d = peek();
      if (d == -1) return fail(error_at_peek("EOF while parsing an object"));
      if (d != ':') return fail(error_at_peek("expected `:`"));
      ++pos_;
    }
  }
}

// Builds a type error naming the value at the cursor with describe_unexpected's wording. Scalars
// are consumed first, so the position falls after them; '[' and '{' are only peeked, not consumed.
// A syntax error in the value is returned instead of the type error.
Error TextReader::invalid_type(std::string_view expected) {
  std::string what;
  int c = peek();
  std::string scratch;
  switch (c) {
    case -1: return error_at_peek("EOF while parsing a value");
    case 'n': if (auto s = parse_literal("ull"); !s) return std::move(s).take_error(); what = "null"; break;
    case 't': if (auto s = parse_literal("rue"); !s) return std::move(s).take_error(); what = "boolean `true`"; break;
    case 'f': if (auto s = parse_literal("alse"); !s) return std::move(s).take_error(); what = "boolean `false`"; break;
    case '"': {
      auto s = parse_string(scratch);
      if (!s) return std::move(s).take_error();
      what = "string ";
      append_quoted(what, *s);
      break;
    }
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        auto n = parse_number();
        if (!n) return std::move(n).take_error();
        if (n->kind == Number::Kind::float64) {
          what = "floating point `";
          append_double(what, n->d);
          what += '`';
        } else {
          what = "integer `" + (n->kind == Number::Kind::int64 ? std::to_string(n->i) : std::to_string(n->u)) + "`";
        }
        break;
      }
      return error_at_peek("expected value");
  }
  return error_here("invalid type: " + what + ", expected " + std::string(expected));
}

// Reads a tree; numbers beyond a double's range are errors.
Result<Value> TextReader::read_value() { return read_value(false); }

// Checks the next value with read_value's full grammar, string decoding and surrogate checks
// included, but lets too-large numbers pass; the tree is discarded.
Status TextReader::skip_value_as_read() {
  if (auto v = read_value(true); !v) return std::move(v).take_error();
  return ok();
}

Result<Value> TextReader::read_value(bool any_magnitude) {
  // Containers under construction; the top one receives finished values.
  struct Frame {
    Value value;
    std::string key;  // pending key of an object frame
  };
  std::vector<Frame> stack;
  std::string scratch;
  // As in skip_value, fail restores the depth budget taken by unclosed containers.
  const int base_depth = depth_left_;
  auto fail = [&](Error e) {
    depth_left_ = base_depth;
    return Result<Value>(std::move(e));
  };
  while (true) {
    Value item;
    bool have_item = true;
    int c = peek();
    switch (c) {
      case -1: return fail(error_at_peek("EOF while parsing a value"));
      case 'n': if (auto s = parse_literal("ull"); !s) return fail(std::move(s).take_error()); break;
      case 't': if (auto s = parse_literal("rue"); !s) return fail(std::move(s).take_error()); item = Value(true); break;
      case 'f': if (auto s = parse_literal("alse"); !s) return fail(std::move(s).take_error()); item = Value(false); break;
      case '"': {
        auto s = parse_string(scratch);
        if (!s) return fail(std::move(s).take_error());
        item = Value(std::string(*s));
        break;
      }
      case '[':
      case '{': {
        if (auto s = enter(); !s) return fail(std::move(s).take_error());
        ++pos_;
        stack.push_back(Frame{c == '[' ? Value::array() : Value::object(), {}});
        have_item = false;
        break;
      }
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          const std::size_t start = pos_;
          auto n = parse_number();
          // Only an out-of-range error is tolerated: pos_ is rewound to the number's start and
          // skip_number checks its grammar; item stays default-constructed and is still attached.
          if (!n && any_magnitude && n.error().rfind("number out of range", 0) == 0) {
            // Well-formed but beyond a double: nobody reads it, so only its grammar counts.
            pos_ = start;
            if (auto s = skip_number(); !s) return fail(std::move(s).take_error());
            break;
          }
          if (!n) return fail(std::move(n).take_error());
          switch (n->kind) {
            case Number::Kind::int64: item = Value(n->i); break;
            case Number::Kind::uint64: item = Value(static_cast<unsigned long long>(n->u)); break;
            case Number::Kind::float64: item = Value(n->d); break;
          }
          break;
        }
        return fail(error_at_peek("expected value"));
    }
    bool first = !have_item;  // just opened a container: no comma allowed yet
    // Attach the finished item and close containers until a slot opens.
    while (true) {
      if (have_item) {
        // A scalar with no container around it is the whole result; parse_value then calls finish
        // for trailing text.
        if (stack.empty()) return item;
        Frame& top = stack.back();
        // Arrays append; objects append key and value in text order, moving the pending key out,
        // with no duplicate-key check here.
        if (top.value.is_array()) top.value.as_array().push_back(std::move(item));
        else top.value.as_object().emplace_back(std::move(top.key), std::move(item));
        have_item = false;
      }
      Frame& top = stack.back();
      const bool is_array = top.value.is_array();
      int d = peek();
      // A closed container becomes the finished item and is attached to its parent on the next
      // pass.
      if (d == (is_array ? ']' : '}')) {
        ++pos_;
        leave();
        item = std::move(top.value);
        stack.pop_back();
        have_item = true;
        first = false;
        continue;
      }
      // A comma is only valid after an element; first blocks "[," and "{,".
      if (d == ',' && !first) {
        ++pos_;
        d = peek();
      } else if (d == -1) {
        return fail(error_at_peek(is_array ? "EOF while parsing a list" : "EOF while parsing an object"));
      } else if (!first) {
        return fail(error_at_peek(is_array ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      if (is_array) {
        // Reached after a comma, so ']' here means "[1,]"; just after '[' it cannot be ']', since
        // that closed above.
        if (d == ']') return fail(error_at_peek("trailing comma"));
        if (d == -1) return fail(error_at_peek("EOF while parsing a value"));
        break;  // next element
      }
      // After '{' or a comma a key must follow; its text is copied because scratch is reused for
      // the value.
      if (d == '"') {
        auto k = parse_string(scratch);
        if (!k) return fail(std::move(k).take_error());
        top.key.assign(*k);
        int colon = peek();
        if (colon == -1) return fail(error_at_peek("EOF while parsing an object"));
        if (colon != ':') return fail(error_at_peek("expected `:`"));
        ++pos_;
        break;
      }
      if (d == '}') return fail(error_at_peek("trailing comma"));
      if (d == -1) return fail(error_at_peek("EOF while parsing a value"));
      return fail(error_at_peek("key must be a string"));
    }
  }
}

// Parses one complete document: a single value and nothing after it but white space.
Result<Value> parse_value(std::string_view text) {
  TextReader reader(text);
  auto v = reader.read_value();
  if (!v) return v;
  if (auto s = reader.finish(); !s) return std::move(s).take_error();
  return v;
}

}  // namespace tw::json
