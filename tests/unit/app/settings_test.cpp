// The settings record: reading rules and error texts, defaults, and the byte layout of the file.
#include "app/settings.hpp"

#include "json/reader.hpp"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

// Every field that can be pushed to a limit is pushed here. max_alerts is at the u64 maximum,
// bottom_panes_height at the u32 maximum, max_float_filter at the i64 minimum and sound_volume at
// the u8 maximum 255. startup_news_limit is negative, float_color_scheme holds escapes, a control
// character and non-ASCII text, and a real api_key is set. Keys left out take the values shown in
// rich_file.
constexpr const char* rich_input = R"json({"websocket_url":"wss://h/api/ws/alerts","api_key":"secret","min_tier":"B","max_alerts":18446744073709551615,"audio_alerts":false,"show_squeeze":false,"float_color_scheme":"q\"b\\s\n\t\u0001é","sound_volume":255,"api_url":"http://x:8080/","bottom_panes_height":4294967295,"pattern_pane_ratio":0.1,"max_float_filter":-9223372036854775808,"startup_news_limit":-5,"protocol":"quic","quic_url":"quic://q:1"})json";

// As the file is expected to look, byte for byte (the key is never written).
constexpr const char* rich_file = R"json({
  "websocket_url": "wss://h/api/ws/alerts",
  "api_key": null,
  "min_tier": "B",
  "max_alerts": 18446744073709551615,
  "audio_alerts": false,
  "show_hod_break": true,
  "show_lod_break": true,
  "show_volume_accel": true,
  "show_top_reversal": true,
  "show_bottom_reversal": true,
  "show_squeeze": false,
  "show_micro_squeeze": true,
  "show_open_momentum": true,
  "show_fade_entry": true,
  "show_hod_reversal": true,
  "show_lod_bounce": true,
  "show_tier_a": true,
  "show_tier_b": true,
  "show_tier_c": true,
  "float_color_scheme": "q\"b\\s\n\t\u0001é",
  "volume_color_scheme": "orange-magenta",
  "alert_sound": "beep",
  "sound_volume": 255,
  "api_url": "http://x:8080/",
  "bottom_panes_height": 4294967295,
  "pattern_pane_ratio": 0.1,
  "filter_news_by_symbol": true,
  "filter_patterns_by_symbol": true,
  "max_float_filter": -9223372036854775808,
  "startup_alerts_limit": 50,
  "startup_news_limit": -5,
  "protocol": "quic",
  "quic_url": "quic://q:1"
})json";

// This is what built_in_settings() writes. Optional fields without a value come out as null rather
// than being dropped, and the key order is the same as in rich_file.
constexpr const char* built_in_file = R"json({
  "websocket_url": "",
  "api_key": null,
  "min_tier": "C",
  "max_alerts": 1000,
  "audio_alerts": true,
  "show_hod_break": true,
  "show_lod_break": true,
  "show_volume_accel": true,
  "show_top_reversal": true,
  "show_bottom_reversal": true,
  "show_squeeze": true,
  "show_micro_squeeze": true,
  "show_open_momentum": true,
  "show_fade_entry": true,
  "show_hod_reversal": true,
  "show_lod_bounce": true,
  "show_tier_a": true,
  "show_tier_b": true,
  "show_tier_c": true,
  "float_color_scheme": "green-cyan-red",
  "volume_color_scheme": "orange-magenta",
  "alert_sound": "beep",
  "sound_volume": 30,
  "api_url": null,
  "bottom_panes_height": null,
  "pattern_pane_ratio": null,
  "filter_news_by_symbol": true,
  "filter_patterns_by_symbol": true,
  "max_float_filter": 0,
  "startup_alerts_limit": 50,
  "startup_news_limit": 20,
  "protocol": "ws",
  "quic_url": "quic://api.corvane-monitor.example:4433"
})json";

// Folds the result into one string so table tests can compare outcomes directly: "OK" on success,
// otherwise the reader's error text unchanged.
std::string read_error(std::string_view text) {
  auto settings = runtime_settings_from_json(text);
  return settings ? std::string("OK") : settings.error();
}

// The key is cleared before writing, so this comparison covers a record without a key.
// Indentation, key order, string escapes and number text must all match byte for byte.
TEST(SettingsFile, PrettyLayoutIsByteExact) {
  auto settings = runtime_settings_from_json(rich_input);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->api_key, "secret");
  settings->api_key.reset();
  EXPECT_EQ(runtime_settings_to_pretty_json(*settings), rich_file);
  EXPECT_EQ(runtime_settings_to_pretty_json(built_in_settings()), built_in_file);
}

