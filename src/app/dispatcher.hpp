// The command dispatcher: matches the page's command names and starts each command as a task.
#pragma once

#include "app/command_args.hpp"
#include "app/command_result.hpp"
#include "platform/desktop_shell.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <string_view>

namespace tw::app {

struct AppState;

// What a running command gets: the shared state, the calling window and its arguments.
struct CommandCall {
  AppState* state = nullptr;
  platform::WebWindow* window = nullptr;
  CommandArgs args;
};

using CommandBody = boost::asio::awaitable<CommandResult> (*)(CommandCall call);

struct CommandEntry {
  std::string_view name;
  CommandBody body;  // null while the command is not built: the name is then not recognised
};

// The 23 names in the order they are compared.
inline constexpr std::array<std::string_view, 23> command_names = {
    "get_alerts",          "get_connection_status",     "get_pattern_connection_status",
    "get_news_connection_status", "clear_alerts",       "set_always_on_top",
    "close_window",        "open_devtools",             "get_settings",
    "update_settings",     "reconnect",                 "open_tradingview",
    "fetch_article_content", "fetch_news_for_symbols",  "fetch_recent_news",
    "fetch_recent_alerts", "fetch_candles",             "fetch_symbol_profile",
    "fetch_symbol_alerts", "fetch_symbol_news",         "add_to_pattern_watchlist",
    "remove_from_pattern_watchlist", "get_version",
};

// The commands this build serves, in the order of `command_names`.
std::array<CommandEntry, 23> built_commands();

class Dispatcher {
 public:
  Dispatcher(boost::asio::any_io_executor executor, std::array<CommandEntry, 23> commands);

  // Registered once setup has built the state; commands need it.
  void set_state(AppState* state) { state_.store(state); }

  // Compares the name, answers get_version at once or starts the command as a detached task,
  // and returns at once. False when no name matches.
  bool invoke_handler(platform::PageCall call);

 private:
  boost::asio::any_io_executor executor_;
  std::array<CommandEntry, 23> commands_;
  std::atomic<AppState*> state_{nullptr};
};

}  // namespace tw::app
