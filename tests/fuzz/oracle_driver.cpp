// Development driver printing "OK <json>" or "ERR <text>" like the reference reader, for differential runs.
#include <iostream>
#include <iterator>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "model/alert_row.hpp"
#include "model/news_context.hpp"
#include "model/server_message.hpp"

namespace {

// Envelope per payload alternative: index 0 is Alert and 1 is NewsContext, both serialized by the
// model writers; 2 is Status, with only its connected flag; any later index is written as a bare
// Ping with no data.
std::string write_message(const tw::model::ServerMessage& m) {
  std::string out;
  switch (m.payload.index()) {
    case 0:
      out = "{\"type\":\"Alert\",\"data\":";
      tw::model::serialize_alert_row(out, std::get<0>(m.payload));
      return out + "}";
    case 1:
      out = "{\"type\":\"NewsContext\",\"data\":";
      tw::model::serialize_news_context(out, std::get<1>(m.payload));
      return out + "}";
    case 2:
      return std::string("{\"type\":\"Status\",\"data\":{\"connected\":") +
             (std::get<2>(m.payload).connected ? "true" : "false") + "}}";
    default:
      return "{\"type\":\"Ping\"}";
  }
}

// R must convert to bool, give error() on failure and dereference to the parsed value on success.
// The printed line is "ERR text" with exit 1, or "OK json" with exit 0.
template <class R, class W>
int report(const R& r, W&& write) {
  if (!r) {
    std::cout << "ERR " << r.error() << "\n";
    return 1;
  }
  std::cout << "OK " << write(*r) << "\n";
  return 0;
}

}  // namespace

// Exit status 2 means misuse: not exactly one mode argument, or a mode that none of the branches
// below recognizes.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string mode = argv[1];
  // Reads all of stdin verbatim, with whitespace and newlines kept, because istreambuf_iterator
  // skips nothing; the whole text is one input document.
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (mode == "server-message")
    return report(tw::model::server_message_from_json(text), write_message);
  if (mode == "alert-row")
    return report(tw::model::alert_row_from_text(text), [](const auto& r) { return tw::model::alert_row_to_json(r); });
  if (mode == "alert-cache")
    return report(tw::model::alert_rows_from_text(text), [](const auto& r) { return tw::model::alert_rows_to_json(r); });
  if (mode == "news-context")
    return report(tw::model::news_context_from_text(text), [](const auto& c) { return tw::model::news_context_to_json(c); });
  // Generic JSON value path: parse, then write back with the library writer, with no model type in
  // between.
  if (mode == "value")
    return report(tw::json::parse_value(text), [](const auto& v) { return tw::json::write(v); });
  return 2;
}
