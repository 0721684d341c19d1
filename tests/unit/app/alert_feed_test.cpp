// The alert supervisor, the alert handler and the alert list commands, with fake stream clients.
#include "app/alert_commands.hpp"
#include "app/alert_handler.hpp"
#include "app/alert_supervisor.hpp"
#include "app/endpoints.hpp"
#include "app/settings_commands.hpp"
#include "runtime/log.hpp"
#include "settings_test_fakes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

namespace tw::app {
namespace {
namespace net = boost::asio;
using namespace std::chrono_literals;

// Records each emit as one string, the event name and its payload joined by a space, and ignores
// title, on-top, close and devtools calls, so tests compare whole strings such as
// `connection-status {"connected":false}`.
class RecordingWindow : public platform::WebWindow {
 public:
  // Kept in emit order; tests compare the whole vector, index into it, or split each entry at its
  // first space to recover the event name.
  std::vector<std::string> events;

 protected:
  void set_title_impl(std::string) override {}
  void set_always_on_top_impl(bool) override {}
  void close_impl() override {}
  void open_devtools_impl() override {}
  // The single space matters: AudioAlertOnlyForTierAWhenOn cuts each entry at the first space to
  // get the name back.
  void emit_impl(std::string event, std::string payload) override { events.push_back(event + " " + payload); }
};

// Builds a row with only symbol and tier set and everything else default; the same row serves as a
// stream event for the supervisor and as direct input to handle_alert.
model::AlertRow alert(std::string symbol, model::AlertTier tier) {
  model::AlertRow row;
  row.symbol = std::move(symbol);
  row.tier = tier;
  return row;
}

// One started fake client: what it was given, and its end of the event channel.
struct FakeClient {
  std::string transport;
  std::string url;
  std::optional<std::string> api_key;
  // Left empty for a failing client, whose sender is moved into its own task instead.
  std::optional<core::EventSender> events;
  // A copy of the receiver the supervisor stops the client with; tests check is_set on it to see
  // that the supervisor stopped this client.
  core::StopReceiver stop;
};

// One io_context is driven by hand from the test thread. The supervisor handles point at the
// recording window and at the shared list, settings, notify and status objects the tests inspect
// afterwards, and both client factories are replaced by start_fake, which records each start.
class AlertFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps the text after the first ": " and drops the line's last character, so a line "tag:
    // Connected via WebSocket\n" is stored as "Connected via WebSocket"; the lock serialises
    // appends to log_lines.
    log::install_for_tests(false, [this](std::string_view line) {
      std::lock_guard lock(log_mutex);
      auto message = line.substr(line.find(": ") + 2);
      log_lines.emplace_back(message.substr(0, message.size() - 1));
    });
    // Aggregate order is window, list, settings, notify: the same shared objects the tests later
    // lock and read.
    handles.alerts = {&window, list, settings, notify};
    handles.alert_status = status;
    // The WebSocket factory has no key parameter, so its recorded key is always nullopt; the key
    // reaches it inside the URL instead (see WebSocketClientGetsTheKeyedUrlTheLogDoesNot).
    handles.clients.websocket = [this](std::string url, core::EventSender events, core::StopReceiver stop) {
      return start_fake("WebSocket", std::move(url), std::nullopt, std::move(events), std::move(stop));
    };
    handles.clients.quic = [this](std::string url, std::optional<std::string> key, core::EventSender events,
                                  core::StopReceiver stop) {
      return start_fake("QUIC", std::move(url), std::move(key), std::move(events), std::move(stop));
    };
  }
  void TearDown() override { log::uninstall_for_tests(); }

  // Records every start before returning the client's task, so clients.size() counts starts and
  // clients.back() is always the newest client.
  runtime::Task start_fake(std::string transport, std::string url, std::optional<std::string> key,
                           core::EventSender events, core::StopReceiver stop) {
    if (failing_clients > 0) {
      // Reports a connection, then throws: its end closes the event channel.
      --failing_clients;
      // The entry keeps no sender, because the sender is moved into the task below.
      clients.push_back({std::move(transport), std::move(url), std::move(key), std::nullopt, stop});
      // The task reports StreamConnected and then throws. The supervisor should then report a
      // disconnect and schedule a restart after handles.restart_delay.
      return runtime::spawn_task(context.get_executor(), [events = std::move(events)]() mutable -> net::awaitable<void> {
        co_await events.send(core::StreamConnected{});
        throw std::runtime_error("client broke");
      });
    }
    // A normal client keeps its sender in the entry, so send_event can push events as if this
    // client had received them.
    clients.push_back({std::move(transport), std::move(url), std::move(key), std::move(events), stop});
    // The task does nothing but wait on the stop receiver, so it ends only when the supervisor
    // stops it.
    return runtime::spawn_task(context.get_executor(), [stop]() -> net::awaitable<void> {
      co_await runtime::wait_until_set(stop);
    });
  }

