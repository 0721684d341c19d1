// Alert message reading and AlertRow writing: ours beside simdjson (on-demand) and nlohmann-json.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>
#include <string>

#include "json/datetime.hpp"
#include "model/alert_row.hpp"
#include "model/server_message.hpp"

namespace {

using tw::model::AlertRow;

// A realistic alert message: all 44 fields present, as the server sends them.
const std::string alert_message =
    R"({"type":"Alert","data":{"timestamp":"2024-03-01T14:30:00.123Z","bar_timestamp":"2024-03-01T14:29:00Z",)"
    R"("symbol":"ABCD","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
    R"("price":12.53,"move_amount":0.48,"move_percent":3.98,"volume":1234567,"volume_display":"1.2M",)"
    R"("volume_ratio":4.25,"tier":"A","tier_display":"A","details":"New high of day on 4.2x volume",)"
    R"("country":"US","float_display":"12.5M","float_shares":12500000,"short_percent":8.75,)"
    R"("reverse_split_date":"2023-11-15T00:00:00Z","market_cap_display":"$156M","company_name":"Abcd Therapeutics Inc.",)"
    R"("sector":"Healthcare","industry":"Biotechnology","data_source":"live","recommendation":"TAKE",)"
    R"("confidence_score":0.82,"historical_win_rate":0.61,"sample_size":148,)"
    R"("reasoning":["Strong relative volume","Clean break of HOD","Low float"],)"
    R"("reversal_signals":["none"],"breaking_news_keywords":["fda","approval"],"has_breaking_news":true,)"
    R"("news_sentiment":0.75,"latest_news_ts":"2024-03-01T14:25:00Z","news_headline":"Abcd receives FDA approval",)"
    R"("subscription_type":"premium","break_count":3,"acceleration_ratio":1.85,"break_velocity":0.42,)"
    R"("move_from_close":12.4,"session_volume":3456789,"session_volume_display":"3.5M","vwap_distance_pct":2.15}})";

// Each iteration parses the whole message with the program's reader. DoNotOptimize keeps the
// result from being elided, and SetItemsProcessed reports one message per iteration as items/s.
void BM_parse_ours(benchmark::State& state) {
  for (auto _ : state) {
    auto message = tw::model::server_message_from_json(alert_message);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}

// simdjson on-demand reading every field into the same record (times parsed
// as text only would be cheaper, so they go through the same RFC 3339 parser).
void BM_parse_simdjson(benchmark::State& state) {
  // The parser and the padded copy are made once, outside the loop, so only iteration is timed.
  // padded_string supplies the trailing padding simdjson reads past the end.
  simdjson::ondemand::parser parser;
  simdjson::padded_string padded(alert_message);
  for (auto _ : state) {
    // On-demand parsing decodes a field only when it is accessed, so every branch below must
    // consume its value for the work to be done.
    auto doc = parser.iterate(padded);
    AlertRow r;
    // value() throws on a simdjson error instead of returning an error code.
    auto data = doc["data"].get_object().value();
    auto str = [](simdjson::ondemand::value v) { return std::string(std::string_view(v.get_string().value())); };
    for (auto field : data) {
      std::string_view key = field.unescaped_key().value();
      simdjson::ondemand::value v = field.value();
      // Dereferencing the optional relies on every time field in the message being valid RFC 3339.
      if (key == "timestamp") r.timestamp = *tw::json::parse_rfc3339(std::string_view(v.get_string().value()));
      else if (key == "bar_timestamp") r.bar_timestamp = *tw::json::parse_rfc3339(std::string_view(v.get_string().value()));
      else if (key == "reverse_split_date") r.reverse_split_date = *tw::json::parse_rfc3339(std::string_view(v.get_string().value()));
      else if (key == "symbol") r.symbol = str(v);
      else if (key == "alert_type" || key == "tier" || key == "recommendation" || key == "alert_type_code") benchmark::DoNotOptimize(v.get_string().value());
      else if (key == "price") r.price = v.get_double();
      else if (key == "volume" || key == "float_shares" || key == "session_volume" || key == "sample_size" || key == "break_count") r.volume = v.get_int64();
      else if (key == "reasoning" || key == "reversal_signals" || key == "breaking_news_keywords")
        for (auto item : v.get_array()) r.reasoning.emplace_back(std::string_view(item.get_string().value()));
      else if (key == "has_breaking_news") r.has_breaking_news = v.get_bool();
      else if (v.type().value() == simdjson::ondemand::json_type::number) r.move_amount = v.get_double();
      else r.details = str(v);
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_parse_nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    // DOM parsing builds the whole tree each iteration before the walk.
    auto doc = nlohmann::json::parse(alert_message);
    const auto& d = doc.at("data");
    AlertRow r;
    for (auto it = d.begin(); it != d.end(); ++it) {
      const auto& key = it.key();
      const auto& v = it.value();
      // All three time fields go through the RFC 3339 parser into one member.
      if (key == "timestamp" || key == "bar_timestamp" || key == "reverse_split_date")
        r.timestamp = *tw::json::parse_rfc3339(v.get_ref<const std::string&>());
      else if (v.is_string()) r.details = v.get<std::string>();
      else if (v.is_number_integer()) r.volume = v.get<std::int64_t>();
      else if (v.is_number()) r.price = v.get<double>();
      else if (v.is_boolean()) r.has_breaking_news = v.get<bool>();
      else if (v.is_array()) r.reasoning = v.get<std::vector<std::string>>();
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// Called outside the timed loops; std::get throws if the payload is not an AlertRow.
AlertRow sample_row() {
  auto message = tw::model::server_message_from_json(alert_message);
  return std::get<AlertRow>(message->payload);
}

void BM_write_ours(benchmark::State& state) {
  // The row is built once. out is cleared rather than recreated, so its storage can be reused and
  // the loop mostly times formatting.
  const AlertRow row = sample_row();
  std::string out;
  for (auto _ : state) {
    out.clear();
    tw::model::serialize_alert_row(out, row);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// nlohmann: build the ordered object from the record and dump it.
void BM_write_nlohmann(benchmark::State& state) {
  const std::string written = tw::model::alert_row_to_json(sample_row());
  // ordered_json keeps insertion order, so the rebuilt object dumps its fields in the program
  // writer's order.
  const auto model = nlohmann::ordered_json::parse(written);
  for (auto _ : state) {
    nlohmann::ordered_json j;
    // Each iteration copies every value into a fresh object before dumping, so building the object
    // is part of the time.
    for (auto it = model.begin(); it != model.end(); ++it) j[it.key()] = it.value();
    std::string out = j.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// simdjson has no record writer; its DOM minifier over the parsed row is the
// nearest operation.
void BM_write_simdjson_minify(benchmark::State& state) {
  const std::string written = tw::model::alert_row_to_json(sample_row());
  simdjson::dom::parser parser;
  // Parsed once; the loop minifies the same DOM element over and over.
  simdjson::dom::element element = parser.parse(written);
  for (auto _ : state) {
    std::string out = simdjson::minify(element);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// Results are reported in this registration order.
BENCHMARK(BM_parse_ours);
BENCHMARK(BM_parse_simdjson);
BENCHMARK(BM_parse_nlohmann);
BENCHMARK(BM_write_ours);
BENCHMARK(BM_write_simdjson_minify);
BENCHMARK(BM_write_nlohmann);

}  // namespace

BENCHMARK_MAIN();
