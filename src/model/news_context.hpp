// News context of a symbol: records, readers over text or a buffered value, writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/datetime.hpp"
#include "json/record.hpp"
#include "json/result.hpp"

namespace tw::model {

struct NewsContextArticle {
  std::string provider;
  std::string article_id;
  std::string headline;
  json::DateTime article_time;  // UTC
  std::vector<std::string> matched_keywords;
};

struct NewsContext {
  std::string symbol;
  json::DateTime timestamp;  // UTC
  bool has_breaking_news = false;
  std::vector<NewsContextArticle> articles;
  std::uint32_t lookback_minutes = 0;
  std::vector<std::string> keywords;
  std::optional<float> news_sentiment;
};

// Reads a NewsContext (object or 7-element array form) from either source.
json::Status read_news_context(json::TextSource& src, NewsContext& out);
json::Status read_news_context(json::ValueSource& src, NewsContext& out);
// Whole-text convenience (trailing text refused).
json::Result<NewsContext> news_context_from_text(std::string_view text);

// The "news-context" payload: compact, keys in declaration order, dates in UTC.
void serialize_news_context(std::string& out, const NewsContext& context);
std::string news_context_to_json(const NewsContext& context);

}  // namespace tw::model
