// News stream client against the Go peer: events, answers, connection ends, new configurations and shutdown;
// the same behaviour suite runs for the pattern client.
#include "stream_consumer_fixture.hpp"

#include "app/app_state.hpp"

#include "../net/scripted_resolver.hpp"
#include "../net/test_listeners.hpp"

#include <gmock/gmock.h>

namespace tw::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The JSON object fills columns 1 to 15, so the parser reports the stray x at column 17. The frame
// queue and the expected warning both use this one text, and the static keeps the returned
// reference valid.
const std::string& bad_frame() {
  static const std::string text = "{\"type\":\"Ping\"} x";
  return text;
}

// Seven frames go out on one connection, mixing object and array forms: a status off, a record, an
// application ping, a binary frame, an unparsable frame, a status on in array form and a second
// record. The binary frame adds no record or status event, and the bad frame does not stop the
// second record from arriving.
TEST_P(StreamConsumerTest, FramesReachThePageInOrderOverTls) {
  peer_.queue(stream().peer_stream, peer_action::actions({
                                        peer_action::text(R"({"type":"Status","data":{"connected":false}})"),
                                        peer_action::text(stream().record_message),
                                        peer_action::text(R"({"type":"Ping"})"),
                                        peer_action::binary("bin"),
                                        peer_action::text(bad_frame()),
                                        peer_action::text(R"(["Status",{"connected":true}])"),
                                        peer_action::text(stream().record_message),
                                    }));
  // Secure URL, no key, default options. The connection itself reports the first "true" before any
  // status frame is read.
  start({wss_url(), std::nullopt}, options());

  // Waits for two record events. Each one carries record_json, the record written out again with
  // every optional key spelled out, not the raw message.
  EXPECT_THAT(window_.wait_for(stream().record_event, 2), ElementsAre(stream().record_json, stream().record_json));
  // The first "true" comes from the handshake. The "false" and the final "true" come from the two
  // status frames, one in each form.
  EXPECT_THAT(window_.of(stream().status_event), ElementsAre("true", "false", "true"));
  // The status message turned the flag off and on again without touching the connection.
  EXPECT_EQ(connections(), 1);
  // The flag follows the last status frame.
  EXPECT_TRUE(flag());
  const std::string title = stream().title;
  const std::string name = stream().name;
  // Exactly one connect line, carrying the handshake's status line.
  EXPECT_EQ(log_.count("INFO " + title + " WebSocket connected (status: 101 Switching Protocols)"), 1u);
  // The warning holds the parser's message with its position, then the raw frame.
  EXPECT_EQ(log_.count("WARN Failed to parse " + name + " message: trailing characters at line 1 column 17 - " +
                       bad_frame()),
            1u);
  // The application ping is answered at application level, with a text frame.
  EXPECT_EQ(log_.count("INFO " + title + ": app-level ping received, sending text pong"), 1u);
  // Blocks until the peer has logged a text frame from the client, so the count below does not
  // race the pong.
  peer_logged({R"("opcode":"text")"});
  auto pongs = client_frames("text");
  // The client sends exactly one text frame, so status, record, binary and bad frames are never
  // answered.
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_EQ(pongs[0].at("data").as_string(), R"({"type":"Pong"})");
}

// A protocol-level ping must be answered by a pong carrying the same payload.
TEST_P(StreamConsumerTest, WsPingIsAnsweredWithItsPayload) {
  peer_.queue(stream().peer_stream, peer_action::ping("p-17"));
  start({ws_url(), std::nullopt}, options());
  peer_logged({R"("opcode":"pong")", R"("data":"p-17")"});
  EXPECT_TRUE(log_.wait_for("INFO " + std::string(stream().title) + ": WS ping received, sending WS pong"));
}

TEST_P(StreamConsumerTest, UnreadableFrameIsLoggedEscapedAndCapped) {
  const std::string frame = "\n\x01" + std::string(500, 'a');
  peer_.queue(stream().peer_stream,
              peer_action::actions({peer_action::text(frame), peer_action::text(stream().record_message)}));
  start({ws_url(), std::nullopt}, options());
  // Frames are handled in order, so once the following record has arrived, the warning for the bad
  // frame is already logged.
  window_.wait_for(stream().record_event, 1);
  const std::string expected = "WARN Failed to parse " + std::string(stream().name) +
                               " message: expected value at line 2 column 1 - \\n\\x01" + std::string(198, 'a') +
                               "…";
  // Uses Contains rather than an exact list, because the log also holds connect lines.
  EXPECT_THAT(log_.lines(), ::testing::Contains(expected));
}

