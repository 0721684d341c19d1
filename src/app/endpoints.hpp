// Server addresses derived from the settings, and the API key's place in stream URLs and HTTP requests.
#pragma once

#include "app/settings.hpp"
#include "net/http_request.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tw::app {

// Base URL of the default server's HTTP API (https, host only).
[[nodiscard]] std::string default_api_base_url();

inline constexpr std::string_view alerts_stream_path = "/api/ws/alerts";
inline constexpr std::string_view patterns_stream_path = "/api/ws/patterns";
inline constexpr std::string_view news_stream_path = "/api/ws/news";

// `api_url` exactly as stored when set (even empty), else the default server.
[[nodiscard]] std::string api_base_url(const RuntimeSettings& settings);

// The WebSocket form of a base URL: "http://" becomes "ws://", "https://" becomes
// "wss://", trailing slashes go, then the path is appended.
[[nodiscard]] std::string websocket_url_for(std::string_view base_url, std::string_view path);

// Why a key cannot be sent (it holds a control character), or nothing when it can.
// The text never repeats the key.
[[nodiscard]] std::optional<std::string> api_key_problem(std::string_view api_key);

// A stream URL with "?api_key=" (or "&api_key=" after an existing query) and the
// key percent-encoded as a query value; the URL unchanged without a key or with an
// empty one. Nothing when the key holds a control character: such a key must not
// reach a request line.
[[nodiscard]] std::optional<std::string> with_api_key(std::string_view url, const std::optional<std::string>& api_key);

// Adds "X-API-Key" to a request being built. A key that cannot be a header value
// marks the request failed instead (it then fails when sent). Callers add a key
// only when it is present and not empty.
void with_api_key_header(net::HttpRequestSpec& request, std::string api_key);

}  // namespace tw::app
