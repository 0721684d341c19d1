// PatternServerMessage reading and PatternAlertMessage writing: envelope forms, record rules and exact error texts with positions.
#include <gtest/gtest.h>

#include <string>

#include "model/pattern_message.hpp"

namespace tw::model {
namespace {

// Names the result a table row expects: record, status and ping pick payload alternatives 0, 1 and
// 2 in the test below, while error means reading must fail and the texts must match exactly.
enum class Outcome { record, status, ping, error };

// One table row: a raw frame given unchanged to pattern_server_message_from_json, what it must
// produce, and the text that result is compared against.
struct Case {
  const char* input;
  Outcome outcome;
  const char* expected;  // record: the record as written for the page; status: "true"/"false"; error: its text
};

// Expected texts as a serde_json reader of the same types gives them (positions included).
const Case cases[] = {
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":5,\"stop_loss\":4.5,\"target\":7.25,\"tier\":\"A\",\"confidence\":0.75,\"timestamp\":\"2024-03-01T14:30:00Z\",\"timeframe\":\"5m\",\"notes\":\"n\"}}", Outcome::record, "{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":5.0,\"stop_loss\":4.5,\"target\":7.25,\"tier\":\"A\",\"confidence\":0.75,\"timestamp\":\"2024-03-01T14:30:00Z\",\"timeframe\":\"5m\",\"notes\":\"n\"}"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":\"12.5\",\"tier\":\"A\",\"confidence\":0.75,\"timestamp\":\"t\"}}", Outcome::error, "invalid type: string \"12.5\", expected f64 at line 1 column 108"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":null,\"tier\":\"A\",\"confidence\":0.75,\"timestamp\":\"t\"}}", Outcome::error, "invalid type: null, expected f64 at line 1 column 106"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1,\"stop_loss\":null,\"tier\":\"A\",\"confidence\":0.75,\"timestamp\":\"t\"}}", Outcome::record, "{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1.0,\"stop_loss\":null,\"target\":null,\"tier\":\"A\",\"confidence\":0.75,\"timestamp\":\"t\",\"timeframe\":null,\"notes\":null}"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1e400,\"tier\":\"A\",\"confidence\":0.75,\"timestamp\":\"t\"}}", Outcome::error, "number out of range at line 1 column 107"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1e-400,\"tier\":\"A\",\"confidence\":0.75,\"timestamp\":\"t\"}}", Outcome::record, "{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":0.0,\"stop_loss\":null,\"target\":null,\"tier\":\"A\",\"confidence\":0.75,\"timestamp\":\"t\",\"timeframe\":null,\"notes\":null}"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"A\",\"pattern_type\":\"p\",\"entry_price\":1,\"confidence\":1,\"timestamp\":\"t\"}}", Outcome::error, "missing field `direction` at line 1 column 105"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1,\"tier\":\"A\",\"timestamp\":\"t\"}}", Outcome::error, "missing field `confidence` at line 1 column 131"},
    {"{\"type\":\"Pattern\",\"data\":[\"A\",\"p\",\"long\",1,null,null,\"B\",0.5,\"t\"]}", Outcome::record, "{\"symbol\":\"A\",\"pattern_type\":\"p\",\"direction\":\"long\",\"entry_price\":1.0,\"stop_loss\":null,\"target\":null,\"tier\":\"B\",\"confidence\":0.5,\"timestamp\":\"t\",\"timeframe\":null,\"notes\":null}"},
    {"{\"type\":\"Pattern\",\"data\":[\"A\",\"p\",\"long\",1,null,null,\"B\",0.5,\"t\",\"1m\"]}", Outcome::record, "{\"symbol\":\"A\",\"pattern_type\":\"p\",\"direction\":\"long\",\"entry_price\":1.0,\"stop_loss\":null,\"target\":null,\"tier\":\"B\",\"confidence\":0.5,\"timestamp\":\"t\",\"timeframe\":\"1m\",\"notes\":null}"},
    {"{\"type\":\"Pattern\",\"data\":[\"A\",\"p\",\"long\",1]}", Outcome::error, "invalid length 4, expected struct PatternAlertMessage with 11 elements at line 1 column 43"},
    {"{\"type\":\"Pattern\",\"data\":[\"A\",\"p\",\"long\",1,null,null,\"B\",0.5,\"t\",\"1m\",\"n\",3]}", Outcome::error, "trailing characters at line 1 column 75"},
    {"{\"data\":[\"A\",\"p\",\"long\",1,null,null,\"B\",0.5,\"t\",\"1m\",\"n\",3],\"type\":\"Pattern\"}", Outcome::error, "invalid length 12, expected 11 elements in sequence at line 1 column 77"},
    {"{\"type\":\"pattern\"}", Outcome::error, "unknown variant `pattern`, expected one of `Pattern`, `Status`, `Ping` at line 1 column 17"},
    {"[\"Ping\"]", Outcome::error, "invalid length 1, expected adjacently tagged enum PatternServerMessage at line 1 column 8"},
    {"{\"type\":\"Status\",\"data\":[]}", Outcome::error, "invalid type: sequence, expected struct variant PatternServerMessage::Status at line 1 column 26"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1e16,\"stop_loss\":0.000001,\"target\":123456789012.5,\"tier\":\"A\",\"confidence\":-0.0,\"timestamp\":\"t\"}}", Outcome::record, "{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1e16,\"stop_loss\":1e-6,\"target\":123456789012.5,\"tier\":\"A\",\"confidence\":-0.0,\"timestamp\":\"t\",\"timeframe\":null,\"notes\":null}"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":18446744073709551615,\"stop_loss\":-9223372036854775808,\"tier\":\"A\",\"confidence\":1,\"timestamp\":\"t\"}}", Outcome::record, "{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1.8446744073709552e19,\"stop_loss\":-9.223372036854776e18,\"target\":null,\"tier\":\"A\",\"confidence\":1.0,\"timestamp\":\"t\",\"timeframe\":null,\"notes\":null}"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1,\"stop_loss\":\"2\",\"tier\":\"A\",\"confidence\":1,\"timestamp\":\"t\"}}", Outcome::error, "invalid type: string \"2\", expected f64 at line 1 column 119"},
    {"{\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1,\"tier\":\"A\",\"confidence\":true,\"timestamp\":\"t\"},\"type\":\"Pattern\"}", Outcome::error, "invalid type: boolean `true`, expected f64 at line 1 column 150"},
    {"{\"type\":\"Pattern\",\"data\":{\"symbol\":\"AAPL\",\"pattern_type\":\"bull_flag\",\"direction\":\"long\",\"entry_price\":1,\"tier\":\"A\",\"confidence\":1,\"timestamp\":\"t\",\"timeframe\":5}}", Outcome::error, "invalid type: integer `5`, expected a string at line 1 column 159"},
};

// Walks the whole table in order; SCOPED_TRACE attaches each row's input to any failure, so a
// broken row can be found among the many similar inputs.
TEST(PatternServerMessage, ReadsEveryCaseOfTheTable) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The result is expected-like: it converts to false on failure, error() gives the text, and ->
    // reaches the parsed message.
    auto message = pattern_server_message_from_json(c.input);
    // Error rows compare the full text, the column included, so a change in where the reader stops
    // shows up here as well as a change in wording.
    if (c.outcome == Outcome::error) {
      ASSERT_FALSE(message);
      EXPECT_EQ(message.error(), c.expected);
      continue;
    }
    // ASSERT ends the test on an unexpected failure because the checks below would reach into a
    // message that was never built; the error text is streamed so the cause is visible.
    ASSERT_TRUE(message) << message.error();
    switch (c.outcome) {
      case Outcome::record:
        // The payload is a variant, so its index is checked first; without that check, std::get<0>
        // would throw on a status or ping payload instead of failing cleanly.
        ASSERT_EQ(message->payload.index(), 0u);
        // The record is written back out rather than checked field by field, which also tests
        // number formatting: entry_price 5 comes back as 5.0, 1e-400 underflows to 0.0, 1e16 stays
        // 1e16, and absent optional fields come back as null.
        EXPECT_EQ(pattern_alert_to_json(std::get<0>(message->payload)), c.expected);
        break;
      case Outcome::status:
        ASSERT_EQ(message->payload.index(), 1u);
        // connected is turned into "true"/"false" text to match the row; the std::string on the
        // right makes EXPECT_EQ compare contents rather than pointers.
        EXPECT_EQ(std::get<1>(message->payload).connected ? "true" : "false", std::string(c.expected));
        break;
      // Ping carries no content, so only its variant index is checked.
      default:
        EXPECT_EQ(message->payload.index(), 2u);
    }
  }
}

