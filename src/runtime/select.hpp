// Waiting on several sources at once; only the source that wins is consumed.
#pragma once

#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/waiter.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <random>
#include <tuple>
#include <utility>
#include <variant>

namespace tw::runtime {

namespace net = boost::asio;

// How select() orders its sources when several are ready.
enum class SelectOrder {
  given,         // the order of the arguments
  random_start,  // a random first source (equal chances), then the others cyclically after it
};

// Sources. Each is a small view made at the call site (co_await select(...) right away); the
// receivers, signals and notifications it names must outlive that await.
// A source has:
//   using result_type;                       what select() returns for it
//   std::optional<result_type> try_take();   takes it only if ready now
//   void arm(waiter, executor);              wakes the waiter when it may have become ready
// and may have:
//   void on_cancel() noexcept;               the wait was cancelled (in the canceller's turn)

// The next message of a channel. A closed channel is passed over (never ready), so the other
// sources keep being served.
template <typename T>
class ReceiveSource {
 public:
  using result_type = T;
  explicit ReceiveSource(Receiver<T>& receiver) : receiver_(&receiver) {}
  std::optional<T> try_take() {
    std::optional<T> item;
    receiver_->poll(item);
    return item;
  }
  template <typename Executor>
  void arm(const std::shared_ptr<detail::Waiter>& waiter, const Executor&) {
    if (!receiver_->is_closed()) receiver_->arm(waiter);
  }

 private:
  Receiver<T>* receiver_;
};

// A change of a watched value: true for a new value (marked seen), false when every sender is
// gone (always ready then, so a closed shutdown signal is served at once).
template <typename T>
class ChangeSource {
 public:
  using result_type = bool;
  explicit ChangeSource(WatchReceiver<T>& receiver) : receiver_(&receiver) {}
  std::optional<bool> try_take() { return receiver_->poll_change(); }
  template <typename Executor>
  void arm(const std::shared_ptr<detail::Waiter>& waiter, const Executor&) {
    receiver_->arm(waiter);
  }

 private:
  WatchReceiver<T>* receiver_;
};

// The permit of a notification; taken only when this source wins.
class NotifySource {
 public:
  using result_type = std::monostate;
  explicit NotifySource(Notify& notify) : notify_(&notify) {}
  std::optional<std::monostate> try_take() {
    if (notify_->try_take()) return std::monostate{};
    return std::nullopt;
  }
  template <typename Executor>
  void arm(const std::shared_ptr<detail::Waiter>& waiter, const Executor&) {
    notify_->arm(waiter);
  }

 private:
  Notify* notify_;
};

// A point in time; ready from then on.
class DeadlineSource {
 public:
  using result_type = std::monostate;
  explicit DeadlineSource(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}
  std::optional<std::monostate> try_take() {
    if (std::chrono::steady_clock::now() >= deadline_) return std::monostate{};
    return std::nullopt;
  }
  template <typename Executor>
  void arm(const std::shared_ptr<detail::Waiter>& waiter, const Executor& executor) {
    timer_ = std::make_unique<net::steady_timer>(executor, deadline_);
    timer_->async_wait([waiter](boost::system::error_code ec) {
      if (!ec) detail::wake_now(waiter);
    });
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::unique_ptr<net::steady_timer> timer_;  // cancelled when the select ends
};

template <typename T>
ReceiveSource<T> on_receive(Receiver<T>& receiver) {
  return ReceiveSource<T>(receiver);
}
template <typename T>
ChangeSource<T> on_change(WatchReceiver<T>& receiver) {
  return ChangeSource<T>(receiver);
}
inline NotifySource on_notify(Notify& notify) { return NotifySource(notify); }
inline DeadlineSource on_deadline(std::chrono::steady_clock::time_point deadline) {
  return DeadlineSource(deadline);
}
inline DeadlineSource on_timeout(std::chrono::steady_clock::duration delay) {
  return DeadlineSource(std::chrono::steady_clock::now() + delay);
}

namespace detail {

// A uniform choice in [0, count), per thread so no lock is needed.
inline std::size_t random_index(std::size_t count) {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine);
}

template <typename Result, std::size_t I, typename Tuple>
bool try_take_at(Tuple& sources, std::optional<Result>& result) {
  auto taken = std::get<I>(sources).try_take();
  if (!taken) return false;
  result.emplace(std::in_place_index<I>, std::move(*taken));
  return true;
}

template <typename Source>
concept CancelAwareSource = requires(Source& source) { source.on_cancel(); };

// The waiter of one select(): a cancellation tells the sources that want to know.
template <typename... Sources>
class SelectWaiter final : public Waiter {
 public:
  explicit SelectWaiter(std::tuple<Sources...>& sources) : sources_(&sources) {}
  // Only while the select is suspended, so the sources are still there.
  void on_cancel() noexcept override {
    std::apply([](auto&... source) { (tell(source), ...); }, *sources_);
  }

 private:
  template <typename Source>
  static void tell(Source& source) noexcept {
    if constexpr (CancelAwareSource<Source>) source.on_cancel();
  }
  std::tuple<Sources...>* sources_;
};

template <typename Result, typename Tuple, std::size_t... I>
bool try_take_index(Tuple& sources, std::size_t index, std::optional<Result>& result,
                    std::index_sequence<I...>) {
  return ((index == I && try_take_at<Result, I>(sources, result)) || ...);
}

}  // namespace detail

// Waits until one source is ready and returns what it gave, as the variant alternative at that
// source's position (result.index()). Sources are tried in `order`; the first one found ready is
// consumed and no other source is touched, so a message or permit is never taken and thrown
// away. While none is ready, one waiter is registered with all of them; cancelling the awaiting
// coroutine ends the whole wait at once with boost::system::system_error(operation_aborted), and
// first calls on_cancel() of the sources that have one.
template <typename... Sources>
net::awaitable<std::variant<typename Sources::result_type...>> select(SelectOrder order,
                                                                       Sources... sources) {
  static_assert(sizeof...(Sources) > 0, "select needs at least one source");
  using Result = std::variant<typename Sources::result_type...>;
  constexpr std::size_t count = sizeof...(Sources);

  auto executor = co_await net::this_coro::executor;
  std::tuple<Sources...> all(std::move(sources)...);
  const std::size_t first = order == SelectOrder::random_start ? detail::random_index(count) : 0;

  for (;;) {
    std::optional<Result> result;
    for (std::size_t step = 0; step < count; ++step) {
      if (detail::try_take_index<Result>(all, (first + step) % count, result,
                                         std::index_sequence_for<Sources...>{}))
        co_return std::move(*result);
    }
    co_await detail::suspend(std::make_shared<detail::SelectWaiter<Sources...>>(all),
                             [&](const std::shared_ptr<detail::Waiter>& waiter) {
                               std::apply([&](auto&... s) { (s.arm(waiter, executor), ...); },
                                          all);
                             });
    // Woken: look again in the same order. A source that became ready meanwhile may win over
    // the one that woke us; that one stays ready for the next call.
  }
}

}  // namespace tw::runtime