  // The control channel holds one message, so try_send succeeds only while that slot is free. The
  // completion handler records whether the supervisor ended with an exception. settle() lets the
  // first client start before the test looks at clients.
  void start_supervisor(ConsumerConfig config) {
    auto [tx, rx] = runtime::make_channel<ConsumerConfig>(1);
    control_tx.emplace(std::move(tx));
    // The supervisor gets its own copy of shutdown_rx; shutdown_tx stays in the fixture, so tests
    // can signal or close it.
    net::co_spawn(context, alert_supervisor_task(std::move(config), shutdown_rx, std::move(rx), handles),
                  [this](std::exception_ptr failure) {
                    supervisor_failed = static_cast<bool>(failure);
                    supervisor_ended = true;
                  });
    settle();
  }

  // Sends through the newest client's sender, so after a restart or reconnect, events reach the
  // client currently in use.
  void send_event(core::ConsumerEvent event) {
    net::co_spawn(context, [this, event = std::move(event)]() mutable -> net::awaitable<void> {
      co_await clients.back().events->send(std::move(event));
    }, net::detached);
    settle();
  }

  // Lets the started work run: a few milliseconds for short timers, then every handler that is
  // ready, so a thread the machine held back in those milliseconds still finishes its work.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      context.restart();
      context.run_for(2ms);
    }
    const auto until = std::chrono::steady_clock::now() + 20s;  // a bound only for work that never runs out
    do {
      // The poll loop ends on the first round in which no handler ran.
      context.restart();
    } while (context.poll() > 0 && std::chrono::steady_clock::now() < until);
  }

  // Runs the context until `done` holds, for 20 s at most.
  template <typename Done>
  bool run_until(Done done) {
    // Each round runs for at most 2 ms, so real time passes and timers such as restart_delay can
    // fire.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < until) {
      context.restart();
      context.run_for(2ms);
    }
    // done() is checked once more here, so a condition that became true in the last round still
    // counts.
    return done();
  }

  // Drives one awaitable to its result. The lambda stores the result in std::optional<T>, so T
  // cannot be void; tests that await void work wrap it in a coroutine that co_returns a dummy
  // bool.
  template <typename T>
  T run(net::awaitable<T> work) {
    std::optional<T> result;
    net::co_spawn(context, [&]() -> net::awaitable<void> { result.emplace(co_await std::move(work)); },
                  net::detached);
    // At most 500 rounds of 2 ms, about one second. If no result arrives by then, value() throws
    // bad_optional_access and the test fails.
    for (int i = 0; i < 500 && !result; ++i) {
      context.restart();
      context.run_for(2ms);
    }
    return std::move(result.value());
  }

  // Field order is WebSocket URL, protocol, QUIC URL, key: the WebSocket client gets the first,
  // the QUIC client the third.
  ConsumerConfig config(std::string protocol, std::optional<std::string> key = std::nullopt) {
    return {"wss://example.test/api/ws/alerts", std::move(protocol), "quic://example.test:4433", std::move(key)};
  }

  net::io_context context;
  RecordingWindow window;
  std::shared_ptr<runtime::AsyncMutex<AlertList>> list = std::make_shared<runtime::AsyncMutex<AlertList>>();
  std::shared_ptr<runtime::AsyncRwLock<RuntimeSettings>> settings =
      std::make_shared<runtime::AsyncRwLock<RuntimeSettings>>(built_in_settings());
  std::shared_ptr<runtime::Notify> notify = std::make_shared<runtime::Notify>();
  std::shared_ptr<runtime::AsyncMutex<bool>> status = std::make_shared<runtime::AsyncMutex<bool>>(false);
  // Only the sender of a fresh watch is kept. It is declared before shutdown_rx, so it is already
  // built when shutdown_rx subscribes to it.
  runtime::WatchSender<bool> shutdown_tx = runtime::make_watch<bool>(false).first;
  runtime::WatchReceiver<bool> shutdown_rx = shutdown_tx.subscribe();
  // Empty until start_supervisor creates the control channel.
  std::optional<runtime::Sender<ConsumerConfig>> control_tx;
  // Filled in SetUp; restart_delay is set by individual tests before they call start_supervisor.
  SupervisorHandles handles;
  std::vector<FakeClient> clients;
  std::mutex log_mutex;
  std::vector<std::string> log_lines;
  bool supervisor_ended = false;
  bool supervisor_failed = false;
  int failing_clients = 0;  // the next clients started fail after reporting a connection
};

// transport_name picks QUIC only for the exact string "quic". Upper case, a leading or trailing
// space, "ws" and the empty string all give WebSocket.
TEST_F(AlertFeedTest, ProtocolPicksTheClientAndTransport) {
  struct Case {
    const char* protocol;
    const char* transport;
  };
  for (Case c : {Case{"quic", "QUIC"}, Case{"QUIC", "WebSocket"}, Case{" quic", "WebSocket"}, Case{"quic ", "WebSocket"},
                 Case{"ws", "WebSocket"}, Case{"", "WebSocket"}}) {
    EXPECT_EQ(transport_name(c.protocol), c.transport) << c.protocol;
  }
  // An empty key is passed here to check that the QUIC client receives it unchanged rather than as
  // no key.
  start_supervisor(config("quic", ""));
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].transport, "QUIC");
  EXPECT_EQ(clients[0].url, "quic://example.test:4433");
  EXPECT_EQ(clients[0].api_key, "");  // an empty key stays empty
  // The QUIC log line names only the URL; the key travels separately and is never logged.
  EXPECT_EQ(log_lines, (std::vector<std::string>{"Starting QUIC alert consumer: quic://example.test:4433"}));
  EXPECT_TRUE(window.events.empty());  // starting reports nothing
}

