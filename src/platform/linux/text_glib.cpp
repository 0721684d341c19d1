// Unicode upper-casing through GLib's case tables.
#include "platform/text.hpp"

#include <glib.h>

#include <memory>

namespace tw::platform {
namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const noexcept { g_free(text); }
};

bool is_ascii(unsigned char byte) { return byte < 0x80; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// g_utf8_strup applies Turkic and Lithuanian rules when LC_CTYPE names those languages
// (GTK sets the locale from the environment), so "ibm" would become "İBM" for a Turkish
// user. ASCII is mapped here, and every other character is handed to GLib on its own:
// the locale rules only touch "i" and a combining dot that follows another character,
// so neither can apply, and the default mapping has no other context rules.
std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (is_ascii(byte)) {
      out.push_back(ascii_upper(text[at]));
      ++at;
      continue;
    }
    const gchar* start = text.data() + at;
    const gchar* end = nullptr;
    const auto remaining = static_cast<gssize>(text.size() - at);
    // One character: a validation that stops after it (or at the first bad byte).
    const gchar* next = g_utf8_find_next_char(start, text.data() + text.size());
    const gssize length = next ? next - start : remaining;
    if (!g_utf8_validate(start, length, &end) || end != start + length) {
      out.push_back(text[at]);
      ++at;
      continue;
    }
    std::unique_ptr<gchar, GFreeDeleter> upper(g_utf8_strup(start, length));
    out.append(upper.get());
    at += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace tw::platform
