// The table of commands this build serves, in the dispatcher's order of comparison.
#include "app/dispatcher.hpp"
#include "app/window_commands.hpp"

namespace tw::app {

std::array<CommandEntry, 23> built_commands() {
  std::array<CommandEntry, 23> table{};
  for (std::size_t i = 0; i < command_names.size(); ++i) table[i] = {command_names[i], nullptr};
  auto serve = [&table](std::string_view name, CommandBody body) {
    for (CommandEntry& entry : table) {
      if (entry.name == name) entry.body = body;
    }
  };
  serve("set_always_on_top", set_always_on_top);
  serve("close_window", close_window);
  serve("open_devtools", open_devtools);
  serve("open_tradingview", open_tradingview);
  return table;
}

}  // namespace tw::app