TEST_F(AlertFeedTest, WebSocketClientGetsTheKeyedUrlTheLogDoesNot) {
  start_supervisor(config("ws", "s3cret"));
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].transport, "WebSocket");
  // For WebSocket the key is appended to the client's URL as an api_key query parameter. The log
  // line below keeps the bare URL.
  EXPECT_EQ(clients[0].url, "wss://example.test/api/ws/alerts?api_key=s3cret");
  EXPECT_EQ(log_lines, (std::vector<std::string>{"Starting WebSocket consumer: wss://example.test/api/ws/alerts"}));
}

// Every status event updates the shared flag and emits a full payload, even when it repeats the
// last state. Two disconnects therefore give two events, and only the connected payload names the
// protocol.
TEST_F(AlertFeedTest, StatusEventsAreServedInFullEachTime) {
  start_supervisor(config("ws"));
  send_event(core::StreamConnected{});
  EXPECT_TRUE(*run(status->lock()));
  send_event(core::StreamDisconnected{});
  send_event(core::StreamDisconnected{});
  EXPECT_FALSE(*run(status->lock()));
  EXPECT_EQ(window.events, (std::vector<std::string>{R"(connection-status {"connected":true,"protocol":"WebSocket"})",
                                                     R"(connection-status {"connected":false})",
                                                     R"(connection-status {"connected":false})"}));
  EXPECT_EQ(log_lines.back(), "Disconnected from WebSocket");
  // Index 0 is the "Starting WebSocket consumer" line, so the connect message is second.
  EXPECT_EQ(log_lines[1], "Connected via WebSocket");
}

// A tier-A alert with default settings gives new-alert and then audio-alert, and its row is kept
// in the list. A news context is forwarded to the page as news-context.
TEST_F(AlertFeedTest, AlertsAndNewsContextsReachThePage) {
  start_supervisor(config("ws"));
  send_event(alert("AAPL", model::AlertTier::A));
  model::NewsContext context;
  context.symbol = "AAPL";
  send_event(context);
  ASSERT_EQ(window.events.size(), 3u);
  EXPECT_TRUE(window.events[0].starts_with("new-alert {"));
  EXPECT_NE(window.events[0].find(R"("symbol":"AAPL")"), std::string::npos);
  EXPECT_EQ(window.events[1], "audio-alert null");
  EXPECT_TRUE(window.events[2].starts_with("news-context {\"symbol\":\"AAPL\""));
  EXPECT_EQ(run(list->lock())->size(), 1u);
}

// A new configuration on the control channel sets the old client's stop, starts a client from the
// new settings and logs both steps. No connection-status event reaches the page.
TEST_F(AlertFeedTest, ReconnectReplacesTheClientAndDropsItsQueuedEvents) {
  start_supervisor(config("ws"));
  ASSERT_TRUE(control_tx->try_send(config("quic", "k")));
  settle();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_TRUE(runtime::is_set(clients[0].stop));
  EXPECT_EQ(clients[1].transport, "QUIC");
  EXPECT_EQ(clients[1].api_key, "k");
  EXPECT_EQ(log_lines[1], "Reconnect requested, stopping current consumer");
  EXPECT_EQ(log_lines[2], "Starting QUIC alert consumer: quic://example.test:4433");
  // The old client's sends now fail; the page saw nothing of the switch.
  EXPECT_FALSE(clients[0].events->try_send(core::StreamConnected{}));
  EXPECT_TRUE(window.events.empty());
  // A configuration equal to the current one still replaces the client.
  ASSERT_TRUE(control_tx->try_send(config("quic", "k")));
  settle();
  // A third client shows that the supervisor does not compare the new configuration with the
  // current one.
  EXPECT_EQ(clients.size(), 3u);
}

TEST_F(AlertFeedTest, ShutdownStopsTheClientAndEnds) {
  start_supervisor(config("ws"));
  // Only true means shutdown; false merely changes the watched value.
  shutdown_tx.send(false);  // only a wake-up
  settle();
  EXPECT_FALSE(supervisor_ended);
  shutdown_tx.send(true);
  settle();
  EXPECT_TRUE(supervisor_ended);
  EXPECT_FALSE(supervisor_failed);
  // On shutdown the supervisor stops its client, ends without an exception and logs "Consumer
  // shutting down" last.
  EXPECT_TRUE(runtime::is_set(clients[0].stop));
  EXPECT_EQ(log_lines.back(), "Consumer shutting down");
}

TEST_F(AlertFeedTest, ClosedSignalCountsAsShutdown) {
  start_supervisor(config("ws"));
  { auto gone = std::move(shutdown_tx); }
  settle();
  EXPECT_TRUE(supervisor_ended);
}

