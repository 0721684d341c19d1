// WebSocket client connection (ws:// and wss://) whose every wait can be cancelled or raced in a select.
#include "net/ws_connection.hpp"

#include "net/connect_addresses.hpp"
#include "net/http_status.hpp"
#include "net/name_lookup.hpp"
#include "runtime/select.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <type_traits>

namespace tw::net {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Target {
  bool tls = false;
  std::string host_name;    // for resolving, SNI and the certificate check (no brackets)
  std::string port;
  std::string host_header;  // host[:port] as the upgrade request names it
  std::string path_and_query;
};

// Errors never repeat the URL: its query may hold the API key.
boost::system::result<Target, std::string> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fmt::format("URL error: {}", parsed.error().message());
  const auto& uri = *parsed;
  Target target;
  if (uri.scheme_id() == boost::urls::scheme::wss) {
    target.tls = true;
  } else if (uri.scheme_id() != boost::urls::scheme::ws) {
    return std::string("URL error: URL scheme not supported");
  }
  if (uri.encoded_host().empty()) return std::string("URL error: no host name in the URL");
  target.host_name = uri.host_type() == boost::urls::host_type::ipv6 ? std::string(uri.host_address())
                                                                      : std::string(uri.host());
  const char* default_port = target.tls ? "443" : "80";
  target.port = uri.has_port() && !uri.port().empty() ? std::string(uri.port()) : default_port;
  std::string host(uri.encoded_host_and_port().substr(0, uri.encoded_host().size()));
  target.host_header = target.port == default_port ? host : host + ":" + target.port;
  target.path_and_query = uri.encoded_path().empty() ? "/" : std::string(uri.encoded_path());
  if (uri.has_query()) target.path_and_query += "?" + std::string(uri.encoded_query());
  return target;
}

std::string describe_tls_failure(const error_code& ec, SSL* connection) {
  long verify = SSL_get_verify_result(connection);
  if (verify != X509_V_OK) {
    return fmt::format("TLS error: certificate verify failed: {}", X509_verify_cert_error_string(verify));
  }
  return fmt::format("TLS error: {}", ec.message());
}

// TCP_NODELAY (failure ignored), then keep-alive with the options' idle time and probe interval.
bool set_socket_options(tcp::socket& socket, const WsOptions& options) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  const int fd = socket.native_handle();
  const int on = 1;
  const int idle = static_cast<int>(options.keepalive_idle.count());
  const int interval = static_cast<int>(options.keepalive_interval.count());
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

int read_int_option(int fd, int level, int name) {
  int value = 0;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
}

}  // namespace

namespace detail {

void WsOp::finish(error_code ec) {
  in_flight = false;
  done = ec;
  if (auto woken = std::move(waiter)) runtime::detail::wake_now(woken);
}

// Everything runs on the connection's strand, so `done` needs no lock.
struct WsNextWait {
  static constexpr int stop_changed = 0, read_done = 1, cancelled = -1;
  net::any_completion_handler<void(error_code, int)> handler;
  std::shared_ptr<runtime::detail::Waiter> stop_waiter;
  bool done = false;

  void complete(error_code ec, int which) {
    if (done) return;
    done = true;
    // Claimed here so the watch drops it; a no-op when the stop side is the one completing.
    // Letting go of it breaks the cycle through its handler, which holds this wait.
    (void)stop_waiter->claim();
    stop_waiter.reset();
    auto resume = std::move(handler);
    std::move(resume)(ec, which);
  }
};

// Everything one connection holds; shared with the completion handlers of its pending
// operations, so a connection dropped mid-operation stays valid until they have finished.
class WsImpl : public std::enable_shared_from_this<WsImpl> {
 public:
  explicit WsImpl(Target target, WsOptions options) : target(std::move(target)), options(std::move(options)) {}
  WsImpl(const WsImpl&) = delete;
  WsImpl& operator=(const WsImpl&) = delete;
  virtual ~WsImpl() = default;

  virtual void start_connect() = 0;
  virtual void start_read() = 0;
  virtual void start_write() = 0;
  virtual void start_close() = 0;
  // Ends the running connect steps: no further step starts, the pending one is cancelled.
  virtual void cancel_connect() noexcept = 0;
  virtual void abort() noexcept = 0;
  [[nodiscard]] virtual WsSocketState socket_state() const = 0;

  void report_control(const WsControlFrame& frame) {
    if (control && !closing) control(frame);
  }

  // The owner's stop signal is raised: no further connect step may start.
  [[nodiscard]] bool stopped() const { return options.stop && runtime::is_set(*options.stop); }
  error_code stop_here() {
    connect_error = "IO error: connection attempt stopped";
    return net::error::operation_aborted;
  }

