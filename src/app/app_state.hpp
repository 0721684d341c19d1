// The one shared state of the back end, reached by commands and handed in pieces to the tasks.
#pragma once

#include "app/settings.hpp"
#include "app/settings_store.hpp"
#include "app/stream_config.hpp"
#include "model/alert_row.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/async_rwlock.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"

#include <deque>
#include <filesystem>
#include <memory>

namespace tw::app {

// Capacity of each control channel: one unread message at most.
inline constexpr std::size_t control_channel_capacity = 1;

// The alerts in memory, oldest first.
using AlertList = std::deque<model::AlertRow>;

struct AppState {
  std::filesystem::path cache_path;
  std::shared_ptr<runtime::AsyncMutex<AlertList>> alert_list;
  std::shared_ptr<runtime::AsyncMutex<bool>> alert_status;
  std::shared_ptr<runtime::AsyncMutex<bool>> pattern_connected;
  std::shared_ptr<runtime::AsyncMutex<bool>> news_connected;
  runtime::WatchSender<bool> shutdown_tx;
  std::shared_ptr<runtime::AsyncRwLock<RuntimeSettings>> settings;
  runtime::Sender<ConsumerConfig> alert_control_tx;
  runtime::Sender<StreamConfig> pattern_control_tx;
  runtime::Sender<StreamConfig> news_control_tx;
  std::shared_ptr<runtime::Notify> cache_notify;
  // Where the settings file and the key live; used by the settings commands.
  std::shared_ptr<SettingsStore> settings_store;
};

}  // namespace tw::app
