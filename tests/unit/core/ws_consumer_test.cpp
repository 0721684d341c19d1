// WebSocket alert client against the Go peer: reports, answers, endings, reconnects, stop and cancel.
#include "ws_consumer_fixture.hpp"

#include "../net/scripted_resolver.hpp"
#include "../net/test_listeners.hpp"
#include "net/name_lookup.hpp"

#include <boost/json.hpp>
#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

namespace tw::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

int WsConsumerTestConnections(tw::test::TestPeer& peer) {
  auto state = boost::json::parse(peer.state());
  return static_cast<int>(state.at("streams").at("alerts").at("connections").as_int64());
}

// Entries of the peer's client log that are frames the client sent with this opcode.
std::vector<boost::json::object> client_frames(tw::test::TestPeer& peer, std::string_view opcode) {
  std::vector<boost::json::object> frames;
  const auto log = boost::json::parse(peer.client_log());
  for (const auto& entry : log.as_array()) {
    const auto& object = entry.as_object();
    if (object.at("event").as_string() == "frame" && object.at("opcode").as_string() == boost::json::string_view(opcode.data(), opcode.size())) frames.push_back(object);
  }
  return frames;
}

}  // namespace

int WsConsumerTest::connections() { return WsConsumerTestConnections(peer_); }

namespace {

TEST(UrlWithoutApiKey, RemovesOnlyTheKeyParameter) {
  struct Case {
    const char* url;
    const char* logged;
  };
  const Case cases[] = {
      {"wss://h/api/ws/alerts?api_key=s3cr3t", "wss://h/api/ws/alerts"},
      {"wss://h/api/ws/alerts?v=2&api_key=s3cr3t", "wss://h/api/ws/alerts?v=2"},
      {"wss://h/api/ws/alerts?api_key=s3cr3t&v=2", "wss://h/api/ws/alerts?v=2"},
      {"ws://h/x?api_key=a%26b", "ws://h/x"},
      {"ws://h/x?api_key", "ws://h/x"},
      {"ws://h/x?api_keys=1&my_api_key=2", "ws://h/x?api_keys=1&my_api_key=2"},
      {"ws://h/x", "ws://h/x"},
      {"/api/ws/alerts?api_key=k", "/api/ws/alerts"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_without_api_key(c.url), c.logged) << c.url;
}

// Reports come in stream order over both transports; the connected line names the socket state.
class WsConsumerTransportTest : public WsConsumerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WsConsumerTransportTest, MessagesBecomeReportsInOrder) {
  const bool tls = GetParam();
  peer_.queue("alerts", peer_action::actions({
                            peer_action::text(status_message(true)),
                            peer_action::text(alert_message("AAA")),
                            peer_action::text(news_context_message("NNN")),
                            peer_action::text(status_message(false)),
                            peer_action::text(alert_message("BBB")),
                            peer_action::text(R"({"type":"Ping"})"),
                        }));
  start(tls ? wss_url() : ws_url(), options());

  std::vector<std::string> symbols;
  std::vector<std::size_t> kinds;
  for (int i = 0; i < 6; ++i) {
    auto event = next_event();
    ASSERT_TRUE(event);
    kinds.push_back(event->index());
    if (auto* row = std::get_if<model::AlertRow>(&*event)) symbols.push_back(row->symbol);
    if (auto* context = std::get_if<model::NewsContext>(&*event)) symbols.push_back(context->symbol);
  }
  EXPECT_THAT(kinds, ElementsAre(connected, connected, alert, news_context, disconnected, alert));
  EXPECT_THAT(symbols, ElementsAre("AAA", "NNN", "BBB"));

