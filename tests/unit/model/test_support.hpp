// Shared helpers of the model tests: a fixed POSIX time zone and message echo.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "model/server_message.hpp"

namespace tw::model::testing {

// US Eastern with its daylight-saving rule, as a POSIX TZ string so that no
// time-zone database is needed.
inline constexpr const char* eastern_tz = "EST5EDT,M3.2.0,M11.1.0";

inline void use_time_zone(const char* tz) {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

// The envelope written back the way a serializer of the same shape would,
// so accepted messages can be compared as whole texts.
inline std::string echo(const ServerMessage& m) {
  std::string out;
  switch (m.payload.index()) {
    case 0:
      out = "{\"type\":\"Alert\",\"data\":";
      serialize_alert_row(out, std::get<0>(m.payload));
      return out + "}";
    case 1:
      out = "{\"type\":\"NewsContext\",\"data\":";
      serialize_news_context(out, std::get<1>(m.payload));
      return out + "}";
    case 2:
      return std::string("{\"type\":\"Status\",\"data\":{\"connected\":") +
             (std::get<2>(m.payload).connected ? "true" : "false") + "}}";
    default:
      return "{\"type\":\"Ping\"}";
  }
}

struct TextCase {
  const char* input;
  bool accepted;
  const char* expected;  // the text written back, or the error text
};

}  // namespace tw::model::testing
