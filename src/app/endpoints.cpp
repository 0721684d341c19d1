// Server addresses derived from the settings, and the API key's place in stream URLs and HTTP requests.
#include "app/endpoints.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tw::app {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Keeps the unreserved characters A–Z, a–z, 0–9 and "-._~", and writes every other byte as %XX in
// upper-case hex. Multi-byte UTF-8 is encoded byte by byte: a space gives "%20", "/" gives "%2F",
// "," gives "%2C".
std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace

std::string default_api_base_url() { return fmt::format("https://{}", default_server_host); }

std::string api_base_url(const RuntimeSettings& settings) {
  // A set `api_url` is used verbatim, without validation or trimming.
  return settings.api_url ? *settings.api_url : default_api_base_url();
}

std::string websocket_url_for(std::string_view base_url, std::string_view path) {
  std::string url(base_url);
  replace_all(url, "http://", "ws://");
  replace_all(url, "https://", "wss://");
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;
  return url;
}

std::optional<std::string> api_key_problem(std::string_view api_key) {
  // Only bytes below 0x20 and 0x7f count as control characters; bytes of 0x80 and above pass.
  const bool has_control = std::any_of(api_key.begin(), api_key.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  if (has_control) return std::string("the API key contains a control character");
  return std::nullopt;
}

std::optional<std::string> with_api_key(std::string_view url, const std::optional<std::string>& api_key) {
  if (!api_key || api_key->empty()) return std::string(url);
  if (api_key_problem(*api_key)) return std::nullopt;
  // Any '?' anywhere in the URL selects "&api_key=".
  const char* separator = url.find('?') != std::string_view::npos ? "&api_key=" : "?api_key=";
  return fmt::format("{}{}{}", url, separator, percent_encode(*api_key));
}

void with_api_key_header(net::HttpRequestSpec& request, std::string api_key) {
  // The key is passed unencoded; its validity as a header value is left to set_header.
  net::set_header(request, "X-API-Key", std::move(api_key));
}

}  // namespace tw::app
