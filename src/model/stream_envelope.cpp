// Reader of the news and pattern streams' envelope, with buffered or direct payloads.
#include "model/stream_envelope.hpp"

#include "json/reader.hpp"
#include "model/envelope_reading.hpp"

namespace tw::model {
namespace {

using json::Error;
using json::Result;
using json::Status;
using namespace envelope;

// Reads the payload straight from the text once the tag is known. A record goes to
// readers.from_text, which keeps it; the outcome only records which variant was read.
Result<EnvelopeOutcome> read_payload_text(json::TextReader& r, EnvelopeVariant variant, const EnvelopeNames& names,
                                          const RecordReaders& readers) {
  switch (variant) {
    case EnvelopeVariant::record: {
      json::TextSource src(r);
      if (auto s = readers.from_text(src); !s) return std::move(s).take_error();
      return EnvelopeOutcome{EnvelopeVariant::record};
    }
    // Status puts connected into the outcome; read_status_payload accepts only the object form.
    case EnvelopeVariant::status: {
      auto connected = read_status_payload(r, names.status_expecting);
      if (!connected) return std::move(connected).take_error();
      return EnvelopeOutcome{EnvelopeVariant::status, *connected};
    }
    // Ping's payload must be the literal null. A container gets container_invalid_type and
    // anything else invalid_type, both naming names.ping_expecting.
    case EnvelopeVariant::ping: {
      int c = r.peek();
      if (c == 'n') {
        if (auto s = r.parse_literal("ull"); !s) return std::move(s).take_error();
        return EnvelopeOutcome{EnvelopeVariant::ping};
      }
      if (c == '[' || c == '{') return container_invalid_type(r, names.ping_expecting);
      return r.invalid_type(names.ping_expecting);
    }
  }
  // Reached only for a value outside the three enumerators.
  return Error{"unreachable"};
}

// Payload from a value held before its "type" was known; its errors have no position yet.
Result<EnvelopeOutcome> read_payload_value(const json::Value& v, EnvelopeVariant variant, const EnvelopeNames& names,
                                           const RecordReaders& readers) {
  // The record is read from a ValueSource over the buffered value through readers.from_value.
  switch (variant) {
    case EnvelopeVariant::record: {
      json::ValueSource src(v);
      if (auto s = readers.from_value(src); !s) return std::move(s).take_error();
      return EnvelopeOutcome{EnvelopeVariant::record};
    }
    case EnvelopeVariant::status: {
      auto connected = read_status_payload(v, names.status_expecting);
      if (!connected) return std::move(connected).take_error();
      return EnvelopeOutcome{EnvelopeVariant::status, *connected};
    }
    case EnvelopeVariant::ping:
      // A buffered Ping payload must be a null value.
      if (!v.is_null()) return json::invalid_type_error(v, names.ping_expecting);
      return EnvelopeOutcome{EnvelopeVariant::ping};
  }
  return Error{"unreachable"};
}

// The index into names.variants becomes EnvelopeVariant, so the names must be ordered record,
// Status, Ping; an EnumSpec is built from that array on each call.
Result<EnvelopeVariant> read_tag(json::TextSource& src, const EnvelopeNames& names) {
  const json::EnumSpec spec{names.variants};
  std::uint8_t index = 0;
  if (auto s = src.read_enum(index, spec); !s) return std::move(s).take_error();
  return static_cast<EnvelopeVariant>(index);
}

// Same walk as the alert stream's object form. With type first, the payload is read directly from
// the text; with data first, it is buffered via read_value until the tag is known. Keys other than
// type and data are skipped.
Result<EnvelopeOutcome> read_object_form(json::TextReader& r, const EnvelopeNames& names,
                                         const RecordReaders& readers) {
  if (auto s = r.enter(); !s) return std::move(s).take_error();
  r.bump();
  std::string scratch;
  bool first = true;
  json::TextSource src(r);
  auto key = next_significant_key(r, first, scratch);
  if (!key) return std::move(key).take_error();
  if (*key == Key::end) return envelope_error(r, json::missing_field_text("type"));

  EnvelopeOutcome outcome;
  if (*key == Key::type) {
    if (auto s = expect_colon(r); !s) return std::move(s).take_error();
    auto variant = read_tag(src, names);
    if (!variant) return std::move(variant).take_error();
    auto second = next_significant_key(r, first, scratch);
    if (!second) return std::move(second).take_error();
    if (*second == Key::type) return envelope_error(r, json::duplicate_field_text("type"));
    if (*second == Key::end) {
      // A lone type key is a full message only for Ping; e.g. {"type":"Status"} reports data as
      // missing.
      if (*variant != EnvelopeVariant::ping) return envelope_error(r, json::missing_field_text("data"));
      r.bump();
      r.leave();
      return EnvelopeOutcome{EnvelopeVariant::ping};
    }
    if (auto s = expect_colon(r); !s) return std::move(s).take_error();
    auto payload = read_payload_text(r, *variant, names, readers);
    if (!payload) return payload;
    outcome = *payload;
  } else {
    // The first key is data: its whole value is buffered, since the variant that decides how to
    // read it comes later.
    if (auto s = expect_colon(r); !s) return std::move(s).take_error();
    auto content = r.read_value();
    if (!content) return std::move(content).take_error();
    auto second = next_significant_key(r, first, scratch);
    if (!second) return std::move(second).take_error();
    if (*second == Key::data) return envelope_error(r, json::duplicate_field_text("data"));
    if (*second == Key::end) return envelope_error(r, json::missing_field_text("type"));
    if (auto s = expect_colon(r); !s) return std::move(s).take_error();
    auto variant = read_tag(src, names);
    if (!variant) return std::move(variant).take_error();
    auto payload = read_payload_value(*content, *variant, names, readers);
    // envelope_error gives the position-less value error the reader's current place.
    if (!payload) return envelope_error(r, payload.error());
    outcome = *payload;
  }
  // Remaining keys are skipped, but a second type or data is a duplicate-field error.
  auto rest = next_significant_key(r, first, scratch);
  if (!rest) return std::move(rest).take_error();
  if (*rest == Key::type) return envelope_error(r, json::duplicate_field_text("type"));
  if (*rest == Key::data) return envelope_error(r, json::duplicate_field_text("data"));
  // Consumes the closing brace; leave matches the enter at the start.
  r.bump();
  r.leave();
  return outcome;
}

// Array form: the name is matched against names.variants, then exactly one payload must follow.
// ["Ping"] fails with length 1, [] with length 0, and ["Status",] as a trailing comma.
Result<EnvelopeOutcome> read_array_form(json::TextReader& r, const EnvelopeNames& names,
                                        const RecordReaders& readers) {
  if (auto s = r.enter(); !s) return std::move(s).take_error();
  r.bump();
  std::string scratch;
  int d = r.peek();
  if (d == ']') return close_and_place(r, json::invalid_length_text(0, names.envelope_expecting), ']');
  if (d == -1) return r.error_at_peek("EOF while parsing a list");
  if (d != '"') return r.invalid_type("variant identifier");
  auto name = r.parse_string(scratch);
  if (!name) return std::move(name).take_error();
  // Linear search; the position found is the variant, e.g. "Ping" at index 2 gives
  // EnvelopeVariant::ping.
  std::size_t index = 0;
  while (index < names.variants.size() && names.variants[index] != *name) ++index;
  if (index == names.variants.size()) return r.error_here(json::unknown_variant_text(*name, names.variants));
  d = r.peek();
  if (d == ']') return close_and_place(r, json::invalid_length_text(1, names.envelope_expecting), ']');
  if (d == -1) return r.error_at_peek("EOF while parsing a list");
  if (d != ',') return r.error_at_peek("expected `,` or `]`");
  r.bump();
  d = r.peek();
  if (d == ']') return r.error_at_peek("trailing comma");
  if (d == -1) return r.error_at_peek("EOF while parsing a value");
  // The name came first, so the payload is always read straight from the text, never buffered.
  auto outcome = read_payload_text(r, static_cast<EnvelopeVariant>(index), names, readers);
  if (!outcome) return outcome;
  if (auto closed = close_array_form(r); !closed) return std::move(closed).take_error();
  return outcome;
}

}  // namespace

// A frame must start with a brace or bracket; anything else, including end of text, is a type
// error naming envelope_expecting. finish runs only after a successful read.
Result<EnvelopeOutcome> read_stream_envelope(std::string_view text, const EnvelopeNames& names,
                                             const RecordReaders& readers) {
  json::TextReader r(text);
  int c = r.peek();
  Result<EnvelopeOutcome> outcome = c == '{'   ? read_object_form(r, names, readers)
                                    : c == '[' ? read_array_form(r, names, readers)
                                               : Result<EnvelopeOutcome>(r.invalid_type(names.envelope_expecting));
  if (!outcome) return outcome;
  if (auto s = r.finish(); !s) return std::move(s).take_error();
  return outcome;
}

}  // namespace tw::model
