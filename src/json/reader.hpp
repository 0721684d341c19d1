// Strict JSON pull reader over text, and parse_value into a Value tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "json/value.hpp"

namespace tw::json {

// Nesting deeper than this many arrays/objects fails with "recursion limit
// exceeded", skipped values included.
inline constexpr int max_depth = 127;

// Reads one whole JSON text into a Value. Strict: UTF-8 validated, no
// comments, trailing commas, NaN or leading zeros, exactly one top-level value.
// Errors carry the reader's text and position, e.g.
// "trailing comma at line 1 column 5". Never recurses on input depth.
Result<Value> parse_value(std::string_view text);

// A number as read: the kind it was written in decides the variant used.
struct Number {
  enum class Kind : std::uint8_t { int64, uint64, float64 } kind = Kind::int64;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0.0;
};

// Pull reader over one text. Used by parse_value and by the record readers
// (json/record.hpp); positions in its errors are " at line L column C" with
// C = bytes consumed on the line so far (1-based line).
//
// Not thread-safe; the text must outlive the reader.
class TextReader {
 public:
  explicit TextReader(std::string_view text) noexcept : text_(text) {}

  // Skips white space and returns the next byte, or -1 at the end.
  int peek() noexcept;
  // Consumes the byte peek() returned.
  void bump() noexcept { ++pos_; }

  // Error texts with position: "at" the bytes consumed, or including the
  // byte peek() would return (the reader's two positions).
  Error error_here(std::string_view message) const;
  Error error_at_peek(std::string_view message) const;
  // Adds the current position to a text that has none yet.
  Error positioned(Error e) const;

  // Depth accounting shared by everything that opens an array or object.
  Status enter();
  void leave() noexcept { ++depth_left_; }

  // Scalars; each expects peek() to be at the value's first byte.
  Status parse_literal(std::string_view rest);         // after the first byte
  // Reads a string at '"'. The view is into the text when it has no escapes,
  // else into scratch. Valid until the next call that uses scratch.
  // Skipped strings check escapes for form only (a lone surrogate passes),
  // since their text is never used.
  Result<std::string_view> parse_string(std::string& scratch, bool check_surrogates = true);
  Result<Number> parse_number();
  // Skips one value of any kind, depth-limited, without recursion, checking
  // the grammar only: a member nobody reads. Every well-formed number passes,
  // whatever its exponent, and escapes are checked for form only.
  Status skip_value();
  // Reads one value of any kind into a tree, without recursion.
  Result<Value> read_value();
  // Passes over one value with read_value's rules and texts (lone surrogates
  // refused), except that a number passes whatever its magnitude: for members
  // that are collected but never looked at.
  Status skip_value_as_read();
  // After the top-level value: only white space may follow.
  Status finish();

  // Describes the value at peek() the way type errors name it ("integer `5`",
  // "string \"x\"", "map", ...) and builds "invalid type: D, expected E" at
  // the reader's position. Consumes scalar values it had to read.
  Error invalid_type(std::string_view expected);

  std::size_t offset() const noexcept { return pos_; }

  // A saved reading position, to read one value a second time another way.
  struct Mark {
    std::size_t pos;
    int depth_left;
  };
  Mark mark() const noexcept { return {pos_, depth_left_}; }
  void rewind(Mark m) noexcept {
    pos_ = m.pos;
    depth_left_ = m.depth_left;
  }
  std::string_view text() const noexcept { return text_; }

 private:
  // The grammar of one number, nothing read: at its first byte ('-' or a digit).
  Status skip_number();
  Result<Value> read_value(bool any_magnitude);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = max_depth + 1;
};

// Reads one JSON array at the reader's position: `read_element(reader)` reads each element
// (returning a Status), with the reader's texts for a non-array, missing commas, a trailing
// comma and early end.
template <class ReadElement>
Status read_array(TextReader& r, ReadElement read_element) {
  if (r.peek() != '[') return r.invalid_type("a sequence");
  if (auto s = r.enter(); !s) return std::move(s).take_error();
  r.bump();
  bool first = true;
  while (true) {
    int d = r.peek();
    if (d == ']') break;
    if (d == ',' && !first) {
      r.bump();
      d = r.peek();
    } else if (d == -1) {
      return r.error_at_peek("EOF while parsing a list");
    } else if (!first) {
      return r.error_at_peek("expected `,` or `]`");
    }
    first = false;
    if (d == ']') return r.error_at_peek("trailing comma");
    if (d == -1) return r.error_at_peek("EOF while parsing a value");
    if (auto s = read_element(r); !s) return std::move(s).take_error();
  }
  r.bump();
  r.leave();
  return ok();
}

// Reads a whole text that must be one JSON array, as read_array, then refuses trailing characters.
template <class ReadElement>
Status read_array_text(TextReader& r, ReadElement read_element) {
  if (auto s = read_array(r, std::move(read_element)); !s) return s;
  return r.finish();
}

}  // namespace tw::json
