// First-in-first-out asynchronous mutex owning the value it guards.
#pragma once

#include "runtime/waiter.hpp"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tw::runtime {

namespace net = boost::asio;

// The lock is handed straight to the oldest waiter on unlock, so no newcomer barges in.
// Guards must not outlive the mutex; share the mutex through std::shared_ptr.
template <typename T>
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }
    T& operator*() const { return mutex_->value_; }
    T* operator->() const { return &mutex_->value_; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  template <typename... Args>
  explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits in line for the lock. Cancellable; a cancelled waiter never holds the lock.
  net::awaitable<Guard> lock() {
    if (try_acquire()) co_return Guard(this);
    co_await detail::suspend(std::make_shared<detail::Waiter>(),
                             [this](const std::shared_ptr<detail::Waiter>& waiter) {
                               std::lock_guard lock(state_mutex_);
                               drop_cancelled_front();
                               if (!locked_ && queue_.empty()) {
                                 if (waiter->claim()) {
                                   locked_ = true;
                                   waiter->complete({});
                                 }
                               } else {
                                 queue_.push_back(waiter);
                               }
                             });
    co_return Guard(this);  // handed over by unlock(), or taken while arming
  }

  [[nodiscard]] std::optional<Guard> try_lock() {
    if (!try_acquire()) return std::nullopt;
    return Guard(this);
  }

  // Waiters in line now (a cancelled one counts until the line moves past it).
  [[nodiscard]] std::size_t waiting() {
    std::lock_guard lock(state_mutex_);
    return queue_.size();
  }

 private:
  bool try_acquire() {
    std::lock_guard lock(state_mutex_);
    drop_cancelled_front();
    if (locked_ || !queue_.empty()) return false;
    locked_ = true;
    return true;
  }

  void unlock() {
    std::lock_guard lock(state_mutex_);
    while (!queue_.empty()) {
      auto waiter = std::move(queue_.front());
      queue_.pop_front();
      if (waiter->claim()) {
        waiter->complete({});  // ownership passes on; locked_ stays true
        return;
      }
    }
    locked_ = false;
  }

  void drop_cancelled_front() {
    while (!queue_.empty() && queue_.front()->claimed()) queue_.pop_front();
  }

  std::mutex state_mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<detail::Waiter>> queue_;
  T value_;
};

}  // namespace tw::runtime
