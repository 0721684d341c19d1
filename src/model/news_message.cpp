// NewsServerMessage and NewsArticleMessage: field table, readers and the "new-news" writer.
#include "model/news_message.hpp"

#include <array>

#include "json/writer.hpp"

namespace tw::model {
namespace {

using json::Presence;
using json::Status;

// Optional fields are defaulted, not merely optional: a short array form leaves them empty.
constexpr std::array<json::FieldSpec, 9> article_fields = {{
    {"article_id", Presence::required},
    {"source", Presence::required},
    {"symbols", Presence::defaulted},
    {"headline", Presence::required},
    {"summary", Presence::defaulted},
    {"url", Presence::defaulted},
    {"author", Presence::defaulted},
    {"timestamp", Presence::required},
    {"created_at", Presence::defaulted},
}};
// The switch in read_article names fields by their position in article_fields, so a field moved in
// this table must move with its case there.
constexpr json::RecordSpec article_spec{"NewsArticleMessage", article_fields, true};

// Wire names must keep the order record, Status, Ping, because the envelope reader turns a name's
// index into EnvelopeVariant; "Article" is index 0.
constexpr EnvelopeNames envelope_names{
    {"Article", "Status", "Ping"},
    "adjacently tagged enum NewsServerMessage",
    "struct variant NewsServerMessage::Status",
    "unit variant NewsServerMessage::Ping",
};

// read_record hands the callback each field's index in article_fields, and each case reads into
// the matching member. An index with no case reads nothing and succeeds. One template serves both
// the text source and the buffered-value source.
template <class Source>
Status read_article(Source& src, NewsArticleMessage& a) {
  return src.read_record(article_spec, [&a](auto& s, std::size_t i) -> Status {
    switch (i) {
      case 0: return s.read(a.article_id);
      case 1: return s.read(a.source);
      case 2: return s.read(a.symbols);
      case 3: return s.read(a.headline);
      case 4: return s.read(a.summary);
      case 5: return s.read(a.url);
      case 6: return s.read(a.author);
      case 7: return s.read(a.timestamp);
      case 8: return s.read(a.created_at);
    }
    return json::ok();
  });
}

// An absent optional is written as null rather than skipped, so the output always carries all nine
// keys.
void put_optional(json::Writer& w, const std::optional<std::string>& text) {
  if (text) w.value(std::string_view(*text));
  else w.null();
}

}  // namespace

Status read_news_article(json::TextSource& src, NewsArticleMessage& out) { return read_article(src, out); }
Status read_news_article(json::ValueSource& src, NewsArticleMessage& out) { return read_article(src, out); }

// The generic lambda lets one call site serve both RecordReaders members, which
// read_stream_message builds around the single record it returns on success.
json::Result<NewsServerMessage> news_server_message_from_json(std::string_view text) {
  return read_stream_message<NewsArticleMessage>(text, envelope_names,
                                                 [](auto& src, NewsArticleMessage& a) { return read_article(src, a); });
}

// Keys go out in struct order; an empty symbols vector still writes an empty array.
void serialize_news_article(std::string& out, const NewsArticleMessage& a) {
  json::Writer w(out);
  w.begin_object();
  w.key("article_id");
  w.value(std::string_view(a.article_id));
  w.key("source");
  w.value(std::string_view(a.source));
  w.key("symbols");
  w.begin_array();
  for (const auto& symbol : a.symbols) w.value(std::string_view(symbol));
  w.end_array();
  w.key("headline");
  w.value(std::string_view(a.headline));
  w.key("summary");
  put_optional(w, a.summary);
  w.key("url");
  put_optional(w, a.url);
  w.key("author");
  put_optional(w, a.author);
  w.key("timestamp");
  w.value(std::string_view(a.timestamp));
  w.key("created_at");
  put_optional(w, a.created_at);
  w.end_object();
}

std::string news_article_to_json(const NewsArticleMessage& article) {
  std::string out;
  serialize_news_article(out, article);
  return out;
}

}  // namespace tw::model
