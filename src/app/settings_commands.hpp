// The page's settings commands: read the whole record, replace it.
#pragma once

#include "app/command_result.hpp"
#include "app/settings.hpp"
#include "app/settings_store.hpp"
#include "app/stream_config.hpp"
#include "runtime/async_rwlock.hpp"
#include "runtime/channel.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace tw::app {

// The shared objects the settings commands use; copies of the handles held by the
// application state.
struct SettingsHandles {
  std::shared_ptr<runtime::AsyncRwLock<RuntimeSettings>> settings;
  std::shared_ptr<SettingsStore> store;
  runtime::Sender<ConsumerConfig> alert_control_tx;
  runtime::Sender<StreamConfig> pattern_control_tx;
  runtime::Sender<StreamConfig> news_control_tx;

  template <typename State>
  static SettingsHandles of(State& state) {
    return {state.settings, state.settings_store, state.alert_control_tx, state.pattern_control_tx,
            state.news_control_tx};
  }
};

// An optional text the way the log shows it: None, or Some("...") with quotes and
// backslashes escaped.
[[nodiscard]] std::string debug_optional_text(const std::optional<std::string>& text);

// The whole record as compact JSON, with the API key held in memory.
[[nodiscard]] boost::asio::awaitable<CommandResult> get_settings(SettingsHandles handles);

// Replaces the record, stores or deletes the key, saves the file and, when a
// connection setting differs from what the streams were last given, sends the
// three stream clients their new configuration. Overlapping calls run one at a time; a
// reconnect waits only for the sends, never for the keyring.
[[nodiscard]] boost::asio::awaitable<CommandResult> update_settings(SettingsHandles handles, RuntimeSettings settings);

// Forms taking the application state (which holds `settings`, `settings_store` and the
// three control channel senders).
template <typename State>
[[nodiscard]] boost::asio::awaitable<CommandResult> get_settings(State& state) {
  return get_settings(SettingsHandles::of(state));
}
template <typename State>
[[nodiscard]] boost::asio::awaitable<CommandResult> update_settings(State& state, RuntimeSettings settings) {
  return update_settings(SettingsHandles::of(state), std::move(settings));
}

}  // namespace tw::app
