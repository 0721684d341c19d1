// The running application: the shared state, the dispatcher and the long-running tasks,
// from setup to the shutdown sequence.
#pragma once

#include "app/alert_supervisor.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/settings_store.hpp"
#include "platform/web_window.hpp"
#include "runtime/task.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace tw::app {

// How long the shutdown sequence waits for the cache writer's final write at most: a shutdown
// during the writer's 5-second delay first finishes that write, then makes the final one.
inline constexpr std::chrono::seconds cache_flush_limit{12};

class Application {
 public:
  Application(boost::asio::any_io_executor executor, std::shared_ptr<SettingsStore> settings_store,
              ClientFactory clients);

  // Runs once on the GUI thread, after the window exists. Settings and cache are loaded on
  // the runtime (the keyring answers asynchronously); the page loads once the state is
  // registered, so no call arrives before.
  void setup_app(platform::WebWindow& main_window, std::function<void()> page_may_load);

  // The page's calls; on the GUI thread.
  bool invoke_handler(platform::PageCall call) { return dispatcher_.invoke_handler(std::move(call)); }

  // After the event loop has ended: raises the shutdown signal and waits for the cache
  // writer's final write.
  void shutdown();

 private:
  boost::asio::awaitable<void> setup_steps(platform::WebWindow* main_window);

  boost::asio::any_io_executor executor_;
  Dispatcher dispatcher_;
  std::shared_ptr<SettingsStore> settings_store_;
  ClientFactory clients_;
  std::unique_ptr<AppState> state_;
  std::atomic<bool> set_up_{false};
  runtime::Task cache_writer_;
};

// A path as the log shows it: "Some(\"...\")" with backslashes, quotes and control
// characters escaped.
[[nodiscard]] std::string debug_path(const std::filesystem::path& path);

}  // namespace tw::app
