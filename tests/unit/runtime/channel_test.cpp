// Bounded channel: room, back-pressure, producer order, closing from either side.
#include "runtime/channel.hpp"
#include "test_support.hpp"

#include <atomic>
#include <string>
#include <vector>

namespace tw::runtime::testing {
namespace {

using ChannelTest = RuntimeTest;

// For each capacity: fill the channel, see try_send refused, then start a send that must park
// until one receive frees a slot. With capacity 512, 0..511 are queued and send(512) waits; after
// 0 is taken, the queue holds 1..512.
TEST_F(ChannelTest, SendWaitsForRoomAtEachCapacity) {
  for (std::size_t capacity : {std::size_t{1}, std::size_t{512}}) {
    SCOPED_TRACE(capacity);
    // Bound to the pool's executor here, while the other tests use the capacity-only overload.
    auto [tx, rx] = make_channel<int>(pool_.executor(), capacity);
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_TRUE(tx.try_send(static_cast<int>(i)));
    EXPECT_FALSE(tx.try_send(-1)) << "full channel took a message";

    std::atomic<bool> sent{false};
    // The sender works on its own copy of tx, so the channel keeps a live sender while the
    // coroutine runs.
    Task sender = start([&, tx = tx]() mutable -> net::awaitable<void> {
      sent = co_await tx.send(static_cast<int>(capacity));
    });
    pause();
    // After the pause the send has had time to finish, so a task that has not ended shows it is
    // still waiting for room.
    EXPECT_FALSE(sender.ended()) << "send did not wait while full";

    EXPECT_EQ(rx.try_receive(), 0);
    ASSERT_TRUE(sender.wait_for(deadline));
    EXPECT_TRUE(sent);
    EXPECT_EQ(rx.size(), capacity);
    // After 0 was taken, the remaining values run 1..capacity, and the parked value comes last.
    for (std::size_t i = 1; i <= capacity; ++i) EXPECT_EQ(rx.try_receive(), static_cast<int>(i));
    EXPECT_EQ(rx.try_receive(), std::nullopt);
  }
}

TEST_F(ChannelTest, TryReceiveOnEmptyChannelGivesNothingAndKeepsItOpen) {
  auto [tx, rx] = make_channel<std::string>(1);
  EXPECT_EQ(rx.try_receive(), std::nullopt);
  EXPECT_FALSE(rx.is_closed());
  ASSERT_TRUE(tx.try_send("a"));
  EXPECT_EQ(rx.try_receive(), "a");
}

TEST_F(ChannelTest, ReceiveWaitsForAMessage) {
  auto [tx, rx] = make_channel<int>(1);
  std::optional<int> got;
  // receive() on an empty channel suspends instead of returning nothing.
  Task receiver = start([&]() -> net::awaitable<void> { got = co_await rx.receive(); });
  pause();
  EXPECT_FALSE(receiver.ended());
  ASSERT_TRUE(tx.try_send(7));
  ASSERT_TRUE(receiver.wait_for(deadline));
  EXPECT_EQ(got, 7);
}

// Dropping the only receiver closes the channel for senders. A send already parked on a full queue
// resolves false, and later try_send and send fail too.
TEST_F(ChannelTest, DroppedReceiverFailsPendingAndLaterSends) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  std::atomic<int> pending_result{-1};
  Task sender = start([&, tx = tx]() mutable -> net::awaitable<void> {
    pending_result = co_await tx.send(2) ? 1 : 0;
  });
  pause();
  ASSERT_FALSE(sender.ended());

  { auto gone = std::move(rx); }
  ASSERT_TRUE(sender.wait_for(deadline));
  EXPECT_EQ(pending_result, 0) << "a send to a dropped receiver reported success";
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.try_send(3));
  run([tx = tx]() mutable -> net::awaitable<void> { EXPECT_FALSE(co_await tx.send(4)); });
}

