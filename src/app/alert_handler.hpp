// Every alert from the stream client: tier filter, the alert list with its length limit, the
// cache writer's wake-up and the page's "new-alert" and "audio-alert".
#pragma once

#include "app/app_state.hpp"
#include "platform/web_window.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

namespace tw::app {

// Whether an alert of `tier` passes the threshold of the setting `min_tier` (upper-cased:
// "A" keeps A, "B" keeps A and B, anything else keeps every tier).
[[nodiscard]] bool tier_kept(std::string_view min_tier, model::AlertTier tier);

// The handles the handler works with; copies of those in AppState.
struct AlertHandles {
  platform::WebWindow* app = nullptr;
  std::shared_ptr<runtime::AsyncMutex<AlertList>> alert_list;
  std::shared_ptr<runtime::AsyncRwLock<RuntimeSettings>> settings;
  std::shared_ptr<runtime::Notify> cache_notify;
};

boost::asio::awaitable<void> handle_alert(model::AlertRow alert, AlertHandles handles);

}  // namespace tw::app