  peer_.wait_for_log({R"("opcode":"text")", R"("data":"{\"type\":\"Pong\"}")"});
  EXPECT_TRUE(log_.wait_for("INFO Received app-level ping, sending text pong"));
  EXPECT_EQ(log_.lines().at(1), "INFO WebSocket connected (status: 101 Switching Protocols, TCP keepalive: enabled)");
  expect_no_event();
  ASSERT_TRUE(peer_gets_there([this] { return connections() >= 1; }));
  EXPECT_EQ(connections(), 1) << "a Status false must not end the connection";
  EXPECT_EQ(log_.count("ERROR"), 0u);
}

// Many servers drop the connection straight after their Close frame, under TLS without
// close_notify: the cycle still ends as closed by the server, and the next one connects.
TEST_P(WsConsumerTransportTest, CloseThenDroppedConnectionIsClosedByServer) {
  const bool tls = GetParam();
  peer_.queue("alerts", peer_action::actions({peer_action::text(alert_message("PRE")), peer_action::close_then_drop(),
                                              peer_action::text(alert_message("AFTER"))}));
  start(tls ? wss_url() : ws_url(), options());
  EXPECT_THAT(next_kinds(4), ElementsAre(connected, alert, disconnected, connected));
  auto after = next_event();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->index(), alert);
  EXPECT_EQ(std::get<model::AlertRow>(*after).symbol, "AFTER");
  std::vector<std::string> errors;
  for (const auto& line : log_.lines())
    if (line.rfind("ERROR", 0) == 0 || line.find("Close frame") != std::string::npos) errors.push_back(line);
  EXPECT_THAT(errors, ElementsAre("INFO Alert WS: received Close frame from server: None",
                                  "ERROR WebSocket error: Connection closed by server"));
}

INSTANTIATE_TEST_SUITE_P(WsAndWss, WsConsumerTransportTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

TEST_F(WsConsumerTest, ConnectionSetsNoDelayAndKeepAliveOnlyWhenAsked) {
  auto socket_state = [this](net::WsOptions options) {
    boost::system::result<net::WsSocketState, std::string> state = std::string("not run");
    auto task = runtime::spawn_task(pool_.executor(), [&]() -> boost::asio::awaitable<void> {
      auto connection = co_await net::WsConnection::connect(ws_url(), std::move(options));
      if (!connection) {
        state = connection.error();
        co_return;
      }
      state = connection->socket_state();
    });
    EXPECT_TRUE(task.wait_for(deadline));
    return state;
  };
  auto tuned = socket_state({});
  ASSERT_TRUE(tuned) << tuned.error();
  EXPECT_TRUE(tuned->no_delay);
  EXPECT_TRUE(tuned->keepalive);
  EXPECT_EQ(tuned->keepalive_idle_s, 30);
  EXPECT_EQ(tuned->keepalive_interval_s, 10);

  // The news and pattern streams leave the socket as the system made it.
  net::WsOptions plain;
  plain.tune_socket = false;
  auto untouched = socket_state(plain);
  ASSERT_TRUE(untouched) << untouched.error();
  EXPECT_FALSE(untouched->no_delay);
  EXPECT_FALSE(untouched->keepalive);
}

TEST_F(WsConsumerTest, UntrustedCertificateIsATlsErrorAndRetried) {
  auto untrusted = options();
  untrusted.tls = nullptr;  // the system's roots do not know the peer's CA
  start(wss_url(), untrusted);
  EXPECT_EQ(next_event()->index(), disconnected);
  auto line = log_.wait_for("ERROR WebSocket error: ");
  ASSERT_TRUE(line);
  EXPECT_THAT(*line, HasSubstr("TLS error: certificate verify failed"));
  EXPECT_TRUE(log_.wait_for("INFO Reconnecting to WebSocket..."));
  EXPECT_EQ(next_event()->index(), disconnected) << "every failed attempt reports disconnected";
}

// How each way of losing the connection is logged; every one reconnects after the delay.
TEST_F(WsConsumerTest, ServerEndingsAreLoggedAndReconnected) {
  struct Case {
    std::string action;
    std::string close_line;  // empty: no Close frame line
    std::string error_line;
  };
  const std::vector<Case> cases = {
      {peer_action::close(4001, "bye\nnow"), R"(INFO Alert WS: received Close frame from server: code 4001, reason "bye\nnow")",
       "ERROR WebSocket error: Connection closed by server"},
      {peer_action::close(), "INFO Alert WS: received Close frame from server: None",
       "ERROR WebSocket error: Connection closed by server"},
      {peer_action::eof(), "", "ERROR WebSocket error: WebSocket stream ended"},
      {peer_action::drop(), "", "ERROR WebSocket error: WebSocket receive error: "},
      {R"({"kind":"text","data_b64":"//4gbm90IHV0Zi04"})", "", "ERROR WebSocket error: WebSocket receive error: "},
  };
  // All endings in a row on one client: each new connection takes the next pair. The bad text
  // comes last because the peer's session outlives it and would take the next pair itself.
  std::vector<std::string> queued;
  for (const auto& c : cases) {
    queued.push_back(peer_action::text(alert_message("PRE")));
    queued.push_back(c.action);
  }
  peer_.queue("alerts", "[" + [&] {
    std::string joined;
    for (const auto& q : queued) joined += (joined.empty() ? "" : ",") + q;
    return joined;
  }() + "]");
  start(ws_url(), options());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].error_line);
    EXPECT_THAT(next_kinds(3), ElementsAre(connected, alert, disconnected)) << "the alert before the ending is kept";
  }
  EXPECT_EQ(next_event()->index(), connected);

