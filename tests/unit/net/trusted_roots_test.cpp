// Reading the system's trusted roots off the runtime's threads: a read that never ends (a root
// file on a hung mount, here a FIFO nobody writes) holds no connect past its deadline or its stop,
// and a program that ends while a read runs ends cleanly.
#include "net/http_request.hpp"
#include "net/quic_connection.hpp"
#include "net/ws_connection.hpp"

#include "environment_roots.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/task.hpp"
#include "support/time_limits.hpp"
#include "test_listeners.hpp"

#include <boost/asio/ip/address.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <ostream>
#include <future>
#include <string>
#include <variant>
#include <vector>

extern char** environ;

namespace tw::net {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using tw::test::eventually;
using tw::test::scaled;

// Threads of this process blocked opening a file (openat), as a read of a FIFO nobody writes is.
int threads_blocked_in_open() {
  int blocked = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream syscall(task.path() / "syscall");
    long number = -1;
    if (syscall >> number && number == 257) ++blocked;
  }
  return blocked;
}

// SSL_CERT_FILE names a FIFO for the test's span: reading the roots blocks until the FIFO is
// let go at the end, when the reads still waiting see an empty file and end.
class HungRootFile {
 public:
  HungRootFile() {
    std::string pattern = (fs::temp_directory_path() / "tw-hung-roots.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    fifo_ = folder_ / "roots.pem";
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    environment_.emplace("SSL_CERT_FILE", fifo_.string());
  }
  ~HungRootFile() {
    environment_.reset();
    // A writer that comes and goes: a read blocked in open returns and sees the end of the file.
    for (int round = 0; round < 2; ++round) {
      const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      eventually([] { return threads_blocked_in_open() == 0; }, 2s);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  HungRootFile(const HungRootFile&) = delete;
  HungRootFile& operator=(const HungRootFile&) = delete;

 private:
  fs::path folder_;
  fs::path fifo_;
  std::optional<test_support::ScopedEnvironment> environment_;
};

// A loopback server that only counts what reaches it: TCP connections for WebSocket and HTTP,
// datagrams for QUIC. Nothing is ever read or accepted, so a count is never lost.
class SilentServer {
 public:
  explicit SilentServer(bool udp) : udp_(udp) {
    sockaddr_in bound{};
    if (udp) {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      bound.sin_family = AF_INET;
      ::inet_pton(AF_INET, "127.0.0.1", &bound.sin_addr);
      socklen_t size = sizeof bound;
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&bound), size) != 0 ||
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0)
        throw std::runtime_error("cannot bind a UDP socket");
    } else {
      fd_ = test_support::listen_on("127.0.0.1", 16, bound);
      ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    port_ = ntohs(bound.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  [[nodiscard]] unsigned short port() const { return port_; }

  // Whether a connection is waiting to be accepted or a datagram to be read. Both arrive on
  // loopback before the sender's own call returns.
  [[nodiscard]] bool reached() const {
    if (udp_) {
      char byte;
      return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
  }

 private:
  bool udp_;
  int fd_ = -1;
  unsigned short port_ = 0;
};

enum class Step { quic, websocket, http };

std::string name_of(Step step) {
  switch (step) {
    case Step::quic: return "Quic";
    case Step::websocket: return "WebSocket";
    case Step::http: return "Http";
  }
  return "Unknown";
}

void PrintTo(Step step, std::ostream* out) { *out << name_of(step); }

constexpr const char* stopped = "stopped";

// One attempt of `step` against `port` that trusts the system's roots; its outcome is "stopped"
// or the error it ended with. The HTTP step has no stop signal of its own: a stop is its task's
// cancellation.
asio::awaitable<std::string> attempt(Step step, unsigned short port, std::chrono::milliseconds limit,
                                     runtime::WatchReceiver<bool> stop) {
  switch (step) {
    case Step::quic: {
      const asio::ip::udp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
      QuicOptions options;
      options.handshake_timeout = limit;
      auto outcome = co_await QuicConnection::connect(server, "localhost", std::move(options), stop);
      if (outcome.index() == 0) co_return stopped;
      auto& connected = std::get<1>(outcome);
      if (connected) co_return "connected";
      co_return connected.error();
    }
    case Step::websocket: {
      WsOptions options;
      options.connect_timeout = limit;
      options.stop = stop;
      std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/alerts";
      auto connected = co_await WsConnection::connect(std::move(url), std::move(options));
      if (connected) co_return "connected";
      co_return connected.error();
    }
    case Step::http: {
      HttpRequestSpec spec;
      spec.url = "https://127.0.0.1:" + std::to_string(port) + "/api/news";
      spec.timeout = limit;
      auto outcome = co_await send_api_request(std::move(spec));
      if (outcome.ok()) co_return "answered";
      co_return outcome.error_text();
    }
  }
  co_return "no such step";
}

struct Attempt {
  runtime::Task task;
  std::future<std::string> outcome;
};

class HungRootsTest : public ::testing::TestWithParam<Step> {
 protected:
  Attempt start(unsigned short port, std::chrono::milliseconds limit) {
    auto promise = std::make_shared<std::promise<std::string>>();
    Attempt started;
    started.outcome = promise->get_future();
    const Step step = GetParam();
    auto receiver = stop_.second;
    started.task = runtime::spawn_task(pool_.executor(), [step, port, limit, receiver, promise]() -> asio::awaitable<void> {
      runtime::WatchReceiver<bool> stop = receiver;
      promise->set_value(co_await attempt(step, port, limit, std::move(stop)));
    });
    return started;
  }

  void raise_stop(Attempt& running) {
    if (GetParam() == Step::http) {
      running.task.cancel();
    } else {
      stop_.first.send(true);
    }
  }

  HungRootFile roots_;
  runtime::IoPool pool_{1};
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
};

TEST_P(HungRootsTest, StopEndsTheWaitForTheRootsAndNothingIsSent) {
  SilentServer server(GetParam() == Step::quic);
  auto running = start(server.port(), 60s);
  // The roots are being read: the reading thread is blocked on the FIFO.
  ASSERT_TRUE(eventually([] { return threads_blocked_in_open() > 0; }, 5s)) << "the roots were never read";
  EXPECT_EQ(running.outcome.wait_for(100ms), std::future_status::timeout) << running.outcome.get();

  const auto raised = std::chrono::steady_clock::now();
  raise_stop(running);
  EXPECT_TRUE(running.task.wait_for(scaled(200ms))) << "the stop waited for the roots";
  const auto took = std::chrono::steady_clock::now() - raised;
  EXPECT_LT(took, scaled(200ms));
  if (GetParam() == Step::http) {
    EXPECT_EQ(running.task.failure(), nullptr);
  } else {
    ASSERT_EQ(running.outcome.wait_for(0s), std::future_status::ready);
    const std::string outcome = running.outcome.get();
    if (GetParam() == Step::quic) {
      EXPECT_EQ(outcome, stopped);
    } else {
      EXPECT_EQ(outcome, "IO error: connection attempt stopped");
    }
  }
  EXPECT_FALSE(server.reached()) << "something was sent after the stop";
}

TEST_P(HungRootsTest, DeadlineEndsTheWaitForTheRootsWithAnError) {
  SilentServer server(GetParam() == Step::quic);
  const auto begun = std::chrono::steady_clock::now();
  auto running = start(server.port(), 300ms);
  ASSERT_EQ(running.outcome.wait_for(scaled(300ms + 700ms)), std::future_status::ready)
      << "still waiting for the roots past the deadline";
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, 300ms);
  const std::string error = running.outcome.get();
  switch (GetParam()) {
    case Step::quic: EXPECT_EQ(error, "handshake timed out"); break;
    case Step::websocket: EXPECT_EQ(error, "IO error: connection timed out"); break;
    case Step::http:
      EXPECT_EQ(error, "HTTP request failed: error sending request for url (https://127.0.0.1:" +
                           std::to_string(server.port()) + "/api/news): operation timed out");
      break;
  }
  EXPECT_FALSE(server.reached()) << "something was sent with no roots to check the server by";
}

INSTANTIATE_TEST_SUITE_P(Steps, HungRootsTest, ::testing::Values(Step::quic, Step::websocket, Step::http),
                         [](const ::testing::TestParamInfo<Step>& info) { return name_of(info.param); });

// How a run of the program below ended: its exit status, or the signal that killed it.
struct Ended {
  bool exited = false;
  int code = -1;
  int signal = 0;
  std::string output;
};

Ended run_exit_during_load(std::chrono::microseconds delay, const std::vector<std::string>& extra_environment,
                           bool until_openssl_read = false) {
  std::string output_path = (fs::temp_directory_path() / "tw-exit-output.XXXXXX").string();
  const int output_fd = ::mkstemp(output_path.data());
  if (output_fd < 0) return {};
  ::close(output_fd);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> env_pointers;
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::string program = TW_EXIT_DURING_ROOTS_LOAD;
  std::string argument = std::to_string(delay.count());
  std::string until = "--until-openssl-read";
  char* args[] = {program.data(), argument.data(), until_openssl_read ? until.data() : nullptr, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(), O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args, env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  Ended ended;
  if (spawned == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ended.exited = WIFEXITED(status);
    if (ended.exited) ended.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    std::ifstream output(output_path);
    ended.output.assign(std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>());
  }
  fs::remove(output_path);
  return ended;
}

std::string describe(const Ended& ended) {
  if (ended.exited) return "exit " + std::to_string(ended.code);
  if (ended.signal != 0) return std::string("killed by ") + ::strsignal(ended.signal);
  return "not run";
}

// Ending a program while its roots load: the libraries' exit handlers must not pull their
// tables from under the reading thread. Runs end 0 to 120 ms after asking, across the read
// (60 to 100 ms here), four at a time.
TEST(ExitDuringRootsLoad, EveryRunEndsCleanly) {
  constexpr int runs = 120;
  std::vector<std::future<Ended>> ended;
  std::vector<std::string> failures;
  for (int batch = 0; batch < runs; batch += 4) {
    ended.clear();
    for (int run = batch; run < batch + 4 && run < runs; ++run) {
      ended.push_back(std::async(std::launch::async, run_exit_during_load, std::chrono::milliseconds(run),
                                 std::vector<std::string>{}, false));
    }
    for (std::size_t i = 0; i < ended.size(); ++i) {
      const Ended result = ended[i].get();
      if (!result.exited || result.code != 0)
        failures.push_back("after " + std::to_string(batch + i) + " ms: " + describe(result));
    }
  }
  EXPECT_THAT(failures, ::testing::IsEmpty());
}

// A read that never ends does not hold the program's end either.
TEST(ExitDuringRootsLoad, AReadThatNeverEndsDoesNotHoldTheExit) {
  std::string pattern = (fs::temp_directory_path() / "tw-hung-roots.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path fifo = fs::path(pattern) / "roots.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto ending = std::async(std::launch::async, run_exit_during_load, 50ms,
                           std::vector<std::string>{"SSL_CERT_FILE=" + fifo.string()}, false);
  const bool ended_in_time = ending.wait_for(scaled(5s)) == std::future_status::ready;
  if (!ended_in_time) {
    // Let the read go so the program can end and the test with it.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  const Ended result = ending.get();
  fs::remove_all(pattern);
  EXPECT_TRUE(ended_in_time) << "the program waited for the read";
  EXPECT_TRUE(result.exited && result.code == 0) << describe(result);
}

// With no usable OpenSSL (a configuration that activates only its null provider, so it can make
// no context) the read fails: the program carries on and says why, where a throw on the reading
// thread would end it.
TEST(ExitDuringRootsLoad, NoUsableOpenSslIsAnErrorNotAnAbort) {
  std::string pattern = (fs::temp_directory_path() / "tw-null-openssl.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path config = fs::path(pattern) / "openssl.cnf";
  std::ofstream(config) << "openssl_conf = openssl_init\n"
                           "[openssl_init]\nproviders = provider_sect\n"
                           "[provider_sect]\nnull = null_sect\n"
                           "[null_sect]\nactivate = 1\n";
  const Ended result = run_exit_during_load(scaled(std::chrono::milliseconds(2s)),
                                            std::vector<std::string>{"OPENSSL_CONF=" + config.string()}, true);
  fs::remove_all(pattern);
  EXPECT_TRUE(result.exited && result.code == 0) << describe(result);
  EXPECT_THAT(result.output, HasSubstr("OpenSSL roots: TLS setup failed: context: library has no ciphers"));
}

}  // namespace
}  // namespace tw::net
