// Alert stream messages: ServerMessage and its one reader.
#pragma once

#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "json/result.hpp"
#include "model/alert_row.hpp"
#include "model/news_context.hpp"

namespace tw::model {

struct StatusPayload {
  bool connected = false;
};
struct PingPayload {};

// One message of the alert stream: Alert, NewsContext, Status or Ping (in
// that variant order).
struct ServerMessage {
  std::variant<AlertRow, NewsContext, StatusPayload, PingPayload> payload;
};

// Reads one ServerMessage from one JSON text: {"type":..,"data":..} in either
// key order (other keys skipped), or ["Name", payload]. Errors carry the
// reader's text and " at line L column C".
json::Result<ServerMessage> server_message_from_json(std::string_view text);

// The {"connected": bool} payload shared with the news and pattern streams;
// expecting names the variant, e.g. "struct variant ServerMessage::Status".
json::Result<bool> read_status_payload(json::TextReader& reader, std::string_view expecting);
json::Result<bool> read_status_payload(const json::Value& value, std::string_view expecting);

}  // namespace tw::model