// Each way a connection ends: its own line, one disconnected report, a new attempt after the delay.
TEST_P(StreamConsumerTest, ConnectionEndsAreReportedOnceAndRetried) {
  const std::string title = stream().title;
  // One way to end: the peer action that ends the connection and the line the client must log for
  // it.
  struct Case {
    std::string action;
    std::string line;
  };
  // The reason's newline is logged escaped as backslash-n, and a close without a code logs "None".
  // A clean end of stream and a dropped socket each have their own line; the error one is matched
  // only by its prefix.
  const Case cases[] = {
      {peer_action::close(4001, "bye\nnow"), "INFO " + title + R"( WebSocket closed by server: code 4001, reason "bye\nnow")"},
      {peer_action::close(), "INFO " + title + " WebSocket closed by server: None"},
      {peer_action::eof(), "INFO " + title + " WebSocket stream ended"},
      {peer_action::drop(), "ERROR " + title + " WebSocket error: "},
  };
  // A 100 ms delay keeps the four reconnects short.
  start({ws_url(), std::nullopt}, options(100ms));
  // The first "true" must be in before the loop starts counting.
  ASSERT_EQ(window_.wait_for(stream().status_event, 1).size(), 1u);
  // Counts the endings so far. After round r there must be r reconnect lines and 1 + 2r status
  // events, for example 5 after the second ending.
  std::size_t round = 0;
  for (const auto& c : cases) {
    ++round;
    // The ending is queued for the connection that is open now.
    peer_.queue(stream().peer_stream, c.action);
    EXPECT_TRUE(log_.wait_for(c.line)) << c.line;
    // wait_for with a count waits for that total number of matching lines, not for that many new
    // ones.
    EXPECT_TRUE(log_.wait_for("INFO Reconnecting to " + std::string(stream().name) + " WebSocket...", round));
    EXPECT_EQ(window_.wait_for(stream().status_event, 2 * round + 1).size(), 2 * round + 1);
  }
  std::vector<std::string> expected{"true"};
  // Four endings give "true" followed by four false/true pairs: nine events.
  for (std::size_t i = 0; i < round; ++i) expected.insert(expected.end(), {"false", "true"});
  // Waits long enough that a second "false" for the same ending would have arrived before the
  // exact comparison.
  std::this_thread::sleep_for(settle);
  EXPECT_EQ(window_.of(stream().status_event), expected);
  // Each ending costs one new connection: five in all.
  EXPECT_TRUE(connections_come_to(static_cast<int>(round) + 1)) << connections() << " connections";
}

// Against an address that refuses, each attempt logs an error and reports false. The reconnect
// line comes between attempts, hence two lines for three failures.
TEST_P(StreamConsumerTest, FailedAttemptsReportFalseEveryTime) {
  start({dead_url(), std::nullopt}, options(100ms));
  const std::string name = stream().name;
  EXPECT_TRUE(log_.wait_for("ERROR Failed to connect to " + name + " WebSocket: ", 3));
  EXPECT_TRUE(log_.wait_for("INFO Reconnecting to " + name + " WebSocket...", 2));
  auto statuses = window_.wait_for(stream().status_event, 3);
  // At least three, because attempts go on while the test waits.
  ASSERT_GE(statuses.size(), 3u);
  for (const auto& s : statuses) EXPECT_EQ(s, "false");
  // No attempt succeeded, so nothing ever set the flag.
  EXPECT_FALSE(flag());
}

