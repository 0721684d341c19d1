// The user's settings record: defaults, JSON reading (file and command argument) and writing.
#pragma once

#include "json/result.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::app {

// Host of the built-in default server, for the HTTP API and both stream kinds.
inline constexpr std::string_view default_server_host = "api.corvane-monitor.example";

[[nodiscard]] std::string default_float_color_scheme();
[[nodiscard]] std::string default_volume_color_scheme();
[[nodiscard]] std::string default_alert_sound();
[[nodiscard]] std::string default_protocol();
[[nodiscard]] std::string default_quic_url();

// All settings, in the order of their JSON keys. The member initialisers are the
// built-in record that is used when no usable settings file exists; a reader also
// gives these values to keys that are absent, except the three required ones
// (`min_tier`, `max_alerts`, `audio_alerts`). The page-only fields are kept and
// handed back unchecked.
struct RuntimeSettings {
  std::string websocket_url;             // legacy alert stream URL, read only by the load migration
  std::optional<std::string> api_key;    // in memory only; lives in the credential store
  std::string min_tier = "C";
  std::uint64_t max_alerts = 1000;
  bool audio_alerts = true;
  bool show_hod_break = true;
  bool show_lod_break = true;
  bool show_volume_accel = true;
  bool show_top_reversal = true;
  bool show_bottom_reversal = true;
  bool show_squeeze = true;
  bool show_micro_squeeze = true;
  bool show_open_momentum = true;
  bool show_fade_entry = true;
  bool show_hod_reversal = true;
  bool show_lod_bounce = true;
  bool show_tier_a = true;
  bool show_tier_b = true;
  bool show_tier_c = true;
  std::string float_color_scheme = default_float_color_scheme();
  std::string volume_color_scheme = default_volume_color_scheme();
  std::string alert_sound = default_alert_sound();
  std::uint8_t sound_volume = 30;
  std::optional<std::string> api_url;    // null: the default server
  std::optional<std::uint32_t> bottom_panes_height;
  std::optional<float> pattern_pane_ratio;
  bool filter_news_by_symbol = true;
  bool filter_patterns_by_symbol = true;
  std::int64_t max_float_filter = 0;
  std::int64_t startup_alerts_limit = 50;
  std::int64_t startup_news_limit = 20;
  std::string protocol = default_protocol();
  std::string quic_url = default_quic_url();

  friend bool operator==(const RuntimeSettings&, const RuntimeSettings&) = default;
};

inline constexpr std::size_t runtime_settings_field_count = 33;

// The built-in record (no API key).
[[nodiscard]] RuntimeSettings built_in_settings();

// Reads the settings file's text: exactly one JSON value (object or array form),
// a repeated key fails the record. Errors end in " at line L column C".
[[nodiscard]] json::Result<RuntimeSettings> runtime_settings_from_json(std::string_view text);

// Reads the settings argument of a command. The argument object reaches us the way a
// map of its members holds it: a repeated key keeps its last value and keys are
// visited in ascending byte order, which decides which broken field is reported.
// Errors carry no position.
[[nodiscard]] json::Result<RuntimeSettings> runtime_settings_from_value(const json::Value& value);

// Compact JSON, 33 keys in declaration order, `api_key` as held (the page's copy).
[[nodiscard]] std::string runtime_settings_to_json(const RuntimeSettings& settings);

// The file layout: one member per line, two-space indent, no line break at the end.
// Writes the record as given; callers clear `api_key` first.
[[nodiscard]] std::string runtime_settings_to_pretty_json(const RuntimeSettings& settings);

}  // namespace tw::app