  std::vector<std::string> wanted;
  for (const auto& c : cases) {
    if (!c.close_line.empty()) wanted.push_back(c.close_line);
    wanted.push_back(c.error_line);
  }
  std::vector<std::string> seen;
  for (const auto& line : log_.lines())
    if (line.rfind("ERROR", 0) == 0 || line.find("Close frame") != std::string::npos) seen.push_back(line);
  ASSERT_EQ(seen.size(), wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) EXPECT_THAT(seen[i], StartsWith(wanted[i]));
  EXPECT_EQ(log_.count("INFO Reconnecting to WebSocket..."), cases.size());
  EXPECT_TRUE(peer_gets_there([&] { return connections() == static_cast<int>(cases.size()) + 1; }))
      << connections() << " connections";
}

TEST_F(WsConsumerTest, KeyTravelsInTheQueryButNeverInTheLog) {
  const std::string key = "s3cr3t-K3y";
  peer_.require_api_key(key);
  peer_.refuse_handshakes("alerts", 401, "no", 1);
  start(ws_url() + "?api_key=" + key, options());
  EXPECT_THAT(next_kinds(2), ElementsAre(disconnected, connected));
  auto log = peer_.wait_for_log({R"("event":"handshake")", R"("api_key":"s3cr3t-K3y")"});

  EXPECT_EQ(log_.lines().at(0), "INFO Connecting to WebSocket: " + ws_url());
  EXPECT_THAT(log_.wait_for("ERROR WebSocket error: "), ::testing::Optional(std::string("ERROR WebSocket error: HTTP error: 401 Unauthorized")));
  for (const auto& line : log_.raw()) EXPECT_THAT(line, Not(HasSubstr(key)));
}

TEST_F(WsConsumerTest, ProtocolPingIsAnsweredWithItsPayloadAndPongsChangeNothing) {
  peer_.queue("alerts", peer_action::actions({peer_action::ping("abc"), peer_action::pong("xyz"),
                                              peer_action::binary("\x01\x02"), peer_action::text(alert_message("AFTER"))}));
  start(ws_url(), options());
  EXPECT_THAT(next_kinds(2), ElementsAre(connected, alert));
  peer_.wait_for_log({R"("opcode":"pong")", R"("data":"abc")"});
  EXPECT_TRUE(log_.wait_for("INFO Received WS ping, sending WS pong"));
  EXPECT_TRUE(client_frames(peer_, "text").empty()) << "a binary frame or a pong was answered";
  expect_no_event();
}

TEST_F(WsConsumerTest, MalformedTextIsLoggedEscapedAndTheStreamGoesOn) {
  const std::string long_tail(1000, 'x');
  peer_.queue("alerts", peer_action::actions({peer_action::text("{\"type\":\"Ping\"}\n" + long_tail),
                                              peer_action::text(R"({"type":"Alert","data":{"symbol":"X"}})"),
                                              peer_action::text(alert_message("OK"))}));
  start(ws_url(), options());
  EXPECT_THAT(next_kinds(2), ElementsAre(connected, alert));
  std::vector<std::string> warnings;
  for (const auto& line : log_.lines())
    if (line.rfind("WARN", 0) == 0) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_THAT(warnings[0], StartsWith("WARN Failed to parse WebSocket message: trailing characters at line 2 column 1 - "
                                      "{\"type\":\"Ping\"}\\nxxx"));
  EXPECT_LT(warnings[0].size(), 600u) << "server text is not capped";
  EXPECT_THAT(warnings[1], StartsWith("WARN Failed to parse WebSocket message: missing field `"));
  expect_no_event();
  ASSERT_TRUE(peer_gets_there([this] { return connections() >= 1; }));
  EXPECT_EQ(connections(), 1) << "a malformed message must not end the connection";
}

TEST_F(WsConsumerTest, OversizeMessageFailsTheCycleAndKeepsEarlierAlerts) {
  auto small = options();
  small.read_message_max = 4096;
  peer_.queue("alerts", peer_action::actions({peer_action::text(alert_message("KEPT")),
                                              peer_action::text(std::string(5000, ' ') + status_message(true))}));
  start(ws_url(), small);
  EXPECT_THAT(next_kinds(3), ElementsAre(connected, alert, disconnected));
  // Queued only once the failed session has left the peer, so that it cannot take it.
  ASSERT_TRUE(peer_gets_there([this] {
    const auto alerts = boost::json::parse(peer_.state()).at("streams").at("alerts");
    return alerts.at("connections").as_int64() > alerts.at("connected").as_int64();
  }));
  peer_.queue("alerts", peer_action::text(alert_message("NEXT")));
  EXPECT_THAT(next_kinds(2), ElementsAre(connected, alert));
  EXPECT_THAT(log_.wait_for("ERROR WebSocket error: WebSocket receive error: "), ::testing::Optional(HasSubstr("limit")));
}

TEST_F(WsConsumerTest, StopWhileReadingSendsCloseWithoutCodeAndEndsQuietly) {
  start(ws_url(), options());
  EXPECT_EQ(next_event()->index(), connected);
  stop_.first.send(true);
  ASSERT_TRUE(task_.wait_for(deadline));
  EXPECT_TRUE(log_.wait_for("INFO Shutdown signal received, closing WebSocket"));
  peer_.wait_for_log({R"("opcode":"close")"});
  auto closes = client_frames(peer_, "close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].contains("close_code")) << boost::json::serialize(closes[0]);
  expect_no_event(0ms);
  EXPECT_EQ(log_.count("ERROR"), 0u);
}

// The client is held in a report send while more alerts wait in its socket; once the send goes
// through, the raised stop must win over those frames.
TEST_F(WsConsumerTest, StopWinsOverFramesAlreadyWaiting) {
  auto [events, receiver] = runtime::make_channel<ConsumerEvent>(1);
  channel_.second = std::move(receiver);
  channel_.first = std::move(events);
  peer_.queue("alerts", peer_action::actions({peer_action::text(alert_message("FIRST")),
                                              peer_action::text(alert_message("WAITING")),
                                              peer_action::text(alert_message("WAITING"))}));
  start(ws_url(), options());
  peer_.wait_for_log({R"("event":"connect")"});
  std::this_thread::sleep_for(settle);
  stop_.first.send(true);
  EXPECT_EQ(next_event()->index(), connected);
  ASSERT_TRUE(task_.wait_for(deadline));
  auto held = next_event();
  ASSERT_TRUE(held);
  EXPECT_EQ(std::get<model::AlertRow>(*held).symbol, "FIRST");
  expect_no_event(0ms);
  EXPECT_TRUE(log_.wait_for("INFO Shutdown signal received, closing WebSocket"));
}

TEST_F(WsConsumerTest, StopDuringTheDelayEndsSilently) {
  peer_.refuse_handshakes("alerts", 503, "busy", 0);
  auto slow = options();
  slow.reconnect_delay = 30s;
  start(ws_url(), slow);
  EXPECT_EQ(next_event()->index(), disconnected);
  stop_.first.send(true);
  ASSERT_TRUE(task_.wait_for(scaled(1s))) << "the delay was not cut short";
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u) << lines.back();
  EXPECT_EQ(lines[1], "ERROR WebSocket error: HTTP error: 503 Service Unavailable");
}

TEST_F(WsConsumerTest, StopBeforeTheFirstCycleNeverConnects) {
  stop_.first.send(true);
  start(ws_url(), options());
  ASSERT_TRUE(task_.wait_for(deadline));
  EXPECT_THAT(log_.lines(), ElementsAre("INFO Shutdown requested, stopping WebSocket consumer"));
  EXPECT_EQ(connections(), 0);
}

TEST_F(WsConsumerTest, GoneStopSenderCountsAsRaised) {
  start(ws_url(), options());
  EXPECT_EQ(next_event()->index(), connected);
  { auto released = std::move(stop_.first); }
  ASSERT_TRUE(task_.wait_for(deadline));
  EXPECT_TRUE(log_.wait_for("INFO Shutdown signal received, closing WebSocket"));
  stop_.first = runtime::make_watch(true).first;  // TearDown raises it again
}

// A plain listener that completes TCP handshakes but never answers, to stall the upgrade.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      throw std::runtime_error("listener");
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/api/ws/alerts"; }
  // Accepts the pending connection and tells whether the client has closed it within the time.
  bool client_hangs_up_within(std::chrono::milliseconds limit) {
    int conn = ::accept(fd_, nullptr, nullptr);
    timeval tv{static_cast<long>(limit.count() / 1000), static_cast<long>((limit.count() % 1000) * 1000)};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(conn, buf, sizeof buf, 0)) > 0) {
    }
    ::close(conn);
    return n == 0;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(WsConsumerTest, StalledUpgradeHitsTheConnectLimit) {
  SilentListener listener;
  auto limited = options();
  limited.connect_timeout = 300ms;
  start(listener.url(), limited);
  EXPECT_EQ(next_event()->index(), disconnected);
  EXPECT_THAT(log_.wait_for("ERROR WebSocket error: "), ::testing::Optional(HasSubstr("timed out")));
  EXPECT_TRUE(listener.client_hangs_up_within(scaled(2s))) << "the timed-out attempt kept its socket";
}

