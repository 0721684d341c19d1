// Per-symbol lookups on the server's HTTP API, and the request pieces the API commands share.
#include "app/symbol_commands.hpp"

#include "app/app_state.hpp"
#include "app/endpoints.hpp"
#include "app/window_commands.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/text.hpp"
#include "runtime/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tw::app {
namespace asio = boost::asio;

asio::awaitable<ApiEndpoint> api_endpoint_of(const AppState& state) {
  ApiEndpoint endpoint;
  auto settings = co_await state.settings->read();
  endpoint.base_url = api_base_url(*settings);
  endpoint.api_key = settings->api_key;
  co_return endpoint;
}

net::HttpRequestSpec api_request(const ApiEndpoint& endpoint, boost::beast::http::verb method, std::string url) {
  net::HttpRequestSpec request;
  request.method = method;
  request.url = std::move(url);
  request.timeout = endpoint.timeout;
  request.tls = endpoint.tls;
  if (endpoint.api_key && !endpoint.api_key->empty()) with_api_key_header(request, *endpoint.api_key);
  return request;
}

void sort_object_keys(json::Value& root) {
  std::vector<json::Value*> pending{&root};
  while (!pending.empty()) {
    json::Value* value = pending.back();
    pending.pop_back();
    if (value->is_array()) {
      for (json::Value& item : value->as_array()) pending.push_back(&item);
    } else if (value->is_object()) {
      auto& members = value->as_object();
      std::stable_sort(members.begin(), members.end(),
                       [](const json::Value::Member& a, const json::Value::Member& b) { return a.first < b.first; });
      // Of a run of equal keys the last one read is the last of the run after a stable sort.
      json::Value::Object kept;
      kept.reserve(members.size());
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        kept.push_back(std::move(members[i]));
      }
      members = std::move(kept);
      for (auto& member : members) pending.push_back(&member.second);
    }
  }
}

asio::awaitable<CommandResult> fetch_server_json(ApiEndpoint endpoint, std::string url) {
  net::HttpOutcome outcome =
      co_await net::send_api_request(api_request(endpoint, boost::beast::http::verb::get, std::move(url)));
  if (!outcome.ok()) co_return CommandResult::error(outcome.error_text());
  auto value = json::parse_value(outcome.body);
  if (!value) co_return CommandResult::error(net::response_decode_error_text(value.error()));
  sort_object_keys(*value);
  co_return CommandResult::json(json::write(*value));
}

namespace {

std::string symbol_segment(std::string_view symbol) { return percent_encode(platform::upper_case(symbol)); }

}  // namespace

asio::awaitable<CommandResult> fetch_candles_from(ApiEndpoint endpoint, std::string symbol, std::string timeframe,
                                                 std::int64_t limit) {
  std::string url = fmt::format("{}/api/candles/{}?timeframe={}&limit={}", endpoint.base_url, symbol_segment(symbol),
                                percent_encode(timeframe), limit);
  log::info(log::gui_target, "Fetching candles from: {}", url);
  co_return co_await fetch_server_json(std::move(endpoint), std::move(url));
}

asio::awaitable<CommandResult> fetch_symbol_profile_from(ApiEndpoint endpoint, std::string symbol) {
  std::string url = fmt::format("{}/api/symbols/{}/profile", endpoint.base_url, symbol_segment(symbol));
  log::info(log::gui_target, "Fetching symbol profile from: {}", url);
  co_return co_await fetch_server_json(std::move(endpoint), std::move(url));
}

asio::awaitable<CommandResult> fetch_symbol_alerts_from(ApiEndpoint endpoint, std::string symbol, std::int64_t page,
                                                       std::int64_t per_page) {
  std::string url = fmt::format("{}/api/symbols/{}/alerts?page={}&per_page={}", endpoint.base_url,
                                symbol_segment(symbol), page, per_page);
  log::info(log::gui_target, "Fetching symbol alerts from: {}", url);
  co_return co_await fetch_server_json(std::move(endpoint), std::move(url));
}

asio::awaitable<CommandResult> fetch_candles(CommandCall call) {
  auto symbol = call.args.required_string("symbol");
  if (!symbol) co_return CommandResult::error(symbol.error());
  auto timeframe = call.args.optional_string("timeframe");
  if (!timeframe) co_return CommandResult::error(timeframe.error());
  auto limit = call.args.optional_i64("limit");
  if (!limit) co_return CommandResult::error(limit.error());
  ApiEndpoint endpoint = co_await api_endpoint_of(*call.state);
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