  Target target;
  WsOptions options;
  std::chrono::steady_clock::time_point deadline;  // of the connect steps
  WsOp connect_op, read_op, write_op, close_op;
  std::string connect_error;
  unsigned status = 0;
  bool keepalive = false;
  bool closing = false;
  bool peer_closed = false;  // a Close frame came from the server
  bool binary = false;
  beast::flat_buffer buffer;
  std::string outgoing;
  WsControlHandler control;
  std::shared_ptr<WsNextWait> read_wait;  // a next() call the pending read completes directly
};

template <typename Ws>
class WsStreamImpl final : public WsImpl {
 public:
  static constexpr bool tls = std::is_same_v<Ws, TlsWs>;

  WsStreamImpl(const net::any_io_executor& executor, Target target, WsOptions options)
      : WsImpl(std::move(target), std::move(options)), ws_(make_ws(executor, this->options)) {}

  void start_connect() override {
    net::co_spawn(ws_.get_executor(), connect_steps(shared()),
                  net::bind_cancellation_slot(connect_cancel_.slot(), [self = shared()](std::exception_ptr failure,
                                                                                         error_code ec) {
                    if (failure) {
                      ec = net::error::operation_aborted;
                      self->connect_error = "IO error: connection attempt failed";
                    }
                    self->connect_op.finish(ec);
                  }));
  }

  void start_read() override {
    buffer.clear();
    ws_.async_read(buffer, [self = shared()](error_code ec, std::size_t) {
      self->binary = self->ws_.got_binary();
      // After the server's Close the read ends only once the connection is down. A server that
      // drops TCP at once (no TLS close_notify, or a reset before our answering Close got out)
      // fails that teardown; the connection was still closed by the server.
      if (ec && self->peer_closed && !self->closing) ec = websocket::error::closed;
      auto wait = std::exchange(self->read_wait, nullptr);
      if (wait && !wait->done) {
        self->read_op.in_flight = false;
        wait->complete(ec, WsNextWait::read_done);
      } else {
        self->read_op.finish(ec);
      }
    });
  }

  void start_write() override {
    ws_.text(true);
    ws_.async_write(net::buffer(outgoing), [self = shared()](error_code ec, std::size_t) { self->write_op.finish(ec); });
  }

  void start_close() override {
    ws_.async_close(websocket::close_reason{}, [self = shared()](error_code ec) { self->close_op.finish(ec); });
  }

  // Runs on the connection's strand, like the steps themselves: their cancellation state is
  // set before they run again, so a step about to start (a TCP connect after the lookup's
  // answer) sees it and throws instead of sending anything.
  void cancel_connect() noexcept override {
    if (connect_op.in_flight) connect_cancel_.emit(net::cancellation_type::terminal);
  }

