// The table of commands this build serves, in the dispatcher's order of comparison.
#include "app/alert_commands.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/news_commands.hpp"
#include "app/news_consumer.hpp"
#include "app/pattern_consumer.hpp"
#include "app/recent_alerts.hpp"
#include "app/settings_commands.hpp"
#include "app/symbol_commands.hpp"
#include "app/watchlist_commands.hpp"
#include "app/window_commands.hpp"

namespace tw::app {
namespace {
namespace net = boost::asio;

// Adapts get_settings to the CommandBody signature; the call's arguments are ignored.
net::awaitable<CommandResult> get_settings_command(CommandCall call) {
  co_return co_await get_settings(*call.state);
}

net::awaitable<CommandResult> update_settings_command(CommandCall call) {
  auto argument = call.args.required_value("settings");
  if (!argument) co_return CommandResult::error(argument.error());
  // The raw "settings" value is read as a whole record. That record reader's reason comes back
  // bare, so it is wrapped with refuse() here to name the key and command.
  auto settings = runtime_settings_from_value(**argument);
  if (!settings) co_return CommandResult::error(call.args.refuse("settings", settings.error()).message);
  co_return co_await update_settings(*call.state, std::move(*settings));
}

}  // namespace

// Starts with every name from command_names and a null body, then attaches bodies by name. The
// table therefore keeps the comparison order of command_names whatever order the serve calls run
// in. There are 22 serve calls for 23 names: get_version keeps a null body because the dispatcher
// answers it itself. Any other name left unserved stays unrecognised.
std::array<CommandEntry, 23> built_commands() {
  std::array<CommandEntry, 23> table{};
  for (std::size_t i = 0; i < command_names.size(); ++i) table[i] = {command_names[i], nullptr};
  // Scans the whole table without stopping. A name missing from command_names attaches to nothing
  // and is dropped silently; a repeated serve call overwrites the earlier body.
  auto serve = [&table](std::string_view name, CommandBody body) {
    for (CommandEntry& entry : table) {
      if (entry.name == name) entry.body = body;
    }
  };
  serve("get_alerts", get_alerts);
  serve("get_connection_status", get_connection_status);
  serve("get_pattern_connection_status", get_pattern_connection_status);
  serve("get_news_connection_status", get_news_connection_status);
  serve("clear_alerts", clear_alerts);
  serve("set_always_on_top", set_always_on_top);
  serve("close_window", close_window);
  serve("open_devtools", open_devtools);
  serve("get_settings", get_settings_command);
  serve("update_settings", update_settings_command);
  serve("reconnect", reconnect);
  serve("open_tradingview", open_tradingview);
  serve("fetch_article_content", fetch_article_content);
  serve("fetch_news_for_symbols", fetch_news_for_symbols);
  serve("fetch_recent_news", fetch_recent_news);
  serve("fetch_recent_alerts", fetch_recent_alerts);
  serve("fetch_candles", fetch_candles);
  serve("fetch_symbol_profile", fetch_symbol_profile);
  serve("fetch_symbol_alerts", fetch_symbol_alerts);
  serve("fetch_symbol_news", fetch_symbol_news);
  serve("add_to_pattern_watchlist", add_to_pattern_watchlist);
  serve("remove_from_pattern_watchlist", remove_from_pattern_watchlist);
  return table;
}

}  // namespace tw::app
