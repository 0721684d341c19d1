// Tests of tw_test_peer: start-up, control calls, scripted answers seen by a plain socket client, shutdown.
#include "support/peer/test_peer.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace tw::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One request over a fresh loopback connection; returns the whole response text.
std::string raw_http(std::uint16_t port, const std::string& request) {
    // Every caller's request carries Connection: close; without it, the read loop below would wait
    // for the peer to close.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        ADD_FAILURE() << "connect failed";
        return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[4096];
    // Reads until the peer closes or recv fails. The send's result is not checked, so a failed
    // send shows up as a short or empty response.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) response.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return response;
}

int queued(TestPeer& peer, const char* stream) {
    // Reads the count at streams.<stream>.queued of the state JSON; at() throws if the stream is
    // missing.
    auto state = boost::json::parse(peer.state());
    return static_cast<int>(state.at("streams").at(stream).at("queued").as_int64());
}

TEST(TestPeer, StartsOnFourLoopbackPortsWithACertificate) {
    TestPeer peer;
    // The set drops duplicates, so size 4 proves four distinct ports, and count(0) shows that none
    // of them is zero.
    std::set<std::uint16_t> ports{peer.http_port(), peer.https_port(), peer.quic_port(), peer.control_port()};
    EXPECT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports.count(0), 0u);
    std::ifstream ca(peer.ca_cert_path());
    std::stringstream pem;
    pem << ca.rdbuf();
    EXPECT_THAT(pem.str(), StartsWith("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(peer.quic_url(), "quic://127.0.0.1:" + std::to_string(peer.quic_port()));
    EXPECT_EQ(peer.https_base_url(), "https://localhost:" + std::to_string(peer.https_port()));
}

TEST(TestPeer, ScriptedRouteAnswerAndRequestLog) {
    TestPeer peer;
    // count 1 makes the scripted 418 answer only the next matching request; the second request
    // gets the peer's normal answer.
    peer.set_route(R"({"method":"GET","path":"/api/symbols/ABC/profile","status":418,"body":"teapot","content_type":"text/plain","count":1})");
    std::string first = raw_http(peer.http_port(),
                                 "GET /api/symbols/ABC/profile HTTP/1.1\r\nHost: x\r\nX-API-Key: k1\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(first, StartsWith("HTTP/1.1 418"));
    EXPECT_THAT(first, HasSubstr("\r\n\r\nteapot"));
    std::string second = raw_http(peer.http_port(),
                                  "GET /api/symbols/ABC/profile HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(second, StartsWith("HTTP/1.1 200")) << "the scripted answer was for one request only";
    EXPECT_THAT(second, HasSubstr("\"company_name\""));

    // Both needles must be in one entry, so this finds the first request, the only one that sent
    // X-API-Key.
    std::string log = peer.wait_for_log({R"("api_key":"k1")", R"("path":"/api/symbols/ABC/profile")"});
    // Two entries, one for each request above.
    EXPECT_EQ(boost::json::parse(log).as_array().size(), 2u);
    peer.clear_client_log();
    EXPECT_EQ(peer.client_log(), "[]");
}

TEST(TestPeer, RefusedHandshakeAnswersTheScriptedStatus) {
    TestPeer peer;
    // count 1 refuses only the next handshake on "news".
    peer.refuse_handshakes("news", 401, "no key", 1);
    const std::string upgrade =
        "GET /api/ws/news?api_key=abc HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string refused = raw_http(peer.http_port(), upgrade);
    EXPECT_THAT(refused, StartsWith("HTTP/1.1 401"));
    EXPECT_THAT(refused, HasSubstr("no key"));
    // Throws on timeout, which fails the test. The handshake must be logged with the key taken
    // from the query string.
    peer.wait_for_log({R"("event":"handshake")", R"("api_key":"abc")"});
}

TEST(TestPeer, QueueAcceptsActionsAndRefusesUnknownOnes) {
    TestPeer peer;
    using namespace peer_action;
    // One array of three actions counts as three queued, while load(10, 100) below counts as one.
    peer.queue("alerts", actions({text("a"), ping("p"), close(4000, "bye")}));
    peer.queue("quic", load(10, 100));
    EXPECT_EQ(queued(peer, "alerts"), 3);
    EXPECT_EQ(queued(peer, "quic"), 1);
    peer.clear_queue("alerts");
    EXPECT_EQ(queued(peer, "alerts"), 0);
    // The peer rejects an unknown kind and an unknown stream with a non-200 status, which control
    // turns into an exception.
    EXPECT_THROW(peer.queue("alerts", R"({"kind":"explode"})"), std::runtime_error);
    EXPECT_THROW(peer.queue("nowhere", text("a")), std::runtime_error);
    // reset clears the queue of every stream, not only the one cleared above.
    peer.reset();
    EXPECT_EQ(queued(peer, "quic"), 0);
}

TEST(TestPeer, ControlCallsWithBadBodiesThrow) {
    TestPeer peer;
    EXPECT_THROW(peer.set_quic_auth(R"({"mode":"sometimes"})"), std::runtime_error);
    EXPECT_THROW(peer.set_route(R"({"path":"no-slash"})"), std::runtime_error);
    EXPECT_NO_THROW(peer.set_quic_auth(R"({"mode":"silent"})"));
    EXPECT_NO_THROW(peer.reset_quic_auth());
    // A 50 ms timeout is used as given, without scaling, so this check ends quickly.
    EXPECT_THROW(peer.wait_for_log({"never-logged"}, std::chrono::milliseconds(50)), std::runtime_error);
}

TEST(TestPeer, DestructorStopsTheProcess) {
    pid_t pid;
    {
        // Demo mode with extra flags, so stopping is also covered for a peer started with options.
        TestPeer peer(PeerOptions{.demo = true, .extra_args = {"-alert-rate", "5"}});
        pid = peer.pid();
        // kill with signal 0 only checks that the process exists.
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    // errno is zeroed so that the check below reads what this kill set.
    errno = 0;
    // ESRCH means the child is gone and reaped; a zombie would still answer signal 0.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(TestPeer, MissingBinaryFailsConstruction) {
    ::setenv("TW_TEST_PEER_BINARY", "/nonexistent/tickwatch-peer", 1);
    // With this path execv fails, the child exits with 127 and the pipe reaches EOF. The
    // constructor therefore throws without waiting the full startup limit.
    EXPECT_THROW(TestPeer{}, std::runtime_error);
    ::unsetenv("TW_TEST_PEER_BINARY");
}

TEST(PeerAction, BuildsTheControlPortsJson) {
    using namespace peer_action;
    struct Case {
        std::string built, expected;
    } cases[] = {
        {text("say \"hi\"\n"), R"({"kind":"text","text":"say \"hi\"\n"})"},
        {binary(std::string("\x00\xff", 2)), R"({"kind":"binary","data_b64":"AP8="})"},
        {ping("abc"), R"({"kind":"ping","data_b64":"YWJj"})"},
        {pong(""), R"({"kind":"pong","data_b64":""})"},
        {close(), R"({"kind":"close"})"},
        {close(1001, "going"), R"({"kind":"close","code":1001,"reason":"going"})"},
        {silence(std::chrono::milliseconds(250)), R"({"kind":"silence","ms":250})"},
        {load(20000, 0), R"({"kind":"load","count":20000,"rate":0})"},
        {actions({drop(), eof()}), R"([{"kind":"drop"},{"kind":"eof"}])"},
    };
    // For example, base64 turns "\x00\xff" into "AP8=" and "abc" into "YWJj", an empty payload
    // gives an empty string, and text escapes the quote and the newline.
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

}  // namespace
}  // namespace tw::test