  // Ends the connect steps wherever they stand, the lookup included: an answer that comes
  // later must not open a socket for a connection nobody holds any more.
  void abort() noexcept override {
    cancel_connect();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  WsSocketState socket_state() const override {
    const int fd = beast::get_lowest_layer(const_cast<Ws&>(ws_)).socket().native_handle();
    WsSocketState state;
    state.no_delay = read_int_option(fd, IPPROTO_TCP, TCP_NODELAY) > 0;
    state.keepalive = read_int_option(fd, SOL_SOCKET, SO_KEEPALIVE) > 0;
    state.keepalive_idle_s = read_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    state.keepalive_interval_s = read_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    return state;
  }

 private:
  static Ws make_ws(const net::any_io_executor& executor, const WsOptions& options) {
    if constexpr (tls) {
      return Ws(executor, *options.tls);
    } else {
      return Ws(executor);
    }
  }

  std::shared_ptr<WsStreamImpl> shared() { return std::static_pointer_cast<WsStreamImpl>(shared_from_this()); }

  // Runs as its own coroutine so that a connect deadline or a cancellation only needs abort().
  static net::awaitable<error_code> connect_steps(std::shared_ptr<WsStreamImpl> self) {
    auto& ws = self->ws_;
    const Target& target = self->target;
    if (self->stopped()) co_return self->stop_here();
    auto found = co_await lookup_host(target.host_name, target.port, self->deadline);
    // Cancelled or stopped while the answer was on its way: it must not lead to a socket.
    const net::cancellation_state cancel_state = co_await net::this_coro::cancellation_state;
    if (cancel_state.cancelled() != net::cancellation_type::none) co_return net::error::operation_aborted;
    if (self->stopped()) co_return self->stop_here();
    if (found.error) {
      self->connect_error = fmt::format("IO error: failed to look up address information: {}", found.error.message());
      co_return found.error;
    }
    auto& tcp_layer = beast::get_lowest_layer(ws);
    std::function<bool()> stopped = [impl = self.get()] { return impl->stopped(); };  // self outlives the call
    auto connect_error = co_await connect_in_turn(tcp_layer, found.endpoints, self->deadline, std::move(stopped));
    // The WebSocket layer keeps its own time limits from here on.
    tcp_layer.expires_never();
    if (connect_error) {
      if (self->stopped()) co_return self->stop_here();
      self->connect_error = fmt::format("IO error: {}", describe_ws_error(connect_error));
      co_return connect_error;
    }
    if (self->options.tune_socket) self->keepalive = set_socket_options(tcp_layer.socket(), self->options);

    if (self->stopped()) co_return self->stop_here();

    if constexpr (tls) {
      if (auto setup_error = prepare_tls_client(ws.next_layer().native_handle(), target.host_name)) {
        self->connect_error = fmt::format("TLS error: {}", setup_error.message());
        co_return setup_error;
      }
      auto [tls_error] = co_await ws.next_layer().async_handshake(net::ssl::stream_base::client, use_tuple);
      if (tls_error) {
        self->connect_error = describe_tls_failure(tls_error, ws.next_layer().native_handle());
        co_return tls_error;
      }
    }

    if (self->options.read_message_max) ws.read_message_max(*self->options.read_message_max);
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = self->options.connect_timeout;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    ws.control_callback([weak = std::weak_ptr<WsStreamImpl>(self)](websocket::frame_type kind, beast::string_view payload) {
      auto self = weak.lock();
      if (!self) return;
      WsControlFrame frame;
      frame.payload = std::string_view(payload.data(), payload.size());
      switch (kind) {
        case websocket::frame_type::ping: frame.kind = WsControl::ping; break;
        case websocket::frame_type::pong: frame.kind = WsControl::pong; break;
        case websocket::frame_type::close: {
          frame.kind = WsControl::close;
          self->peer_closed = true;
          const auto& reason = self->ws_.reason();
          if (reason.code != websocket::close_code::none) frame.code = static_cast<std::uint16_t>(reason.code);
          break;
        }
      }
      self->report_control(frame);
    });

    websocket::response_type response;
    if (self->stopped()) co_return self->stop_here();
    auto [upgrade_error] = co_await ws.async_handshake(response, target.host_header, target.path_and_query, use_tuple);
    if (upgrade_error) {
      if (upgrade_error == websocket::error::upgrade_declined && response.result_int() != 101 &&
          response.result_int() != 0) {
        self->connect_error = fmt::format("HTTP error: {}", status_text(response.result_int()));
      } else {
        self->connect_error = fmt::format("WebSocket handshake error: {}", describe_ws_error(upgrade_error));
      }
      co_return upgrade_error;
    }
    self->status = response.result_int();
    // From here on the handshake limit bounds only our closing handshake.
    limits.handshake_timeout = self->options.close_timeout;
    ws.set_option(limits);
    co_return error_code{};
  }

  Ws ws_;
  net::cancellation_signal connect_cancel_;  // of the running connect steps
};

}  // namespace detail

std::optional<error_code> WsOpSource::try_take() {
  if (!op_->done) return std::nullopt;
  auto ec = *op_->done;
  op_->done.reset();
  return ec;
}

void WsOpSource::on_cancel() noexcept {
  if (cancel_) cancel_(*impl_);
}

void WsOpSource::arm_waiter(const std::shared_ptr<runtime::detail::Waiter>& waiter) {
  op_->waiter = waiter;
  if (!op_->in_flight) {
    op_->in_flight = true;
    start_(*impl_);
  }
}

namespace {

void start_connect(detail::WsImpl& impl) { impl.start_connect(); }
void cancel_connect(detail::WsImpl& impl) { impl.cancel_connect(); }
void start_write(detail::WsImpl& impl) { impl.start_write(); }
void start_close(detail::WsImpl& impl) { impl.start_close(); }

}  // namespace

net::awaitable<boost::system::result<WsConnection, std::string>> WsConnection::connect(std::string url,
                                                                                    WsOptions options) {
  auto target = parse_target(url);
  if (!target) co_return target.error();
  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;
  auto executor = co_await net::this_coro::executor;

  std::shared_ptr<detail::WsImpl> impl;
  if (target->tls) {
    if (!options.tls) {
      // Reading the system's roots counts within the connect's time, and a stop ends the wait.
      runtime::WatchReceiver<bool>* stop = options.stop ? &*options.stop : nullptr;
      for (;;) {
        if (options.stop && runtime::is_set(*options.stop)) co_return std::string("IO error: connection attempt stopped");
        auto waited = co_await system_client_tls_context(deadline, stop);
        if (waited.index() == 0) continue;  // the stop changed: looked at again above
        if (waited.index() == 2) co_return std::string("IO error: connection timed out");
        auto& context = std::get<1>(waited);
        if (!context) co_return std::move(context.error());
        options.tls = std::move(*context);
        break;
      }
    }
    impl = std::make_shared<detail::WsStreamImpl<TlsWs>>(executor, std::move(*target), std::move(options));
  } else {
    impl = std::make_shared<detail::WsStreamImpl<PlainWs>>(executor, std::move(*target), std::move(options));
  }
  impl->deadline = deadline;
  WsConnection connection(impl);  // drops the socket on every early exit, cancellation included

  auto outcome = co_await runtime::select(runtime::SelectOrder::given,
                                          WsOpSource(impl, &impl->connect_op, &start_connect, &cancel_connect),
                                          runtime::on_deadline(deadline));
  if (outcome.index() == 1) co_return std::string("IO error: connection timed out");
  if (std::get<0>(outcome)) co_return impl->connect_error;
  co_return std::move(connection);
}

WsConnection& WsConnection::operator=(WsConnection&& other) noexcept {
  if (this != &other) {
    abort();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

WsConnection::~WsConnection() { abort(); }

void WsConnection::abort() noexcept {
  if (impl_) impl_->abort();
}

unsigned WsConnection::handshake_status() const { return impl_->status; }
std::string WsConnection::handshake_reason() const { return std::string(reason_phrase(impl_->status)); }
bool WsConnection::keepalive_enabled() const { return impl_->keepalive; }
WsSocketState WsConnection::socket_state() const { return impl_->socket_state(); }

void WsConnection::on_control(WsControlHandler handler) { impl_->control = std::move(handler); }

net::awaitable<std::variant<bool, error_code>> WsConnection::next(runtime::WatchReceiver<bool>& stop) {
  using Next = std::variant<bool, error_code>;
  for (;;) {
    if (auto changed = stop.poll_change()) co_return Next(std::in_place_index<0>, *changed);
    auto& op = impl_->read_op;
    if (op.done) {
      const auto ec = *op.done;
      op.done.reset();
      co_return Next(std::in_place_index<1>, ec);
    }
    auto executor = co_await net::this_coro::executor;
    auto impl = impl_;
    auto [ec, which] = co_await net::async_initiate<decltype(use_tuple), void(error_code, int)>(
        [&](auto handler) {
          auto wait = std::make_shared<detail::WsNextWait>();
          auto slot = net::get_associated_cancellation_slot(handler);
          wait->handler = std::move(handler);
          wait->stop_waiter = std::make_shared<runtime::detail::Waiter>();
          wait->stop_waiter->set_handler(net::bind_executor(
              executor, [wait](error_code) { wait->complete({}, detail::WsNextWait::stop_changed); }));
          if (slot.is_connected()) {
            slot.assign([wait, executor](net::cancellation_type_t) {
              net::dispatch(executor, [wait] {
                wait->complete(net::error::operation_aborted, detail::WsNextWait::cancelled);
              });
            });
          }
          impl->read_wait = wait;
          stop.arm(wait->stop_waiter);
          if (!op.in_flight) {
            op.in_flight = true;
            impl->start_read();
          }
        },
        use_tuple);
    if (which == detail::WsNextWait::cancelled) throw boost::system::system_error(ec);
    if (which == detail::WsNextWait::read_done) {
      op.done.reset();
      co_return Next(std::in_place_index<1>, ec);
    }
    // The stop signal moved: the next pass reads what changed.
  }
}

std::string_view WsConnection::message() const {
  auto data = impl_->buffer.cdata();
  return {static_cast<const char*>(data.data()), data.size()};
}

bool WsConnection::message_is_binary() const { return impl_->binary; }

net::awaitable<error_code> WsConnection::write_text(std::string text) {
  impl_->outgoing = std::move(text);
  auto outcome =
      co_await runtime::select(runtime::SelectOrder::given, WsOpSource(impl_, &impl_->write_op, &start_write));
  co_return std::get<0>(outcome);
}

net::awaitable<error_code> WsConnection::close() {
  impl_->closing = true;
  // The stream's own closing limit applies; the deadline only guards against it not firing.
  const auto guard = impl_->options.close_timeout + std::chrono::seconds(1);
  auto outcome = co_await runtime::select(runtime::SelectOrder::given,
                                          WsOpSource(impl_, &impl_->close_op, &start_close),
                                          runtime::on_timeout(guard));
  if (outcome.index() == 1) {
    abort();
    co_return error_code(net::error::timed_out);
  }
  co_return std::get<0>(outcome);
}

std::string describe_ws_error(const error_code& ec) {
  if (ec == beast::error::timeout) return "operation timed out";
  return ec.message();
}

bool is_ws_closed_by_peer(const error_code& ec) { return ec == websocket::error::closed; }

bool is_ws_end_of_stream(const error_code& ec) {
  return ec == net::error::eof || ec == net::ssl::error::stream_truncated;
}

}  // namespace tw::net
