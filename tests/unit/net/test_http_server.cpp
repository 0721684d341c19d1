// A small HTTP/HTTPS server on 127.0.0.1 for tests: answers each request as told and records it.
#include "test_http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include <fmt/format.h>

namespace tw::net::test_support {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
// Awaited operations hand back their error in a tuple instead of throwing, so each coroutine
// checks it and ends quietly.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// Friend of TestHttpServer: lets the free coroutines below add to the recorded requests and the
// connection count, each under the server's mutex.
struct ServerAccess {
  static void record(TestHttpServer& server, http::request<http::string_body> request) {
    std::lock_guard lock(server.mutex_);
    server.requests_.push_back(std::move(request));
  }
  static void count_connection(TestHttpServer& server) {
    std::lock_guard lock(server.mutex_);
    ++server.connections_;
  }
};

namespace {

// Reads one request and records it, then acts by mode. `respond` writes `raw` and ends;
// `stall_body` writes `raw` and then waits; `never_answer` writes nothing and waits. A failed read
// ends the coroutine without recording anything.
template <typename Stream>
net::awaitable<void> answer(TestHttpServer& server, Stream& stream, ServerReply reply) {
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [read_error, n] = co_await http::async_read(stream, buffer, request, use_tuple);
  if (read_error) co_return;
  ServerAccess::record(server, std::move(request));
  if (reply.mode == ServerReply::Mode::respond || reply.mode == ServerReply::Mode::stall_body) {
    auto [write_error, written] = co_await net::async_write(stream, net::buffer(reply.raw), use_tuple);
    if (write_error || reply.mode == ServerReply::Mode::respond) co_return;
  }
  // The 30-second wait keeps the connection open and silent; it is cut short when the destructor
  // stops io_.
  net::steady_timer quiet(co_await net::this_coro::executor, std::chrono::seconds(30));
  co_await quiet.async_wait(use_tuple);
}

net::awaitable<void> session(TestHttpServer& server, tcp::socket socket, net::ssl::context* tls, ServerReply reply) {
  // Counted before any TLS handshake, so a connection whose handshake fails still shows in
  // connections().
  ServerAccess::count_connection(server);
  if (tls == nullptr) {
    co_await answer(server, socket, std::move(reply));
    co_return;
  }
  net::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
  auto [handshake_error] = co_await stream.async_handshake(net::ssl::stream_base::server, use_tuple);
  if (handshake_error) co_return;
  co_await answer(server, stream, std::move(reply));
}

}  // namespace

// For example, raw_response(404, "Not Found", "x") gives "HTTP/1.1 404 Not
// Found\r\nContent-Length: 1\r\n\r\nx"; each header in extra_headers must end with "\r\n".
std::string raw_response(unsigned status, std::string_view reason, std::string_view body,
                         std::string_view extra_headers) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\n{}\r\n{}", status, reason, body.size(), extra_headers,
                     body);
}

TestHttpServer::TestHttpServer(std::optional<KeyPair> tls, ServerReply reply)
    : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)), reply_(std::move(reply)) {
  if (tls) {
    tls_.emplace(net::ssl::context::tls_server);
    tls_->use_certificate_chain(net::buffer(tls->certificate_pem));
    tls_->use_private_key(net::buffer(tls->private_key_pem), net::ssl::context::pem);
  }
  net::co_spawn(
      io_,
      [this]() -> net::awaitable<void> {
        for (;;) {
          auto [accept_error, socket] = co_await acceptor_.async_accept(use_tuple);
          if (accept_error) co_return;
          // Each connection runs its own detached session with a copy of reply_, and all sessions
          // share the one TLS context.
          net::co_spawn(io_, session(*this, std::move(socket), tls_ ? &*tls_ : nullptr, reply_), net::detached);
        }
      },
      net::detached);
  // io_ runs on its own thread while the pending accept keeps it busy.
  thread_ = std::thread([this] { io_.run(); });
}

TestHttpServer::~TestHttpServer() {
  // Stopping io_ ends run() on the server thread, so the join returns even while sessions are
  // still waiting.
  io_.stop();
  thread_.join();
}

std::string TestHttpServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", acceptor_.local_endpoint().port(), path);
}

std::vector<http::request<http::string_body>> TestHttpServer::requests() const {
  // Returns a copy taken under the lock, so the caller may read it while sessions go on recording.
  std::lock_guard lock(mutex_);
  return requests_;
}

int TestHttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

}  // namespace tw::net::test_support
