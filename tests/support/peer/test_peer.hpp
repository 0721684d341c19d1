// Test peer for C++ tests: runs the Go peer as a child process and scripts it over its control port.
#pragma once

#include "support/time_limits.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

struct PeerOptions {
    bool demo = false;                    // stream generated alerts, news and patterns
    std::vector<std::string> extra_args;  // further flags, e.g. {"-api-key", "k"} or {"-alert-rate", "20"}
};

// A reply of the control port.
struct ControlReply {
    int status = 0;
    std::string body;
};

// One running peer. The constructor starts the binary and waits (at most 10 s) until it has printed
// its ports; it throws std::runtime_error when the peer cannot start. The destructor stops it.
// Calls block and may come from any thread; each opens its own connection to the control port.
class TestPeer {
public:
    explicit TestPeer(PeerOptions options = {});
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    std::uint16_t http_port() const { return http_port_; }
    std::uint16_t https_port() const { return https_port_; }
    std::uint16_t quic_port() const { return quic_port_; }
    std::uint16_t control_port() const { return control_port_; }
    const std::string& ca_cert_path() const { return ca_cert_; }
    pid_t pid() const { return pid_; }

    std::string http_base_url() const;   // http://127.0.0.1:<port>
    std::string https_base_url() const;  // https://localhost:<port> (the certificate also names 127.0.0.1 and ::1)
    std::string quic_url() const;        // quic://127.0.0.1:<port>

    // Streams are "alerts", "patterns", "news" (WebSocket) and "quic". actions_json is one action
    // object or an array of them (see tests/peer/README.md, or build them with peer_action below).
    void queue(std::string_view stream, std::string_view actions_json);
    void clear_queue(std::string_view stream);
    // WebSocket handshakes of the stream get this status instead of 101; count 0 = until accept_handshakes.
    void refuse_handshakes(std::string_view stream, int status = 401, std::string_view body = {}, int count = 0);
    void accept_handshakes(std::string_view stream);
    // route_json: {"method","path","status","body","content_type","delay_ms","stall_after_headers","close_mid_body","count"}.
    void set_route(std::string_view route_json);
    void clear_routes();
    // auth_json: {"mode":"reply"|"silent"|"close"|"eof","reply","delay_ms","code","reason"}.
    void set_quic_auth(std::string_view auth_json);
    void reset_quic_auth();
    // An empty key accepts every request and stream again.
    void require_api_key(std::string_view key);

    // The client log as a JSON array text: every entry with a sequence number above since.
    std::string client_log(std::int64_t since = 0);
    void clear_client_log();
    // Connected sessions, connections so far and queued actions per stream, as JSON text.
    std::string state();
    // Clears queues, scripted answers and the client log.
    void reset();

    // Waits until the client log holds an entry whose JSON text contains every needle; returns the log.
    // Throws std::runtime_error on timeout, with the log in the message. The timeout is used as
    // given; the default one is stretched in sanitized builds.
    std::string wait_for_log(std::initializer_list<std::string_view> needles,
                             std::chrono::milliseconds timeout = scaled(std::chrono::seconds(5)));

    // Any control request; throws unless it answers 200.
    std::string control(std::string_view method, std::string_view path, std::string_view body = {});
    // Any control request, whatever the status.
    ControlReply control_raw(std::string_view method, std::string_view path, std::string_view body = {});

private:
    void stop() noexcept;

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::uint16_t http_port_ = 0, https_port_ = 0, quic_port_ = 0, control_port_ = 0;
    std::string ca_cert_;
};

// Path of the peer binary: $TW_TEST_PEER_BINARY when set, else the one CMake built.
std::string peer_binary_path();

// JSON texts of single actions, for TestPeer::queue; actions() joins several into an array.
namespace peer_action {
std::string text(std::string_view text);
std::string binary(std::string_view bytes);
std::string ping(std::string_view payload = {});
std::string pong(std::string_view payload = {});
std::string close();                                         // Close frame without code
std::string close(int code, std::string_view reason = {});  // WebSocket close code, or QUIC application error code
std::string close_then_drop();                               // Close frame, then TCP close without close_notify
std::string drop();                                          // TCP reset (QUIC: connection close)
std::string eof();                                           // TCP close without Close frame
std::string silence(std::chrono::milliseconds duration);    // 0 = until the connection ends
std::string load(int count, int rate_per_second = 0);       // 0 = as fast as possible
std::string sample();                                        // one generated message of the stream's kind
std::string actions(std::initializer_list<std::string> list);
}  // namespace peer_action

}  // namespace tw::test
