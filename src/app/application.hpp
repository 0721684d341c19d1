// The running application: the shared state, the dispatcher and the long-running tasks,
// from setup to the shutdown sequence.
#pragma once

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "platform/web_window.hpp"
#include "runtime/task.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>

namespace tw::app {

// How long the shutdown sequence waits for the cache writer's final write at most.
inline constexpr std::chrono::seconds cache_flush_limit{5};

class Application {
 public:
  explicit Application(boost::asio::any_io_executor executor);

  // Runs once on the GUI thread, after the window exists and before the page's first call.
  void setup_app(platform::WebWindow& main_window);

  // The page's calls; on the GUI thread.
  bool invoke_handler(platform::PageCall call) { return dispatcher_.invoke_handler(std::move(call)); }

  // After the event loop has ended: raises the shutdown signal and waits for the cache
  // writer's final write.
  void shutdown();

 private:
  boost::asio::any_io_executor executor_;
  Dispatcher dispatcher_;
  std::unique_ptr<AppState> state_;
  runtime::Task cache_writer_;
};

}  // namespace tw::app
