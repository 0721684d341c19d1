// The news commands on the server's HTTP API: recent news, news for symbols, a symbol's news
// pages and one article's full text.
#include "app/news_commands.hpp"

#include "app/app_state.hpp"
#include "app/endpoints.hpp"
#include "app/window_commands.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "model/news_message.hpp"
#include "platform/text.hpp"
#include "runtime/log.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tw::app {
namespace {
namespace asio = boost::asio;

using json::Presence;
using json::Status;

// Shorthands for the field tables below.
constexpr Presence req = Presence::required;
constexpr Presence def = Presence::defaulted;

// Field order must match the cases of read_news_field. The server's "_has_content" key is read
// into `has_content`.
constexpr std::array<json::FieldSpec, 9> news_fields = {{
    {"article_id", req}, {"source", req}, {"symbols", req}, {"headline", req}, {"summary", def},
    {"url", def},        {"author", def}, {"timestamp", req}, {"_has_content", def},
}};
constexpr json::RecordSpec news_spec{"ApiNewsArticle", news_fields, true};

// `index` is the field's position in news_fields; an index beyond the table reads nothing and
// succeeds.
Status read_news_field(json::TextSource& src, ApiNewsArticle& a, std::size_t index) {
  switch (index) {
    case 0: return src.read(a.article_id);
    case 1: return src.read(a.source);
    case 2: return src.read(a.symbols);
    case 3: return src.read(a.headline);
    case 4: return src.read(a.summary);
    case 5: return src.read(a.url);
    case 6: return src.read(a.author);
    case 7: return src.read(a.timestamp);
    case 8: return src.read(a.has_content);
  }
  return json::ok();
}

// Every field of the full article is required, and the order must match read_article_field.
constexpr std::array<json::FieldSpec, 10> article_fields = {{
    {"article_id", req}, {"source", req}, {"symbols", req}, {"headline", req},  {"summary", req},
    {"content", req},    {"url", req},    {"author", req},  {"timestamp", req}, {"has_content", req},
}};
constexpr json::RecordSpec article_spec{"ArticleWithContent", article_fields, true};

Status read_article_field(json::TextSource& src, ArticleWithContent& a, std::size_t index) {
  switch (index) {
    case 0: return src.read(a.article_id);
    case 1: return src.read(a.source);
    case 2: return src.read(a.symbols);
    case 3: return src.read(a.headline);
    case 4: return src.read(a.summary);
    case 5: return src.read(a.content);
    case 6: return src.read(a.url);
    case 7: return src.read(a.author);
    case 8: return src.read(a.timestamp);
    case 9: return src.read(a.has_content);
  }
  return json::ok();
}

void write_symbols(json::Writer& w, const std::vector<std::string>& symbols) {
  w.begin_array();
  for (const std::string& symbol : symbols) w.value(symbol);
  w.end_array();
}

// Symbols are joined with literal commas. With `encode` set, a comma inside a symbol becomes %2C,
// so it cannot be taken for a separator: {"AAPL", "A,B"} gives "AAPL,A%2CB".
std::string join_symbols(const std::vector<std::string>& symbols, bool encode) {
  std::string joined;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined += encode ? percent_encode(symbols[i]) : symbols[i];
  }
  return joined;
}

// Symbols reach the log from the page, which took them from server data.
constexpr std::size_t logged_symbols_limit = 1000;

// The answer for the page and the number of articles in it.
struct NewsListAnswer {
  CommandResult result;
  // Stays 0 for an error answer; it is used only for the success log line.
  std::size_t count = 0;
};

// Sends a GET request. A transport or status failure answers with the outcome's error text, and a
// body that does not decode answers with the fixed news_decode_error text, which never repeats the
// body.
asio::awaitable<NewsListAnswer> fetch_news_list(ApiEndpoint endpoint, std::string url) {
  net::HttpOutcome outcome =
      co_await net::send_api_request(api_request(endpoint, boost::beast::http::verb::get, std::move(url)));
  if (!outcome.ok()) co_return NewsListAnswer{CommandResult::error(outcome.error_text())};
  auto parsed = parse_api_news_articles(outcome.body);
  if (!parsed) co_return NewsListAnswer{CommandResult::error(std::string(news_decode_error))};
  co_return NewsListAnswer{CommandResult::json(news_articles_json(*parsed)), parsed->size()};
}

}  // namespace

