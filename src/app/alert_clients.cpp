// The alert stream clients this build starts: WebSocket and QUIC.
#include "app/alert_supervisor.hpp"

#include "core/quic_consumer.hpp"
#include "core/ws_consumer.hpp"
#include "runtime/log.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/co_spawn.hpp>

namespace tw::app {
namespace net = boost::asio;

namespace {

// The failure handler handed to spawn_task for both clients. Rethrowing the exception_ptr is how
// the handler reaches the std::exception inside it, so its what() text can be logged at ERROR.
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
  // Each call spawns a fresh task on the captured executor. The inner lambda is mutable so the
  // URL, event sender and stop receiver are moved into ws_consumer_task rather than copied.
  clients.websocket = [executor](std::string url, core::EventSender events, core::StopReceiver stop) {
    return runtime::spawn_task(
        executor,
        [url = std::move(url), events = std::move(events), stop = std::move(stop)]() mutable {
          return core::ws_consumer_task(std::move(url), std::move(events), std::move(stop));
        },
        log_client_failure);
  };
  // The API key is passed on its own, while the WebSocket client gets its key already inside the
  // URL.
  clients.quic = [executor](std::string quic_url, std::optional<std::string> api_key, core::EventSender events,
                            core::StopReceiver stop) {
    return runtime::spawn_task(
        executor,
        [quic_url = std::move(quic_url), api_key = std::move(api_key), events = std::move(events),
         stop = std::move(stop)]() mutable {
          return core::quic_consumer_task(std::move(quic_url), std::move(api_key), std::move(events), std::move(stop));
        },
        log_client_failure);
  };
  // Both members are filled; the supervisor picks one by the protocol setting.
  return clients;
}

}  // namespace tw::app
