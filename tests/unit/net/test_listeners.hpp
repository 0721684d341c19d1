// TCP listeners on 127.0.0.x for fault tests: one whose address drops connection attempts, and a
// relay that either holds connections without a word (a server that never completes TLS) or
// passes them on to a real server.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tw::net::test_support {

inline int listen_on(const char* address, int backlog, sockaddr_in& bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bound = sockaddr_in{};
  bound.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &bound.sin_addr);
  socklen_t size = sizeof bound;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), size) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    ::close(fd);
    throw std::runtime_error(std::string("cannot listen on ") + address);
  }
  return fd;
}

// Fills the accept queue of the listener at `addr` (listening with a backlog of 0): connects
// until an attempt is left unanswered. The connecting sockets, the unanswered one last.
inline std::vector<int> fill_accept_queue(const sockaddr_in& addr) {
  std::vector<int> fillers;
  for (int i = 0; i < 16; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers.push_back(fd);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    pollfd wait{fd, POLLOUT, 0};
    if (::poll(&wait, 1, 300) == 0) return fillers;
  }
  for (int fd : fillers) ::close(fd);
  throw std::runtime_error("the accept queue never filled");
}

// A listener on 127.0.0.2 whose accept queue is full and never emptied: further connection
// attempts get no answer at all, as with an address whose packets are dropped.
class BlackHoleListener {
 public:
  BlackHoleListener() {
    sockaddr_in addr{};
    listen_fd_ = listen_on("127.0.0.2", 0, addr);
    endpoint_ = {boost::asio::ip::make_address("127.0.0.2"), ntohs(addr.sin_port)};
    fillers_ = fill_accept_queue(addr);
  }
  ~BlackHoleListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
  }
  BlackHoleListener(const BlackHoleListener&) = delete;
  BlackHoleListener& operator=(const BlackHoleListener&) = delete;

  [[nodiscard]] boost::asio::ip::tcp::endpoint endpoint() const { return endpoint_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  boost::asio::ip::tcp::endpoint endpoint_;
};

// Accepts on 127.0.0.1. While holding, a connection is accepted and left without a byte (a TLS
// client then waits for the server's hello for ever); otherwise it is relayed to `target_port`.
class HoldingRelay {
 public:
  explicit HoldingRelay(std::uint16_t target_port) : target_port_(target_port) {
    sockaddr_in addr{};
    listen_fd_ = listen_on("127.0.0.1", 16, addr);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~HoldingRelay() {
    done_ = true;
    accept_thread_.join();
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    for (auto& thread : threads_) thread.join();
    for (int fd : open_) ::close(fd);
    ::close(listen_fd_);
  }
  HoldingRelay(const HoldingRelay&) = delete;
  HoldingRelay& operator=(const HoldingRelay&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  void hold(bool on) { holding_ = on; }
  [[nodiscard]] int accepted() const { return accepted_; }

 private:
  void accept_loop() {
    while (!done_) {
      pollfd wait{listen_fd_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++accepted_;
      open_.push_back(client);
      if (holding_) continue;
      sockaddr_in target{};
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      target.sin_family = AF_INET;
      target.sin_port = htons(target_port_);
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      open_.push_back(server);
      if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::shutdown(client, SHUT_RDWR);
        continue;
      }
      threads_.emplace_back([client, server] { pump(client, server); });
      threads_.emplace_back([client, server] { pump(server, client); });
    }
  }

  static void pump(int from, int to) {
    char buffer[16384];
    for (;;) {
      const auto n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0 || ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
    ::shutdown(from, SHUT_RD);
  }

  std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<bool> holding_{true};
  std::atomic<int> accepted_{0};
  std::vector<int> open_;  // touched by the accept loop, then by the destructor once it has ended
  std::vector<std::thread> threads_;  // relays, made by the accept loop
  std::thread accept_thread_;
};

}  // namespace tw::net::test_support
