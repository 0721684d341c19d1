// ServerMessage reading: envelope forms, payload rules and exact error texts with positions.
#include <gtest/gtest.h>

#include <string>

#include "model/alert_row.hpp"
#include "model/server_message.hpp"
#include "test_support.hpp"

namespace tw::model {
namespace {

using testing::TextCase;

// Expected texts as the reference reader gives them (positions included).
const TextCase message_cases[] = {
    {"{\"type\":\"Ping\"}", true, "{\"type\":\"Ping\"}"},
    {"{\"type\":\"Ping\",\"data\":null}", true, "{\"type\":\"Ping\"}"},
    {"{\"type\":\"Ping\",\"data\":{}}", false, "invalid type: map, expected unit variant ServerMessage::Ping at line 1 column 24"},
    {"{\"data\":{\"connected\":false},\"type\":\"Status\"}", true, "{\"type\":\"Status\",\"data\":{\"connected\":false}}"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":true,\"since\":5}}", true, "{\"type\":\"Status\",\"data\":{\"connected\":true}}"},
    {"{\"type\":\"Status\",\"data\":{}}", false, "missing field `connected` at line 1 column 26"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":1}}", false, "invalid type: integer `1`, expected a boolean at line 1 column 38"},
    {"{\"type\":\"Alert\"}", false, "missing field `data` at line 1 column 16"},
    {"{\"type\":\"Alert\",\"data\":null}", false, "invalid type: null, expected struct AlertRowWrapper at line 1 column 27"},
    {"{\"type\":\"Pong\"}", false, "unknown variant `Pong`, expected one of `Alert`, `NewsContext`, `Status`, `Ping` at line 1 column 14"},
    {"{\"type\":\"ping\"}", false, "unknown variant `ping`, expected one of `Alert`, `NewsContext`, `Status`, `Ping` at line 1 column 14"},
    {"{\"type\":{\"Status\":null},\"data\":{\"connected\":true}}", true, "{\"type\":\"Status\",\"data\":{\"connected\":true}}"},
    {"{\"type\":5}", false, "expected value at line 1 column 9"},
    {"{\"type\":{\"Status\":1}}", false, "invalid type: integer `1`, expected unit at line 1 column 19"},
    {"[\"Status\",{\"connected\":true}]", true, "{\"type\":\"Status\",\"data\":{\"connected\":true}}"},
    {"[\"Ping\"]", false, "invalid length 1, expected adjacently tagged enum ServerMessage at line 1 column 8"},
    {"[\"Ping\",null,1]", false, "trailing characters at line 1 column 14"},
    {"[\"Ping\",null,]", false, "trailing comma at line 1 column 14"},
    {"[]", false, "invalid length 0, expected adjacently tagged enum ServerMessage at line 1 column 2"},
    {"[5]", false, "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
    {"[\"Pong\",null]", false, "unknown variant `Pong`, expected one of `Alert`, `NewsContext`, `Status`, `Ping` at line 1 column 7"},
    {"{}", false, "missing field `type` at line 1 column 2"},
    {"{\"kind\":\"Alert\"}", false, "missing field `type` at line 1 column 16"},
    {"{\"data\":1}", false, "missing field `type` at line 1 column 10"},
    {"{\"type\":\"Status\",\"type\":\"Ping\"}", false, "duplicate field `type` at line 1 column 23"},
    {"{\"type\":\"Ping\",\"data\":null,\"data\":null}", false, "duplicate field `data` at line 1 column 33"},
    {"{\"data\":1,\"data\":2}", false, "duplicate field `data` at line 1 column 16"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":true,\"connected\":false}}", false, "duplicate field `connected` at line 1 column 53"},
    {"5", false, "invalid type: integer `5`, expected adjacently tagged enum ServerMessage at line 1 column 1"},
    {"null", false, "invalid type: null, expected adjacently tagged enum ServerMessage at line 1 column 4"},
    {"\"Alert\"", false, "invalid type: string \"Alert\", expected adjacently tagged enum ServerMessage at line 1 column 7"},
    {"", false, "EOF while parsing a value at line 1 column 0"},
    {"   ", false, "EOF while parsing a value at line 1 column 3"},
    {"{\"type\":\"Ping\"} {}", false, "trailing characters at line 1 column 17"},
    {"{\"type\":\"Ping\"}\n \n", true, "{\"type\":\"Ping\"}"},
    {"{\"type\":\"Status\",\"data\":[true]}", false, "invalid type: sequence, expected struct variant ServerMessage::Status at line 1 column 25"},
    {"{\"type\":\"Status\",\"data\":\"x\"}", false, "invalid type: string \"x\", expected struct variant ServerMessage::Status at line 1 column 27"},
    {"{\"data\":[true],\"type\":\"Status\"}", false, "invalid type: sequence, expected struct variant ServerMessage::Status at line 1 column 31"},
    {"{\"type\":\"Alert\",\"data\":[]}", false, "invalid type: sequence, expected struct AlertRowWrapper at line 1 column 23"},
    {"{\"data\":5,\"type\":\"Alert\"}", false, "invalid type: integer `5`, expected struct AlertRowWrapper at line 1 column 25"},
    {"{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T14:30:00Z\",\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":\"A\",\"tier_display\":\"A\",\"details\":\"New high\",\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"reasoning\":[\"r\"]}}", true, "{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"bar_timestamp\":null,\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":\"A\",\"tier_display\":\"A\",\"details\":\"New high\",\"country\":null,\"float_display\":null,\"float_shares\":null,\"short_percent\":null,\"reverse_split_date\":null,\"market_cap_display\":null,\"company_name\":null,\"sector\":null,\"industry\":null,\"data_source\":null,\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"historical_win_rate\":null,\"sample_size\":null,\"reasoning\":[\"r\"],\"has_breaking_news\":false}}"},
    {"{\"data\":{\"timestamp\":\"2024-03-01T14:30:00Z\",\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":\"A\",\"tier_display\":\"A\",\"details\":\"New high\",\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"reasoning\":[\"r\"],\"alert_id\":\"x\",\"alert_id\":{\"a\":[1]}},\"type\":\"Alert\"}", true, "{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"bar_timestamp\":null,\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":\"A\",\"tier_display\":\"A\",\"details\":\"New high\",\"country\":null,\"float_display\":null,\"float_shares\":null,\"short_percent\":null,\"reverse_split_date\":null,\"market_cap_display\":null,\"company_name\":null,\"sector\":null,\"industry\":null,\"data_source\":null,\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"historical_win_rate\":null,\"sample_size\":null,\"reasoning\":[\"r\"],\"has_breaking_news\":false}}"},
    {"{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T14:30:00Z\",\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":\"A\",\"tier_display\":\"A\",\"details\":\"New high\",\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"reasoning\":[\"r\"],\"symbol\":\"B\"}}", false, "duplicate field `symbol` at line 1 column 396"},
    {"{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T14:30:00Z\",\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":{\"B\":{}},\"tier_display\":\"A\",\"details\":\"New high\",\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"reasoning\":[\"r\"]}}", true, "{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"bar_timestamp\":null,\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":\"B\",\"tier_display\":\"A\",\"details\":\"New high\",\"country\":null,\"float_display\":null,\"float_shares\":null,\"short_percent\":null,\"reverse_split_date\":null,\"market_cap_display\":null,\"company_name\":null,\"sector\":null,\"industry\":null,\"data_source\":null,\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"historical_win_rate\":null,\"sample_size\":null,\"reasoning\":[\"r\"],\"has_breaking_news\":false}}"},
    {"{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T14:30:00Z\",\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":5,\"tier_display\":\"A\",\"details\":\"New high\",\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"reasoning\":[\"r\"]}}", false, "invalid type: integer `5`, expected string or map at line 1 column 381"},
    {"{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T14:30:00Z\",\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":{\"A\":null,\"B\":null},\"tier_display\":\"A\",\"details\":\"New high\",\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"reasoning\":[\"r\"]}}", false, "invalid value: map, expected map with a single key at line 1 column 399"},
    {"{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T14:30:00Z\",\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":{\"A\":1},\"tier_display\":\"A\",\"details\":\"New high\",\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"reasoning\":[\"r\"]}}", false, "invalid type: integer `1`, expected unit at line 1 column 387"},
    {"{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T14:30:00Z\",\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":1.0,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":\"A\",\"tier_display\":\"A\",\"details\":\"New high\",\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"reasoning\":[\"r\"]}}", false, "invalid type: floating point `1.0`, expected i64 at line 1 column 380"},
    {"{\"type\":\"NewsContext\",\"data\":{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[],\"lookback_minutes\":60,\"keywords\":[\"fda\"]}}", true, "{\"type\":\"NewsContext\",\"data\":{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[],\"lookback_minutes\":60,\"keywords\":[\"fda\"]}}"},
    {"{\"data\":{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[],\"lookback_minutes\":60,\"keywords\":[\"fda\"]},\"type\":\"NewsContext\"}", true, "{\"type\":\"NewsContext\",\"data\":{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T14:30:00Z\",\"has_breaking_news\":true,\"articles\":[],\"lookback_minutes\":60,\"keywords\":[\"fda\"]}}"},
    {"{\"type\":\"NewsContext\",\"data\":{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[],\"lookback_minutes\":-1,\"keywords\":[\"fda\"]}}", false, "invalid value: integer `-1`, expected u32 at line 1 column 146"},
    {"{\"data\":{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,\"articles\":[],\"lookback_minutes\":60.0,\"keywords\":[\"fda\"]},\"type\":\"NewsContext\"}", false, "invalid type: floating point `60.0`, expected u32 at line 1 column 169"},
    {"{\"type\":\"NewsContext\",\"data\":[\"A\",\"2024-03-01T14:30:00Z\",true,[],1,[],null,5]}", false, "trailing characters at line 1 column 76"},
    {"{\"type\":\"Ping\",}", false, "trailing comma at line 1 column 16"},
    {"{\"type\":\"Ping\" \"data\":null}", false, "expected `,` or `}` at line 1 column 16"},
    {"{\"type\" \"Ping\"}", false, "expected `:` at line 1 column 9"},
    {"{1:2}", false, "key must be a string at line 1 column 2"},
    {"{\"type\":\"Ping\"", false, "EOF while parsing an object at line 1 column 14"},
    {"{\"type\":\"Pi", false, "EOF while parsing a string at line 1 column 11"},
    {"{\n  \"type\": \"Status\",\n  \"data\": {\n    \"connected\": tru\n  }\n}", false, "expected ident at line 5 column 0"},
    {"{\"x\":[1,2,{\"y\":null}],\"type\":\"Ping\"}", true, "{\"type\":\"Ping\"}"},
    {"{\"type\":\"Ping\",\"x\":[1,2,]}", false, "expected value at line 1 column 25"},
    {"{\"type\":\"Ping\",\"x\":{\"a\":1,}}", false, "key must be a string at line 1 column 27"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":true},\"x\":\"\\ud800\"}", true, "{\"type\":\"Status\",\"data\":{\"connected\":true}}"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":\"\\ud83d\\ude00\"}}", false, "invalid type: string \"\xf0""\x9f""\x98""\x80""\", expected a boolean at line 1 column 51"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":01}}", false, "invalid number at line 1 column 39"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":1.}}", false, "invalid number at line 1 column 40"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":-}}", false, "invalid number at line 1 column 39"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":1e400}}", false, "number out of range at line 1 column 42"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":18446744073709551616}}", false, "invalid type: floating point `1.8446744073709552e19`, expected a boolean at line 1 column 57"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":-9223372036854775809}}", false, "invalid type: floating point `-9.223372036854776e18`, expected a boolean at line 1 column 57"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":\"a\\qb\"}}", false, "invalid escape at line 1 column 41"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":\"a\x01""b\"}}", false, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 40"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":NaN}}", false, "expected value at line 1 column 38"},
    // A quoted text writes DEL and the C1 controls out as it does C0, since error texts reach the log.
    {"{\"type\":\"Status\",\"data\":{\"connected\":\"A\\u009b31m\\u007f\"}}", false, "invalid type: string \"A\\u009b31m\\u007f\", expected a boolean at line 1 column 55"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":\"A\xc2\x9b" "31m\x7f\x1b\"}}", false, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 46"},
    {"{\"type\":\"Status\",\"data\":{\"connected\":\"A\xc2\x9b" "31m\x7f\xc2\x85\xc2\xa0\"}}", false, "invalid type: string \"A\\u009b31m\\u007f\\u0085\xc2\xa0\", expected a boolean at line 1 column 50"},
    {"{\"type\":\"Alert\",\"data\":{\"timestamp\":\"2024-03-01T14:30:00Z\",\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\",\"alert_type_code\":\"\\u009b\\u007f\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":\"A\",\"tier_display\":\"A\",\"details\":\"New high\",\"recommendation\":\"TAKE\",\"confidence_score\":0.8,\"reasoning\":[\"r\"]}}", false, "invalid value: string \"\\u009b\\u007f\", expected a character at line 1 column 394"},
    // Found by comparing with the reference reader on mutated messages.
    {"{\"type\":", false, "EOF while parsing a value at line 1 column 8"},
    {"{\"typ}e\":{\"Sta\x01tu\"}}", false,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
    {" 1844674407371e40009551616 ", false, "number out of range at line 1 column 25"},
    {"[0e99999999999]", false, "invalid type: floating point `0.0`, expected variant identifier at line 1 column 14"},
    {"[-1.5e99999999999]", false, "number out of range at line 1 column 16"},
};

// Runs each element of message_cases as its own parameterized test, so a failing row is reported
// on its own instead of stopping the rest.
class ServerMessageTable : public ::testing::TestWithParam<TextCase> {
 protected:
  // Fixes the local zone before every row because timestamps are echoed in local time: the Alert
  // input "2024-03-01T14:30:00Z" comes back as "2024-03-01T09:30:00-05:00", and the NewsContext
  // "09:30:00-05:00" comes back as "14:30:00Z". Without this, the expected texts would depend on
  // the machine's zone.
  void SetUp() override { testing::use_time_zone(testing::eastern_tz); }
};

// Accepted rows are compared after being written back, so dropped unknown members (the Status
// "since"), a Ping's "data":null that is left out, and Alert fields filled with null or false all
// show in the expected text.
TEST_P(ServerMessageTable, ReadsOrFailsWithExactText) {
  const TextCase& c = GetParam();
  // Returns either the parsed message or the error text that a rejected row compares against.
  auto message = server_message_from_json(c.input);
  if (c.accepted) {
    // The input is streamed along with the error, since many rows differ only slightly.
    ASSERT_TRUE(message.has_value()) << c.input << "\n" << message.error();
    // echo writes the parsed message back as JSON; the whole text is compared, so field order and
    // number formats count.
    EXPECT_EQ(testing::echo(*message), c.expected);
  } else {
    ASSERT_FALSE(message.has_value()) << c.input;
    EXPECT_EQ(message.error(), c.expected) << c.input;
  }
}

// ValuesIn creates one instance for each element of message_cases, all under the Envelope prefix.
INSTANTIATE_TEST_SUITE_P(Envelope, ServerMessageTable, ::testing::ValuesIn(message_cases));

// Wraps inner in the given number of arrays; for example, nested(2, "x") gives "[[x]]".
std::string nested(int levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Nesting is limited over the whole text, skipped members included.
TEST(ServerMessageDepth, LimitCountsSkippedValues) {
  // The envelope object is level 1, so 126 arrays inside reach 127 levels.
  auto ok = server_message_from_json("{\"type\":\"Ping\",\"x\":" + nested(126, "") + "}");
  // The envelope object plus 126 arrays is 127 levels, which must still be accepted.
  EXPECT_TRUE(ok.has_value());
  // One more array makes 128 levels, which must be refused even though "x" is an unknown member
  // that is only skipped.
  auto too_deep = server_message_from_json("{\"type\":\"Ping\",\"x\":" + nested(127, "") + "}");
  ASSERT_FALSE(too_deep.has_value());
  // The prefix {"type":"Ping","x": is 19 characters; adding 127 brackets gives column 146, so the
  // error points at the bracket that goes past the limit.
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 146");
  // Inside Status, the envelope is level 1 and "data" is level 2, so the same 126 arrays reach 128
  // levels here and must fail, even though they passed at the top level.
  auto in_status = server_message_from_json("{\"type\":\"Status\",\"data\":{\"connected\":true,\"x\":" +
                                            nested(126, "") + "}}");
  ASSERT_FALSE(in_status.has_value());
  // Only the prefix is checked; the test is about depth counting inside a payload, not about the
  // column.
  EXPECT_EQ(in_status.error().rfind("recursion limit exceeded", 0), 0u);
}

// A million opening brackets with no closers: the reader has to stop at the depth limit with an
// error instead of descending until the stack runs out.
TEST(ServerMessageDepth, MillionLevelsFailWithoutExhaustingTheStack) {
  // No closing brackets are needed, because reading must fail long before the end of the text.
  const std::string deep_array(1'000'000, '[');
  // The four placements cover a "data" read before "type" is known, an unknown member after
  // "type", and deep values inside the Alert and NewsContext payloads, each of which reaches the
  // nesting through a different read path.
  for (const std::string& text : {"{\"data\":" + deep_array, "{\"type\":\"Ping\",\"x\":" + deep_array,
                                  "{\"type\":\"Alert\",\"data\":{\"a\":" + deep_array,
                                  "{\"type\":\"NewsContext\",\"data\":{\"a\":" + deep_array}) {
    auto message = server_message_from_json(text);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << message.error();
  }
  // The array form looks at its first element's kind before descending.
  auto bare = server_message_from_json(deep_array);
  ASSERT_FALSE(bare.has_value());
  // The outer array's first element is itself an array rather than a name, so it is refused as the
  // variant identifier, and the error names a type instead of the depth.
  EXPECT_EQ(bare.error(), "invalid type: sequence, expected variant identifier at line 1 column 1");
}

// Malformed UTF-8 is refused even inside an unknown member's string, which is otherwise only
// skipped.
TEST(ServerMessageInput, InvalidUtf8IsRefused) {
  auto message = server_message_from_json("{\"type\":\"Ping\",\"x\":\"\xC3\x28\"}");
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error(), "invalid unicode code point at line 1 column 21");
  // The second text puts malformed bytes inside the "type" string; the 10 characters {"type":"P
  // come before them, so the error is at column 11.
  auto overlong = server_message_from_json("{\"type\":\"P\xC0\xAFing\"}");
  ASSERT_FALSE(overlong.has_value());
  EXPECT_EQ(overlong.error(), "invalid unicode code point at line 1 column 11");
}

// read_status_payload is shared by more than one message type; each caller passes the expectation
// text that names its own variant, and that text appears in the errors.
TEST(ServerMessageStatus, SharedReaderNamesTheCallersVariant) {
  // This overload reads from raw text, so its errors carry a line and column.
  json::TextReader reader("[1]");
  // An array where an object is needed is refused with the caller's variant name, not the
  // ServerMessage one.
  auto r = read_status_payload(reader, "struct variant NewsServerMessage::Status");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid type: sequence, expected struct variant NewsServerMessage::Status at line 1 column 1");
  // parse_value accepts the repeated key and builds the value tree; the duplicate is caught later
  // by read_status_payload.
  auto v = json::parse_value("{\"connected\":true,\"connected\":false}");
  ASSERT_TRUE(v.has_value());
  auto dup = read_status_payload(*v, "struct variant PatternServerMessage::Status");
  ASSERT_FALSE(dup.has_value());
  // The value overload has no text position, so its error ends without the "at line … column …"
  // part.
  EXPECT_EQ(dup.error(), "duplicate field `connected`");
}

// A member nobody reads takes any well-formed number, whatever its exponent (one past 32 bits
// was once refused inside the number, dropping a whole cache); read into a field, a number
// beyond a double still fails.
TEST(UnknownMembers, TakeNumbersOfAnyExponent) {
  // An alert row object without its closing brace, so each use can append one more member and then
  // close it.
  const std::string row =
      "{\"timestamp\":\"2024-03-01T14:30:00Z\",\"symbol\":\"ABCD\",\"alert_type\":\"hod_break\","
      "\"alert_type_code\":\"H\",\"alert_type_display\":\"HOD Break\",\"price\":12.5,\"move_amount\":0.5,"
      "\"move_percent\":4.17,\"volume\":123456,\"volume_display\":\"123.5K\",\"volume_ratio\":2.5,\"tier\":\"A\","
      "\"tier_display\":\"A\",\"details\":\"New high\",\"recommendation\":\"TAKE\",\"confidence_score\":0.8,"
      "\"reasoning\":[\"r\"]";
  // A NewsContext payload left open in the same way as row.
  const std::string news =
      "{\"symbol\":\"ABCD\",\"timestamp\":\"2024-03-01T09:30:00-05:00\",\"has_breaking_news\":true,"
      "\"articles\":[],\"lookback_minutes\":60,\"keywords\":[\"fda\"]";
  // Exponents far past the double range and past 32 bits, zero and negative mantissas, and a
  // nested array and object holding such numbers. Each must be accepted when it sits in a member
  // that nothing reads.
  const char* numbers[] = {"1e99999999999999999999", "0.4e0066999999999999999999", "1e400",
                           "-4.5E+3000000000000",    "0e99999999999999999999",     "1e-99999999999999999999",
                           "[1e2147483648,{\"a\":-1.5e99999999999}]"};
  for (const std::string n : numbers) {
    SCOPED_TRACE(n);
    // The row is wrapped in an array and given to the cache reader with an unknown "zzz" member;
    // the row must survive, so exactly one is returned.
    auto cache = alert_rows_from_text("[" + row + ",\"zzz\":" + n + "}]");
    ASSERT_TRUE(cache.has_value()) << cache.error();
    EXPECT_EQ(cache->size(), 1u);
    // The same number is placed after "type", before "type", after a null "data", and inside each
    // of the Status, Alert and NewsContext payloads, so every skipping path sees it.
    for (const std::string& text :
         {"{\"type\":\"Ping\",\"zzz\":" + n + "}", "{\"zzz\":" + n + ",\"type\":\"Ping\"}",
          "{\"data\":null,\"zzz\":" + n + ",\"type\":\"Ping\"}",
          "{\"type\":\"Status\",\"data\":{\"zzz\":" + n + ",\"connected\":true}}",
          "{\"type\":\"Alert\",\"data\":" + row + ",\"zzz\":" + n + "}}",
          "{\"type\":\"NewsContext\",\"data\":" + news + ",\"zzz\":" + n + "}}"}) {
      auto message = server_message_from_json(text);
      EXPECT_TRUE(message.has_value()) << text << "\n" << message.error();
    }
  }
  // Rows where the oversized number lands in a field that is read; cache picks
  // alert_rows_from_text over server_message_from_json, and error is the exact text expected.
  const struct {
    std::string text;
    bool cache;
    const char* error;
  } read_into_a_field[] = {
      {"[" + row + ",\"news_sentiment\":1e99999999999999999999}]", true, "number out of range at line 1 column 390"},
      {"{\"type\":\"Status\",\"data\":{\"connected\":1e99999999999999999999}}", false,
       "number out of range at line 1 column 49"},
      {"{\"type\":\"Alert\",\"data\":" + row + ",\"news_sentiment\":0.4e0066999999999999999999}}", false,
       "number out of range at line 1 column 416"},
      // A payload given before its "type" is kept as a value until the variant is known.
      {"{\"data\":" + row + ",\"zzz\":1e400},\"type\":\"Alert\"}", false, "number out of range at line 1 column 379"},
  };
  // Each row must fail with its exact text, the column included.
  for (const auto& c : read_into_a_field) {
    // In the cache reader, one out-of-range field fails the whole text; no partial list of rows is
    // returned.
    if (c.cache) {
      auto rows = alert_rows_from_text(c.text);
      ASSERT_FALSE(rows.has_value()) << c.text;
      EXPECT_EQ(rows.error(), c.error);
    } else {
      auto message = server_message_from_json(c.text);
      ASSERT_FALSE(message.has_value()) << c.text;
      EXPECT_EQ(message.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tw::model
