// One-permit notification: permits collapse, a waiter takes one, none is lost.
#include "runtime/notify.hpp"
#include "test_support.hpp"

#include <atomic>

namespace tw::runtime::testing {
namespace {

using NotifyTest = RuntimeTest;

TEST_F(NotifyTest, PermitsMadeWhileNobodyWaitsCollapseIntoOne) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();
  notify.notify_one();
  run([&]() -> net::awaitable<void> { co_await notify.notified(); });  // takes the one permit

  Task second = start([&]() -> net::awaitable<void> { co_await notify.notified(); });
  pause();
  EXPECT_FALSE(second.ended()) << "more than one permit was stored";
  notify.notify_one();
  EXPECT_TRUE(second.wait_for(deadline));
}

TEST_F(NotifyTest, WaiterIsWokenByALaterNotification) {
  Notify notify;
  Task waiter = start([&]() -> net::awaitable<void> { co_await notify.notified(); });
  pause();
  EXPECT_FALSE(waiter.ended());
  notify.notify_one();
  ASSERT_TRUE(waiter.wait_for(deadline));
  EXPECT_FALSE(notify.try_take()) << "the waiter should have taken the permit";
}

// Each notification wakes at most one of several waiters.
TEST_F(NotifyTest, OneNotificationWakesOneWaiter) {
  Notify notify;
  std::atomic<int> woken{0};
  Task a = start([&]() -> net::awaitable<void> { co_await notify.notified(); ++woken; });
  Task b = start([&]() -> net::awaitable<void> { co_await notify.notified(); ++woken; });
  pause();
  notify.notify_one();
  ASSERT_TRUE(eventually([&] { return woken.load() >= 1; }));
  pause();  // time for a second, wrong, wake-up to show
  EXPECT_EQ(woken.load(), 1);
  notify.notify_one();
  ASSERT_TRUE(a.wait_for(deadline));
  ASSERT_TRUE(b.wait_for(deadline));
  EXPECT_EQ(woken.load(), 2);
}

// A cancelled waiter must not swallow the permit meant for the next one.
TEST_F(NotifyTest, CancelledWaiterLeavesThePermit) {
  Notify notify;
  Task cancelled = start([&]() -> net::awaitable<void> { co_await notify.notified(); });
  pause();
  cancelled.cancel();
  ASSERT_TRUE(cancelled.wait_for(deadline));
  notify.notify_one();
  EXPECT_TRUE(notify.try_take());
}

}  // namespace
}  // namespace tw::runtime::testing