// A server that takes the TCP connection but never answers the TLS hello: each attempt ends at
// the connect limit and is retried; once the server answers, the stream connects.
TEST_F(WsConsumerTest, ServerThatNeverCompletesTlsHitsTheLimitAndIsRetried) {
  net::test_support::HoldingRelay relay(peer_.https_port());
  auto limited = options();
  limited.connect_timeout = 400ms;
  start("wss://127.0.0.1:" + std::to_string(relay.port()) + "/api/ws/alerts", limited);
  EXPECT_EQ(next_event()->index(), disconnected);
  EXPECT_EQ(next_event()->index(), disconnected);
  EXPECT_TRUE(peer_gets_there([&] { return relay.accepted() >= 2; })) << relay.accepted() << " accepted";
  EXPECT_THAT(log_.wait_for("ERROR WebSocket error: "),
              ::testing::Optional(std::string("ERROR WebSocket error: IO error: connection timed out")));
  relay.hold(false);
  std::optional<ConsumerEvent> event;
  do {
    event = next_event();
  } while (event && event->index() == disconnected);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->index(), connected);
}

// The host's first address drops every packet; the second one is reached within the limit.
TEST_F(WsConsumerTest, FirstAddressThatDropsPacketsDoesNotHideTheServer) {
  net::test_support::BlackHoleListener hole;
  const boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), peer_.http_port());
  const std::vector<boost::asio::ip::tcp::endpoint> addresses{hole.endpoint(), server};
  net::set_name_lookup_override_for_tests([addresses](std::string_view host) -> std::optional<net::NameLookupResult> {
    if (host != "twofold.test") return std::nullopt;
    return net::NameLookupResult{{}, addresses};
  });
  peer_.queue("alerts", peer_action::text(alert_message("AAA")));
  auto limited = options();
  limited.connect_timeout = 4s;
  start("ws://twofold.test:" + std::to_string(peer_.http_port()) + "/api/ws/alerts", limited);
  auto first = next_event();
  net::set_name_lookup_override_for_tests(nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->index(), connected);
  EXPECT_EQ(next_event()->index(), alert);
  EXPECT_EQ(log_.count("ERROR"), 0u);
}

