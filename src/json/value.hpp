// JSON value tree that keeps member order, duplicate keys and number kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tw::json {

enum class Kind : std::uint8_t { null, boolean, int64, uint64, float64, string, array, object };

// One JSON value. Integers are int64 when they fit, uint64 only above
// INT64_MAX; every number with a fraction or exponent (and "-0") is a double.
// Objects are member lists: order and duplicates are kept as read, so a
// buffered payload can be read later with the same duplicate checks as text.
//
// Values built by parse_value are at most 127 levels deep. The destructor,
// operator== and write() do not recurse on depth; copying does, so do not
// copy hand-built trees of unbounded depth.
class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() noexcept = default;  // null
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : data_(b) {}
  Value(int i) noexcept : data_(static_cast<std::int64_t>(i)) {}
  Value(long i) noexcept : data_(static_cast<std::int64_t>(i)) {}
  Value(long long i) noexcept : data_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) noexcept : data_(static_cast<std::int64_t>(u)) {}
  Value(unsigned long u) noexcept { set_unsigned(u); }
  Value(unsigned long long u) noexcept { set_unsigned(u); }
  Value(double d) noexcept : data_(d) {}
  Value(float f) noexcept : data_(static_cast<double>(f)) {}
  Value(std::string s) noexcept : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) noexcept : data_(std::move(a)) {}
  Value(Object o) noexcept : data_(std::move(o)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_bool() const noexcept { return kind() == Kind::boolean; }
  bool is_int64() const noexcept { return kind() == Kind::int64; }
  bool is_uint64() const noexcept { return kind() == Kind::uint64; }
  bool is_double() const noexcept { return kind() == Kind::float64; }
  bool is_integer() const noexcept { return is_int64() || is_uint64(); }
  bool is_number() const noexcept { return is_integer() || is_double(); }
  bool is_string() const noexcept { return kind() == Kind::string; }
  bool is_array() const noexcept { return kind() == Kind::array; }
  bool is_object() const noexcept { return kind() == Kind::object; }

  // Accessors require the matching kind (std::bad_variant_access otherwise).
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int64() const { return std::get<std::int64_t>(data_); }
  std::uint64_t as_uint64() const { return std::get<std::uint64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  // Any number as a double (integers converted).
  double as_number() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The LAST member named key (what a map built from the object would hold);
  // nullptr when absent or when this is not an object.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;

  // Builders: append to an array / object (the value becomes one if null).
  Value& push_back(Value v);
  Value& add(std::string key, Value v);

  // Structural equality; numbers compare by kind and value (1 != 1.0).
  friend bool operator==(const Value& a, const Value& b);

 private:
  void set_unsigned(unsigned long long u) noexcept {
    if (u <= static_cast<unsigned long long>(INT64_MAX)) data_ = static_cast<std::int64_t>(u);
    else data_ = static_cast<std::uint64_t>(u);
  }
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data_;
};

}  // namespace tw::json
