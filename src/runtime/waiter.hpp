// Suspension core shared by every runtime primitive: a one-shot waiter and the lists that hold it.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace tw::runtime::detail {

namespace net = boost::asio;

using WakeHandler = net::any_completion_handler<void(boost::system::error_code)>;

// One suspended coroutine. It is claimed exactly once: by the source that wakes it or by
// cancellation, whichever comes first. Whoever claims it completes it; everyone else skips it.
// A waiter never runs its handler inline: completion is posted to the handler's own executor, so
// a primitive may complete waiters while it holds its internal lock.
class Waiter {
 public:
  Waiter() = default;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  virtual ~Waiter() = default;

  [[nodiscard]] bool claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }
  [[nodiscard]] bool claimed() const noexcept { return claimed_.load(std::memory_order_acquire); }

  // Run by a cancellation that claimed this waiter, in the canceller's turn, before the wait is
  // resumed: where work that only this wait wanted is stopped at once, not a turn later.
  virtual void on_cancel() noexcept {}

  // Only the claimer calls this, and only once.
  void complete(boost::system::error_code ec) {
    if (!handler_) return;
    WakeHandler resume = std::move(*handler_);
    handler_.reset();
    std::move(resume)(ec);
  }

  // Set by suspend() before the waiter is published to any list. The stored callable posts the
  // real handler to its associated executor, never running it inline.
  template <typename Handler>
  void set_handler(Handler handler) {
    handler_.emplace([handler = std::move(handler)](boost::system::error_code ec) mutable {
      net::post(net::append(std::move(handler), ec));
    });
  }

 private:
  std::atomic<bool> claimed_{false};
  std::optional<WakeHandler> handler_;
};

// Cancellation of a suspended wait: wins only if no source has claimed the waiter yet, so a
// wait that was already granted (a lock handed over, a message placed) still completes normally.
// The slot is never cleared from another thread; a stale handler left in it is a no-op.
class CancelWaiter {
 public:
  explicit CancelWaiter(std::shared_ptr<Waiter> waiter) : waiter_(std::move(waiter)) {}
  void operator()(net::cancellation_type_t type) {
    if ((type & (net::cancellation_type::terminal | net::cancellation_type::partial |
                 net::cancellation_type::total)) == net::cancellation_type::none)
      return;
    if (waiter_->claim()) {
      waiter_->on_cancel();
      waiter_->complete(net::error::operation_aborted);
    }
  }

 private:
  std::shared_ptr<Waiter> waiter_;
};

// Suspends until the waiter is claimed. `arm(waiter)` publishes it to the sources under their
// locks, re-checking readiness there; when a source is ready already it claims and completes the
// waiter itself. Throws boost::system::system_error(operation_aborted) when cancelled.
template <typename Arm>
net::awaitable<void> suspend(std::shared_ptr<Waiter> waiter, Arm arm) {
  co_await net::async_initiate<decltype(net::use_awaitable), void(boost::system::error_code)>(
      [&waiter, &arm](auto handler) {
        auto slot = net::get_associated_cancellation_slot(handler);
        waiter->set_handler(std::move(handler));
        if (slot.is_connected()) slot.template emplace<CancelWaiter>(waiter);
        arm(waiter);
      },
      net::use_awaitable);
}

// Claims and completes the waiter when it is still free; for sources found ready while arming.
inline void wake_now(const std::shared_ptr<Waiter>& waiter) {
  if (waiter->claim()) waiter->complete({});
}

// Waiters that only need to hear "something changed"; they look again themselves when they run.
// Not thread-safe: the owning primitive guards it with its own lock.
class WaitList {
 public:
  void push(std::shared_ptr<Waiter> waiter) {
    purge();
    waiters_.push_back(std::move(waiter));
  }

  // Wakes the oldest waiter that is still free; false when there is none.
  bool wake_one() {
    while (!waiters_.empty()) {
      auto waiter = std::move(waiters_.front());
      waiters_.pop_front();
      if (waiter->claim()) {
        waiter->complete({});
        return true;
      }
    }
    return false;
  }

  void wake_all() {
    for (auto& waiter : waiters_)
      if (waiter->claim()) waiter->complete({});
    waiters_.clear();
  }

  [[nodiscard]] std::size_t size() const { return waiters_.size(); }

 private:
  // Waiters claimed elsewhere (cancelled, or woken by another source of a select) are dropped
  // here, so a source that never fires does not collect them.
  void purge() {
    std::erase_if(waiters_, [](const std::shared_ptr<Waiter>& w) { return w->claimed(); });
  }

  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace tw::runtime::detail
