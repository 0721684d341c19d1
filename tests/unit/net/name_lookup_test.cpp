// Name lookups bounded by their deadline and independent of each other; connecting to a host's
// addresses in turn, so that an address that drops packets does not hide a working one.
#include "net/connect_addresses.hpp"
#include "net/http_request.hpp"
#include "net/name_lookup.hpp"

#include "scripted_resolver.hpp"
#include "support/time_limits.hpp"
#include "test_http_server.hpp"
#include "test_listeners.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/error.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tw::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using ::testing::ElementsAre;
using test_support::BlackHoleListener;
using test_support::ScriptedResolver;
using tw::test::scaled;

template <typename T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return future.get();
}

std::chrono::steady_clock::time_point in(std::chrono::steady_clock::duration d) {
  return std::chrono::steady_clock::now() + d;
}

// The lookup's result, or operation_aborted when it was cancelled (it throws then). The exception
// stays on the lookup's thread: ThreadSanitizer cannot follow one handed over by std::future.
asio::awaitable<NameLookupResult> lookup_or_cancelled(std::string host, std::chrono::steady_clock::time_point deadline) {
  try {
    co_return co_await lookup_host(std::move(host), "80", deadline);
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::operation_aborted) throw;
  }
  NameLookupResult cancelled;
  cancelled.error = asio::error::operation_aborted;
  co_return cancelled;
}

TEST(NameLookup, AddressTextsAndLocalNamesAnswer) {
  auto literal = run(lookup_host("127.0.0.1", "8080", in(scaled(5s))));
  ASSERT_FALSE(literal.error);
  EXPECT_THAT(literal.endpoints, ElementsAre(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 8080)));
  auto v6 = run(lookup_host("::1", "443", in(scaled(5s))));
  ASSERT_FALSE(v6.error);
  EXPECT_THAT(v6.endpoints, ElementsAre(tcp::endpoint(asio::ip::make_address("::1"), 443)));

  // Through the system resolver (the hosts file).
  auto local = run(lookup_host("localhost", "80", in(scaled(10s))));
  ASSERT_FALSE(local.error) << local.error.message();
  EXPECT_FALSE(local.endpoints.empty());
  for (const auto& endpoint : local.endpoints) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint;
    EXPECT_EQ(endpoint.port(), 80);
  }
}

TEST(NameLookup, HangingLookupsEndAtTheirDeadlineAndHoldUpNoOther) {
  ScriptedResolver resolver;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  // Three lookups that hang, started before one that the hosts file answers.
  std::vector<std::future<NameLookupResult>> hanging;
  for (int i = 0; i < 3; ++i) {
    // Time enough for a new lookup thread to start under a sanitizer and load: a lookup whose
    // waiter has gone before a thread takes it never runs.
    hanging.push_back(asio::co_spawn(io, lookup_host("hangs.test", "80", in(scaled(2500ms))), asio::use_future));
  }
  ASSERT_TRUE(resolver.wait_hanging(3)) << "each hanging lookup runs on a thread of its own";
  auto quick = asio::co_spawn(io, lookup_host("localhost", "80", in(scaled(1s))), asio::use_future);
  ASSERT_EQ(quick.wait_for(scaled(5s)), std::future_status::ready);
  auto answered = quick.get();
  EXPECT_FALSE(answered.error) << "the quick lookup waited behind the hanging ones: " << answered.error.message();
  for (auto& pending : hanging) {
    ASSERT_EQ(pending.wait_for(scaled(5s)), std::future_status::ready);
    auto result = pending.get();
    EXPECT_EQ(result.error, asio::error::timed_out);
    EXPECT_TRUE(result.endpoints.empty());
  }
  work.reset();
  runner.join();
}

TEST(NameLookup, LateAnswerAfterTheDeadlineIsDropped) {
  ScriptedResolver resolver;
  // A thread waiting idle takes the lookup at once, long before its deadline.
  ASSERT_FALSE(run(lookup_host("twofold.test", "80", in(scaled(10s)))).error);
  auto started = std::chrono::steady_clock::now();
  // The idle thread must reach the resolver before the deadline, or the lookup is dropped unrun.
  auto result = run(lookup_host("hangs.test", "80", in(scaled(1s))));
  EXPECT_EQ(result.error, asio::error::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(5s));
  ASSERT_TRUE(resolver.wait_hanging(1));
  resolver.release();  // its answer now finds nobody waiting
  auto again = run(lookup_host("localhost", "80", in(scaled(5s))));
  EXPECT_FALSE(again.error);
}

