// The request procedure every command on the server's HTTP API follows: the endpoint snapshot
// taken from the settings, the request built from it and the pass-through JSON answer.
#pragma once

#include "app/command_result.hpp"
#include "json/value.hpp"
#include "net/http_request.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tw::app {

struct AppState;

// The page defaults of the paged API commands (a symbol's alerts, a symbol's news).
inline constexpr std::int64_t default_page = 1;
inline constexpr std::int64_t default_per_page = 50;

// Where one command's request goes, copied from the settings at the start of the call: a
// settings change during the request does not affect it.
struct ApiEndpoint {
  std::string base_url;                 // `api_base_url`, used verbatim
  std::optional<std::string> api_key;   // sent as "X-API-Key" only when present and not empty
  std::chrono::steady_clock::duration timeout = net::http_request_timeout;
  net::TlsContextPtr tls;               // the system's roots when null
};

// Copies base URL and key under the settings read lock, released before returning.
[[nodiscard]] boost::asio::awaitable<ApiEndpoint> api_endpoint_of(const AppState& state);

// A request to `url` with the endpoint's deadline, trust and key header. The key never goes
// into the URL; a key that cannot be a header value makes the request fail when sent.
[[nodiscard]] net::HttpRequestSpec api_request(const ApiEndpoint& endpoint, boost::beast::http::verb method,
                                               std::string url);

// The server's JSON as the page receives it: every object's keys in ascending byte order, a
// repeated key holding its last value; numbers keep their kind. Walks without recursion.
void sort_object_keys(json::Value& value);

// GETs `url` and answers the body's one JSON value (any kind) with sorted keys, or the
// request's error text. Logs nothing: the caller has logged the URL.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_server_json(ApiEndpoint endpoint, std::string url);

}  // namespace tw::app
