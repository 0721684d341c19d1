// Compact JSON writer: a streaming writer appending to a string, and write(Value).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tw::json {

// Appends compact JSON (no white space) to a caller's string. The caller
// keeps the structure well-formed; commas are inserted automatically.
// Floats are the shortest text that reads back to the same double, always
// with a fraction or exponent (12 -> "12.0", 1e300 -> "1e300"); non-finite
// numbers are written as null. Strings escape '"', '\\', and control bytes
// (\b \f \n \r \t by name, others as \u00XX); all other UTF-8 is kept as is.
//
//   std::string out;
//   Writer w(out);
//   w.begin_object(); w.key("a"); w.value(1); w.end_object();   // {"a":1}
class Writer {
 public:
  explicit Writer(std::string& out) noexcept : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null();
  void value(bool b);
  void value(int i) { value(static_cast<long long>(i)); }
  void value(long i) { value(static_cast<long long>(i)); }
  void value(long long i);
  void value(unsigned u) { value(static_cast<unsigned long long>(u)); }
  void value(unsigned long u) { value(static_cast<unsigned long long>(u)); }
  void value(unsigned long long u);
  void value(double d);
  // A float32 is written as the shortest text of the float itself
  // (0.1f -> "0.1"), as the float would print, not of its double widening.
  void value(float f);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(const Value& v);
  // Inserts already-valid JSON text as one value.
  void raw(std::string_view json);

  std::string& out() noexcept { return out_; }

 private:
  void separate();
  std::string& out_;
  bool need_comma_ = false;
};

// Appends text as a JSON string literal (quotes included).
void append_escaped(std::string& out, std::string_view text);
// Appends a received text as the reader's error texts quote it ("invalid type: string ..."):
// as append_escaped, with DEL and the C1 controls (U+0080 to U+009F, among them the 8-bit CSI
// some terminals obey) also written as \u00XX, since these texts end up in log lines.
void append_quoted(std::string& out, std::string_view text);
// Appends a double as the writer does ("12.0", "null" for non-finite).
void append_double(std::string& out, double d);
void append_float(std::string& out, float f);

// Compact text of a value, members in their stored order.
std::string write(const Value& v);

}  // namespace tw::json
