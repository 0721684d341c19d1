// The alert supervisor: owns the one running alert stream client, serves its events one at a
// time, replaces it on request and stops it at shutdown.
#pragma once

#include "app/alert_handler.hpp"
#include "app/app_state.hpp"
#include "core/consumer_event.hpp"
#include "runtime/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::app {

// True exactly when the setting `protocol` is "quic" (case-sensitive, nothing trimmed).
[[nodiscard]] constexpr bool is_quic_protocol(std::string_view protocol) { return protocol == "quic"; }

[[nodiscard]] constexpr std::string_view transport_name(std::string_view protocol) {
  return is_quic_protocol(protocol) ? "QUIC" : "WebSocket";
}

// The "connection-status" payload: "protocol" only while connected.
[[nodiscard]] std::string connection_status_event(bool connected, std::string_view transport);

// Starts the alert stream clients, each as its own task.
struct ClientFactory {
  std::function<runtime::Task(std::string keyed_url, core::EventSender, core::StopReceiver)> websocket;
  std::function<runtime::Task(std::string quic_url, std::optional<std::string> api_key, core::EventSender,
                              core::StopReceiver)>
      quic;
};

// The clients of this build on the given executor.
ClientFactory default_client_factory(boost::asio::any_io_executor executor);

// How long a client whose task ended by itself (a failure) stays down before a new one starts.
inline constexpr std::chrono::seconds alert_client_restart_delay{5};

struct SupervisorHandles {
  AlertHandles alerts;  // what handle_alert needs, and the page for the events
  std::shared_ptr<runtime::AsyncMutex<bool>> alert_status;
  ClientFactory clients;
  std::chrono::steady_clock::duration restart_delay = alert_client_restart_delay;  // shorter in tests
};

boost::asio::awaitable<void> alert_supervisor_task(ConsumerConfig initial, runtime::WatchReceiver<bool> shutdown,
                                                   runtime::Receiver<ConsumerConfig> control,
                                                   SupervisorHandles handles);

}  // namespace tw::app
