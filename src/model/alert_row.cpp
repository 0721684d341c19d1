// AlertRow: field table, readers over text and buffered members, compact writer.
#include "model/alert_row.hpp"

#include <array>
#include <charconv>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

namespace tw::model {
namespace {

using json::Presence;
using json::Status;

// Short aliases that keep the field table below on a few lines.
constexpr Presence req = Presence::required;
constexpr Presence opt = Presence::optional;
constexpr Presence def = Presence::defaulted;

// Position in this table is the field number: it must match the case numbers in read_field and the
// numbered comments on AlertRow. Required fields that never appear are reported missing; the three
// defaulted ones (30 to 32) keep the struct's initial values; optional ones stay empty.
constexpr std::array<json::FieldSpec, alert_row_field_count> fields = {{
    {"timestamp", req}, {"bar_timestamp", opt}, {"symbol", req}, {"alert_type", req},
    {"alert_type_code", req}, {"alert_type_display", req}, {"price", req}, {"move_amount", req},
    {"move_percent", req}, {"volume", req}, {"volume_display", req}, {"volume_ratio", req},
    {"tier", req}, {"tier_display", req}, {"details", req}, {"country", opt},
    {"float_display", opt}, {"float_shares", opt}, {"short_percent", opt}, {"reverse_split_date", opt},
    {"market_cap_display", opt}, {"company_name", opt}, {"sector", opt}, {"industry", opt},
    {"data_source", opt}, {"recommendation", req}, {"confidence_score", req}, {"historical_win_rate", opt},
    {"sample_size", opt}, {"reasoning", req}, {"reversal_signals", def}, {"breaking_news_keywords", def},
    {"has_breaking_news", def}, {"news_sentiment", opt}, {"latest_news_ts", opt}, {"news_headline", opt},
    {"subscription_type", opt}, {"break_count", opt}, {"acceleration_ratio", opt}, {"break_velocity", opt},
    {"move_from_close", opt}, {"session_volume", opt}, {"session_volume_display", opt}, {"vwap_distance_pct", opt},
}};

// The spec read_record uses in alert_row_from_json to map keys or array positions onto read_field
// indices.
constexpr json::RecordSpec spec{"AlertRow", fields, true};

// The source yields the name's position in enum_spec, and the enum is cast from it; this holds
// because each spec lists its names in enumerator order.
template <class Enum, class Source>
Status read_enum(Source& src, Enum& out, const json::EnumSpec& enum_spec) {
  std::uint8_t index = 0;
  if (auto s = src.read_enum(index, enum_spec); !s) return s;
  out = static_cast<Enum>(index);
  return json::ok();
}

// Whatever offset the text carries, the instant is moved into the local offset, as AlertRow
// requires for timestamp and bar_timestamp.
template <class Source>
Status read_local_time(Source& src, json::DateTime& out) {
  if (auto s = src.read(out); !s) return s;
  out = json::to_local(out);
  return json::ok();
}

template <class Source>
Status read_field(Source& src, AlertRow& r, std::size_t index) {
  switch (index) {
    case 0: return read_local_time(src, r.timestamp);
    // A JSON null clears bar_timestamp; any other value is read as a time into a freshly emplaced
    // optional and then shifted to local time.
    case 1: {
      auto null = src.read_null();
      if (!null) return std::move(null).take_error();
      if (*null) {
        r.bar_timestamp.reset();
        return json::ok();
      }
      return read_local_time(src, r.bar_timestamp.emplace());
    }
    // The remaining cases read straight into the member; the source's read overload for each
    // member type decides what an optional member does with null.
    case 2: return src.read(r.symbol);
    case 3: return read_enum(src, r.alert_type, alert_type_spec);
    case 4: return src.read_char(r.alert_type_code);
    case 5: return src.read(r.alert_type_display);
    case 6: return src.read(r.price);
    case 7: return src.read(r.move_amount);
    case 8: return src.read(r.move_percent);
    case 9: return src.read(r.volume);
    case 10: return src.read(r.volume_display);
    case 11: return src.read(r.volume_ratio);
    case 12: return read_enum(src, r.tier, alert_tier_spec);
    case 13: return src.read(r.tier_display);
    case 14: return src.read(r.details);
    case 15: return src.read(r.country);
    case 16: return src.read(r.float_display);
    case 17: return src.read(r.float_shares);
    case 18: return src.read(r.short_percent);
    case 19: {
      if (auto s = src.read(r.reverse_split_date); !s) return s;
      // reverse_split_date is held in UTC, unlike the two timestamps, so a value given with an
      // offset is normalized here.
      if (r.reverse_split_date) r.reverse_split_date = json::to_utc(*r.reverse_split_date);
      return json::ok();
    }
    case 20: return src.read(r.market_cap_display);
    case 21: return src.read(r.company_name);
    case 22: return src.read(r.sector);
    case 23: return src.read(r.industry);
    case 24: return src.read(r.data_source);
    case 25: return read_enum(src, r.recommendation, recommendation_spec);
    case 26: return src.read(r.confidence_score);
    case 27: return src.read(r.historical_win_rate);
    case 28: return src.read(r.sample_size);
    case 29: return src.read(r.reasoning);
    case 30: return src.read(r.reversal_signals);
    case 31: return src.read(r.breaking_news_keywords);
    case 32: return src.read(r.has_breaking_news);
    case 33: return src.read(r.news_sentiment);
    case 34: return src.read(r.latest_news_ts);
    case 35: return src.read(r.news_headline);
    case 36: return src.read(r.subscription_type);
    case 37: return src.read(r.break_count);
    case 38: return src.read(r.acceleration_ratio);
    case 39: return src.read(r.break_velocity);
    case 40: return src.read(r.move_from_close);
    case 41: return src.read(r.session_volume);
    case 42: return src.read(r.session_volume_display);
    case 43: return src.read(r.vwap_distance_pct);
  }
  // An index past 43 reads nothing and reports success.
  return json::ok();
}

// Encodes one code point as 1 to 4 UTF-8 bytes; for example U'H' (0x48) gives the single byte 'H',
// while 0xE9 gives 0xC3 0xA9 (0xC0|3, then 0x80|0x29).
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Writes "key": (with the comma) straight into the buffer; keys need no escaping.
void key(std::string& out, std::string_view name) {
  // Every key is preceded by a comma, so the first key of an object has to be written without this
  // helper, as serialize_alert_row does for timestamp.
  out.push_back(',');
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

void put(std::string& out, std::string_view name, std::string_view s) {
  key(out, name);
  json::append_escaped(out, s);
}
void put(std::string& out, std::string_view name, double d) {
  key(out, name);
  json::append_double(out, d);
}
void put(std::string& out, std::string_view name, std::int64_t i) {
  key(out, name);
  // 24 bytes exceed the 20 characters of the longest int64 text, sign included, so to_chars always
  // fits.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}
void put_time(std::string& out, std::string_view name, const json::DateTime& t) {
  key(out, name);
  out.push_back('"');
  json::append_rfc3339(out, t);
  out.push_back('"');
}
// An empty list is written as [], with the key still present.
void put_list(std::string& out, std::string_view name, const std::vector<std::string>& list) {
  key(out, name);
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    json::append_escaped(out, list[i]);
  }
  out.push_back(']');
}
// When the value is present the callback writes both key and value; when it is absent the key is
// written with null, so fields that go through here always appear in the output.
template <class T, class Put>
void put_or_null(std::string& out, std::string_view name, const std::optional<T>& v, Put&& put_value) {
  if (v) {
    put_value(*v);
  } else {
    key(out, name);
    out.append("null");
  }
}

}  // namespace

// find_field returns fields.size() for an unknown key; the search starts at field 0.
std::optional<std::size_t> alert_row_field_from_str(std::string_view name) noexcept {
  std::size_t i = json::find_field(fields, name, 0);
  if (i == fields.size()) return std::nullopt;
  return i;
}

void serialize_alert_row(std::string& out, const AlertRow& r) {
  // The opening brace and the first key are written literally because key() always prepends a
  // comma.
  out.append("{\"timestamp\":\"");
  json::append_rfc3339(out, r.timestamp);
  out.push_back('"');
  put_or_null(out, "bar_timestamp", r.bar_timestamp, [&](const auto& t) { put_time(out, "bar_timestamp", t); });
  put(out, "symbol", r.symbol);
  put(out, "alert_type", wire_name(r.alert_type));
  // alert_type_code is a char32_t and is written as a one-code-point string, for example "H".
  std::string code;
  append_utf8(code, r.alert_type_code);
  put(out, "alert_type_code", code);
  put(out, "alert_type_display", r.alert_type_display);
  put(out, "price", r.price);
  put(out, "move_amount", r.move_amount);
  put(out, "move_percent", r.move_percent);
  put(out, "volume", r.volume);
  put(out, "volume_display", r.volume_display);
  put(out, "volume_ratio", r.volume_ratio);
  put(out, "tier", wire_name(r.tier));
  put(out, "tier_display", r.tier_display);
  put(out, "details", r.details);
  // Optional texts 15, 16 and 20 to 24 are written as null when empty, never omitted.
  auto text_or_null = [&](std::string_view name, const std::optional<std::string>& v) {
    put_or_null(out, name, v, [&](const std::string& s) { put(out, name, s); });
  };
  text_or_null("country", r.country);
  text_or_null("float_display", r.float_display);
  put_or_null(out, "float_shares", r.float_shares, [&](std::int64_t i) { put(out, "float_shares", i); });
  put_or_null(out, "short_percent", r.short_percent, [&](double d) { put(out, "short_percent", d); });
  put_or_null(out, "reverse_split_date", r.reverse_split_date,
              [&](const auto& t) { put_time(out, "reverse_split_date", t); });
  text_or_null("market_cap_display", r.market_cap_display);
  text_or_null("company_name", r.company_name);
  text_or_null("sector", r.sector);
  text_or_null("industry", r.industry);
  text_or_null("data_source", r.data_source);
  put(out, "recommendation", wire_name(r.recommendation));
  put(out, "confidence_score", r.confidence_score);
  put_or_null(out, "historical_win_rate", r.historical_win_rate,
              [&](double d) { put(out, "historical_win_rate", d); });
  // Widened to int64 so the integer overload of put is chosen.
  put_or_null(out, "sample_size", r.sample_size, [&](std::int32_t i) { put(out, "sample_size", std::int64_t{i}); });
  put_list(out, "reasoning", r.reasoning);
  // Defaulted lists are left out when empty, which together with the optional tail below gives
  // objects of between 31 and 44 keys.
  if (!r.reversal_signals.empty()) put_list(out, "reversal_signals", r.reversal_signals);
  if (!r.breaking_news_keywords.empty()) put_list(out, "breaking_news_keywords", r.breaking_news_keywords);
  key(out, "has_breaking_news");
  out.append(r.has_breaking_news ? "true" : "false");
  if (r.news_sentiment) {
    key(out, "news_sentiment");
    // news_sentiment is a float and is written with append_float rather than being widened to
    // double first.
    json::append_float(out, *r.news_sentiment);
  }
  // From here on, empty optionals are omitted entirely rather than written as null.
  if (r.latest_news_ts) put(out, "latest_news_ts", *r.latest_news_ts);
  if (r.news_headline) put(out, "news_headline", *r.news_headline);
  if (r.subscription_type) put(out, "subscription_type", *r.subscription_type);
  if (r.break_count) put(out, "break_count", std::int64_t{*r.break_count});
  if (r.acceleration_ratio) put(out, "acceleration_ratio", *r.acceleration_ratio);
  if (r.break_velocity) put(out, "break_velocity", *r.break_velocity);
  if (r.move_from_close) put(out, "move_from_close", *r.move_from_close);
  if (r.session_volume) put(out, "session_volume", *r.session_volume);
  if (r.session_volume_display) put(out, "session_volume_display", *r.session_volume_display);
  if (r.vwap_distance_pct) put(out, "vwap_distance_pct", *r.vwap_distance_pct);
  out.push_back('}');
}

// The reserve avoids repeated regrowth while the roughly forty keys are appended.
std::string alert_row_to_json(const AlertRow& row) {
  std::string out;
  out.reserve(1024);
  serialize_alert_row(out, row);
  return out;
}

// An empty vector gives "[]".
std::string alert_rows_to_json(const std::vector<AlertRow>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back(',');
    serialize_alert_row(out, rows[i]);
  }
  out.push_back(']');
  return out;
}

// read_record drives the callback with the field index of each member or array element it reaches;
// a failure keeps the reader's position in its error.
json::Result<AlertRow> alert_row_from_json(json::TextReader& reader) {
  json::TextSource src(reader);
  AlertRow row;
  if (auto s = src.read_record(spec, [&row](auto& source, std::size_t i) { return read_field(source, row, i); }); !s)
    return std::move(s).take_error();
  return row;
}

json::Result<AlertRow> alert_row_from_text(std::string_view text) {
  json::TextReader reader(text);
  auto row = alert_row_from_json(reader);
  // A failed row is returned as is, without checking for trailing text.
  if (!row) return row;
  if (auto s = reader.finish(); !s) return std::move(s).take_error();
  return row;
}

json::Result<std::vector<AlertRow>> alert_rows_from_text(std::string_view text) {
  json::TextReader r(text);
  std::vector<AlertRow> rows;
  // Each array element is read as one row; the first failing element ends the read with its error.
  auto read = json::read_array_text(r, [&rows](json::TextReader& element) -> json::Status {
    auto row = alert_row_from_json(element);
    if (!row) return std::move(row).take_error();
    rows.push_back(std::move(*row));
    return json::ok();
  });
  if (!read) return std::move(read).take_error();
  return rows;
}

json::Result<AlertRow> alert_row_from_payload(json::TextReader& r) {
  // The members are read in one pass. A field that reads from the text is
  // taken; one that does not is read again as a buffered value, whose rules
  // differ slightly (an enumeration's {"A": {}} form). The first failure of
  // the row is kept while the rest of the payload is still checked for
  // syntax, so a malformed text reports its syntax error as when buffered.
  if (auto s = r.enter(); !s) return std::move(s).take_error();
  // enter() checks the object's opening and bump() consumes the '{'.
  r.bump();
  json::TextSource src(r);
  AlertRow row;
  std::optional<json::Error> first_failure;
  // seen records which fields have been read, for duplicate and missing-field checks; hint is the
  // field after the last one matched, which is where the next key stands when members arrive in
  // declaration order, as serialize_alert_row writes them.
  std::vector<bool> seen(alert_row_field_count, false);
  std::size_t hint = 0;
  std::string scratch;
  bool first = true;
  while (true) {
    // The same comma, trailing-comma and key-type checks as next_significant_key, with the same
    // error texts.
    int d = r.peek();
    if (d == '}') break;
    if (d == ',' && !first) {
      r.bump();
      d = r.peek();
    } else if (d == -1) {
      return r.error_at_peek("EOF while parsing an object");
    } else if (!first) {
      return r.error_at_peek("expected `,` or `}`");
    }
    first = false;
    if (d != '"') {
      if (d == '}') return r.error_at_peek("trailing comma");
      if (d == -1) return r.error_at_peek("EOF while parsing a value");
      return r.error_at_peek("key must be a string");
    }
    auto key = r.parse_string(scratch);
    if (!key) return std::move(key).take_error();
    std::size_t index = json::find_field(fields, *key, hint);
    int colon = r.peek();
    if (colon != ':') return r.error_at_peek(colon == -1 ? "EOF while parsing an object" : "expected `:`");
    r.bump();
    // Once a row failure has been recorded, known fields are no longer read into the row and are
    // only parsed for syntax below.
    if (index < fields.size() && !first_failure) {
      if (seen[index]) {
        // A repeated known key records a duplicate-field error but does not stop the scan, so
        // later syntax errors still take precedence.
        first_failure = json::Error{json::duplicate_field_text(fields[index].name)};
      } else {
        seen[index] = true;
        hint = index + 1;
        const auto mark = r.mark();
        // The fast path reads directly from the text; if that fails, the reader is rewound to the
        // value's start and the value is parsed whole, so the buffered rules decide the field's
        // result.
        if (read_field(src, row, index)) continue;
        r.rewind(mark);
        auto value = r.read_value();
        if (!value) return std::move(value).take_error();
        json::ValueSource buffered(*value);
        // A failure under the buffered rules becomes the row's failure, while the rest of the
        // payload is still scanned.
        if (auto s = read_field(buffered, row, index); !s) first_failure = std::move(s).take_error();
        continue;
      }
    }
    // Members are collected as values, so a broken one fails the payload; a key the row does not
    // know is never looked at, so its number may have any magnitude.
    if (index == fields.size()) {
      // Unknown keys are skipped without their values being interpreted; a known key after a
      // failure, or a duplicate, is parsed as a full value so that a malformed value still fails
      // the payload.
      if (auto s = r.skip_value_as_read(); !s) return std::move(s).take_error();
    } else if (auto value = r.read_value(); !value) {
      return std::move(value).take_error();
    }
  }
  // Consumes the closing '}' and leaves the object before any row failure is reported.
  r.bump();
  r.leave();
  if (!first_failure) {
    // Missing required fields are checked in declaration order, so the first missing field by
    // number is the one reported; this check runs only when no earlier failure exists.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].presence == Presence::required) {
        first_failure = json::Error{json::missing_field_text(fields[i].name)};
        break;
      }
  }
  // The row's failure is placed at the reader's position, after the closing brace.
  if (first_failure) return r.positioned(std::move(*first_failure));
  return row;
}

json::Result<AlertRow> deserialize_alert_row(const json::Value::Object& members) {
  // The source needs a value to be constructed with; reset() points it at each member before
  // reading.
  static const json::Value null_value;
  AlertRow row;
  json::ValueSource src(null_value);
  // Walk the members directly: a flattened payload looks only at known keys.
  std::vector<bool> seen(alert_row_field_count, false);
  std::size_t hint = 0;
  for (const auto& [name, value] : members) {
    std::size_t i = json::find_field(fields, name, hint);
    // Keys that are not fields are skipped without their values being looked at.
    if (i == fields.size()) continue;
    // Unlike the payload reader, a duplicate field ends the read at once.
    if (seen[i]) return json::Error{json::duplicate_field_text(fields[i].name)};
    seen[i] = true;
    hint = i + 1;
    src.reset(value);
    if (auto s = read_field(src, row, i); !s) return std::move(s).take_error();
  }
  // Missing required fields are reported in declaration order; errors here carry no position.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && fields[i].presence == Presence::required) return json::Error{json::missing_field_text(fields[i].name)};
  return row;
}

}  // namespace tw::model
