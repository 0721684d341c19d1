// Record reading machinery: typed field readers over text or over a Value, with
// the reader's error texts, object and array forms, defaults and duplicates.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/args.hpp"
#include "json/datetime.hpp"
#include "json/reader.hpp"
#include "json/result.hpp"
#include "json/value.hpp"

namespace tw::json {

// How a field is read when its key is absent: required fails with "missing
// field", optional leaves the std::optional empty (null reads as empty too),
// defaulted keeps what the record was initialised with (null is refused).
enum class Presence : std::uint8_t { required, optional, defaulted };

struct FieldSpec {
  std::string_view name;
  Presence presence;
};

// One flat record: "struct AlertRow" style expectation, its fields in
// declaration order, and whether a JSON array of all values is accepted.
struct RecordSpec {
  std::string_view type_name;  // "AlertRow" -> "struct AlertRow"
  std::span<const FieldSpec> fields;
  bool array_form = true;
};

// A closed enumeration of unit variants read by wire name.
struct EnumSpec {
  std::span<const std::string_view> names;
};

// Index of key among the fields, or fields.size(); tries hint first since
// writers usually emit keys in declaration order.
std::size_t find_field(std::span<const FieldSpec> fields, std::string_view key, std::size_t hint) noexcept;

std::string missing_field_text(std::string_view name);
std::string duplicate_field_text(std::string_view name);
std::string unknown_variant_text(std::string_view got, std::span<const std::string_view> names);
std::string invalid_length_text(std::size_t n, std::string_view expected);
std::string describe_number(const Number& n);

// Narrows like a float cast in Rust: nearest value, beyond the range +-inf.
float narrow_to_float(double d) noexcept;

// Integer range check shared by both sources: an integer outside Int's range
// is an invalid value, a floating-point number an invalid type.
template <class Int>
Result<Int> integer_from_number(const Number& n, std::string_view expected) {
  if (n.kind == Number::Kind::float64)
    return Error{"invalid type: " + describe_number(n) + ", expected " + std::string(expected)};
  if (n.kind == Number::Kind::int64) {
    if (std::in_range<Int>(n.i)) return static_cast<Int>(n.i);
  } else if (std::in_range<Int>(n.u)) {
    return static_cast<Int>(n.u);
  }
  return Error{"invalid value: " + describe_number(n) + ", expected " + std::string(expected)};
}

// Field reader over a text. Every error already carries its position.
// Used with read_record (below) and by hand for envelopes.
class TextSource {
 public:
  explicit TextSource(TextReader& reader) noexcept : r_(reader) {}
  TextReader& reader() noexcept { return r_; }

  Status read(std::string& out);
  Status read(bool& out);
  Status read(double& out);
  Status read(float& out);
  Status read(std::int64_t& out) { return read_integer(out, "i64"); }
  Status read(std::int32_t& out) { return read_integer(out, "i32"); }
  Status read(std::uint32_t& out) { return read_integer(out, "u32"); }
  Status read(std::uint64_t& out) { return read_integer(out, "u64"); }
  Status read(std::uint8_t& out) { return read_integer(out, "u8"); }
  Status read(std::vector<std::string>& out);
  Status read(DateTime& out);  // keeps the text's offset; callers convert
  Status read_char(char32_t& out);
  // Wire name of an enumeration (string or {"name": null} forms).
  Status read_enum(std::uint8_t& index, const EnumSpec& spec);
  template <class T>
  Status read(std::optional<T>& out) {
    auto null = read_null();
    if (!null) return std::move(null).take_error();
    if (*null) {
      out.reset();
      return ok();
    }
    T value{};
    if (auto s = read(value); !s) return s;
    out = std::move(value);
    return ok();
  }
  Result<bool> read_null();
  Status skip() { return r_.skip_value(); }
  Result<Value> read_value() { return r_.read_value(); }

  // Reads the record in object (or array) form; read_field(source, index)
  // reads the value of field index.
  template <class ReadField>
  Status read_record(const RecordSpec& spec, ReadField&& read_field);

  // An error of this source's step, given a position where it has none.
  Error custom(std::string message) const { return r_.error_here(message); }

