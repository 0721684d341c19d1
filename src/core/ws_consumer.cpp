// WebSocket alert stream client: connect, read ServerMessages, report ConsumerEvents, reconnect.
#include "core/ws_consumer.hpp"

#include "model/server_message.hpp"
#include "runtime/log.hpp"
#include "runtime/select.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

namespace tw::core {

namespace asio = boost::asio;
namespace rt = tw::runtime;
using boost::system::error_code;
using CycleResult = boost::system::result<void, std::string>;

namespace {

constexpr auto target = log::ws_consumer_target;
// Parser errors quote server text; keep them readable but bounded.
constexpr std::size_t logged_error_limit = 300;

// Without a close code this gives "None". Code 1000 with reason "bye" gives: code 1000, reason
// "bye". The payload is escaped, since it is server text.
std::string describe_close(const tw::net::WsControlFrame& frame) {
  if (!frame.code) return "None";
  return fmt::format("code {}, reason \"{}\"", *frame.code, log::escape_server_text(frame.payload));
}

// Registered as the connection's control-frame callback. It only logs and sends nothing itself.
void log_control(const tw::net::WsControlFrame& frame) {
  switch (frame.kind) {
    case tw::net::WsControl::ping:
      log::info(target, "Received WS ping, sending WS pong");
      break;
    case tw::net::WsControl::pong:
      log::debug(target, "Received WebSocket pong");
      break;
    case tw::net::WsControl::close:
      log::info(target, "Alert WS: received Close frame from server: {}", describe_close(frame));
      break;
  }
}

// Acts on one text frame; only report sends and the text pong are awaited.
asio::awaitable<void> handle_text(tw::net::WsConnection& connection, EventSender& events, std::string_view text) {
  // A frame that fails to parse is logged and dropped; the connection stays open and reading goes
  // on.
  auto parsed = model::server_message_from_json(text);
  if (!parsed) {
    log::warn(target, "Failed to parse WebSocket message: {} - {}",
              log::escape_server_text(parsed.error(), logged_error_limit), log::escape_server_text(text));
    co_return;
  }
  if (auto* context = std::get_if<model::NewsContext>(&parsed->payload)) {
    log::debug(target, "Received NewsContext for {}", context->symbol);
  } else if (auto* status = std::get_if<model::StatusPayload>(&parsed->payload)) {
    log::debug(target, "Received status: connected={}", status->connected);
  }
  // True for an alert, news context or status, which report_message has already sent on. False
  // means a Ping, answered here with the text pong.
  if (co_await report_message(events, *parsed)) co_return;
  log::info(target, "Received app-level ping, sending text pong");
  // A broken connection shows up at the next read.
  (void)co_await connection.write_text(std::string(ws_text_pong));
}

}  // namespace

std::string url_without_api_key(std::string_view url) {
  const auto query_start = url.find('?');
  if (query_start == std::string_view::npos) return std::string(url);
  const auto fragment_start = url.find('#', query_start);
  const std::string_view query = url.substr(query_start + 1, fragment_start == std::string_view::npos
                                                                 ? std::string_view::npos
                                                                 : fragment_start - query_start - 1);
  std::string kept;
  std::size_t pos = 0;
  // Using <= lets the last parameter, which has no '&' after it, be visited; an empty query still
  // makes one empty pass.
  while (pos <= query.size()) {
    auto end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view param = query.substr(pos, end - pos);
    const std::string_view name = param.substr(0, param.find('='));
    if (name != "api_key" && !param.empty()) {
      if (!kept.empty()) kept.push_back('&');
      kept.append(param);
    }
    pos = end + 1;
  }
  std::string out(url.substr(0, query_start));
  if (!kept.empty()) out.append("?").append(kept);
  if (fragment_start != std::string_view::npos) out.append(url.substr(fragment_start));
  return out;
}

asio::awaitable<CycleResult> ws_connect_and_consume(std::string url, EventSender events, StopReceiver stop,
                                                   WsConsumerOptions options) {
  log::info(target, "Connecting to WebSocket: {}", url_without_api_key(url));
  tw::net::WsOptions connect_options;
  connect_options.tls = options.tls;
  connect_options.connect_timeout = options.connect_timeout;
  connect_options.read_message_max = options.read_message_max;
  // Not waited on while connecting, but a raised stop keeps every further step from starting.
  connect_options.stop = stop;
  auto connected = co_await tw::net::WsConnection::connect(std::move(url), std::move(connect_options));
  // A failed connect while stop is set counts as a stop, so the run loop returns quietly instead
  // of logging an error and reconnecting.
  if (!connected && rt::is_set(stop)) co_return CycleResult{};
  if (!connected) co_return connected.error();
  tw::net::WsConnection connection = std::move(*connected);

  log::info(target, "WebSocket connected (status: {} {}, TCP keepalive: {})", connection.handshake_status(),
            connection.handshake_reason(), connection.keepalive_enabled() ? "enabled" : "unavailable");
  connection.on_control(&log_control);
  // Connected is reported only after the handshake and once the control callback is in place.
  ConsumerEvent up = StreamConnected{};
  co_await report(events, std::move(up));

  for (;;) {
    // The stop signal is tried first, so it wins over frames already waiting.
    auto next = co_await connection.next(stop);
    if (next.index() == 0) {
      // A change of the stop value to false, with its sender alive, is not a stop; reading
      // resumes.
      if (!raised(std::get<0>(next), stop)) continue;
      log::info(target, "Shutdown signal received, closing WebSocket");
      (void)co_await connection.close();
      co_return boost::system::result<void, std::string>{};
    }
    const error_code read_error = std::get<1>(next);
    // The closed-by-peer check comes before end-of-stream and the generic error, so each case
    // keeps its own text.
    if (tw::net::is_ws_closed_by_peer(read_error)) co_return std::string("Connection closed by server");
    if (tw::net::is_ws_end_of_stream(read_error)) co_return std::string("WebSocket stream ended");
    if (read_error) co_return fmt::format("WebSocket receive error: {}", tw::net::describe_ws_error(read_error));

    if (connection.message_is_binary()) {
      log::debug(target, "Received binary message (ignored)");
      continue;
    }
    // Awaited before the next read, so frames are handled one at a time, in arrival order.
    co_await handle_text(connection, events, connection.message());
  }
}

asio::awaitable<void> ws_consumer_run(std::string url, EventSender events, StopReceiver stop,
                                     WsConsumerOptions options) {
  for (;;) {
    // Checked before every cycle, so a stop raised during the reconnect wait ends the task without
    // connecting again.
    if (rt::is_set(stop)) {
      log::info(target, "Shutdown requested, stopping WebSocket consumer");
      co_return;
    }
    auto cycle = co_await ws_connect_and_consume(url, events, stop, options);
    // A successful cycle only ever means the stop signal ended it.
    if (cycle) co_return;
    log::error(target, "WebSocket error: {}", cycle.error());
    ConsumerEvent down = StreamDisconnected{};
    // Sent after every failed cycle, including a connect that never reported Connected.
    co_await report(events, std::move(down));

    // Neither source is preferred; the first one tried is chosen at random each time.
    auto woke = co_await rt::select(rt::SelectOrder::random_start, rt::on_timeout(options.reconnect_delay),
                                    rt::on_change(stop));
    if (woke.index() == 0) {
      log::info(target, "Reconnecting to WebSocket...");
      continue;
    }
    // A stop change that is not raised falls through to the loop top. is_set is then false, so the
    // next cycle starts at once rather than after the rest of the delay.
    if (raised(std::get<1>(woke), stop)) co_return;
  }
}

// A plain function for the same reason as quic_consumer_task: no coroutine builds the options.
asio::awaitable<void> ws_consumer_task(std::string url, EventSender events, StopReceiver stop) {
  // The default-constructed options are what the supervisor's task always runs with.
  return ws_consumer_run(std::move(url), std::move(events), std::move(stop), WsConsumerOptions{});
}

}  // namespace tw::core