// A new configuration while connected: close frame, one false, the whole wait, then the new URL and key.
TEST_P(StreamConsumerTest, NewConfigWhileConnectedClosesAndWaitsTheDelay) {
  // The delay is long enough that skipping the wait would fail the elapsed-time check below.
  constexpr auto delay = 700ms;
  start({ws_url(), std::nullopt}, options(delay));
  ASSERT_EQ(window_.wait_for(stream().status_event, 1).size(), 1u);

  // Same URL, new key. The ampersand and the space must reach the handshake unchanged.
  send_config({ws_url(), "k&1 secret"});
  // The time is taken after the send, so the elapsed time is a lower bound on the client's wait;
  // the 50 ms margin allows for timer slack.
  const auto requested = std::chrono::steady_clock::now();
  EXPECT_TRUE(log_.wait_for("INFO " + std::string(stream().title) + " consumer: reconnect requested with new config"));
  // Closing on request reports "false" once, then the new connection reports "true".
  EXPECT_THAT(window_.wait_for(stream().status_event, 3), ElementsAre("true", "false", "true"));
  EXPECT_GE(std::chrono::steady_clock::now() - requested, delay - 50ms);

  peer_logged({R"("opcode":"close")"});  // the client waits only briefly for the answer to its Close
  auto closes = client_frames("close");
  ASSERT_EQ(closes.size(), 1u);
  // The client's close frame carries no close code.
  EXPECT_FALSE(closes[0].contains("close_code"));
  auto shakes = handshakes();
  ASSERT_EQ(shakes.size(), 2u);
  // Only the second handshake has the key, and it arrives exactly as sent.
  EXPECT_FALSE(shakes[0].contains("api_key"));
  EXPECT_EQ(shakes[1].at("api_key").as_string(), "k&1 secret");
  // The reconnect line is logged once, for the requested reconnect, while the connect line repeats
  // for both attempts with the same URL.
  EXPECT_EQ(log_.count("INFO Reconnecting to " + std::string(stream().name) + " WebSocket..."), 1u);
  EXPECT_EQ(log_.count("INFO Connecting to " + std::string(stream().name) + " WebSocket: " + ws_url()), 2u);
  // Neither the key nor the word naming it may appear in any raw log line.
  for (const auto& line : log_.raw()) {
    EXPECT_THAT(line, Not(HasSubstr("secret")));
    EXPECT_THAT(line, Not(HasSubstr("api_key")));
  }
}

// With a 30 s delay the client is waiting after its first failure. A new configuration must end
// that wait at once, so "true" comes well within 3 s and no reconnect line is logged.
TEST_P(StreamConsumerTest, NewConfigWhileWaitingConnectsAtOnce) {
  start({dead_url(), std::nullopt}, options(30s));
  EXPECT_TRUE(log_.wait_for("ERROR Failed to connect to " + std::string(stream().name) + " WebSocket: "));
  send_config({ws_url(), std::nullopt});
  EXPECT_THAT(window_.wait_for(stream().status_event, 2, tw::test::scaled(3000ms)), ElementsAre("false", "true"));
  EXPECT_EQ(log_.count("INFO " + std::string(stream().title) + " consumer: reconnect with new config (skipping delay)"),
            1u);
  EXPECT_EQ(log_.count("INFO Reconnecting to "), 0u);
}

// Shutdown closes the connection with a close frame but reports no "false", so the flag keeps its
// last value.
TEST_P(StreamConsumerTest, ShutdownWhileConnectedClosesWithoutReport) {
  start({ws_url(), std::nullopt}, options());
  ASSERT_EQ(window_.wait_for(stream().status_event, 1).size(), 1u);
  // shutdown_.first is the sending side of the shutdown watch.
  shutdown_.first.send(true);
  // Holds only if the task has finished within the deadline.
  ASSERT_TRUE(task_.wait_for(deadline));
  EXPECT_EQ(log_.count("INFO " + std::string(stream().title) + " consumer shutting down"), 1u);
  peer_logged({R"("opcode":"close")"});
  EXPECT_THAT(window_.of(stream().status_event), ElementsAre("true"));
  EXPECT_TRUE(flag());
}

// Shutdown during the 30 s wait ends the task quickly and adds no log line at all.
TEST_P(StreamConsumerTest, ShutdownWhileWaitingEndsSilently) {
  start({dead_url(), std::nullopt}, options(30s));
  EXPECT_TRUE(log_.wait_for("ERROR Failed to connect to "));
  const auto lines_before = log_.lines().size();
  shutdown_.first.send(true);
  ASSERT_TRUE(task_.wait_for(tw::test::scaled(2s)));
  EXPECT_EQ(log_.lines().size(), lines_before);
}

