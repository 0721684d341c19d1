// The recent alert history: the server's recent-alert records, read strictly and turned into alerts.
#include "app/recent_alerts.hpp"

#include "app/app_state.hpp"
#include "app/endpoints.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "model/alert_kinds.hpp"
#include "model/compact_number.hpp"
#include "net/http_request.hpp"
#include "runtime/log.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

namespace tw::app {
namespace {

using json::Presence;
using json::Status;

// The last five keys may be left off the array form; in the object form they are optional
// like the others (the record reader refuses null only for fields that have a default of
// their own, and these read null as absent themselves).
constexpr Presence req = Presence::required;
constexpr Presence opt = Presence::optional;
constexpr Presence tail = Presence::defaulted;

// Positions here are the indices read_field switches on, so reordering this array without
// reordering the switch would read values into the wrong members.
constexpr std::array<json::FieldSpec, 21> fields = {{
    {"alert_id", req},       {"symbol", req},        {"alert_type", req},    {"timestamp", req},
    {"price", req},          {"volume", req},        {"volume_ratio", req},  {"percent_move", req},
    {"float_shares", opt},   {"market_cap", opt},    {"sector", opt},        {"industry", opt},
    {"country", opt},        {"quality_tier", req},  {"recommendation", opt}, {"confidence", opt},
    {"company_name", tail},  {"data_source", tail},  {"vwap_distance_pct", tail}, {"break_count", tail},
    {"session", tail},
}};

constexpr json::RecordSpec spec{"RecentAlertApiResponse", fields, true};

// An index outside 0 to 20 reads nothing and reports success.
Status read_field(json::TextSource& src, RecentAlertApiResponse& r, std::size_t index) {
  switch (index) {
    case 0: return src.read(r.alert_id);
    case 1: return src.read(r.symbol);
    case 2: return src.read(r.alert_type);
    case 3: return src.read(r.timestamp);
    case 4: return src.read(r.price);
    case 5: return src.read(r.volume);
    case 6: return src.read(r.volume_ratio);
    case 7: return src.read(r.percent_move);
    case 8: return src.read(r.float_shares);
    case 9: return src.read(r.market_cap);
    case 10: return src.read(r.sector);
    case 11: return src.read(r.industry);
    case 12: return src.read(r.country);
    case 13: return src.read(r.quality_tier);
    case 14: return src.read(r.recommendation);
    case 15: return src.read(r.confidence);
    case 16: return src.read(r.company_name);
    case 17: return src.read(r.data_source);
    case 18: return src.read(r.vwap_distance_pct);
    case 19: return src.read(r.break_count);
    case 20: return src.read(r.session);
  }
  return json::ok();
}

// ------------------------------------------------------------------ time texts

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  // Reads exactly `count` digits into `value`, so digits(4) on "2024" gives 2024. On failure the
  // position does not move, though `value` may already be partly overwritten. pos_ never passes
  // the text's end, so the size subtraction cannot wrap.
  bool digits(std::size_t count, int& value) {
    if (text_.size() - pos_ < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return true;
  }
  // Consumes every consecutive digit and reports whether there was at least one.
  bool digit_run(std::size_t& count) {
    count = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      ++pos_;
      ++count;
    }
    return count > 0;
  }
  bool take(std::string_view token) {
    // substr clamps at the end, so a token running past the text simply fails to match. The
    // position moves only on a match.
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Date, `separator`, time: "YYYY-MM-DD?HH:MM:SS", two-digit parts, four-digit year.
bool scan_date_and_time(Scanner& s, std::string_view separators) {
  int part = 0;
  // Only the shape is checked here, since the parsed values are discarded. Range checks on month,
  // day and time are left to parse_rfc3339.
  if (!(s.digits(4, part) && s.take("-") && s.digits(2, part) && s.take("-") && s.digits(2, part))) return false;
  bool separated = false;
  // Separators are tried in order, and the short-circuit stops after the first match, so at most
  // one character is consumed.
  for (char c : separators) separated = separated || s.take(std::string_view(&c, 1));
  if (!separated) return false;
  return s.digits(2, part) && s.take(":") && s.digits(2, part) && s.take(":") && s.digits(2, part);
}

// The strict RFC 3339 form: "T", "t" or one blank between date and time, an optional
// fraction of at least one digit, and "Z", "z" or a signed "HH:MM" offset under 24 hours
// (U+2212 also stands for minus); nothing after it.
bool is_strict_rfc3339(std::string_view text) {
  Scanner s(text);
  if (!scan_date_and_time(s, "Tt ")) return false;
  std::size_t fraction = 0;
  // A dot must be followed by at least one digit, so ":05.Z" fails.
  if (s.take(".") && !s.digit_run(fraction)) return false;
  if (s.take("Z") || s.take("z")) return s.at_end();
  if (!(s.take("+") || s.take("-") || s.take("\xE2\x88\x92"))) return false;
  int hours = 0, minutes = 0;
  if (!(s.digits(2, hours) && s.take(":") && s.digits(2, minutes))) return false;
  // "+05:30" passes, while "+24:00" or "+05:60" fail, as does any trailing text.
  return hours < 24 && minutes < 60 && s.at_end();
}

// "YYYY-MM-DD HH:MM:SS" with nothing or "." and exactly six digits after it; no offset.
bool is_plain_utc_time(std::string_view text) {
  Scanner s(text);
  // Only a blank is allowed between date and time here. A "T" form has to satisfy the strict check
  // instead.
  if (!scan_date_and_time(s, " ")) return false;
  if (s.take(".")) {
    int micros = 0;
    // ".123456" passes. ".123" fails here, and ".1234567" fails at the end check.
    if (!s.digits(6, micros)) return false;
  }
  return s.at_end();
}

json::DateTime current_local_time() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // floor rather than truncation keeps the nanosecond remainder non-negative even for clock values
  // before the epoch.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  json::DateTime now;
  now.unix_seconds = seconds.count();
  now.nanos = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
  return json::to_local(now);
}

// Unicode upper-casing maps only "a" to "A" and only "b" to "B", so the comparison needs
// no case tables.
model::AlertTier tier_from_text(std::string_view text) {
  // Any other text, including empty or "AA", becomes tier C.
  if (text == "A" || text == "a") return model::AlertTier::A;
  if (text == "B" || text == "b") return model::AlertTier::B;
  return model::AlertTier::C;
}

model::Recommendation recommendation_from_text(const std::optional<std::string>& text) {
  // This is an exact, case-sensitive match. An absent value compares unequal to both, so it
  // becomes caution, as does "take" or any other text.
  if (text == "TAKE") return model::Recommendation::take;
  if (text == "PASS") return model::Recommendation::pass;
  return model::Recommendation::caution;
}

}  // namespace

json::Result<std::vector<RecentAlertApiResponse>> parse_recent_alerts(std::string_view body) {
  json::TextReader r(body);
  // src wraps r, so a record read through src inside the callback advances the same reader
  // read_array_text is walking. That is why the callback ignores its own reader argument.
  json::TextSource src(r);
  std::vector<RecentAlertApiResponse> records;
  auto read = json::read_array_text(r, [&](json::TextReader&) -> json::Status {
    RecentAlertApiResponse record;
    auto fields = src.read_record(spec, [&record](json::TextSource& source, std::size_t index) {
      return read_field(source, record, index);
    });
    // The first bad element ends the whole read with its error, and records collected so far are
    // dropped.
    if (!fields) return std::move(fields).take_error();
    records.push_back(std::move(record));
    return json::ok();
  });
  if (!read) return std::move(read).take_error();
  return records;
}

std::optional<json::DateTime> recent_alert_time(std::string_view text) {
  // Strict RFC 3339 text is parsed as written. Plain text gains a trailing "Z" so it is read as
  // UTC. Both results are turned into local time. Text of neither shape, or text that
  // parse_rfc3339 refuses, yields nothing.
  if (is_strict_rfc3339(text)) {
    if (auto parsed = json::parse_rfc3339(text)) return json::to_local(*parsed);
  } else if (is_plain_utc_time(text)) {
    if (auto parsed = json::parse_rfc3339(std::string(text) + "Z")) return json::to_local(*parsed);
  }
  return std::nullopt;
}

model::AlertRow alert_row_from_recent_api(RecentAlertApiResponse record) {
  // Reads the clock once, to serve as the fallback time for an unreadable timestamp.
  return alert_row_from_recent_api(std::move(record), current_local_time());
}

model::AlertRow alert_row_from_recent_api(RecentAlertApiResponse record, json::DateTime now) {
  const model::AlertType type =
      model::from_wire_name<model::AlertType>(model::alert_type_names, record.alert_type).value_or(model::AlertType::hod_break);
  const model::AlertTier tier = tier_from_text(record.quality_tier);

  model::AlertRow row;
  // An unreadable timestamp takes `now`, so within one fetch every such row gets the same time.
  row.timestamp = recent_alert_time(record.timestamp).value_or(now);
  row.symbol = std::move(record.symbol);
  row.alert_type = type;
  row.alert_type_code = static_cast<char32_t>(model::code_letter(type));
  row.alert_type_display = std::string(model::display_name(type));
  row.price = record.price;
  // The record has no absolute move field, so only the percentage is carried over.
  row.move_amount = 0.0;
  row.move_percent = record.percent_move;
  row.volume = record.volume;
  row.volume_display = model::format_compact_count_m(record.volume);
  row.volume_ratio = record.volume_ratio;
  row.tier = tier;
  row.tier_display = std::string(model::display_text(tier));
  row.country = std::move(record.country);
  // The display texts are filled only when the value is present and otherwise keep their default.
  if (record.float_shares) row.float_display = model::format_compact_count(*record.float_shares);
  row.float_shares = record.float_shares;
  if (record.market_cap) row.market_cap_display = model::format_compact_dollars(*record.market_cap);
  row.company_name = std::move(record.company_name);
  row.sector = std::move(record.sector);
  row.industry = std::move(record.industry);
  // A missing data source is recorded as "historical".
  row.data_source = record.data_source ? std::move(record.data_source) : std::optional<std::string>("historical");
  row.recommendation = recommendation_from_text(record.recommendation);
  // A missing confidence becomes 0.0.
  row.confidence_score = record.confidence.value_or(0.0);
  row.break_count = record.break_count;
  row.vwap_distance_pct = record.vwap_distance_pct;
  return row;
}

std::string recent_alerts_url(std::string_view base_url, std::int64_t limit) {
  // base_url is inserted as given and the limit is not checked: base "B" with limit 20 gives
  // "B/api/alerts/recent?limit=20", and a negative limit is written as is.
  return fmt::format("{}/api/alerts/recent?limit={}", base_url, limit);
}

boost::asio::awaitable<CommandResult> fetch_recent_alerts_from(std::string base_url, std::optional<std::string> api_key,
                                                       std::int64_t limit) {
  net::HttpRequestSpec request;
  request.url = recent_alerts_url(base_url, limit);
  log::info(log::gui_target, "Fetching recent alerts from: {}", request.url);
  // The key header is added only for a key that is present and not empty.
  if (api_key && !api_key->empty()) with_api_key_header(request, std::move(*api_key));

  net::HttpOutcome outcome = co_await net::send_api_request(std::move(request));
  // Transport and status failures are returned with the outcome's own error text.
  if (!outcome.ok()) co_return CommandResult::error(outcome.error_text());

  auto records = parse_recent_alerts(outcome.body);
  // Every decode failure is reported with the same fixed text, and the reader's detail is dropped.
  if (!records) co_return CommandResult::error(std::string(recent_alerts_decode_error));

  // The clock is read once for the whole batch, so every fallback timestamp in it is identical.
  const json::DateTime now = current_local_time();
  std::vector<model::AlertRow> alerts;
  alerts.reserve(records->size());
  for (RecentAlertApiResponse& record : *records) alerts.push_back(alert_row_from_recent_api(std::move(record), now));
  log::info(log::gui_target, "Fetched {} recent alerts", alerts.size());
  co_return CommandResult::json(model::alert_rows_to_json(alerts));
}

boost::asio::awaitable<CommandResult> fetch_recent_alerts(CommandCall call) {
  auto limit_argument = call.args.optional_i64("limit");
  // A malformed limit argument is rejected before the settings are read.
  if (!limit_argument) co_return CommandResult::error(limit_argument.error());

  std::string base_url;
  std::optional<std::string> api_key;
  std::int64_t limit = 0;
  {
    // The values are copied out inside this block, so the settings guard ends before the network
    // request is made.
    auto settings = co_await call.state->settings->read();
    base_url = api_base_url(*settings);
    api_key = settings->api_key;
    limit = settings->startup_alerts_limit;
  }
  // The outer optional carries parse errors and the inner one carries absence. A given limit
  // replaces startup_alerts_limit.
  if (*limit_argument) limit = **limit_argument;
  co_return co_await fetch_recent_alerts_from(std::move(base_url), std::move(api_key), limit);
}

}  // namespace tw::app
