// Watched value: one newest value seen by many receivers; a gone sender reads as "closed".
#pragma once

#include "runtime/waiter.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace tw::runtime {

namespace net = boost::asio;

template <typename T>
class WatchSender;
template <typename T>
class WatchReceiver;

namespace detail {

template <typename T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  WaitList waiters;
};

}  // namespace detail

// Receiving side; copyable, each copy keeps its own "last seen" mark. Safe to use from any
// thread, but one receiver object must not be used by two coroutines at once.
template <typename T>
class WatchReceiver {
 public:
  // The current value; does not mark it as seen.
  [[nodiscard]] T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // True when a value arrived that this receiver has not marked seen; marks nothing.
  [[nodiscard]] bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Every sender is gone.
  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

  // Waits for a value not seen yet and marks it seen: true. False once every sender is gone
  // (a value sent before that is still reported first). Cancellable.
  net::awaitable<bool> changed() {
    for (;;) {
      if (auto result = poll_change()) co_return *result;
      co_await detail::suspend(std::make_shared<detail::Waiter>(),
                               [this](const std::shared_ptr<detail::Waiter>& w) { arm(w); });
    }
  }

  // Non-waiting form of changed(): true (marked seen), false (closed) or nothing yet.
  [[nodiscard]] std::optional<bool> poll_change() {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen_) {
      seen_ = state_->version;
      return true;
    }
    if (state_->senders == 0) return false;
    return std::nullopt;
  }

  // Registers a waiter woken by the next send or by the last sender going away.
  void arm(const std::shared_ptr<detail::Waiter>& waiter) {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen_ || state_->senders == 0)
      detail::wake_now(waiter);
    else
      state_->waiters.push(waiter);
  }

 private:
  friend class WatchSender<T>;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

// Sending side; copyable. When the last copy is destroyed every receiver sees "closed".
template <typename T>
class WatchSender {
 public:
  WatchSender(const WatchSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  WatchSender(WatchSender&& other) noexcept = default;
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~WatchSender() { release(); }

  // Stores the value and wakes every waiting receiver.
  void send(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->waiters.wake_all();
  }

  // A new receiver that starts by seeing the current value (it is not reported as a change).
  [[nodiscard]] WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

  [[nodiscard]] T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

 private:
  template <typename U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->waiters.wake_all();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchSender<T> sender(state);
  auto receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

// Wake-ups resume each waiter on its own executor, so the executor is not needed; this form
// exists so call sites can name the runtime they create the value for.
template <typename T, typename Executor>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(const Executor&, T initial) {
  return make_watch<T>(std::move(initial));
}

// Shutdown and stop signals: set when true, and also when the sender is gone, so a task never
// spins on a closed signal.
[[nodiscard]] inline bool is_set(const WatchReceiver<bool>& signal) {
  return signal.is_closed() || signal.borrow();
}

// Returns once the signal is set (or its sender gone). Cancellable.
inline net::awaitable<void> wait_until_set(WatchReceiver<bool> signal) {
  while (!is_set(signal)) {
    const bool open = co_await signal.changed();
    if (!open) break;
  }
  co_return;
}

}  // namespace tw::runtime
