// Compact JSON writer: escapes, shortest floats, streaming and whole-tree output.
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace tw::json {
namespace {

// Formats the shortest round-trip digits the way serde_json's writer does:
// plain decimal for decimal exponents in (-5, 16], else d.ddde±x; whole
// numbers get ".0".
template <class F>
void append_shortest(std::string& out, F value, int max_point, int min_point) {
  // NaN and infinities have no JSON form, so they are written as null before to_chars is called.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  // A format without a precision yields the shortest digits that round-trip for F, so float and
  // double each get their own shortest form.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci: [-]d[.ddd]e[+-]xx
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exp10 = 0;
  // Skips a '+' that from_chars would reject. For example, "1.5e+02" gives exp10 = 2.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  char digits[32];
  std::size_t length = 0;
  for (char c : mantissa)
    if (c != '.') digits[length++] = c;
  if (negative) out.push_back('-');
  const int kk = exp10 + 1;  // position of the decimal point after the first digit
  const int len = static_cast<int>(length);
  // Whole number in range: 150 gives kk = 3 and len = 2, so the output is "15", then one '0', then
  // ".0", making "150.0".
  if (len <= kk && kk <= max_point) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(kk - len), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_point) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, length - static_cast<std::size_t>(kk));
  } else if (min_point < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    // Exponent form has no '+' and no ".0": 1e300 becomes "1e300" and 1.5e-7 becomes "1.5e-7". For
    // doubles, 1e16 (kk = 17) is the first whole number written this way.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    char ebuf[16];
    auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, kk - 1);
    out.append(ebuf, er.ptr);
  }
}

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

void append_double(std::string& out, double d) { append_shortest(out, d, 16, -5); }
// Floats use the window (-6, 13], so 1e13f (kk = 14) is written as "1e13".
void append_float(std::string& out, float f) { append_shortest(out, f, 13, -6); }

namespace {

// JSON string escaping; `quoted` also writes DEL and the C1 controls as \u00XX.
template <bool quoted>
void append_string_literal(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* data = text.data();
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    const bool c1 = quoted && c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(data[i + 1]) & 0xE0) == 0x80;
    // Bytes from 0x20 up, including every UTF-8 byte at or above 0x80, extend the unescaped run
    // that is copied in one append.
    if (c >= 0x20 && c != '"' && c != '\\' && !(quoted && c == 0x7F) && !c1) continue;
    out.append(data + run, i - run);
    // Moving i to the second byte makes the run restart after the pair, and it selects the hex
    // digits of the C1 code.
    if (c1) c = static_cast<unsigned char>(data[++i]);  // U+0080 to U+009F are C2 80 to C2 9F
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex_digits[c >> 4]);
        out.push_back(hex_digits[c & 0xF]);
    }
  }
  // Flushes the bytes after the last escape, or the whole text if nothing was escaped.
  out.append(data + run, text.size() - run);
  out.push_back('"');
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) { append_string_literal<false>(out, text); }
void append_quoted(std::string& out, std::string_view text) { append_string_literal<true>(out, text); }

// need_comma_ is false right after an opening bracket or a key. For {"a":1,"b":2}, key "a" writes
// no comma, value 1 then sets the flag, and key "b" writes the comma.
void Writer::separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

void Writer::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
}
void Writer::end_object() {
  out_.push_back('}');
  // Closing marks the container as a finished value, so the next sibling gets a comma. A closer
  // itself never writes one.
  need_comma_ = true;
}
void Writer::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
}
void Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}
void Writer::key(std::string_view k) {
  separate();
  append_escaped(out_, k);
  out_.push_back(':');
  need_comma_ = false;
}
void Writer::null() {
  separate();
  out_ += "null";
}
void Writer::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
}
void Writer::value(long long i) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}
void Writer::value(unsigned long long u) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}
void Writer::value(double d) {
  separate();
  append_double(out_, d);
}
void Writer::value(float f) {
  separate();
  append_float(out_, f);
}
void Writer::value(std::string_view s) {
  separate();
  append_escaped(out_, s);
}
// The text is not checked, but it counts as one value for comma placement.
void Writer::raw(std::string_view json) {
  separate();
  out_.append(json);
}

// Each pass writes the current scalar, or opens a container and pushes a frame. It then advances
// the top frame to its next child, or closes the container and pops the frame. The tree must not
// change during the walk, because frames hold pointers into its vectors.
void Writer::value(const Value& root) {
  // Explicit stack of (container, next index) so depth never recurses.
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Value* current = &root;
  while (true) {
    if (current) {
      switch (current->kind()) {
        case Kind::null: null(); break;
        case Kind::boolean: value(current->as_bool()); break;
        case Kind::int64: value(static_cast<long long>(current->as_int64())); break;
        case Kind::uint64: value(static_cast<unsigned long long>(current->as_uint64())); break;
        case Kind::float64: value(current->as_double()); break;
        case Kind::string: value(std::string_view(current->as_string())); break;
        case Kind::array: begin_array(); stack.push_back({current, 0}); break;
        case Kind::object: begin_object(); stack.push_back({current, 0}); break;
      }
      // Clearing current sends the loop to the stack, which supplies the next child or the closer.
      current = nullptr;
    }
    // A scalar root returns here right after being written.
    if (stack.empty()) return;
    Frame& top = stack.back();
    if (top.container->is_array()) {
      const auto& items = top.container->as_array();
      if (top.next < items.size()) {
        current = &items[top.next++];
        continue;
      }
      end_array();
    } else {
      const auto& members = top.container->as_object();
      if (top.next < members.size()) {
        const auto& member = members[top.next++];
        key(member.first);
        current = &member.second;
        continue;
      }
      end_object();
    }
    // Popping lets the parent frame resume at its saved index.
    stack.pop_back();
  }
}

std::string write(const Value& v) {
  std::string out;
  Writer w(out);
  w.value(v);
  return out;
}

}  // namespace tw::json
