// The running application: setup of the shared state and tasks, and the shutdown sequence.
#include "app/application.hpp"

#include "app/alert_cache.hpp"
#include "app/alert_commands.hpp"
#include "app/endpoints.hpp"
#include "app/news_consumer.hpp"
#include "app/pattern_consumer.hpp"
#include "app/version.hpp"
#include "runtime/log.hpp"

#include <boost/asio/co_spawn.hpp>

#include <cstdio>
#include <filesystem>

namespace tw::app {
namespace net = boost::asio;

// Wraps the path as Some("...") for the log line. Backslash, double quote, apostrophe, newline,
// carriage return and tab get two-character escapes, and bytes of 0x80 and above are copied
// unchanged.
std::string debug_path(const std::filesystem::path& path) {
  std::string out = "Some(\"";
  for (unsigned char c : path.string()) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\")";
}

// The dispatcher gets its commands here but has no state until setup_steps calls set_state.
Application::Application(net::any_io_executor executor, std::shared_ptr<SettingsStore> settings_store,
                         ClientFactory clients)
    : executor_(executor),
      dispatcher_(executor, built_commands()),
      settings_store_(std::move(settings_store)),
      clients_(std::move(clients)) {}

// The completion handler calls page_may_load whether setup succeeded or threw, so the page is let
// in even after a logged setup failure.
void Application::setup_app(platform::WebWindow& main_window, std::function<void()> page_may_load) {
  net::co_spawn(executor_, setup_steps(&main_window), [page_may_load](std::exception_ptr failure) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        log::error(log::gui_target, "Setup failed: {}", error.what());
      }
    }
    page_may_load();
  });
}

