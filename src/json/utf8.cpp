// One UTF-8 sequence at a time, by the standard's rules.
#include "json/utf8.hpp"

namespace tw::json {

// Reads byte(0) without a size check, so `bytes` must not be empty. The lead byte fixes the
// expected length and the allowed range of the second byte, and the loop below then checks each
// continuation byte against that range.
Utf8Sequence utf8_sequence(std::string_view bytes) noexcept {
  const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true, false};
  std::size_t length = 0;
  // These ranges follow the UTF-8 standard: E0 needs A0..BF (no overlong forms), ED needs 80..9F
  // (no surrogates), F0 needs 90..BF (no overlong forms) and F4 needs 80..8F (nothing above
  // U+10FFFF).
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes 80..BF, the overlong leads C0 and C1, and F5..FF cannot start a sequence,
    // so one invalid byte is consumed.
    return {1, false, false};
  }
  std::size_t i = 1;
  for (; i < length && i < bytes.size(); ++i) {
    const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (byte(i) < lo || byte(i) > hi) break;
  }
  if (i == length) return {length, true, false};
  // On failure, i counts the bytes that fitted. E2 82 at the end of the text gives {2, false,
  // true}, while E2 41 gives {1, false, false}.
  return {i, false, i == bytes.size()};
}

bool is_valid_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Sequence sequence = utf8_sequence(text);
    if (!sequence.valid) return false;
    text.remove_prefix(sequence.length);
  }
  return true;
}

}  // namespace tw::json
