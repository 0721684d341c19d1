// The alert record: 44 fields, its JSON writer and its two readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/datetime.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "model/alert_kinds.hpp"

namespace tw::json {
class TextReader;
}

namespace tw::model {

// One alert. timestamp and bar_timestamp are held in the local offset at
// their instant; reverse_split_date in UTC.
struct AlertRow {
  json::DateTime timestamp;                           // 0
  std::optional<json::DateTime> bar_timestamp;        // 1
  std::string symbol;                                 // 2
  AlertType alert_type = AlertType::hod_break;        // 3
  char32_t alert_type_code = U'H';                    // 4
  std::string alert_type_display;                     // 5
  double price = 0;                                   // 6
  double move_amount = 0;                             // 7
  double move_percent = 0;                            // 8
  std::int64_t volume = 0;                            // 9
  std::string volume_display;                         // 10
  double volume_ratio = 0;                            // 11
  AlertTier tier = AlertTier::A;                      // 12
  std::string tier_display;                           // 13
  std::string details;                                // 14
  std::optional<std::string> country;                 // 15
  std::optional<std::string> float_display;           // 16
  std::optional<std::int64_t> float_shares;           // 17
  std::optional<double> short_percent;                // 18
  std::optional<json::DateTime> reverse_split_date;   // 19
  std::optional<std::string> market_cap_display;      // 20
  std::optional<std::string> company_name;            // 21
  std::optional<std::string> sector;                  // 22
  std::optional<std::string> industry;                // 23
  std::optional<std::string> data_source;             // 24
  Recommendation recommendation = Recommendation::take;  // 25
  double confidence_score = 0;                        // 26
  std::optional<double> historical_win_rate;          // 27
  std::optional<std::int32_t> sample_size;            // 28
  std::vector<std::string> reasoning;                 // 29
  std::vector<std::string> reversal_signals;          // 30 (default: empty)
  std::vector<std::string> breaking_news_keywords;    // 31 (default: empty)
  bool has_breaking_news = false;                     // 32 (default: false)
  std::optional<float> news_sentiment;                // 33
  std::optional<std::string> latest_news_ts;          // 34
  std::optional<std::string> news_headline;           // 35
  std::optional<std::string> subscription_type;       // 36
  std::optional<std::uint32_t> break_count;           // 37
  std::optional<double> acceleration_ratio;           // 38
  std::optional<double> break_velocity;               // 39
  std::optional<double> move_from_close;              // 40
  std::optional<std::int64_t> session_volume;         // 41
  std::optional<std::string> session_volume_display;  // 42
  std::optional<double> vwap_distance_pct;            // 43
};

inline constexpr std::size_t alert_row_field_count = 44;

// Field number 0-43 of a key (exact bytes), or nullopt.
std::optional<std::size_t> alert_row_field_from_str(std::string_view key) noexcept;

// Appends the compact JSON object (31 to 44 keys, declaration order).
void serialize_alert_row(std::string& out, const AlertRow& row);
std::string alert_row_to_json(const AlertRow& row);
// "[" rows joined by "," "]".
std::string alert_rows_to_json(const std::vector<AlertRow>& rows);

// Cache reader: one AlertRow (object or 44-element array form) from a reader
// positioned at a value; errors carry the position.
json::Result<AlertRow> alert_row_from_json(json::TextReader& reader);
// Whole-text convenience over alert_row_from_json (trailing text refused).
json::Result<AlertRow> alert_row_from_text(std::string_view text);
// The cache file: a JSON array of AlertRow.
json::Result<std::vector<AlertRow>> alert_rows_from_text(std::string_view text);

// Stream reader straight from the text of a payload object (reader at '{'):
// the same result and error texts as collecting the members into a Value and
// calling deserialize_alert_row, with errors of the row placed after the
// payload's closing brace; without building the Value on the common path.
json::Result<AlertRow> alert_row_from_payload(json::TextReader& reader);

// Stream reader: the AlertRow from the members of an already-read payload
// object; only the 44 field names are looked at. Errors have no position.
json::Result<AlertRow> deserialize_alert_row(const json::Value::Object& members);

}  // namespace tw::model