// The cache is read synchronously and the state is registered with the dispatcher before any
// long-running task is spawned, so the tasks and commands never see a missing state.
net::awaitable<void> Application::setup_steps(platform::WebWindow* main_window) {
  // 1-2. Settings.
  std::optional<RuntimeSettings> loaded = co_await settings_store_->load_settings();
  if (!loaded) {
    log::info(log::gui_target, "No saved settings found, using built-in defaults. Configure WebSocket URL in Settings.");
  }
  // With nothing saved, the built-in settings are used.
  RuntimeSettings settings = loaded ? std::move(*loaded) : built_in_settings();
  // The "Loaded" line appears only when a path is known and a file exists there; an error from
  // exists is treated as absent.
  if (auto path = settings_store_->path()) {
    std::error_code ignored;
    if (std::filesystem::exists(*path, ignored)) {
      log::info(log::gui_target, "Loaded saved settings from {}", debug_path(*path));
    }
  }

  // 3-4. The shutdown signal and the three control channels.
  auto [shutdown_tx, shutdown_rx] = runtime::make_watch<bool>(false);
  auto [alert_control_tx, alert_control_rx] = runtime::make_channel<ConsumerConfig>(control_channel_capacity);
  auto [pattern_control_tx, pattern_control_rx] = runtime::make_channel<StreamConfig>(control_channel_capacity);
  auto [news_control_tx, news_control_rx] = runtime::make_channel<StreamConfig>(control_channel_capacity);

  // 5. The alert cache, oldest first.
  std::filesystem::path cache_path = alert_cache_path(settings_store_->dir());
  // When dir() gives no folder, the path is the bare file name in the working directory.
  AlertList cached = load_alert_cache(cache_path);  // already oldest first

  // 6-7. The shared objects, registered as the one state.
  ConsumerConfig first_alert_config = alert_consumer_config(settings);
  StreamConfig first_pattern_config = stream_config(settings, patterns_stream_path);
  StreamConfig first_news_config = stream_config(settings, news_stream_path);
  // The starting settings are recorded as what the streams were told, so a later settings change
  // is compared against them.
  settings_store_->note_streams_told(ConnectionSettings::of(settings));
  state_ = std::make_unique<AppState>(AppState{
      .cache_path = cache_path,
      .alert_list = std::make_shared<runtime::AsyncMutex<AlertList>>(std::move(cached)),
      .alert_status = std::make_shared<runtime::AsyncMutex<bool>>(false),
      .pattern_connected = std::make_shared<runtime::AsyncMutex<bool>>(false),
      .news_connected = std::make_shared<runtime::AsyncMutex<bool>>(false),
      .shutdown_tx = std::move(shutdown_tx),
      .settings = std::make_shared<runtime::AsyncRwLock<RuntimeSettings>>(std::move(settings)),
      .alert_control_tx = std::move(alert_control_tx),
      .pattern_control_tx = std::move(pattern_control_tx),
      .news_control_tx = std::move(news_control_tx),
      .cache_notify = std::make_shared<runtime::Notify>(),
      .settings_store = settings_store_,
  });
  // The dispatcher holds a raw pointer; state_ stays owned by this object.
  dispatcher_.set_state(state_.get());

  // 8. The title.
  main_window->set_title(std::string(product_name) + " v" + build_version_text());

  // 9. The long-running tasks.
  auto on_failure = [](const char* task) {
    return [task](std::exception_ptr failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        log::error(log::gui_target, "{} failed: {}", task, error.what());
      }
    };
  };
  // Only this task is kept, so shutdown can wait for its final flush; the other tasks are not
  // held.
  cache_writer_ = runtime::spawn_task(
      executor_,
      [path = cache_path, shutdown = state_->shutdown_tx.subscribe(), notify = state_->cache_notify,
       list = state_->alert_list]() {
        return alert_cache_writer_task(path, shutdown, notify, list, alert_cache_write_delay);
      },
      on_failure("Alert cache writer"));

  // The handles copy the shared pointers from state_, so the supervisor shares the list, settings
  // and wake-up with the commands.
  SupervisorHandles handles{{main_window, state_->alert_list, state_->settings, state_->cache_notify},
                            state_->alert_status,
                            clients_};
  // The control receiver sits behind a shared_ptr and is moved out of it once, when the task body
  // runs.
  runtime::spawn_task(
      executor_,
      [config = std::move(first_alert_config), shutdown = state_->shutdown_tx.subscribe(),
       control = std::make_shared<runtime::Receiver<ConsumerConfig>>(std::move(alert_control_rx)),
       handles = std::move(handles)]() mutable {
        return alert_supervisor_task(std::move(config), shutdown, std::move(*control), std::move(handles));
      },
      on_failure("Alert supervisor"));

  log::info(log::gui_target, "Starting pattern WebSocket consumer: {}", first_pattern_config.url);
  runtime::spawn_task(
      executor_,
      [app = main_window, config = std::move(first_pattern_config), shutdown = state_->shutdown_tx.subscribe(),
       connected = state_->pattern_connected,
       control = std::make_shared<runtime::Receiver<StreamConfig>>(std::move(pattern_control_rx))]() mutable {
        return pattern_consumer_task(app, std::move(config), shutdown, connected, std::move(*control),
                                   StreamConsumerOptions{});
      },
      on_failure("Pattern consumer"));

  log::info(log::gui_target, "Starting news WebSocket consumer: {}", first_news_config.url);
  runtime::spawn_task(
      executor_,
      [app = main_window, config = std::move(first_news_config), shutdown = state_->shutdown_tx.subscribe(),
       connected = state_->news_connected,
       control = std::make_shared<runtime::Receiver<StreamConfig>>(std::move(news_control_rx))]() mutable {
        return news_consumer_task(app, std::move(config), shutdown, connected, std::move(*control),
                                   StreamConsumerOptions{});
      },
      on_failure("News consumer"));
  // Set only after every task is spawned; if setup threw earlier, shutdown does nothing.
  set_up_ = true;
}

// Before setup has finished, no signal is sent and nothing is awaited.
void Application::shutdown() {
  if (!set_up_) return;
  // Every task subscribed to shutdown_tx sees this value.
  state_->shutdown_tx.send(true);
  // The wait is bounded by cache_flush_limit and its result is ignored, so a flush that runs
  // longer is not waited for.
  if (cache_writer_.valid()) (void)cache_writer_.wait_for(cache_flush_limit);
}

}  // namespace tw::app
