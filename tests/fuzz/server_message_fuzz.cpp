// libFuzzer target: the stream message reader and the value reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "model/alert_row.hpp"
#include "model/server_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = tw::model::server_message_from_json(text);
  if (!message && message.error().find(" at line ") == std::string::npos) __builtin_trap();
  if (message && message->payload.index() == 0) {
    // An accepted alert writes a text that reads back to the same text.
    const std::string written = tw::model::alert_row_to_json(std::get<0>(message->payload));
    auto again = tw::model::alert_row_from_text(written);
    if (!again || tw::model::alert_row_to_json(*again) != written) __builtin_trap();
  }
  auto value = tw::json::parse_value(text);
  if (value) {
    const std::string written = tw::json::write(*value);
    auto again = tw::json::parse_value(written);
    if (!again || tw::json::write(*again) != written) __builtin_trap();
  }
  (void)tw::model::alert_rows_from_text(text);
  return 0;
}
