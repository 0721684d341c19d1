// The news and pattern stream clients' shared connect loop: connect, read, report, follow new configurations, reconnect.
#include "app/stream_consumer.hpp"

#include "app/endpoints.hpp"
#include "core/ws_consumer.hpp"
#include "runtime/log.hpp"
#include "runtime/select.hpp"

#include <chrono>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>

namespace tw::app {

namespace asio = boost::asio;
namespace rt = tw::runtime;
using boost::system::error_code;

namespace {

constexpr auto target = log::gui_target;
// Reader errors quote server text; keep them readable but bounded.
constexpr std::size_t logged_error_limit = 300;
// How long the Close sent on leaving waits for the server's own Close before the socket goes.
constexpr std::chrono::milliseconds stream_close_wait{500};

struct Client {
  StreamProfile profile;
  platform::WebWindow* app;
  StreamConfig config;
  rt::WatchReceiver<bool> shutdown;
  std::shared_ptr<rt::AsyncMutex<bool>> connected;
  rt::Receiver<StreamConfig> control;
  StreamConsumerOptions options;
};

void emit(const Client& c, std::string_view event, std::string payload) {
  if (c.app) c.app->emit(std::string(event), std::move(payload));
}

// Store, release, then tell the page: the event never waits behind the lock.
asio::awaitable<void> report(Client& c, bool value) {
  {
    auto flag = co_await c.connected->lock();
    *flag = value;
  }
  emit(c, c.profile.status_event, value ? "true" : "false");
}

// Wakes `wake` once the shutdown signal changes or a configuration is queued. Nothing is
// consumed, so the connected phase can take the sources in its own order of precedence.
std::shared_ptr<rt::detail::Waiter> arm_interrupt(Client& c, const std::shared_ptr<rt::WatchSender<bool>>& wake,
                                                  const asio::any_io_executor& executor) {
  auto waiter = std::make_shared<rt::detail::Waiter>();
  waiter->set_handler(asio::bind_executor(executor, [wake](error_code) { wake->send(true); }));
  c.shutdown.arm(waiter);
  // A closed channel would wake at once and forever; it simply never delivers again.
  if (!c.control.is_closed()) c.control.arm(waiter);
  return waiter;
}

asio::awaitable<void> handle_text(Client& c, net::WsConnection& connection, std::string_view text) {
  StreamFrame frame = c.profile.read_frame(text);
  switch (frame.kind) {
    case StreamFrame::Kind::record:
      log::debug(target, "Received {}: {}", c.profile.name, frame.summary);
      emit(c, c.profile.record_event, std::move(frame.text));
      break;
    case StreamFrame::Kind::status:
      log::debug(target, "{} status: connected={}", c.profile.title, frame.connected);
      co_await report(c, frame.connected);
      break;
    case StreamFrame::Kind::ping: {
      log::info(target, "{}: app-level ping received, sending text pong", c.profile.title);
      // A broken connection shows up at the next read.
      std::string pong(stream_text_pong);
      (void)co_await connection.write_text(std::move(pong));
      break;
    }
    case StreamFrame::Kind::unreadable:
      log::warn(target, "Failed to parse {} message: {} - {}", c.profile.name,
                log::escape_server_text(frame.text, logged_error_limit), log::escape_server_text(text));
      break;
  }
}

enum class PhaseEnd { shutdown, reconnect };

// Precedence when several are ready: a shutdown change, then a new configuration, then the
// next frame.
asio::awaitable<PhaseEnd> connected_phase(Client& c, net::WsConnection& connection) {
  auto close_text = std::make_shared<std::string>("None");
  connection.on_control([title = c.profile.title, close_text](const net::WsControlFrame& frame) {
    if (frame.kind == net::WsControl::ping) {
      // The connection answers with the same payload itself.
      log::info(target, "{}: WS ping received, sending WS pong", title);
    } else if (frame.kind == net::WsControl::close) {
      *close_text = frame.code ? fmt::format("code {}, reason \"{}\"", *frame.code,
                                             log::escape_server_text(frame.payload))
                               : "None";
    }
  });
  auto [wake_sender, wake_rx] = rt::make_watch(false);
  const auto wake_tx = std::make_shared<rt::WatchSender<bool>>(std::move(wake_sender));
  const auto executor = co_await asio::this_coro::executor;

  for (;;) {
    if (auto changed = c.shutdown.poll_change()) {
      if (!*changed || rt::is_set(c.shutdown)) {
        log::info(target, "{} consumer shutting down", c.profile.title);
        (void)co_await connection.close();
        co_return PhaseEnd::shutdown;
      }
      continue;
    }
    if (auto config = c.control.try_receive()) {
      log::info(target, "{} consumer: reconnect requested with new config", c.profile.title);
      c.config = std::move(*config);
      (void)co_await connection.close();
      co_return PhaseEnd::reconnect;
    }

    auto interrupt = arm_interrupt(c, wake_tx, executor);
    auto next = co_await connection.next(wake_rx);
    (void)interrupt->claim();  // disarms it; a wake already posted only causes one more look
    if (next.index() == 0) continue;

    const error_code read_error = std::get<1>(next);
    if (net::is_ws_closed_by_peer(read_error)) {
      log::info(target, "{} WebSocket closed by server: {}", c.profile.title, *close_text);
      co_return PhaseEnd::reconnect;
    }
    if (net::is_ws_end_of_stream(read_error)) {
      log::info(target, "{} WebSocket stream ended", c.profile.title);
      co_return PhaseEnd::reconnect;
    }
    if (read_error) {
      log::error(target, "{} WebSocket error: {}", c.profile.title, net::describe_ws_error(read_error));
      co_return PhaseEnd::reconnect;
    }
    if (connection.message_is_binary()) continue;
    co_await handle_text(c, connection, connection.message());
  }
}

// One attempt with the current configuration; the key goes only into the URL that connects.
asio::awaitable<boost::system::result<net::WsConnection, std::string>> open_connection(const Client& c) {
  auto keyed = with_api_key(c.config.url, c.config.api_key);
  if (!keyed) co_return api_key_problem(c.config.api_key.value_or("")).value_or("invalid API key");
  net::WsOptions options;
  options.tls = c.options.tls;
  options.connect_timeout = c.options.connect_timeout;
  // Keep-alive as on the alert stream: these streams may be quiet for long, and without it a
  // connection whose path died (sleep, network change, a dropped NAT entry) is never noticed.
  options.keepalive_idle = c.options.keepalive_idle;
  options.keepalive_interval = c.options.keepalive_interval;
  // No message limit of ours. Leaving sends a Close and waits only briefly for the server's answer.
  options.read_message_max.reset();
  options.close_timeout = stream_close_wait;
  co_return co_await net::WsConnection::connect(std::move(*keyed), std::move(options));
}

}  // namespace

asio::awaitable<void> run_stream_consumer(StreamProfile profile, platform::WebWindow* app, StreamConfig first,
                                          rt::WatchReceiver<bool> shutdown,
                                          std::shared_ptr<rt::AsyncMutex<bool>> connected,
                                          rt::Receiver<StreamConfig> control, StreamConsumerOptions options) {
  Client c{profile, app, std::move(first), std::move(shutdown), std::move(connected), std::move(control),
           std::move(options)};
  for (;;) {
    if (rt::is_set(c.shutdown)) {
      log::info(target, "{} consumer shutdown requested", c.profile.title);
      co_return;
    }
    log::info(target, "Connecting to {} WebSocket: {}", c.profile.name, core::url_without_api_key(c.config.url));
    {
      auto attempt = co_await open_connection(c);
      if (!attempt) {
        log::error(target, "Failed to connect to {} WebSocket: {}", c.profile.name,
                   log::escape_server_text(attempt.error(), logged_error_limit));
        co_await report(c, false);
      } else {
        net::WsConnection connection = std::move(*attempt);
        log::info(target, "{} WebSocket connected (status: {} {})", c.profile.title, connection.handshake_status(),
                  connection.handshake_reason());
        co_await report(c, true);
        if (co_await connected_phase(c, connection) == PhaseEnd::shutdown) co_return;
        co_await report(c, false);
      }
    }

    auto woke = co_await rt::select(rt::SelectOrder::random_start, rt::on_timeout(c.options.reconnect_delay),
                                    rt::on_receive(c.control), rt::on_change(c.shutdown));
    switch (woke.index()) {
      case 0:
        log::info(target, "Reconnecting to {} WebSocket...", c.profile.name);
        break;
      case 1:
        log::info(target, "{} consumer: reconnect with new config (skipping delay)", c.profile.title);
        c.config = std::move(std::get<1>(woke));
        break;
      default:
        // A false change goes straight to the next attempt; a set or closed signal ends the task.
        if (!std::get<2>(woke) || rt::is_set(c.shutdown)) co_return;
        break;
    }
  }
}

asio::awaitable<std::string> connection_status_json(std::shared_ptr<rt::AsyncMutex<bool>> connected) {
  bool value = false;
  {
    auto flag = co_await connected->lock();
    value = *flag;
  }
  co_return value ? "true" : "false";
}

}  // namespace tw::app