// Here the key is not cleared. Both the pretty and the compact writer must give text that reads
// back to a record equal to the original, extreme integers and escaped string included.
TEST(SettingsFile, WrittenFileReadsBackToTheSameRecord) {
  auto settings = runtime_settings_from_json(rich_input);
  ASSERT_TRUE(settings);
  auto again = runtime_settings_from_json(runtime_settings_to_pretty_json(*settings));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *settings);
  auto compact = runtime_settings_from_json(runtime_settings_to_json(*settings));
  ASSERT_TRUE(compact) << compact.error();
  EXPECT_EQ(*compact, *settings);
}

// Checks the built-in values field by field, without going through the writer.
TEST(SettingsRecord, BuiltInValues) {
  const auto s = built_in_settings();
  EXPECT_EQ(s.min_tier, "C");
  EXPECT_EQ(s.max_alerts, 1000u);
  EXPECT_TRUE(s.audio_alerts);
  EXPECT_FALSE(s.api_key);
  EXPECT_FALSE(s.api_url);
  EXPECT_EQ(s.sound_volume, 30);
  EXPECT_EQ(s.startup_alerts_limit, 50);
  EXPECT_EQ(s.startup_news_limit, 20);
  EXPECT_EQ(s.protocol, "ws");
  EXPECT_EQ(s.quic_url, "quic://api.corvane-monitor.example:4433");
}

// The expected record is a default-constructed RuntimeSettings with only the three given fields
// changed. Every absent key must therefore take the same value the struct's own member
// initialisers give.
TEST(SettingsRecord, AbsentKeysTakeTheirDefaults) {
  auto s = runtime_settings_from_json(R"({"min_tier":"A","max_alerts":5,"audio_alerts":false})");
  ASSERT_TRUE(s);
  RuntimeSettings expected;
  expected.min_tier = "A";
  expected.max_alerts = 5;
  expected.audio_alerts = false;
  EXPECT_EQ(*s, expected);
}

struct FloatCase {
  const char* input;
  const char* written;
};

// The ratio is held at single precision and written as the shortest text that reads back to the
// same float. 123456789 becomes 123456790.0, and 16777217 becomes 16777216.0. 0.30000001 reads as
// the same float as 0.3, and 1.5e-45 comes out as 1e-45. 1e39 lies past the largest float
// 3.4028235e38 and is written as null. -0.0 keeps its sign.
TEST(SettingsRecord, PaneRatioIsAFloatWrittenShortest) {
  const FloatCase cases[] = {{"0.1", "0.1"},           {"1e13", "1e13"},       {"1e14", "1e14"},
                             {"0.00001", "0.00001"},   {"0.0001", "0.0001"},   {"123456789", "123456790.0"},
                             {"1.5e-45", "1e-45"},     {"3.4028235e38", "3.4028235e38"},
                             {"0.30000001", "0.3"},    {"-2.5", "-2.5"},       {"16777217", "16777216.0"},
                             {"1e39", "null"},         {"-0.0", "-0.0"},       {"null", "null"}};
  // Each input is spliced into an otherwise valid object. The trailing comma in the search pattern
  // makes the match stop at the value, so "0.1" cannot match inside a longer number; a field
  // always follows pattern_pane_ratio in the compact output.
  for (const auto& c : cases) {
    auto s = runtime_settings_from_json(std::string(R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,"pattern_pane_ratio":)") +
                                        c.input + "}");
    ASSERT_TRUE(s) << c.input << ": " << s.error();
    auto text = runtime_settings_to_json(*s);
    EXPECT_NE(text.find(std::string("\"pattern_pane_ratio\":") + c.written + ","), std::string::npos)
        << c.input << " -> " << text;
  }
}

struct ErrorCase {
  const char* input;
  const char* error;
};

