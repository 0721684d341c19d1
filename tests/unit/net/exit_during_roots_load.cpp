// A program that ends while the trusted roots load: it asks for the shared roots of both TLS
// stacks (OpenSSL for WebSocket and HTTP, GnuTLS for QUIC), waits the microseconds given, and
// returns from main as every program does, the loads perhaps still running on their threads.
// Prints how the OpenSSL read ended when it ended in time; with --until-openssl-read it returns
// as soon as that read has ended, waiting the microseconds given at the most.
//   exit_during_roots_load MICROSECONDS [--until-openssl-read]
#include "net/quic_connection.hpp"
#include "net/tls_context.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/task.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

std::atomic<bool> openssl_read_ended{false};

// Prints how the read ended, when it ends before the program does.
net::awaitable<void> load_openssl_roots() {
  auto waited = co_await tw::net::system_client_tls_context(std::chrono::steady_clock::now() + 60s);
  if (waited.index() != 1) co_return;
  const auto& context = std::get<1>(waited);
  std::printf("OpenSSL roots: %s\n", context ? "loaded" : context.error().c_str());
  std::fflush(stdout);
  openssl_read_ended = true;
}

// The connect reads the roots before anything goes out; port 9 (discard) on loopback answers nothing.
net::awaitable<void> load_gnutls_roots(tw::runtime::WatchReceiver<bool> stop) {
  const net::ip::udp::endpoint nobody(net::ip::make_address("127.0.0.1"), 9);
  tw::net::QuicOptions options;
  options.handshake_timeout = 60s;
  auto attempt = co_await tw::net::QuicConnection::connect(nobody, "localhost", std::move(options), stop);
  (void)attempt;
}

}  // namespace

int main(int argc, char** argv) {
  const bool until_read = argc == 3 && std::string(argv[2]) == "--until-openssl-read";
  if (argc != 2 && !until_read) {
    std::fprintf(stderr, "usage: %s MICROSECONDS [--until-openssl-read]\n", argv[0]);
    return 2;
  }
  const std::chrono::microseconds delay(std::stoll(argv[1]));
  auto [stop_sender, stop] = tw::runtime::make_watch(false);
  {
    tw::runtime::IoPool pool(1);
    const tw::runtime::Task tasks[] = {
        tw::runtime::spawn_task(pool.executor(), [] { return load_openssl_roots(); }),
        tw::runtime::spawn_task(pool.executor(), [stop = stop] { return load_gnutls_roots(stop); }),
    };
    if (until_read) {
      const auto until = std::chrono::steady_clock::now() + delay;
      while (!openssl_read_ended && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    } else {
      std::this_thread::sleep_for(delay);
    }
    // As the program's own shutdown does: its tasks end before the pool that runs them.
    for (const auto& task : tasks) task.cancel();
    for (const auto& task : tasks) {
      if (!task.wait_for(60s)) return 3;
    }
  }  // the loads' own threads may still run
  std::puts("returning from main");
  return 0;
}
