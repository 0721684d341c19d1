// Command argument readers over Values, with the reader's type-error texts.
#include "json/args.hpp"

#include "json/writer.hpp"

namespace tw::json {

// Builds the "got" half of a type error from the value's kind: scalars show their value (doubles
// through append_double, strings through append_quoted), while arrays and objects show only
// "sequence" or "map".
std::string describe_unexpected(const Value& v) {
  std::string out;
  switch (v.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::int64: return "integer `" + std::to_string(v.as_int64()) + "`";
    case Kind::uint64: return "integer `" + std::to_string(v.as_uint64()) + "`";
    case Kind::float64:
      out = "floating point `";
      append_double(out, v.as_double());
      out += '`';
      return out;
    case Kind::string:
      out = "string ";
      append_quoted(out, v.as_string());
      return out;
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return out;
}

Error invalid_type_error(const Value& v, std::string_view expected) {
  return Error{"invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected)};
}

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return invalid_type_error(v, "a string");
  return v.as_string();
}

Result<std::int64_t> read_i64(const Value& v) {
  if (v.is_int64()) return v.as_int64();
  // The reader stores non-negative integers up to INT64_MAX as int64, so a uint64 from it is above
  // i64's range and is reported as an invalid value, not an invalid type.
  if (v.is_uint64()) return Error{"invalid value: " + describe_unexpected(v) + ", expected i64"};
  return invalid_type_error(v, "i64");
}

Result<std::uint64_t> read_u64(const Value& v) {
  if (v.is_uint64()) return v.as_uint64();
  if (v.is_int64()) {
    // A negative int64 is the right kind but out of range, e.g. -3 gives "invalid value: integer
    // `-3`, expected u64".
    if (v.as_int64() < 0) return Error{"invalid value: " + describe_unexpected(v) + ", expected u64"};
    return static_cast<std::uint64_t>(v.as_int64());
  }
  return invalid_type_error(v, "u64");
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_bool()) return invalid_type_error(v, "a boolean");
  return v.as_bool();
}

Result<double> read_f64(const Value& v) {
  // Every numeric kind is accepted, so the integer 5 reads as 5.0.
  if (!v.is_number()) return invalid_type_error(v, "f64");
  return v.as_number();
}

Result<std::vector<std::string>> read_string_array(const Value& v) {
  if (!v.is_array()) return invalid_type_error(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.as_array().size());
  for (const auto& item : v.as_array()) {
    // The first non-string element ends the read and the error names that element, e.g. ["a", 1]
    // gives "invalid type: integer `1`, expected a string".
    if (!item.is_string()) return invalid_type_error(item, "a string");
    out.push_back(item.as_string());
  }
  return out;
}

}  // namespace tw::json
