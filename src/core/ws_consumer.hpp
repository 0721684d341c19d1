// WebSocket alert stream client: connect, read ServerMessages, report ConsumerEvents, reconnect.
#pragma once

#include "core/consumer_event.hpp"
#include "net/tls_context.hpp"
#include "net/ws_connection.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace tw::core {

inline constexpr std::chrono::seconds ws_reconnect_delay{5};

// The exact text answered to the server's application-level ping.
inline constexpr std::string_view ws_text_pong = R"({"type":"Pong"})";

// What tests and benchmarks may change; the task itself runs with the defaults.
struct WsConsumerOptions {
  std::chrono::steady_clock::duration reconnect_delay = ws_reconnect_delay;
  net::TlsContextPtr tls;  // trust for wss://; the system's roots when null
  std::chrono::steady_clock::duration connect_timeout = net::ws_connect_timeout;
  std::size_t read_message_max = net::ws_read_message_max;
};

// The task the alert supervisor starts: runs ws_consumer_run with the default options.
// Returns once the stop signal is raised (or its sender is gone). Every wait is cancellable;
// a cancelled task drops its connection without further log lines or reports. Runs on one strand
// (runtime::spawn_task gives each task its own).
boost::asio::awaitable<void> ws_consumer_task(std::string url, EventSender events, StopReceiver stop);

// Connects, reads and reconnects after `options.reconnect_delay` until stopped. Never fails.
boost::asio::awaitable<void> ws_consumer_run(std::string url, EventSender events, StopReceiver stop,
                                             WsConsumerOptions options);

// One connection cycle. Success: it ended because the stop signal was raised (a Close frame
// was sent). Error: the text for "WebSocket error: {}".
boost::asio::awaitable<boost::system::result<void, std::string>> ws_connect_and_consume(
    std::string url, EventSender events, StopReceiver stop, WsConsumerOptions options);

// The URL with every "api_key" query parameter removed (and a "?" left bare), for log lines.
[[nodiscard]] std::string url_without_api_key(std::string_view url);

}  // namespace tw::core
