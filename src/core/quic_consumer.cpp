// QUIC alert stream client: authenticate, read one ServerMessage per server stream, report, reconnect.
#include "core/quic_consumer.hpp"

#include "json/utf8.hpp"
#include "json/writer.hpp"
#include "model/server_message.hpp"
#include "net/name_lookup.hpp"
#include "runtime/log.hpp"
#include "runtime/select.hpp"

#include <boost/asio/error.hpp>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <utility>
#include <variant>

namespace tw::core {

namespace asio = boost::asio;
namespace rt = tw::runtime;
using udp = asio::ip::udp;
using CycleResult = boost::system::result<void, std::string>;

namespace {

constexpr auto target = log::quic_consumer_target;
// Error texts may quote server text (a refused reply, a close reason); keep them readable but bounded.
constexpr std::size_t logged_error_limit = 300;

// The reason texts of the standard integer parser, and its order: digits are taken left to
// right and the first bad digit or the first overflow decides, so "70000/x" is too large.
boost::system::result<std::uint16_t, std::string> parse_port(std::string_view text) {
  if (text.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') {
    if (digits.size() == 1) return std::string("invalid digit found in string");
    digits.remove_prefix(1);
  }
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::string("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(value);
}

// "[v6]:port" as a whole socket address; anything else is left to host:port splitting.
std::optional<QuicTarget> bracketed_socket_address(std::string_view rest) {
  if (rest.empty() || rest.front() != '[') return std::nullopt;
  const auto close = rest.find("]:");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view port_text = rest.substr(close + 2);
  if (port_text.empty() || port_text.front() == '+') return std::nullopt;
  auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v6(std::string(rest.substr(1, close - 1)), ec);
  if (ec) return std::nullopt;
  return QuicTarget{udp::endpoint(address, *port), address.to_string()};
}

std::string format_endpoint(const udp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

// Reads one framed message; the stream is let go of when this returns, whatever happened.
asio::awaitable<void> handle_message_stream(net::QuicConnection& connection, EventSender& events,
                                            net::QuicUniStream stream) {
  std::array<char, 4> prefix{};
  if (!co_await stream.read_exact(prefix.data(), prefix.size())) co_return;
  const std::uint32_t length = (std::uint32_t{static_cast<unsigned char>(prefix[0])} << 24) |
                               (std::uint32_t{static_cast<unsigned char>(prefix[1])} << 16) |
                               (std::uint32_t{static_cast<unsigned char>(prefix[2])} << 8) |
                               std::uint32_t{static_cast<unsigned char>(prefix[3])};
  if (length > quic_message_max) {
    log::warn(target, "QUIC alert: payload too large: {} bytes", length);
    co_return;
  }
  std::string text(length, '\0');
  if (!co_await stream.read_exact(text.data(), text.size())) co_return;
  if (auto bad = utf8_error(text)) {
    log::debug(target, "QUIC alert: invalid UTF-8: {}", *bad);
    co_return;
  }

  auto parsed = model::server_message_from_json(text);
  if (!parsed) {
    log::warn(target, "QUIC alert: failed to parse message: {} - {}",
              log::escape_server_text(parsed.error(), logged_error_limit), log::escape_server_text(text));
    co_return;
  }
  if (auto* context = std::get_if<model::NewsContext>(&parsed->payload)) {
    log::debug(target, "QUIC alert: received NewsContext for {}", context->symbol);
  } else if (auto* status = std::get_if<model::StatusPayload>(&parsed->payload)) {
    log::debug(target, "QUIC alert: status connected={}", status->connected);
  }
  if (co_await report_message(events, *parsed)) co_return;
  // A broken connection shows up while waiting for the next stream.
  (void)co_await connection.write_control(std::string(quic_pong_line));
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const json::Utf8Sequence sequence = json::utf8_sequence(bytes.substr(i));
    if (sequence.cut_short) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    if (!sequence.valid) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", sequence.length, i);
    i += sequence.length;
  }
  return std::nullopt;
}

asio::awaitable<boost::system::result<QuicTarget, std::string>> resolve_quic_url(
    std::string quic_url, std::chrono::steady_clock::time_point deadline) {
  using Resolved = boost::system::result<QuicTarget, std::string>;
  if (std::string_view(quic_url).substr(0, quic_url_scheme.size()) != quic_url_scheme)
    co_return Resolved(std::string("QUIC URL must start with quic://"));
  const std::string_view rest = std::string_view(quic_url).substr(quic_url_scheme.size());
  if (auto address = bracketed_socket_address(rest)) co_return *address;

  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) co_return Resolved(fmt::format("QUIC URL must include port: {}", rest));
  const std::string host(rest.substr(0, colon));
  const std::string_view port_text = rest.substr(colon + 1);
  auto port = parse_port(port_text);
  if (!port) co_return Resolved(fmt::format("Invalid port '{}': {}", port_text, port.error()));

  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return QuicTarget{udp::endpoint(literal, *port), host};

  // Off the runtime's threads and bounded: a resolver that never answers fails this cycle only.
  auto found = co_await net::lookup_host(host, std::to_string(*port), deadline);
  if (found.error == asio::error::timed_out)
    co_return Resolved(fmt::format("DNS resolution failed for '{}': operation timed out", host));
  if (found.error) co_return Resolved(fmt::format("DNS resolution failed for '{}': {}", host, found.error.message()));
  if (found.endpoints.empty()) co_return Resolved(fmt::format("No addresses found for '{}'", host));
  const auto& first = found.endpoints.front();
  co_return QuicTarget{udp::endpoint(first.address(), first.port()), host};
}

std::string quic_auth_line(const std::optional<std::string>& api_key) {
  std::string line = R"({"action":"auth","api_key":)";
  json::append_escaped(line, api_key.value_or(std::string()));
  line += "}\n";
  return line;
}

bool quic_auth_accepted(std::string_view reply) { return reply.find("\"ok\"") != std::string_view::npos; }

asio::awaitable<CycleResult> quic_connect_and_consume(std::string quic_url, std::optional<std::string> api_key,
                                                     EventSender events, StopReceiver stop,
                                                     QuicConsumerOptions options) {
  auto resolved =
      co_await resolve_quic_url(quic_url, std::chrono::steady_clock::now() + options.lookup_timeout);
  if (!resolved) co_return resolved.error();

  auto attempt =
      co_await net::QuicConnection::connect(resolved->address, resolved->server_name, options.transport, stop);
  // Any move of the stop signal abandons the attempt, whatever its value.
  if (attempt.index() == 0) co_return CycleResult{};
  auto& connected = std::get<1>(attempt);
  if (!connected) co_return connected.error();
  net::QuicConnection connection = std::move(*connected);
  log::info(target, "QUIC alerts: connected to {}", format_endpoint(connection.remote_endpoint()));

  if (auto opened = connection.open_control_stream(); !opened) co_return opened.error();
  if (auto written = co_await connection.write_control(quic_auth_line(api_key)); !written) co_return written.error();
  std::string reply;
  reply.reserve(256);
  for (;;) {
    auto byte = co_await connection.read_control_byte();
    if (!byte) co_return fmt::format("read_line failed: {}", byte.error());
    if (*byte == '\n') break;
    if (reply.size() >= quic_reply_line_max) co_return std::string("Response too large");
    reply.push_back(*byte);
  }
  if (auto bad = utf8_error(reply)) co_return *bad;
  if (!quic_auth_accepted(reply)) co_return fmt::format("QUIC auth failed: {}", reply);
  log::info(target, "QUIC alerts: authenticated");
  ConsumerEvent up = StreamConnected{};
  co_await report(events, std::move(up));

  for (;;) {
    // The stop signal is tried first, so it wins over streams already waiting.
    auto next = co_await connection.next_uni_stream(stop);
    if (next.index() == 0) {
      if (!raised(std::get<0>(next), stop)) continue;
      log::info(target, "QUIC alerts: shutdown signal");
      connection.close(0, quic_shutdown_reason);
      co_return CycleResult{};
    }
    auto& stream = std::get<1>(next);
    if (!stream) {
      log::error(target, "QUIC alert: uni stream accept error: {}",
                 log::escape_server_text(stream.error(), logged_error_limit));
      co_return fmt::format("QUIC uni stream error: {}", stream.error());
    }
    co_await handle_message_stream(connection, events, std::move(*stream));
  }
}

asio::awaitable<void> quic_consumer_run(std::string quic_url, std::optional<std::string> api_key,
                                       EventSender events, StopReceiver stop, QuicConsumerOptions options) {
  for (;;) {
    if (rt::is_set(stop)) {
      log::info(target, "Shutdown requested, stopping QUIC alert consumer");
      co_return;
    }
    auto cycle = co_await quic_connect_and_consume(quic_url, api_key, events, stop, options);
    if (cycle) co_return;
    log::error(target, "QUIC alert error: {}", log::escape_server_text(cycle.error(), logged_error_limit));
    ConsumerEvent down = StreamDisconnected{};
    co_await report(events, std::move(down));

    // Neither source is preferred; the first one tried is chosen at random each time.
    auto woke = co_await rt::select(rt::SelectOrder::random_start, rt::on_timeout(options.reconnect_delay),
                                    rt::on_change(stop));
    if (woke.index() == 0) {
      log::info(target, "Reconnecting to QUIC alerts...");
      continue;
    }
    if (raised(std::get<1>(woke), stop)) co_return;
  }
}

// A plain function, not a coroutine: GCC 12 builds a coroutine's copy of a brace-initialised
// aggregate argument given inside a co_await wrongly (its strings then point into the caller's
// frame and are freed from there), so the default options are made here, outside any coroutine.
asio::awaitable<void> quic_consumer_task(std::string quic_url, std::optional<std::string> api_key,
                                         EventSender events, StopReceiver stop) {
  return quic_consumer_run(std::move(quic_url), std::move(api_key), std::move(events), std::move(stop),
                           QuicConsumerOptions{});
}

}  // namespace tw::core
