// The HTTP request step shared by every HTTP command: one request, one new connection, one deadline.
#include "net/http_request.hpp"

#include "net/connect_addresses.hpp"
#include "net/http_status.hpp"
#include "net/name_lookup.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>

#include <openssl/x509.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace tw::net {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
// Completion token that hands each operation's error back as a tuple element instead of throwing,
// so every network, TLS or HTTP failure below becomes an HttpOutcome rather than an exception.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// True when no byte is a control character other than horizontal tab, and none is DEL; bytes 0x80
// and above pass, so non-ASCII text is allowed, and an empty value passes too.
bool is_valid_field_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

struct Target {
  bool tls = false;
  std::string host;       // as in the URL (brackets kept for IPv6)
  std::string host_name;  // for resolving and TLS (no brackets)
  std::string port;
  std::string host_header;
  std::string path_and_query;
};

// An error text for a URL that cannot be requested, or the parts needed to request it.
std::variant<Target, std::string> parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fmt::format("builder error: invalid URL `{}`: {}", url, parsed.error().message());
  const auto& uri = *parsed;
  Target target;
  if (uri.scheme_id() == boost::urls::scheme::https) {
    target.tls = true;
  } else if (uri.scheme_id() != boost::urls::scheme::http) {
    return fmt::format("builder error: URL scheme is not allowed: `{}`", url);
  }
  if (uri.encoded_host().empty()) return fmt::format("builder error: URL has no host: `{}`", url);
  target.host = std::string(uri.encoded_host_and_port().substr(0, uri.encoded_host().size()));
  target.host_name = uri.host_type() == boost::urls::host_type::ipv6 ? std::string(uri.host_address())
                                                                      : std::string(uri.host());
  const char* default_port = target.tls ? "443" : "80";
  target.port = uri.has_port() && !uri.port().empty() ? std::string(uri.port()) : default_port;
  target.host_header = target.port == default_port ? target.host : target.host + ":" + target.port;
  // An empty path becomes "/", and the query is appended still encoded; a fragment is never sent.
  target.path_and_query = uri.encoded_path().empty() ? "/" : std::string(uri.encoded_path());
  if (uri.has_query()) target.path_and_query += "?" + std::string(uri.encoded_query());
  return target;
}

// Both a stream expiry and the socket's own timed_out read "operation timed out". With an OpenSSL
// handle and an SSL-category error, a failed certificate check is reported by its verify result
// text, which says more than the SSL error itself.
std::string describe(const error_code& ec, SSL* tls_connection = nullptr) {
  if (ec == beast::error::timeout || ec == net::error::timed_out) return "operation timed out";
  if (tls_connection != nullptr && ec.category() == net::error::get_ssl_category()) {
    long verify = SSL_get_verify_result(tls_connection);
    if (verify != X509_V_OK) {
      return fmt::format("TLS handshake failed: certificate verify failed: {}", X509_verify_cert_error_string(verify));
    }
    return fmt::format("TLS handshake failed: {}", ec.message());
  }
  return ec.message();
}

HttpOutcome send_failure(const HttpRequestSpec& spec, std::string cause) {
  HttpOutcome outcome;
  outcome.kind = HttpOutcome::Kind::send_failed;
  outcome.error = fmt::format("error sending request for url ({}): {}", spec.url, cause);
  return outcome;
}

// The exchange after the connection is up; Stream is a tcp_stream or an ssl_stream over one.
template <typename Stream>
net::awaitable<HttpOutcome> exchange(Stream& stream, const HttpRequestSpec& spec, const Target& target) {
  // An HTTP/1.1 request (version 11). Host is set first and the caller's headers are inserted
  // after it, so repeated names stay separate fields; prepare_payload then sets the length fields
  // from whatever body is present.
  http::request<http::string_body> request{spec.method, target.path_and_query, 11};
  request.set(http::field::host, target.host_header);
  for (const auto& [name, value] : spec.headers) request.insert(name, value);
  if (spec.json_body) {
    request.set(http::field::content_type, "application/json");
    request.body() = *spec.json_body;
  }
  request.prepare_payload();

  SSL* tls_connection = nullptr;
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) tls_connection = stream.native_handle();

  auto [write_error, written] = co_await http::async_write(stream, request, use_tuple);
  if (write_error) co_return send_failure(spec, describe(write_error, tls_connection));

  // The buffer lives outside the loop because bytes read past an interim head belong to the next
  // head and must not be lost when the parser is replaced.
  beast::flat_buffer buffer;
  // Interim answers (100 Continue, 103 Early Hints) come before the final one: each is read
  // whole and dropped. 101 is final: nothing here asks to switch protocols.
  std::optional<http::response_parser<http::string_body>> head;
  for (;;) {
    // A parser takes only one message, so each head gets a fresh one, and the body limit has to be
    // set again on each; a body larger than the limit fails when it is read.
    head.emplace();
    head->body_limit(http_body_limit);
    auto [head_error, head_bytes] = co_await http::async_read_header(stream, buffer, *head, use_tuple);
    if (head_error) co_return send_failure(spec, describe(head_error, tls_connection));
    const unsigned status = head->get().result_int();
    // A server that sends 100 and then 200 gives two passes: the 100 is dropped and the 200 breaks
    // out. Any code outside 100..199 ends the loop, including out-of-range codes.
    if (status < 100 || status > 199 || status == 101) break;
  }
  auto& parser = *head;

  HttpOutcome outcome;
  outcome.status = parser.get().result_int();
  // Only 2xx counts as success; redirects and every other code are bad_status. Their body is read
  // only on request, and a failure while reading it goes unreported: the body simply stays empty.
  const bool success = outcome.status >= 200 && outcome.status <= 299;
  if (!success) {
    outcome.kind = HttpOutcome::Kind::bad_status;
    if (spec.read_error_body) {
      auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (!body_error) outcome.body = std::move(parser.get().body());
    }
    co_return outcome;
  }
  // A head that already completes the message, such as one with a zero Content-Length, needs no
  // further read. With read_body off the body is never read and the connection is dropped after
  // the head.
  if (spec.read_body && !parser.is_done()) {
    auto [body_error, body_bytes] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (body_error) {
      outcome.kind = HttpOutcome::Kind::body_failed;
      outcome.error = fmt::format("error reading response body: {}", describe(body_error));
      co_return outcome;
    }
  }
  outcome.kind = HttpOutcome::Kind::ok;
  if (spec.read_body) outcome.body = std::move(parser.get().body());
  co_return outcome;
}

