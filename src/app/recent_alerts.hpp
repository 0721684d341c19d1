// The recent alert history: the server's recent-alert records, read strictly and turned into alerts.
#pragma once

#include "app/command_result.hpp"
#include "app/dispatcher.hpp"
#include "json/datetime.hpp"
#include "json/result.hpp"
#include "model/alert_row.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

// One element of the server's answer to GET /api/alerts/recent. Lives only until converted.
struct RecentAlertApiResponse {
  std::string alert_id;  // read, then dropped
  std::string symbol;
  std::string alert_type;
  std::string timestamp;
  double price = 0;
  std::int64_t volume = 0;
  double volume_ratio = 0;
  double percent_move = 0;
  std::optional<std::int64_t> float_shares;
  std::optional<double> market_cap;
  std::optional<std::string> sector;
  std::optional<std::string> industry;
  std::optional<std::string> country;
  std::string quality_tier;
  std::optional<std::string> recommendation;
  std::optional<double> confidence;
  std::optional<std::string> company_name;
  std::optional<std::string> data_source;
  std::optional<double> vwap_distance_pct;
  std::optional<std::uint32_t> break_count;
  std::optional<std::string> session;  // read, then dropped
};

// Reads a whole answer body: one JSON array (white space around it allowed) of records, each
// an object (unknown keys skipped, a repeated key or a missing required key fails) or an array
// of the values in declaration order (the first 16 required, the last five may be left off).
// One bad element fails everything. The error names the fault and its position; callers
// that answer the page do not pass it on.
[[nodiscard]] json::Result<std::vector<RecentAlertApiResponse>> parse_recent_alerts(std::string_view body);

// The instant a record's `timestamp` names, shown in the local time zone: strict RFC 3339
// first; else "YYYY-MM-DD HH:MM:SS" with an optional six-digit fraction, taken as UTC; else
// nothing (the caller falls back to the current time).
[[nodiscard]] std::optional<json::DateTime> recent_alert_time(std::string_view text);

// The alert for one record. Fields the record lacks get fixed values, display texts are made
// here; an unreadable `timestamp` gives `now` (the current time when not given). Never fails.
[[nodiscard]] model::AlertRow alert_row_from_recent_api(RecentAlertApiResponse record);
[[nodiscard]] model::AlertRow alert_row_from_recent_api(RecentAlertApiResponse record, json::DateTime now);

// "{base}/api/alerts/recent?limit={limit}": the base exactly as given, the limit in decimal.
[[nodiscard]] std::string recent_alerts_url(std::string_view base_url, std::int64_t limit);

// The error text of an answer whose body is not an array of valid records. It names no key.
inline constexpr std::string_view recent_alerts_decode_error = "Failed to parse response: error decoding response body";

// Asks the server for `limit` recent alerts (new connection, 10-second limit, "X-API-Key"
// only with a present, non-empty key) and answers the JSON array of alerts in the server's
// order, or "HTTP request failed: {}", "API returned status {}" or "Failed to parse
// response: {}". Logs the URL before and the count after; never the key.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_recent_alerts_from(std::string base_url,
                                                                             std::optional<std::string> api_key,
                                                                             std::int64_t limit);

// Command "fetch_recent_alerts": argument "limit" (optional integer; absent or null means the
// setting `startup_alerts_limit`), base URL and key from the settings.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_recent_alerts(CommandCall call);

}  // namespace tw::app