// A signal that is already set is seen before the first attempt: one log line and no connection.
TEST_P(StreamConsumerTest, ShutdownSetBeforeStartNeverConnects) {
  shutdown_.first.send(true);
  start({ws_url(), std::nullopt}, options());
  ASSERT_TRUE(task_.wait_for(deadline));
  EXPECT_THAT(log_.lines(), ElementsAre("INFO " + std::string(stream().title) + " consumer shutdown requested"));
  EXPECT_EQ(connections(), 0);
}

// A shutdown signal whose sender is gone counts as set: the client ends instead of spinning.
TEST_P(StreamConsumerTest, DroppedShutdownSenderEndsTheClient) {
  // A watch owned by the test, so its sender can be dropped while the receiver lives on in the
  // client.
  auto [sender, receiver] = runtime::make_watch(false);
  std::optional<runtime::WatchSender<bool>> held(std::move(sender));
  start({ws_url(), std::nullopt}, options(), receiver);
  ASSERT_EQ(window_.wait_for(stream().status_event, 1).size(), 1u);
  // Dropping the last sender is the only change; the value it holds is still false.
  held.reset();
  ASSERT_TRUE(task_.wait_for(deadline));
  // The client ends the same way as after an explicit shutdown while connected.
  EXPECT_EQ(log_.count("INFO " + std::string(stream().title) + " consumer shutting down"), 1u);
}

// A key with CR LF must fail the attempt before any TCP connection reaches the peer, and no log
// line may show it.
TEST_P(StreamConsumerTest, KeyWithControlCharacterNeverReachesTheServer) {
  start({ws_url(), std::string("bad\r\nkey")}, options(30s));
  EXPECT_TRUE(log_.wait_for("ERROR Failed to connect to " + std::string(stream().name) + " WebSocket: "));
  // The 30 s delay leaves exactly one attempt inside the test.
  EXPECT_THAT(window_.wait_for(stream().status_event, 1), ElementsAre("false"));
  EXPECT_EQ(connections(), 0);
  for (const auto& line : log_.raw()) EXPECT_THAT(line, Not(HasSubstr("bad")));
}

// An attempt that runs out of time, or whose task is cancelled, while its name lookup is out
// ends there: the late answer opens no connection with the old URL and key. (A new
// configuration or the shutdown signal is seen only after the attempt, as always.)
TEST_P(StreamConsumerTest, AttemptEndedDuringASlowLookupNeverConnectsWhenTheAnswerComes) {
  // The first pass cancels the task; the second lets a 300 ms connect limit end the attempt.
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "task cancelled" : "connect limit");
    // A relay given the peer's HTTP port. Its accepted() count shows whether any connection was
    // made after the lookup answered.
    net::test_support::HoldingRelay server(peer_.http_port());
    server.hold(false);
    const boost::asio::ip::tcp::endpoint server_address(boost::asio::ip::make_address("127.0.0.1"), server.port());
    // The scripted resolver keeps lookups hanging until release(); server_address is the answer it
    // is given.
    net::test_support::ScriptedResolver resolver({}, {server_address});
    auto limited = options(30s);
    if (!cancelled) limited.connect_timeout = 300ms;
    // The host name is known only to the scripted resolver. The key "old" is what a late handshake
    // would carry.
    start({"ws://hangs.test:" + std::to_string(server.port()) + stream().path, std::string("old")}, limited);
    // Waits until one lookup is hanging, so the attempt is ended in the middle of the lookup.
    ASSERT_TRUE(resolver.wait_hanging(1));
    if (cancelled) {
      task_.cancel();
      ASSERT_TRUE(task_.wait_for(tw::test::scaled(2s)));
    } else {
      EXPECT_TRUE(log_.wait_for("ERROR Failed to connect to " + std::string(stream().name) + " WebSocket: "));
      EXPECT_THAT(window_.wait_for(stream().status_event, 1), ElementsAre("false"));
    }
    resolver.release();  // the late answer
    // Gives a late answer time to open a connection if the attempt had not really ended.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.accepted(), 0) << "a connection was opened after the attempt ended";
    EXPECT_EQ(connections(), 0);
    EXPECT_EQ(log_.count("INFO " + std::string(stream().title) + " WebSocket connected"), 0u);
    // Ends the task in the timeout pass (in the cancelled pass it has already ended). Then gives
    // the next pass a fresh shutdown watch and a fresh control channel.
    shutdown_.first.send(true);
    task_.cancel();
    ASSERT_TRUE(task_.wait_for(tw::test::scaled(2s)));
    shutdown_ = runtime::make_watch(false);
    control_ = runtime::make_channel<StreamConfig>(1);
  }
}

