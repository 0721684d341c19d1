// Record reading machinery: field readers over text and over Values.
#include "json/record.hpp"

#include "json/writer.hpp"

namespace tw::json {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which equals the code point
// count for valid UTF-8; for example the two bytes C3 A9 count as one.
std::size_t count_code_points(std::string_view s) noexcept {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Decodes the leading code point from the lead byte's range, reading as many continuation bytes as
// that range implies. The caller must make sure that s holds at least that many bytes. Worked
// example: C3 A9 gives ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9.
char32_t first_code_point(std::string_view s) noexcept {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  char32_t c = b(0);
  if (c < 0x80) return c;
  if (c < 0xE0) return ((c & 0x1F) << 6) | (b(1) & 0x3F);
  if (c < 0xF0) return ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// Accepts exactly one code point. An empty string counts 0 and "ab" counts 2, and both give
// "invalid value: string …, expected a character". Checking the count first keeps first_code_point
// from reading past the end.
Result<char32_t> char_from_string(std::string_view s) {
  if (count_code_points(s) != 1) {
    std::string what = "invalid value: string ";
    append_quoted(what, s);
    return Error{what + ", expected a character"};
  }
  return first_code_point(s);
}

// Linear search where the first equal name wins. It returns names.size() as the not-found marker,
// which the callers compare against.
std::size_t find_name(std::span<const std::string_view> names, std::string_view got) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == got) return i;
  return names.size();
}

}  // namespace

// Callers pass hint as the index after the last matched field, so keys written in declaration
// order cost one comparison each. With fields a, b, c, the key "b" after "a" has hint 1 and hits
// at once. A hint at or past the end falls back to the full scan.
std::size_t find_field(std::span<const FieldSpec> fields, std::string_view key, std::size_t hint) noexcept {
  if (hint < fields.size() && fields[hint].name == key) return hint;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == key) return i;
  return fields.size();
}

