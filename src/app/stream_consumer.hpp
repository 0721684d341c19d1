// The news and pattern stream clients' shared connect loop: connect, read, report, follow new configurations, reconnect.
#pragma once

#include "app/stream_config.hpp"
#include "net/tls_context.hpp"
#include "net/ws_connection.hpp"
#include "platform/web_window.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tw::app {

inline constexpr std::chrono::seconds stream_reconnect_delay{5};

// The exact text answered to the server's application-level ping.
inline constexpr std::string_view stream_text_pong = R"({"type":"Pong"})";

// What tests may change; setup runs the clients with the defaults.
struct StreamConsumerOptions {
  std::chrono::steady_clock::duration reconnect_delay = stream_reconnect_delay;
  net::TlsContextPtr tls;  // trust for wss://; the system's roots when null
  std::chrono::steady_clock::duration connect_timeout = net::ws_connect_timeout;
  // TCP keep-alive, as on the alert stream: a connection whose peer or path died ends.
  std::chrono::seconds keepalive_idle = net::ws_keepalive_idle;
  std::chrono::seconds keepalive_interval = net::ws_keepalive_interval;
};

// What one text frame of a stream held.
struct StreamFrame {
  enum class Kind { record, status, ping, unreadable };
  Kind kind = Kind::unreadable;
  std::string text;        // record: its JSON payload for the page; unreadable: the reader's error
  std::string summary;     // record: what its debug line "Received news: {}" names
  bool connected = false;  // status

  static StreamFrame record(std::string json, std::string summary) {
    return with(Kind::record, std::move(json), std::move(summary), false);
  }
  static StreamFrame status(bool connected) { return with(Kind::status, {}, {}, connected); }
  static StreamFrame ping() { return with(Kind::ping, {}, {}, false); }
  static StreamFrame unreadable(std::string error) { return with(Kind::unreadable, std::move(error), {}, false); }

 private:
  static StreamFrame with(Kind kind, std::string text, std::string summary, bool connected) {
    StreamFrame frame;
    frame.kind = kind;
    frame.text = std::move(text);
    frame.summary = std::move(summary);
    frame.connected = connected;
    return frame;
  }
};

// Everything by which the news and pattern clients differ.
struct StreamProfile {
  std::string_view name;          // "news", "pattern": in "Connecting to news WebSocket: {}"
  std::string_view title;         // "News", "Pattern": in "News consumer shutting down"
  std::string_view record_event;  // "new-news"
  std::string_view status_event;  // "news-connection-status"
  StreamFrame (*read_frame)(std::string_view text);
};

// Runs until the shutdown signal is set (or its sender is gone). Never fails.
boost::asio::awaitable<void> run_stream_consumer(StreamProfile profile, platform::WebWindow* app, StreamConfig first,
                                                 runtime::WatchReceiver<bool> shutdown,
                                                 std::shared_ptr<runtime::AsyncMutex<bool>> connected,
                                                 runtime::Receiver<StreamConfig> control,
                                                 StreamConsumerOptions options);

// The flag's value, copied under its lock, as the bare JSON boolean the page gets.
boost::asio::awaitable<std::string> connection_status_json(std::shared_ptr<runtime::AsyncMutex<bool>> connected);

}  // namespace tw::app