TEST_F(WsConsumerTest, CancelWhileConnectingReleasesTheSocket) {
  SilentListener listener;
  start(listener.url(), options());
  ASSERT_TRUE(log_.wait_for("INFO Connecting to WebSocket: "));
  std::this_thread::sleep_for(100ms);
  stop_.first.send(true);
  task_.cancel();
  ASSERT_TRUE(task_.wait_for(scaled(1s)));
  EXPECT_TRUE(listener.client_hangs_up_within(scaled(2s)));
  expect_no_event(0ms);
}

// The task the supervisor starts, with its own options: stopped or cancelled while the upgrade
// or the TLS handshake is stalled, and while it waits to reconnect after an untrusted
// certificate (the system's roots do not know the peer's CA), it ends cleanly every time.
TEST_F(WsConsumerTest, SupervisorsTaskStopsCleanlyInEveryPhase) {
  SilentListener listener;
  std::string stalled_tls = listener.url();
  stalled_tls.replace(0, 2, "wss");
  const std::vector<SupervisorStopCase> cases = {
      {"stop and cancel while upgrading", listener.url(), false, false},
      {"cancel while upgrading", listener.url(), false, true},
      {"stop and cancel in the TLS handshake", stalled_tls, false, false},
      {"cancel in the TLS handshake", stalled_tls, false, true},
      {"stop and cancel while waiting to reconnect", wss_url(), true, false},
      {"cancel while waiting to reconnect", wss_url(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop_ = runtime::make_watch(false);
    EventSender events = channel_.first;
    StopReceiver stop = stop_.second;
    task_ = runtime::spawn_task(pool_.executor(),
                                [url = c.url, events, stop]() { return ws_consumer_task(url, events, stop); });
    if (c.wait_for_failure) {
      EXPECT_EQ(next_event()->index(), disconnected);
    } else {
      ASSERT_TRUE(log_.wait_for("INFO Connecting to WebSocket: "));
      std::this_thread::sleep_for(100ms);
    }
    end_like_the_supervisor(c, stop_.first, task_);
    if (HasFatalFailure()) return;
    while (channel_.second.try_receive()) {
    }
    log_.clear();
  }
}

// Ended by the supervisor (Reconnect, new settings, shutdown), or out of time, while the name
// lookup of its connect is out: when the late answer comes, nothing connects with the old URL
// and key. The answer names a relay to the peer that counts every TCP connection.
TEST_F(WsConsumerTest, AttemptEndedDuringASlowLookupNeverConnectsWhenTheAnswerComes) {
  struct Case {
    SupervisorStopCase stop;
    bool time_limit;  // the connect limit ends the attempt; the client then waits to reconnect
    bool stop_only = false;  // the stop alone, not cancelled: the client ends by itself
  };
  const std::vector<Case> cases = {
      {{"stop and cancel during the lookup", "", false, false}, false},
      {{"cancel during the lookup", "", false, true}, false},
      {{"connect limit during the lookup", "", false, false}, true},
      {{"stop alone during the lookup", "", false, false}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop.name);
    net::test_support::HoldingRelay server(peer_.http_port());
    server.hold(false);
    const boost::asio::ip::tcp::endpoint server_address(boost::asio::ip::make_address("127.0.0.1"), server.port());
    net::test_support::ScriptedResolver resolver({}, {server_address});
    stop_ = runtime::make_watch(false);
    auto limited = options();
    if (c.time_limit) {
      limited.connect_timeout = 300ms;
      limited.reconnect_delay = 30s;
    }
    start("ws://hangs.test:" + std::to_string(server.port()) + "/api/ws/alerts?api_key=old", limited);
    ASSERT_TRUE(resolver.wait_hanging(1));
    if (c.time_limit) {
      EXPECT_EQ(next_event()->index(), disconnected);
      EXPECT_THAT(log_.wait_for("ERROR WebSocket error: "), ::testing::Optional(HasSubstr("timed out")));
    } else if (c.stop_only) {
      stop_.first.send(true);
    } else {
      end_like_the_supervisor(c.stop, stop_.first, task_);
      if (HasFatalFailure()) return;
    }
    resolver.release();  // the late answer
    if (c.stop_only) {
      ASSERT_TRUE(task_.wait_for(scaled(2s))) << "the stopped client did not end";
      EXPECT_EQ(task_.failure(), nullptr);
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.accepted(), 0) << "a connection was opened after the attempt ended";
    EXPECT_EQ(connections(), 0);
    expect_no_event(0ms);
    EXPECT_THAT(log_.lines(), ::testing::Each(Not(HasSubstr("WebSocket connected"))));
    if (c.time_limit) end_like_the_supervisor(c.stop, stop_.first, task_);
    EXPECT_EQ(log_.count("ERROR"), c.time_limit ? 1u : 0u);
    log_.clear();
  }
}

// The local port of a TCP connection to 127.0.0.1:`port` still sending its SYN, if there is one
// (not one of `others`).
std::optional<std::uint16_t> syn_sent_to(std::uint16_t port, const std::vector<std::uint16_t>& others) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto local_port = static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    if (remote == fmt::format("0100007F:{:04X}", port) && state == "02" &&
        std::find(others.begin(), others.end(), local_port) == others.end())
      return local_port;
  }
  return std::nullopt;
}

