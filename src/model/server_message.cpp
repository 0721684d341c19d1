// ServerMessage reader: adjacently tagged envelope, buffered or direct payloads.
#include "model/server_message.hpp"

#include "model/envelope_reading.hpp"

#include <array>

#include "json/reader.hpp"

namespace tw::model {
namespace {

using namespace envelope;

using json::Error;
using json::Result;
using json::Status;

// Enumerator order must match variant_names: read_enum yields an index into that array, which is
// cast straight to Variant.
enum class Variant : std::uint8_t { alert, news_context, status, ping };

constexpr std::array<std::string_view, 4> variant_names = {"Alert", "NewsContext", "Status", "Ping"};
constexpr json::EnumSpec variant_spec{variant_names};
constexpr std::string_view envelope_expecting = "adjacently tagged enum ServerMessage";
constexpr std::string_view status_expecting = "struct variant ServerMessage::Status";
constexpr std::string_view ping_expecting = "unit variant ServerMessage::Ping";

// There is a single required field, so the record callback ignores the index and always reads into
// connected.
constexpr std::array<json::FieldSpec, 1> status_fields = {{{"connected", json::Presence::required}}};
constexpr json::RecordSpec status_spec{"Status", status_fields, false};

// Only the object form is taken here. An opening bracket goes to container_invalid_type and any
// other non-brace to invalid_type, before a TextSource is built.
Result<bool> read_status_text(json::TextReader& r, std::string_view expecting) {
  int c = r.peek();
  if (c == '[') return container_invalid_type(r, expecting);
  if (c != '{') return r.invalid_type(expecting);
  json::TextSource src(r);
  bool connected = false;
  if (auto s = src.read_record(status_spec, [&](auto& source, std::size_t) { return source.read(connected); }); !s)
    return std::move(s).take_error();
  return connected;
}

// Buffered counterpart of read_status_text; a value that is not an object fails before any field
// is read.
Result<bool> read_status_value(const json::Value& v, std::string_view expecting) {
  if (!v.is_object()) return json::invalid_type_error(v, expecting);
  json::ValueSource src(v);
  bool connected = false;
  if (auto s = src.read_record(status_spec, [&](auto& source, std::size_t) { return source.read(connected); }); !s)
    return std::move(s).take_error();
  return connected;
}

// Payload straight from the text (its "type" is known already).
Result<ServerMessage> read_payload_text(json::TextReader& r, Variant variant) {
  switch (variant) {
    case Variant::alert: {
      // An alert payload must start with a brace; the row itself comes from
      // alert_row_from_payload, which reads straight on from the reader.
      if (r.peek() != '{') return r.invalid_type("struct AlertRowWrapper");
      auto row = alert_row_from_payload(r);
      if (!row) return std::move(row).take_error();
      return ServerMessage{std::move(*row)};
    }
    // There is no peek check here, since read_news_context takes both the object and the array
    // form.
    case Variant::news_context: {
      json::TextSource src(r);
      NewsContext context;
      if (auto s = read_news_context(src, context); !s) return std::move(s).take_error();
      return ServerMessage{std::move(context)};
    }
    case Variant::status: {
      auto connected = read_status_text(r, status_expecting);
      if (!connected) return std::move(connected).take_error();
      return ServerMessage{StatusPayload{*connected}};
    }
    case Variant::ping: {
      int c = r.peek();
      // The payload must be null: with 'n' seen, the rest of the text must match "ull".
      if (c == 'n') {
        if (auto s = r.parse_literal("ull"); !s) return std::move(s).take_error();
        return ServerMessage{PingPayload{}};
      }
      if (c == '[' || c == '{') return container_invalid_type(r, ping_expecting);
      return r.invalid_type(ping_expecting);
    }
  }
  // Reached only if variant holds a value outside the four enumerators.
  return Error{"unreachable"};
}

// Payload from a value held before its "type" was known; no position.
Result<ServerMessage> read_payload_value(const json::Value& v, Variant variant) {
  switch (variant) {
    case Variant::alert: {
      // Same checks as the text path, but errors here have no position; read_object_form adds one
      // through envelope_error.
      if (!v.is_object()) return json::invalid_type_error(v, "struct AlertRowWrapper");
      auto row = deserialize_alert_row(v.as_object());
      if (!row) return std::move(row).take_error();
      return ServerMessage{std::move(*row)};
    }
    case Variant::news_context: {
      json::ValueSource src(v);
      NewsContext context;
      if (auto s = read_news_context(src, context); !s) return std::move(s).take_error();
      return ServerMessage{std::move(context)};
    }
    case Variant::status: {
      auto connected = read_status_value(v, status_expecting);
      if (!connected) return std::move(connected).take_error();
      return ServerMessage{StatusPayload{*connected}};
    }
    case Variant::ping:
      // Ping's data must be null in this form too; any other value is a type error.
      if (!v.is_null()) return json::invalid_type_error(v, ping_expecting);
      return ServerMessage{PingPayload{}};
  }
  return Error{"unreachable"};
}

// Reads {"type":..,"data":..} in either order, with next_significant_key reporting type, data or
// end. With type first, the payload is read straight from the text. With data first, it is
// buffered as a value until the tag names its variant.
Result<ServerMessage> read_object_form(json::TextReader& r) {
  if (auto s = r.enter(); !s) return std::move(s).take_error();
  r.bump();
  std::string scratch;
  bool first = true;
  json::TextSource src(r);
  auto key = next_significant_key(r, first, scratch);
  if (!key) return std::move(key).take_error();
  // An object holding neither key reports type as missing.
  if (*key == Key::end) return envelope_error(r, json::missing_field_text("type"));

  std::optional<ServerMessage> message;
  if (*key == Key::type) {
    if (auto s = expect_colon(r); !s) return std::move(s).take_error();
    std::uint8_t index = 0;
    if (auto s = src.read_enum(index, variant_spec); !s) return std::move(s).take_error();
    const auto variant = static_cast<Variant>(index);
    auto second = next_significant_key(r, first, scratch);
    if (!second) return std::move(second).take_error();
    if (*second == Key::type) return envelope_error(r, json::duplicate_field_text("type"));
    // {"type":"Ping"} alone is a complete Ping; every other variant needs data.
    if (*second == Key::end) {
      if (variant != Variant::ping) return envelope_error(r, json::missing_field_text("data"));
      // Consumes the closing brace; leave pairs with the enter above.
      r.bump();
      r.leave();
      return ServerMessage{PingPayload{}};
    }
    if (auto s = expect_colon(r); !s) return std::move(s).take_error();
    auto payload = read_payload_text(r, variant);
    if (!payload) return payload;
    message = std::move(*payload);
  } else {
    // Here the first key is data, so its value is buffered whole and the type key must follow. For
    // {"data":{"connected":true},"type":"Status"}, index 2 gives Variant::status and the buffered
    // object yields connected true.
    if (auto s = expect_colon(r); !s) return std::move(s).take_error();
    auto content = r.read_value();
    if (!content) return std::move(content).take_error();
    auto second = next_significant_key(r, first, scratch);
    if (!second) return std::move(second).take_error();
    if (*second == Key::data) return envelope_error(r, json::duplicate_field_text("data"));
    if (*second == Key::end) return envelope_error(r, json::missing_field_text("type"));
    if (auto s = expect_colon(r); !s) return std::move(s).take_error();
    std::uint8_t index = 0;
    if (auto s = src.read_enum(index, variant_spec); !s) return std::move(s).take_error();
    auto payload = read_payload_value(*content, static_cast<Variant>(index));
    // Value errors carry no position, so envelope_error attaches the reader's current one.
    if (!payload) return envelope_error(r, payload.error());
    message = std::move(*payload);
  }
  // Once both keys are read, a repeat of either is refused; any other key is skipped until end.
  auto rest = next_significant_key(r, first, scratch);
  if (!rest) return std::move(rest).take_error();
  if (*rest == Key::type) return envelope_error(r, json::duplicate_field_text("type"));
  if (*rest == Key::data) return envelope_error(r, json::duplicate_field_text("data"));
  r.bump();
  r.leave();
  return std::move(*message);
}

// Reads ["Name", payload]. Unlike the object form, this needs a two-element array even for Ping,
// and the payload is always read straight from the text because the name comes first.
Result<ServerMessage> read_array_form(json::TextReader& r) {
  if (auto s = r.enter(); !s) return std::move(s).take_error();
  r.bump();
  std::string scratch;
  // Element 0: the variant name.
  int d = r.peek();
  // [] is reported as an invalid length of 0.
  if (d == ']') return close_and_place(r, json::invalid_length_text(0, envelope_expecting), ']');
  if (d == -1) return r.error_at_peek("EOF while parsing a list");
  if (d != '"') return r.invalid_type("variant identifier");
  auto name = r.parse_string(scratch);
  if (!name) return std::move(name).take_error();
  // Linear match of the name against variant_names; its index is the Variant value, e.g. "Status"
  // gives 2.
  std::size_t index = 0;
  while (index < variant_names.size() && variant_names[index] != *name) ++index;
  if (index == variant_names.size()) return r.error_here(json::unknown_variant_text(*name, variant_names));
  // Element 1: the payload.
  d = r.peek();
  // ["Ping"] is refused as length 1, so even Ping needs its null in the array form.
  if (d == ']') return close_and_place(r, json::invalid_length_text(1, envelope_expecting), ']');
  if (d == -1) return r.error_at_peek("EOF while parsing a list");
  if (d != ',') return r.error_at_peek("expected `,` or `]`");
  r.bump();
  d = r.peek();
  // ["Status",] is a trailing comma, reported at the bracket.
  if (d == ']') return r.error_at_peek("trailing comma");
  if (d == -1) return r.error_at_peek("EOF while parsing a value");
  auto message = read_payload_text(r, static_cast<Variant>(index));
  if (!message) return message;
  if (auto closed = close_array_form(r); !closed) return std::move(closed).take_error();
  return message;
}

}  // namespace

// The first character picks the form; anything other than a brace or bracket, including end of
// text, is a type error naming the envelope.
Result<ServerMessage> server_message_from_json(std::string_view text) {
  json::TextReader r(text);
  int c = r.peek();
  Result<ServerMessage> message = c == '{'   ? read_object_form(r)
                                  : c == '[' ? read_array_form(r)
                                             : Result<ServerMessage>(r.invalid_type(envelope_expecting));
  if (!message) return message;
  // finish runs only after a successful read, so a payload error is reported ahead of any problem
  // in the text that follows.
  if (auto s = r.finish(); !s) return std::move(s).take_error();
  return message;
}

// Exported so the news and pattern envelope readers share this Status parsing.
Result<bool> read_status_payload(json::TextReader& reader, std::string_view expecting) {
  return read_status_text(reader, expecting);
}

Result<bool> read_status_payload(const json::Value& value, std::string_view expecting) {
  return read_status_value(value, expecting);
}

}  // namespace tw::model
