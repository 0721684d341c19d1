// Watched value: change reporting, subscription, and a gone sender counting as set.
#include "runtime/watch.hpp"
#include "test_support.hpp"

#include <atomic>
#include <vector>

namespace tw::runtime::testing {
namespace {

using WatchTest = RuntimeTest;

// The initial value is not a change. Two sends made before anyone looks give a single change that
// reads the newest value, 3.
TEST_F(WatchTest, ChangedReportsEachNewValueOnce) {
  auto [tx, rx] = make_watch<int>(pool_.executor(), 1);
  EXPECT_FALSE(rx.has_changed()) << "the initial value is not a change";
  EXPECT_EQ(rx.borrow(), 1);
  tx.send(2);
  tx.send(3);
  EXPECT_TRUE(rx.has_changed());
  run([&]() -> net::awaitable<void> {
    EXPECT_TRUE(co_await rx.changed());
    EXPECT_EQ(rx.borrow(), 3) << "only the newest value is kept";
  });
  // Awaiting `changed()` marked the newest value as seen.
  EXPECT_FALSE(rx.has_changed());
}

// Each of the five tasks waits on its own receiver copy, and one send must wake all five.
TEST_F(WatchTest, SendWakesEveryWaitingReceiver) {
  auto [tx, rx] = make_watch<int>(0);
  std::atomic<int> woken{0};
  std::vector<Task> waiters;
  for (int i = 0; i < 5; ++i)
    waiters.push_back(start([&, copy = rx]() mutable -> net::awaitable<void> {
      if (co_await copy.changed() && copy.borrow() == 9) ++woken;
    }));
  // After the pause, `woken` still at 0 shows that no waiter passes before the send.
  pause();
  EXPECT_EQ(woken, 0);
  tx.send(9);
  for (auto& waiter : waiters) ASSERT_TRUE(waiter.wait_for(deadline));
  EXPECT_EQ(woken, 5);
}

// A receiver made by `subscribe()` starts at the current value 4 with no change pending, while
// `rx`, made before the send, still has one.
TEST_F(WatchTest, SubscriberStartsAtTheCurrentValue) {
  auto [tx, rx] = make_watch<int>(0);
  tx.send(4);
  auto late = tx.subscribe();
  EXPECT_EQ(late.borrow(), 4);
  EXPECT_FALSE(late.has_changed());
  EXPECT_TRUE(rx.has_changed());
}

// The value sent before the sender went away is reported first; after that `changed()` yields
// false on every call.
TEST_F(WatchTest, GoneSenderEndsChangedAfterTheLastValue) {
  auto [tx, rx] = make_watch<int>(0);
  tx.send(1);
  { auto gone = std::move(tx); }
  run([&]() -> net::awaitable<void> {
    EXPECT_TRUE(co_await rx.changed()) << "a value sent before closing is still reported";
    EXPECT_FALSE(co_await rx.changed());
    EXPECT_FALSE(co_await rx.changed()) << "closed stays closed";
  });
  EXPECT_TRUE(rx.is_closed());
}

// The shutdown signal: set by true, and by its sender going away; not by a copy going away.
TEST_F(WatchTest, SignalCountsAsSetWhenTrueOrClosed) {
  // `act` changes the optional sender; `set` is the expected `is_set` result. The captureless
  // lambdas convert to the function pointer.
  struct Case {
    const char* name;
    void (*act)(std::optional<WatchSender<bool>>&);
    bool set;
  };
  // In "a copy dropped", a copy is made and destroyed while the original lives on, so the watch
  // stays open.
  const Case cases[] = {
      {"untouched", [](auto&) {}, false},
      {"sent false", [](auto& tx) { tx->send(false); }, false},
      {"sent true", [](auto& tx) { tx->send(true); }, true},
      {"sender dropped", [](auto& tx) { tx.reset(); }, true},
      {"a copy dropped", [](auto& tx) { auto copy = *tx; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_watch<bool>(false);
    // Held in an optional so that a case can drop the sender with `reset()`.
    std::optional<WatchSender<bool>> sender(std::move(tx));
    c.act(sender);
    EXPECT_EQ(is_set(rx), c.set);
  }
}

TEST_F(WatchTest, WaitUntilSetReturnsOnTrueAndOnClose) {
  // Tries both ways of ending the wait: sending true, and closing by dropping the sender.
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "true");
    auto [tx, rx] = make_watch<bool>(false);
    std::optional<WatchSender<bool>> sender(std::move(tx));
    Task waiter = start([rx = rx]() -> net::awaitable<void> { co_await wait_until_set(rx); });
    pause();
    // Sending false is a change, but `wait_until_set` must keep waiting.
    sender->send(false);
    pause();
    EXPECT_FALSE(waiter.ended()) << "false must not count as set";
    if (close)
      sender.reset();
    else
      sender->send(true);
    EXPECT_TRUE(waiter.wait_for(deadline));
  }
}

}  // namespace
}  // namespace tw::runtime::testing