// A listener on 127.0.0.1 whose accept queue is full, so that a connection attempt gets no answer;
// once room is made, the attempt's next SYN (about a second after the first) is answered.
class LateListener {
 public:
  LateListener() {
    sockaddr_in addr{};
    fd_ = net::test_support::listen_on("127.0.0.1", 0, addr);
    port_ = ntohs(addr.sin_port);
    fillers_ = net::test_support::fill_accept_queue(addr);
    for (int filler : fillers_) {
      sockaddr_in own{};
      socklen_t size = sizeof own;
      ::getsockname(filler, reinterpret_cast<sockaddr*>(&own), &size);
      filler_ports_.push_back(ntohs(own.sin_port));
    }
  }
  ~LateListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] const std::vector<std::uint16_t>& filler_ports() const { return filler_ports_; }

  // Makes room, then accepts the connection from `client_port` and reads it until the client
  // closes it or the time is up: the bytes the client sent, or nothing when it never connected.
  std::optional<std::string> bytes_from(std::uint16_t client_port, std::chrono::milliseconds limit) {
    for (int fd : std::exchange(fillers_, {})) ::close(fd);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      const int conn = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (ntohs(peer.sin_port) != client_port) {
        ::close(conn);
        continue;
      }
      std::string bytes;
      char buffer[4096];
      for (;;) {
        pollfd readable{conn, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
        const auto n = ::recv(conn, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(conn);
      return bytes;
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
  std::vector<std::uint16_t> filler_ports_;
};

// Accepts one connection on 127.0.0.1 and keeps what the client sends until opened; then passes
// it on to `target_port` and relays both ways, so a TLS handshake started before completes after.
class GateRelay {
 public:
  explicit GateRelay(std::uint16_t target_port) : target_port_(target_port) {
    sockaddr_in addr{};
    fd_ = net::test_support::listen_on("127.0.0.1", 4, addr);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~GateRelay() {
    done_ = true;
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::size_t held_bytes() const { return held_; }
  void open() { open_ = true; }

 private:
  void run() {
    int client = -1;
    std::string held;
    while (!done_ && client < 0) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 20) > 0) client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    char buffer[16384];
    while (!done_ && !open_) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 20) <= 0) continue;
      const auto n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      held.append(buffer, static_cast<std::size_t>(n));
      held_ = held.size();
    }
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(target_port_);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!done_ && ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
        ::send(server, held.data(), held.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(held.size())) {
      // Both ways until either side closes or the relay is torn down.
      while (!done_) {
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(ends, 2, 20) <= 0) continue;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
          if (!ends[i].revents) continue;
          const auto n = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
          closed = n <= 0 || ::send(ends[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n;
        }
        if (closed) break;
      }
    }
    ::close(server);
    if (client >= 0) ::close(client);
  }

  std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<bool> open_{false};
  std::atomic<std::size_t> held_{0};
  std::thread thread_;
};

