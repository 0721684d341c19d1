// QUIC alert client: URL, auth line and UTF-8 rules, then reports, replies, endings, stop and cancel against the Go peer.
#include "core/quic_consumer.hpp"
#include "ws_consumer_fixture.hpp"

#include "../net/environment_roots.hpp"
#include "../net/scripted_resolver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>

namespace tw::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;
using ::testing::StartsWith;

// Runs resolve_quic_url to completion on a private io_context, with a deadline of now plus
// quic_lookup_timeout. io.run() returns once the coroutine has finished, so the future is ready by
// the time get() is called. get() gives the coroutine's result, or rethrows what it threw.
boost::system::result<QuicTarget, std::string> resolve(std::string url) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(
      io, resolve_quic_url(std::move(url), std::chrono::steady_clock::now() + quic_lookup_timeout),
      boost::asio::use_future);
  io.run();
  return done.get();
}

TEST(ResolveQuicUrl, ErrorsNameTheFaultyPart) {
  struct Case {
    const char* url;
    const char* error;
  };
  // Each case pairs a bad URL with its exact error text. The scheme test is case-sensitive and
  // nothing is trimmed, so a leading space fails on the scheme and a trailing space fails on the
  // port. The port is all text after the last colon. When the port has both an overflow and a bad
  // character, the error that comes first in the text decides the message.
  const Case cases[] = {
      {"QUIC://127.0.0.1:4433", "QUIC URL must start with quic://"},
      {" quic://127.0.0.1:4433", "QUIC URL must start with quic://"},
      {"quic://alerts.example", "QUIC URL must include port: alerts.example"},
      {"quic://127.0.0.1", "QUIC URL must include port: 127.0.0.1"},
      {"quic://127.0.0.1:", "Invalid port '': cannot parse integer from empty string"},
      {"quic://127.0.0.1:65536", "Invalid port '65536': number too large to fit in target type"},
      {"quic://127.0.0.1:4433/alerts", "Invalid port '4433/alerts': invalid digit found in string"},
      {"quic://127.0.0.1:4433 ", "Invalid port '4433 ': invalid digit found in string"},
      {"quic://127.0.0.1:+", "Invalid port '+': invalid digit found in string"},
      // The first overflow decides before any later bad character.
      {"quic://127.0.0.1:70000/x", "Invalid port '70000/x': number too large to fit in target type"},
      {"quic://127.0.0.1:65536 ", "Invalid port '65536 ': number too large to fit in target type"},
      {"quic://127.0.0.1:6553x", "Invalid port '6553x': invalid digit found in string"},
      {"quic://127.0.0.1:-1", "Invalid port '-1': invalid digit found in string"},
  };
  // ASSERT_FALSE stops this whole test on the first URL that wrongly resolves, because
  // resolved.error() must not be read from a success.
  for (const auto& c : cases) {
    auto resolved = resolve(c.url);
    ASSERT_FALSE(resolved) << c.url;
    EXPECT_EQ(resolved.error(), c.error) << c.url;
  }
  // The host is everything before the last colon, so 'a:b' is not rejected as malformed; it goes
  // to a DNS lookup. Only the prefix is checked, because the resolver's own reason after it
  // varies.
  auto colons = resolve("quic://a:b:4433");
  ASSERT_FALSE(colons);
  EXPECT_THAT(colons.error(), StartsWith("DNS resolution failed for 'a:b': "));
}

