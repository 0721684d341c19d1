// Test bench of the news and pattern stream clients: a Go peer, a 2-thread runtime, a recording window, captured log lines.
#pragma once

#include "app/news_consumer.hpp"
#include "app/pattern_consumer.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/log.hpp"
#include "runtime/task.hpp"
#include "support/peer/test_peer.hpp"
#include "support/time_limits.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tw::app::testing {

using namespace std::chrono_literals;
namespace peer_action = tw::test::peer_action;

// Far above what any awaited step takes on loopback.
inline constexpr auto deadline = 20s;
// Long enough for a frame or an event to arrive if it were going to; used to show absence.
inline constexpr auto settle = 300ms;
// How long the peer may take to record what the client already saw: it counts a connection
// only after writing the handshake answer, and logs a frame only once it has read it.
inline constexpr auto peer_lag = 5s;

using ConsumerTask = boost::asio::awaitable<void> (*)(platform::WebWindow*, StreamConfig, runtime::WatchReceiver<bool>,
                                                      std::shared_ptr<runtime::AsyncMutex<bool>>,
                                                      runtime::Receiver<StreamConfig>, StreamConsumerOptions);

// One stream client as the tests see it.
struct StreamUnderTest {
  const char* peer_stream;  // "news", "patterns"
  const char* path;         // "/api/ws/news"
  const char* name;         // "news", "pattern"
  const char* title;        // "News", "Pattern"
  const char* record_event;
  const char* status_event;
  ConsumerTask task;
  CommandBody status_command;
  const char* record_message;  // one valid record frame
  const char* record_json;     // its payload as written for the page
};

inline std::ostream& operator<<(std::ostream& out, const StreamUnderTest& stream) { return out << stream.name; }

// Events the client handed to the page, in order.
class StreamEventWindow final : public platform::WebWindow {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Payloads of one event, waiting until at least `count` arrived.
  std::vector<std::string> wait_for(const std::string& name, std::size_t count, std::chrono::milliseconds limit = deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return payloads(name).size() >= count; });
    return payloads(name);
  }
  std::vector<std::string> of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return payloads(name);
  }

 protected:
  void set_title_impl(std::string) override {}
  void set_always_on_top_impl(bool) override {}
  void close_impl() override {}
  void open_devtools_impl() override {}
  void emit_impl(std::string event, std::string json_payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::move(event), std::move(json_payload)});
    changed_.notify_all();
  }

 private:
  std::vector<std::string> payloads(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Log lines of the clients, as "LEVEL message".
class StreamLog {
 public:
  void add(std::string_view line) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::istringstream in(text);
    std::string time, level;
    in >> time >> level;
    const std::string marker = std::string(log::gui_target) + ": ";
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
  // Waits until `count` lines start with `prefix`.
  bool wait_for(const std::string& prefix, std::size_t count = 1, std::chrono::milliseconds limit = deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_locked(prefix) >= count; });
  }
  std::size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return count_locked(prefix);
  }

 private:
  std::size_t count_locked(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<std::string> raw_;
};

class StreamConsumerTest : public ::testing::TestWithParam<StreamUnderTest> {
 protected:
  void SetUp() override {
    log::install_for_tests(false, [this](std::string_view line) { log_.add(line); });
  }

  void TearDown() override {
    shutdown_.first.send(true);
    if (task_.valid()) {
      task_.cancel();
      EXPECT_TRUE(task_.wait_for(deadline)) << "the client did not end after shutdown and cancel";
    }
    log::uninstall_for_tests();
  }

  const StreamUnderTest& stream() const { return GetParam(); }
  std::string ws_url() const { return peer_.http_base_url().replace(0, 4, "ws") + stream().path; }
  std::string wss_url() const { return peer_.https_base_url().replace(0, 5, "wss") + stream().path; }
  // A port nothing listens on: connection refused at once.
  std::string dead_url() const { return "ws://127.0.0.1:1" + std::string(stream().path); }

  std::string peer_ca() const {
    std::ifstream file(peer_.ca_cert_path());
    std::stringstream pem;
    pem << file.rdbuf();
    return pem.str();
  }

  StreamConsumerOptions options(std::chrono::milliseconds delay = 200ms) const {
    StreamConsumerOptions options;
    options.reconnect_delay = delay;
    options.tls = net::client_tls_context_with_roots(peer_ca());
    return options;
  }

  void start(StreamConfig first, StreamConsumerOptions options) { start(std::move(first), options, shutdown_.second); }
  void start(StreamConfig first, StreamConsumerOptions options, runtime::WatchReceiver<bool> shutdown) {
    auto holder = std::make_shared<std::optional<runtime::Receiver<StreamConfig>>>(std::move(control_.second));
    auto task = stream().task;
    task_ = runtime::spawn_task(pool_.executor(), [=, this]() {
      return task(&window_, first, shutdown, connected_, std::move(**holder), options);
    });
  }

  bool flag() {
    auto guard = connected_->try_lock();
    return guard && **guard;
  }

  // Sends a configuration the way update_settings does, from a plain thread.
  void send_config(StreamConfig config) {
    auto sent = std::make_shared<std::promise<bool>>();
    auto done = sent->get_future();
    boost::asio::co_spawn(
        pool_.executor(),
        [tx = control_.first, config, sent]() mutable -> boost::asio::awaitable<void> {
          sent->set_value(co_await tx.send(std::move(config)));
        },
        boost::asio::detached);
    ASSERT_EQ(done.wait_for(deadline), std::future_status::ready);
    EXPECT_TRUE(done.get());
  }

  int connections() {
    auto state = boost::json::parse(peer_.state());
    return static_cast<int>(state.at("streams").at(stream().peer_stream).at("connections").as_int64());
  }
  // Whether the peer's count of connections on this stream comes to exactly `expected`.
  bool connections_come_to(int expected) {
    return tw::test::eventually([&] { return connections() == expected; }, peer_lag);
  }

  // The peer's client log, once it holds an entry containing every needle.
  std::string peer_logged(std::initializer_list<std::string_view> needles) {
    return peer_.wait_for_log(needles, tw::test::scaled(peer_lag));
  }

  // Frames the client sent on this stream, with this opcode.
  std::vector<boost::json::object> client_frames(std::string_view opcode) {
    std::vector<boost::json::object> frames;
    const auto entries = boost::json::parse(peer_.client_log());
    for (const auto& entry : entries.as_array()) {
      const auto& object = entry.as_object();
      if (object.at("event").as_string() == "frame" && object.at("opcode").as_string() == opcode &&
          object.at("stream").as_string() == stream().peer_stream)
        frames.push_back(object);
    }
    return frames;
  }

  std::vector<boost::json::object> handshakes() {
    std::vector<boost::json::object> found;
    const auto entries = boost::json::parse(peer_.client_log());
    for (const auto& entry : entries.as_array()) {
      const auto& object = entry.as_object();
      if (object.at("event").as_string() == "handshake" && object.at("stream").as_string() == stream().peer_stream)
        found.push_back(object);
    }
    return found;
  }

  tw::test::TestPeer peer_;
  runtime::IoPool pool_{2};
  StreamLog log_;
  StreamEventWindow window_;
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> shutdown_ = runtime::make_watch(false);
  std::pair<runtime::Sender<StreamConfig>, runtime::Receiver<StreamConfig>> control_ =
      runtime::make_channel<StreamConfig>(1);
  std::shared_ptr<runtime::AsyncMutex<bool>> connected_ = std::make_shared<runtime::AsyncMutex<bool>>(false);
  runtime::Task task_;
};

}  // namespace tw::app::testing
