// Waiting on several sources: order, closed sources, deadlines, and no message lost.
#include "runtime/select.hpp"
#include "test_support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <atomic>
#include <optional>
#include <variant>
#include <vector>

namespace tw::runtime::testing {
namespace {

using SelectTest = RuntimeTest;

TEST_F(SelectTest, GivenOrderTakesOnlyTheFirstReadySource) {
  auto [a_tx, a_rx] = make_channel<int>(1);
  auto [b_tx, b_rx] = make_channel<int>(1);
  Notify notify;
  ASSERT_TRUE(a_tx.try_send(1));
  ASSERT_TRUE(b_tx.try_send(2));
  notify.notify_one();
  run([&]() -> net::awaitable<void> {
    auto got = co_await select(SelectOrder::given, on_notify(notify), on_receive(a_rx),
                               on_receive(b_rx));
    EXPECT_EQ(got.index(), 0u);
    auto second = co_await select(SelectOrder::given, on_receive(b_rx), on_receive(a_rx));
    EXPECT_EQ(second.index(), 0u);
    EXPECT_EQ(std::get<0>(second), 2);
  });
  EXPECT_EQ(a_rx.try_receive(), 1) << "a losing source was consumed";
}

// Every source gets its turn first; losers keep what they hold.
TEST_F(SelectTest, RandomStartSpreadsFirstChoiceOverAllSources) {
  auto [a_tx, a_rx] = make_channel<int>(1);
  auto [b_tx, b_rx] = make_channel<int>(1);
  auto [w_tx, w_rx] = make_watch<int>(0);
  std::array<int, 3> wins{};
  run([&]() -> net::awaitable<void> {
    for (int round = 0; round < 300; ++round) {
      if (a_rx.size() == 0) {
        EXPECT_TRUE(a_tx.try_send(round));
      }
      if (b_rx.size() == 0) {
        EXPECT_TRUE(b_tx.try_send(round));
      }
      if (!w_rx.has_changed()) w_tx.send(round + 1);
      auto got = co_await select(SelectOrder::random_start, on_receive(a_rx), on_receive(b_rx),
                                 on_change(w_rx));
      ++wins[got.index()];
    }
  });
  for (int w : wins) EXPECT_GT(w, 50) << "first choice is not spread evenly";
}

TEST_F(SelectTest, ClosedChannelIsPassedOverAndClosedWatchIsReady) {
  auto [tx, rx] = make_channel<int>(1);
  { auto gone = std::move(tx); }
  auto [stop_tx, stop_rx] = make_watch<bool>(false);
  run([&]() -> net::awaitable<void> {
    auto got = co_await select(SelectOrder::given, on_receive(rx), on_timeout(10ms));
    EXPECT_EQ(got.index(), 1u) << "a closed channel counted as ready";
  });

  std::optional<WatchSender<bool>> stop(std::move(stop_tx));
  Task waiter = start([&]() -> net::awaitable<void> {
    auto got = co_await select(SelectOrder::given, on_receive(rx), on_change(stop_rx));
    EXPECT_EQ(got.index(), 1u);
    EXPECT_FALSE(std::get<1>(got)) << "a gone sender reads as closed";
  });
  pause();
  EXPECT_FALSE(waiter.ended());
  stop.reset();
  EXPECT_TRUE(waiter.wait_for(deadline));
}

TEST_F(SelectTest, ChannelClosingWhileWaitedOnDoesNotEndTheWait) {
  auto [tx, rx] = make_channel<int>(1);
  Notify notify;
  std::optional<Sender<int>> sender(std::move(tx));
  Task waiter = start([&]() -> net::awaitable<void> {
    auto got = co_await select(SelectOrder::given, on_receive(rx), on_notify(notify));
    EXPECT_EQ(got.index(), 1u);
  });
  pause();
  sender.reset();
  pause();
  EXPECT_FALSE(waiter.ended()) << "the closed channel ended the wait";
  notify.notify_one();
  EXPECT_TRUE(waiter.wait_for(deadline));
}

TEST_F(SelectTest, DeadlineWinsWhenNothingElseComes) {
  Notify notify;
  run([&]() -> net::awaitable<void> {
    const auto begin = std::chrono::steady_clock::now();
    auto got = co_await select(SelectOrder::random_start, on_notify(notify), on_timeout(20ms));
    EXPECT_EQ(got.index(), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 20ms);
  });
}

// Two producers, a notifier and a ticking watch race a consumer that selects in random order
// with a short deadline, on a 4-thread pool. Every message must arrive exactly once, in order,
// and no permit may vanish.
TEST_F(SelectTest, NeverLosesAMessageUnderStress) {
  constexpr int messages = 4000;
  auto [a_tx, a_rx] = make_channel<int>(pool_.executor(), 1);
  auto [b_tx, b_rx] = make_channel<int>(pool_.executor(), 512);
  auto [w_tx, w_rx] = make_watch<int>(pool_.executor(), 0);
  Notify notify;

  std::vector<Task> producers;
  for (auto* tx : {&a_tx, &b_tx})
    producers.push_back(start([tx = *tx]() mutable -> net::awaitable<void> {
      for (int i = 0; i < messages; ++i) EXPECT_TRUE(co_await tx.send(i));
    }));
  std::atomic<int> notifications{0};
  producers.push_back(start([&, w_tx = w_tx]() mutable -> net::awaitable<void> {
    for (int i = 1; i <= messages; ++i) {
      w_tx.send(i);
      if (i % 4 == 0) {
        notify.notify_one();
        ++notifications;
      }
      if (i % 64 == 0) co_await sleep_for(std::chrono::microseconds(10));
    }
  }));

  int next_a = 0, next_b = 0, permits = 0, timeouts = 0;
  run([&]() -> net::awaitable<void> {
    while (next_a < messages || next_b < messages) {
      auto got = co_await select(SelectOrder::random_start, on_receive(a_rx), on_receive(b_rx),
                                 on_change(w_rx), on_notify(notify), on_timeout(50us));
      switch (got.index()) {
        case 0:
          EXPECT_EQ(std::get<0>(got), next_a);
          next_a = std::get<0>(got) + 1;
          break;
        case 1:
          EXPECT_EQ(std::get<1>(got), next_b);
          next_b = std::get<1>(got) + 1;
          break;
        case 3: ++permits; break;
        case 4: ++timeouts; break;
        default: break;
      }
    }
  });
  for (auto& p : producers) ASSERT_TRUE(p.wait_for(deadline));
  EXPECT_EQ(next_a, messages);
  EXPECT_EQ(next_b, messages);
  if (notify.try_take()) ++permits;
  // Permits collapse, so fewer may arrive than were made, but at least one after the last.
  EXPECT_GE(permits, 1);
  EXPECT_LE(permits, notifications.load());
}

// Cancelling a select ends it at once and consumes nothing, so what arrives later is kept.
TEST_F(SelectTest, CancelledSelectKeepsEverySource) {
  auto [tx, rx] = make_channel<int>(1);
  auto [w_tx, w_rx] = make_watch<int>(0);
  Notify notify;
  std::atomic<bool> returned{false};
  Task waiter = start([&]() -> net::awaitable<void> {
    co_await select(SelectOrder::random_start, on_receive(rx), on_change(w_rx),
                    on_notify(notify), on_timeout(1h));
    returned = true;
  });
  pause();
  waiter.cancel();
  ASSERT_TRUE(waiter.wait_for(deadline)) << "cancel did not interrupt the select";
  EXPECT_FALSE(returned);
  EXPECT_EQ(waiter.failure(), nullptr);

  ASSERT_TRUE(tx.try_send(5));
  notify.notify_one();
  w_tx.send(1);
  EXPECT_EQ(rx.try_receive(), 5);
  EXPECT_TRUE(notify.try_take());
  EXPECT_TRUE(w_rx.has_changed());
}

// A source that never becomes ready and notes when its wait was cancelled.
struct CancelNoting {
  using result_type = std::monostate;
  std::atomic<int>* cancels;
  const std::atomic<bool>* resumed;
  std::atomic<bool>* before_resume;
  std::optional<std::monostate> try_take() { return std::nullopt; }
  template <typename Executor>
  void arm(const std::shared_ptr<detail::Waiter>&, const Executor&) {}
  void on_cancel() noexcept {
    ++*cancels;
    *before_resume = !resumed->load();
  }
};

// A cancelled select tells the sources that want to know in the cancel's own turn, before the
// waiting coroutine runs again (a connect can then stop before its next step); a select won by
// another source tells nobody.
TEST_F(SelectTest, CancelTellsSourcesBeforeTheWaitResumes) {
  std::atomic<int> cancels{0};
  std::atomic<bool> resumed{false}, before_resume{false};
  Task waiter = start([&]() -> net::awaitable<void> {
    try {
      co_await select(SelectOrder::given, CancelNoting{&cancels, &resumed, &before_resume}, on_timeout(1h));
    } catch (...) {
      resumed = true;
      throw;
    }
  });
  pause();
  waiter.cancel();
  ASSERT_TRUE(waiter.wait_for(deadline)) << "cancel did not interrupt the select";
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(before_resume) << "told only after the wait had resumed";

  Task won = start([&]() -> net::awaitable<void> {
    co_await select(SelectOrder::given, CancelNoting{&cancels, &resumed, &before_resume}, on_timeout(10ms));
  });
  ASSERT_TRUE(won.wait_for(deadline));
  won.cancel();
  EXPECT_EQ(cancels, 1) << "a select that ended normally called on_cancel";
}

// Racing a waiting primitive against another operation with Asio's || cancels the loser; a
// receive cancelled while it waited must not take a message sent afterwards. (A receive that
// finds a message at once completes at once, so || cannot protect it; that is select's job.)
TEST_F(SelectTest, SuspendedLoserOfOperatorOrTakesNothing) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto [tx, rx] = make_channel<int>(1);
  auto [stop_tx, stop_rx] = make_watch<bool>(false);
  run([&]() -> net::awaitable<void> {
    auto first = co_await (rx.receive() || sleep_for(10ms));
    EXPECT_EQ(first.index(), 1u);
    auto second = co_await (stop_rx.changed() || sleep_for(10ms));
    EXPECT_EQ(second.index(), 1u);
  });
  EXPECT_TRUE(tx.try_send(3));
  stop_tx.send(true);
  EXPECT_EQ(rx.try_receive(), 3) << "the cancelled receive took the message";
  EXPECT_TRUE(stop_rx.has_changed());
}

}  // namespace
}  // namespace tw::runtime::testing
