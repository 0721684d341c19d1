// Per-symbol lookups on the server's HTTP API: candles, profile, alert pages.
#include "app/symbol_commands.hpp"

#include "app/app_state.hpp"
#include "app/endpoints.hpp"
#include "app/window_commands.hpp"
#include "platform/text.hpp"
#include "runtime/log.hpp"

#include <fmt/format.h>

#include <utility>

namespace tw::app {
namespace asio = boost::asio;

namespace {

// Upper-cases before encoding, so "aapl" and "AAPL" name the same path segment; the result is
// encoded as one segment of the path.
std::string symbol_segment(std::string_view symbol) { return percent_encode(platform::upper_case(symbol)); }

}  // namespace

asio::awaitable<CommandResult> fetch_candles_from(ApiEndpoint endpoint, std::string symbol, std::string timeframe,
                                                 std::int64_t limit) {
  std::string url = fmt::format("{}/api/candles/{}?timeframe={}&limit={}", endpoint.base_url, symbol_segment(symbol),
                                percent_encode(timeframe), limit);
  log::info(log::gui_target, "Fetching candles from: {}", url);
  // The URL is built from endpoint.base_url before the endpoint is moved into the request, so the
  // order of these two steps matters.
  co_return co_await fetch_server_json(std::move(endpoint), std::move(url));
}

asio::awaitable<CommandResult> fetch_symbol_profile_from(ApiEndpoint endpoint, std::string symbol) {
  std::string url = fmt::format("{}/api/symbols/{}/profile", endpoint.base_url, symbol_segment(symbol));
  log::info(log::gui_target, "Fetching symbol profile from: {}", url);
  co_return co_await fetch_server_json(std::move(endpoint), std::move(url));
}

// Page numbers are passed to the server unchanged, with no range check: zero or negative values
// reach the server as written.
asio::awaitable<CommandResult> fetch_symbol_alerts_from(ApiEndpoint endpoint, std::string symbol, std::int64_t page,
                                                       std::int64_t per_page) {
  std::string url = fmt::format("{}/api/symbols/{}/alerts?page={}&per_page={}", endpoint.base_url,
                                symbol_segment(symbol), page, per_page);
  log::info(log::gui_target, "Fetching symbol alerts from: {}", url);
  co_return co_await fetch_server_json(std::move(endpoint), std::move(url));
}

// Arguments are checked in order, and the first failure is returned as its error. No endpoint is
// read and no request is sent unless every argument is well formed.
asio::awaitable<CommandResult> fetch_candles(CommandCall call) {
  auto symbol = call.args.required_string("symbol");
  if (!symbol) co_return CommandResult::error(symbol.error());
  auto timeframe = call.args.optional_string("timeframe");
  if (!timeframe) co_return CommandResult::error(timeframe.error());
  auto limit = call.args.optional_i64("limit");
  if (!limit) co_return CommandResult::error(limit.error());
  // The endpoint is read only after validation, so a malformed call never waits on the shared
  // state.
  ApiEndpoint endpoint = co_await api_endpoint_of(*call.state);
  // A missing timeframe becomes "5s" and a missing limit becomes 500, the constants from the
  // header.
  co_return co_await fetch_candles_from(std::move(endpoint), std::move(*symbol),
                                        timeframe->value_or(std::string(default_candle_timeframe)),
                                        limit->value_or(default_candle_limit));
}

asio::awaitable<CommandResult> fetch_symbol_profile(CommandCall call) {
  auto symbol = call.args.required_string("symbol");
  if (!symbol) co_return CommandResult::error(symbol.error());
  ApiEndpoint endpoint = co_await api_endpoint_of(*call.state);
  co_return co_await fetch_symbol_profile_from(std::move(endpoint), std::move(*symbol));
}

// The page sends the key "perPage", which goes out as the query name "per_page". Missing values
// fall back to default_page and default_per_page.
asio::awaitable<CommandResult> fetch_symbol_alerts(CommandCall call) {
  auto symbol = call.args.required_string("symbol");
  if (!symbol) co_return CommandResult::error(symbol.error());
  auto page = call.args.optional_i64("page");
  if (!page) co_return CommandResult::error(page.error());
  auto per_page = call.args.optional_i64("perPage");
  if (!per_page) co_return CommandResult::error(per_page.error());
  ApiEndpoint endpoint = co_await api_endpoint_of(*call.state);
  co_return co_await fetch_symbol_alerts_from(std::move(endpoint), std::move(*symbol), page->value_or(default_page),
                                              per_page->value_or(default_per_page));
}

}  // namespace tw::app
