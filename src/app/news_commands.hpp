// The news commands on the server's HTTP API: recent news, news for symbols, a symbol's news
// pages and one article's full text.
#pragma once

#include "app/command_result.hpp"
#include "app/dispatcher.hpp"
#include "app/server_api.hpp"
#include "json/result.hpp"
#include "model/news_message.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

// One article as the news list endpoints deliver it. Lives only until converted.
struct ApiNewsArticle {
  std::string article_id;
  std::string source;
  std::vector<std::string> symbols;
  std::string headline;
  std::string summary;   // absent: empty
  std::string url;       // absent: empty
  std::string author;    // absent: empty
  std::string timestamp;
  bool has_content = false;  // "_has_content"; read, then dropped
};

// One article with its full text, as the server gives it and as the page receives it.
struct ArticleWithContent {
  std::string article_id;
  std::string source;
  std::vector<std::string> symbols;
  std::string headline;
  std::string summary;
  std::string content;
  std::string url;
  std::string author;
  std::string timestamp;
  bool has_content = false;
};

// A whole answer body: one JSON array of articles, each an object (unknown keys skipped, a
// repeated key, a missing required key or a null fails) or an array of 8 or 9 values in
// field order. One bad element fails everything.
[[nodiscard]] json::Result<std::vector<ApiNewsArticle>> parse_api_news_articles(std::string_view body);

// The article as the page receives it: empty summary, url and author become none,
// created_at none; "_has_content" is dropped.
[[nodiscard]] model::NewsArticleMessage news_article_from_api(ApiNewsArticle article);

// The JSON array of those records, in the given order.
[[nodiscard]] std::string news_articles_json(const std::vector<ApiNewsArticle>& articles);

// A whole answer body: one object with exactly the ten keys once each (others skipped, no
// null anywhere), or an array of exactly ten values in field order.
[[nodiscard]] json::Result<ArticleWithContent> parse_article_with_content(std::string_view body);

// The ten keys in field order, whatever order the server used.
[[nodiscard]] std::string article_with_content_json(const ArticleWithContent& article);

// The error text of a body that is not the expected record. It names no key.
inline constexpr std::string_view news_decode_error = "Failed to parse response: error decoding response body";

// Request functions. Each logs its URL before the request; values are percent-encoded
// (symbols item by item, joined with a literal ","), integers written as given.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_recent_news_from(ApiEndpoint endpoint, std::int64_t limit);
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_news_for_symbols_from(ApiEndpoint endpoint,
                                                                                std::vector<std::string> symbols,
                                                                                std::int64_t limit);
// The symbol is upper-cased first.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_symbol_news_from(ApiEndpoint endpoint, std::string symbol,
                                                                           std::int64_t page, std::int64_t per_page);
// The id is used as given (no case change), as one path segment.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_article_content_from(ApiEndpoint endpoint,
                                                                               std::string article_id);

inline constexpr std::int64_t default_symbol_news_limit = 50;

// Commands. "fetch_recent_news": limit (optional; the setting `startup_news_limit`).
// "fetch_news_for_symbols": symbols (required list), limit (optional, 50).
// "fetch_symbol_news": symbol, page (optional, 1), perPage (optional, 50).
// "fetch_article_content": articleId.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_recent_news(CommandCall call);
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_news_for_symbols(CommandCall call);
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_symbol_news(CommandCall call);
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_article_content(CommandCall call);

}  // namespace tw::app
