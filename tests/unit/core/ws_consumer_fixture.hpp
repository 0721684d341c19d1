// Test bench of the WebSocket alert client: a Go peer, a 2-thread runtime, captured log lines and events.
#pragma once

#include "core/ws_consumer.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/log.hpp"
#include "runtime/task.hpp"
#include "support/peer/test_peer.hpp"
#include "support/time_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tw::core::testing {

using namespace std::chrono_literals;
namespace peer_action = tw::test::peer_action;

using tw::test::scaled;

// Far above what any awaited step takes on loopback.
inline constexpr auto deadline = 20s;
// Long enough for a frame or a report to arrive if it were going to; used to show absence.
inline constexpr auto settle = 300ms;
inline constexpr auto short_delay = 200ms;

// {"type":"Alert",...} with a valid alert of the given symbol.
inline std::string alert_message(const std::string& symbol) {
  return R"({"type":"Alert","data":{"timestamp":"2024-03-01T14:30:00Z","symbol":")" + symbol +
         R"(","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break","price":12.5,)"
         R"("move_amount":0.5,"move_percent":4.17,"volume":123456,"volume_display":"123.5K","volume_ratio":2.5,)"
         R"("tier":"A","tier_display":"A","details":"New high","recommendation":"TAKE","confidence_score":0.8,)"
         R"("reasoning":["r"]}})";
}

inline std::string news_context_message(const std::string& symbol) {
  return R"({"type":"NewsContext","data":{"symbol":")" + symbol +
         R"(","timestamp":"2024-03-01T09:30:00-05:00","has_breaking_news":true,"articles":[],)"
         R"("lookback_minutes":60,"keywords":[]}})";
}

inline std::string status_message(bool connected) {
  return std::string(R"({"type":"Status","data":{"connected":)") + (connected ? "true" : "false") + "}}";
}

// Log lines of the client, as "LEVEL message" ("INFO Connecting to WebSocket: ...").
class LogCapture {
 public:
  void add(std::string_view line) {
    // "<time> <level, 5 wide> <target>: <message>\n"
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::string level;
    std::istringstream in(text);
    std::string time;
    in >> time >> level;
    const std::string marker = std::string(log::ws_consumer_target) + ": ";
    const auto at = text.find(marker);
    std::lock_guard lock(mutex_);
    raw_.push_back(text);
    if (at != std::string::npos) lines_.push_back(level + " " + text.substr(at + marker.size()));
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

  // The first line starting with `prefix`, waiting for it.
  std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds limit = deadline) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& line : lines_)
        if (line.rfind(prefix, 0) == 0) {
          found = line;
          return true;
        }
      return false;
    });
    return found;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    raw_.clear();
  }

  std::size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> raw_;
};

// Waits up to the deadline for something the peer does after the client saw its part: the peer
// counts a session only after it answered the handshake or the auth line, and sees a failed
// session's end after the client reported it.
template <typename Condition>
bool peer_gets_there(Condition condition) {
  for (const auto until = std::chrono::steady_clock::now() + deadline; !condition();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// One way the alert supervisor ends a client it started: in which phase, and whether it raises
// the stop signal before cancelling (it does both; a bare cancel must end the client too).
struct SupervisorStopCase {
  std::string name;
  std::string url;
  bool wait_for_failure;  // end it while it waits to reconnect after a failed attempt
  bool cancel_only;
};

// Ends `task` as the supervisor does: it must end in time and without a failure.
inline void end_like_the_supervisor(const SupervisorStopCase& c, runtime::WatchSender<bool>& stop,
                                    const runtime::Task& task) {
  if (!c.cancel_only) stop.send(true);
  task.cancel();
  ASSERT_TRUE(task.wait_for(scaled(2s))) << "the task did not end";
  EXPECT_EQ(task.failure(), nullptr) << "the task failed";
}

// Raises a stop signal in one of the two ways that count: set to true, or its sender gone.
inline void raise_stop(std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>>& stop, bool sender_gone) {
  if (sender_gone) {
    auto gone = std::move(stop.first);
  } else {
    stop.first.send(true);
  }
}

// How one connection cycle run on its own ended: nothing when it counts as stopped, else its error.
using CycleEnd = std::promise<std::optional<std::string>>;

// Index of the ConsumerEvent alternatives, for readable expectations.
enum EventKind : std::size_t { alert = 0, news_context = 1, connected = 2, disconnected = 3 };

class WsConsumerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::install_for_tests(false, [this](std::string_view line) { log_.add(line); });
  }

  void TearDown() override {
    stop_.first.send(true);
    if (task_.valid()) {
      task_.cancel();
      EXPECT_TRUE(task_.wait_for(deadline)) << "the client did not end after stop and cancel";
    }
    log::uninstall_for_tests();
  }

  std::string ws_url() const { return peer_.http_base_url().replace(0, 4, "ws") + "/api/ws/alerts"; }
  std::string wss_url() const { return peer_.https_base_url().replace(0, 5, "wss") + "/api/ws/alerts"; }

  std::string peer_ca() const {
    std::ifstream file(peer_.ca_cert_path());
    std::stringstream pem;
    pem << file.rdbuf();
    return pem.str();
  }

  WsConsumerOptions options() const {
    WsConsumerOptions options;
    options.reconnect_delay = short_delay;
    options.tls = net::client_tls_context_with_roots(peer_ca());
    return options;
  }

  void start(std::string url, WsConsumerOptions options) {
    EventSender events = channel_.first;
    StopReceiver stop = stop_.second;
    task_ = runtime::spawn_task(pool_.executor(), [url = std::move(url), events, stop, options]() {
      return ws_consumer_run(url, events, stop, options);
    });
  }

  // The next report, waiting for it; nothing (and a test failure) when none comes in time.
  std::optional<ConsumerEvent> next_event(std::chrono::milliseconds limit = deadline) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (auto event = channel_.second.try_receive()) return event;
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no report within " << limit.count() << " ms";
    return std::nullopt;
  }

  // Kinds of the next `count` reports.
  std::vector<std::size_t> next_kinds(std::size_t count) {
    std::vector<std::size_t> kinds;
    for (std::size_t i = 0; i < count; ++i) {
      auto event = next_event();
      if (!event) break;
      kinds.push_back(event->index());
    }
    return kinds;
  }

  void expect_no_event(std::chrono::milliseconds wait = settle) {
    std::this_thread::sleep_for(wait);
    auto event = channel_.second.try_receive();
    EXPECT_FALSE(event.has_value()) << "unexpected report of kind " << event->index();
  }

  // Connections the peer accepted on the alert stream so far.
  int connections();

  tw::test::TestPeer peer_;
  runtime::IoPool pool_{2};
  LogCapture log_;
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  std::pair<EventSender, EventReceiver> channel_ = runtime::make_channel<ConsumerEvent>(consumer_event_capacity);
  runtime::Task task_;
};

}  // namespace tw::core::testing
