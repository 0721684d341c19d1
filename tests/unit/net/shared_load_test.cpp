// Values built once on a thread of their own: shared, rebuilt after a failure or for another key,
// a throwing build reported as its error, and waited for without holding a runtime thread, so a
// cancel, a stop or the caller's deadline ends the wait while the build still runs.
#include "net/shared_load.hpp"

#include "runtime/io_pool.hpp"
#include "runtime/task.hpp"
#include "support/time_limits.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <new>
#include <system_error>
#include <mutex>
#include <thread>

namespace tw::net {
namespace {

using namespace std::chrono_literals;
using tw::test::scaled;
using Load = SharedLoad<int>;

// A build that counts its runs and, while held, blocks until let go.
class Builds {
 public:
  explicit Builds(bool held = false) : held_(held) {}
  // A build may still be on its thread when its waiter has gone.
  ~Builds() {
    release();
    while (finished_ != started_) std::this_thread::sleep_for(1ms);
  }
  Load::Build make(int value, bool fails = false) {
    return [this, value, fails]() -> Load::Result {
      run();
      if (fails) return std::string("no roots");
      return std::make_shared<int>(value);
    };
  }
  // A build that throws what `raise` throws.
  Load::Build throwing(std::function<void()> raise) {
    return [this, raise = std::move(raise)]() -> Load::Result {
      run();
      raise();
      return std::make_shared<int>(0);
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  [[nodiscard]] int started() const { return started_; }
  [[nodiscard]] int finished() const { return finished_; }

 private:
  void run() {
    ++started_;
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
    lock.unlock();
    ++finished_;
  }

  std::atomic<int> started_{0};
  std::atomic<int> finished_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_;
};

// Long enough for any machine: a wait that reaches it hangs.
constexpr auto hang_guard = 20s;

class SharedLoadTest : public ::testing::Test {
 protected:
  // Runs one get() on the pool, waiting at most `limit`, and hands back how it ended.
  std::future<Load::Outcome> wait(std::string key, Load::Build build, std::chrono::milliseconds limit,
                                  runtime::Task* task = nullptr) {
    auto promise = std::make_shared<std::promise<Load::Outcome>>();
    auto future = promise->get_future();
    auto started =
        runtime::spawn_task(pool_.executor(), [this, key, build, limit, promise]() -> boost::asio::awaitable<void> {
          std::string k = key;
          Load::Build b = build;
          const auto deadline = std::chrono::steady_clock::now() + limit;
          promise->set_value(co_await load_.get(std::move(k), std::move(b), deadline));
        });
    if (task) *task = started;
    return future;
  }

  // The same with no deadline to speak of, handing back the build's result.
  std::future<Load::Result> get(std::string key, Load::Build build, runtime::Task* task = nullptr) {
    auto promise = std::make_shared<std::promise<Load::Result>>();
    auto future = promise->get_future();
    auto started = runtime::spawn_task(pool_.executor(), [this, key, build, promise]() -> boost::asio::awaitable<void> {
      std::string k = key;
      Load::Build b = build;
      auto outcome = co_await load_.get(std::move(k), std::move(b), std::chrono::steady_clock::now() + 3600s);
      if (outcome.index() == 1) {
        promise->set_value(std::get<1>(std::move(outcome)));
      } else {
        promise->set_value(std::string("the wait ended without a result"));
      }
    });
    if (task) *task = started;
    return future;
  }

  // Returns once every task started before has run up to its first wait: the pool's one thread
  // runs them in the order they were started.
  void settle() {
    std::promise<void> ran;
    auto done = ran.get_future();
    runtime::spawn_task(pool_.executor(), [&ran]() -> boost::asio::awaitable<void> {
      ran.set_value();
      co_return;
    });
    ASSERT_EQ(done.wait_for(hang_guard), std::future_status::ready);
  }

  static bool ready(std::future<Load::Result>& pending) {
    return pending.wait_for(scaled(2s)) == std::future_status::ready;
  }

  static int value_of(std::future<Load::Result>& pending) {
    EXPECT_TRUE(ready(pending));
    auto result = pending.get();
    EXPECT_TRUE(result) << result.error();
    return result ? **result : -1;
  }

  runtime::IoPool pool_{1};
  Load load_;
};

TEST_F(SharedLoadTest, BuiltOnceForAKeyAndAgainForAnotherOrAfterAFailure) {
  Builds builds;
  auto first = get("a", builds.make(1));
  EXPECT_EQ(value_of(first), 1);
  auto again = get("a", builds.make(2));
  EXPECT_EQ(value_of(again), 1) << "the kept value is shared";
  EXPECT_EQ(builds.started(), 1);

  auto other = get("b", builds.make(3));
  EXPECT_EQ(value_of(other), 3);
  EXPECT_EQ(builds.started(), 2);

  auto failed = get("c", builds.make(0, true));
  ASSERT_EQ(failed.wait_for(scaled(2s)), std::future_status::ready);
  auto result = failed.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no roots");
  auto retried = get("c", builds.make(4));
  EXPECT_EQ(value_of(retried), 4) << "a failed build is tried again";
  EXPECT_EQ(builds.started(), 4);
}

// The build holds its own thread, never the pool's only one: a cancelled wait ends while the
// build is still held, other work goes on, and the build's value is kept for the next caller.
TEST_F(SharedLoadTest, CancelledWaitEndsWhileTheBuildRunsAndItsValueIsKept) {
  Builds builds(true);
  runtime::Task waiting;
  auto pending = get("roots", builds.make(7), &waiting);
  ASSERT_TRUE(tw::test::eventually([&] { return builds.started() == 1; }, 2s));
  waiting.cancel();
  ASSERT_TRUE(waiting.wait_for(hang_guard)) << "the cancel waited for the build";
  EXPECT_EQ(builds.finished(), 0) << "the build is held until released below";
  EXPECT_EQ(waiting.failure(), nullptr);

  auto second = get("roots", builds.make(8));
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "answered before the build ended";
  builds.release();
  EXPECT_EQ(value_of(second), 7);
  EXPECT_EQ(builds.started(), 1) << "a second caller waits for the build under way";
}

// The caller's deadline ends its wait, not the build: the next caller gets the value.
TEST_F(SharedLoadTest, DeadlineEndsTheWaitAndTheBuildGoesOn) {
  Builds builds(true);
  const auto begun = std::chrono::steady_clock::now();
  auto late = wait("roots", builds.make(5), 100ms);
  ASSERT_EQ(late.wait_for(hang_guard), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 100ms);
  EXPECT_EQ(late.get().index(), 2u) << "not ended by the deadline";
  EXPECT_EQ(builds.finished(), 0);

  auto next = get("roots", builds.make(6));
  builds.release();
  EXPECT_EQ(value_of(next), 5);
  EXPECT_EQ(builds.started(), 1);

  auto past = wait("roots", builds.make(7), -1ms);
  ASSERT_EQ(past.wait_for(hang_guard), std::future_status::ready);
  auto kept = past.get();
  ASSERT_EQ(kept.index(), 1u) << "a kept value is handed out even with no time left";
  ASSERT_TRUE(std::get<1>(kept));
  EXPECT_EQ(**std::get<1>(kept), 5);
}

// A build that throws, on the loader's own thread, reaches every waiter as its error; the
// program goes on and the next call builds again.
TEST_F(SharedLoadTest, ThrowingBuildIsEveryWaitersErrorAndIsTriedAgain) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string error;
  };
  const Case cases[] = {
      {"system error", [] { throw std::system_error(std::make_error_code(std::errc::io_error), "context"); },
       std::system_error(std::make_error_code(std::errc::io_error), "context").what()},
      {"no memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"not an exception class", [] { throw 42; }, "build failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Builds builds(true);
    auto first = get(c.name, builds.throwing(c.raise));
    auto second = get(c.name, builds.make(1));
    ASSERT_TRUE(tw::test::eventually([&] { return builds.started() == 1; }, 2s));
    settle();  // both wait for the build under way
    builds.release();
    for (auto* waiter : {&first, &second}) {
      ASSERT_TRUE(ready(*waiter));
      auto result = waiter->get();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
    auto again = get(c.name, builds.make(9));
    EXPECT_EQ(value_of(again), 9) << "a build that threw is tried again";
    EXPECT_EQ(builds.started(), 2);
  }
}

TEST_F(SharedLoadTest, StopEndsTheWaitWithWhatChanged) {
  for (const bool sender_gone : {false, true}) {
    SCOPED_TRACE(sender_gone ? "stop sender gone" : "stop raised");
    Builds builds(true);
    auto stop = runtime::make_watch(false);
    std::promise<Load::Outcome> ended;
    auto outcome = ended.get_future();
    runtime::spawn_task(pool_.executor(), [&, receiver = stop.second]() mutable -> boost::asio::awaitable<void> {
      std::string key = sender_gone ? "gone" : "raised";
      Load::Build build = builds.make(1);
      const auto deadline = std::chrono::steady_clock::now() + 3600s;
      ended.set_value(co_await load_.get(std::move(key), std::move(build), deadline, &receiver));
    });
    ASSERT_TRUE(tw::test::eventually([&] { return builds.started() == 1; }, 2s));
    EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout) << "ended before the stop";
    if (sender_gone) {
      auto gone = std::move(stop.first);
    } else {
      stop.first.send(true);
    }
    ASSERT_EQ(outcome.wait_for(hang_guard), std::future_status::ready) << "the stop waited for the build";
    EXPECT_EQ(builds.finished(), 0) << "the build is held until released below";
    auto woke = outcome.get();
    ASSERT_EQ(woke.index(), 0u);
    EXPECT_EQ(std::get<0>(woke), !sender_gone);
    builds.release();
  }
}

}  // namespace
}  // namespace tw::net
