// Bounded multi-producer, single-consumer channel whose send waits for room.
#pragma once

#include "runtime/waiter.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tw::runtime {

namespace net = boost::asio;

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {

// A send parked while the channel is full. The receiver moves its value into the queue when room
// appears, in arrival order, so producers keep their order and nobody barges past a waiting one.
template <typename T>
struct PendingSend : Waiter {
  explicit PendingSend(T v) : value(std::move(v)) {}
  std::optional<T> value;
  bool delivered = false;  // written by the claimer before completion
};

template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::size_t capacity;
  std::deque<T> queue;
  std::deque<std::shared_ptr<PendingSend<T>>> pending;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaitList receive_waiters;

  // Caller holds the lock.
  void pull_pending() {
    while (!pending.empty() && queue.size() < capacity) {
      auto send = std::move(pending.front());
      pending.pop_front();
      if (!send->claim()) continue;  // cancelled while parked: its message is dropped
      queue.push_back(std::move(*send->value));
      send->value.reset();
      send->delivered = true;
      send->complete({});
    }
  }
};

}  // namespace detail

// What a non-waiting look at the channel found.
enum class ChannelPoll { item, empty, closed };

// Sending side; copyable (one copy per producer). Safe from any thread.
template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits for room, then queues the message: true. False, with the message dropped, when the
  // receiver is gone (before or while waiting). Cancellable; a cancelled send queues nothing.
  net::awaitable<bool> send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) co_return false;
      if (state_->pending.empty() && state_->queue.size() < state_->capacity) {
        state_->queue.push_back(std::move(value));
        state_->receive_waiters.wake_all();
        co_return true;
      }
    }
    auto parked = std::make_shared<detail::PendingSend<T>>(std::move(value));
    auto state = state_;
    co_await detail::suspend(parked, [&](const std::shared_ptr<detail::Waiter>&) {
      std::lock_guard lock(state->mutex);
      if (!state->receiver_alive) {
        if (parked->claim()) parked->complete({});
      } else if (state->pending.empty() && state->queue.size() < state->capacity) {
        if (parked->claim()) {
          state->queue.push_back(std::move(*parked->value));
          parked->value.reset();
          parked->delivered = true;
          state->receive_waiters.wake_all();
          parked->complete({});
        }
      } else {
        std::erase_if(state->pending, [](const auto& p) { return p->claimed(); });
        state->pending.push_back(parked);
      }
    });
    co_return parked->delivered;
  }

  // Queues the message only when there is room now; false when full or the receiver is gone.
  [[nodiscard]] bool try_send(T value) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    if (!state_->pending.empty() || state_->queue.size() >= state_->capacity) return false;
    state_->queue.push_back(std::move(value));
    state_->receive_waiters.wake_all();
    return true;
  }

  // The receiver is gone; every send fails from now on.
  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->receive_waiters.wake_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Receiving side; move-only. Destroying it drops the queued messages and fails every pending
// and later send. One coroutine at a time may wait on it.
template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // The oldest message, waiting for one; nothing once every sender is gone and the queue is
  // empty. Cancellable without losing a message: a message is taken only when the call returns it.
  net::awaitable<std::optional<T>> receive() {
    for (;;) {
      std::optional<T> item;
      if (poll(item) != ChannelPoll::empty) co_return item;
      co_await detail::suspend(std::make_shared<detail::Waiter>(),
                               [this](const std::shared_ptr<detail::Waiter>& w) { arm(w); });
    }
  }

  // The oldest message if one is queued now.
  [[nodiscard]] std::optional<T> try_receive() {
    std::optional<T> item;
    poll(item);
    return item;
  }

  // Takes a queued message into `item`, or says whether the channel is merely empty or closed
  // (every sender gone and nothing left).
  ChannelPoll poll(std::optional<T>& item) {
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      item.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
      state_->pull_pending();
      return ChannelPoll::item;
    }
    return state_->senders == 0 ? ChannelPoll::closed : ChannelPoll::empty;
  }

  // Registers a waiter woken by the next message or by the last sender going away.
  void arm(const std::shared_ptr<detail::Waiter>& waiter) {
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty() || state_->senders == 0)
      detail::wake_now(waiter);
    else
      state_->receive_waiters.push(waiter);
  }

  // Every sender is gone and nothing is left to read.
  [[nodiscard]] bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  // Sends parked because the channel is full.
  [[nodiscard]] std::size_t parked_senders() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    std::deque<std::shared_ptr<detail::PendingSend<T>>> failed;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      failed.swap(state_->pending);
      for (auto& send : failed)
        if (send->claim()) send->complete({});  // delivered stays false
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity >= 1: at most that many messages wait in the queue.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("channel capacity must be at least 1");
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// Wake-ups resume each waiter on its own executor; this form lets call sites name the runtime.
template <typename T, typename Executor>
std::pair<Sender<T>, Receiver<T>> make_channel(const Executor&, std::size_t capacity) {
  return make_channel<T>(capacity);
}

}  // namespace tw::runtime
