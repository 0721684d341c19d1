// First-in-first-out asynchronous readers-writer lock owning the value it guards.
#pragma once

#include "runtime/waiter.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tw::runtime {

namespace net = boost::asio;

// Requests are served in arrival order: readers share the lock, but a reader that arrives after
// a waiting writer queues behind it, so writers are never starved. Guards must not outlive the
// lock; share it through std::shared_ptr.
template <typename T>
class AsyncRwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ReadGuard(const ReadGuard&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->release_read();
    }
    const T& operator*() const { return lock_->value_; }
    const T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit ReadGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    WriteGuard(const WriteGuard&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->release_write();
    }
    T& operator*() const { return lock_->value_; }
    T* operator->() const { return &lock_->value_; }

   private:
    friend class AsyncRwLock;
    explicit WriteGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_;
  };

  template <typename... Args>
  explicit AsyncRwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Cancellable; a cancelled request never holds the lock.
  net::awaitable<ReadGuard> read() {
    co_await acquire(false);
    co_return ReadGuard(this);
  }

  // Cancellable; a cancelled request never holds the lock.
  net::awaitable<WriteGuard> write() {
    co_await acquire(true);
    co_return WriteGuard(this);
  }

  // Requests in line now (a cancelled one counts until the line moves past it).
  [[nodiscard]] std::size_t waiting() {
    std::lock_guard lock(state_mutex_);
    return queue_.size();
  }

  [[nodiscard]] std::optional<ReadGuard> try_read() {
    std::lock_guard lock(state_mutex_);
    if (!grantable(false)) return std::nullopt;
    ++readers_;
    return ReadGuard(this);
  }

  [[nodiscard]] std::optional<WriteGuard> try_write() {
    std::lock_guard lock(state_mutex_);
    if (!grantable(true)) return std::nullopt;
    writer_ = true;
    return WriteGuard(this);
  }

 private:
  struct Request {
    std::shared_ptr<detail::Waiter> waiter;
    bool write;
  };

  net::awaitable<void> acquire(bool write) {
    {
      std::lock_guard lock(state_mutex_);
      if (grantable(write)) {
        take(write);
        co_return;
      }
    }
    co_await detail::suspend(std::make_shared<detail::Waiter>(),
                             [this, write](const std::shared_ptr<detail::Waiter>& waiter) {
                               std::lock_guard lock(state_mutex_);
                               if (grantable(write)) {
                                 if (waiter->claim()) {
                                   take(write);
                                   waiter->complete({});
                                 }
                               } else {
                                 queue_.push_back({waiter, write});
                               }
                             });
  }

  // Caller holds state_mutex_. Only when nobody waits ahead.
  bool grantable(bool write) {
    while (!queue_.empty() && queue_.front().waiter->claimed()) queue_.pop_front();
    if (!queue_.empty() || writer_) return false;
    return !write || readers_ == 0;
  }

  void take(bool write) {
    if (write)
      writer_ = true;
    else
      ++readers_;
  }

  void release_read() {
    std::lock_guard lock(state_mutex_);
    --readers_;
    grant_waiting();
  }

  void release_write() {
    std::lock_guard lock(state_mutex_);
    writer_ = false;
    grant_waiting();
  }

  // Hands the lock to the head of the line: one writer, or every reader up to the next writer.
  void grant_waiting() {
    while (!queue_.empty()) {
      Request& head = queue_.front();
      if (head.waiter->claimed()) {
        queue_.pop_front();
        continue;
      }
      if (writer_ || (head.write && readers_ > 0)) return;
      Request request = std::move(head);
      queue_.pop_front();
      if (!request.waiter->claim()) continue;
      take(request.write);
      request.waiter->complete({});
      if (request.write) return;
    }
  }

  std::mutex state_mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Request> queue_;
  T value_;
};

}  // namespace tw::runtime
