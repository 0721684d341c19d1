// Result type of every JSON reading step: a value or the reader's error text.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tw::json {

// The error of a failed read: the exact text callers show or log, e.g.
// "missing field `symbol` at line 1 column 25" (text readers) or
// "invalid type: null, expected a boolean" (readers working on a Value).
struct Error {
  std::string message;
};

// Either a T or an Error. [[nodiscard]] so that a failed read cannot be
// dropped silently. Accessing value() of an error (or error() of a value) is a
// broken invariant and throws std::logic_error.
//
//   auto row = tw::model::alert_row_from_json(text);
//   if (!row) log(row.error());
//   else use(*row);
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return data_.index() == 0; }
  bool has_error() const noexcept { return data_.index() == 1; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { check_value(); return std::get<0>(data_); }
  const T& value() const& { check_value(); return std::get<0>(data_); }
  T&& value() && { check_value(); return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error text; only valid when has_error().
  const std::string& error() const {
    if (!has_error()) throw std::logic_error("tw::json::Result: error() of a value");
    return std::get<1>(data_).message;
  }
  Error&& take_error() && {
    if (!has_error()) throw std::logic_error("tw::json::Result: error() of a value");
    return std::get<1>(std::move(data_));
  }

 private:
  void check_value() const {
    if (!has_value()) throw std::logic_error("tw::json::Result: value() of an error: " + std::get<1>(data_).message);
  }
  std::variant<T, Error> data_;
};

// A step that yields nothing but may fail.
struct Unit {};
using Status = Result<Unit>;
inline Status ok() { return Status(Unit{}); }

}  // namespace tw::json
