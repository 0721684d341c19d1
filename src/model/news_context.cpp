// NewsContext and NewsContextArticle: field tables, readers and the payload writer.
#include "model/news_context.hpp"

#include <array>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tw::model {
namespace {

using json::Presence;
using json::Status;

// All five article fields are required.
constexpr std::array<json::FieldSpec, 5> article_fields = {{
    {"provider", Presence::required},
    {"article_id", Presence::required},
    {"headline", Presence::required},
    {"article_time", Presence::required},
    {"matched_keywords", Presence::required},
}};
constexpr json::RecordSpec article_spec{"NewsContextArticle", article_fields, true};

// Only news_sentiment is optional; every other context field must be present.
constexpr std::array<json::FieldSpec, 7> context_fields = {{
    {"symbol", Presence::required},
    {"timestamp", Presence::required},
    {"has_breaking_news", Presence::required},
    {"articles", Presence::required},
    {"lookback_minutes", Presence::required},
    {"keywords", Presence::required},
    {"news_sentiment", Presence::optional},
}};
constexpr json::RecordSpec context_spec{"NewsContext", context_fields, true};

// Times in news contexts are held in UTC regardless of the offset they were read with.
template <class Source>
Status read_utc(Source& src, json::DateTime& out) {
  if (auto s = src.read(out); !s) return s;
  out = json::to_utc(out);
  return json::ok();
}

template <class Source>
Status read_article(Source& src, NewsContextArticle& a) {
  // The lambda's case numbers must match the positions in article_fields.
  return src.read_record(article_spec, [&a](auto& s, std::size_t i) -> Status {
    switch (i) {
      case 0: return s.read(a.provider);
      case 1: return s.read(a.article_id);
      case 2: return s.read(a.headline);
      case 3: return read_utc(s, a.article_time);
      case 4: return s.read(a.matched_keywords);
    }
    return json::ok();
  });
}

// A sequence of articles from text.
Status read_articles(json::TextSource& src, std::vector<NewsContextArticle>& out) {
  out.clear();
  return json::read_array(src.reader(), [&](json::TextReader&) { return read_article(src, out.emplace_back()); });
}

Status read_articles(json::ValueSource& src, std::vector<NewsContextArticle>& out) {
  const json::Value& v = src.current();
  // A value that is not an array fails with the invalid-type error before out is touched.
  if (!v.is_array()) return json::invalid_type_error(v, "a sequence");
  out.clear();
  for (const auto& item : v.as_array()) {
    json::ValueSource element(item);
    if (auto s = read_article(element, out.emplace_back()); !s) return s;
  }
  return json::ok();
}

template <class Source>
Status read_context(Source& src, NewsContext& c) {
  return src.read_record(context_spec, [&c](auto& s, std::size_t i) -> Status {
    switch (i) {
      case 0: return s.read(c.symbol);
      case 1: return read_utc(s, c.timestamp);
      case 2: return s.read(c.has_breaking_news);
      // Overload resolution on the source type picks the text or the value reader of the articles.
      case 3: return read_articles(s, c.articles);
      case 4: return s.read(c.lookback_minutes);
      case 5: return s.read(c.keywords);
      case 6: return s.read(c.news_sentiment);
    }
    return json::ok();
  });
}

// Converted to UTC before formatting, so the written text is always UTC.
void put_time(json::Writer& w, const json::DateTime& t) {
  std::string text;
  json::append_rfc3339(text, json::to_utc(t));
  w.value(std::string_view(text));
}

void put_list(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.value(std::string_view(s));
  w.end_array();
}

}  // namespace

// Non-template entry points, one for each source kind, both over the single read_context template.
Status read_news_context(json::TextSource& src, NewsContext& out) { return read_context(src, out); }
Status read_news_context(json::ValueSource& src, NewsContext& out) { return read_context(src, out); }

json::Result<NewsContext> news_context_from_text(std::string_view text) {
  json::TextReader reader(text);
  json::TextSource src(reader);
  NewsContext context;
  if (auto s = read_news_context(src, context); !s) return std::move(s).take_error();
  // finish() rejects anything after the object other than what it allows to trail.
  if (auto s = reader.finish(); !s) return std::move(s).take_error();
  return context;
}

// Keys are written in the order of context_fields; only news_sentiment is omitted when empty.
void serialize_news_context(std::string& out, const NewsContext& c) {
  json::Writer w(out);
  w.begin_object();
  w.key("symbol");
  w.value(std::string_view(c.symbol));
  w.key("timestamp");
  put_time(w, c.timestamp);
  w.key("has_breaking_news");
  w.value(c.has_breaking_news);
  w.key("articles");
  w.begin_array();
  for (const auto& a : c.articles) {
    w.begin_object();
    w.key("provider");
    w.value(std::string_view(a.provider));
    w.key("article_id");
    w.value(std::string_view(a.article_id));
    w.key("headline");
    w.value(std::string_view(a.headline));
    w.key("article_time");
    put_time(w, a.article_time);
    w.key("matched_keywords");
    put_list(w, a.matched_keywords);
    w.end_object();
  }
  w.end_array();
  w.key("lookback_minutes");
  // Cast so that the writer's unsigned integer overload is chosen.
  w.value(static_cast<unsigned long long>(c.lookback_minutes));
  w.key("keywords");
  put_list(w, c.keywords);
  if (c.news_sentiment) {
    w.key("news_sentiment");
    w.value(*c.news_sentiment);
  }
  w.end_object();
}

std::string news_context_to_json(const NewsContext& context) {
  std::string out;
  serialize_news_context(out, context);
  return out;
}

}  // namespace tw::model
