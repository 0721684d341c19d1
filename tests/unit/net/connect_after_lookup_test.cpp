// A connect that is cancelled or runs out of time while its name lookup is out ends there: the
// lookup's late answer never opens a socket (WebSocket connection and HTTP request step).
#include "net/http_request.hpp"
#include "net/ws_connection.hpp"

#include "scripted_resolver.hpp"
#include "support/time_limits.hpp"
#include "test_listeners.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace tw::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using test_support::HoldingRelay;
using test_support::ScriptedResolver;
using tw::test::scaled;

enum class Transport { websocket, http };
enum class Ending { cancel, time_limit };

struct Case {
  const char* name;
  Transport transport;
  Ending ending;
};

asio::awaitable<std::string> attempt_steps(Transport transport, std::string host_and_port,
                                           std::chrono::steady_clock::duration limit) {
  if (transport == Transport::websocket) {
    WsOptions options;
    options.connect_timeout = limit;
    auto connected = co_await WsConnection::connect("ws://" + host_and_port + "/api/ws/alerts?api_key=k", options);
    co_return connected ? std::string("connected") : connected.error();
  }
  HttpRequestSpec spec;
  spec.url = "http://" + host_and_port + "/api/news";
  spec.timeout = limit;
  auto outcome = co_await send_api_request(std::move(spec));
  co_return outcome.ok() ? std::string("connected") : outcome.error_text();
}

// The attempt's error text, "connected", or "cancelled" when it ended by its cancellation. The
// exception stays on the attempt's thread (ThreadSanitizer cannot follow an exception handed to
// another thread by the standard library).
asio::awaitable<std::string> attempt(Transport transport, std::string host_and_port,
                                     std::chrono::steady_clock::duration limit) {
  try {
    co_return co_await attempt_steps(transport, std::move(host_and_port), limit);
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::operation_aborted) throw;
  }
  co_return std::string("cancelled");
}

TEST(NameLookupThenConnect, CancelledOrTimedOutAttemptNeverConnectsWhenTheAnswerComes) {
  const Case cases[] = {
      {"WebSocket, cancelled", Transport::websocket, Ending::cancel},
      {"WebSocket, connect limit", Transport::websocket, Ending::time_limit},
      {"HTTP, cancelled", Transport::http, Ending::cancel},
      {"HTTP, request limit", Transport::http, Ending::time_limit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server the late answer names: it counts every TCP connection made to it.
    HoldingRelay server(9);
    const asio::ip::tcp::endpoint server_address(asio::ip::make_address("127.0.0.1"), server.port());
    ScriptedResolver resolver({}, {server_address});
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    asio::cancellation_signal cancel;
    // A lookup thread must take the lookup within the limit: one whose waiter has gone is dropped unrun.
    const auto limit = c.ending == Ending::cancel ? std::chrono::steady_clock::duration(30s) : scaled(300ms);
    auto ended = asio::co_spawn(io, attempt(c.transport, "hangs.test:" + std::to_string(server.port()), limit),
                                asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    ASSERT_TRUE(resolver.wait_hanging(1));
    if (c.ending == Ending::cancel) {
      asio::post(io, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    }
    ASSERT_EQ(ended.wait_for(scaled(5s)), std::future_status::ready);
    const auto text = ended.get();
    if (c.ending == Ending::cancel) {
      EXPECT_EQ(text, "cancelled");
    } else {
      EXPECT_THAT(text, HasSubstr("timed out"));
    }
    resolver.release();  // the late answer, naming the server
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.accepted(), 0) << "a connection was opened after the attempt ended";
    work.reset();
    runner.join();
  }
}

// The hardest turn: the lookup's answer is already queued when the cancel comes, so the connect
// steps run once more before the cancelled wait unwinds. The cancel must reach them in its own
// turn: the answer then opens no socket.
TEST(NameLookupThenConnect, WebSocketCancelledAsItsAnswerArrivesNeverConnects) {
  HoldingRelay server(9);
  const asio::ip::tcp::endpoint server_address(asio::ip::make_address("127.0.0.1"), server.port());
  ScriptedResolver resolver({}, {server_address});
  asio::io_context io;  // one thread: what is queued runs in order
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  asio::cancellation_signal cancel;
  auto ended = asio::co_spawn(io, attempt(Transport::websocket, "hangs.test:" + std::to_string(server.port()), 30s),
                              asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  ASSERT_TRUE(resolver.wait_hanging(1));
  asio::post(io, [&] {
    resolver.release();
    std::this_thread::sleep_for(scaled(300ms));  // the answer is now queued behind this job
    cancel.emit(asio::cancellation_type::terminal);
  });
  ASSERT_EQ(ended.wait_for(scaled(5s)), std::future_status::ready);
  EXPECT_EQ(ended.get(), "cancelled");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server.accepted(), 0) << "the answer opened a connection after the cancel";
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace tw::net
