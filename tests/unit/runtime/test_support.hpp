// Shared helpers of the runtime tests: a 4-thread pool and blocking runs of coroutines.
#pragma once

#include "runtime/io_pool.hpp"
#include "runtime/task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace tw::runtime::testing {

namespace net = boost::asio;
using namespace std::chrono_literals;

// Long enough for a woken coroutine to run on an idle pool; used only to show that something
// did NOT happen.
inline constexpr auto settle = 30ms;
// Upper bound for something that must happen; far above what it takes.
inline constexpr auto deadline = 20s;

class RuntimeTest : public ::testing::Test {
 protected:
  IoPool pool_{4};

  template <typename Make>
  Task start(Make make) {
    return spawn_task(pool_.executor(), std::move(make));
  }

  // Runs a coroutine to its end and rethrows what it threw.
  template <typename Make>
  void run(Make make) {
    Task task = start(std::move(make));
    ASSERT_TRUE(task.wait_for(deadline)) << "task did not end";
    if (auto failure = task.failure()) std::rethrow_exception(failure);
  }

  static void pause() { std::this_thread::sleep_for(settle); }

  // Waits (up to the deadline) until `condition` holds: for steps that must have happened,
  // such as a task parking in a queue, where a fixed pause is too short on a busy machine.
  template <typename Condition>
  static bool eventually(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

inline net::awaitable<void> sleep_for(std::chrono::steady_clock::duration delay) {
  net::steady_timer timer(co_await net::this_coro::executor, delay);
  co_await timer.async_wait(net::use_awaitable);
}

}  // namespace tw::runtime::testing
