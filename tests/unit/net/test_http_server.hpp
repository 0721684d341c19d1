// A small HTTP/HTTPS server on 127.0.0.1 for tests: answers each request as told and records it.
#pragma once

#include "test_certificates.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::net::test_support {

struct ServerReply {
  enum class Mode { respond, never_answer, stall_body };
  Mode mode = Mode::respond;
  // The raw response head and body for `respond`; for `stall_body` the head and the
  // first part of a longer body, after which the server goes quiet.
  std::string raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
};

[[nodiscard]] std::string raw_response(unsigned status, std::string_view reason, std::string_view body,
                                       std::string_view extra_headers = "");

class TestHttpServer {
 public:
  // TLS with the given certificate when `tls` is set, plain HTTP otherwise.
  TestHttpServer(std::optional<KeyPair> tls, ServerReply reply);
  ~TestHttpServer();

  [[nodiscard]] std::string url(std::string_view path) const;
  [[nodiscard]] std::vector<boost::beast::http::request<boost::beast::http::string_body>> requests() const;
  [[nodiscard]] int connections() const;

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::ssl::context> tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  ServerReply reply_;
  mutable std::mutex mutex_;
  std::vector<boost::beast::http::request<boost::beast::http::string_body>> requests_;
  int connections_ = 0;
  std::thread thread_;

  friend struct ServerAccess;
};

}  // namespace tw::net::test_support
