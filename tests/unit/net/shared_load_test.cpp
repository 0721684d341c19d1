// Values built once on a thread of their own: shared, rebuilt after a failure or for another key,
// and waited for without holding a runtime thread, so a cancel or a stop ends the wait at once.
#include "net/shared_load.hpp"

#include "runtime/io_pool.hpp"
#include "runtime/task.hpp"
#include "support/time_limits.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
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
      ++started_;
      std::unique_lock lock(mutex_);
      released_.wait(lock, [this] { return !held_; });
      lock.unlock();
      ++finished_;
      if (fails) return std::string("no roots");
      return std::make_shared<int>(value);
    };
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }
  [[nodiscard]] int started() const { return started_; }

 private:
  std::atomic<int> started_{0};
  std::atomic<int> finished_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_;
};

class SharedLoadTest : public ::testing::Test {
 protected:
  // Runs one get() on the pool and hands back its result.
  std::future<Load::Result> get(std::string key, Load::Build build, runtime::Task* task = nullptr) {
    auto promise = std::make_shared<std::promise<Load::Result>>();
    auto future = promise->get_future();
    auto started = runtime::spawn_task(pool_.executor(), [this, key, build, promise]() -> boost::asio::awaitable<void> {
      std::string k = key;
      Load::Build b = build;
      promise->set_value(co_await load_.get(std::move(k), std::move(b)));
    });
    if (task) *task = started;
    return future;
  }

  static int value_of(std::future<Load::Result>& pending) {
    EXPECT_EQ(pending.wait_for(scaled(2s)), std::future_status::ready);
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
// build still runs, other work goes on, and the build's value is kept for the next caller.
TEST_F(SharedLoadTest, CancelledWaitEndsWhileTheBuildRunsAndItsValueIsKept) {
  Builds builds(true);
  runtime::Task waiting;
  auto pending = get("roots", builds.make(7), &waiting);
  ASSERT_TRUE(tw::test::eventually([&] { return builds.started() == 1; }, 2s));
  waiting.cancel();
  ASSERT_TRUE(waiting.wait_for(scaled(100ms))) << "the cancel waited for the build";
  EXPECT_EQ(waiting.failure(), nullptr);

  auto second = get("roots", builds.make(8));
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "answered before the build ended";
  builds.release();
  EXPECT_EQ(value_of(second), 7);
  EXPECT_EQ(builds.started(), 1) << "a second caller waits for the build under way";
}

TEST_F(SharedLoadTest, StopEndsTheWaitWithWhatChanged) {
  for (const bool sender_gone : {false, true}) {
    SCOPED_TRACE(sender_gone ? "stop sender gone" : "stop raised");
    Builds builds(true);
    auto stop = runtime::make_watch(false);
    std::promise<std::variant<bool, Load::Result>> ended;
    auto outcome = ended.get_future();
    runtime::spawn_task(pool_.executor(), [&, receiver = stop.second]() mutable -> boost::asio::awaitable<void> {
      std::string key = sender_gone ? "gone" : "raised";
      Load::Build build = builds.make(1);
      ended.set_value(co_await load_.get(std::move(key), std::move(build), receiver));
    });
    ASSERT_TRUE(tw::test::eventually([&] { return builds.started() == 1; }, 2s));
    EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout) << "ended before the stop";
    if (sender_gone) {
      auto gone = std::move(stop.first);
    } else {
      stop.first.send(true);
    }
    ASSERT_EQ(outcome.wait_for(scaled(100ms)), std::future_status::ready) << "the stop waited for the build";
    auto woke = outcome.get();
    ASSERT_EQ(woke.index(), 0u);
    EXPECT_EQ(std::get<0>(woke), !sender_gone);
    builds.release();
  }
}

}  // namespace
}  // namespace tw::net
