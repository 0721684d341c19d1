// A loopback HTTP/1.1 server for the API command tests: scripted answers, every request kept.
#pragma once

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "json/reader.hpp"
#include "settings_test_fakes.hpp"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::app::test_support {

// What the server sends for one request: the raw bytes, then either it closes the connection
// or (hold_open) it waits until the client hangs up, as a stalled or silent server would.
struct ScriptedReply {
  // The complete reply as it goes on the wire: status line, headers, blank line and body, sent
  // unchanged.
  std::string bytes;
  bool hold_open = false;
};

// Content-Length is the body's byte count, so ok_json("null") sends Content-Length: 4. An empty
// content_type leaves the Content-Type header out. Connection: close means no second request is
// expected on the same connection.
inline ScriptedReply http_reply(int status, std::string_view reason, std::string_view body,
                                std::string_view content_type = "application/json") {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!content_type.empty()) bytes += "Content-Type: " + std::string(content_type) + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  bytes += body;
  return {bytes};
}

inline ScriptedReply ok_json(std::string_view body) { return http_reply(200, "OK", body); }

// One request as received.
struct ReceivedRequest {
  std::string head;  // request line and header lines, with the final empty line
  std::string body;

  // With no CRLF in head, find gives npos and the whole head is returned.
  std::string request_line() const { return head.substr(0, head.find("\r\n")); }
  // Every value of a header, matching the name without regard to case.
  std::vector<std::string> header_values(std::string_view name) const {
    auto lower = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    const std::string wanted = lower(std::string(name));
    std::vector<std::string> found;
    // Starts at the CRLF that ends the request line. Each pass steps over one CRLF and takes the
    // text up to the next one. The loop stops when only the final CRLF is left; that empty line
    // has no colon and is never matched.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      at += 2;
      const std::size_t end = head.find("\r\n", at);
      const std::string line = head.substr(at, end - at);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos && lower(line.substr(0, colon)) == wanted) {
        std::size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        found.push_back(line.substr(value));
      }
      at = end;
    }
    return found;
  }
};

// Serves one connection at a time; every request gets the current reply.
class ApiTestServer {
 public:
  explicit ApiTestServer(ScriptedReply reply = ok_json("null"))
      : reply_(std::move(reply)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // The thread starts only after the acceptor is listening, so a client can connect as soon as
    // construction returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~ApiTestServer() {
    // serve blocks in accept. Connecting to our own port wakes it, and serve then sees stopping_
    // and returns. If a hold_open reply is still waiting, join waits until that client hangs up.
    stopping_ = true;
    boost::system::error_code ignored;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket poke(io);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  ApiTestServer(const ApiTestServer&) = delete;
  ApiTestServer& operator=(const ApiTestServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // Takes effect for every request whose reply is taken after this call; serve reads reply_ under
  // the same mutex.
  void set_reply(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  ReceivedRequest last() const {
    std::lock_guard lock(mutex_);
    // With no requests yet, this gives a request with an empty head and an empty body.
    return requests_.empty() ? ReceivedRequest{} : requests_.back();
  }

 private:
  void serve() {
    for (;;) {
      // One request per connection: anything the client sends after the first request is never
      // read.
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // stopping_ is checked before the error, so the destructor's wake-up connection is never
      // treated as a request.
      if (stopping_) return;
      if (ec) continue;
      boost::asio::streambuf buffer;
      // read_until can read past the blank line. head_size counts up to and including "\r\n\r\n";
      // any bytes after it are the start of the body.
      const std::size_t head_size = boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
      if (ec) continue;
      ReceivedRequest request;
      const std::string all(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
      request.head = all.substr(0, head_size);
      request.body = all.substr(head_size);
      auto lengths = request.header_values("Content-Length");
      if (!lengths.empty()) {
        // Only the first Content-Length header counts. Without one, the body is just what arrived
        // together with the head.
        const std::size_t length = std::stoul(lengths.front());
        if (request.body.size() < length) {
          // Example: Content-Length 10 with 4 body bytes already buffered reads the 6 that remain.
          std::string rest(length - request.body.size(), '\0');
          boost::asio::read(socket, boost::asio::buffer(rest), ec);
          request.body += rest;
        }
      }
      ScriptedReply reply;
      {
        // The request is recorded and the reply copied under one lock, so a test that calls
        // set_reply after seeing a request changes only later replies.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        reply = reply_;
      }
      boost::asio::write(socket, boost::asio::buffer(reply.bytes), ec);
      if (reply.hold_open) {
        char byte = 0;
        boost::asio::read(socket, boost::asio::buffer(&byte, 1), ec);  // until the client hangs up
      }
      // Errors are ignored here; the socket closes when it goes out of scope at the end of the
      // pass.
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  ScriptedReply reply_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  // Atomic because the destructor writes it on another thread while serve reads it.
  std::atomic<bool> stopping_{false};
  // Mutable so the const accessors can lock it.
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
};

// A shared state holding the given settings, for running commands.
inline AppState state_with(const RuntimeSettings& settings) {
  // Only the sending ends are stored in the state; the receiving ends go out of scope when this
  // function returns.
  auto [alert_tx, alert_rx] = runtime::make_channel<ConsumerConfig>(1);
  auto [pattern_tx, pattern_rx] = runtime::make_channel<StreamConfig>(1);
  auto [news_tx, news_rx] = runtime::make_channel<StreamConfig>(1);
  return AppState{
      .cache_path = "unused.json",
      .alert_list = std::make_shared<runtime::AsyncMutex<AlertList>>(),
      .alert_status = std::make_shared<runtime::AsyncMutex<bool>>(false),
      .pattern_connected = std::make_shared<runtime::AsyncMutex<bool>>(false),
      .news_connected = std::make_shared<runtime::AsyncMutex<bool>>(false),
      .shutdown_tx = runtime::make_watch<bool>(false).first,
      .settings = std::make_shared<runtime::AsyncRwLock<RuntimeSettings>>(settings),
      .alert_control_tx = std::move(alert_tx),
      .pattern_control_tx = std::move(pattern_tx),
      .news_control_tx = std::move(news_tx),
      .cache_notify = std::make_shared<runtime::Notify>(),
      .settings_store = nullptr,
  };
}

// Runs a command to its end with the page's argument object given as JSON text.
inline CommandResult run_command(CommandBody body, std::string_view name, AppState& state,
                                 std::string_view arguments) {
  auto parsed = json::parse_value(arguments);
  // Bad JSON in a test's arguments throws with the parser's message instead of running the
  // command.
  if (!parsed) throw std::runtime_error("bad test arguments: " + parsed.error());
  return run_to_end(body(CommandCall{&state, nullptr, CommandArgs(std::string(name), *parsed)}));
}

}  // namespace tw::app::test_support