net::awaitable<HttpOutcome> run_request(HttpRequestSpec spec) {
  // A URL that cannot be requested yields send_failed (the default kind) with the parser's text
  // alone, without the "error sending request" prefix.
  auto parsed = parse_target(spec.url);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    HttpOutcome outcome;
    outcome.error = std::move(*problem);
    co_return outcome;
  }
  const Target& target = std::get<Target>(parsed);
  if (spec.header_error) co_return send_failure(spec, "builder error: " + *spec.header_error);

  auto executor = co_await net::this_coro::executor;
  // This one deadline, fixed here, bounds the lookup, connect, TLS setup, handshake and exchange;
  // each step gets only what the earlier ones left of it.
  const auto deadline = std::chrono::steady_clock::now() + spec.timeout;

  auto found = co_await lookup_host(target.host_name, target.port, deadline);
  if (found.error == net::error::timed_out) co_return send_failure(spec, "operation timed out");
  if (found.error) co_return send_failure(spec, fmt::format("dns error: {}", found.error.message()));
  const auto& endpoints = found.endpoints;

  // A tcp_stream's expiry is a point in time: every later step is bound by the same deadline.
  if (!target.tls) {
    beast::tcp_stream stream(executor);
    if (auto connect_error = co_await connect_in_turn(stream, endpoints, deadline)) {
      co_return send_failure(spec, describe(connect_error));
    }
    // connect_in_turn leaves the stream expiring at the end of the last try's share of time, so
    // the expiry is reset to the full deadline before writing.
    stream.expires_at(deadline);
    co_return co_await exchange(stream, spec, target);
  }

  // Not a conditional expression: GCC 12 releases its copy of spec.tls twice when the other
  // branch holds a co_await.
  TlsContextPtr tls = spec.tls;
  if (!tls) {
    // Reading the system's roots counts within the request's time.
    auto waited = co_await system_client_tls_context(deadline);
    // Index 2 means the deadline passed while the system roots were being read; index 1 carries
    // either the shared context or the text of its load error.
    if (waited.index() == 2) co_return send_failure(spec, "operation timed out");
    auto& context = std::get<1>(waited);
    if (!context) co_return send_failure(spec, std::move(context.error()));
    tls = std::move(*context);
  }
  beast::ssl_stream<beast::tcp_stream> stream(executor, *tls);
  // The handle is configured for the host name before any connection is made, so a setup failure
  // costs no network time.
  if (auto setup_error = prepare_tls_client(stream.native_handle(), target.host_name)) {
    co_return send_failure(spec, describe(setup_error));
  }
  if (auto connect_error = co_await connect_in_turn(beast::get_lowest_layer(stream), endpoints, deadline)) {
    co_return send_failure(spec, describe(connect_error));
  }
  beast::get_lowest_layer(stream).expires_at(deadline);
  // The handshake and the exchange share the deadline through the lowest layer's expiry; a verify
  // failure is described from the OpenSSL handle.
  auto [handshake_error] = co_await stream.async_handshake(net::ssl::stream_base::client, use_tuple);
  if (handshake_error) co_return send_failure(spec, describe(handshake_error, stream.native_handle()));
  co_return co_await exchange(stream, spec, target);
}

}  // namespace

void set_header(HttpRequestSpec& spec, std::string name, std::string value) {
  // The first invalid value wins: once an error is recorded, every later header is dropped without
  // being checked. For example, a value holding a CR LF pair records the error and is not stored.
  if (spec.header_error) return;
  if (!is_valid_field_value(value)) {
    spec.header_error = fmt::format("invalid HTTP header value for `{}`", name);
    return;
  }
  spec.headers.emplace_back(std::move(name), std::move(value));
}

std::string HttpOutcome::error_text() const {
  switch (kind) {
    case Kind::ok: return {};
    case Kind::send_failed: return fmt::format("HTTP request failed: {}", error);
    case Kind::bad_status: return fmt::format("API returned status {}", status_text(status));
    case Kind::body_failed: return fmt::format("Failed to parse response: {}", error);
  }
  return {};
}

std::string HttpOutcome::error_text_with_body() const {
  if (kind == Kind::bad_status) return fmt::format("API returned status {}: {}", status_text(status), body);
  return error_text();
}

net::awaitable<HttpOutcome> send_api_request(HttpRequestSpec spec) {
  // One strand per request: the deadline timer and the connection never run at once.
  auto strand = net::make_strand(co_await net::this_coro::executor);
  co_return co_await net::co_spawn(strand, run_request(std::move(spec)), net::use_awaitable);
}

std::string response_decode_error_text(std::string_view reader_error) {
  return fmt::format("Failed to parse response: error decoding response body: {}", reader_error);
}

}  // namespace tw::net
