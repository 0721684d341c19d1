// Per-symbol lookups on the server's HTTP API: candles, profile, alert pages.
#pragma once

#include "app/command_result.hpp"
#include "app/dispatcher.hpp"
#include "app/server_api.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::app {

// Request functions: the symbol is upper-cased and percent-encoded as one path segment, the
// timeframe as one query value, integers in decimal as given. Each logs its URL first.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_candles_from(ApiEndpoint endpoint, std::string symbol,
                                                                       std::string timeframe, std::int64_t limit);
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_symbol_profile_from(ApiEndpoint endpoint,
                                                                              std::string symbol);
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_symbol_alerts_from(ApiEndpoint endpoint, std::string symbol,
                                                                             std::int64_t page, std::int64_t per_page);

inline constexpr std::string_view default_candle_timeframe = "5s";
inline constexpr std::int64_t default_candle_limit = 500;

// Commands. "fetch_candles": symbol, timeframe (optional, "5s"), limit (optional, 500).
// "fetch_symbol_profile": symbol. "fetch_symbol_alerts": symbol, page (optional, 1),
// perPage (optional, 50). Answer: the server's JSON value.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_candles(CommandCall call);
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_symbol_profile(CommandCall call);
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_symbol_alerts(CommandCall call);

}  // namespace tw::app
