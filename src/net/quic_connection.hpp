// QUIC client connection (ngtcp2 + GnuTLS over an Asio UDP socket) whose every wait can be cancelled.
#pragma once

#include "runtime/watch.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace tw::net {

inline constexpr std::string_view quic_alpn = "corvane-alerts";
// Bounds the QUIC and TLS handshake; a server that never answers fails the attempt then.
inline constexpr std::chrono::seconds quic_handshake_timeout{10};
inline constexpr std::chrono::seconds quic_idle_timeout{30};
// Server-opened unidirectional streams that may be open at once; one more is allowed for each
// stream the application has finished with, so a slow reader holds the server back.
inline constexpr std::uint64_t quic_max_uni_streams = 100;
// Room for the largest message accepted (4 length bytes and 1,000,000 bytes of text).
inline constexpr std::uint64_t quic_uni_stream_window = 1 << 20;
// Data buffered across streams not yet read; credited back as streams are finished with.
inline constexpr std::uint64_t quic_connection_window = 16 << 20;
inline constexpr std::uint64_t quic_control_stream_window = 64 << 10;

struct QuicOptions {
  std::string trusted_ca_file;  // PEM file of the roots to trust; the system's roots when empty
  std::chrono::steady_clock::duration handshake_timeout = quic_handshake_timeout;
  std::chrono::steady_clock::duration idle_timeout = quic_idle_timeout;
  std::string alpn = std::string(quic_alpn);  // the one protocol offered and required
  std::function<void(std::string_view)> trace;  // the QUIC stack's own debug lines, when set
};

namespace detail {
class QuicImpl;
}

// One unidirectional stream opened by the server. Destroying it lets go of the stream: unread
// data is refused (STOP_SENDING) and the server may open one more stream.
class QuicUniStream {
 public:
  QuicUniStream(QuicUniStream&& other) noexcept;
  QuicUniStream& operator=(QuicUniStream&&) = delete;
  QuicUniStream(const QuicUniStream&) = delete;
  QuicUniStream& operator=(const QuicUniStream&) = delete;
  ~QuicUniStream();

  [[nodiscard]] std::int64_t id() const { return id_; }

  // Fills `size` bytes at `out`; fails when the stream ends, is reset or the connection fails
  // first. Cancellable.
  boost::asio::awaitable<boost::system::result<void, std::string>> read_exact(char* out, std::size_t size);

 private:
  friend class QuicConnection;
  QuicUniStream(std::shared_ptr<detail::QuicImpl> impl, std::int64_t id) : impl_(std::move(impl)), id_(id) {}
  std::shared_ptr<detail::QuicImpl> impl_;
  std::int64_t id_;
};

// One established QUIC connection. Must be used from one strand (the one of the coroutine that
// connected, e.g. a runtime::spawn_task task). Destroying it closes the connection with
// application error code 0 and no reason, and releases the socket at once.
class QuicConnection {
 public:
  using ConnectResult = boost::system::result<QuicConnection, std::string>;

  // Binds a UDP socket to 0.0.0.0:0 and runs the handshake with `server` under `server_name`
  // (SNI unless it is an IP address; the certificate must name it; the ALPN must be agreed).
  // Waits for the first of: a change of `stop` (tried first; true for a new value, false once
  // its sender is gone), or the end of the attempt. The attempt is abandoned when stop wins.
  // Cancellable.
  static boost::asio::awaitable<std::variant<bool, ConnectResult>> connect(boost::asio::ip::udp::endpoint server,
                                                                          std::string server_name,
                                                                          QuicOptions options,
                                                                          runtime::WatchReceiver<bool>& stop);

  QuicConnection(QuicConnection&&) noexcept = default;
  QuicConnection& operator=(QuicConnection&&) = delete;
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;
  ~QuicConnection();

  [[nodiscard]] boost::asio::ip::udp::endpoint remote_endpoint() const;

  // Opens the one bidirectional stream the client uses.
  [[nodiscard]] boost::system::result<void, std::string> open_control_stream();
  // Queues bytes on the control stream and waits until the transport has taken all of them.
  // Cancellable.
  boost::asio::awaitable<boost::system::result<void, std::string>> write_control(std::string bytes);
  // The next byte the server sent on the control stream. Cancellable.
  boost::asio::awaitable<boost::system::result<char, std::string>> read_control_byte();

  // Waits for the first of: a change of `stop` (tried first, as in connect), or the next stream
  // the server opened (in stream order), or the failure of the connection (its error text).
  // Cancellable.
  boost::asio::awaitable<std::variant<bool, boost::system::result<QuicUniStream, std::string>>> next_uni_stream(
      runtime::WatchReceiver<bool>& stop);

  // Sends CONNECTION_CLOSE with an application error code and reason; the connection is unusable
  // afterwards.
  void close(std::uint64_t application_code, std::string_view reason);

 private:
  explicit QuicConnection(std::shared_ptr<detail::QuicImpl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<detail::QuicImpl> impl_;
};

}  // namespace tw::net