TEST_F(AlertFeedTest, ClientThatEndedLeavesControlServed) {
  start_supervisor(config("ws"));
  // The entry held the only other copy of this sender, so resetting it closes the event channel,
  // which is what a finished client would cause.
  clients[0].events.reset();  // the client's task ended: its channel closes
  settle();
  // A closed event channel alone does not end the supervisor; it keeps serving control messages.
  EXPECT_FALSE(supervisor_ended);
  ASSERT_TRUE(control_tx->try_send(config("ws")));
  settle();
  EXPECT_EQ(clients.size(), 2u);
}

// tier_kept compares the minimum tier without regard to case. "b" keeps A and B but drops C. Any
// other value, including " A" with a space, the empty string or "X", keeps every tier.
TEST_F(AlertFeedTest, TierThreshold) {
  struct Case {
    const char* min_tier;
    bool a, b, c;
  };
  const Case cases[] = {{"A", true, false, false}, {"a", true, false, false}, {"B", true, true, false},
                        {"b", true, true, false},  {"C", true, true, true},    {"", true, true, true},
                        {"X", true, true, true},   {" A", true, true, true},   {"A ", true, true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(tier_kept(c.min_tier, model::AlertTier::A), c.a) << c.min_tier;
    EXPECT_EQ(tier_kept(c.min_tier, model::AlertTier::B), c.b) << c.min_tier;
    EXPECT_EQ(tier_kept(c.min_tier, model::AlertTier::C), c.c) << c.min_tier;
  }
}

TEST_F(AlertFeedTest, HandlerDropsBelowThresholdWithoutTrace) {
  // The write guard returned by run lives until the end of this statement, so the lock is held
  // only for the assignment.
  run(settings->write())->min_tier = "b";
  // handle_alert returns nothing to hold in run's optional, so the wrapper co_returns a dummy
  // true.
  run([&]() -> net::awaitable<bool> {
    co_await handle_alert(alert("C1", model::AlertTier::C), handles.alerts);
    co_return true;
  }());
  EXPECT_TRUE(window.events.empty());
  EXPECT_TRUE(run(list->lock())->empty());
  // A dropped alert leaves no trace: no event, no row, and notify is not signalled.
  EXPECT_FALSE(notify->try_take());
}

// Each alert is appended and then at most one row is removed from the front. With max_alerts 3,
// A1..A4 leave A2..A4. Lowered to 1 with three rows held, A5 makes four and one is removed, so
// three remain.
TEST_F(AlertFeedTest, HandlerLengthLimitRemovesAtMostOne) {
  auto handle = [&](std::string symbol, model::AlertTier tier) {
    run([&]() -> net::awaitable<bool> {
      co_await handle_alert(alert(symbol, tier), handles.alerts);
      co_return true;
    }());
  };
  {
    // The guard is released at the closing brace, before any alert is handled; handle_alert reads
    // these settings and would otherwise wait for the lock.
    auto s = run(settings->write());
    s->max_alerts = 0;
    s->audio_alerts = false;
  }
  handle("Z", model::AlertTier::A);
  // With max_alerts 0, the row is appended and then removed again by the single removal.
  EXPECT_TRUE(run(list->lock())->empty());  // appended and removed again
  EXPECT_TRUE(notify->try_take());          // yet the writer is woken
  EXPECT_EQ(window.events.size(), 1u);      // and the page told, without sound

  run(settings->write())->max_alerts = 3;
  for (const char* symbol : {"A1", "A2", "A3", "A4"}) handle(symbol, model::AlertTier::B);
  {
    auto held = run(list->lock());
    ASSERT_EQ(held->size(), 3u);
    EXPECT_EQ(held->front().symbol, "A2");
    EXPECT_EQ(held->back().symbol, "A4");
  }
  run(settings->write())->max_alerts = 1;  // lowered: still one out per alert in
  handle("A5", model::AlertTier::B);
  EXPECT_EQ(run(list->lock())->size(), 3u);
}

// With audio on, only tier A adds an audio-alert after its new-alert; with audio off, tier A gets
// new-alert alone.
TEST_F(AlertFeedTest, AudioAlertOnlyForTierAWhenOn) {
  auto handle = [&](model::AlertTier tier) {
    run([&]() -> net::awaitable<bool> {
      co_await handle_alert(alert("S", tier), handles.alerts);
      co_return true;
    }());
  };
  handle(model::AlertTier::A);
  handle(model::AlertTier::B);
  run(settings->write())->audio_alerts = false;
  handle(model::AlertTier::A);
  std::vector<std::string> names;
  for (const std::string& event : window.events) names.push_back(event.substr(0, event.find(' ')));
  EXPECT_EQ(names, (std::vector<std::string>{"new-alert", "audio-alert", "new-alert", "new-alert"}));
}

TEST_F(AlertFeedTest, ClientThatFailsIsReportedDisconnectedAndRestarted) {
  // A short delay lets run_until, which lets real time pass, see the restart within its bound.
  handles.restart_delay = 100ms;
  failing_clients = 1;
  start_supervisor(config("ws", "k"));
  // The second client comes from a restart after the first one threw, and it gets the same URL.
  ASSERT_TRUE(run_until([&] { return clients.size() == 2; })) << "no new client after the failed one";
  EXPECT_EQ(clients[1].transport, "WebSocket");
  EXPECT_EQ(clients[1].url, clients[0].url);
  EXPECT_EQ(window.events, (std::vector<std::string>{R"(connection-status {"connected":true,"protocol":"WebSocket"})",
                                                     R"(connection-status {"connected":false})"}));
  // After the client fails, the supervisor also clears the shared status flag, not only the page.
  EXPECT_FALSE(*run(status->lock())) << "the flag still says connected";
  EXPECT_EQ(log_lines, (std::vector<std::string>{"Starting WebSocket consumer: wss://example.test/api/ws/alerts",
                                                 "Connected via WebSocket", "Disconnected from WebSocket",
                                                 "Starting WebSocket consumer: wss://example.test/api/ws/alerts"}));
  // The new client is served like the first one.
  send_event(core::StreamConnected{});
  EXPECT_EQ(window.events.back(), R"(connection-status {"connected":true,"protocol":"WebSocket"})");
  EXPECT_FALSE(supervisor_ended);
}

TEST_F(AlertFeedTest, ReconnectOrShutdownWhileWaitingToRestart) {
  // The one-hour delay means any restart seen below comes from a control message and never from
  // the timer.
  handles.restart_delay = 1h;
  failing_clients = 1;
  start_supervisor(config("ws"));
  // Two events, connected and disconnected, show that the failed client was handled and the
  // supervisor is now waiting to restart.
  ASSERT_TRUE(run_until([&] { return window.events.size() == 2; }));
  ASSERT_EQ(clients.size(), 1u);
  // A new configuration starts a client at once, and no second restart follows.
  ASSERT_TRUE(control_tx->try_send(config("quic", "k")));
  ASSERT_TRUE(run_until([&] { return clients.size() == 2; }));
  EXPECT_EQ(clients[1].transport, "QUIC");
  // After the new client starts, nothing more should follow: the pending timed restart is dropped.
  settle();
  EXPECT_EQ(clients.size(), 2u);

  failing_clients = 1;
  ASSERT_TRUE(control_tx->try_send(config("ws")));
  // Four events mean the third client, which also fails, has reported both its connect and its
  // disconnect. The supervisor is then waiting to restart again when shutdown arrives.
  ASSERT_TRUE(run_until([&] { return clients.size() == 3 && window.events.size() == 4; }));
  shutdown_tx.send(true);
  ASSERT_TRUE(run_until([&] { return supervisor_ended; }));
  EXPECT_FALSE(supervisor_failed);
  EXPECT_EQ(log_lines.back(), "Consumer shutting down");
}

// Adds an AppState that shares the fixture's list, status, settings and notify. It also adds three
// control channels with room for one message each, whose receivers the test holds in place of the
// alert, pattern and news consumers.
class AlertCommandsTest : public AlertFeedTest {
 protected:
  AlertCommandsTest() {
    auto [alert_tx, alert_rx] = runtime::make_channel<ConsumerConfig>(1);
    auto [pattern_tx, pattern_rx] = runtime::make_channel<StreamConfig>(1);
    auto [news_tx, news_rx] = runtime::make_channel<StreamConfig>(1);
    alert_control.emplace(std::move(alert_rx));
    pattern_control.emplace(std::move(pattern_rx));
    news_control.emplace(std::move(news_rx));
    // The process id in the file name keeps test processes running at the same time from sharing a
    // cache file.
    cache_path = std::filesystem::path(::testing::TempDir()) / ("alert_cache_" + std::to_string(::getpid()) + ".json");
    state.emplace(AppState{
        .cache_path = cache_path,
        .alert_list = list,
        .alert_status = status,
        .pattern_connected = std::make_shared<runtime::AsyncMutex<bool>>(false),
        .news_connected = std::make_shared<runtime::AsyncMutex<bool>>(false),
        .shutdown_tx = runtime::make_watch<bool>(false).first,
        .settings = settings,
        .alert_control_tx = std::move(alert_tx),
        .pattern_control_tx = std::move(pattern_tx),
        .news_control_tx = std::move(news_tx),
        .cache_notify = notify,
        .settings_store = std::make_shared<SettingsStore>(folders, credentials),
    });
  }
  // Removes the cache file a test may have created; remove does not throw if the file is absent.
  ~AlertCommandsTest() override { std::filesystem::remove(cache_path); }

  // Runs a command with an empty JSON object as arguments and returns its body prefixed with "ok:"
  // or "err:", so a result can be checked as one string.
  std::string call(CommandBody body) {
    CommandResult result = run(body(CommandCall{&*state, &window, CommandArgs("test", json::Value::object())}));
    return (result.ok() ? "ok:" : "err:") + result.body();
  }

  // Streams' messages in the order they were taken.
  struct Taken {
    std::vector<ConsumerConfig> alerts;
    std::vector<StreamConfig> patterns, news;
  };
  // Takes every message queued now, as the three consumers would.
  void take_all(Taken& taken) {
    while (auto c = alert_control->try_receive()) taken.alerts.push_back(std::move(*c));
    while (auto c = pattern_control->try_receive()) taken.patterns.push_back(std::move(*c));
    while (auto c = news_control->try_receive()) taken.news.push_back(std::move(*c));
  }
  // Whether every stream was last given `saved` (the alert stream also its protocol).
  static ::testing::AssertionResult ends_on(const Taken& taken, const RuntimeSettings& saved) {
    if (taken.alerts.empty() || taken.patterns.empty() || taken.news.empty())
      return ::testing::AssertionFailure() << "a stream was never told";
    // Prints a missing key as "(none)" in failure messages.
    auto key = [](const std::optional<std::string>& k) { return k ? *k : std::string("(none)"); };
    const ConsumerConfig& alert = taken.alerts.back();
    const std::string base = api_base_url(saved);
    if (alert.ws_url != websocket_url_for(base, alerts_stream_path) || alert.api_key != saved.api_key ||
        alert.protocol != saved.protocol)
      return ::testing::AssertionFailure() << "alert stream ends on " << alert.ws_url << " key " << key(alert.api_key);
    if (taken.patterns.back().url != websocket_url_for(base, patterns_stream_path) ||
        taken.patterns.back().api_key != saved.api_key)
      return ::testing::AssertionFailure() << "pattern stream ends on " << taken.patterns.back().url << " key "
                                           << key(taken.patterns.back().api_key);
    if (taken.news.back().url != websocket_url_for(base, news_stream_path) || taken.news.back().api_key != saved.api_key)
      return ::testing::AssertionFailure() << "news stream ends on " << taken.news.back().url << " key "
                                           << key(taken.news.back().api_key);
    return ::testing::AssertionSuccess();
  }

  std::shared_ptr<test_support::ScratchFolders> folders = std::make_shared<test_support::ScratchFolders>();
  std::shared_ptr<test_support::MemoryCredentialStore> credentials =
      std::make_shared<test_support::MemoryCredentialStore>();
  std::filesystem::path cache_path;
  std::optional<runtime::Receiver<ConsumerConfig>> alert_control;
  std::optional<runtime::Receiver<StreamConfig>> pattern_control;
  std::optional<runtime::Receiver<StreamConfig>> news_control;
  std::optional<AppState> state;
};

// Rows are stored oldest first; get_alerts answers newest first, so A3 comes before A2, which
// comes before A1.
TEST_F(AlertCommandsTest, GetAlertsNewestFirst) {
  EXPECT_EQ(call(get_alerts), "ok:[]");
  for (const char* symbol : {"A1", "A2", "A3"}) run(list->lock())->push_back(alert(symbol, model::AlertTier::C));
  std::string answer = call(get_alerts);
  EXPECT_LT(answer.find("\"A3\""), answer.find("\"A2\""));
  EXPECT_LT(answer.find("\"A2\""), answer.find("\"A1\""));
}

TEST_F(AlertCommandsTest, ClearAlertsEmptiesListAndRemovesCacheFile) {
  // Clearing with no cache file succeeds with a null body.
  EXPECT_EQ(call(clear_alerts), "ok:null");  // no file yet: fine
  run(list->lock())->push_back(alert("A1", model::AlertTier::A));
  std::ofstream(cache_path) << "[]";
  EXPECT_EQ(call(clear_alerts), "ok:null");
  EXPECT_TRUE(run(list->lock())->empty());
  EXPECT_FALSE(std::filesystem::exists(cache_path));
  // Clearing tells the page nothing.
  EXPECT_TRUE(window.events.empty());
}

// The protocol in the answer comes from the settings, not from a running client, and uses the same
// mapping as transport_name.
TEST_F(AlertCommandsTest, ConnectionStatusNamesTheConfiguredTransport) {
  EXPECT_EQ(call(get_connection_status), R"(ok:{"connected":false,"protocol":"WebSocket"})");
  run(settings->write())->protocol = "quic";
  *run(status->lock()) = true;
  EXPECT_EQ(call(get_connection_status), R"(ok:{"connected":true,"protocol":"QUIC"})");
}

TEST_F(AlertCommandsTest, ReconnectSendsToAllThreeEvenWhenNothingChanged) {
  {
    auto s = run(settings->write());
    s->api_url = "http://127.0.0.1:9/";
    s->api_key = "key";
  }
  EXPECT_EQ(call(reconnect), "ok:null");
  auto alert_config = alert_control->try_receive();
  auto pattern_config = pattern_control->try_receive();
  auto news_config = news_control->try_receive();
  ASSERT_TRUE(alert_config && pattern_config && news_config);
  EXPECT_EQ(alert_config->ws_url, "ws://127.0.0.1:9/api/ws/alerts");
  EXPECT_EQ(alert_config->api_key, "key");
  EXPECT_EQ(pattern_config->url, "ws://127.0.0.1:9/api/ws/patterns");
  EXPECT_EQ(news_config->url, "ws://127.0.0.1:9/api/ws/news");
  EXPECT_EQ(news_config->api_key, "key");
  EXPECT_EQ(log_lines.back(), "Manual reconnect requested (all consumers)");

  // Without pattern and news consumers the sends fail unreported; without the supervisor
  // the command fails.
  pattern_control.reset();
  news_control.reset();
  EXPECT_EQ(call(reconnect), "ok:null");
  alert_control.reset();
  // Only a failed send to the alert supervisor turns into an error, "channel closed".
  EXPECT_EQ(call(reconnect), "err:channel closed");
}

// A Reconnect click while a save is still telling the streams: it waits for the save, so
// every stream ends on the saved settings and nothing sent later carries the old ones.
TEST_F(AlertCommandsTest, ReconnectDuringASaveWaitsForItAndEndsOnTheSavedSettings) {
  // The supervisor is busy: the channel's one place is taken, so the save waits in its send.
  ASSERT_TRUE(state->alert_control_tx.try_send(config("ws")));
  RuntimeSettings saved = built_in_settings();
  saved.api_url = "http://127.0.0.1:9/";
  saved.api_key = "saved-key";
  std::optional<CommandResult> saved_answer, reconnect_answer;
  // Each command is made outside the coroutine that awaits it (GCC 12 and temporaries in co_await).
  auto save = update_settings(*state, saved);
  net::co_spawn(context, [&]() -> net::awaitable<void> { saved_answer = co_await std::move(save); }, net::detached);
  settle();
  // The save cannot finish while the alert channel is full.
  ASSERT_FALSE(saved_answer) << "the save should be waiting for room";
  auto click = reconnect(CommandCall{&*state, &window, CommandArgs("test", json::Value::object())});
  net::co_spawn(context, [&]() -> net::awaitable<void> { reconnect_answer = co_await std::move(click); },
                net::detached);
  settle();
  // The reconnect has not logged anything yet; it is waiting for the save, not sending its own
  // settings.
  EXPECT_FALSE(reconnect_answer);
  EXPECT_EQ(std::count(log_lines.begin(), log_lines.end(), "Manual reconnect requested (all consumers)"), 0)
      << "the reconnect took its settings while the save was still sending";

  // The streams take what they are sent, in order.
  std::vector<ConsumerConfig> alerts;
  std::vector<StreamConfig> patterns, news;
  // Draining frees the alert slot message by message. Two messages each on the pattern and news
  // streams mean both the save and the reconnect have sent.
  ASSERT_TRUE(run_until([&] {
    while (auto c = alert_control->try_receive()) alerts.push_back(std::move(*c));
    while (auto c = pattern_control->try_receive()) patterns.push_back(std::move(*c));
    while (auto c = news_control->try_receive()) news.push_back(std::move(*c));
    return saved_answer && reconnect_answer && patterns.size() == 2 && news.size() == 2;
  }));
  EXPECT_TRUE(saved_answer->ok()) << saved_answer->body();
  EXPECT_TRUE(reconnect_answer->ok()) << reconnect_answer->body();
  ASSERT_EQ(alerts.size(), 3u);  // the one queued before, the save's, the reconnect's
  // Index 0 is the message queued before the save, so it is skipped.
  for (std::size_t i = 1; i < alerts.size(); ++i) {
    EXPECT_EQ(alerts[i].ws_url, "ws://127.0.0.1:9/api/ws/alerts");
    EXPECT_EQ(alerts[i].api_key, "saved-key");
  }
  for (const auto& sent : {patterns.back(), news.back()}) EXPECT_EQ(sent.api_key, "saved-key");
  EXPECT_EQ(patterns.back().url, "ws://127.0.0.1:9/api/ws/patterns");
  EXPECT_EQ(news.back().url, "ws://127.0.0.1:9/api/ws/news");
  // After both commands, the store records the saved settings as the ones last sent to the
  // streams.
  EXPECT_EQ(state->settings_store->streams_last_told(), ConnectionSettings::of(saved));
}

// A Reconnect still sending the settings it read before a save, while the save's worker thread
// runs ahead of the reconnect's: the save's messages wait for the reconnect's, so every stream
// ends on the saved settings and none is left on the old ones.
TEST_F(AlertCommandsTest, ReconnectBeforeASaveLeavesEveryStreamOnTheSavedSettings) {
  // Two worker threads, played by two io_contexts that the test runs in the order it chooses:
  // the reconnect's on `context`, the save's here.
  net::io_context save_worker;
  // Polling runs only the save worker's handlers that are ready now, never waiting, so the test
  // decides when that worker gets to run.
  auto run_save_worker = [&] {
    save_worker.restart();
    save_worker.poll();
  };
  {
    auto s = run(settings->write());
    s->api_url = "http://127.0.0.1:8/";
    s->api_key = "old-key";
  }
  // Marks the old settings as already sent to the streams, giving update_settings a baseline that
  // differs from the settings it saves.
  state->settings_store->note_streams_told(ConnectionSettings::of(*run(settings->read())));
  // The supervisor is busy: the channel's one place is taken, so the reconnect's send waits.
  ASSERT_TRUE(state->alert_control_tx.try_send(config("ws")));

  std::optional<CommandResult> saved_answer, reconnect_answer;
  // Each command is made outside the coroutine that awaits it (GCC 12 and temporaries in co_await).
  auto click = reconnect(CommandCall{&*state, &window, CommandArgs("test", json::Value::object())});
  net::co_spawn(context, [&]() -> net::awaitable<void> { reconnect_answer = co_await std::move(click); },
                net::detached);
  settle();
  ASSERT_FALSE(reconnect_answer) << "the reconnect should be waiting for room";

  RuntimeSettings saved = built_in_settings();
  saved.api_url = "http://127.0.0.1:9/";
  saved.api_key = "saved-key";
  auto save = update_settings(*state, saved);
  net::co_spawn(save_worker, [&]() -> net::awaitable<void> { saved_answer = co_await std::move(save); },
                net::detached);
  // The save starts while the reconnect is still blocked.
  run_save_worker();

  // The consumers take what they are sent; whenever both workers have something to do, the
  // save's runs first.
  Taken taken;
  const auto until = std::chrono::steady_clock::now() + 20s;
  // In each round, the consumers drain, the save's worker runs, the consumers drain again, and
  // only then does the reconnect's context get one poll.
  while (!(saved_answer && reconnect_answer) && std::chrono::steady_clock::now() < until) {
    take_all(taken);
    run_save_worker();
    take_all(taken);
    context.restart();
    context.poll();
  }
  take_all(taken);
  ASSERT_TRUE(saved_answer && reconnect_answer);
  EXPECT_TRUE(saved_answer->ok()) << saved_answer->body();
  EXPECT_TRUE(reconnect_answer->ok()) << reconnect_answer->body();
  EXPECT_TRUE(ends_on(taken, saved));
  const ConnectionSettings told = state->settings_store->streams_last_told();
  EXPECT_EQ(told.api_url, saved.api_url) << "what update_settings compares with";
  EXPECT_EQ(told.api_key, saved.api_key);
}

// A locked keyring holds a save in its unlock prompt; a Reconnect click meanwhile answers at
// once, and once the user has answered, every stream runs on the saved settings. Storing a new
// key and deleting a cleared one wait the same way.
TEST_F(AlertCommandsTest, ReconnectWhileASaveWaitsForTheKeyringAnswersAtOnce) {
  // The "store" case saves a new key; the "delete" case saves an empty key, after which no secret
  // may remain.
  struct Case {
    const char* name;
    std::optional<std::string> new_key;
  };
  for (const Case& c : {Case{"store", "new-key"}, Case{"delete", ""}}) {
    SCOPED_TRACE(c.name);
    {
      auto s = run(settings->write());
      s->api_url = "http://127.0.0.1:8/";
      s->api_key = "old-key";
    }
    // Before each case, the keyring holds the old key and the streams are marked as told the old
    // settings.
    credentials->secret = "old-key";
    state->settings_store->note_streams_told(ConnectionSettings::of(*run(settings->read())));
    // With hold set, the save is expected to stay pending in its credential call until release()
    // below.
    credentials->hold = true;

    RuntimeSettings saved = built_in_settings();
    saved.api_url = "http://127.0.0.1:9/";
    saved.api_key = c.new_key;
    std::optional<CommandResult> saved_answer, reconnect_answer;
    auto save = update_settings(*state, saved);
    net::co_spawn(context, [&]() -> net::awaitable<void> { saved_answer = co_await std::move(save); },
                  net::detached);
    settle();
    ASSERT_FALSE(saved_answer) << "the save should be waiting for the keyring";

    auto click = reconnect(CommandCall{&*state, &window, CommandArgs("test", json::Value::object())});
    net::co_spawn(context, [&]() -> net::awaitable<void> { reconnect_answer = co_await std::move(click); },
                  net::detached);
    Taken taken;
    // Draining keeps the channels free, so the only thing that could delay the reconnect is the
    // pending save.
    ASSERT_TRUE(run_until([&] {
      take_all(taken);
      return reconnect_answer.has_value();
    })) << "the reconnect waited for the keyring";
    EXPECT_TRUE(reconnect_answer->ok()) << reconnect_answer->body();
    // The save is still blocked in the keyring after the reconnect has answered.
    EXPECT_FALSE(saved_answer);

    // hold is cleared first, then the waiting call is released, so the save can complete.
    credentials->hold = false;
    ASSERT_TRUE(credentials->release());
    ASSERT_TRUE(run_until([&] {
      take_all(taken);
      return saved_answer.has_value();
    }));
    take_all(taken);
    EXPECT_TRUE(saved_answer->ok()) << saved_answer->body();
    EXPECT_TRUE(ends_on(taken, saved));
    // A non-empty new key is stored; an empty one leaves no secret at all.
    EXPECT_EQ(credentials->secret, c.new_key && !c.new_key->empty() ? c.new_key : std::nullopt);
    // The settings file on disk also carries the saved URL.
    auto file = runtime_settings_from_json(test_support::read_text(folders->settings_file()));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->api_url, saved.api_url);
  }
}

}  // namespace
}  // namespace tw::app
