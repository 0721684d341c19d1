// The HTTP request step shared by every HTTP command: one request, one new connection, one deadline.
#pragma once

#include "net/tls_context.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::net {

// Bounds the whole exchange: resolving, connecting, TLS, sending, the response head and the body.
inline constexpr std::chrono::seconds http_request_timeout{10};

// Largest response body read; anything longer fails like a cut-off body.
inline constexpr std::size_t http_body_limit = 64 * 1024 * 1024;

struct HttpRequestSpec {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string url;                        // absolute http or https URL; never holds the API key
  std::optional<std::string> json_body;   // sent as "application/json" when present
  std::vector<std::pair<std::string, std::string>> headers;
  // Set by set_header when a value cannot be sent; the request then fails when sent,
  // without ever putting the value on the wire.
  std::optional<std::string> header_error;
  bool read_body = true;          // read the body of a 2xx answer
  bool read_error_body = false;   // read the body of any other answer as text
  TlsContextPtr tls;              // trust for https; the system's roots when null
  std::chrono::steady_clock::duration timeout = http_request_timeout;
};

// Adds a header. A value that HTTP cannot carry (a control character other than
// horizontal tab, or DEL) is not added; the request is marked failed instead, and
// the error text does not repeat the value. A request already marked failed stays so.
void set_header(HttpRequestSpec& spec, std::string name, std::string value);

struct HttpOutcome {
  enum class Kind { ok, send_failed, bad_status, body_failed };
  Kind kind = Kind::send_failed;
  unsigned status = 0;   // ok, bad_status, body_failed
  std::string body;      // ok: the body read (if asked); bad_status: the body text (if asked)
  std::string error;     // send_failed, body_failed: the client's description of the failure

  bool ok() const { return kind == Kind::ok; }
  // "HTTP request failed: {}", "API returned status {}" or "Failed to parse response: {}".
  [[nodiscard]] std::string error_text() const;
  // As error_text, but a failed status reads "API returned status {}: {}" with the body text.
  [[nodiscard]] std::string error_text_with_body() const;
};

// Sends one request over a connection made for it alone and closes it afterwards.
// Redirects are answers like any other (not followed). Never throws for network,
// TLS or protocol failures: they are outcomes.
[[nodiscard]] boost::asio::awaitable<HttpOutcome> send_api_request(HttpRequestSpec spec);

// The text of a body that could not be decoded as the JSON the caller expects,
// prefixed as the page shows it: "Failed to parse response: error decoding response body: ...".
[[nodiscard]] std::string response_decode_error_text(std::string_view reader_error);

}  // namespace tw::net
