// The records that killed_writer saves, numbered so that a test can tell each whole version
// from any other text: version n of the settings file and of the alert cache.
#pragma once

#include "app/alert_cache.hpp"
#include "app/settings.hpp"
#include "json/datetime.hpp"

#include <string>

namespace tw::app::killed_writer {

// Settings version n: `max_alerts` holds n; the URL's length changes from version to
// version, so that a file cut short, or one holding the end of another version, is seen.
inline RuntimeSettings settings_version(std::uint64_t n) {
  RuntimeSettings settings = built_in_settings();
  settings.max_alerts = n;
  settings.api_url = "http://127.0.0.1:1/" + std::string(1 + (n % 7) * 3000, 'p');
  return settings;
}

// Alert cache version n: between 1 and 60 alerts, each with the symbol "V<n>".
inline AlertList cache_version(std::uint64_t n) {
  AlertList list;
  for (std::uint64_t i = 0; i <= n % 60; ++i) {
    model::AlertRow row;
    row.timestamp = json::DateTime{1714568400 + static_cast<std::int64_t>(i), 0, 0};
    row.symbol = "V" + std::to_string(n);
    row.tier_display = "A";
    list.push_back(std::move(row));
  }
  return list;
}

}  // namespace tw::app::killed_writer