// The stop alone, raised while one connect step runs: that step ends as it would, and the next
// one never starts (no TLS hello after the TCP connect, no upgrade request after TLS); the client
// then ends by itself, as stopped, with no line and no report.
TEST_F(WsConsumerTest, StopAloneDuringAConnectStepStartsNoFurtherStep) {
  auto patient = options();
  patient.connect_timeout = scaled(10s);  // the TCP step completes at the SYN sent again, after 1 s
  {
    SCOPED_TRACE("stop alone during the TCP connect");
    LateListener listener;
    start("wss://127.0.0.1:" + std::to_string(listener.port()) + "/api/ws/alerts", patient);
    std::optional<std::uint16_t> client_port;
    ASSERT_TRUE(peer_gets_there([&] { return (client_port = syn_sent_to(listener.port(), listener.filler_ports())).has_value(); }))
        << "the client never began its TCP connect";
    stop_.first.send(true);
    const auto bytes = listener.bytes_from(*client_port, scaled(5s));
    ASSERT_TRUE(bytes.has_value()) << "the TCP connect never completed";
    EXPECT_EQ(bytes->size(), 0u) << "TLS began after the stop";
    ASSERT_TRUE(task_.wait_for(scaled(2s))) << "the stopped client did not end";
    EXPECT_EQ(task_.failure(), nullptr);
  }
  {
    SCOPED_TRACE("stop alone during TLS");
    stop_ = runtime::make_watch(false);
    GateRelay relay(peer_.https_port());
    start("wss://127.0.0.1:" + std::to_string(relay.port()) + "/api/ws/alerts?api_key=k", patient);
    ASSERT_TRUE(peer_gets_there([&] { return relay.held_bytes() > 0; })) << "no TLS hello";
    stop_.first.send(true);
    relay.open();
    ASSERT_TRUE(task_.wait_for(scaled(2s))) << "the stopped client did not end";
    EXPECT_EQ(task_.failure(), nullptr);
    std::this_thread::sleep_for(settle);
    EXPECT_EQ(connections(), 0);
    EXPECT_THAT(peer_.client_log(), Not(HasSubstr(R"("event":"handshake")"))) << "the upgrade began after the stop";
  }
  expect_no_event(0ms);
  EXPECT_THAT(log_.lines(), ::testing::Each(StartsWith("INFO Connecting to WebSocket: ")));
}

