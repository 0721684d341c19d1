// The one shared state of the back end, reached by commands and handed in pieces to the tasks.
#pragma once

#include "app/stream_config.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"

#include <filesystem>
#include <memory>

namespace tw::app {

// Capacity of each control channel: one unread message at most.
inline constexpr std::size_t control_channel_capacity = 1;

struct AppState {
  std::filesystem::path cache_path;
  std::shared_ptr<runtime::AsyncMutex<bool>> alert_status;
  std::shared_ptr<runtime::AsyncMutex<bool>> pattern_connected;
  std::shared_ptr<runtime::AsyncMutex<bool>> news_connected;
  runtime::WatchSender<bool> shutdown_tx;
  runtime::Sender<ConsumerConfig> alert_control_tx;
  runtime::Sender<StreamConfig> pattern_control_tx;
  runtime::Sender<StreamConfig> news_control_tx;
  std::shared_ptr<runtime::Notify> cache_notify;
};

}  // namespace tw::app
