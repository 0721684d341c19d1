// One-permit notification: wake-ups made while nobody waits collapse into one pending permit.
#pragma once

#include "runtime/waiter.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>

namespace tw::runtime {

namespace net = boost::asio;

// Safe from any thread. Usually shared through std::shared_ptr<Notify>.
class Notify {
 public:
  // Stores the permit (at most one) and wakes one waiter to take it.
  void notify_one() {
    std::lock_guard lock(mutex_);
    permit_ = true;
    waiters_.wake_one();
  }

  // Takes the pending permit, or waits for the next one. Cancellable; a cancelled wait leaves
  // the permit for the next waiter.
  net::awaitable<void> notified() {
    while (!try_take()) {
      co_await detail::suspend(std::make_shared<detail::Waiter>(),
                               [this](const std::shared_ptr<detail::Waiter>& w) { arm(w); });
    }
  }

  // Takes the permit if one is pending.
  [[nodiscard]] bool try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(permit_, false);
  }

  // Registers a waiter woken when a permit is (or becomes) pending; it does not take it.
  void arm(const std::shared_ptr<detail::Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (permit_)
      detail::wake_now(waiter);
    else
      waiters_.push(waiter);
  }

 private:
  std::mutex mutex_;
  bool permit_ = false;
  detail::WaitList waiters_;
};

}  // namespace tw::runtime
