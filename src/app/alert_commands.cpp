// The page's alert list and connection commands: get_alerts, clear_alerts,
// get_connection_status and reconnect.
#include "app/alert_commands.hpp"

#include "app/alert_cache.hpp"
#include "app/alert_supervisor.hpp"
#include "app/app_state.hpp"
#include "app/endpoints.hpp"
#include "runtime/log.hpp"

namespace tw::app {
namespace net = boost::asio;

ConsumerConfig alert_consumer_config(const RuntimeSettings& settings) {
  return {websocket_url_for(api_base_url(settings), alerts_stream_path), settings.protocol, settings.quic_url,
          settings.api_key};
}

StreamConfig stream_config(const RuntimeSettings& settings, std::string_view path) {
  return {websocket_url_for(api_base_url(settings), path), settings.api_key};
}

net::awaitable<CommandResult> get_alerts(CommandCall call) {
  std::vector<model::AlertRow> newest_first;
  {
    auto list = co_await call.state->alert_list->lock();
    newest_first.assign(list->rbegin(), list->rend());
  }
  co_return CommandResult::json(model::alert_rows_to_json(newest_first));
}

net::awaitable<CommandResult> clear_alerts(CommandCall call) {
  auto list = co_await call.state->alert_list->lock();
  list->clear();
  // Under the list lock, so a cache write that copies the list afterwards finds it empty.
  clear_alert_cache(call.state->cache_path);
  co_return CommandResult::null();
}

net::awaitable<CommandResult> get_connection_status(CommandCall call) {
  bool connected = *co_await call.state->alert_status->lock();
  std::string transport;
  {
    auto settings = co_await call.state->settings->read();
    transport = transport_name(settings->protocol);
  }
  co_return CommandResult::json(std::string(R"({"connected":)") + (connected ? "true" : "false") +
                                R"(,"protocol":")" + transport + "\"}");
}

net::awaitable<CommandResult> reconnect(CommandCall call) {
  AppState& state = *call.state;
  // In turn with the sends of update_settings: a snapshot taken before a save and sent after
  // it would put the streams back on the old settings. Never waits on the keyring.
  auto streams_in_turn = co_await state.settings_store->streams_mutex().lock();
  ConsumerConfig alert_config;
  StreamConfig pattern_config, news_config;
  std::optional<ConnectionSettings> told;
  {
    // One snapshot serves all three messages; no lock is held while a send waits for room.
    auto settings = co_await state.settings->read();
    alert_config = alert_consumer_config(*settings);
    pattern_config = stream_config(*settings, patterns_stream_path);
    news_config = stream_config(*settings, news_stream_path);
    told = ConnectionSettings::of(*settings);
  }
  log::info(log::gui_target, "Manual reconnect requested (all consumers)");
  auto alert_tx = state.alert_control_tx;
  if (!co_await alert_tx.send(std::move(alert_config))) co_return CommandResult::error("channel closed");
  auto pattern_tx = state.pattern_control_tx;
  (void)co_await pattern_tx.send(std::move(pattern_config));
  auto news_tx = state.news_control_tx;
  (void)co_await news_tx.send(std::move(news_config));
  // What the streams now run with, for the change detection of update_settings.
  state.settings_store->note_streams_told(std::move(*told));
  co_return CommandResult::null();
}

}  // namespace tw::app
