// The HTTP request step against a real server on 127.0.0.1: statuses, TLS trust, deadlines, headers.
#include "net/http_request.hpp"
#include "net/http_status.hpp"

#include "environment_roots.hpp"
#include "support/time_limits.hpp"
#include "test_http_server.hpp"
#include "test_listeners.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tw::net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tw::net::test_support::KeyPair;
using tw::net::test_support::raw_response;
using tw::net::test_support::ServerReply;
using tw::net::test_support::TestHttpServer;
using tw::test::eventually;
using tw::test::scaled;

struct Pki {
  KeyPair ca = test_support::make_test_ca("tickwatch test root");
  KeyPair loopback = test_support::make_server_certificate(ca, {"IP:127.0.0.1", "DNS:localhost"});
  KeyPair other_host = test_support::make_server_certificate(ca, {"DNS:wrong.example"});
  KeyPair stranger_ca = test_support::make_test_ca("somebody else's root");
};

// A function-local static, so the keys are made once, on first use, and then shared by every test.
// The parameter lists below keep pointers to its members, which stay valid because the static
// lives until the program exits.
const Pki& pki() {
  static const Pki shared;
  return shared;
}

// Runs one request to its end on a fresh io_context on the calling thread. io.run() returns only
// once the coroutine has finished, so get() never waits, and it rethrows anything the coroutine
// threw.
HttpOutcome run(HttpRequestSpec spec) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, send_api_request(std::move(spec)), boost::asio::use_future);
  io.run();
  return future.get();
}

// A GET whose TLS context trusts the test root, so the loopback certificate verifies.
HttpRequestSpec trusted_get(const TestHttpServer& server, std::string_view path) {
  HttpRequestSpec spec;
  spec.url = server.url(path);
  spec.tls = client_tls_context_with_roots(pki().ca.certificate_pem);
  return spec;
}

TEST(HttpRequest, TrustedServerAnswersWithBodyAndSniFreeIpCheck) {
  TestHttpServer server(pki().loopback, {ServerReply::Mode::respond, raw_response(200, "OK", R"({"a":1})")});
  auto spec = trusted_get(server, "/api/news?limit=5");
  set_header(spec, "X-API-Key", "k€y with spaces");
  auto outcome = run(std::move(spec));
  ASSERT_TRUE(outcome.ok()) << outcome.error_text();
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(outcome.body, R"({"a":1})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target(), "/api/news?limit=5");
  EXPECT_EQ(requests[0].count("X-API-Key"), 1u);
  EXPECT_EQ(requests[0]["X-API-Key"], "k€y with spaces");
}

// No certificate, so the server speaks plain HTTP, and its default reply counts as a success.
TEST(HttpRequest, NoKeyHeaderUnlessOneIsAdded) {
  TestHttpServer server(std::nullopt, {});
  HttpRequestSpec spec;
  spec.url = server.url("/api/x");
  ASSERT_TRUE(run(std::move(spec)).ok());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].count("X-API-Key"), 0u);
}

// read_body is false and the 201 has an empty body; the request still counts as ok.
TEST(HttpRequest, PostSendsJsonBody) {
  TestHttpServer server(std::nullopt, {ServerReply::Mode::respond, raw_response(201, "Created", "")});
  HttpRequestSpec spec;
  spec.method = boost::beast::http::verb::post;
  spec.url = server.url("/api/patterns/watchlist");
  spec.json_body = R"({"symbols":["AAPL"]})";
  spec.read_body = false;
  ASSERT_TRUE(run(std::move(spec)).ok());
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method(), boost::beast::http::verb::post);
  EXPECT_EQ(request[boost::beast::http::field::content_type], "application/json");
  EXPECT_EQ(request.body(), R"({"symbols":["AAPL"]})");
}

struct StatusCase {
  unsigned status;
  std::string expected;
};

class HttpStatusReply : public ::testing::TestWithParam<StatusCase> {};

// The server sends "Whatever" as its reason phrase, but the error text takes the phrase from the
// status number instead. For example, 404 gives "Not Found", and 418 or 600 give the unknown
// marker.
TEST_P(HttpStatusReply, FailedStatusNamesNumberAndReason) {
  const auto& param = GetParam();
  TestHttpServer server(std::nullopt, {ServerReply::Mode::respond,
                                       raw_response(param.status, "Whatever", "body text", "Location: /elsewhere\r\n")});
  HttpRequestSpec spec;
  spec.url = server.url("/api/x");
  auto outcome = run(std::move(spec));
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::bad_status);
  EXPECT_EQ(outcome.error_text(), param.expected);
  // The server did send "body text"; read_error_body is left unset here.
  EXPECT_TRUE(outcome.body.empty()) << "the body of a failed status is not read";
  // The 301 carries a Location header, yet only one request reaches the server.
  EXPECT_EQ(server.requests().size(), 1u) << "redirects are not followed";
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, HttpStatusReply,
    ::testing::Values(StatusCase{404, "API returned status 404 Not Found"},
                      StatusCase{500, "API returned status 500 Internal Server Error"},
                      StatusCase{301, "API returned status 301 Moved Permanently"},
                      StatusCase{422, "API returned status 422 Unprocessable Content"},
                      StatusCase{418, "API returned status 418 <unknown status code>"},
                      StatusCase{599, "API returned status 599 <unknown status code>"},
                      StatusCase{600, "API returned status 600 <unknown status code>"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return "Status" + std::to_string(info.param.status); });

