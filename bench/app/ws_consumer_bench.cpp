// Figures of the WebSocket alert client: alerts/s from the peer's load action to a counting receiver,
// and the latency from the peer's send time to the receiver (p50, p99).
#include "core/ws_consumer.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/log.hpp"
#include "runtime/task.hpp"
#include "support/peer/test_peer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tw::core::ConsumerEvent;

// System clock, because latency is measured against the alert's own timestamp, which the peer sets
// when it sends.
std::int64_t now_unix_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The seconds run from the first alert received to the last.
struct RunFigures {
  double seconds = 0;
  std::vector<std::int64_t> latencies_ns;
};

// Counts `count` alerts off the channel; the clock starts at the first one.
RunFigures receive_alerts(tw::runtime::IoPool& pool, tw::core::EventReceiver& receiver, int count) {
  RunFigures figures;
  // Reserving up front keeps push_back from reallocating inside the timed loop.
  figures.latencies_ns.reserve(static_cast<std::size_t>(count));
  // The coroutine captures figures, receiver and count by reference. This function blocks on
  // wait_for before returning or exits, so they stay alive for as long as it runs.
  auto task = tw::runtime::spawn_task(pool.executor(), [&]() -> asio::awaitable<void> {
    std::chrono::steady_clock::time_point first;
    int seen = 0;
    while (seen < count) {
      auto event = co_await receiver.receive();
      // A closed channel ends the task early, leaving the figures partly filled.
      if (!event) co_return;
      auto* row = std::get_if<tw::model::AlertRow>(&*event);
      // Other ConsumerEvent alternatives are skipped and not counted.
      if (!row) continue;
      const auto received = now_unix_ns();
      // The clock starts at the first alert, so connection and queueing time before it are
      // excluded.
      if (seen == 0) first = std::chrono::steady_clock::now();
      const auto sent = row->timestamp.unix_seconds * 1'000'000'000 + row->timestamp.nanos;
      figures.latencies_ns.push_back(received - sent);
      ++seen;
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
  });
  if (!task.wait_for(120s)) {
    std::fprintf(stderr, "run did not finish\n");
    std::exit(1);
  }
  return figures;
}

void print(const char* name, int count, RunFigures figures) {
  auto& l = figures.latencies_ns;
  std::sort(l.begin(), l.end());
  // Same truncated-index percentile as the back-end bench. at(1.0) reads the last element, the
  // maximum; with 15000 samples, p50 reads index 7499.
  auto at = [&](double q) { return static_cast<double>(l[static_cast<std::size_t>(q * (l.size() - 1))]) / 1e6; };
  std::printf("%-28s %8d alerts  %10.0f alerts/s  latency p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", name, count,
              count / figures.seconds, at(0.5), at(0.99), at(1.0));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
  tw::log::install_for_tests(false, [](std::string_view) {});
  tw::test::TestPeer peer;
  tw::runtime::IoPool pool(argc > 2 ? std::atoi(argv[2]) : 4);
  // One receiver serves every run; each receive_alerts call takes the next count alerts off it.
  auto [events, receiver] = tw::runtime::make_channel<ConsumerEvent>(tw::core::consumer_event_capacity);
  auto [stop_tx, stop_rx] = tw::runtime::make_watch(false);
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer.http_port()) + "/api/ws/alerts";
  auto client = tw::runtime::spawn_task(pool.executor(), [url, events = events, stop = stop_rx]() {
    return tw::core::ws_consumer_run(url, events, stop, tw::core::WsConsumerOptions{});
  });

  namespace action = tw::test::peer_action;
  // The warm-up figures are discarded.
  peer.queue("alerts", action::load(2000));  // warm-up
  receive_alerts(pool, receiver, 2000);

  peer.queue("alerts", action::load(count));
  print("unlimited rate", count, receive_alerts(pool, receiver, count));

  for (int rate : {5000, 20000}) {
    // Three seconds of alerts at each rate: 15000 at 5000/s and 60000 at 20000/s.
    const int paced = rate * 3;
    peer.queue("alerts", action::load(paced, rate));
    const std::string name = "paced at " + std::to_string(rate) + "/s";
    print(name.c_str(), paced, receive_alerts(pool, receiver, paced));
  }

  stop_tx.send(true);
  client.wait_for(5s);
  return 0;
}
