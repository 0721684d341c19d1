// A DNS server that never answers, then answers again: HTTP commands, the WebSocket and the QUIC
// alert streams each give up their lookup at its limit, none waits for another, a request that
// needs no lookup answers meanwhile on the same two workers, and all recover once DNS answers.
// Runs inside private_resolver.sh, where "localhost" is asked of the DNS server on 127.0.0.1
// before the hosts file.
#include "core/quic_consumer.hpp"
#include "ws_consumer_fixture.hpp"

#include "net/http_request.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>

namespace tw::core::testing {
namespace {

using ::testing::HasSubstr;

// A DNS server on 127.0.0.1:53 that drops every query while silent; otherwise it answers each
// A query with 127.0.0.1 and any other query with no records.
class SwitchableDns {
 public:
  SwitchableDns() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind :53");
    thread_ = std::thread([this] { serve(); });
  }
  ~SwitchableDns() {
    done_ = true;
    thread_.join();
    ::close(fd_);
  }
  void answer(bool on) { answering_ = on; }
  int queries() const { return queries_; }

 private:
  void serve() {
    while (!done_) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      const auto size = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
      if (size < 17) continue;
      ++queries_;
      if (!answering_) continue;
      // The question ends after its name's zero label, its type and its class.
      std::size_t at = 12;
      while (at < static_cast<std::size_t>(size) && query[at] != 0) at += query[at] + 1;
      const std::size_t question_end = at + 5;
      if (question_end > static_cast<std::size_t>(size)) continue;
      const bool type_a = query[at + 1] == 0 && query[at + 2] == 1;
      std::string reply(reinterpret_cast<const char*>(query), question_end);
      reply[2] = static_cast<char>(0x81);  // answer, recursion desired
      reply[3] = static_cast<char>(0x80);  // recursion available, no error
      reply[6] = 0;
      reply[7] = type_a ? 1 : 0;
      for (int i = 8; i < 12; ++i) reply[i] = 0;
      if (type_a) reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_size);
    }
  }

  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<bool> answering_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

class SilentDnsTest : public WsConsumerTest {
 protected:
  void SetUp() override {
    if (std::getenv("TW_PRIVATE_RESOLVER") == nullptr) GTEST_SKIP() << "runs only inside private_resolver.sh";
    WsConsumerTest::SetUp();
  }

  // The next report of another client's channel, waiting for it.
  static std::optional<ConsumerEvent> next_of(EventReceiver& receiver) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      if (auto event = receiver.try_receive()) return event;
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

  // Whether a log line of any target holding `text` comes within the limit.
  bool logged(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& line : log_.raw())
        if (line.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

constexpr auto lookup_limit = 1500ms;

TEST_F(SilentDnsTest, LookupsGiveUpAtTheirLimitAndRecoverWhenDnsAnswers) {
  SwitchableDns dns;
  auto ca = peer_ca();
  const auto https_port = std::to_string(peer_.https_port());

  // The alert streams by name, over WebSocket and over QUIC, on the fixture's two workers.
  auto ws_options = options();
  ws_options.connect_timeout = lookup_limit;
  start("wss://localhost:" + https_port + "/api/ws/alerts", ws_options);
  QuicConsumerOptions quic_options;
  quic_options.reconnect_delay = short_delay;
  quic_options.lookup_timeout = lookup_limit;
  quic_options.transport.trusted_ca_file = peer_.ca_cert_path();
  auto [quic_events, quic_received] = runtime::make_channel<ConsumerEvent>(consumer_event_capacity);
  auto quic_task = runtime::spawn_task(
      pool_.executor(), [url = "quic://localhost:" + std::to_string(peer_.quic_port()), events = quic_events,
                         stop = stop_.second, quic_options]() {
        return quic_consumer_run(url, std::nullopt, events, stop, quic_options);
      });

  auto request = [&](std::string host) {
    net::HttpRequestSpec spec;
    spec.url = "https://" + host + ":" + https_port + "/api/news/recent?limit=1";
    spec.tls = net::client_tls_context_with_roots(ca);
    spec.timeout = lookup_limit;
    return boost::asio::co_spawn(pool_.executor(), net::send_api_request(std::move(spec)), boost::asio::use_future);
  };

  // DNS silent: two commands by name hang in their lookup, one by address answers meanwhile.
  const auto started = std::chrono::steady_clock::now();
  auto by_name = request("localhost");
  auto by_name_too = request("localhost");
  auto by_address = request("127.0.0.1");
  ASSERT_EQ(by_address.wait_for(deadline), std::future_status::ready);
  auto answered = by_address.get();
  EXPECT_TRUE(answered.ok()) << answered.error_text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, lookup_limit) << "the request waited behind hanging lookups";
  for (auto* pending : {&by_name, &by_name_too}) {
    ASSERT_EQ(pending->wait_for(deadline), std::future_status::ready);
    EXPECT_EQ(pending->get().error_text(), "HTTP request failed: error sending request for url (https://localhost:" +
                                               https_port + "/api/news/recent?limit=1): operation timed out");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3 * lookup_limit);
  EXPECT_GT(dns.queries(), 0) << "the lookups never reached the silent server";

  EXPECT_EQ(next_event()->index(), disconnected);
  EXPECT_THAT(log_.wait_for("ERROR WebSocket error: "), ::testing::Optional(HasSubstr("timed out")));
  auto quic_first = next_of(quic_received);
  ASSERT_TRUE(quic_first);
  EXPECT_EQ(quic_first->index(), disconnected);
  EXPECT_TRUE(logged("QUIC alert error: DNS resolution failed for 'localhost': operation timed out"));

  // DNS answers again: the same names now work, and both streams connect.
  dns.answer(true);
  auto recovered = request("localhost");
  ASSERT_EQ(recovered.wait_for(deadline), std::future_status::ready);
  auto after = recovered.get();
  EXPECT_TRUE(after.ok()) << after.error_text();
  for (;;) {
    auto event = next_event();
    ASSERT_TRUE(event);
    if (event->index() == connected) break;
  }
  for (;;) {
    auto event = next_of(quic_received);
    ASSERT_TRUE(event) << "the QUIC stream never connected";
    if (event->index() == connected) break;
  }
  stop_.first.send(true);
  quic_task.cancel();
  EXPECT_TRUE(quic_task.wait_for(deadline));
}

}  // namespace
}  // namespace tw::core::testing