// The status command answers with the shared flag as text: "false" before any connection and
// "true" after the first status.
TEST_P(StreamConsumerTest, StatusCommandCopiesTheFlag) {
  auto [alert_tx, alert_rx] = runtime::make_channel<ConsumerConfig>(1);
  auto [pattern_tx, pattern_rx] = runtime::make_channel<StreamConfig>(1);
  auto [news_tx, news_rx] = runtime::make_channel<StreamConfig>(1);
  // Both flags are the fixture's connected_, so either stream's status command reads the flag the
  // consumer under test writes. The channels only fill the state.
  AppState state{
      .pattern_connected = connected_,
      .news_connected = connected_,
      .shutdown_tx = runtime::make_watch<bool>(false).first,
      .alert_control_tx = std::move(alert_tx),
      .pattern_control_tx = std::move(pattern_tx),
      .news_control_tx = std::move(news_tx),
  };
  // Runs the command as a coroutine on the pool and hands the result back through a promise. The
  // coroutine holds its own shared pointer, so the promise outlives a timed-out wait in ask.
  auto ask = [&] {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    boost::asio::co_spawn(
        pool_.executor(),
        [&, answer]() -> boost::asio::awaitable<void> {
          // A call with the command name "s", empty arguments and the test window.
          CommandCall call{&state, &window_, CommandArgs("s", json::Value::object())};
          auto command = stream().status_command(std::move(call));
          answer->set_value(co_await std::move(command));
        },
        boost::asio::detached);
    EXPECT_EQ(future.wait_for(deadline), std::future_status::ready);
    auto result = future.get();
    EXPECT_TRUE(result.ok());
    return result.body();
  };
  EXPECT_EQ(ask(), "false");
  start({ws_url(), std::nullopt}, options());
  ASSERT_EQ(window_.wait_for(stream().status_event, 1).size(), 1u);
  EXPECT_EQ(ask(), "true");
}

// The news values for the shared suite: peer stream, path, log name, title, record and status
// event names, task, status command, and a sample message. The last value is the record text the
// page must get, with every absent optional key written as null.
const StreamUnderTest news_stream{
    "news",
    "/api/ws/news",
    "news",
    "News",
    "new-news",
    "news-connection-status",
    &news_consumer_task,
    &get_news_connection_status,
    R"({"type":"Article","data":{"article_id":"n1","source":"wire","symbols":["AAPL"],"headline":"Big news","timestamp":"2024-03-01T14:30:00Z"}})",
    R"({"article_id":"n1","source":"wire","symbols":["AAPL"],"headline":"Big news","summary":null,"url":null,"author":null,"timestamp":"2024-03-01T14:30:00Z","created_at":null})",
};

// Runs every TEST_P in this file once with the news values.
INSTANTIATE_TEST_SUITE_P(News, StreamConsumerTest, ::testing::Values(news_stream));

// Status keys may come in any order, and the record summary is the headline. An unknown type names
// the three accepted ones, with the position where the type string ends.
TEST(ReadNewsFrame, TellsEachKindApart) {
  auto article = read_news_frame(news_stream.record_message);
  EXPECT_EQ(article.kind, StreamFrame::Kind::record);
  EXPECT_EQ(article.text, news_stream.record_json);
  EXPECT_EQ(article.summary, "Big news");
  auto status = read_news_frame(R"({"data":{"connected":true},"type":"Status"})");
  EXPECT_EQ(status.kind, StreamFrame::Kind::status);
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(read_news_frame(R"({"type":"Ping"})").kind, StreamFrame::Kind::ping);
  auto bad = read_news_frame(R"({"type":"Pattern"})");
  EXPECT_EQ(bad.kind, StreamFrame::Kind::unreadable);
  EXPECT_EQ(bad.text, "unknown variant `Pattern`, expected one of `Article`, `Status`, `Ping` at line 1 column 17");
}

}  // namespace
}  // namespace tw::app::testing
