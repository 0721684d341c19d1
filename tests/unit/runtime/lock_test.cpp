// Asynchronous mutex and readers-writer lock: exclusion, sharing and first-come order.
#include "runtime/async_mutex.hpp"
#include "runtime/async_rwlock.hpp"
#include "support/time_limits.hpp"
#include "test_support.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tw::runtime::testing {
namespace {

using LockTest = RuntimeTest;

// Appends to a log from several tasks without racing.
class Log {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy taken under the lock, so the caller can read it while tasks keep appending.
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// 8 tasks × 200 read-modify-write steps must give exactly 1600. Two holders at once would either
// lose an update or trip the `inside` counter.
TEST_F(LockTest, MutexExcludesUnderContention) {
  AsyncMutex<int> counter(0);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<Task> tasks;
  for (int t = 0; t < 8; ++t)
    tasks.push_back(start([&]() -> net::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto guard = co_await counter.lock();
        // A non-zero value before the increment means another task holds a guard at the same time.
        if (inside.fetch_add(1) != 0) overlap = true;
        int seen = *guard;
        // On i = 0, 16, 32, … the task suspends while holding the guard, giving the others a
        // chance to run and contend for the lock.
        if (i % 16 == 0) co_await sleep_for(std::chrono::microseconds(50));  // hold across a wait
        *guard = seen + 1;
        inside.fetch_sub(1);
      }
    }));
  for (auto& task : tasks) ASSERT_TRUE(task.wait_for(deadline));
  EXPECT_FALSE(overlap);
  // try_lock gives an optional guard; value() unwraps it and * reads the int.
  EXPECT_EQ(*counter.try_lock().value(), 1600);
}