// Texts as the file reader gives them; a failure here means a file is refused differently.
TEST(SettingsRecord, FileReadingErrors) {
  // Columns point at the last character read, counting from 1: "{}" fails at its closing brace,
  // column 2. An integer too large for u64 is reported as a floating point value. A leading
  // byte-order mark is not skipped, so that file fails at column 1. The array form reports a
  // length error until enough elements are present to reach a wrong-typed one.
  const ErrorCase cases[] = {
      {"{}", "missing field `min_tier` at line 1 column 2"},
      {R"({"min_tier":"C"})", "missing field `max_alerts` at line 1 column 16"},
      {R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,"min_tier":"B"})",
       "duplicate field `min_tier` at line 1 column 61"},
      {R"({"min_tier":"C", "max_alerts":1,"audio_alerts":true,"sound_volume":300})",
       "invalid value: integer `300`, expected u8 at line 1 column 70"},
      {R"({"min_tier":"C","max_alerts":-1,"audio_alerts":true})",
       "invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {R"({"min_tier":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"({"min_tier":[1]})", "invalid type: sequence, expected a string at line 1 column 12"},
      {R"({"min_tier":"C","max_alerts":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 32"},
      {R"({"min_tier":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,"show_squeeze":null})",
       "invalid type: null, expected a boolean at line 1 column 70"},
      {R"({"min_tier":"C","max_alerts":1,"audio_alerts":true,"bottom_panes_height":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 83"},
      {R"({"max_alerts":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 34"},
      {"[]", "invalid length 2, expected struct RuntimeSettings with 33 elements at line 1 column 2"},
      {R"([""])", "invalid length 2, expected struct RuntimeSettings with 33 elements at line 1 column 4"},
      {R"(["",null,"C",1])", "invalid length 4, expected struct RuntimeSettings with 33 elements at line 1 column 15"},
      {R"(["",null,"C",1,null])", "invalid type: null, expected a boolean at line 1 column 19"},
      {"5", "invalid type: integer `5`, expected struct RuntimeSettings at line 1 column 1"},
      {"null", "invalid type: null, expected struct RuntimeSettings at line 1 column 4"},
      {R"({"min_tier":"C","max_alerts":1,"audio_alerts":true} x)", "trailing characters at line 1 column 53"},
      {R"({"min_tier":"C",})", "trailing comma at line 1 column 17"},
      {R"({"min_tier":"C" "x":1})", "expected `,` or `}` at line 1 column 17"},
      {"\xEF\xBB\xBF{\"min_tier\":\"C\",\"max_alerts\":1,\"audio_alerts\":true}", "expected value at line 1 column 1"},
  };
  // Each case must give its exact text; the input is printed on failure to show which case
  // differed.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.error) << c.input;
}

// In the array form, elements fill the fields in the same order the writer uses. Five elements, up
// to audio_alerts, are enough; the rest take defaults.
TEST(SettingsRecord, ArrayForm) {
  auto five = runtime_settings_from_json(R"(["",null,"C",1,true])");
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->max_alerts, 1u);
  EXPECT_EQ(five->quic_url, default_quic_url());
  // This array has 33 elements, one per field. "a", "b" and "c" land in float_color_scheme,
  // volume_color_scheme and alert_sound, and "q" lands last in quic_url.
  const std::string full =
      R"(["",null,"C",1,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,"a","b","c",1,null,null,null,true,true,0,0,0,"ws","q")";
  auto all = runtime_settings_from_json(full + "]");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->alert_sound, "c");
  EXPECT_EQ(all->quic_url, "q");
  // Anything after the 33rd element is refused, whether it is an extra value or a bare trailing
  // comma.
  EXPECT_EQ(read_error(full + ",1]"), "trailing characters at line 1 column 145");
  EXPECT_EQ(read_error(full + ",]"), "trailing comma at line 1 column 145");
}

// Command arguments are read as a map: last duplicate wins, keys in byte order.
TEST(SettingsRecord, ArgumentReadingFromValue) {
  // The parsed value's keys are visited in byte order: audio_alerts, max_alerts, min_tier,
  // sound_volume. So max_alerts = -1 is reported before sound_volume = 300, even though it comes
  // later in the text. Errors from this path carry no position.
  auto parsed = json::parse_value(R"({"sound_volume":300,"max_alerts":-1,"min_tier":"C","audio_alerts":true})");
  ASSERT_TRUE(parsed);
  auto s = runtime_settings_from_value(*parsed);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "invalid value: integer `-1`, expected u64");

  // A duplicate key here is not an error as it is for file reading; the later "B" replaces "A".
  auto duplicated = json::parse_value(R"({"min_tier":"A","max_alerts":3,"audio_alerts":true,"min_tier":"B"})");
  ASSERT_TRUE(duplicated);
  auto last_wins = runtime_settings_from_value(*duplicated);
  ASSERT_TRUE(last_wins) << last_wins.error();
  EXPECT_EQ(last_wins->min_tier, "B");

  auto missing = json::parse_value(R"({"max_alerts":3,"audio_alerts":true,"show_squeeze":false})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(runtime_settings_from_value(*missing).error(), "missing field `min_tier`");

  // A null for a required field is a type error, not a missing field.
  auto null_required = json::parse_value(R"({"min_tier":"A","max_alerts":null,"audio_alerts":true})");
  ASSERT_TRUE(null_required);
  EXPECT_EQ(runtime_settings_from_value(*null_required).error(), "invalid type: null, expected u64");

  // A value that is not an object is refused as a whole, with the string quoted in the message.
  EXPECT_EQ(runtime_settings_from_value(json::Value("x")).error(),
            "invalid type: string \"x\", expected struct RuntimeSettings");
}

}  // namespace
}  // namespace tw::app
