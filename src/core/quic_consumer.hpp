// QUIC alert stream client: authenticate, read one ServerMessage per server stream, report, reconnect.
#pragma once

#include "core/consumer_event.hpp"
#include "net/quic_connection.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::core {

inline constexpr std::chrono::seconds quic_reconnect_delay{5};
// How long one cycle waits for the name lookup of the URL's host.
inline constexpr std::chrono::seconds quic_lookup_timeout{10};
inline constexpr std::string_view quic_url_scheme = "quic://";
// Longest reply to the authentication line, line feed not counted.
inline constexpr std::size_t quic_reply_line_max = 4096;
// Longest message text a stream may announce (decimal on purpose, not 2^20).
inline constexpr std::uint32_t quic_message_max = 1'000'000;
// The answer to each Ping, on the control stream.
inline constexpr std::string_view quic_pong_line = "{\"action\":\"pong\"}\n";
inline constexpr std::string_view quic_shutdown_reason = "shutdown";

// What tests and benchmarks may change; the task itself runs with the defaults.
struct QuicConsumerOptions {
  std::chrono::steady_clock::duration reconnect_delay = quic_reconnect_delay;
  std::chrono::steady_clock::duration lookup_timeout = quic_lookup_timeout;
  net::QuicOptions transport;  // trusted roots (the system's when empty), time limits, ALPN
};

// The task the alert supervisor starts: runs quic_consumer_run with the default options.
// Returns once the stop signal is raised (or its sender is gone). Every wait is cancellable; a
// cancelled task drops its connection and socket without further log lines or reports. Runs on
// one strand (runtime::spawn_task gives each task its own).
boost::asio::awaitable<void> quic_consumer_task(std::string quic_url, std::optional<std::string> api_key,
                                                EventSender events, StopReceiver stop);

// Connects, authenticates, receives and reconnects after `options.reconnect_delay` until stopped.
// Never fails.
boost::asio::awaitable<void> quic_consumer_run(std::string quic_url, std::optional<std::string> api_key,
                                               EventSender events, StopReceiver stop, QuicConsumerOptions options);

// One connection cycle. Success: it ended because of the stop signal. Error: the text for
// "QUIC alert error: {}".
boost::asio::awaitable<boost::system::result<void, std::string>> quic_connect_and_consume(
    std::string quic_url, std::optional<std::string> api_key, EventSender events, StopReceiver stop,
    QuicConsumerOptions options);

struct QuicTarget {
  boost::asio::ip::udp::endpoint address;
  std::string server_name;  // for SNI and the certificate check
};

// "quic://host:port" to the server address (the first the resolver gives) and TLS server name.
// A host that is not an IP address goes to the system resolver, off the calling thread; the
// lookup is given up at `deadline`. Cancellable.
[[nodiscard]] boost::asio::awaitable<boost::system::result<QuicTarget, std::string>> resolve_quic_url(
    std::string quic_url, std::chrono::steady_clock::time_point deadline);

// {"action":"auth","api_key":"..."} and a line feed; no key and an empty key send "".
[[nodiscard]] std::string quic_auth_line(const std::optional<std::string>& api_key);

// The reply holds the JSON string "ok" somewhere.
[[nodiscard]] bool quic_auth_accepted(std::string_view reply);

// Nothing when the bytes are UTF-8, else the decoder's description of the first bad sequence.
[[nodiscard]] std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace tw::core