TEST_F(LockTest, MutexServesWaitersInArrivalOrder) {
  AsyncMutex<std::vector<int>> order;
  // The test holds the lock itself, so every task below must queue.
  auto held = order.try_lock();
  ASSERT_TRUE(held);
  std::vector<Task> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(start([&, i]() -> net::awaitable<void> {
      auto guard = co_await order.lock();
      guard->push_back(i);
    }));
    // Each task is started only after the previous one is counted as waiting, so arrival order is
    // 0..4.
    ASSERT_TRUE(eventually([&] { return order.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  EXPECT_FALSE(order.try_lock()) << "try_lock barged past waiters";
  // Releasing the guard hands the lock to the oldest waiter, and each release after that to the
  // next.
  held.reset();
  for (auto& task : tasks) ASSERT_TRUE(task.wait_for(deadline));
  EXPECT_EQ(*order.try_lock().value(), (std::vector<int>{0, 1, 2, 3, 4}));
}

// A cancelled waiter queued ahead of another must leave the queue. `next` must then get the lock
// and write 1, or it times out.
TEST_F(LockTest, CancelledMutexWaiterDoesNotHoldTheLock) {
  AsyncMutex<int> mutex(0);
  auto held = mutex.try_lock();
  Task cancelled = start([&]() -> net::awaitable<void> { auto guard = co_await mutex.lock(); });
  Task next = start([&]() -> net::awaitable<void> {
    co_await sleep_for(settle / 2);  // queue behind the one to be cancelled
    auto guard = co_await mutex.lock();
    *guard = 1;
  });
  pause();
  cancelled.cancel();
  ASSERT_TRUE(cancelled.wait_for(deadline));
  held.reset();
  ASSERT_TRUE(next.wait_for(deadline));
  EXPECT_EQ(*mutex.try_lock().value(), 1);
}

// Two read guards coexist, and a writer is refused while either is held. The writer below must
// stay parked until the second reader leaves.
TEST_F(LockTest, ReadersShareAndWriterExcludes) {
  AsyncRwLock<int> lock(5);
  auto first = lock.try_read();
  auto second = lock.try_read();
  ASSERT_TRUE(first && second) << "readers must share";
  EXPECT_EQ(**first, 5);
  EXPECT_FALSE(lock.try_write()) << "writer entered beside readers";

  Task writer = start([&]() -> net::awaitable<void> {
    auto guard = co_await lock.write();
    *guard = 6;
  });
  pause();
  EXPECT_FALSE(writer.ended());
  first.reset();
  pause();
  EXPECT_FALSE(writer.ended()) << "writer entered while a reader still holds";
  second.reset();
  ASSERT_TRUE(writer.wait_for(deadline));
  // The first * unwraps the optional guard; the second reads the value.
  EXPECT_EQ(**lock.try_read(), 6);

  // While a writer holds the lock, neither a reader nor a second writer gets in.
  auto writing = lock.try_write();
  ASSERT_TRUE(writing);
  EXPECT_FALSE(lock.try_read()) << "reader entered beside a writer";
  EXPECT_FALSE(lock.try_write());
}

// A writer waiting behind readers holds back readers that come later, and each group is
// served in arrival order: R1 holds; then W1, R2, R3, W2, R4 arrive.
TEST_F(LockTest, RwLockIsFirstComeFirstServedAndDoesNotStarveWriters) {
  // Expected log: W1+ W1-, then R2 and R3 overlapping, then W2+ W2-, then R4. That is 10 entries,
  // an enter and a leave for each of the five requests.
  AsyncRwLock<int> lock(0);
  Log log;
  auto r1 = lock.try_read();
  ASSERT_TRUE(r1);
  struct Request {
    std::string name;
    bool write;
  };
  const std::vector<Request> requests = {
      {"W1", true}, {"R2", false}, {"R3", false}, {"W2", true}, {"R4", false}};
  std::vector<Task> tasks;
  // Readers that share the lock stay inside until both are in (or a deadline passes), so a
  // busy machine cannot make them look one after the other.
  std::atomic<int> readers_inside{0};
  std::size_t queued = 0;
  for (const auto& request : requests) {
    tasks.push_back(start([&, request]() -> net::awaitable<void> {
      if (request.write) {
        auto guard = co_await lock.write();
        log.add(request.name + "+");
        // Writers hold for settle/3, so a request wrongly let in during a write would log between
        // its + and -.
        co_await sleep_for(settle / 3);
        log.add(request.name + "-");
      } else {
        auto guard = co_await lock.read();
        log.add(request.name + "+");
        ++readers_inside;
        const auto limit = std::chrono::steady_clock::now() + tw::test::scaled(settle * 3);
        // R4 is exempt because it runs alone after W2. Waiting for a partner that never comes
        // would only stall it until the limit; scaled() stretches the limit on slow machines.
        while (request.name != "R4" && readers_inside.load() < 2 && std::chrono::steady_clock::now() < limit) {
          co_await sleep_for(std::chrono::milliseconds(1));
        }
        --readers_inside;
        log.add(request.name + "-");
      }
    }));
    ++queued;
    // Each request must be counted as waiting before the next starts, so the queue order matches
    // the list.
    ASSERT_TRUE(eventually([&] { return lock.waiting() == queued; }));
  }
  // With W1 queued, a new reader is refused even though only R1 holds the lock.
  EXPECT_FALSE(lock.try_read()) << "a new reader overtook the waiting writer";
  // No queued request has entered while R1 still holds the lock.
  EXPECT_TRUE(log.entries().empty());
  r1.reset();
  for (auto& task : tasks) ASSERT_TRUE(task.wait_for(deadline));

  auto entries = log.entries();
  auto at = [&](const std::string& e) {
    // Gives the index of an entry, or entries.size() when it is missing.
    return std::find(entries.begin(), entries.end(), e) - entries.begin();
  };
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries[0], "W1+");
  EXPECT_EQ(entries[1], "W1-");
  // R2 and R3 share, both inside before either leaves.
  EXPECT_LT(std::max(at("R2+"), at("R3+")), std::min(at("R2-"), at("R3-")));
  EXPECT_GT(at("W2+"), std::max(at("R2-"), at("R3-")));
  // Nothing runs between W2 entering and leaving.
  EXPECT_EQ(at("W2-"), at("W2+") + 1);
  EXPECT_GT(at("R4+"), at("W2-"));
}

}  // namespace
}  // namespace tw::runtime::testing
