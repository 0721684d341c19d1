// Alert kinds, tiers and recommendations: wire names, display names, code letters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/record.hpp"

namespace tw::model {

// Each enumerator's value is its index into the name, display-name and code arrays below, so a new
// kind must be appended at the same position in all three arrays, whose length of 11 must grow
// with it.
enum class AlertType : std::uint8_t {
  hod_break, lod_break, volume_acceleration, top_reversal, bottom_reversal, squeeze,
  micro_squeeze, open_momentum, fade_entry, hod_reversal, lod_bounce,
};
enum class AlertTier : std::uint8_t { A, B, C };  // lower index = better tier
enum class Recommendation : std::uint8_t { take, caution, pass };

// Wire names in enumerator order; from_wire_name and the EnumSpec below map a name back to the
// index at which it stands here.
inline constexpr std::array<std::string_view, 11> alert_type_names = {
    "hod_break", "lod_break", "volume_acceleration", "top_reversal", "bottom_reversal", "squeeze",
    "micro_squeeze", "open_momentum", "fade_entry", "hod_reversal", "lod_bounce"};
inline constexpr std::array<std::string_view, 11> alert_type_display_names = {
    "HOD Break", "LOD Break", "Volume Accel", "Top Reversal", "Bottom Reversal", "Squeeze",
    "Micro Squeeze", "Open Momentum", "Fade Entry", "HOD Reversal", "LOD Bounce"};
// One code letter per alert type, in the same order; serialize_alert_row writes the row's own
// alert_type_code rather than looking it up here.
inline constexpr std::array<char, 11> alert_type_codes = {'H', 'L', 'V', 'T', 'B', 'S', 'M', 'O', 'F', 'R', 'D'};
inline constexpr std::array<std::string_view, 3> alert_tier_names = {"A", "B", "C"};
inline constexpr std::array<std::string_view, 3> recommendation_names = {"TAKE", "CAUTION", "PASS"};

// Each spec wraps the same array that wire_name indexes, so reading and writing agree on which
// name belongs to which enumerator.
inline constexpr json::EnumSpec alert_type_spec{alert_type_names};
inline constexpr json::EnumSpec alert_tier_spec{alert_tier_names};
inline constexpr json::EnumSpec recommendation_spec{recommendation_names};

// The enumerator's underlying value is used directly as the array index.
constexpr std::string_view wire_name(AlertType t) { return alert_type_names[static_cast<std::size_t>(t)]; }
constexpr std::string_view wire_name(AlertTier t) { return alert_tier_names[static_cast<std::size_t>(t)]; }
constexpr std::string_view wire_name(Recommendation r) { return recommendation_names[static_cast<std::size_t>(r)]; }
constexpr std::string_view display_name(AlertType t) { return alert_type_display_names[static_cast<std::size_t>(t)]; }
constexpr char code_letter(AlertType t) { return alert_type_codes[static_cast<std::size_t>(t)]; }
// A tier displays as its wire name: A, B or C.
constexpr std::string_view display_text(AlertTier t) { return alert_tier_names[static_cast<std::size_t>(t)]; }

// Exact, case-sensitive lookup of a wire name.
template <class Enum, std::size_t N>
constexpr std::optional<Enum> from_wire_name(const std::array<std::string_view, N>& names, std::string_view name) {
  // Linear scan that returns the first exact match; for example "squeeze" gives index 5,
  // AlertType::squeeze, while "Squeeze" gives nullopt.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<Enum>(i);
  return std::nullopt;
}

}  // namespace tw::model
