// Task owner: cancellation reaches every kind of wait, failures are reported, joins end.
#include "runtime/runtime.hpp"
#include "test_support.hpp"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

namespace tw::runtime::testing {
namespace {

using TaskTest = RuntimeTest;

// Everything a task can wait on, each made to block forever.
struct Blockers {
  // Puts each blocker into its blocking state: the full channel's single slot is filled, and the
  // mutex and write lock are taken by guards kept in the struct, so they stay held while the
  // struct lives. The `value()` calls rely on the fresh locks being free.
  Blockers() {
    EXPECT_TRUE(full_tx.try_send(0));
    write_held.emplace(std::move(rwlock.try_write().value()));
    mutex_held.emplace(std::move(mutex.try_lock().value()));
  }
  // Capacity 1 but never sent to, so a receive on it waits.
  std::pair<Sender<int>, Receiver<int>> empty = make_channel<int>(1);
  std::pair<Sender<int>, Receiver<int>> full = make_channel<int>(1);
  // Declared after `full`, so the reference binds to an already constructed member.
  Sender<int>& full_tx = full.first;
  std::pair<WatchSender<bool>, WatchReceiver<bool>> signal = make_watch<bool>(false);
  Notify notify;
  AsyncMutex<int> mutex{0};
  AsyncRwLock<int> rwlock{0};
  // Declared after the locks, so these guards are destroyed first and release them before the
  // locks themselves go.
  std::optional<AsyncMutex<int>::Guard> mutex_held;
  std::optional<AsyncRwLock<int>::WriteGuard> write_held;
};

TEST_F(TaskTest, CancelInterruptsEveryKindOfWait) {
  Blockers b;
  // Sleeps an hour so that joining it blocks; it is cancelled at the end of the test.
  Task never = start([]() -> net::awaitable<void> { co_await sleep_for(std::chrono::hours(1)); });
  // Each entry pairs a trace name with a factory that makes a fresh awaitable on every call.
  const std::vector<std::pair<std::string, std::function<net::awaitable<void>()>>> waits = {
      {"receive", [&]() -> net::awaitable<void> { co_await b.empty.second.receive(); }},
      {"send on full", [&]() -> net::awaitable<void> { co_await b.full_tx.send(1); }},
      {"changed", [&]() -> net::awaitable<void> { co_await b.signal.second.changed(); }},
      {"wait_until_set", [&]() -> net::awaitable<void> { co_await wait_until_set(b.signal.second); }},
      {"notified", [&]() -> net::awaitable<void> { co_await b.notify.notified(); }},
      {"mutex", [&]() -> net::awaitable<void> { co_await b.mutex.lock(); }},
      {"read", [&]() -> net::awaitable<void> { co_await b.rwlock.read(); }},
      {"write", [&]() -> net::awaitable<void> { co_await b.rwlock.write(); }},
      {"join", [&]() -> net::awaitable<void> { co_await never.join(); }},
  };
  for (const auto& [name, wait] : waits) {
    SCOPED_TRACE(name);
    std::atomic<bool> passed{false};
    // `wait` is copied so the task owns its function; the rest is captured by reference, which is
    // fine because each task is waited for before the loop moves on.
    Task task = start([&, wait = wait]() -> net::awaitable<void> {
      co_await wait();
      passed = true;
    });
    // Gives the task time to reach its wait; `ended()` still false then shows that the wait
    // blocks.
    pause();
    ASSERT_FALSE(task.ended()) << "the wait did not block";
    task.cancel();
    ASSERT_TRUE(task.wait_for(deadline)) << "cancel did not interrupt the wait";
    EXPECT_FALSE(passed);
    EXPECT_EQ(task.failure(), nullptr) << "cancellation reported as a failure";
  }
  never.cancel();
  EXPECT_TRUE(never.wait_for(deadline));
  // Nothing was taken by the cancelled waits.
  EXPECT_EQ(b.full.second.try_receive(), 0);
  // The full channel held only the 0 from the constructor, so an empty second receive shows that
  // the cancelled send of 1 was never queued.
  EXPECT_EQ(b.full.second.try_receive(), std::nullopt) << "a cancelled send still delivered";
}

// The cancel is issued while the task is still spinning before its first `co_await`, so the
// pending cancel must stop it at that first wait.
TEST_F(TaskTest, CancelBeforeTheFirstWaitStopsAtThatWait) {
  std::atomic<bool> passed{false};
  std::atomic<bool> go{false};
  Notify notify;
  Task task = start([&]() -> net::awaitable<void> {
    while (!go) std::this_thread::yield();
    // `notify` is never notified, so only the cancellation can end this wait.
    co_await notify.notified();
    passed = true;
  });
  task.cancel();
  go = true;
  ASSERT_TRUE(task.wait_for(deadline));
  EXPECT_FALSE(passed);
}

TEST_F(TaskTest, FailureIsReportedOnceAndJoinersWake) {
  std::atomic<int> reports{0};
  Task failing = spawn_task(
      pool_.executor(),
      []() -> net::awaitable<void> {
        // The sleep lets the joiner normally be parked in `join` before the throw.
        co_await sleep_for(settle);
        throw std::runtime_error("boom");
      },
      [&](std::exception_ptr failure) {
        try {
          std::rethrow_exception(failure);
        } catch (const std::runtime_error& error) {
          // Only the expected exception is counted, so `reports == 1` shows that the handler ran
          // exactly once with the task's own failure.
          if (std::string(error.what()) == "boom") ++reports;
        }
      });
  std::atomic<bool> joined{false};
  // Captures `failing` by value, so the joiner waits on its own copy of the handle.
  Task joiner = start([&, failing]() -> net::awaitable<void> {
    co_await failing.join();
    joined = true;
  });
  ASSERT_TRUE(joiner.wait_for(deadline));
  EXPECT_TRUE(joined);
  EXPECT_TRUE(failing.ended());
  EXPECT_NE(failing.failure(), nullptr);
  EXPECT_EQ(reports, 1);
}

// Operation-aborted errors count as cancellation; other exceptions and a null pointer do not.
TEST(TaskCancellation, IsRecognised) {
  EXPECT_TRUE(is_cancellation(std::make_exception_ptr(
      boost::system::system_error(boost::asio::error::operation_aborted))));
  EXPECT_FALSE(is_cancellation(std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_FALSE(is_cancellation(nullptr));
}

}  // namespace
}  // namespace tw::runtime::testing
