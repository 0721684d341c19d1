// News stream messages: NewsServerMessage with its NewsArticleMessage, the frame reader and the writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "json/result.hpp"
#include "model/stream_envelope.hpp"

namespace tw::model {

// One news article, the "new-news" payload. Texts are kept exactly as received.
struct NewsArticleMessage {
  std::string article_id;
  std::string source;
  std::vector<std::string> symbols;
  std::string headline;
  std::optional<std::string> summary;
  std::optional<std::string> url;
  std::optional<std::string> author;
  std::string timestamp;
  std::optional<std::string> created_at;
};

// Article, Status or Ping (in that variant order).
using NewsServerMessage = StreamMessage<NewsArticleMessage>;

// Reads one frame text of the news stream. Errors carry " at line L column C".
json::Result<NewsServerMessage> news_server_message_from_json(std::string_view text);

// Reads the record in its object or 9-element array form from either source.
json::Status read_news_article(json::TextSource& src, NewsArticleMessage& out);
json::Status read_news_article(json::ValueSource& src, NewsArticleMessage& out);

// Writes all 9 keys in declaration order; an absent optional field as null.
void serialize_news_article(std::string& out, const NewsArticleMessage& article);
std::string news_article_to_json(const NewsArticleMessage& article);

}  // namespace tw::model
