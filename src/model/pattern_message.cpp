// PatternServerMessage and PatternAlertMessage: field table, readers and the "new-pattern" writer.
#include "model/pattern_message.hpp"

#include <array>

#include "json/writer.hpp"

namespace tw::model {
namespace {

using json::Presence;
using json::Status;

// stop_loss and target may be absent from the object but not from the array form;
// timeframe and notes may end the array early.
constexpr std::array<json::FieldSpec, 11> alert_fields = {{
    {"symbol", Presence::required},
    {"pattern_type", Presence::required},
    {"direction", Presence::required},
    {"entry_price", Presence::required},
    {"stop_loss", Presence::optional},
    {"target", Presence::optional},
    {"tier", Presence::required},
    {"confidence", Presence::required},
    {"timestamp", Presence::required},
    {"timeframe", Presence::defaulted},
    {"notes", Presence::defaulted},
}};
// Case numbers in read_alert are positions in alert_fields, so changing the table's order means
// changing the switch too.
constexpr json::RecordSpec alert_spec{"PatternAlertMessage", alert_fields, true};

// The order record, Status, Ping matches EnvelopeVariant, so "Pattern" must stay first.
constexpr EnvelopeNames envelope_names{
    {"Pattern", "Status", "Ping"},
    "adjacently tagged enum PatternServerMessage",
    "struct variant PatternServerMessage::Status",
    "unit variant PatternServerMessage::Ping",
};

// For each field found, read_record calls back with that field's index; stop_loss and target are
// read into their std::optional members. Indices without a case succeed without reading anything.
template <class Source>
Status read_alert(Source& src, PatternAlertMessage& a) {
  return src.read_record(alert_spec, [&a](auto& s, std::size_t i) -> Status {
    switch (i) {
      case 0: return s.read(a.symbol);
      case 1: return s.read(a.pattern_type);
      case 2: return s.read(a.direction);
      case 3: return s.read(a.entry_price);
      case 4: return s.read(a.stop_loss);
      case 5: return s.read(a.target);
      case 6: return s.read(a.tier);
      case 7: return s.read(a.confidence);
      case 8: return s.read(a.timestamp);
      case 9: return s.read(a.timeframe);
      case 10: return s.read(a.notes);
    }
    return json::ok();
  });
}

// Absent texts are written as null, so timeframe and notes keep their keys in the output.
void put_optional(json::Writer& w, const std::optional<std::string>& text) {
  if (text) w.value(std::string_view(*text));
  else w.null();
}

// stop_loss and target may be missing when read from an object, but once written they are always
// present, as null when empty.
void put_optional(json::Writer& w, const std::optional<double>& number) {
  if (number) w.value(*number);
  else w.null();
}

}  // namespace

// Both overloads instantiate read_alert, so text and buffered values obey one field table.
Status read_pattern_alert(json::TextSource& src, PatternAlertMessage& out) { return read_alert(src, out); }
Status read_pattern_alert(json::ValueSource& src, PatternAlertMessage& out) { return read_alert(src, out); }

// The reader lambda is generic, so it binds to both the text and the value member of
// RecordReaders.
json::Result<PatternServerMessage> pattern_server_message_from_json(std::string_view text) {
  return read_stream_message<PatternAlertMessage>(text, envelope_names,
                                                  [](auto& src, PatternAlertMessage& a) { return read_alert(src, a); });
}

// Eleven keys in struct order. entry_price and confidence are written as plain numbers, and the
// four optional fields go through put_optional.
void serialize_pattern_alert(std::string& out, const PatternAlertMessage& a) {
  json::Writer w(out);
  w.begin_object();
  w.key("symbol");
  w.value(std::string_view(a.symbol));
  w.key("pattern_type");
  w.value(std::string_view(a.pattern_type));
  w.key("direction");
  w.value(std::string_view(a.direction));
  w.key("entry_price");
  w.value(a.entry_price);
  w.key("stop_loss");
  put_optional(w, a.stop_loss);
  w.key("target");
  put_optional(w, a.target);
  w.key("tier");
  w.value(std::string_view(a.tier));
  w.key("confidence");
  w.value(a.confidence);
  w.key("timestamp");
  w.value(std::string_view(a.timestamp));
  w.key("timeframe");
  put_optional(w, a.timeframe);
  w.key("notes");
  put_optional(w, a.notes);
  w.end_object();
}

std::string pattern_alert_to_json(const PatternAlertMessage& alert) {
  std::string out;
  serialize_pattern_alert(out, alert);
  return out;
}

}  // namespace tw::model