TEST(ResolveQuicUrl, AddressesNeedNoLookupAndNameTheServer) {
  struct Case {
    const char* url;
    const char* address;
    unsigned short port;
    const char* server_name;
  };
  // Literal IPv4 and IPv6 hosts, bracketed or not, resolve without a lookup. The server name is
  // the host text without brackets, and a leading '+' on the port is accepted. For localhost the
  // address is left unchecked (null) because a lookup may return either family.
  const Case cases[] = {
      {"quic://192.0.2.10:4433", "192.0.2.10", 4433, "192.0.2.10"},
      {"quic://192.0.2.10:+4433", "192.0.2.10", 4433, "192.0.2.10"},
      {"quic://[::1]:4433", "::1", 4433, "::1"},
      {"quic://::1:4433", "::1", 4433, "::1"},
      {"quic://localhost:0", nullptr, 0, "localhost"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve(c.url);
    ASSERT_TRUE(resolved) << c.url << ": " << resolved.error();
    if (c.address) EXPECT_EQ(resolved->address.address().to_string(), c.address) << c.url;
    EXPECT_EQ(resolved->address.port(), c.port) << c.url;
    EXPECT_EQ(resolved->server_name, c.server_name) << c.url;
  }
}

// The key is escaped as a JSON string, so a quote, a backslash and a newline inside it come out
// escaped. An absent key and an empty key produce the same line. The single trailing newline is
// what ends the line on the stream.
TEST(QuicAuthLine, KeyIsAJsonStringAndAbsentMeansEmpty) {
  EXPECT_EQ(quic_auth_line(std::nullopt), "{\"action\":\"auth\",\"api_key\":\"\"}\n");
  EXPECT_EQ(quic_auth_line(std::string()), "{\"action\":\"auth\",\"api_key\":\"\"}\n");
  EXPECT_EQ(quic_auth_line(std::string("a\"b\\c\n")), "{\"action\":\"auth\",\"api_key\":\"a\\\"b\\\\c\\n\"}\n");
}

TEST(QuicAuthAccepted, OnlyTheQuotedWordOk) {
  // The cases show that acceptance means the quoted, case-sensitive token "ok" appears anywhere in
  // the reply, as a key, a value or the whole reply. A longer quoted word, a different case, an
  // unquoted word or an empty reply is refused.
  const std::pair<const char*, bool> cases[] = {
      {R"({"status":"ok"})", true}, {R"({"ok":1})", true},      {R"("ok")", true},
      {R"({"status":"OK"})", false}, {R"({"status":"okay"})", false}, {"", false}, {"ok", false},
  };
  for (const auto& [reply, accepted] : cases) EXPECT_EQ(quic_auth_accepted(reply), accepted) << reply;
}

TEST(Utf8Error, DescribesTheFirstBadSequence) {
  // Valid text gives nullopt. Otherwise the message names the index at which the first bad
  // sequence starts. A sequence cut short by the end of the input is reported as incomplete rather
  // than invalid.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"plain", std::nullopt},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"x\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& [bytes, error] : cases) EXPECT_EQ(utf8_error(bytes), error) << bytes;
}

// Log lines of the QUIC client, as "LEVEL message".
class QuicLog {
 public:
  // Every line is kept in raw_ with one trailing newline removed. Only lines that contain the
  // client's target marker also go into lines_, rewritten as "LEVEL message". This assumes the
  // line opens with a time token followed by a level token. Waiters are woken after each line,
  // whether or not it matched.
  void add(std::string_view line) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard lock(mutex_);
    raw_.push_back(text);
    const std::string marker = std::string(log::quic_consumer_target) + ": ";
    const auto at = text.find(marker);
    if (at != std::string::npos) {
      std::istringstream in(text);
      std::string time, level;
      in >> time >> level;
      lines_.push_back(level + " " + text.substr(at + marker.size()));
    }
    changed_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  // Blocks until any stored line starts with prefix or the limit passes, and returns the first
  // matching line or nullopt. The predicate rescans every line on each wake-up. The predicate form
  // of wait_for also runs it once more at timeout, so a line that arrives at the last moment is
  // still found.
  std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds limit = deadline) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& line : lines_)
        if (line.rfind(prefix, 0) == 0) return found = line, true;
      return false;
    });
    return found;
  }
  // Counts rewritten lines by prefix. A prefix such as "INFO Reconnecting" therefore counts only
  // lines of that level and text.
  std::size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Empties both lists, so a later wait_for cannot match a line left over from an earlier case of
  // the same test.
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    raw_.clear();
  }

 private:
  // The mutex is mutable so that the const readers lines(), raw() and count() can lock it while
  // add() runs on client threads.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_, raw_;
};