TEST(NameLookup, CancelledLookupEndsAtOnce) {
  ScriptedResolver resolver;
  asio::io_context io;
  asio::cancellation_signal cancel;
  auto future = asio::co_spawn(io, lookup_or_cancelled("hangs.test", in(30s)),
                               asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  std::thread runner([&io] { io.run(); });
  ASSERT_TRUE(resolver.wait_hanging(1));
  asio::post(io, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(future.wait_for(scaled(5s)), std::future_status::ready);
  runner.join();
  EXPECT_EQ(future.get().error, asio::error::operation_aborted);
}

// Runs lookups on one thread of its own; each lookup can be cancelled from the test's thread.
class LookupRunner {
 public:
  LookupRunner() : runner_([this] { io_.run(); }) {}
  ~LookupRunner() {
    work_.reset();
    io_.stop();
    runner_.join();
  }
  std::future<NameLookupResult> start(std::string host, std::chrono::steady_clock::duration limit) {
    signals_.push_back(std::make_unique<asio::cancellation_signal>());
    return asio::co_spawn(io_, lookup_or_cancelled(std::move(host), in(limit)),
                          asio::bind_cancellation_slot(signals_.back()->slot(), asio::use_future));
  }
  // Cancels the lookup started as the `index`th.
  void cancel(std::size_t index) {
    asio::post(io_, [signal = signals_[index].get()] { signal->emit(asio::cancellation_type::terminal); });
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals_;
  std::thread runner_;
};

// True when the lookup ended without an answer, at its deadline or by its cancel.
bool gave_up(std::future<NameLookupResult>& pending) {
  if (pending.wait_for(scaled(5s)) != std::future_status::ready) return false;
  const auto error = pending.get().error;
  return error == asio::error::timed_out || error == asio::error::operation_aborted;
}

// Every thread sits in a lookup that hangs, and more lookups queue behind them and are given up
// (deadline or cancel). Once the hanging ones come back the name still hangs: a given-up lookup
// that still ran would take a thread again, and a fresh lookup would wait behind them.
TEST(NameLookup, LookupsGivenUpNeverRunAndHoldUpNoFreshOne) {
  ScriptedResolver resolver({tcp::endpoint(asio::ip::make_address("127.0.0.1"), 80)});
  LookupRunner lookups;
  std::vector<std::future<NameLookupResult>> stuck, queued;
  for (std::size_t i = 0; i < name_lookup_threads_max; ++i) stuck.push_back(lookups.start("hangs.test", 30s));
  ASSERT_TRUE(resolver.wait_hanging(name_lookup_threads_max));
  for (std::size_t i = 0; i < name_lookup_threads_max; ++i) lookups.cancel(i);
  const std::size_t queued_count = 2 * name_lookup_threads_max;
  for (std::size_t i = 0; i < queued_count; ++i) {
    queued.push_back(lookups.start("hangs.test", i % 2 == 0 ? 30s : 200ms));
  }
  for (std::size_t i = 0; i < queued_count; i += 2) lookups.cancel(name_lookup_threads_max + i);
  for (auto& pending : queued) ASSERT_TRUE(gave_up(pending));
  for (auto& pending : stuck) ASSERT_TRUE(gave_up(pending));

  resolver.end_round();
  auto fresh = lookups.start("twofold.test", scaled(2s));
  ASSERT_EQ(fresh.wait_for(scaled(5s)), std::future_status::ready);
  auto answer = fresh.get();
  EXPECT_FALSE(answer.error) << "the fresh lookup waited behind given-up ones: " << answer.error.message();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(resolver.hanging(), static_cast<int>(name_lookup_threads_max)) << "given-up lookups still ran";
}

// A lookup thread that cannot be made leaves its slot free: the lookup waits for the next
// thread, and every slot can still hold a lookup.
TEST(NameLookup, FailedThreadStartLosesNoSlot) {
  ScriptedResolver resolver;
  auto starts = std::make_shared<std::atomic<int>>(0);
  set_lookup_thread_start_for_tests([starts](std::function<void()> body) {
    if ((*starts)++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  });
  LookupRunner lookups;
  std::vector<std::future<NameLookupResult>> pending;
  for (std::size_t i = 0; i <= name_lookup_threads_max; ++i) pending.push_back(lookups.start("hangs.test", 30s));
  EXPECT_TRUE(resolver.wait_hanging(name_lookup_threads_max)) << "a slot was lost: " << resolver.hanging();
  set_lookup_thread_start_for_tests(nullptr);
  resolver.release();
  for (auto& lookup : pending) {
    ASSERT_EQ(lookup.wait_for(scaled(5s)), std::future_status::ready);
    auto result = lookup.get();
    EXPECT_FALSE(result.error) << result.error.message();
  }
}

tcp::endpoint endpoint_of(const std::string& url) {
  // "http://127.0.0.1:PORT/..."
  const auto colon = url.find(':', 7);
  return {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(url.substr(colon + 1)))};
}

TEST(ConnectInTurn, AddressThatDropsPacketsDoesNotHideTheNextOne) {
  BlackHoleListener hole;
  test_support::TestHttpServer server(std::nullopt, {});
  const auto good = endpoint_of(server.url("/"));
  const std::vector<tcp::endpoint> endpoints{hole.endpoint(), good};
  auto outcome = run([&]() -> asio::awaitable<std::pair<boost::system::error_code, tcp::endpoint>> {
    boost::beast::tcp_stream stream(co_await asio::this_coro::executor);
    auto error = co_await connect_in_turn(stream, endpoints, in(scaled(2s)));
    std::pair<boost::system::error_code, tcp::endpoint> result{error, {}};
    if (!error) result.second = stream.socket().remote_endpoint();
    co_return result;
  }());
  EXPECT_FALSE(outcome.first) << outcome.first.message();
  EXPECT_EQ(outcome.second, good);
}

TEST(ConnectInTurn, EveryAddressFailingGivesTheLastError) {
  BlackHoleListener hole;
  std::string closed_url;
  {
    test_support::TestHttpServer closed(std::nullopt, {});
    closed_url = closed.url("/");
  }
  struct Case {
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code error;
  };
  const std::vector<Case> cases = {
      {{endpoint_of(closed_url), hole.endpoint()}, make_error_code(boost::beast::error::timeout)},
      {{hole.endpoint(), endpoint_of(closed_url)}, make_error_code(asio::error::connection_refused)},
      {{}, make_error_code(asio::error::not_found)},
  };
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto error = run([&]() -> asio::awaitable<boost::system::error_code> {
      boost::beast::tcp_stream stream(co_await asio::this_coro::executor);
      // The second address gets what the first one's share left: enough to be refused in time.
      co_return co_await connect_in_turn(stream, c.endpoints, in(scaled(600ms)));
    }());
    EXPECT_EQ(error, c.error) << error.message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(5s)) << "the limit covers all addresses";
  }
}

// A try ended while its address drops packets ends the attempt: the next address, which would
// answer, is never connected to (a Reconnect must not reach the server afterwards). Ended three
// ways: the coroutine's cancellation (made not to throw at the next co_await, so that only the
// check after the try guards the next address), the socket closed under the try (what a
// connection's teardown does, which leaves no cancellation state), and the caller's stop check.
TEST(ConnectInTurn, EndedTryEndsTheAttempt) {
  enum class Ending { cancel, socket_closed, stop_check };
  const struct {
    const char* name;
    Ending ending;
  } cases[] = {
      {"cancelled", Ending::cancel},
      {"socket closed under the try", Ending::socket_closed},
      {"stopped by the caller", Ending::stop_check},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlackHoleListener hole;
    asio::io_context io;
    // Listening but never accepting: a connection would still complete and wait in its backlog.
    tcp::acceptor next(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::vector<tcp::endpoint> endpoints{hole.endpoint(), next.local_endpoint()};
    asio::cancellation_signal cancel;
    boost::beast::tcp_stream stream(io);
    std::atomic<bool> stop{false};
    std::optional<boost::system::error_code> error;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await asio::this_coro::throw_if_cancelled(false);
          std::function<bool()> stopped = [&stop] { return stop.load(); };
          error = co_await connect_in_turn(stream, endpoints, in(1200ms), std::move(stopped));
        },
        asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    asio::steady_timer later(io, 200ms);
    later.async_wait([&](boost::system::error_code) {
      switch (c.ending) {
        case Ending::cancel: cancel.emit(asio::cancellation_type::terminal); break;
        case Ending::socket_closed: stream.socket().close(); break;
        case Ending::stop_check: stop = true; break;  // seen once the first try runs out of time
      }
    });
    io.run();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, asio::error::operation_aborted) << error->message();
    next.non_blocking(true);
    boost::system::error_code accepted;
    tcp::socket peer(io);
    next.accept(peer, accepted);
    EXPECT_EQ(accepted, asio::error::would_block) << "the next address was connected to after the try ended";
  }
}

// The HTTP request step goes through both: a host whose first address drops packets is reached
// on its second one, within the request's limit.
TEST(ConnectInTurn, HttpRequestReachesTheWorkingAddress) {
  BlackHoleListener hole;
  test_support::TestHttpServer server(std::nullopt, {});
  ScriptedResolver resolver({hole.endpoint(), endpoint_of(server.url("/"))});
  HttpRequestSpec spec;
  spec.url = "http://twofold.test/api/news";
  spec.timeout = scaled(3s);
  auto outcome = run(send_api_request(std::move(spec)));
  EXPECT_TRUE(outcome.ok()) << outcome.error_text();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0][boost::beast::http::field::host], "twofold.test");
}

TEST(ConnectInTurn, HttpRequestWithAHangingLookupFailsInTime) {
  ScriptedResolver resolver;
  HttpRequestSpec spec;
  spec.url = "http://hangs.test/api/news";
  spec.timeout = 500ms;
  auto started = std::chrono::steady_clock::now();
  auto outcome = run(send_api_request(std::move(spec)));
  EXPECT_EQ(outcome.error_text(),
            "HTTP request failed: error sending request for url (http://hangs.test/api/news): operation timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, scaled(3s));
}

}  // namespace
}  // namespace tw::net
