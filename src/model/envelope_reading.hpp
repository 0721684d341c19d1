// Lexical steps shared by the readers of the three streams' envelopes ({"type","data"} objects
// and [name, payload] arrays): key scanning and error placement with the reader's positions.
#pragma once

#include "json/reader.hpp"
#include "json/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::model::envelope {

// Consumes what the reader consumes when it closes a container after a failed visit (closing
// bracket, or a comma and white space), then places the error at that position.
json::Error close_and_place(json::TextReader& r, std::string message, char close);

// A container where a scalar or nothing was expected: the reader enters it, fails the visit and
// then closes as far as it can.
json::Error container_invalid_type(json::TextReader& r, std::string_view expecting);

enum class Key : std::uint8_t { type, data, end };

// Next "type" or "data" key of the envelope object (before its colon), other members skipped;
// Key::end at the closing brace (not consumed).
json::Result<Key> next_significant_key(json::TextReader& r, bool& first, std::string& scratch);

json::Status expect_colon(json::TextReader& r);

// After the payload of the two-element array form: the closing bracket, or the reader's text
// for what stands there instead.
json::Status close_array_form(json::TextReader& r);

// An error of the envelope itself, placed where the reader stands once it has closed the object
// as far as it can.
json::Error envelope_error(json::TextReader& r, std::string message);

}  // namespace tw::model::envelope
