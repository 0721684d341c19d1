// Starts and stops the Go test peer and speaks plain blocking HTTP/1.1 to its control port.
#include "support/peer/test_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

namespace tw::test {
namespace {

// Bounds the whole wait for PEER_READY in read_ready_lines, not each read; the error text there
// also says 10 s, so the two must change together.
constexpr auto startup_limit = std::chrono::seconds(10);
// How long stop waits after SIGTERM before it sends SIGKILL.
constexpr auto stop_limit = std::chrono::seconds(5);
// control_raw applies this as whole seconds to the socket's send and receive timeouts, so a peer
// that stops answering fails a control call after 30 s instead of hanging the test.
constexpr int control_io_limit_ms = 30'000;

// Appends strerror(errno), so it must be built right after the failing call, before anything else
// can change errno.
std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Accepts only a key that is present and whose value parses as an unsigned number from 1 to 65535.
// For example HTTP_PORT=8080 gives 8080, while a missing key, "abc", "0" or "70000" throws.
std::uint16_t port_value(const std::map<std::string, std::string>& values, const std::string& key) {
    auto it = values.find(key);
    unsigned port = 0;
    if (it == values.end() ||
        std::from_chars(it->second.data(), it->second.data() + it->second.size(), port).ec != std::errc{} ||
        port == 0 || port > 65535) {
        throw std::runtime_error("test peer printed no valid " + key);
    }
    return static_cast<std::uint16_t>(port);
}

// Reads KEY=value lines from the peer's standard output until PEER_READY=1.
std::map<std::string, std::string> read_ready_lines(int fd) {
    std::map<std::string, std::string> values;
    // Holds bytes that are read but not yet ended by a newline. A line split across reads, such as
    // "HTTP_PORT=41" then "23\n", is parsed only once it is whole, giving 4123.
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + startup_limit;
    // operator[] inserts an empty PEER_READY entry on the first check. That does no harm, since
    // only the value "1" ends the loop.
    while (values["PEER_READY"] != "1") {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("test peer printed no PEER_READY within 10 s");
        pollfd pfd{fd, POLLIN, 0};
        // The poll timeout is whatever is left of the one deadline, so repeated wake-ups cannot
        // stretch the total wait past startup_limit.
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw system_error("poll on the test peer's output");
        // A poll timeout loops back, and the deadline check at the top then throws.
        if (ready == 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // EOF means every writer of the pipe is gone, for example a child that exited after a
        // failed exec. EOF can only come because the parent closed its own write end.
        if (n <= 0) throw std::runtime_error("test peer ended before it printed PEER_READY");
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            auto eq = line.find('=');
            // Lines without '=' are skipped, and a repeated key keeps its last value. The split is
            // at the first '=', so a value may itself contain '='.
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a closed connection fail with an error instead of raising SIGPIPE,
        // which would end the whole test process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw system_error("send to the test peer's control port");
        // send may take only part of the data; the rest goes out on the next pass.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Serializing a JSON string value yields the text quoted and escaped, ready to splice into
// hand-built JSON.
std::string json_string(std::string_view text) { return boost::json::serialize(boost::json::string(text)); }

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes becomes four characters, taking six bits at a time from the
    // 24-bit value, high bits first.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
    }
    // One or two leftover bytes become two or three characters, padded with '=' to four. For
    // "\x00\xff", v is 0xff00, which gives 'A', 'P', '8' and '=', so "AP8=".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string peer_binary_path() {
    // A non-empty environment value wins; an unset or empty one falls back to the compiled-in
    // path.
    if (const char* env = std::getenv("TW_TEST_PEER_BINARY"); env && *env) return env;
    return TW_TEST_PEER_BINARY;
}

TestPeer::TestPeer(PeerOptions options) {
    const std::string binary = peer_binary_path();
    // argv points into these strings, so args must outlive execv. Both are built before fork so
    // that the child needs no allocation before exec.
    std::vector<std::string> args{binary};
    if (options.demo) args.emplace_back("-demo");
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the peer and any other child. The dup2 copy on
    // standard output does not carry the flag, so it survives exec.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw system_error("pipe for the test peer");
    // Recorded before fork so the child can tell whether its parent has already died.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        throw system_error("fork for the test peer");
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec: the test process may have threads.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent exited before prctl took effect, the death signal would never come. The
        // child then has a different parent and gives up.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent has just closed its copy of the write end, so this read end sees EOF once the
    // child exits or fails to exec.
    stdout_fd_ = pipe_fds[0];
    // A constructor that throws gets no destructor call, so the catch must stop the child and
    // close the pipe itself before rethrowing.
    try {
        auto values = read_ready_lines(stdout_fd_);
        http_port_ = port_value(values, "HTTP_PORT");
        https_port_ = port_value(values, "HTTPS_PORT");
        quic_port_ = port_value(values, "QUIC_PORT");
        control_port_ = port_value(values, "CONTROL_PORT");
        ca_cert_ = values["CA_CERT"];
        // The certificate path is only checked for presence; it is not opened here.
        if (ca_cert_.empty()) throw std::runtime_error("test peer printed no CA_CERT");
    } catch (const std::runtime_error& e) {
        stop();
        // Adds the binary path so that a wrong $TW_TEST_PEER_BINARY or build output is easy to
        // spot.
        throw std::runtime_error(std::string(e.what()) + " (binary: " + binary + ")");
    }
}

TestPeer::~TestPeer() { stop(); }

void TestPeer::stop() noexcept {
    // pid_ is above zero only between a successful fork and the end of stop, so any later call
    // skips the kill and wait.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + stop_limit;
        int status = 0;
        // Polls every 5 ms instead of blocking, so the SIGKILL fallback can fire after stop_limit.
        // waitpid also reaps the child, so no zombie keeps the pid alive. A waitpid error ends the
        // loop as well.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Marks the child as reaped; pid() then reports -1.
        pid_ = -1;
    }
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
    }
}

std::string TestPeer::http_base_url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
std::string TestPeer::https_base_url() const { return "https://localhost:" + std::to_string(https_port_); }
std::string TestPeer::quic_url() const { return "quic://127.0.0.1:" + std::to_string(quic_port_); }

ControlReply TestPeer::control_raw(std::string_view method, std::string_view path, std::string_view body) {
    // SOCK_CLOEXEC keeps this connection out of any child process started while it is open.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw system_error("socket for the control port");
    // Closes the socket on every exit path, including each throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // 30000 ms becomes a timeval of 30 s and 0 µs; the setsockopt results are not checked.
    timeval io_limit{control_io_limit_ms / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io_limit, sizeof io_limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io_limit, sizeof io_limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(control_port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw system_error("connect to the control port");

    std::string request;
    // "Connection: close" makes the peer end the connection after its answer, which is how the
    // read loop below finds the end of the response.
    request.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n");
    // Content-Length is always sent, as 0 for an empty body.
    request.append("Content-Type: application/json\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    request.append(body);
    send_all(fd, request);

    std::string response;
    char buf[16384];
    // Reads until the peer closes. A receive timeout shows up as an error and throws.
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw system_error("read from the control port");
        if (n == 0) break;
        response.append(buf, static_cast<std::size_t>(n));
    }
    // The control port always sends Content-Length and closes, so the body is what follows the head.
    auto head_end = response.find("\r\n\r\n");
    ControlReply reply;
    // The status is the three digits at offsets 9 to 11 of "HTTP/1.1 418 ...", right after the
    // version and its space. A reply shorter than that, or with no blank line after the head, is
    // rejected, quoting its first 200 characters.
    if (response.size() < 12 || head_end == std::string::npos ||
        std::from_chars(response.data() + 9, response.data() + 12, reply.status).ec != std::errc{}) {
        throw std::runtime_error("control port answered no HTTP response: " + response.substr(0, 200));
    }
    // There is no chunked decoding: the body is every byte after the first blank line.
    reply.body = response.substr(head_end + 4);
    return reply;
}

std::string TestPeer::control(std::string_view method, std::string_view path, std::string_view body) {
    auto reply = control_raw(method, path, body);
    // Any status but 200, including other 2xx codes, throws, with the method, path, status and the
    // peer's body in the message.
    if (reply.status != 200) {
        throw std::runtime_error("control " + std::string(method) + " " + std::string(path) + " answered " +
                                 std::to_string(reply.status) + ": " + reply.body);
    }
    return reply.body;
}

void TestPeer::queue(std::string_view stream, std::string_view actions_json) {
    control("POST", "/control/stream/" + std::string(stream) + "/queue", actions_json);
}

void TestPeer::clear_queue(std::string_view stream) { control("DELETE", "/control/stream/" + std::string(stream) + "/queue"); }

void TestPeer::refuse_handshakes(std::string_view stream, int status, std::string_view body, int count) {
    // Numbers go in as they are and the body is escaped. For example ("news", 401, "no key", 1)
    // sends {"status":401,"body":"no key","count":1}.
    std::string json = "{\"status\":" + std::to_string(status) + ",\"body\":" + json_string(body) +
                       ",\"count\":" + std::to_string(count) + "}";
    control("POST", "/control/stream/" + std::string(stream) + "/refuse", json);
}

void TestPeer::accept_handshakes(std::string_view stream) {
    control("DELETE", "/control/stream/" + std::string(stream) + "/refuse");
}

void TestPeer::set_route(std::string_view route_json) { control("POST", "/control/route", route_json); }
void TestPeer::clear_routes() { control("DELETE", "/control/route"); }
void TestPeer::set_quic_auth(std::string_view auth_json) { control("POST", "/control/quic/auth", auth_json); }
void TestPeer::reset_quic_auth() { control("DELETE", "/control/quic/auth"); }

void TestPeer::require_api_key(std::string_view key) {
    // The key goes through json_string, so quotes or backslashes in it still give valid JSON.
    control("POST", "/control/api-key", "{\"api_key\":" + json_string(key) + "}");
}

// since goes in the query string; the default 0 asks for the whole log.
std::string TestPeer::client_log(std::int64_t since) { return control("GET", "/control/log?since=" + std::to_string(since)); }
void TestPeer::clear_client_log() { control("DELETE", "/control/log"); }
std::string TestPeer::state() { return control("GET", "/control/state"); }
void TestPeer::reset() { control("POST", "/control/reset"); }

std::string TestPeer::wait_for_log(std::initializer_list<std::string_view> needles, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The log is fetched and scanned at least once, even if the timeout has already passed.
    for (;;) {
        std::string log = client_log();
        auto entries = boost::json::parse(log).as_array();
        for (const auto& entry : entries) {
            // Each entry is serialized back to compact JSON, so needles must match that form, for
            // example "api_key":"k1" without spaces.
            std::string text = boost::json::serialize(entry);
            bool all = true;
            // Every needle must be in one and the same entry; needles spread over different
            // entries do not count. An empty needle list matches the first entry of a non-empty
            // log.
            for (auto needle : needles) all = all && text.find(needle) != std::string::npos;
            if (all) return log;
        }
        // The deadline is checked after the scan, so the log quoted in the error is the last one
        // fetched.
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("test peer log has no entry with the expected texts; log: " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace peer_action {
namespace {
std::string with_payload(std::string_view kind, std::string_view payload) {
    // kind is spliced in unescaped, which works for the fixed kinds below. The payload needs no
    // escaping, since the base64 alphabet holds no JSON special characters.
    return "{\"kind\":\"" + std::string(kind) + "\",\"data_b64\":\"" + base64(payload) + "\"}";
}
}  // namespace

std::string text(std::string_view text) { return "{\"kind\":\"text\",\"text\":" + json_string(text) + "}"; }
std::string binary(std::string_view bytes) { return with_payload("binary", bytes); }
std::string ping(std::string_view payload) { return with_payload("ping", payload); }
std::string pong(std::string_view payload) { return with_payload("pong", payload); }
std::string close() { return R"({"kind":"close"})"; }
std::string close(int code, std::string_view reason) {
    return "{\"kind\":\"close\",\"code\":" + std::to_string(code) + ",\"reason\":" + json_string(reason) + "}";
}
std::string close_then_drop() { return R"({"kind":"close_drop"})"; }
std::string drop() { return R"({"kind":"drop"})"; }
std::string eof() { return R"({"kind":"eof"})"; }
std::string silence(std::chrono::milliseconds duration) {
    return "{\"kind\":\"silence\",\"ms\":" + std::to_string(duration.count()) + "}";
}
std::string load(int count, int rate_per_second) {
    return "{\"kind\":\"load\",\"count\":" + std::to_string(count) + ",\"rate\":" + std::to_string(rate_per_second) + "}";
}
std::string sample() { return R"({"kind":"sample"})"; }
std::string actions(std::initializer_list<std::string> list) {
    std::string out = "[";
    for (const auto& a : list) {
        // out.size() > 1 means an element already follows the opening bracket, so commas go only
        // between elements. An empty list gives "[]".
        if (out.size() > 1) out += ',';
        out += a;
    }
    return out + "]";
}
}  // namespace peer_action

}  // namespace tw::test
