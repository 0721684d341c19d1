// The user's settings record: defaults, JSON reading (file and command argument) and writing.
#include "app/settings.hpp"

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

#include <fmt/format.h>

#include <array>
#include <type_traits>

namespace tw::app {

std::string default_float_color_scheme() { return "green-cyan-red"; }
std::string default_volume_color_scheme() { return "orange-magenta"; }
std::string default_alert_sound() { return "beep"; }
std::string default_protocol() { return "ws"; }
std::string default_quic_url() { return fmt::format("quic://{}:4433", default_server_host); }

// The record is value-initialised, so api_key is null and every other member takes its
// initialiser.
RuntimeSettings built_in_settings() { return RuntimeSettings{}; }

namespace {

using json::Error;
using json::Status;

// Positions of the three required fields; an array form may stop after the last one.
constexpr std::size_t first_required = 2;
// With the order in for_each_field, indices 2 to 4 are min_tier, max_alerts and audio_alerts.
constexpr std::size_t last_required = 4;

// Calls f(name, member) for every field, in declaration order.
template <typename Settings, typename F>
void for_each_field(Settings& s, F&& f) {
  // This order fixes the JSON key order, the position of each value in the array form, and the
  // index used by read_field and record_spec. It must list exactly runtime_settings_field_count
  // members.
  f("websocket_url", s.websocket_url);
  f("api_key", s.api_key);
  f("min_tier", s.min_tier);
  f("max_alerts", s.max_alerts);
  f("audio_alerts", s.audio_alerts);
  f("show_hod_break", s.show_hod_break);
  f("show_lod_break", s.show_lod_break);
  f("show_volume_accel", s.show_volume_accel);
  f("show_top_reversal", s.show_top_reversal);
  f("show_bottom_reversal", s.show_bottom_reversal);
  f("show_squeeze", s.show_squeeze);
  f("show_micro_squeeze", s.show_micro_squeeze);
  f("show_open_momentum", s.show_open_momentum);
  f("show_fade_entry", s.show_fade_entry);
  f("show_hod_reversal", s.show_hod_reversal);
  f("show_lod_bounce", s.show_lod_bounce);
  f("show_tier_a", s.show_tier_a);
  f("show_tier_b", s.show_tier_b);
  f("show_tier_c", s.show_tier_c);
  f("float_color_scheme", s.float_color_scheme);
  f("volume_color_scheme", s.volume_color_scheme);
  f("alert_sound", s.alert_sound);
  f("sound_volume", s.sound_volume);
  f("api_url", s.api_url);
  f("bottom_panes_height", s.bottom_panes_height);
  f("pattern_pane_ratio", s.pattern_pane_ratio);
  f("filter_news_by_symbol", s.filter_news_by_symbol);
  f("filter_patterns_by_symbol", s.filter_patterns_by_symbol);
  f("max_float_filter", s.max_float_filter);
  f("startup_alerts_limit", s.startup_alerts_limit);
  f("startup_news_limit", s.startup_news_limit);
  f("protocol", s.protocol);
  f("quic_url", s.quic_url);
}

// The names are collected once, on the first call, by running for_each_field over a throwaway
// record.
const std::array<std::string_view, runtime_settings_field_count>& field_names() {
  static const auto names = [] {
    std::array<std::string_view, runtime_settings_field_count> list{};
    RuntimeSettings probe;
    std::size_t i = 0;
    for_each_field(probe, [&](std::string_view name, auto&) { list[i++] = name; });
    return list;
  }();
  return names;
}

// Walks every field and reads only the one at `index`. Each read costs one pass over all 33
// fields.
template <typename Source>
Status read_field(Source& source, std::size_t index, RuntimeSettings& settings) {
  Status status = json::ok();
  std::size_t i = 0;
  for_each_field(settings, [&](std::string_view, auto& member) {
    if (i++ == index) status = source.read(member);
  });
  return status;
}

// Every field but the three required ones may be left out, also at the end of the array form.
const json::RecordSpec& record_spec() {
  static const auto fields = [] {
    std::array<json::FieldSpec, runtime_settings_field_count> list{};
    for (std::size_t i = 0; i < list.size(); ++i) {
      // For example, i = 0 (websocket_url) is defaulted, i = 2, 3 and 4 are required, and i = 32
      // (quic_url) is defaulted.
      const bool required = i >= first_required && i <= last_required;
      list[i] = {field_names()[i], required ? json::Presence::required : json::Presence::defaulted};
    }
    return list;
  }();
  static const json::RecordSpec spec{"RuntimeSettings", fields, true};
  return spec;
}

template <typename Source>
Status read_settings(Source& source, RuntimeSettings& settings) {
  // Text and value sources share one spec, so both forms accept the same keys and require the same
  // three.
  return source.read_record(record_spec(), [&settings](auto& from, std::size_t index) {
    return read_field(from, index, settings);
  });
}

}  // namespace

json::Result<RuntimeSettings> runtime_settings_from_json(std::string_view text) {
  json::TextReader reader(text);
  json::TextSource source(reader);
  RuntimeSettings settings;
  if (auto status = read_settings(source, settings); !status) return std::move(status).take_error();
  // This is checked after the record, so anything left after the one value fails the read.
  if (auto status = reader.finish(); !status) return std::move(status).take_error();
  return settings;
}

json::Result<RuntimeSettings> runtime_settings_from_value(const json::Value& value) {
  // There is no finish step here: the value is already parsed, and map mode visits its keys in
  // ascending byte order.
  json::ValueSource source(value, json::ValueSource::Mode::map);
  RuntimeSettings settings;
  if (auto status = read_settings(source, settings); !status) return std::move(status).take_error();
  return settings;
}

namespace {

// The overload is chosen by the member's type. Strings are escaped, floats go through
// append_float, integers print in decimal, and an empty optional prints null.
struct ValueAppender {
  std::string& out;
  void operator()(const std::string& v) const { json::append_escaped(out, v); }
  void operator()(bool v) const { out += v ? "true" : "false"; }
  void operator()(float v) const { json::append_float(out, v); }
  template <typename Int>
    requires std::is_integral_v<Int>
  void operator()(Int v) const {
    // Unary plus promotes std::uint8_t sound_volume to int, so 30 prints as "30" and not as a
    // character.
    out += fmt::format("{}", +v);
  }
  template <typename T>
  void operator()(const std::optional<T>& v) const {
    // A present optional recurses into the overload for its value type. For example,
    // std::optional<std::uint32_t> reaches the integral overload.
    if (v) (*this)(*v);
    else out += "null";
  }
};

// In pretty form the output begins "{\n  \"websocket_url\": \"\",\n  \"api_key\": null," and ends
// "\n}".
std::string write_settings(const RuntimeSettings& settings, bool pretty) {
  std::string out = pretty ? "{\n" : "{";
  bool first = true;
  ValueAppender append{out};
  for_each_field(settings, [&](std::string_view name, const auto& member) {
    // A separator goes before every member except the first, so no trailing comma is written.
    if (!first) out += pretty ? ",\n" : ",";
    first = false;
    if (pretty) out += "  ";
    json::append_escaped(out, name);
    out += pretty ? ": " : ":";
    append(member);
  });
  out += pretty ? "\n}" : "}";
  return out;
}

}  // namespace

std::string runtime_settings_to_json(const RuntimeSettings& settings) { return write_settings(settings, false); }

std::string runtime_settings_to_pretty_json(const RuntimeSettings& settings) { return write_settings(settings, true); }

}  // namespace tw::app
