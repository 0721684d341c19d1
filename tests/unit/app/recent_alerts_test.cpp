// The recent alert history: strict reading of the records, their conversion, and the request over loopback.
#include "app/recent_alerts.hpp"

#include "api_test_server.hpp"

#include "app/app_state.hpp"
#include "settings_test_fakes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::app {
namespace {

using test_support::LogCapture;
using test_support::run_to_end;

// US Eastern with its daylight-saving rule, so local times are the same on every machine.
class EasternTime {
 public:
  // Saves TZ if it is set, then sets a POSIX rule: EST at UTC-5, and EDT from the second Sunday of
  // March to the first Sunday of November. tzset makes the C library reread it.
  EasternTime() {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
  }
  // Restores the saved value, or unsets TZ when there was none, and rereads it so later tests see
  // the machine's zone again.
  ~EasternTime() {
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was unset, so the destructor unsets it rather than setting an empty value.
  std::optional<std::string> previous_;
};

// Every key the object form knows, with the optional ones filled.
const std::string full_record =
    R"({"alert_id":"a1","symbol":"abc","alert_type":"squeeze","timestamp":"2024-05-01T13:00:00Z","price":2.5,)"
    R"("volume":850000,"volume_ratio":3.25,"percent_move":12.5,"float_shares":15300000,"market_cap":1500000000,)"
    R"("sector":"Tech","industry":"Software","country":"US","quality_tier":"A","recommendation":"TAKE",)"
    R"("confidence":0.75,"company_name":"ABC Corp","data_source":"live","vwap_distance_pct":1.5,"break_count":2,)"
    R"("session":"regular"})";

// Only the required keys. price and volume_ratio are integers, and the move is negative.
const std::string minimal_record =
    R"({"alert_id":"a2","symbol":"XYZ","alert_type":"hod_break","timestamp":"2024-05-01T13:00:00Z","price":1,)"
    R"("volume":5,"volume_ratio":1,"percent_move":-2,"quality_tier":"C"})";

// A record's text with one key's value replaced (or the key removed when value is empty).
std::string with_value(std::string record, const std::string& key, const std::string& value) {
  // The marker includes the closing quote and the colon, so "volume" does not match
  // "volume_ratio"; only the first match counts. An absent key is appended before the closing
  // brace.
  const std::string marker = "\"" + key + "\":";
  const auto at = record.find(marker);
  if (at == std::string::npos) {
    record.insert(record.size() - 1, "," + marker + value);
    return record;
  }
  // Scans to the end of the value. Inside strings a backslash skips the next character, brackets
  // raise the depth, and a comma at depth 0 or the bracket that closes the record stops the scan.
  // For {"a":1,"b":[2,3]} and key b, the inner comma is at depth 1, ] brings the depth back to 0,
  // and } stops the scan with end on it.
  auto end = at + marker.size();
  int depth = 0;
  bool in_string = false;
  for (; end < record.size(); ++end) {
    const char c = record[end];
    if (in_string) {
      if (c == '\\') ++end;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth-- == 0) {
      break;
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  // On removal, a following comma goes with the key. With none, the key was last, so the comma
  // before it goes and the closing brace stays.
  if (value.empty()) {
    if (record[end] == ',') return record.erase(at, end + 1 - at);
    return record.erase(at - 1, end + 1 - at);  // the last key takes the comma before it
  }
  // Replaces only the value's characters, from after the colon up to end.
  return record.replace(at + marker.size(), end - at - marker.size(), value);
}

// ------------------------------------------------------------------------------ reading

struct ParseCase {
  const char* name;
  std::string body;
  int records;  // -1: the answer is refused
};

// A body is accepted only as one array whose every element is a whole valid record. Records come
// in object form or as a positional array of 16 to 21 values, and one bad record refuses the whole
// answer. Unknown keys are ignored even when nested or repeated, while a repeated known key is
// refused.
TEST(RecentAlertsParse, AcceptsOnlyArraysOfWholeValidRecords) {
  // Sixteen values, with the optional ones null. fifteen drops the last ",null" and twenty_two
  // appends one more value.
  const std::string sixteen = R"(["id","S","squeeze","2024-05-01T13:00:00Z",1.5,10,2,3,null,null,null,null,null,"B",null,null])";
  const std::string twenty_one =
      R"(["id","S","squeeze","2024-05-01T13:00:00Z",1.5,10,2,3,7,8.5,"s","i","c","B","PASS",0.5,"n","d",1.0,4,"pre"])";
  std::string fifteen = sixteen;
  fifteen.erase(fifteen.rfind(",null"), 5);
  std::string twenty_two = twenty_one;
  twenty_two.insert(twenty_two.size() - 1, ",1");
  // An integer is accepted where a number is expected, but volume must be a whole number and
  // break_count must fit 0 to 4294967295. A number where text is required is refused.
  const std::vector<ParseCase> cases = {
      {"empty array", "[]", 0},
      {"white space around", " \n[ ]\t\r\n", 0},
      {"full and minimal records", "[" + full_record + "," + minimal_record + "]", 2},
      {"unknown keys of any kind", "[" + with_value(with_value(minimal_record, "extra", R"({"a":[1,{"b":null}]})"), "more", "true") + "]", 1},
      {"unknown key twice", "[" + with_value(minimal_record, "x", "1").insert(1, R"("x":2,)") + "]", 1},
      {"optional keys null", "[" + with_value(with_value(full_record, "country", "null"), "session", "null") + "]", 1},
      {"integer price", "[" + with_value(minimal_record, "price", "3") + "]", 1},
      {"largest break_count", "[" + with_value(minimal_record, "break_count", "4294967295") + "]", 1},
      {"array form, 16 values", "[" + sixteen + "]", 1},
      {"array form, 21 values", "[" + twenty_one + "]", 1},
      {"empty body", "", -1},
      {"object answer", "{}", -1},
      {"number element", "[1]", -1},
      {"string element", R"(["x"])", -1},
      {"second value after the array", "[] []", -1},
      {"trailing comma", "[" + minimal_record + ",]", -1},
      {"missing quality_tier among valid ones", "[" + full_record + "," + with_value(minimal_record, "quality_tier", "") + "]", -1},
      {"missing alert_id", "[" + with_value(minimal_record, "alert_id", "") + "]", -1},
      {"repeated key", "[" + with_value(minimal_record, "symbol", "\"A\"").insert(1, R"("symbol":"B",)") + "]", -1},
      {"null for a required key", "[" + with_value(minimal_record, "price", "null") + "]", -1},
      {"volume with a fraction", "[" + with_value(minimal_record, "volume", "850000.0") + "]", -1},
      {"volume as text", "[" + with_value(minimal_record, "volume", "\"850000\"") + "]", -1},
      {"negative break_count", "[" + with_value(minimal_record, "break_count", "-1") + "]", -1},
      {"break_count beyond u32", "[" + with_value(minimal_record, "break_count", "4294967296") + "]", -1},
      {"number for alert_id", "[" + with_value(minimal_record, "alert_id", "7") + "]", -1},
      {"array form, 15 values", "[" + fifteen + "]", -1},
      {"array form, 22 values", "[" + twenty_two + "]", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_recent_alerts(c.body);
    // A negative count means the body must be refused.
    if (c.records < 0) {
      EXPECT_FALSE(parsed) << c.body;
    } else {
      // On failure, prints the parser's error and the body.
      ASSERT_TRUE(parsed) << parsed.error() << "\n" << c.body;
      EXPECT_EQ(parsed->size(), static_cast<std::size_t>(c.records));
    }
  }
}

// Numeric keys keep their kinds: volume and float as integers, market cap as a floating value,
// break_count unsigned.
TEST(RecentAlertsParse, ReadsEveryKeyOfTheRecord) {
  auto parsed = parse_recent_alerts("[" + full_record + "]");
  ASSERT_TRUE(parsed) << parsed.error();
  const RecentAlertApiResponse& r = parsed->front();
  EXPECT_EQ(r.alert_id, "a1");
  EXPECT_EQ(r.alert_type, "squeeze");
  EXPECT_EQ(r.volume, 850000);
  EXPECT_EQ(r.float_shares, 15300000);
  EXPECT_EQ(r.market_cap, 1.5e9);
  EXPECT_EQ(r.quality_tier, "A");
  EXPECT_EQ(r.confidence, 0.75);
  EXPECT_EQ(r.break_count, 2u);
  EXPECT_EQ(r.session, "regular");
  // A 16-value array leaves data_source and session empty. Its timestamp "t" is accepted, so time
  // text is not checked while reading.
  auto short_array = parse_recent_alerts(
      R"([["id","S","squeeze","t",1.5,10,2,3,null,null,null,null,null,"B",null,null]])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_FALSE(short_array->front().data_source);
  EXPECT_FALSE(short_array->front().session);
}

// ------------------------------------------------------------------------- conversion

class RecentAlertConversionTest : public ::testing::Test {
 protected:
  // Wraps one record in an array and parses it. On failure it reports the error and returns a
  // default record so the test can go on.
  static RecentAlertApiResponse record(const std::string& text) {
    auto parsed = parse_recent_alerts("[" + text + "]");
    EXPECT_TRUE(parsed) << parsed.error() << "\n" << text;
    return parsed ? parsed->front() : RecentAlertApiResponse{};
  }
  // Passes a fixed now, so a refused time gives a known value.
  static model::AlertRow convert(const std::string& text) { return alert_row_from_recent_api(record(text), sentinel_now); }

  // The last field is an offset of -14400 s, that is UTC-4.
  static constexpr json::DateTime sentinel_now{1'000'000'000, 42, -14400};
  // TZ is Eastern for each test's lifetime, so local times print as -04:00 or -05:00.
  EasternTime eastern;
};

// 13:00Z prints as 09:00-04:00 local. Volume 850000 shows as 850K, float 15300000 as 15.3M and cap
// 1500000000 as $1.5B. move_amount is 0.0, details and reasoning are empty, and confidence becomes
// confidence_score.
TEST_F(RecentAlertConversionTest, FullRecordGivesTheWholeAlert) {
  const std::string expected =
      R"({"timestamp":"2024-05-01T09:00:00-04:00","bar_timestamp":null,"symbol":"abc","alert_type":"squeeze",)"
      R"("alert_type_code":"S","alert_type_display":"Squeeze","price":2.5,"move_amount":0.0,"move_percent":12.5,)"
      R"("volume":850000,"volume_display":"850K","volume_ratio":3.25,"tier":"A","tier_display":"A","details":"",)"
      R"("country":"US","float_display":"15.3M","float_shares":15300000,"short_percent":null,)"
      R"("reverse_split_date":null,"market_cap_display":"$1.5B","company_name":"ABC Corp","sector":"Tech",)"
      R"("industry":"Software","data_source":"live","recommendation":"TAKE","confidence_score":0.75,)"
      R"("historical_win_rate":null,"sample_size":null,"reasoning":[],"has_breaking_news":false,"break_count":2,)"
      R"("vwap_distance_pct":1.5})";
  EXPECT_EQ(model::alert_row_to_json(convert(full_record)), expected);
}

// Absent keys become null. data_source falls back to "historical", recommendation to "CAUTION" and
// confidence to 0.0. break_count and vwap_distance_pct, absent from the record, are left out of
// the output rather than written as null.
TEST_F(RecentAlertConversionTest, MinimalRecordFillsFixedValues) {
  const std::string expected =
      R"({"timestamp":"2024-05-01T09:00:00-04:00","bar_timestamp":null,"symbol":"XYZ","alert_type":"hod_break",)"
      R"("alert_type_code":"H","alert_type_display":"HOD Break","price":1.0,"move_amount":0.0,"move_percent":-2.0,)"
      R"("volume":5,"volume_display":"5","volume_ratio":1.0,"tier":"C","tier_display":"C","details":"",)"
      R"("country":null,"float_display":null,"float_shares":null,"short_percent":null,"reverse_split_date":null,)"
      R"("market_cap_display":null,"company_name":null,"sector":null,"industry":null,"data_source":"historical",)"
      R"("recommendation":"CAUTION","confidence_score":0.0,"historical_win_rate":null,"sample_size":null,)"
      R"("reasoning":[],"has_breaking_news":false})";
  EXPECT_EQ(model::alert_row_to_json(convert(minimal_record)), expected);
}

// One edit of full_record and the part of the resulting row to compare.
struct FieldCase {
  const char* key;
  const char* value;  // JSON text; empty removes the key
  std::string (*shown)(const model::AlertRow&);
  const char* expected;
};

// The type as wire name, one-letter code and display text, for example "hod_break H HOD Break".
std::string kind_of(const model::AlertRow& r) {
  return std::string(model::wire_name(r.alert_type)) + " " + static_cast<char>(r.alert_type_code) + " " + r.alert_type_display;
}
std::string tier_of(const model::AlertRow& r) { return std::string(model::wire_name(r.tier)) + " " + r.tier_display; }
std::string advice_of(const model::AlertRow& r) { return std::string(model::wire_name(r.recommendation)); }
std::string source_of(const model::AlertRow& r) { return r.data_source.value_or("<absent>"); }
std::string confidence_of(const model::AlertRow& r) { return fmt::format("{}", r.confidence_score); }
// Display text and raw count, with "<absent>" for whichever is missing.
std::string float_of(const model::AlertRow& r) {
  return r.float_display.value_or("<absent>") + " " + (r.float_shares ? std::to_string(*r.float_shares) : "<absent>");
}
std::string cap_of(const model::AlertRow& r) { return r.market_cap_display.value_or("<absent>"); }
std::string volume_of(const model::AlertRow& r) { return r.volume_display; }
std::string symbol_of(const model::AlertRow& r) { return r.symbol; }

// alert_type must match exactly, so upper case, empty or unknown names fall back to hod_break.
// quality_tier ignores letter case but not spaces, doubling or other characters, and falls back to
// C. recommendation must be exactly TAKE or PASS, otherwise CAUTION. An empty data_source is kept;
// only an absent or null one becomes historical. Large volumes stay in millions with one decimal:
// 5000000000 shows as 5000.0M.
TEST_F(RecentAlertConversionTest, FieldRulesTable) {
  const std::vector<FieldCase> cases = {
      {"alert_type", R"("lod_bounce")", kind_of, "lod_bounce D LOD Bounce"},
      {"alert_type", R"("volume_acceleration")", kind_of, "volume_acceleration V Volume Accel"},
      {"alert_type", R"("hod_reversal")", kind_of, "hod_reversal R HOD Reversal"},
      {"alert_type", R"("SQUEEZE")", kind_of, "hod_break H HOD Break"},
      {"alert_type", R"("")", kind_of, "hod_break H HOD Break"},
      {"alert_type", R"("gap_up")", kind_of, "hod_break H HOD Break"},
      {"quality_tier", R"("b")", tier_of, "B B"},
      {"quality_tier", R"("a")", tier_of, "A A"},
      {"quality_tier", R"("B")", tier_of, "B B"},
      {"quality_tier", R"("a ")", tier_of, "C C"},
      {"quality_tier", R"("")", tier_of, "C C"},
      {"quality_tier", R"("AA")", tier_of, "C C"},
      {"quality_tier", R"("\uff41")", tier_of, "C C"},
      {"recommendation", R"("TAKE")", advice_of, "TAKE"},
      {"recommendation", R"("PASS")", advice_of, "PASS"},
      {"recommendation", R"("take")", advice_of, "CAUTION"},
      {"recommendation", R"("Caution")", advice_of, "CAUTION"},
      {"recommendation", "null", advice_of, "CAUTION"},
      {"recommendation", "", advice_of, "CAUTION"},
      {"data_source", "", source_of, "historical"},
      {"data_source", "null", source_of, "historical"},
      {"data_source", R"("live")", source_of, "live"},
      {"data_source", R"("")", source_of, ""},
      {"confidence", "", confidence_of, "0"},
      {"confidence", "0.5", confidence_of, "0.5"},
      {"float_shares", "15300000", float_of, "15.3M 15300000"},
      {"float_shares", "", float_of, "<absent> <absent>"},
      {"market_cap", "1500000000", cap_of, "$1.5B"},
      {"market_cap", "", cap_of, "<absent>"},
      {"volume", "850000", volume_of, "850K"},
      {"volume", "5000000000", volume_of, "5000.0M"},
      {"symbol", R"("brk.b")", symbol_of, "brk.b"},
  };
  // Each case edits the full record, so all other keys stay valid.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    EXPECT_EQ(c.shown(convert(with_value(full_record, c.key, c.value))), c.expected);
  }
}

// Times with Z or an offset, in T or space form and in either letter case, convert to local time.
// For example, 17:30+04:30 is 13:00 UTC, which is 09:00 EDT. A fraction is kept, so .5 prints as
// .500. A space form without a zone counts as UTC, but only with no fraction or exactly 6 digits.
// Winter times get -05:00. A T form without a zone, an offset without a colon or of +24:00, stray
// spaces, missing seconds and impossible dates all give the fallback.
TEST_F(RecentAlertConversionTest, TimestampReadings) {
  struct TimeCase {
    const char* text;
    const char* expected;  // written back in local time; nullptr: the time of the call
  };
  const std::vector<TimeCase> cases = {
      {"2024-05-01T13:00:00Z", "2024-05-01T09:00:00-04:00"},
      {"2024-05-01 15:00:00+02:00", "2024-05-01T09:00:00-04:00"},
      {"2024-05-01t13:00:00z", "2024-05-01T09:00:00-04:00"},
      {"2024-05-01T08:00:00\xE2\x88\x92" "05:00", "2024-05-01T09:00:00-04:00"},
      {"2024-05-01T13:00:00.5Z", "2024-05-01T09:00:00.500-04:00"},
      {"2024-05-01T17:30:00+04:30", "2024-05-01T09:00:00-04:00"},
      {"2024-01-15T12:00:00Z", "2024-01-15T07:00:00-05:00"},
      {"2024-05-01 13:00:00.123456", "2024-05-01T09:00:00.123456-04:00"},
      {"2024-05-01 13:00:00", "2024-05-01T09:00:00-04:00"},
      {"2024-05-01 13:00:00.123", nullptr},
      {"2024-05-01 13:00:00.1234567", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
      {"2024-05-01T13:00:00", nullptr},
      {"2024-05-01T13:00:00+0200", nullptr},
      {"2024-05-01T13:00:00 Z", nullptr},
      {"2024-05-01T13:00:00Z ", nullptr},
      {"2024-05-01T13:00:00UTC", nullptr},
      {"2024-05-01T13:00:00+24:00", nullptr},
      {"2024-05-01T13:00:00.Z", nullptr},
      {"2024-13-01T13:00:00Z", nullptr},
      {"2024-02-30 13:00:00", nullptr},
      {"2024-05-01  13:00:00", nullptr},
      {"2024-05-01T13:00Z", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The time text is quoted into the minimal record.
    auto row = convert(with_value(minimal_record, "timestamp", "\"" + std::string(c.text) + "\""));
    if (c.expected) {
      EXPECT_EQ(json::format_rfc3339(row.timestamp), c.expected);
    } else {
      // A refused time gives exactly the fixed now.
      EXPECT_EQ(row.timestamp, sentinel_now);
    }
  }
}

// The one-argument form uses the real clock. The stored whole seconds must lie between the start,
// floored to a second, and the end of the call, with the local offset for that instant.
TEST_F(RecentAlertConversionTest, UnreadableTimeBecomesTheCurrentLocalTime) {
  const auto before = std::chrono::system_clock::now();
  auto row = alert_row_from_recent_api(record(with_value(minimal_record, "timestamp", R"("soon")")));
  const auto after = std::chrono::system_clock::now();
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(row.timestamp.unix_seconds));
  EXPECT_GE(at, std::chrono::floor<std::chrono::seconds>(before));
  EXPECT_LE(at, after);
  EXPECT_EQ(row.timestamp.offset_seconds, json::local_offset_at(row.timestamp.unix_seconds));
}

// ---------------------------------------------------------------------------- request

// A loopback HTTP server that answers every request with one scripted response and keeps
// the request heads it received.
class ScriptedServer {
 public:
  // Port 0 lets the system pick a free loopback port. The serving thread starts only after the
  // acceptor is bound.
  explicit ScriptedServer(std::string response)
      : response_(std::move(response)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before the dummy connection wakes the blocking accept, so serve returns
  // instead of waiting for another client, and join cannot hang.
  ~ScriptedServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket poke(io);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // Copied under the lock because the serving thread appends.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Serves one connection at a time. It reads up to the blank line after the head, keeps the head,
  // writes the whole scripted response and shuts the socket; a request body is never read.
  void serve() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_) return;
      // A failed accept or read skips that client.
      if (ec) continue;
      boost::asio::streambuf head;
      boost::asio::read_until(socket, head, "\r\n\r\n", ec);
      if (ec) continue;
      {
        std::lock_guard lock(mutex_);
        // Stores everything read so far, which can run past the blank line.
        requests_.emplace_back(boost::asio::buffers_begin(head.data()), boost::asio::buffers_end(head.data()));
      }
      boost::asio::write(socket, boost::asio::buffer(response_), ec);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  std::string response_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  // Atomic because the destructor sets it from another thread.
  std::atomic<bool> stopping_{false};
  // mutable so the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A 200 answer with an exact Content-Length and Connection: close.
std::string ok_json(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Everything up to the first CRLF, or the whole head if there is none.
std::string request_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// Every "X-API-Key" line of a request head, whatever the letter case of the name.
std::vector<std::string> key_headers(const std::string& head) {
  // Starts after each CRLF, so the request line is never taken. The name is lowercased up to the
  // colon, and the blank line at the end gives an empty name.
  std::vector<std::string> found;
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    std::string line = head.substr(at, head.find("\r\n", at) - at);
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "x-api-key") found.push_back(line);
  }
  return found;
}

class RecentAlertsRequestTest : public ::testing::Test {
 protected:
  // Runs the request coroutine to completion and returns its result.
  CommandResult fetch(const std::string& base, std::optional<std::string> key, std::int64_t limit) {
    return run_to_end(fetch_recent_alerts_from(base, std::move(key), limit));
  }
  // Eastern time for each test, since fetched records are converted to local time.
  EasternTime eastern;
  LogCapture log;
};

// The body is the converted rows as a JSON array of objects, in the server's order. The path
// carries the limit, and the two log lines give the URL and the count.
TEST_F(RecentAlertsRequestTest, ThreeRecordsComeBackInTheServersOrder) {
  const std::string second = with_value(minimal_record, "symbol", R"("SECOND")");
  const std::string third = with_value(minimal_record, "symbol", R"("THIRD")");
  ScriptedServer server(ok_json("[" + full_record + "," + second + "," + third + "]"));
  CommandResult result = fetch(server.base_url(), std::nullopt, 3);
  ASSERT_TRUE(result.ok()) << result.body();
  auto alerts = model::alert_rows_from_text(result.body());
  ASSERT_TRUE(alerts) << alerts.error();
  ASSERT_EQ(alerts->size(), 3u);
  EXPECT_EQ((*alerts)[0].symbol, "abc");
  EXPECT_EQ((*alerts)[1].symbol, "SECOND");
  EXPECT_EQ((*alerts)[2].symbol, "THIRD");
  EXPECT_EQ(result.body().substr(0, 2), "[{");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(request_line(server.requests()[0]), "GET /api/alerts/recent?limit=3 HTTP/1.1");
  EXPECT_TRUE(log.has("INFO", "Fetching recent alerts from: " + server.base_url() + "/api/alerts/recent?limit=3"));
  EXPECT_TRUE(log.has("INFO", "Fetched 3 recent alerts"));
}

// Neither value is checked or cleaned. A trailing slash doubles the slash in the path, and zero,
// negative and the smallest 64-bit limits go out as written. One server takes all four requests,
// so back() is the latest.
TEST_F(RecentAlertsRequestTest, LimitAndBaseAreUsedAsGiven) {
  ScriptedServer server(ok_json("[]"));
  struct Case {
    std::string base_suffix;
    std::int64_t limit;
    const char* target;
  };
  for (const Case& c : {Case{"", 0, "/api/alerts/recent?limit=0"}, Case{"", -7, "/api/alerts/recent?limit=-7"},
                        Case{"/", 50, "//api/alerts/recent?limit=50"},
                        Case{"", INT64_MIN, "/api/alerts/recent?limit=-9223372036854775808"}}) {
    CommandResult result = fetch(server.base_url() + c.base_suffix, std::nullopt, c.limit);
    ASSERT_TRUE(result.ok()) << result.body();
    EXPECT_EQ(result.body(), "[]");
    EXPECT_EQ(request_line(server.requests().back()), std::string("GET ") + c.target + " HTTP/1.1");
  }
  EXPECT_TRUE(log.has("INFO", "Fetched 0 recent alerts"));
}

// An empty key is treated like no key. The key travels only in the header and is never logged or
// put in the URL.
TEST_F(RecentAlertsRequestTest, KeyHeaderOnlyWithANonEmptyKey) {
  ScriptedServer server(ok_json("[]"));
  ASSERT_TRUE(fetch(server.base_url(), std::string("secret-key"), 1).ok());
  ASSERT_TRUE(fetch(server.base_url(), std::string(""), 1).ok());
  ASSERT_TRUE(fetch(server.base_url(), std::nullopt, 1).ok());
  auto heads = server.requests();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(key_headers(heads[0]), std::vector<std::string>{"X-API-Key: secret-key"});
  EXPECT_TRUE(key_headers(heads[1]).empty());
  EXPECT_TRUE(key_headers(heads[2]).empty());
  EXPECT_EQ(request_line(heads[0]).find("secret"), std::string::npos);
  EXPECT_FALSE(log.any_contains("secret-key"));
}

// A non-success status gives the status line as text. An answer that does not decode, including a
// 204 without a body, gives recent_alerts_decode_error. A body cut short of its Content-Length
// gives a parse error with details. No failure logs a count.
TEST_F(RecentAlertsRequestTest, FailuresGiveTheFixedTexts) {
  struct Case {
    const char* name;
    std::string response;
    std::string error_prefix;
    bool exact;
  };
  const std::string decode(recent_alerts_decode_error);
  const std::vector<Case> cases = {
      {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 7\r\nConnection: close\r\n\r\nno key!",
       "API returned status 401 Unauthorized", true},
      {"503", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "API returned status 503 Service Unavailable", true},
      {"204 without body", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", decode, true},
      {"not JSON", ok_json("<html>"), decode, true},
      {"volume with a fraction", ok_json("[" + with_value(minimal_record, "volume", "850000.0") + "]"), decode, true},
      {"one record without quality_tier",
       ok_json("[" + full_record + "," + with_value(minimal_record, "quality_tier", "") + "]"), decode, true},
      {"body cut short",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\nConnection: close\r\n\r\n[{\"a\"",
       "Failed to parse response: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.response);
    // A new server for each case, limit 5.
    CommandResult result = fetch(server.base_url(), std::nullopt, 5);
    ASSERT_FALSE(result.ok());
    // Fixed texts must match whole; the parse error is matched only by its prefix.
    if (c.exact)
      EXPECT_EQ(result.body(), c.error_prefix);
    else
      EXPECT_EQ(result.body().rfind(c.error_prefix, 0), 0u) << result.body();
  }
  EXPECT_FALSE(log.any_contains("Fetched"));
}

// A port that was just closed, an empty base and a base that is not a URL all fail with the
// transport prefix.
TEST_F(RecentAlertsRequestTest, UnusableAddressesFailTheRequest) {
  std::string closed_port;
  {
    // Destroying the server at the end of this scope closes its port.
    ScriptedServer gone("");
    closed_port = gone.base_url();
  }
  for (const std::string& base : {closed_port, std::string(""), std::string("not a url")}) {
    SCOPED_TRACE(base);
    CommandResult result = fetch(base, std::string("k"), 5);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.body().rfind("HTTP request failed: ", 0), 0u) << result.body();
  }
}

// The command: its argument, and the settings it reads.
class FetchRecentAlertsCommandTest : public RecentAlertsRequestTest {
 protected:
  // Members are initialized before this body runs, so server already has its port. The state is
  // built here from settings naming it, with a key and a default limit of 50.
  FetchRecentAlertsCommandTest() {
    RuntimeSettings settings;
    settings.api_url = server.base_url();
    settings.api_key = "from-settings";
    settings.startup_alerts_limit = 50;
    state.emplace(test_support::state_with(settings));
  }

  // Parses the argument text, then runs the command with no window.
  CommandResult call(const std::string& arguments) {
    auto parsed = json::parse_value(arguments);
    EXPECT_TRUE(parsed) << parsed.error();
    return run_to_end(fetch_recent_alerts(CommandCall{&*state, nullptr, CommandArgs("fetch_recent_alerts", *parsed)}));
  }

  ScriptedServer server{ok_json("[" + minimal_record + "]")};
  std::optional<AppState> state;
};

// A missing or null limit takes the setting, and a given one is used instead. The key comes from
// the settings each time.
TEST_F(FetchRecentAlertsCommandTest, WithoutLimitTheSettingDecides) {
  for (const char* arguments : {"{}", R"({"limit":null})"}) {
    CommandResult result = call(arguments);
    ASSERT_TRUE(result.ok()) << result.body();
    EXPECT_EQ(request_line(server.requests().back()), "GET /api/alerts/recent?limit=50 HTTP/1.1");
    EXPECT_EQ(key_headers(server.requests().back()), std::vector<std::string>{"X-API-Key: from-settings"});
  }
  ASSERT_TRUE(call(R"({"limit":7})").ok());
  EXPECT_EQ(request_line(server.requests().back()), "GET /api/alerts/recent?limit=7 HTTP/1.1");
}

// A fraction, a string and 2^63, one past the largest signed 64-bit value, are refused with the
// command's argument error, before any request or log line.
TEST_F(FetchRecentAlertsCommandTest, UnusableLimitIsRefusedBeforeAnyRequest) {
  for (const char* arguments : {R"({"limit":12.5})", R"({"limit":"20"})", R"({"limit":9223372036854775808})"}) {
    SCOPED_TRACE(arguments);
    CommandResult result = call(arguments);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.body().rfind("invalid args `limit` for command `fetch_recent_alerts`: ", 0), 0u) << result.body();
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tw::app
