// The alert supervisor: owns the one running alert stream client, serves its events one at a
// time, replaces it on request and stops it at shutdown.
#include "app/alert_supervisor.hpp"

#include "app/endpoints.hpp"
#include "model/news_context.hpp"
#include "runtime/log.hpp"
#include "runtime/select.hpp"

#include <chrono>
#include <optional>
#include <variant>

namespace tw::app {
namespace net = boost::asio;

std::string connection_status_event(bool connected, std::string_view transport) {
  if (!connected) return R"({"connected":false})";
  return R"({"connected":true,"protocol":")" + std::string(transport) + "\"}";
}

namespace {

struct RunningClient {
  runtime::WatchSender<bool> stop;
  runtime::Task task;
  core::EventReceiver events;
  std::string transport;

  // Raises the stop signal and cancels the task at once, without waiting for its end.
  void end() {
    stop.send(true);
    task.cancel();
  }
};

// The running client's next event, or its end: ready with nothing once its task has ended
// (its event channel closed) and every event it sent has been taken.
class ClientEventSource {
 public:
  using result_type = std::optional<core::ConsumerEvent>;
  explicit ClientEventSource(core::EventReceiver& events) : events_(&events) {}
  std::optional<result_type> try_take() {
    std::optional<core::ConsumerEvent> event;
    if (events_->poll(event) == runtime::ChannelPoll::empty) return std::nullopt;
    return result_type(std::move(event));
  }
  template <typename Executor>
  void arm(const std::shared_ptr<runtime::detail::Waiter>& waiter, const Executor&) {
    events_->arm(waiter);  // woken by the next event and by the channel's close
  }

 private:
  core::EventReceiver* events_;
};

RunningClient start_client(const ConsumerConfig& config, ClientFactory& clients) {
  auto [stop_tx, stop_rx] = runtime::make_watch<bool>(false);
  auto [events_tx, events_rx] = runtime::make_channel<core::ConsumerEvent>(core::consumer_event_capacity);
  runtime::Task task;
  if (is_quic_protocol(config.protocol)) {
    log::info(log::gui_target, "Starting QUIC alert consumer: {}", config.quic_url);
    task = clients.quic(config.quic_url, config.api_key, std::move(events_tx), std::move(stop_rx));
  } else {
    // A key that cannot travel in a URL never reaches the request line; the client then
    // fails each attempt and reports the stream as disconnected.
    std::string keyed = with_api_key(config.ws_url, config.api_key).value_or("");
    log::info(log::gui_target, "Starting WebSocket consumer: {}", config.ws_url);
    task = clients.websocket(std::move(keyed), std::move(events_tx), std::move(stop_rx));
  }
  return {std::move(stop_tx), std::move(task), std::move(events_rx), std::string(transport_name(config.protocol))};
}

net::awaitable<void> serve_event(core::ConsumerEvent event, const RunningClient& client, SupervisorHandles& handles) {
  platform::WebWindow* app = handles.alerts.app;
  if (auto* alert = std::get_if<model::AlertRow>(&event)) {
    co_await handle_alert(std::move(*alert), handles.alerts);
  } else if (auto* context = std::get_if<model::NewsContext>(&event)) {
    if (app) app->emit("news-context", model::news_context_to_json(*context));
  } else if (std::holds_alternative<core::StreamConnected>(event)) {
    *co_await handles.alert_status->lock() = true;
    if (app) app->emit("connection-status", connection_status_event(true, client.transport));
    log::info(log::gui_target, "Connected via {}", client.transport);
  } else {
    *co_await handles.alert_status->lock() = false;
    if (app) app->emit("connection-status", connection_status_event(false, client.transport));
    log::info(log::gui_target, "Disconnected from {}", client.transport);
  }
}

}  // namespace

net::awaitable<void> alert_supervisor_task(ConsumerConfig initial, runtime::WatchReceiver<bool> shutdown,
                                           runtime::Receiver<ConsumerConfig> control, SupervisorHandles handles) {
  ConsumerConfig config = std::move(initial);
  RunningClient client = start_client(config, handles.clients);
  // Set while the client's task has ended by itself: a new one starts then.
  std::optional<std::chrono::steady_clock::time_point> restart_at;

  for (;;) {
    // While the client runs, its events (or its end); once it has ended, the restart time.
    std::variant<std::optional<core::ConsumerEvent>, ConsumerConfig, bool> ready;
    if (!restart_at) {
      ready = co_await runtime::select(runtime::SelectOrder::random_start, ClientEventSource(client.events),
                                       runtime::on_receive(control), runtime::on_change(shutdown));
    } else {
      auto woke = co_await runtime::select(runtime::SelectOrder::random_start, runtime::on_deadline(*restart_at),
                                           runtime::on_receive(control), runtime::on_change(shutdown));
      if (woke.index() == 0) {
        restart_at.reset();
        client = start_client(config, handles.clients);
        continue;
      }
      if (woke.index() == 1) ready.emplace<1>(std::move(std::get<1>(woke)));
      else ready.emplace<2>(std::get<2>(woke));
    }
    switch (ready.index()) {
      case 0:
        if (auto& event = std::get<0>(ready)) {
          co_await serve_event(std::move(*event), client, handles);
        } else {
          // The client failed and is gone: the page must not keep showing a live stream.
          core::ConsumerEvent gone = core::StreamDisconnected{};
          co_await serve_event(std::move(gone), client, handles);
          restart_at = std::chrono::steady_clock::now() + handles.restart_delay;
        }
        break;
      case 1:
        restart_at.reset();
        log::info(log::gui_target, "Reconnect requested, stopping current consumer");
        client.end();
        config = std::move(std::get<1>(ready));
        // Events still queued for the old client go with its channel, unserved.
        client = start_client(config, handles.clients);
        break;
      case 2:
        // A change to false is only a wake-up; a gone sender counts as set.
        if (std::get<2>(ready) && !shutdown.borrow()) break;
        log::info(log::gui_target, "Consumer shutting down");
        client.end();
        co_return;
    }
  }
}

}  // namespace tw::app
