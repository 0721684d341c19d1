// One UTF-8 sequence at a time, by the standard's rules: the shared check behind the reader,
// the lossy decoding of error bodies and the validation of stream and file texts.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::json {

// The sequence at the start of `bytes` (not empty). When valid, `length` is its size; when not
// (overlong form, surrogate, value above U+10FFFF, bad or missing continuation), `length` is the
// size of its longest valid-looking start, at least one byte, and `cut_short` tells that the
// text ended before the sequence did.
struct Utf8Sequence {
  std::size_t length = 1;
  bool valid = false;
  bool cut_short = false;
};

Utf8Sequence utf8_sequence(std::string_view bytes) noexcept;

// Well-formed UTF-8 as a whole.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace tw::json
