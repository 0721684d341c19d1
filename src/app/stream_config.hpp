// Messages on the control channels of the alert supervisor and the pattern and news consumers.
#pragma once

#include <optional>
#include <string>

namespace tw::app {

// What the alert supervisor needs to start an alert stream client.
struct ConsumerConfig {
  std::string ws_url;  // the alert stream's WebSocket URL, without the API key
  std::string protocol;
  std::string quic_url;
  std::optional<std::string> api_key;
};

// What the pattern or news consumer needs to (re)connect.
struct StreamConfig {
  std::string url;  // the stream's WebSocket URL, without the API key
  std::optional<std::string> api_key;
};

}  // namespace tw::app
