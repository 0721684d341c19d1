// Figures of the whole alert back end: frames from the test server's load action through the
// WebSocket client, the alert supervisor and the alert handler to "new-alert" events counted by
// a sink standing in for the page. Prints alerts/s, send-to-event latency (p50, p99) and the
// resident memory before and after a long run with max_alerts 1000.
//   backend_bench [long-run alerts, default 1000000] [runtime threads, default 4]
#include "app/alert_supervisor.hpp"
#include "json/datetime.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/log.hpp"
#include "support/peer/test_peer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Wall-clock time rather than steady_clock, because it is subtracted from the send time carried
// inside each alert, and both ends must read the same system clock.
std::int64_t now_unix_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Resident set size in KiB, read from the VmRSS line of /proc/self/status; returns 0 when the file
// or the line is absent, so the memory figures then print as 0.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 is a prefix test; atol skips the spaces after the six characters of
    // "VmRSS:" and stops at " kB", so "VmRSS:    51234 kB" gives 51234.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The page's stand-in: counts "new-alert" and keeps the latency of each from its send time.
class CountingSink : public tw::platform::WebWindow {
 public:
  // Count of "new-alert" events. It is bumped with release after the latency is recorded, and
  // wait_for reads it with acquire.
  std::atomic<long> alerts{0};
  // Guards latencies_ns, which emit_impl fills from runtime threads while run() clears and sorts
  // it on the main thread.
  std::mutex mutex;
  std::vector<std::int64_t> latencies_ns;
  // When false, emit_impl skips the timestamp search and parse, so the vector no longer grows by
  // one entry per alert during the long run.
  bool keep_latencies = true;

 protected:
  // The window operations other than emit do nothing; only the events matter here.
  void set_title_impl(std::string) override {}
  void set_always_on_top_impl(bool) override {}
  void close_impl() override {}
  void open_devtools_impl() override {}
  void emit_impl(std::string event, std::string payload) override {
    // Other events are neither timed nor counted.
    if (event != "new-alert") return;
    const auto received = now_unix_ns();
    if (keep_latencies) {
      // The load alerts carry their send time, to the nanosecond, as "timestamp".
      auto start = payload.find("\"timestamp\":\"");
      if (start != std::string::npos) {
        // 13 is the length of "timestamp":" with its quotes, so start lands on the first character
        // of the time text, which ends at the next quote.
        start += 13;
        auto time = tw::json::parse_rfc3339(std::string_view(payload).substr(start, payload.find('"', start) - start));
        if (time) {
          std::lock_guard lock(mutex);
          // Send time is converted to nanoseconds and subtracted from the receive time: a send at
          // 100 s plus 250 ns received at 100'000'001'250 ns gives 1000 ns.
          latencies_ns.push_back(received - (time->unix_seconds * 1'000'000'000 + time->nanos));
        }
      }
    }
    alerts.fetch_add(1, std::memory_order_release);
  }
};

// Polls the counter every 200 µs until it reaches total. After 300 s it exits the process with
// status 1 instead of returning, so a stalled pipeline prints no figures.
void wait_for(CountingSink& sink, long total) {
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  while (sink.alerts.load(std::memory_order_acquire) < total) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "run did not finish: %ld of %ld\n", sink.alerts.load(), total);
      std::exit(1);
    }
    std::this_thread::sleep_for(200us);
  }
}

// Runs are cumulative on the shared counter, so each run waits for its base count plus count. The
// latencies are cleared first so the percentiles cover this run only.
void run(tw::test::TestPeer& peer, CountingSink& sink, const char* name, int count, int rate) {
  {
    std::lock_guard lock(sink.mutex);
    sink.latencies_ns.clear();
  }
  const long before = sink.alerts.load();
  const auto start = std::chrono::steady_clock::now();
  peer.queue("alerts", tw::test::peer_action::load(count, rate));
  wait_for(sink, before + count);
  // The elapsed time spans from just before queueing the load action to the last counted event.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::lock_guard lock(sink.mutex);
  auto& l = sink.latencies_ns;
  std::sort(l.begin(), l.end());
  // Percentile by truncated index q·(n−1): with 200000 samples, p99 reads index 197999 (0.99 ×
  // 199999 = 197999.01). An empty vector gives 0, as in the long run. The result is converted to
  // ms.
  auto at = [&](double q) { return l.empty() ? 0.0 : static_cast<double>(l[static_cast<std::size_t>(q * (l.size() - 1))]) / 1e6; };
  std::printf("%-22s %8d alerts  %9.0f alerts/s  latency p50 %.3f ms  p99 %.3f ms\n", name, count, count / seconds,
              at(0.5), at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int long_run = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  // The log output is discarded through a no-op sink.
  tw::log::install_for_tests(false, [](std::string_view) {});
  tw::test::TestPeer peer;
  tw::runtime::IoPool pool(argc > 2 ? std::atoi(argv[2]) : 4);

  CountingSink sink;
  auto settings = tw::app::built_in_settings();
  settings.max_alerts = 1000;
  settings.audio_alerts = false;
  tw::app::SupervisorHandles handles;
  // The sink goes in by raw pointer. It lives on main's stack, so the supervisor must be stopped
  // and waited for before main returns.
  handles.alerts = {&sink, std::make_shared<tw::runtime::AsyncMutex<tw::app::AlertList>>(),
                    std::make_shared<tw::runtime::AsyncRwLock<tw::app::RuntimeSettings>>(settings),
                    std::make_shared<tw::runtime::Notify>()};
  handles.alert_status = std::make_shared<tw::runtime::AsyncMutex<bool>>(false);
  handles.clients = tw::app::default_client_factory(pool.executor());

  auto [shutdown_tx, shutdown_rx] = tw::runtime::make_watch<bool>(false);
  auto [control_tx, control_rx] = tw::runtime::make_channel<tw::app::ConsumerConfig>(1);
  tw::app::ConsumerConfig config{"ws://127.0.0.1:" + std::to_string(peer.http_port()) + "/api/ws/alerts", "ws", "",
                                 std::nullopt};
  // The control receiver is wrapped in a shared_ptr and moved out when the task body runs, so the
  // body can meaningfully run only once.
  auto supervisor = tw::runtime::spawn_task(
      pool.executor(), [config, shutdown = shutdown_rx, control = std::make_shared<decltype(control_rx)>(std::move(control_rx)),
                        handles]() mutable {
        return tw::app::alert_supervisor_task(config, shutdown, std::move(*control), handles);
      });

  // The warm-up opens the connection and lets state settle before the baseline memory reading.
  run(peer, sink, "warm-up", 5000, 0);
  const long resident_before = resident_kib();
  run(peer, sink, "unlimited rate", 200000, 0);
  run(peer, sink, "paced at 20000/s", 60000, 20000);
  sink.keep_latencies = false;
  run(peer, sink, "long run", long_run, 0);
  // 260000 is the 200000 unpaced alerts plus the 60000 paced ones sent after the baseline; the
  // long run adds the rest.
  std::printf("resident memory: %ld KiB after warm-up, %ld KiB after %d more alerts (max_alerts 1000)\n",
              resident_before, resident_kib(), 260000 + long_run);

  shutdown_tx.send(true);
  // Waits at most 5 s for the supervisor to end after the shutdown watch flips; the outcome is not
  // checked.
  supervisor.wait_for(5s);
  return 0;
}