// A UDP port that takes datagrams and never answers, to stall the handshake.
class SilentUdpPort {
 public:
  // The address is zeroed, so sin_port is 0 and the kernel picks a free loopback port. getsockname
  // then reads that chosen port back into addr. The socket is never read from except by
  // datagrams(), so a client sending here gets no answer.
  SilentUdpPort() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      throw std::runtime_error("udp socket");
    port_ = ntohs(addr.sin_port);
  }
  ~SilentUdpPort() { ::close(fd_); }
  std::string url() const { return "quic://127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  // Datagrams received since the last call.
  int datagrams() {
    // Drains the queue without blocking: recv with MSG_DONTWAIT fails as soon as nothing is
    // waiting, so each call counts only datagrams that arrived since the previous call. A datagram
    // larger than the buffer is truncated but still counted once.
    int count = 0;
    char buffer[2048];
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
    return count;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class QuicConsumerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Routes every log line of the code under test into log_. The false argument's meaning is not
    // shown here.
    log::install_for_tests(false, [this](std::string_view line) { log_.add(line); });
  }

  void TearDown() override {
    // The client is ended before the log hook is removed, so it cannot log into an uninstalled
    // sink while the fixture is torn down.
    stop_task();
    log::uninstall_for_tests();
  }

  void stop_task() {
    // The stop is raised first so the client can end through its own path. cancel() then ends it
    // even if it is blocked somewhere that ignores the stop. A default-constructed task is
    // skipped, which covers tests that never called start().
    stop_.first.send(true);
    if (task_.valid()) {
      task_.cancel();
      EXPECT_TRUE(task_.wait_for(deadline)) << "the client did not end after stop and cancel";
    }
  }

  QuicConsumerOptions options() const {
    // A short reconnect delay keeps retry tests fast, and the peer's CA makes its certificate
    // trusted.
    QuicConsumerOptions options;
    options.reconnect_delay = short_delay;
    options.transport.trusted_ca_file = peer_.ca_cert_path();
    return options;
  }

  void start(std::optional<std::string> key = std::nullopt, QuicConsumerOptions options_used = {},
             std::string url = {}) {
    // Options that look like the defaults (no CA file and the default reconnect delay) are
    // replaced by options(). A test that wants an empty CA must therefore also change the delay,
    // as RootsNamedByTheEnvironmentAreTrusted does.
    if (options_used.transport.trusted_ca_file.empty() && options_used.reconnect_delay == quic_reconnect_delay)
      options_used = options();
    if (url.empty()) url = peer_.quic_url();
    // The sender and receiver are copied into the lambda, so the task holds its own handles,
    // independent of the fixture's pair.
    EventSender events = channel_.first;
    StopReceiver stop = stop_.second;
    task_ = runtime::spawn_task(pool_.executor(), [url, key, events, stop, options_used]() {
      return quic_consumer_run(url, key, events, stop, options_used);
    });
  }

  std::optional<ConsumerEvent> next_event(std::chrono::milliseconds limit = deadline) {
    // Polls the channel every millisecond until the limit. On timeout it records a non-fatal
    // failure and returns nullopt, so the test goes on and reports later mismatches as well.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (auto event = channel_.second.try_receive()) return event;
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no report within " << limit.count() << " ms";
    return std::nullopt;
  }

  std::vector<std::size_t> next_kinds(std::size_t count) {
    // Stops at the first timeout, so the result can be shorter than count. ElementsAre then fails
    // and shows how far the sequence got.
    std::vector<std::size_t> kinds;
    for (std::size_t i = 0; i < count; ++i) {
      auto event = next_event();
      if (!event) break;
      kinds.push_back(event->index());
    }
    return kinds;
  }

  void expect_no_event(std::chrono::milliseconds wait = settle) {
    // Sleeps first and then looks once. A wait of 0ms checks only what is already queued at that
    // moment.
    std::this_thread::sleep_for(wait);
    auto event = channel_.second.try_receive();
    EXPECT_FALSE(event.has_value()) << "unexpected report of kind " << event->index();
  }

  int connections() {
    // Reads the peer's count of QUIC connections from its JSON state at streams.quic.connections.
    // at() throws if the path is absent.
    auto state = boost::json::parse(peer_.state());
    return static_cast<int>(state.at("streams").at("quic").at("connections").as_int64());
  }

  std::vector<std::string> lines_at(const std::string& level) const {
    // Matches by prefix, so callers can pass a whole leading phrase, not just a level.
    std::vector<std::string> found;
    for (const auto& line : log_.lines())
      if (line.rfind(level, 0) == 0) found.push_back(line);
    return found;
  }

  tw::test::TestPeer peer_;
  // Two threads let the client's task run while another handler, such as a stop or cancel, is
  // delivered.
  runtime::IoPool pool_{2};
  QuicLog log_;
  // The stop watch starts lowered. Tests that reuse the fixture across cases replace it with a
  // fresh pair, because stop_task leaves it raised.
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  std::pair<EventSender, EventReceiver> channel_ = runtime::make_channel<ConsumerEvent>(consumer_event_capacity);
  runtime::Task task_;
};

// Prepends the length as four big-endian bytes; for example, 6 becomes the bytes 0, 0, 0, 6. The
// length is not checked against the body, so tests can send headers that overstate or understate
// it.
std::string framed(std::uint32_t length, std::string_view body) {
  std::string bytes{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                    static_cast<char>(length)};
  return bytes.append(body);
}

