// WebSocket client connection (ws:// and wss://) whose every wait can be cancelled or raced in a select.
#pragma once

#include "net/tls_context.hpp"
#include "runtime/waiter.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tw::net {

// Bounds name lookup, TCP connect, TLS handshake and the upgrade together.
inline constexpr std::chrono::seconds ws_connect_timeout{10};
// How long a closing handshake (ours or the server's) waits for the other side before the
// socket is dropped: a server that keeps the connection open must not hold up the reconnect.
inline constexpr std::chrono::seconds ws_close_timeout{1};
// Largest message read; an alert is about 2 KB, a news context a few KB.
inline constexpr std::size_t ws_read_message_max = 1024 * 1024;
// Dead peers surface through TCP keep-alive probes, since the stream has no read timeout.
inline constexpr std::chrono::seconds ws_keepalive_idle{30};
inline constexpr std::chrono::seconds ws_keepalive_interval{10};

struct WsOptions {
  TlsContextPtr tls;  // trust for wss://; the system's roots when null
  std::chrono::steady_clock::duration connect_timeout = ws_connect_timeout;
  std::chrono::steady_clock::duration close_timeout = ws_close_timeout;
  // The WebSocket library's own limit when empty.
  std::optional<std::size_t> read_message_max = ws_read_message_max;
  // TCP_NODELAY and keep-alive with these timings; off leaves the socket as the system made it.
  bool tune_socket = true;
  std::chrono::seconds keepalive_idle = ws_keepalive_idle;
  std::chrono::seconds keepalive_interval = ws_keepalive_interval;
  // When given: once it is raised (set, or its sender gone), no further connect step (name
  // lookup, TCP connect to each address, TLS, upgrade) starts, and connect() fails. It is looked
  // at before each step, and waited on only while the system's roots are read.
  std::optional<runtime::WatchReceiver<bool>> stop;
};

// Control frames seen while reading. Pings are answered by the connection itself (same payload).
enum class WsControl { ping, pong, close };
struct WsControlFrame {
  WsControl kind = WsControl::ping;
  std::string_view payload;            // ping/pong payload, or the close reason
  std::optional<std::uint16_t> code;   // close code; absent when the Close frame carried none
};
using WsControlHandler = std::function<void(const WsControlFrame&)>;

// What the socket options step achieved, read back from the socket.
struct WsSocketState {
  bool no_delay = false;
  bool keepalive = false;
  int keepalive_idle_s = 0;
  int keepalive_interval_s = 0;
};

namespace detail {
class WsImpl;

// An operation started at most once at a time and finished by its completion handler, on the
// connection's strand. Lets a select wait for it without owning it: a losing wait leaves it
// running, and its result is picked up by the next wait.
struct WsOp {
  bool in_flight = false;
  std::optional<boost::system::error_code> done;
  std::shared_ptr<runtime::detail::Waiter> waiter;

  void finish(boost::system::error_code ec);
};

// One call of WsConnection::next: completed once, by the read, the stop signal or cancellation.
struct WsNextWait;
}  // namespace detail

// A select() source (runtime/select.hpp) for one pending connection operation; result: its error code.
// `cancel`, when given, stops the operation in the very turn its wait is cancelled.
class WsOpSource {
 public:
  using result_type = boost::system::error_code;
  WsOpSource(std::shared_ptr<detail::WsImpl> impl, detail::WsOp* op, void (*start)(detail::WsImpl&),
             void (*cancel)(detail::WsImpl&) = nullptr)
      : impl_(std::move(impl)), op_(op), start_(start), cancel_(cancel) {}
  std::optional<boost::system::error_code> try_take();
  template <typename Executor>
  void arm(const std::shared_ptr<runtime::detail::Waiter>& waiter, const Executor&) {
    arm_waiter(waiter);
  }
  void on_cancel() noexcept;

 private:
  void arm_waiter(const std::shared_ptr<runtime::detail::Waiter>& waiter);
  std::shared_ptr<detail::WsImpl> impl_;
  detail::WsOp* op_;
  void (*start_)(detail::WsImpl&);
  void (*cancel_)(detail::WsImpl&);
};

// One open WebSocket connection. Must be used from one strand (the one of the coroutine that
// connected, e.g. a runtime::spawn_task task). Destroying it drops the TCP connection at once,
// also while an operation is still pending.
class WsConnection {
 public:
  // Resolves, connects, sets TCP_NODELAY and keep-alive, runs TLS (wss://, with SNI and host
  // check) and the upgrade, all within options.connect_timeout. The error is a text that never
  // repeats the URL (it may hold a key). Cancellable.
  static boost::asio::awaitable<boost::system::result<WsConnection, std::string>> connect(std::string url,
                                                                                       WsOptions options);

  WsConnection(WsConnection&&) noexcept = default;
  WsConnection& operator=(WsConnection&&) noexcept;
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;
  ~WsConnection();

  // The upgrade answer, e.g. 101 and "Switching Protocols".
  [[nodiscard]] unsigned handshake_status() const;
  [[nodiscard]] std::string handshake_reason() const;
  // Whether keep-alive with the idle time and probe interval could be switched on.
  [[nodiscard]] bool keepalive_enabled() const;
  [[nodiscard]] WsSocketState socket_state() const;

  // Called for every control frame while a read is pending; must not throw.
  void on_control(WsControlHandler handler);

  // Waits for the first of: a change of `stop` (tried first; the result is what changed()
  // would give: true for a new value, false once its sender is gone), or the next whole message
  // (the read's error code; the message is then in message() until the next call). A read that
  // loses stays pending for the next call. The read completes straight into the waiting
  // coroutine, without a further trip through the scheduler. Cancellable.
  boost::asio::awaitable<std::variant<bool, boost::system::error_code>> next(runtime::WatchReceiver<bool>& stop);
  [[nodiscard]] std::string_view message() const;
  [[nodiscard]] bool message_is_binary() const;

  // Sends one text frame; a failure is returned, never thrown. Cancellable.
  boost::asio::awaitable<boost::system::error_code> write_text(std::string text);
  // Sends a Close frame without code or reason and waits (at most close_timeout) for the
  // server's Close. Control frames are no longer reported. Cancellable.
  boost::asio::awaitable<boost::system::error_code> close();

 private:
  explicit WsConnection(std::shared_ptr<detail::WsImpl> impl) : impl_(std::move(impl)) {}
  void abort() noexcept;
  std::shared_ptr<detail::WsImpl> impl_;
};

// Text of a failed read for the log: the client's own description of the error.
[[nodiscard]] std::string describe_ws_error(const boost::system::error_code& ec);
// The server sent a Close frame.
[[nodiscard]] bool is_ws_closed_by_peer(const boost::system::error_code& ec);
// The connection ended (TCP FIN, TLS close_notify or a truncated TLS stream) without a Close frame.
[[nodiscard]] bool is_ws_end_of_stream(const boost::system::error_code& ec);

}  // namespace tw::net