std::string missing_field_text(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field_text(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// One name gives "expected `a`", two give "`a` or `b`", and three or more give "one of `a`, `b`,
// `c`". An empty list has its own wording.
std::string unknown_variant_text(std::string_view got, std::span<const std::string_view> names) {
  std::string out = "unknown variant `" + std::string(got) + "`, expected ";
  if (names.empty()) return "unknown variant `" + std::string(got) + "`, there are no variants";
  if (names.size() == 1) return out + "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// For example, (2, "struct X with 3 elements") gives "invalid length 2, expected struct X with 3
// elements".
std::string invalid_length_text(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// Integers keep their sign-specific variant in the text. Floats are formatted by append_double
// between backticks.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::int64: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::uint64: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::float64: break;
  }
  std::string out = "floating point `";
  append_double(out, n.d);
  return out + "`";
}

float narrow_to_float(double d) noexcept {
  // Converting an out-of-range double to float is undefined behaviour in
  // C++; values at or beyond FLT_MAX + half an ulp round to infinity.
  constexpr double overflow_threshold = 0x1.ffffffp127;
  // NaN is handled first because it fails every comparison below and would otherwise reach the
  // cast.
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= overflow_threshold) return std::numeric_limits<float>::infinity();
  if (d <= -overflow_threshold) return -std::numeric_limits<float>::infinity();
  // Values above FLT_MAX but below the threshold round to FLT_MAX under nearest rounding, so they
  // are clamped rather than cast.
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

// ---------------------------------------------------------------- TextSource

Error TextSource::record_error(std::string message, char close) {
  // peek skips white space first. If the closing delimiter is next, it is consumed and the depth
  // is restored, so the error's position includes it.
  if (r_.peek() == static_cast<unsigned char>(close)) {
    r_.bump();
    r_.leave();
  }
  return r_.error_here(message);
}

Result<bool> TextSource::read_null() {
  // Nothing is consumed when the value is not 'n', so the caller's typed read then reports the
  // type error. An 'n' with wrong letters after it fails inside parse_literal.
  if (r_.peek() != 'n') return false;
  if (auto s = r_.parse_literal("ull"); !s) return std::move(s).take_error();
  return true;
}

Status TextSource::read(std::string& out) {
  if (r_.peek() != '"') return r_.invalid_type("a string");
  auto s = r_.parse_string(scratch_);
  if (!s) return std::move(s).take_error();
  // The view may point into scratch_, which the next string read overwrites, so it is copied out
  // here.
  out.assign(*s);
  return ok();
}

Status TextSource::read(bool& out) {
  int c = r_.peek();
  if (c == 't') {
    if (auto s = r_.parse_literal("rue"); !s) return s;
    out = true;
    return ok();
  }
  if (c == 'f') {
    if (auto s = r_.parse_literal("alse"); !s) return s;
    out = false;
    return ok();
  }
  return r_.invalid_type("a boolean");
}

Status TextSource::read(double& out) {
  int c = r_.peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return r_.invalid_type("f64");
  auto n = r_.parse_number();
  if (!n) return std::move(n).take_error();
  switch (n->kind) {
    // Integers convert to double with rounding; int64 magnitudes above 2^53 can lose low digits.
    case Number::Kind::int64: out = static_cast<double>(n->i); break;
    case Number::Kind::uint64: out = static_cast<double>(n->u); break;
    case Number::Kind::float64: out = n->d; break;
  }
  return ok();
}

Status TextSource::read(float& out) {
  int c = r_.peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return r_.invalid_type("f32");
  auto n = r_.parse_number();
  if (!n) return std::move(n).take_error();
  switch (n->kind) {
    case Number::Kind::int64: out = static_cast<float>(n->i); break;
    case Number::Kind::uint64: out = static_cast<float>(n->u); break;
    // Only float64 needs narrow_to_float, because integer magnitudes never exceed float's range.
    case Number::Kind::float64: out = narrow_to_float(n->d); break;
  }
  return ok();
}

// Follows the same comma and bracket rules as read_array, with the same texts. For example ["a",]
// fails with "trailing comma". out is cleared first and keeps the elements read before any error.
Status TextSource::read(std::vector<std::string>& out) {
  if (r_.peek() != '[') return r_.invalid_type("a sequence");
  if (auto s = r_.enter(); !s) return s;
  r_.bump();
  out.clear();
  bool first = true;
  while (true) {
    int d = r_.peek();
    if (d == ']') break;
    if (d == ',' && !first) {
      r_.bump();
      d = r_.peek();
    } else if (d == -1) {
      return r_.error_at_peek("EOF while parsing a list");
    } else if (!first) {
      return r_.error_at_peek("expected `,` or `]`");
    }
    first = false;
    if (d == ']') return r_.error_at_peek("trailing comma");
    if (d == -1) return r_.error_at_peek("EOF while parsing a value");
    if (auto s = read(out.emplace_back()); !s) return s;
  }
  r_.bump();
  r_.leave();
  return ok();
}

Status TextSource::read(DateTime& out) {
  if (r_.peek() != '"') return r_.invalid_type("an RFC 3339 formatted date and time string");
  auto s = r_.parse_string(scratch_);
  if (!s) return std::move(s).take_error();
  auto t = parse_rfc3339(*s);
  // A date string with the wrong form is reported at the position just after its closing quote.
  if (!t) return custom(t.error());
  out = *t;
  return ok();
}

Status TextSource::read_char(char32_t& out) {
  if (r_.peek() != '"') return r_.invalid_type("a character");
  auto s = r_.parse_string(scratch_);
  if (!s) return std::move(s).take_error();
  auto c = char_from_string(*s);
  if (!c) return custom(c.error());
  out = *c;
  return ok();
}

// Accepts the wire name as a plain string or as a one-key object whose value is null. The index is
// set only on success.
Status TextSource::read_enum(std::uint8_t& index, const EnumSpec& spec) {
  int c = r_.peek();
  if (c == '"') {
    auto s = r_.parse_string(scratch_);
    if (!s) return std::move(s).take_error();
    std::size_t i = find_name(spec.names, *s);
    if (i == spec.names.size()) return custom(unknown_variant_text(*s, spec.names));
    index = static_cast<std::uint8_t>(i);
    return ok();
  }
  if (c == -1) return r_.error_at_peek("EOF while parsing a value");
  if (c != '{') return r_.error_at_peek("expected value");
  if (auto s = r_.enter(); !s) return s;
  r_.bump();
  if (r_.peek() != '"') return r_.invalid_type("variant identifier");
  auto name = r_.parse_string(scratch_);
  if (!name) return std::move(name).take_error();
  std::size_t i = find_name(spec.names, *name);
  if (i == spec.names.size()) return custom(unknown_variant_text(*name, spec.names));
  int colon = r_.peek();
  if (colon != ':') return r_.error_at_peek(colon == -1 ? "EOF while parsing an object" : "expected `:`");
  r_.bump();
  // The payload of an object-form variant must be the null literal; anything else is refused as
  // "unit".
  if (r_.peek() == 'n') {
    if (auto s = r_.parse_literal("ull"); !s) return s;
  } else {
    return r_.invalid_type("unit");
  }
  int d = r_.peek();
  if (d == '}') {
    r_.bump();
    r_.leave();
    index = static_cast<std::uint8_t>(i);
    return ok();
  }
  // error_here is used because the EOF position counts only the bytes consumed.
  if (d == -1) return r_.error_here("EOF while parsing an object");
  if (d == ',') {
    // A second key: the position points at that key.
    r_.bump();
    r_.peek();
    return r_.error_at_peek("expected value");
  }
  return r_.error_here("expected value");
}

// ---------------------------------------------------------------- ValueSource

Status ValueSource::read(std::string& out) {
  // Errors built from a Value have no position; the caller adds one where it has one.
  if (!v_->is_string()) return invalid_type_error(*v_, "a string");
  out = v_->as_string();
  return ok();
}

Status ValueSource::read(bool& out) {
  if (!v_->is_bool()) return invalid_type_error(*v_, "a boolean");
  out = v_->as_bool();
  return ok();
}

Status ValueSource::read(double& out) {
  if (!v_->is_number()) return invalid_type_error(*v_, "f64");
  out = v_->as_number();
  return ok();
}

Status ValueSource::read(float& out) {
  if (!v_->is_number()) return invalid_type_error(*v_, "f32");
  // int64 and uint64 values are cast directly; only doubles go through narrow_to_float.
  if (v_->is_int64()) out = static_cast<float>(v_->as_int64());
  else if (v_->is_uint64()) out = static_cast<float>(v_->as_uint64());
  else out = narrow_to_float(v_->as_double());
  return ok();
}

// Each element must be a string. The first non-string element stops the read and leaves out
// partially filled.
Status ValueSource::read(std::vector<std::string>& out) {
  if (!v_->is_array()) return invalid_type_error(*v_, "a sequence");
  out.clear();
  out.reserve(v_->as_array().size());
  for (const auto& item : v_->as_array()) {
    if (!item.is_string()) return invalid_type_error(item, "a string");
    out.push_back(item.as_string());
  }
  return ok();
}

Status ValueSource::read(DateTime& out) {
  if (!v_->is_string()) return invalid_type_error(*v_, "an RFC 3339 formatted date and time string");
  auto t = parse_rfc3339(v_->as_string());
  // The date error is passed on as is, without a position.
  if (!t) return std::move(t).take_error();
  out = *t;
  return ok();
}

Status ValueSource::read_char(char32_t& out) {
  if (!v_->is_string()) return invalid_type_error(*v_, "a character");
  auto c = char_from_string(v_->as_string());
  if (!c) return std::move(c).take_error();
  out = *c;
  return ok();
}

// A string names the variant directly. An object must hold exactly one member, so an empty object
// is refused too, and that member's value is the payload.
Status ValueSource::read_enum(std::uint8_t& index, const EnumSpec& spec) {
  const std::string* name = nullptr;
  const Value* payload = nullptr;
  if (v_->is_string()) {
    name = &v_->as_string();
  } else if (v_->is_object()) {
    const auto& members = v_->as_object();
    if (members.size() != 1) return Error{"invalid value: map, expected map with a single key"};
    name = &members.front().first;
    payload = &members.front().second;
  } else {
    return invalid_type_error(*v_, "string or map");
  }
  std::size_t i = find_name(spec.names, *name);
  if (i == spec.names.size()) return Error{unknown_variant_text(*name, spec.names)};
  // In buffered mode {"A":{}} is accepted like {"A":null}. In map mode the empty map is refused as
  // an invalid type, expected unit.
  if (payload && !payload->is_null()) {
    // A buffered payload accepts an empty map where a unit is expected.
    const bool empty_map = payload->is_object() && payload->as_object().empty();
    if (!(empty_map && mode_ == Mode::buffered)) return invalid_type_error(*payload, "unit");
  }
  index = static_cast<std::uint8_t>(i);
  return ok();
}

}  // namespace tw::json