 private:
  template <class Int>
  Status read_integer(Int& out, std::string_view expected);
  // After an error of the record itself: close the container as the reader
  // would before placing the position.
  Error record_error(std::string message, char close);
  TextReader& r_;
  std::string scratch_;
};

// Field reader over an already-read Value. Errors carry no position.
// Mode buffered: objects are member lists (order and duplicates as read), the
// way a payload held before its type is known is read. Mode map: objects are
// maps (last duplicate wins, keys visited in sorted order), the way a command
// argument object is read.
class ValueSource {
 public:
  enum class Mode : std::uint8_t { buffered, map };
  explicit ValueSource(const Value& v, Mode mode = Mode::buffered) noexcept : v_(&v), mode_(mode) {}

  Status read(std::string& out);
  Status read(bool& out);
  Status read(double& out);
  Status read(float& out);
  Status read(std::int64_t& out) { return read_integer(out, "i64"); }
  Status read(std::int32_t& out) { return read_integer(out, "i32"); }
  Status read(std::uint32_t& out) { return read_integer(out, "u32"); }
  Status read(std::uint64_t& out) { return read_integer(out, "u64"); }
  Status read(std::uint8_t& out) { return read_integer(out, "u8"); }
  Status read(std::vector<std::string>& out);
  Status read(DateTime& out);
  Status read_char(char32_t& out);
  Status read_enum(std::uint8_t& index, const EnumSpec& spec);
  template <class T>
  Status read(std::optional<T>& out) {
    if (v_->is_null()) {
      out.reset();
      return ok();
    }
    T value{};
    if (auto s = read(value); !s) return s;
    out = std::move(value);
    return ok();
  }
  Result<bool> read_null() { return v_->is_null(); }
  Status skip() { return ok(); }
  Result<Value> read_value() { return *v_; }

  template <class ReadField>
  Status read_record(const RecordSpec& spec, ReadField&& read_field);
  // Only the members whose key is a field are looked at: the record is one
  // part of a larger object (flattened payload).
  template <class ReadField>
  Status read_flat_record(const RecordSpec& spec, ReadField&& read_field);

  Error custom(std::string message) const { return Error{std::move(message)}; }
  const Value& current() const noexcept { return *v_; }
  // Points the source at another value (used while walking containers).
  void reset(const Value& v) noexcept { v_ = &v; }

 private:
  template <class Int>
  Status read_integer(Int& out, std::string_view expected) {
    Number n;
    switch (v_->kind()) {
      case Kind::int64: n.kind = Number::Kind::int64; n.i = v_->as_int64(); break;
      case Kind::uint64: n.kind = Number::Kind::uint64; n.u = v_->as_uint64(); break;
      case Kind::float64: n.kind = Number::Kind::float64; n.d = v_->as_double(); break;
      default: return invalid_type_error(*v_, expected);
    }
    auto r = integer_from_number<Int>(n, expected);
    if (!r) return std::move(r).take_error();
    out = *r;
    return ok();
  }
  template <class ReadField>
  Status read_members(const RecordSpec& spec, ReadField& read_field, bool flat);
  const Value* v_;
  Mode mode_;
};

// ---------------------------------------------------------------- templates

template <class Int>
Status TextSource::read_integer(Int& out, std::string_view expected) {
  int c = r_.peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return r_.invalid_type(expected);
  auto n = r_.parse_number();
  if (!n) return std::move(n).take_error();
  auto v = integer_from_number<Int>(*n, expected);
  if (!v) return custom(std::move(v).take_error().message);
  out = *v;
  return ok();
}

template <class ReadField>
Status TextSource::read_record(const RecordSpec& spec, ReadField&& read_field) {
  const std::size_t count = spec.fields.size();
  int c = r_.peek();
  if (c == '{') {
    if (auto s = r_.enter(); !s) return s;
    r_.bump();
    std::vector<bool> seen(count, false);
    std::size_t hint = 0;
    bool first = true;
    while (true) {
      int d = r_.peek();
      if (d == '}') break;
      if (d == ',' && !first) {
        r_.bump();
        d = r_.peek();
      } else if (d == -1) {
        return r_.error_at_peek("EOF while parsing an object");
      } else if (!first) {
        return r_.error_at_peek("expected `,` or `}`");
      }
      first = false;
      if (d != '"') {
        if (d == '}') return r_.error_at_peek("trailing comma");
        if (d == -1) return r_.error_at_peek("EOF while parsing a value");
        return r_.error_at_peek("key must be a string");
      }
      auto key = r_.parse_string(scratch_);
      if (!key) return std::move(key).take_error();
      const std::size_t index = find_field(spec.fields, *key, hint);
      if (index < count && seen[index]) {
        r_.peek();
        return r_.error_here(duplicate_field_text(spec.fields[index].name));
      }
      int colon = r_.peek();
      if (colon != ':') return r_.error_at_peek(colon == -1 ? "EOF while parsing an object" : "expected `:`");
      r_.bump();
      if (index == count) {
        if (auto s = r_.skip_value(); !s) return s;
        continue;
      }
      seen[index] = true;
      hint = index + 1;
      if (auto s = read_field(*this, index); !s) return s;
    }
    for (std::size_t i = 0; i < count; ++i)
      if (!seen[i] && spec.fields[i].presence == Presence::required)
        return record_error(missing_field_text(spec.fields[i].name), '}');
    r_.bump();
    r_.leave();
    return ok();
  }
  if (c == '[' && spec.array_form) {
    if (auto s = r_.enter(); !s) return s;
    r_.bump();
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      int d = r_.peek();
      bool present = true;
      if (d == ']') {
        present = false;
      } else {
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
      }
      if (!present) {
        if (spec.fields[i].presence == Presence::defaulted) continue;
        return record_error(invalid_length_text(i, "struct " + std::string(spec.type_name) + " with " +
                                                       std::to_string(count) + " elements"),
                            ']');
      }
      if (auto s = read_field(*this, i); !s) return s;
    }
    int d = r_.peek();
    if (d == ']') {
      r_.bump();
      r_.leave();
      return ok();
    }
    if (d == ',') {
      r_.bump();
      return r_.error_at_peek(r_.peek() == ']' ? "trailing comma" : "trailing characters");
    }
    if (d == -1) return r_.error_at_peek("EOF while parsing a list");
    return r_.error_at_peek("trailing characters");
  }
  return r_.invalid_type("struct " + std::string(spec.type_name));
}