boost::asio::awaitable<void> run_one_cycle(std::string url, EventSender events, StopReceiver stop,
                                           WsConsumerOptions options, std::shared_ptr<CycleEnd> ended) {
  auto cycle = co_await ws_connect_and_consume(std::move(url), std::move(events), std::move(stop), std::move(options));
  ended->set_value(cycle ? std::nullopt : std::optional<std::string>(cycle.error()));
}

// A cycle whose stop signal was raised before it began opens no connection (the server sees no
// TCP connection, so no key either) and counts as stopped, with no event.
TEST_F(WsConsumerTest, CycleStartedAfterItsStopSendsNothing) {
  for (const bool sender_gone : {false, true}) {
    SCOPED_TRACE(sender_gone ? "stop sender gone" : "stop raised");
    net::test_support::HoldingRelay server(peer_.http_port());
    server.hold(false);
    auto stop = runtime::make_watch(false);
    StopReceiver receiver = stop.second;
    raise_stop(stop, sender_gone);
    auto ended = std::make_shared<CycleEnd>();
    auto done = ended->get_future();
    const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/ws/alerts?api_key=k";
    runtime::spawn_task(pool_.executor(), [url, events = channel_.first, receiver, options = options(), ended]() {
      return run_one_cycle(url, events, receiver, options, ended);
    });
    ASSERT_EQ(done.wait_for(scaled(5s)), std::future_status::ready);
    EXPECT_EQ(done.get(), std::nullopt) << "not ended as stopped";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.accepted(), 0) << "a connection was opened after the stop";
    expect_no_event(0ms);
    EXPECT_THAT(log_.lines(), ::testing::Each(Not(HasSubstr("WebSocket connected"))));
  }
}

// A stop raised while the first of two addresses drops packets: the second one, which would
// answer, is never tried, and the client ends by itself as stopped.
TEST_F(WsConsumerTest, StopRaisedBetweenAddressesTriesNoOther) {
  net::test_support::BlackHoleListener hole;
  net::test_support::HoldingRelay server(peer_.http_port());
  server.hold(false);
  const boost::asio::ip::tcp::endpoint server_address(boost::asio::ip::make_address("127.0.0.1"), server.port());
  net::test_support::ScriptedResolver resolver({hole.endpoint(), server_address});
  auto limited = options();
  limited.connect_timeout = 1s;  // half of it for the address that drops packets
  start("ws://twofold.test:" + std::to_string(server.port()) + "/api/ws/alerts?api_key=k", limited);
  ASSERT_TRUE(log_.wait_for("INFO Connecting to WebSocket: "));
  std::this_thread::sleep_for(200ms);
  stop_.first.send(true);
  ASSERT_TRUE(task_.wait_for(scaled(2s))) << "the stopped client did not end";
  EXPECT_EQ(task_.failure(), nullptr);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.accepted(), 0) << "the next address was tried after the stop";
  expect_no_event(0ms);
  EXPECT_EQ(log_.count("ERROR"), 0u);
}

TEST_F(WsConsumerTest, CancelWhileBlockedOnAFullChannelEnds) {
  auto [events, receiver] = runtime::make_channel<ConsumerEvent>(4);
  channel_.second = std::move(receiver);
  channel_.first = std::move(events);
  peer_.queue("alerts", peer_action::load(200));
  start(ws_url(), options());
  peer_.wait_for_log({R"("event":"connect")"});
  ASSERT_TRUE(tw::test::eventually([this] { return channel_.second.size() == 4u; }, 5s)) << channel_.second.size();
  std::this_thread::sleep_for(settle);
  EXPECT_EQ(channel_.second.size(), 4u);
  task_.cancel();
  ASSERT_TRUE(task_.wait_for(scaled(1s)));
  peer_.wait_for_log({R"("event":"disconnect")"});
  EXPECT_EQ(log_.count("ERROR"), 0u);
}

}  // namespace
}  // namespace tw::core::testing

namespace tw::core::testing {

// Each read registers a wait on the stop signal; a read that wins must leave nothing behind,
// or a long session grows without bound.
TEST_F(WsConsumerTest, LongSessionsDoNotGrowTheHeap) {
  start(ws_url(), options());
  peer_.queue("alerts", peer_action::load(2000));
  for (int i = 0; i < 2001; ++i) ASSERT_TRUE(next_event());  // connected, then the alerts
  const std::size_t before = mallinfo2().uordblks;
  peer_.queue("alerts", peer_action::load(20000));
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(next_event());
  const std::size_t after = mallinfo2().uordblks;
  EXPECT_LT(after, before + 1'000'000) << "heap grew by " << (after - before) << " bytes over 20000 messages";
}

}  // namespace tw::core::testing