// With read_error_body set, error_text_with_body appends ": " and the body to the status text.
TEST(HttpRequest, FailedStatusWithBodyWhenAsked) {
  TestHttpServer server(std::nullopt, {ServerReply::Mode::respond, raw_response(400, "Bad Request", "no such symbol")});
  HttpRequestSpec spec;
  spec.url = server.url("/api/x");
  spec.read_error_body = true;
  EXPECT_EQ(run(std::move(spec)).error_text_with_body(), "API returned status 400 Bad Request: no such symbol");
}

// The two pointers point into pki(); cause is a substring the error text must hold.
struct TlsCase {
  const char* name;
  const KeyPair* server_certificate;
  const KeyPair* client_root;
  const char* cause;
};

class HttpTlsTrust : public ::testing::TestWithParam<TlsCase> {};

// The handshake fails before any request is written, so the key header must appear neither at the
// server nor in the error text.
TEST_P(HttpTlsTrust, RefusesServersItCannotVerify) {
  const auto& param = GetParam();
  TestHttpServer server(*param.server_certificate, {});
  HttpRequestSpec spec;
  spec.url = server.url("/api/x");
  spec.tls = client_tls_context_with_roots(param.client_root->certificate_pem);
  set_header(spec, "X-API-Key", "secret-key");
  auto outcome = run(std::move(spec));
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::send_failed);
  EXPECT_THAT(outcome.error_text(), StartsWith("HTTP request failed: "));
  EXPECT_THAT(outcome.error_text(), HasSubstr(param.cause));
  EXPECT_THAT(outcome.error_text(), ::testing::Not(HasSubstr("secret-key")));
  EXPECT_TRUE(server.requests().empty()) << "nothing is sent to an unverified peer";
}

// "untrusted": the loopback certificate comes from the test root, but the client trusts only the
// stranger root. "wrong_host": the chain verifies, but the certificate names wrong.example while
// the URL names 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(Trust, HttpTlsTrust,
                         ::testing::Values(TlsCase{"untrusted", &pki().loopback, &pki().stranger_ca,
                                                   "certificate verify failed"},
                                           TlsCase{"wrong_host", &pki().other_host, &pki().ca, "mismatch"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without spec.tls the request uses the default context, which does not trust the test root.
TEST(HttpRequest, SystemRootsDoNotTrustTheTestCa) {
  TestHttpServer server(pki().loopback, {});
  HttpRequestSpec spec;
  spec.url = server.url("/api/x");
  auto outcome = run(std::move(spec));
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::send_failed);
  EXPECT_THAT(outcome.error_text(), HasSubstr("certificate verify failed"));
}

// Roots named by SSL_CERT_FILE or SSL_CERT_DIR are trusted on top of the system's, as the QUIC
// client trusts them.
TEST(HttpRequest, RootsNamedByTheEnvironmentAreTrustedBesideTheSystems) {
  TestHttpServer server(pki().loopback, {});
  // The same root is given twice: as a hashed file in a folder for SSL_CERT_DIR, and as roots.pem
  // for SSL_CERT_FILE.
  const auto folder = test_support::hashed_root_folder(pki().ca.certificate_pem);
  const auto file = folder / "roots.pem";
  std::ofstream(file) << pki().ca.certificate_pem;
  const std::pair<std::string, std::string> settings[] = {{"SSL_CERT_FILE", file.string()},
                                                          {"SSL_CERT_DIR", "/nonexistent:" + folder.string()}};
  for (const auto& [name, value] : settings) {
    TlsContextPtr context;
    {
      // The variable is set only while the context is built and is restored before the request
      // runs. The context must therefore have read the roots when it was created.
      test_support::ScopedEnvironment environment(name, value);
      context = new_system_client_tls_context();
    }
    HttpRequestSpec spec;
    spec.url = server.url("/api/x");
    spec.tls = context;
    auto outcome = run(std::move(spec));
    EXPECT_TRUE(outcome.ok()) << name << ": " << outcome.error_text();
    // The system's roots stay: far more than the one extra root.
    EXPECT_GT(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->native_handle()))), 1)
        << name;
  }
  // Deletes both the hashed file and roots.pem along with the folder.
  std::filesystem::remove_all(folder);
}

