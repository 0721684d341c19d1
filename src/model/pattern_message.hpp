// Pattern stream messages: PatternServerMessage with its PatternAlertMessage, the frame reader and the writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "json/result.hpp"
#include "model/stream_envelope.hpp"

namespace tw::model {

// One pattern signal, the "new-pattern" payload. Texts are kept exactly as received.
struct PatternAlertMessage {
  std::string symbol;
  std::string pattern_type;
  std::string direction;
  double entry_price = 0.0;
  std::optional<double> stop_loss;
  std::optional<double> target;
  std::string tier;
  double confidence = 0.0;
  std::string timestamp;
  std::optional<std::string> timeframe;
  std::optional<std::string> notes;
};

// Pattern, Status or Ping (in that variant order).
using PatternServerMessage = StreamMessage<PatternAlertMessage>;

// Reads one frame text of the pattern stream. Errors carry " at line L column C".
json::Result<PatternServerMessage> pattern_server_message_from_json(std::string_view text);

// Reads the record in its object form or its 9-to-11-element array form from either source.
json::Status read_pattern_alert(json::TextSource& src, PatternAlertMessage& out);
json::Status read_pattern_alert(json::ValueSource& src, PatternAlertMessage& out);

// Writes all 11 keys in declaration order; an absent optional field as null, numbers with a
// decimal point or an exponent.
void serialize_pattern_alert(std::string& out, const PatternAlertMessage& alert);
std::string pattern_alert_to_json(const PatternAlertMessage& alert);

}  // namespace tw::model
