// The commands that act on the calling window or open the outside chart page.
#pragma once

#include "app/dispatcher.hpp"

#include <string>
#include <string_view>

namespace tw::app {

boost::asio::awaitable<CommandResult> set_always_on_top(CommandCall call);
boost::asio::awaitable<CommandResult> close_window(CommandCall call);
boost::asio::awaitable<CommandResult> open_devtools(CommandCall call);
boost::asio::awaitable<CommandResult> open_tradingview(CommandCall call);

inline constexpr std::string_view chart_page_base = "https://www.tradingview.com";

// Every byte but A-Z a-z 0-9 - . _ ~ becomes "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

// "<chart site>/chart/?symbol=<symbol percent-encoded>".
std::string chart_page_address(std::string_view symbol);

}  // namespace tw::app