// Reads the body as an array with one record per element. The first element that fails makes the
// whole list fail. The callback ignores its reader argument and reads through `src`, which wraps
// the same reader `r`.
json::Result<std::vector<ApiNewsArticle>> parse_api_news_articles(std::string_view body) {
  json::TextReader r(body);
  json::TextSource src(r);
  std::vector<ApiNewsArticle> articles;
  auto read = json::read_array_text(r, [&](json::TextReader&) -> json::Status {
    ApiNewsArticle article;
    auto fields = src.read_record(news_spec, [&article](json::TextSource& source, std::size_t index) {
      return read_news_field(source, article, index);
    });
    if (!fields) return std::move(fields).take_error();
    articles.push_back(std::move(article));
    return json::ok();
  });
  if (!read) return std::move(read).take_error();
  return articles;
}

// An empty summary, url or author becomes an absent optional in the page's message. `has_content`
// is not carried over.
model::NewsArticleMessage news_article_from_api(ApiNewsArticle article) {
  auto unless_empty = [](std::string& text) -> std::optional<std::string> {
    if (text.empty()) return std::nullopt;
    return std::move(text);
  };
  model::NewsArticleMessage message;
  message.article_id = std::move(article.article_id);
  message.source = std::move(article.source);
  message.symbols = std::move(article.symbols);
  message.headline = std::move(article.headline);
  message.summary = unless_empty(article.summary);
  message.url = unless_empty(article.url);
  message.author = unless_empty(article.author);
  message.timestamp = std::move(article.timestamp);
  return message;
}

// Builds the array text by appending each serialized message, separated by commas.
std::string news_articles_json(const std::vector<ApiNewsArticle>& articles) {
  std::string out = "[";
  for (std::size_t i = 0; i < articles.size(); ++i) {
    if (i > 0) out.push_back(',');
    model::serialize_news_article(out, news_article_from_api(articles[i]));
  }
  out.push_back(']');
  return out;
}

// Reads one record, then also checks the reader's finish() status before accepting the article.
json::Result<ArticleWithContent> parse_article_with_content(std::string_view body) {
  json::TextReader r(body);
  json::TextSource src(r);
  ArticleWithContent article;
  auto read = src.read_record(article_spec, [&article](json::TextSource& source, std::size_t index) {
    return read_article_field(source, article, index);
  });
  if (!read) return std::move(read).take_error();
  if (auto s = r.finish(); !s) return std::move(s).take_error();
  return article;
}

// Writes the same keys in the same order as article_fields, with `symbols` as a JSON array of
// strings.
std::string article_with_content_json(const ArticleWithContent& a) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("article_id");
  w.value(a.article_id);
  w.key("source");
  w.value(a.source);
  w.key("symbols");
  write_symbols(w, a.symbols);
  w.key("headline");
  w.value(a.headline);
  w.key("summary");
  w.value(a.summary);
  w.key("content");
  w.value(a.content);
  w.key("url");
  w.value(a.url);
  w.key("author");
  w.value(a.author);
  w.key("timestamp");
  w.value(a.timestamp);
  w.key("has_content");
  w.value(a.has_content);
  w.end_object();
  return out;
}

// `limit` is formatted into the query as given, with no range check.
asio::awaitable<CommandResult> fetch_recent_news_from(ApiEndpoint endpoint, std::int64_t limit) {
  std::string url = fmt::format("{}/api/news/recent?limit={}", endpoint.base_url, limit);
  log::info(log::gui_target, "Fetching recent news from: {}", url);
  NewsListAnswer answer = co_await fetch_news_list(std::move(endpoint), std::move(url));
  if (answer.result.ok()) log::info(log::gui_target, "Fetched {} recent news articles", answer.count);
  co_return std::move(answer.result);
}

asio::awaitable<CommandResult> fetch_news_for_symbols_from(ApiEndpoint endpoint, std::vector<std::string> symbols,
                                                          std::int64_t limit) {
  // The log uses the unencoded list, escaped and capped by logged_symbols_limit, while the URL
  // uses the percent-encoded list.
  const std::string logged = log::escape_server_text(join_symbols(symbols, false), logged_symbols_limit);
  std::string url =
      fmt::format("{}/api/news?symbols={}&limit={}", endpoint.base_url, join_symbols(symbols, true), limit);
  log::info(log::gui_target, "Fetching news for symbols: {} from: {}", logged, url);
  NewsListAnswer answer = co_await fetch_news_list(std::move(endpoint), std::move(url));
  if (answer.result.ok()) log::info(log::gui_target, "Fetched {} news articles for {}", answer.count, logged);
  co_return std::move(answer.result);
}

