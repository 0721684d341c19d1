// The pattern watchlist commands: add one symbol to, or remove one from, the server's watchlist.
#include "app/watchlist_commands.hpp"

#include "json/utf8.hpp"
#include "json/writer.hpp"
#include "runtime/log.hpp"

#include <fmt/format.h>

#include <utility>

namespace tw::app {
namespace {
namespace asio = boost::asio;
namespace http = boost::beast::http;

// The texts of one direction of the change.
struct WatchlistChange {
  // The verb is POST for an add and DELETE for a removal. Both go to the same path with the same
  // body.
  http::verb method;
  // This format text takes two slots: the escaped symbol first, then the URL.
  std::string_view before;     // symbol, URL
  std::string_view succeeded;  // symbol
  std::string_view answer;     // symbol
};

constexpr WatchlistChange add_change{http::verb::post, "Adding symbol {} to pattern watchlist via: {}",
                                     "Successfully added {} to pattern watchlist", "Added {} to pattern watchlist"};
constexpr WatchlistChange remove_change{http::verb::delete_, "Removing symbol {} from pattern watchlist via: {}",
                                        "Successfully removed {} from pattern watchlist",
                                        "Removed {} from pattern watchlist"};

asio::awaitable<CommandResult> change_watchlist(ApiEndpoint endpoint, std::string symbol, WatchlistChange change) {
  std::string url = endpoint.base_url + std::string(pattern_watchlist_path);
  // The symbol comes from the page, which took it from server data.
  const std::string logged = log::escape_server_text(symbol);
  // The texts are runtime string_views, so fmt::runtime is needed and the slot counts are not
  // checked at compile time. "before" takes two arguments and the other two texts take one each.
  log::write(log::Level::info, log::gui_target, fmt::format(fmt::runtime(change.before), logged, url));
  net::HttpRequestSpec request = api_request(endpoint, change.method, std::move(url));
  request.json_body = watchlist_request_body(symbol);
  // The success body is never read because the answer is built locally. The error body is read so
  // that a failure message can quote the server.
  request.read_body = false;
  request.read_error_body = true;
  net::HttpOutcome outcome = co_await net::send_api_request(std::move(request));
  if (!outcome.ok()) {
    // The server's error body is made valid UTF-8 before it goes into the error text.
    outcome.body = utf8_lossy(outcome.body);
    co_return CommandResult::error(outcome.error_text_with_body());
  }
  log::write(log::Level::info, log::gui_target, fmt::format(fmt::runtime(change.succeeded), logged));
  // The answer uses the raw symbol, not the escaped log copy, because json::write encodes it. For
  // "aapl" the answer is the JSON string "Added aapl to pattern watchlist", with the case kept as
  // given.
  co_return CommandResult::json(json::write(json::Value(fmt::format(fmt::runtime(change.answer), symbol))));
}

}  // namespace

// Builds a one-element array, for example {"symbols":["AAPL"]}, with the symbol escaped by the
// writer.
std::string watchlist_request_body(std::string_view symbol) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("symbols");
  w.begin_array();
  w.value(symbol);
  w.end_array();
  w.end_object();
  return out;
}

// Valid sequences are copied unchanged and each invalid one becomes U+FFFD (EF BF BD). The loop
// advances only by the length utf8_sequence reports, so that length must be at least one. If a
// stray byte reports a length of one, "a\xFFb" becomes "a", U+FFFD, "b".
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // This only reserves the input size: each replaced byte adds three, so the output can still
  // grow.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const json::Utf8Sequence sequence = json::utf8_sequence(bytes);
    if (sequence.valid)
      out.append(bytes.substr(0, sequence.length));
    else
      out.append("\xEF\xBF\xBD");
    bytes.remove_prefix(sequence.length);
  }
  return out;
}

asio::awaitable<CommandResult> add_to_pattern_watchlist_at(ApiEndpoint endpoint, std::string symbol) {
  co_return co_await change_watchlist(std::move(endpoint), std::move(symbol), add_change);
}

asio::awaitable<CommandResult> remove_from_pattern_watchlist_at(ApiEndpoint endpoint, std::string symbol) {
  co_return co_await change_watchlist(std::move(endpoint), std::move(symbol), remove_change);
}

// The symbol is checked before the endpoint is read; a missing or non-string symbol returns its
// error without a request.
asio::awaitable<CommandResult> add_to_pattern_watchlist(CommandCall call) {
  auto symbol = call.args.required_string("symbol");
  if (!symbol) co_return CommandResult::error(symbol.error());
  ApiEndpoint endpoint = co_await api_endpoint_of(*call.state);
  co_return co_await add_to_pattern_watchlist_at(std::move(endpoint), std::move(*symbol));
}

asio::awaitable<CommandResult> remove_from_pattern_watchlist(CommandCall call) {
  auto symbol = call.args.required_string("symbol");
  if (!symbol) co_return CommandResult::error(symbol.error());
  ApiEndpoint endpoint = co_await api_endpoint_of(*call.state);
  co_return co_await remove_from_pattern_watchlist_at(std::move(endpoint), std::move(*symbol));
}

}  // namespace tw::app