// Two senders with two queued messages. The receiver sees the end only when both senders are gone
// and both messages have been taken; receive() then gives nullopt.
TEST_F(ChannelTest, ReceiveEndsOnlyAfterEverySenderIsGoneAndQueueIsDrained) {
  auto [tx, rx] = make_channel<int>(4);
  auto second = tx;
  ASSERT_TRUE(tx.try_send(1));
  ASSERT_TRUE(second.try_send(2));
  { auto gone = std::move(tx); }
  EXPECT_FALSE(rx.is_closed()) << "one sender is still alive";
  { auto gone = std::move(second); }
  EXPECT_FALSE(rx.is_closed()) << "messages are still queued";
  run([&]() -> net::awaitable<void> {
    EXPECT_EQ(co_await rx.receive(), 1);
    EXPECT_EQ(co_await rx.receive(), 2);
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
  });
  EXPECT_TRUE(rx.is_closed());
}

// A receiver parked on an empty channel is woken with nullopt once the last sender is destroyed.
TEST_F(ChannelTest, WaitingReceiverWakesWhenLastSenderGoes) {
  auto [tx, rx] = make_channel<int>(1);
  std::atomic<bool> got_end{false};
  Task receiver = start([&]() -> net::awaitable<void> {
    got_end = !(co_await rx.receive()).has_value();
  });
  pause();
  { auto gone = std::move(tx); }
  ASSERT_TRUE(receiver.wait_for(deadline));
  EXPECT_TRUE(got_end);
}

// Several producers on a full channel of capacity 1: every message arrives exactly once and
// each producer's messages keep their order.
TEST_F(ChannelTest, ManyProducersKeepTheirOwnOrder) {
  // 4 × 500 = 2000 messages through one slot force nearly every send to park, so wake-ups are
  // exercised under contention.
  constexpr int producers = 4;
  constexpr int per_producer = 500;
  auto [tx, rx] = make_channel<std::pair<int, int>>(pool_.executor(), 1);
  std::vector<Task> tasks;
  for (int p = 0; p < producers; ++p)
    tasks.push_back(start([p, tx = tx]() mutable -> net::awaitable<void> {
      for (int i = 0; i < per_producer; ++i) EXPECT_TRUE(co_await tx.send({p, i}));
    }));
  { auto gone = std::move(tx); }

  // next[p] is the index expected next from producer p. Interleaving between producers is free;
  // only each producer's own order is checked.
  std::vector<int> next(producers, 0);
  int total = 0;
  run([&]() -> net::awaitable<void> {
    while (auto message = co_await rx.receive()) {
      auto [p, i] = *message;
      EXPECT_EQ(i, next[p]) << "producer " << p << " out of order";
      next[p] = i + 1;
      ++total;
    }
  });
  EXPECT_EQ(total, producers * per_producer);
}

// Parked senders are served in arrival order, so a later send never overtakes an earlier one.
TEST_F(ChannelTest, ParkedSendersAreServedFirstComeFirstServed) {
  // The queue holds 0, and senders 1, 2 and 3 park behind it. Each start waits until
  // parked_senders() has grown, so arrival order is fixed.
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.try_send(0));
  std::vector<Task> senders;
  for (int i = 1; i <= 3; ++i) {
    senders.push_back(start([i, tx = tx]() mutable -> net::awaitable<void> {
      EXPECT_TRUE(co_await tx.send(i));
    }));
    ASSERT_TRUE(eventually([&] { return rx.parked_senders() == static_cast<std::size_t>(i); }));  // in a known order
  }
  EXPECT_FALSE(tx.try_send(99)) << "try_send barged past parked senders";
  std::vector<int> got;
  run([&]() -> net::awaitable<void> {
    for (int i = 0; i < 4; ++i) got.push_back(*co_await rx.receive());
  });
  // Each receive frees the slot for the oldest parked sender, giving 0, 1, 2, 3.
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ChannelCapacity, ZeroIsRefused) {
  // Capacity zero is rejected with std::invalid_argument at construction.
  EXPECT_THROW(make_channel<int>(0), std::invalid_argument);
}

}  // namespace
}  // namespace tw::runtime::testing