asio::awaitable<CommandResult> fetch_symbol_news_from(ApiEndpoint endpoint, std::string symbol, std::int64_t page,
                                                     std::int64_t per_page) {
  // The symbol is upper-cased, then encoded as one path segment: "brk.b" becomes "BRK.B", and "/"
  // inside a symbol becomes "%2F". `page` and `per_page` are not range-checked.
  std::string url = fmt::format("{}/api/symbols/{}/news?page={}&per_page={}", endpoint.base_url,
                                percent_encode(platform::upper_case(symbol)), page, per_page);
  log::info(log::gui_target, "Fetching symbol news from: {}", url);
  co_return co_await fetch_server_json(std::move(endpoint), std::move(url));
}

asio::awaitable<CommandResult> fetch_article_content_from(ApiEndpoint endpoint, std::string article_id) {
  // The id is encoded as a single path segment, so a "/" in it cannot add path levels.
  std::string url = fmt::format("{}/api/news/{}", endpoint.base_url, percent_encode(article_id));
  log::info(log::gui_target, "Fetching article content from: {}", url);
  net::HttpOutcome outcome =
      co_await net::send_api_request(api_request(endpoint, boost::beast::http::verb::get, std::move(url)));
  if (!outcome.ok()) co_return CommandResult::error(outcome.error_text());
  auto article = parse_article_with_content(outcome.body);
  if (!article) co_return CommandResult::error(std::string(news_decode_error));
  co_return CommandResult::json(article_with_content_json(*article));
}

// All argument errors are reported before any settings are read.
asio::awaitable<CommandResult> fetch_recent_news(CommandCall call) {
  auto limit_argument = call.args.optional_i64("limit");
  if (!limit_argument) co_return CommandResult::error(limit_argument.error());
  ApiEndpoint endpoint;
  std::int64_t limit = 0;
  {
    // The settings handle is scoped to this block, so it is dropped before the network request is
    // awaited.
    auto settings = co_await call.state->settings->read();
    endpoint.base_url = api_base_url(*settings);
    endpoint.api_key = settings->api_key;
    limit = settings->startup_news_limit;
  }
  // An explicit limit, even 0 or a negative one, overrides the stored startup_news_limit; only an
  // absent or null limit keeps it.
  if (*limit_argument) limit = **limit_argument;
  co_return co_await fetch_recent_news_from(std::move(endpoint), limit);
}

asio::awaitable<CommandResult> fetch_news_for_symbols(CommandCall call) {
  auto symbols = call.args.required_string_array("symbols");
  if (!symbols) co_return CommandResult::error(symbols.error());
  auto limit = call.args.optional_i64("limit");
  if (!limit) co_return CommandResult::error(limit.error());
  ApiEndpoint endpoint = co_await api_endpoint_of(*call.state);
  // Without a "limit", the count falls back to default_symbol_news_limit and not to the stored
  // startup limit.
  co_return co_await fetch_news_for_symbols_from(std::move(endpoint), std::move(*symbols),
                                                 limit->value_or(default_symbol_news_limit));
}

asio::awaitable<CommandResult> fetch_symbol_news(CommandCall call) {
  auto symbol = call.args.required_string("symbol");
  if (!symbol) co_return CommandResult::error(symbol.error());
  auto page = call.args.optional_i64("page");
  if (!page) co_return CommandResult::error(page.error());
  // Argument keys are camelCase ("perPage"), while the server query uses "per_page".
  auto per_page = call.args.optional_i64("perPage");
  if (!per_page) co_return CommandResult::error(per_page.error());
  ApiEndpoint endpoint = co_await api_endpoint_of(*call.state);
  co_return co_await fetch_symbol_news_from(std::move(endpoint), std::move(*symbol), page->value_or(default_page),
                                            per_page->value_or(default_per_page));
}

asio::awaitable<CommandResult> fetch_article_content(CommandCall call) {
  // The page sends "articleId"; it ends up percent-encoded in the URL path.
  auto article_id = call.args.required_string("articleId");
  if (!article_id) co_return CommandResult::error(article_id.error());
  ApiEndpoint endpoint = co_await api_endpoint_of(*call.state);
  co_return co_await fetch_article_content_from(std::move(endpoint), std::move(*article_id));
}

}  // namespace tw::app