TEST_F(QuicConsumerTest, MessagesBecomeReportsInOrderAndPingIsAnsweredOnTheControlStream) {
  // Five text messages and a ping give six reports: one of the two connected reports is the
  // client's own after authentication, and the ping adds none. Status true and false map to
  // connected and disconnected reports.
  peer_.queue("quic", peer_action::actions({
                          peer_action::text(status_message(true)),
                          peer_action::text(alert_message("AAA")),
                          peer_action::text(news_context_message("NNN")),
                          peer_action::text(status_message(false)),
                          peer_action::text(alert_message("BBB")),
                          peer_action::ping(),
                      }));
  start();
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

  // The pong is written as a line on the control stream. The auth line is logged by the peer
  // without its newline.
  peer_.wait_for_log({R"("event":"control_line")", R"("data":"{\"action\":\"pong\"}")"});
  peer_.wait_for_log({R"("event":"auth")", R"("data":"{\"action\":\"auth\",\"api_key\":\"\"}")"});
  // After a full script the client has written exactly these two lines: no warnings and no errors.
  EXPECT_THAT(log_.lines(), ElementsAre("INFO QUIC alerts: connected to 127.0.0.1:" + std::to_string(peer_.quic_port()),
                                        "INFO QUIC alerts: authenticated"));
  expect_no_event();
  // Waits first because the peer may count the connection only after the client has already
  // reported.
  ASSERT_TRUE(peer_gets_there([this] { return connections() >= 1; }));
  EXPECT_EQ(connections(), 1) << "a Status false must not end the connection";
}

TEST_F(QuicConsumerTest, KeyTravelsInTheAuthLineButNeverInTheLog) {
  // The key holds a quote and a backslash, so it also checks the escaping on the wire, as the
  // peer's log shows it.
  const std::string key = "s3cr3t-\"K3y\\";
  peer_.require_api_key(key);
  start(key);
  EXPECT_EQ(next_event()->index(), connected);
  peer_.wait_for_log({R"("event":"auth")", R"("api_key":"s3cr3t-\"K3y\\")"});
  stop_task();
  // raw() holds every log line, not only the client's, so the key must not appear anywhere.
  for (const auto& line : log_.raw()) EXPECT_THAT(line, Not(HasSubstr("s3cr3t")));
}

TEST_F(QuicConsumerTest, RefusedKeyFailsTheCycleAndIsRetried) {
  // The disconnected report comes before the error line is awaited. Each failed cycle reports
  // disconnected, logs the server's refusal verbatim, logs the reconnect, and then tries again
  // after the short delay.
  peer_.require_api_key("right");
  start(std::string("wrong"));
  EXPECT_EQ(next_event()->index(), disconnected);
  EXPECT_THAT(log_.wait_for("ERROR"),
              Optional(std::string(R"(ERROR QUIC alert error: QUIC auth failed: {"status":"error","message":"Invalid API key"})")));
  EXPECT_TRUE(log_.wait_for("INFO Reconnecting to QUIC alerts..."));
  EXPECT_EQ(next_event()->index(), disconnected) << "every failed attempt reports disconnected";
  for (const auto& line : log_.raw()) EXPECT_THAT(line, Not(HasSubstr("wrong")));
}

// Every scripted answer to the auth line that must fail the cycle, and how it is logged.
TEST_F(QuicConsumerTest, BadAuthRepliesFailTheCycle) {
  struct Case {
    std::string script;
    std::string error;
  };
  // Each script sets how the peer answers the auth line. 4097 bytes is one over the reply limit,
  // while "ok" with 4092 bytes of padding is exactly 4096 and is accepted; its empty error text
  // marks the one case expected to connect. A closed stream, a connection close and silence each
  // fail the read with their own reason.
  const std::vector<Case> cases = {
      {R"({"mode":"reply","reply":"{\"status\":\"OK\"}"})", R"(QUIC auth failed: {"status":"OK"})"},
      {R"({"mode":"reply","reply":""})", "QUIC auth failed: "},
      {R"({"mode":"eof","reply":"{\"status\":\"ok\"}"})", "read_line failed: stream finished early"},
      {R"({"mode":"reply","reply":")" + std::string(4097, 'x') + "\"}", "Response too large"},
      {R"({"mode":"reply","reply":"\"ok\")" + std::string(4092, 'y') + "\"}", ""},
      {R"({"mode":"close","code":9,"reason":"go away"})", "read_line failed: closed by peer: application error 9: go away"},
      {R"({"mode":"silent"})", "read_line failed: timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.substr(0, 60));
    peer_.set_quic_auth(c.script);
    // stop_task raised the previous watch, so each case needs a lowered one, or the client would
    // stop at once.
    stop_ = runtime::make_watch(false);
    auto quick = options();
    // A short idle timeout keeps the silent case's read from outlasting the event deadline.
    quick.transport.idle_timeout = 400ms;
    start(std::nullopt, quick);
    if (c.error.empty()) {
      EXPECT_EQ(next_event()->index(), connected) << "a reply of exactly 4096 bytes holding \"ok\" is accepted";
    } else {
      EXPECT_EQ(next_event()->index(), disconnected);
      EXPECT_THAT(log_.wait_for("ERROR"), Optional("ERROR QUIC alert error: " + c.error));
    }
    stop_task();
    // Drains the reports left by this case so the next case starts reading from an empty channel.
    while (channel_.second.try_receive()) {
    }
    log_.clear();
  }
}

TEST_F(QuicConsumerTest, BrokenMessageStreamsAreDroppedAndTheCycleGoesOn) {
  std::string largest = alert_message("BIG");
  // Pads with spaces just before the closing brace so the message is exactly quic_message_max
  // bytes and still valid JSON. For example, a 90-byte message and a limit of M get M - 90 spaces.
  // It must still be delivered.
  largest.insert(largest.size() - 1, std::string(quic_message_max - largest.size(), ' '));
  peer_.queue("quic", peer_action::actions({
                          peer_action::binary(framed(1'000'001, "{}")),
                          peer_action::binary(std::string("\x00\x00", 2)),
                          peer_action::binary(framed(100, "{\"type\":")),
                          peer_action::binary(framed(0, "")),
                          peer_action::binary(framed(6, "ab\xFF\xFE{}")),
                          peer_action::text(R"({"type":"Alert","data":{"symbol":"X"}})"),
                          peer_action::binary(framed(alert_message("FIRST").size(), alert_message("FIRST") +
                                                                                     alert_message("SECOND"))),
                          peer_action::text(largest),
                          peer_action::text(alert_message("LAST")),
                      }));
  start();
  std::vector<std::string> symbols;
  EXPECT_EQ(next_event()->index(), connected);
  for (int i = 0; i < 3; ++i) {
    auto event = next_event();
    // Only alerts may follow connected. Any report from a broken stream would show up here as a
    // wrong kind.
    ASSERT_TRUE(event && event->index() == alert);
    symbols.push_back(std::get<model::AlertRow>(*event).symbol);
  }
  EXPECT_THAT(symbols, ElementsAre("FIRST", "BIG", "LAST"));
  auto warnings = lines_at("WARN");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "WARN QUIC alert: payload too large: 1000001 bytes");
  EXPECT_THAT(warnings[1], StartsWith("WARN QUIC alert: failed to parse message: "));
  EXPECT_THAT(warnings[1], ::testing::EndsWith(" - "));
  EXPECT_THAT(warnings[2], StartsWith("WARN QUIC alert: failed to parse message: missing field `"));
  EXPECT_TRUE(lines_at("ERROR").empty());
  expect_no_event();
  ASSERT_TRUE(peer_gets_there([this] { return connections() >= 1; }));
  EXPECT_EQ(connections(), 1) << "a broken message stream must not end the connection";
}

TEST_F(QuicConsumerTest, ServerCloseIsLoggedAndReconnectedAfterTheDelay) {
  // The close comes after one alert, so the order is: connected, the alert, then disconnected when
  // the close ends the cycle.
  peer_.queue("quic", peer_action::actions({peer_action::text(alert_message("PRE")), peer_action::close(7, "bye")}));
  start();
  EXPECT_THAT(next_kinds(3), ElementsAre(connected, alert, disconnected));
  EXPECT_EQ(next_event()->index(), connected);
  // One close yields two errors: the stream-accept loop logs it, and the cycle then fails with the
  // same cause wrapped.
  EXPECT_THAT(lines_at("ERROR"),
              ElementsAre("ERROR QUIC alert: uni stream accept error: closed by peer: application error 7: bye",
                          "ERROR QUIC alert error: QUIC uni stream error: closed by peer: application error 7: bye"));
  EXPECT_EQ(log_.count("INFO Reconnecting to QUIC alerts..."), 1u);
  // The peer counts a connection once it has written its answer to the auth line, which the
  // client may read, and report, first.
  EXPECT_TRUE(peer_gets_there([this] { return connections() == 2; })) << connections() << " connections";
}

TEST_F(QuicConsumerTest, StopWhileReadingClosesWithShutdownAndEndsQuietly) {
  std::vector<std::string> trace;
  std::mutex trace_mutex;
  auto traced = options();
  // The trace is called from pool threads while the test thread reads it, hence the mutex.
  // Capturing by reference is valid because the task ends before this scope does.
  traced.transport.trace = [&](std::string_view line) {
    std::lock_guard lock(trace_mutex);
    trace.emplace_back(line);
  };
  start(std::nullopt, traced);
  EXPECT_EQ(next_event()->index(), connected);
  stop_.first.send(true);
  ASSERT_TRUE(task_.wait_for(deadline));
  // The prefix matches every shutdown line, and exactly one must exist.
  EXPECT_THAT(lines_at("INFO QUIC alerts: shutdown"), ElementsAre("INFO QUIC alerts: shutdown signal"));
  peer_.wait_for_log({R"("event":"disconnect")"}, scaled(2s));  // at once, not after the idle timeout
  expect_no_event(0ms);
  EXPECT_TRUE(lines_at("ERROR").empty());
  // The lock is held for the rest of the test, so no trace line is appended during the scan.
  std::lock_guard lock(trace_mutex);
  // 0x1d is the application-level CONNECTION_CLOSE.
  bool close_sent = false;
  for (const auto& line : trace)
    close_sent = close_sent || (line.find(" tx ") != std::string::npos &&
                                line.find("CONNECTION_CLOSE(0x1d) error_code=(unknown)(0x0)") != std::string::npos &&
                                line.find("reason=[shutdown]") != std::string::npos);
  EXPECT_TRUE(close_sent) << "no CONNECTION_CLOSE with application code 0 and the 8-byte reason";
}

TEST_F(QuicConsumerTest, StopDuringTheDelayEndsSilently) {
  // Each attempt fails on the auth read, and the 30s delay would hold the client long past the 1s
  // wait unless the stop cuts the delay short.
  peer_.set_quic_auth(R"({"mode":"close","code":1,"reason":"no"})");
  auto slow = options();
  slow.reconnect_delay = 30s;
  start(std::nullopt, slow);
  EXPECT_EQ(next_event()->index(), disconnected);
  stop_.first.send(true);
  ASSERT_TRUE(task_.wait_for(scaled(1s))) << "the delay was not cut short";
  const auto lines = log_.lines();
  // Only two lines may exist. The second is the cycle's error, so no reconnect line was written
  // after the stop.
  ASSERT_EQ(lines.size(), 2u) << lines.back();
  EXPECT_EQ(lines[1], "ERROR QUIC alert error: read_line failed: closed by peer: application error 1: no");
}

TEST_F(QuicConsumerTest, StopBeforeTheFirstCycleNeverConnects) {
  // The stop is raised before the task exists, so the client's first check sees it, logs one line,
  // and never reaches the peer.
  stop_.first.send(true);
  start();
  ASSERT_TRUE(task_.wait_for(deadline));
  EXPECT_THAT(log_.lines(), ElementsAre("INFO Shutdown requested, stopping QUIC alert consumer"));
  EXPECT_EQ(connections(), 0);
}

TEST_F(QuicConsumerTest, GoneStopSenderCountsAsRaised) {
  start();
  EXPECT_EQ(next_event()->index(), connected);
  { auto released = std::move(stop_.first); }
  ASSERT_TRUE(task_.wait_for(deadline));
  EXPECT_TRUE(log_.wait_for("INFO QUIC alerts: shutdown signal"));
  // Replaces the moved-out sender so that stop_task in TearDown has a live one to send on.
  stop_.first = runtime::make_watch(true).first;
}

// Handshakes that must fail: unknown CA, a protocol the server does not speak, nobody answering.
TEST_F(QuicConsumerTest, FailedHandshakesAreErrorsAndRetried) {
  SilentUdpPort silent;
  struct Case {
    std::string name;
    std::function<void(QuicConsumerOptions&)> change;
    std::string url;
    std::string error_part;
  };
  // Clearing the CA leaves only system roots, which refuse the peer. Another ALPN makes the server
  // abort the TLS handshake. The silent port with a 300ms handshake timeout makes the handshake
  // time out. Each case must fail, log, and fail again after the delay.
  const std::vector<Case> cases = {
      {"untrusted CA", [](QuicConsumerOptions& o) { o.transport.trusted_ca_file.clear(); },
       "", "TLS handshake failed: certificate verify failed: "},
      {"other ALPN", [](QuicConsumerOptions& o) { o.transport.alpn = "other-protocol"; }, "", "TLS alert"},
      {"silent server", [](QuicConsumerOptions& o) { o.transport.handshake_timeout = 300ms; }, silent.url(),
       "handshake timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop_ = runtime::make_watch(false);
    auto changed = options();
    // Options from each case change a fresh copy, so one case's change does not carry into the
    // next.
    c.change(changed);
    start(std::nullopt, changed, c.url);
    EXPECT_EQ(next_event()->index(), disconnected);
    EXPECT_THAT(log_.wait_for("ERROR QUIC alert error: "), Optional(HasSubstr(c.error_part)));
    EXPECT_EQ(next_event()->index(), disconnected) << "retried after the delay";
    stop_task();
    while (channel_.second.try_receive()) {
    }
    log_.clear();
  }
}

// With no roots of its own the client trusts the system's plus those SSL_CERT_FILE or
// SSL_CERT_DIR name, as the WebSocket and HTTP clients do.
TEST_F(QuicConsumerTest, RootsNamedByTheEnvironmentAreTrusted) {
  std::ifstream file(peer_.ca_cert_path());
  std::stringstream pem;
  pem << file.rdbuf();
  // hashed_root_folder builds a directory from the peer's CA PEM. The SSL_CERT_DIR value lists a
  // missing directory first, so a bad entry must not stop the later one from being searched.
  const auto folder = net::test_support::hashed_root_folder(pem.str());
  const std::pair<std::string, std::string> settings[] = {{"SSL_CERT_FILE", peer_.ca_cert_path()},
                                                          {"SSL_CERT_DIR", "/nonexistent:" + folder.string()}};
  for (const auto& [name, value] : settings) {
    SCOPED_TRACE(name);
    // The variable is set only for this case and restored when the scope ends.
    net::test_support::ScopedEnvironment environment(name, value);
    stop_ = runtime::make_watch(false);
    auto system_roots = options();
    system_roots.transport.trusted_ca_file.clear();
    system_roots.reconnect_delay = short_delay + 1ms;  // keeps start() from putting the test CA back
    start(std::nullopt, system_roots);
    EXPECT_EQ(next_event()->index(), connected);
    stop_task();
    while (channel_.second.try_receive()) {
    }
  }
  // The folder is deleted after the loop, once the last client using it has ended.
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(lines_at("ERROR").empty());
}

TEST_F(QuicConsumerTest, StopOrCancelWhileConnectingEndsAtOnce) {
  SilentUdpPort silent;
  // Once a datagram has reached the port, the client is inside the handshake. Either a stop alone
  // or a cancel alone must end it within 1s with no line and no report.
  for (bool cancel_only : {false, true}) {
    stop_ = runtime::make_watch(false);
    (void)silent.datagrams();  // those of the last round
    start(std::nullopt, options(), silent.url());
    ASSERT_TRUE(peer_gets_there([&] { return silent.datagrams() > 0; })) << "no Initial";
    if (cancel_only)
      task_.cancel();
    else
      stop_.first.send(true);
    ASSERT_TRUE(task_.wait_for(scaled(1s)));
    EXPECT_TRUE(log_.lines().empty()) << log_.lines().front();
    expect_no_event(0ms);
  }
}

// The task the supervisor starts runs with its own options (the system's roots, so the peer's
// certificate is refused at once): stopping or cancelling it while it handshakes with a silent
// server, or while it waits to reconnect after a refused handshake, ends it cleanly every time. It
// once freed its options from the wrong place and aborted the program.
TEST_F(QuicConsumerTest, SupervisorsTaskStopsCleanlyWhileHandshakingAndWhileWaiting) {
  SilentUdpPort silent;
  // Each case gives a name, a URL, whether to wait for a failed attempt first, and whether to
  // cancel only. The peer's URL fails fast under system roots, which leaves the task in its
  // reconnect wait. Three rounds repeat every case.
  const std::vector<SupervisorStopCase> cases = {
      {"stop and cancel while handshaking", silent.url(), false, false},
      {"cancel while handshaking", silent.url(), false, true},
      {"stop and cancel while waiting to reconnect", peer_.quic_url(), true, false},
      {"cancel while waiting to reconnect", peer_.quic_url(), true, true},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      (void)silent.datagrams();  // those of the last round
      stop_ = runtime::make_watch(false);
      EventSender events = channel_.first;
      StopReceiver stop = stop_.second;
      // quic_consumer_task is given no options, unlike start(), so it runs with the defaults it
      // builds itself.
      task_ = runtime::spawn_task(pool_.executor(), [url = c.url, events, stop]() {
        return quic_consumer_task(url, std::nullopt, events, stop);
      });
      // In the handshake once the server has its Initial.
      if (c.wait_for_failure)
        EXPECT_EQ(next_event()->index(), disconnected);
      else
        ASSERT_TRUE(peer_gets_there([&] { return silent.datagrams() > 0; })) << "no Initial";
      end_like_the_supervisor(c, stop_.first, task_);
      // A fatal assertion inside a helper returns only from the helper, so the test must check and
      // leave the loop itself.
      if (HasFatalFailure()) return;
      while (channel_.second.try_receive()) {
      }
      log_.clear();
    }
  }
}

// Ended by the supervisor while the name lookup of its connect is out, or out of lookup time:
// when the late answer comes, no datagram goes to the server it names, and a cancelled client
// writes no further line.
TEST_F(QuicConsumerTest, AttemptEndedDuringASlowLookupNeverConnectsWhenTheAnswerComes) {
  struct Case {
    SupervisorStopCase stop;
    bool time_limit;  // the lookup limit ends the attempt; the client then waits to reconnect
    bool stop_only = false;  // the stop alone, not cancelled: the client ends by itself
  };
  // Four ways to end while a lookup hangs: stop and cancel, cancel alone, the lookup limit, and a
  // stop alone. In the limit case the 30s delay holds the client in its wait, so the late answer
  // lands in no live attempt.
  const std::vector<Case> cases = {
      {{"stop and cancel during the lookup", "", false, false}, false},
      {{"cancel during the lookup", "", false, true}, false},
      {{"lookup limit", "", false, false}, true},
      {{"stop alone during the lookup", "", false, false}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop.name);
    SilentUdpPort server;
    const boost::asio::ip::tcp::endpoint server_address(boost::asio::ip::make_address("127.0.0.1"), server.port());
    // The resolver returns the silent port's address, but only when released. Until then the
    // lookup hangs.
    net::test_support::ScriptedResolver resolver({}, {server_address});
    stop_ = runtime::make_watch(false);
    auto limited = options();
    if (c.time_limit) {
      limited.lookup_timeout = 300ms;
      limited.reconnect_delay = 30s;
    }
    start("old", limited, "quic://hangs.test:" + std::to_string(server.port()));
    // The client is now blocked in its lookup, so ending it here tests the window before any
    // connect.
    ASSERT_TRUE(resolver.wait_hanging(1));
    if (c.time_limit) {
      EXPECT_EQ(next_event()->index(), disconnected);
      EXPECT_THAT(log_.wait_for("ERROR QUIC alert error: "),
                  Optional(std::string("ERROR QUIC alert error: DNS resolution failed for 'hangs.test': "
                                       "operation timed out")));
    } else if (c.stop_only) {
      stop_.first.send(true);
    } else {
      end_like_the_supervisor(c.stop, stop_.first, task_);
      if (HasFatalFailure()) return;
    }
    // Releasing after the attempt has ended sends the late answer. The 500ms sleep gives a wrongly
    // resumed connect time to send an Initial.
    resolver.release();  // the late answer
    if (c.stop_only) {
      ASSERT_TRUE(task_.wait_for(scaled(2s))) << "the stopped client did not end";
      EXPECT_EQ(task_.failure(), nullptr);
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.datagrams(), 0) << "a connection was started after the attempt ended";
    expect_no_event(0ms);
    if (c.time_limit) {
      end_like_the_supervisor(c.stop, stop_.first, task_);
      // The one line allowed is the lookup-timeout error logged earlier. Ending during the delay
      // adds none.
      EXPECT_EQ(log_.lines().size(), 1u);
    } else {
      EXPECT_THAT(log_.lines(), ::testing::IsEmpty());
    }
    log_.clear();
  }
}

// Runs one connect-and-consume cycle with key "k". It sets ended to nullopt when the cycle
// returned a value, and to the error text otherwise. The test reads the outcome through that
// shared state, not through the task handle.
boost::asio::awaitable<void> run_one_cycle(std::string url, EventSender events, StopReceiver stop,
                                           QuicConsumerOptions options, std::shared_ptr<CycleEnd> ended) {
  std::optional<std::string> key = "k";
  auto cycle = co_await quic_connect_and_consume(std::move(url), std::move(key), std::move(events), std::move(stop),
                                                 std::move(options));
  ended->set_value(cycle ? std::nullopt : std::optional<std::string>(cycle.error()));
}

// A cycle whose stop signal moved before it began ends at once: the server never sees an
// Initial, and the cycle counts as stopped, with no line and no event.
TEST_F(QuicConsumerTest, CycleStartedAfterItsStopSendsNothing) {
  for (const bool sender_gone : {false, true}) {
    SCOPED_TRACE(sender_gone ? "stop sender gone" : "stop raised");
    SilentUdpPort server;
    auto stop = runtime::make_watch(false);
    StopReceiver receiver = stop.second;
    // raise_stop gets the pair before the cycle starts, so the cycle's first look at its receiver
    // already finds the stop.
    raise_stop(stop, sender_gone);
    auto ended = std::make_shared<CycleEnd>();
    auto done = ended->get_future();
    // The returned task is not kept; the future in ended is the only signal of completion.
    runtime::spawn_task(pool_.executor(), [url = server.url(), events = channel_.first, receiver,
                                           options = options(), ended]() {
      return run_one_cycle(url, events, receiver, options, ended);
    });
    ASSERT_EQ(done.wait_for(scaled(5s)), std::future_status::ready);
    // A stopped cycle returns a value, not an error, so it reads as an ordinary end.
    EXPECT_EQ(done.get(), std::nullopt) << "not ended as stopped";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.datagrams(), 0) << "an Initial went out after the stop";
    expect_no_event(0ms);
    EXPECT_THAT(log_.lines(), ::testing::IsEmpty());
  }
}

TEST_F(QuicConsumerTest, CancelWhileBlockedOnAFullChannelEnds) {
  // Replaces both ends with a four-slot channel, so the peer's 200 messages fill it and the
  // client's next send waits.
  auto [events, receiver] = runtime::make_channel<ConsumerEvent>(4);
  channel_.second = std::move(receiver);
  channel_.first = std::move(events);
  peer_.queue("quic", peer_action::load(200));
  start();
  peer_.wait_for_log({R"("event":"auth")"});
  ASSERT_TRUE(tw::test::eventually([this] { return channel_.second.size() == 4u; }, 5s)) << channel_.second.size();
  std::this_thread::sleep_for(settle);
  // The size still being four after settle shows the client is parked on that send, not finishing.
  EXPECT_EQ(channel_.second.size(), 4u);
  // Only a cancel is sent. It must reach the blocked send, end the task within 1s, and close the
  // connection without an error line.
  task_.cancel();
  ASSERT_TRUE(task_.wait_for(scaled(1s)));
  peer_.wait_for_log({R"("event":"disconnect")"}, scaled(2s));
  EXPECT_TRUE(lines_at("ERROR").empty());
}

}  // namespace
}  // namespace tw::core::testing

