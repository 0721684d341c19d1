// The running application: setup of the shared state and tasks, and the shutdown sequence.
#include "app/application.hpp"

#include "app/version.hpp"
#include "runtime/log.hpp"

namespace tw::app {

Application::Application(boost::asio::any_io_executor executor)
    : executor_(executor), dispatcher_(executor, built_commands()) {}

void Application::setup_app(platform::WebWindow& main_window) {
  auto [shutdown_tx, shutdown_rx] = runtime::make_watch<bool>(false);
  auto [alert_control_tx, alert_control_rx] = runtime::make_channel<ConsumerConfig>(control_channel_capacity);
  auto [pattern_control_tx, pattern_control_rx] = runtime::make_channel<StreamConfig>(control_channel_capacity);
  auto [news_control_tx, news_control_rx] = runtime::make_channel<StreamConfig>(control_channel_capacity);

  state_ = std::make_unique<AppState>(AppState{
      .cache_path = {},
      .alert_status = std::make_shared<runtime::AsyncMutex<bool>>(false),
      .pattern_connected = std::make_shared<runtime::AsyncMutex<bool>>(false),
      .news_connected = std::make_shared<runtime::AsyncMutex<bool>>(false),
      .shutdown_tx = std::move(shutdown_tx),
      .alert_control_tx = std::move(alert_control_tx),
      .pattern_control_tx = std::move(pattern_control_tx),
      .news_control_tx = std::move(news_control_tx),
      .cache_notify = std::make_shared<runtime::Notify>(),
  });
  dispatcher_.set_state(state_.get());

  main_window.set_title(std::string(product_name) + " v" + build_version_text());
}

void Application::shutdown() {
  if (!state_) return;
  state_->shutdown_tx.send(true);
  if (cache_writer_.valid()) cache_writer_.wait_for(cache_flush_limit);
}

}  // namespace tw::app
