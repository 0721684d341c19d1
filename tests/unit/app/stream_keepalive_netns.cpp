// News and pattern streams whose path dies while the server is quiet: TCP keep-alive ends the
// connection, the page is told, and the stream comes back once the path does. Run through
// in-private-network.sh, which gives the test a loopback of its own to take down.
#include "stream_consumer_fixture.hpp"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tw::app::testing {
namespace {

bool in_private_network() { return std::getenv("TW_PRIVATE_NETWORK") != nullptr; }

// Takes the loopback interface up or down (needs the network namespace's root).
bool set_loopback(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
    done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return done;
}

// Before the peer starts listening: the namespace's loopback starts out down.
struct LoopbackUp {
  LoopbackUp() {
    if (!in_private_network()) return;
    EXPECT_TRUE(set_loopback(true));
    // Two unanswered probes instead of nine end the connection sooner; this namespace only.
    std::ofstream("/proc/sys/net/ipv4/tcp_keepalive_probes") << 2;
  }
};

class StreamKeepAliveTest : private LoopbackUp, public StreamConsumerTest {};

TEST_P(StreamKeepAliveTest, DeadPathEndsTheQuietConnectionAndTheStreamRecovers) {
  if (!in_private_network()) GTEST_SKIP() << "needs a private network namespace: run it through ctest";
  const std::string title = stream().title;
  const std::string name = stream().name;
  // After the handshake the server sends nothing and answers nothing.
  peer_.queue(stream().peer_stream, peer_action::silence(0ms));
  StreamConsumerOptions quick = options(500ms);
  quick.keepalive_idle = 1s;
  quick.keepalive_interval = 1s;
  start({ws_url(), std::nullopt}, quick);
  ASSERT_EQ(window_.wait_for(stream().status_event, 1), std::vector<std::string>{"true"});

  // The path dies without a packet: only keep-alive probes can find out.
  ASSERT_TRUE(set_loopback(false));
  EXPECT_TRUE(log_.wait_for("ERROR " + title + " WebSocket error: ")) << "the dead connection was never noticed";
  auto statuses = window_.wait_for(stream().status_event, 2);
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[1], "false");
  EXPECT_TRUE(log_.wait_for("INFO Reconnecting to " + name + " WebSocket..."));

  // The path comes back: a later attempt connects and the page is told.
  ASSERT_TRUE(set_loopback(true));
  EXPECT_TRUE(log_.wait_for("INFO " + title + " WebSocket connected (status: 101 Switching Protocols)", 2));
  const auto until = std::chrono::steady_clock::now() + deadline;
  auto reported_up = [&] { return window_.of(stream().status_event).back() == "true"; };
  while (!reported_up() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(reported_up());
  EXPECT_TRUE(flag());
}

const StreamUnderTest news_stream{
    "news", "/api/ws/news", "news", "News", "new-news", "news-connection-status", &news_consumer_task,
    &get_news_connection_status, "", "",
};
const StreamUnderTest pattern_stream{
    "patterns", "/api/ws/patterns", "pattern", "Pattern", "new-pattern", "pattern-connection-status",
    &pattern_consumer_task, &get_pattern_connection_status, "", "",
};

INSTANTIATE_TEST_SUITE_P(Streams, StreamKeepAliveTest, ::testing::Values(news_stream, pattern_stream),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace tw::app::testing