// Depth is limited everywhere, skipped values included, so no frame can make the reader work unboundedly.
TEST(PatternServerMessage, NestingBeyondTheLimitFailsEvenInSkippedKeys) {
  // Two hundred arrays opened and then closed form well-formed JSON, but together with the
  // envelope object they go deeper than the reader allows.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The first frame puts the deep value in an unknown top-level member ahead of "type"; the second
  // puts it inside a Status "data" given before "type". Neither value is read into a field, yet
  // both must still fail.
  for (const std::string& text : {"{\"x\":" + deep + ",\"type\":\"Ping\"}", "{\"data\":{\"x\":" + deep + "},\"type\":\"Status\"}"}) {
    auto message = pattern_server_message_from_json(text);
    ASSERT_FALSE(message);
    // rfind(prefix, 0) == 0 is a starts-with test; the column is left open so that only the kind
    // of error is pinned.
    EXPECT_EQ(message.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << message.error();
  }
  const std::string shallow = std::string(120, '[') + std::string(120, ']');
  // An unknown member after "type" with 120 arrays, 121 levels counting the envelope, is accepted,
  // so the limit lies between 121 and 201 levels rather than refusing all deep skipped values.
  EXPECT_TRUE(pattern_server_message_from_json("{\"type\":\"Ping\",\"x\":" + shallow + "}"));
}

}  // namespace
}  // namespace tw::model
