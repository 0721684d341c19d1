// The alert stream clients this build starts: WebSocket, and QUIC where it is built.
#include "app/alert_supervisor.hpp"

#include "core/ws_consumer.hpp"
#include "runtime/log.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/co_spawn.hpp>

namespace tw::app {
namespace net = boost::asio;

namespace {

// Until the QUIC transport is built, choosing it reports the stream as disconnected once and
// stays so until the next reconnect request.
net::awaitable<void> quic_unavailable(core::EventSender events, core::StopReceiver stop) {
  log::error(log::quic_consumer_target, "QUIC error: the QUIC transport is not built into this program");
  (void)co_await events.send(core::StreamDisconnected{});
  co_await runtime::wait_until_set(stop);
}

void log_client_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    log::error(log::gui_target, "Alert stream client failed: {}", error.what());
  }
}

}  // namespace

ClientFactory default_client_factory(net::any_io_executor executor) {
  ClientFactory clients;
  clients.websocket = [executor](std::string url, core::EventSender events, core::StopReceiver stop) {
    return runtime::spawn_task(
        executor,
        [url = std::move(url), events = std::move(events), stop = std::move(stop)]() mutable {
          return core::ws_consumer_task(std::move(url), std::move(events), std::move(stop));
        },
        log_client_failure);
  };
  clients.quic = [executor](std::string, std::optional<std::string>, core::EventSender events,
                            core::StopReceiver stop) {
    return runtime::spawn_task(
        executor,
        [events = std::move(events), stop = std::move(stop)]() mutable {
          return quic_unavailable(std::move(events), std::move(stop));
        },
        log_client_failure);
  };
  return clients;
}

}  // namespace tw::app
