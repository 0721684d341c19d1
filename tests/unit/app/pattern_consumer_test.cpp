// Pattern stream client: the shared behaviour suite with the pattern names, and its frame reading.
#include "stream_consumer_fixture.hpp"

namespace tw::app::testing {
namespace {

// The pattern values for the shared suite. The expected record writes the integer entry price 5 as
// 5.0 and every absent optional key as null.
const StreamUnderTest pattern_stream{
    "patterns",
    "/api/ws/patterns",
    "pattern",
    "Pattern",
    "new-pattern",
    "pattern-connection-status",
    &pattern_consumer_task,
    &get_pattern_connection_status,
    R"({"type":"Pattern","data":{"symbol":"AAPL","pattern_type":"bull_flag","direction":"long","entry_price":5,"tier":"A","confidence":0.75,"timestamp":"2024-03-01T14:30:00Z"}})",
    R"({"symbol":"AAPL","pattern_type":"bull_flag","direction":"long","entry_price":5.0,"stop_loss":null,"target":null,"tier":"A","confidence":0.75,"timestamp":"2024-03-01T14:30:00Z","timeframe":null,"notes":null})",
};

// Runs the shared suite again under the Pattern prefix.
INSTANTIATE_TEST_SUITE_P(Pattern, StreamConsumerTest, ::testing::Values(pattern_stream));

// Status and ping are also read in array form, the ping with a null payload. A news type is
// unknown here, and the summary joins symbol and pattern type.
TEST(ReadPatternFrame, TellsEachKindApart) {
  auto signal = read_pattern_frame(pattern_stream.record_message);
  EXPECT_EQ(signal.kind, StreamFrame::Kind::record);
  EXPECT_EQ(signal.text, pattern_stream.record_json);
  EXPECT_EQ(signal.summary, "AAPL bull_flag");
  auto status = read_pattern_frame(R"(["Status",{"connected":false}])");
  EXPECT_EQ(status.kind, StreamFrame::Kind::status);
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(read_pattern_frame(R"(["Ping",null])").kind, StreamFrame::Kind::ping);
  auto bad = read_pattern_frame(R"({"type":"Article"})");
  EXPECT_EQ(bad.kind, StreamFrame::Kind::unreadable);
  EXPECT_EQ(bad.text, "unknown variant `Article`, expected one of `Pattern`, `Status`, `Ping` at line 1 column 17");
}

}  // namespace
}  // namespace tw::app::testing