// A server that takes the connection but never answers the TLS hello fails the request at its
// limit; the next request, once the server answers, succeeds.
TEST(HttpRequest, ServerThatNeverCompletesTlsTimesOutThenRecovers) {
  TestHttpServer server(pki().loopback, {});
  const auto url = server.url("/");
  test_support::HoldingRelay relay(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
  auto request = [&](std::chrono::milliseconds timeout) {
    HttpRequestSpec spec;
    spec.url = "https://127.0.0.1:" + std::to_string(relay.port()) + "/api/x";
    spec.tls = client_tls_context_with_roots(pki().ca.certificate_pem);
    spec.timeout = timeout;
    return spec;
  };
  // 400 ms is not scaled: the request only has to fail, and the exact text shows it failed at its
  // limit.
  auto stalled = run(request(std::chrono::milliseconds(400)));
  EXPECT_EQ(stalled.error_text(), "HTTP request failed: error sending request for url (https://127.0.0.1:" +
                                      std::to_string(relay.port()) + "/api/x): operation timed out");
  // From here on the relay passes traffic through, so the same client reaches the server.
  relay.hold(false);
  // A whole handshake and request: under ThreadSanitizer on a busy machine more than 400 ms.
  auto answered = run(request(scaled(std::chrono::seconds(10))));
  EXPECT_TRUE(answered.ok()) << answered.error_text();
}

// The server accepts the connection but never replies. The request must fail at its 300 ms limit
// rather than any later limit, and must not reconnect.
TEST(HttpRequest, SilentServerTimesOutAsSendFailure) {
  TestHttpServer server(pki().loopback, {ServerReply::Mode::never_answer, ""});
  auto spec = trusted_get(server, "/api/x");
  spec.timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  auto outcome = run(std::move(spec));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome.error_text(),
            "HTTP request failed: error sending request for url (" + server.url("/api/x") + "): operation timed out");
  EXPECT_LT(took, scaled(std::chrono::seconds(3)));
  // The server's thread counts the connection when it accepts it, which a starved server may do
  // only after the client has given up.
  EXPECT_TRUE(eventually([&] { return server.connections() == 1; }, std::chrono::seconds(5)))
      << "connections: " << server.connections() << " (expected 1: no second attempt)";
}

// The head promises 100 body bytes but only a fragment arrives. The one timeout covers the whole
// request, so the body read fails at it and the result is body_failed, not send_failed.
TEST(HttpRequest, StalledBodyFailsToParseAtTheSameDeadline) {
  TestHttpServer server(std::nullopt,
                        {ServerReply::Mode::stall_body, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":"});
  HttpRequestSpec spec;
  spec.url = server.url("/api/x");
  // Connect, send and the head must fit in it, or the request fails before its body.
  spec.timeout = scaled(std::chrono::milliseconds(300));
  auto outcome = run(std::move(spec));
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::body_failed);
  EXPECT_EQ(outcome.error_text(), "Failed to parse response: error reading response body: operation timed out");
}

// interim holds the raw 1xx answers sent ahead of the final one; status and body are the values
// the outcome must report.
struct InterimCase {
  std::string name;
  std::string interim;   // raw interim answers sent before the final one
  std::string final_head_and_body;
  HttpOutcome::Kind kind;
  unsigned status;
  std::string body;
};

class HttpInterimAnswers : public ::testing::TestWithParam<InterimCase> {};

// An interim answer never stands for the final one: its status and headers are dropped.
TEST_P(HttpInterimAnswers, FinalAnswerIsTheOneRead) {
  const auto& c = GetParam();
  TestHttpServer server(std::nullopt, {ServerReply::Mode::respond, c.interim + c.final_head_and_body});
  HttpRequestSpec spec;
  spec.url = server.url("/api/x");
  spec.read_error_body = true;
  auto outcome = run(std::move(spec));
  EXPECT_EQ(outcome.kind, c.kind) << outcome.error_text();
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.body, c.body);
}

