// The news and pattern streams' shared envelope: {"type","data"} or [name, payload] around one record.
#pragma once

#include <array>
#include <functional>
#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "json/result.hpp"
#include "model/server_message.hpp"

namespace tw::model {

// One message of a news or pattern stream: the record, a Status or a Ping (in that variant order).
template <class Record>
struct StreamMessage {
  std::variant<Record, StatusPayload, PingPayload> payload;
};

// The names one envelope type reports in its error texts.
struct EnvelopeNames {
  std::array<std::string_view, 3> variants;  // wire names: record, "Status", "Ping"
  std::string_view envelope_expecting;        // "adjacently tagged enum NewsServerMessage"
  std::string_view status_expecting;          // "struct variant NewsServerMessage::Status"
  std::string_view ping_expecting;            // "unit variant NewsServerMessage::Ping"
};

// Reads the record payload either straight from the text or from a value held before its "type".
struct RecordReaders {
  std::function<json::Status(json::TextSource&)> from_text;
  std::function<json::Status(json::ValueSource&)> from_value;
};

// Which variant a frame held; the record itself was handed to the readers.
enum class EnvelopeVariant : std::uint8_t { record, status, ping };
struct EnvelopeOutcome {
  EnvelopeVariant variant = EnvelopeVariant::ping;
  bool connected = false;  // Status only
};

// Reads one whole frame text: the object form with "type" and "data" in either order (other keys
// skipped), or the two-element array form; nothing but white space may follow. Errors carry the
// reader's text and " at line L column C".
json::Result<EnvelopeOutcome> read_stream_envelope(std::string_view text, const EnvelopeNames& names,
                                                   const RecordReaders& readers);

// Convenience over read_stream_envelope for a record type with a `read(Source&, Record&)` pair.
template <class Record, class ReadRecord>
json::Result<StreamMessage<Record>> read_stream_message(std::string_view text, const EnvelopeNames& names,
                                                        ReadRecord read_record) {
  Record record{};
  RecordReaders readers{[&](json::TextSource& s) { return read_record(s, record); },
                        [&](json::ValueSource& s) { return read_record(s, record); }};
  auto outcome = read_stream_envelope(text, names, readers);
  if (!outcome) return std::move(outcome).take_error();
  switch (outcome->variant) {
    case EnvelopeVariant::record: return StreamMessage<Record>{std::move(record)};
    case EnvelopeVariant::status: return StreamMessage<Record>{StatusPayload{outcome->connected}};
    case EnvelopeVariant::ping: break;
  }
  return StreamMessage<Record>{PingPayload{}};
}

}  // namespace tw::model
