// Lexical steps shared by the readers of the three streams' envelopes.
#include "model/envelope_reading.hpp"

namespace tw::model::envelope {

using json::Error;
using json::Result;
using json::Status;

// If the expected closer comes next, it is consumed and the nesting level left; for an array, a
// comma is consumed instead and peek() moves past any white space. The error is then placed at
// wherever the reader now stands.
Error close_and_place(json::TextReader& r, std::string message, char close) {
  int d = r.peek();
  if (d == static_cast<unsigned char>(close)) {
    r.bump();
    r.leave();
  } else if (close == ']' && d == ',') {
    r.bump();
    r.peek();
  }
  return r.error_here(message);
}

Error container_invalid_type(json::TextReader& r, std::string_view expecting) {
  // The kind of container is taken before enter() and bump() consume its opening bracket; the
  // message reads, for example, "invalid type: map, expected a string".
  const bool is_array = r.peek() == '[';
  if (auto s = r.enter(); !s) return std::move(s).take_error();
  r.bump();
  return close_and_place(r,
                         std::string("invalid type: ") + (is_array ? "sequence" : "map") + ", expected " +
                             std::string(expecting),
                         is_array ? ']' : '}');
}

// first belongs to the caller and persists across calls, so the comma rules hold over the whole
// object.
Result<Key> next_significant_key(json::TextReader& r, bool& first, std::string& scratch) {
  while (true) {
    int d = r.peek();
    if (d == '}') return Key::end;
    if (d == ',' && !first) {
      r.bump();
      d = r.peek();
    } else if (d == -1) {
      return r.error_at_peek("EOF while parsing an object");
    } else if (!first) {
      return r.error_at_peek("expected `,` or `}`");
    }
    first = false;
    if (d != '"') {
      if (d == '}') return r.error_at_peek("trailing comma");
      if (d == -1) return r.error_at_peek("EOF while parsing a value");
      return r.error_at_peek("key must be a string");
    }
    auto k = r.parse_string(scratch);
    if (!k) return std::move(k).take_error();
    // Key::end doubles here as "neither type nor data"; such a member's colon is checked and its
    // value skipped before the loop looks for the next key.
    Key key = *k == "type" ? Key::type : *k == "data" ? Key::data : Key::end;
    if (key != Key::end) return key;
    int colon = r.peek();
    if (colon != ':') return r.error_at_peek(colon == -1 ? "EOF while parsing an object" : "expected `:`");
    r.bump();
    if (auto s = r.skip_value(); !s) return std::move(s).take_error();
  }
}

Status expect_colon(json::TextReader& r) {
  int colon = r.peek();
  if (colon != ':') return r.error_at_peek(colon == -1 ? "EOF while parsing an object" : "expected `:`");
  r.bump();
  return json::ok();
}

Error envelope_error(json::TextReader& r, std::string message) { return close_and_place(r, std::move(message), '}'); }

// After the payload, a comma followed by ']' is reported as a trailing comma, and a comma followed
// by anything else as trailing characters.
Status close_array_form(json::TextReader& r) {
  int d = r.peek();
  if (d == ']') {
    r.bump();
    r.leave();
    return json::ok();
  }
  if (d == ',') {
    r.bump();
    return r.error_at_peek(r.peek() == ']' ? "trailing comma" : "trailing characters");
  }
  if (d == -1) return r.error_at_peek("EOF while parsing a list");
  return r.error_at_peek("trailing characters");
}

}  // namespace tw::model::envelope