// 103, 100, 102 and the unknown 199 are all skipped. 101 has no answer after it and is taken as
// final, giving bad_status 101 with an empty body. The 404 body "gone" is read because
// read_error_body is set.
INSTANTIATE_TEST_SUITE_P(
    Interim, HttpInterimAnswers,
    ::testing::Values(
        InterimCase{"EarlyHintsThenOk", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n",
                    raw_response(200, "OK", R"({"a":1})"), HttpOutcome::Kind::ok, 200, R"({"a":1})"},
        InterimCase{"ContinueThenOk", "HTTP/1.1 100 Continue\r\n\r\n", raw_response(200, "OK", "[]"),
                    HttpOutcome::Kind::ok, 200, "[]"},
        InterimCase{"SeveralInterimsThenNotFound",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n",
                    raw_response(404, "Not Found", "gone"), HttpOutcome::Kind::bad_status, 404, "gone"},
        InterimCase{"UnknownInterimThenOk", "HTTP/1.1 199 Whatever\r\nX-Note: early\r\n\r\n",
                    raw_response(200, "OK", "{}"), HttpOutcome::Kind::ok, 200, "{}"},
        InterimCase{"SwitchingProtocolsIsFinal", "", "HTTP/1.1 101 Switching Protocols\r\n\r\n",
                    HttpOutcome::Kind::bad_status, 101, ""}),
    [](const auto& info) { return info.param.name; });

// The value holds CR LF. set_header marks the spec as failed, so no connection is made, and the
// error text leaves the value out.
TEST(HttpRequest, HeaderValueWithLineBreakIsNeverSent) {
  TestHttpServer server(std::nullopt, {});
  HttpRequestSpec spec;
  spec.url = server.url("/api/x");
  set_header(spec, "X-API-Key", "abc\r\nX-Injected: yes");
  set_header(spec, "X-Other", "fine");  // a request already marked failed stays failed
  auto outcome = run(std::move(spec));
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::send_failed);
  EXPECT_THAT(outcome.error_text(), StartsWith("HTTP request failed: "));
  EXPECT_THAT(outcome.error_text(), ::testing::Not(HasSubstr("abc")));
  EXPECT_EQ(server.connections(), 0);
}

// Tab, trailing spaces and non-ASCII bytes are allowed in a value. NUL, DEL, LF and ESC are
// refused.
TEST(HttpRequest, HeaderValueRulesFollowHttpFieldSyntax) {
  for (std::string_view value : {"tab\tinside", "spaces only   ", "ünïcode"}) {
    HttpRequestSpec spec;
    set_header(spec, "X-API-Key", std::string(value));
    EXPECT_FALSE(spec.header_error) << value;
  }
  for (std::string_view value : {"nul\0x", "del\x7f", "lf\n", "esc\x1b"}) {
    HttpRequestSpec spec;
    // The string_view for "nul\0x" stops at the NUL, so its size is 3. Adding 2 takes in the NUL
    // and the 'x' from the literal's storage, giving five bytes.
    set_header(spec, "X-API-Key", std::string(value.data(), value.size() + (value.starts_with("nul") ? 2 : 0)));
    EXPECT_TRUE(spec.header_error) << value;
  }
}

// The URLs here are a bare path, an empty string, an ftp scheme and an https URL with no host.
// Each fails as send_failed, before any connection is made.
TEST(HttpRequest, UnusableUrlsFailBeforeAnyConnection) {
  for (std::string url : {"/api/news", "", "ftp://127.0.0.1/x", "https:///nohost"}) {
    HttpRequestSpec spec;
    spec.url = url;
    auto outcome = run(std::move(spec));
    EXPECT_EQ(outcome.kind, HttpOutcome::Kind::send_failed) << url;
    EXPECT_THAT(outcome.error_text(), StartsWith("HTTP request failed: ")) << url;
  }
}

// The server is destroyed before the request runs, so connecting to its port is refused.
TEST(HttpRequest, RefusedConnectionIsASendFailure) {
  std::string url;
  {
    TestHttpServer closed(std::nullopt, {});
    url = closed.url("/api/x");
  }
  HttpRequestSpec spec;
  spec.url = url;
  auto outcome = run(std::move(spec));
  EXPECT_EQ(outcome.kind, HttpOutcome::Kind::send_failed);
  EXPECT_THAT(outcome.error_text(), HasSubstr("refused"));
}

// status_text puts the number before its phrase. 306, and numbers with no known phrase such as
// 999, get the unknown marker.
TEST(HttpStatus, ReasonPhrases) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(413), "413 Content Too Large");
  EXPECT_EQ(status_text(308), "308 Permanent Redirect");
  EXPECT_EQ(status_text(306), "306 <unknown status code>");
  EXPECT_EQ(status_text(999), "999 <unknown status code>");
}

// The decoder's message is prefixed with both the parse and the decode wording.
TEST(HttpResponse, DecodeErrorText) {
  EXPECT_EQ(response_decode_error_text("expected value at line 1 column 1"),
            "Failed to parse response: error decoding response body: expected value at line 1 column 1");
}

}  // namespace
}  // namespace tw::net