template <class ReadField>
Status ValueSource::read_members(const RecordSpec& spec, ReadField& read_field, bool flat) {
  const std::size_t count = spec.fields.size();
  const Value* const self = v_;
  std::vector<bool> seen(count, false);
  std::size_t hint = 0;
  auto visit = [&](const std::string& key, const Value& value) -> Status {
    const std::size_t index = find_field(spec.fields, key, hint);
    if (index == count) return ok();
    if (seen[index]) return Error{duplicate_field_text(spec.fields[index].name)};
    seen[index] = true;
    hint = index + 1;
    v_ = &value;
    auto s = read_field(*this, index);
    v_ = self;
    return s;
  };
  const auto& members = self->as_object();
  if (mode_ == Mode::map && !flat) {
    // A map holds each key once (the last given) and is visited in key order.
    std::vector<const Value::Member*> order;
    order.reserve(members.size());
    for (const auto& m : members) order.push_back(&m);
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && order[i + 1]->first == order[i]->first) continue;
      if (auto s = visit(order[i]->first, order[i]->second); !s) return s;
    }
  } else {
    for (const auto& m : members)
      if (auto s = visit(m.first, m.second); !s) return s;
  }
  for (std::size_t i = 0; i < count; ++i)
    if (!seen[i] && spec.fields[i].presence == Presence::required) return Error{missing_field_text(spec.fields[i].name)};
  return ok();
}

template <class ReadField>
Status ValueSource::read_record(const RecordSpec& spec, ReadField&& read_field) {
  if (v_->is_object()) return read_members(spec, read_field, false);
  if (v_->is_array() && spec.array_form) {
    const Value* const self = v_;
    const auto& items = self->as_array();
    const std::size_t count = spec.fields.size();
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (next >= items.size()) {
        if (spec.fields[i].presence == Presence::defaulted) continue;
        return Error{invalid_length_text(i, "struct " + std::string(spec.type_name) + " with " +
                                                std::to_string(count) + " elements")};
      }
      v_ = &items[next++];
      auto s = read_field(*this, i);
      v_ = self;
      if (!s) return s;
    }
    if (next < items.size()) {
      if (mode_ == Mode::map) return Error{invalid_length_text(items.size(), "fewer elements in array")};
      return Error{invalid_length_text(items.size(), std::to_string(next) + " elements in sequence")};
    }
    return ok();
  }
  return invalid_type_error(*v_, "struct " + std::string(spec.type_name));
}

template <class ReadField>
Status ValueSource::read_flat_record(const RecordSpec& spec, ReadField&& read_field) {
  if (!v_->is_object()) return invalid_type_error(*v_, "struct " + std::string(spec.type_name));
  return read_members(spec, read_field, true);
}

}  // namespace tw::json
