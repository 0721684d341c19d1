// The pattern watchlist commands: add one symbol to, or remove one from, the server's watchlist.
#pragma once

#include "app/command_result.hpp"
#include "app/dispatcher.hpp"
#include "app/server_api.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace tw::app {

inline constexpr std::string_view pattern_watchlist_path = "/api/watchlist/symbols/patterns";

// {"symbols":["<symbol>"]}, compact; the body of both requests.
[[nodiscard]] std::string watchlist_request_body(std::string_view symbol);

// Text as it may go to the page: valid UTF-8 kept, every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// POST (add) or DELETE (remove) on the watchlist with the symbol exactly as given. A 2xx
// answer gives "Added {} to pattern watchlist" / "Removed {} from pattern watchlist" without
// reading the body; another status "API returned status {}: {}" with the body text.
[[nodiscard]] boost::asio::awaitable<CommandResult> add_to_pattern_watchlist_at(ApiEndpoint endpoint,
                                                                                std::string symbol);
[[nodiscard]] boost::asio::awaitable<CommandResult> remove_from_pattern_watchlist_at(ApiEndpoint endpoint,
                                                                                     std::string symbol);

// Commands "add_to_pattern_watchlist" and "remove_from_pattern_watchlist": argument symbol.
[[nodiscard]] boost::asio::awaitable<CommandResult> add_to_pattern_watchlist(CommandCall call);
[[nodiscard]] boost::asio::awaitable<CommandResult> remove_from_pattern_watchlist(CommandCall call);

}  // namespace tw::app
