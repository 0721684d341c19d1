// Owner of one spawned coroutine: cancels it and lets others wait for its end.
#include "runtime/task.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace tw::runtime {

// Posts rather than emitting here, because the cancellation signal may only be touched on the
// task's strand. The lambda holds its own copy of the shared state, so the emit still finds it
// even if every handle is gone by the time the post runs.
void Task::cancel() const {
  if (!state_) return;
  net::post(*strand_, [state = state_] { state->signal.emit(net::cancellation_type::terminal); });
}

bool Task::ended() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

// Cancellation never shows up here: the completion handler in TaskStarter::start clears it before
// storing, so null means a clean end, a cancelled end, or no end yet.
std::exception_ptr Task::failure() const {
  if (!state_) return nullptr;
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

net::awaitable<void> Task::join() const {
  if (!state_) co_return;
  // Copied into the coroutine frame so the state stays alive across suspensions even if this
  // handle is destroyed while join() waits.
  auto state = state_;
  // Loops because a wake-up only means something changed; ended is checked again under the lock
  // before returning.
  while (true) {
    {
      std::lock_guard lock(state->mutex);
      if (state->ended) co_return;
    }
    // The arm callback re-checks ended under the same lock the completion handler takes, so an end
    // that lands between the check above and the push is not missed. A cancelled join throws
    // operation_aborted out of here.
    co_await detail::suspend(std::make_shared<detail::Waiter>(),
                             [&state](const std::shared_ptr<detail::Waiter>& waiter) {
                               std::lock_guard lock(state->mutex);
                               if (state->ended)
                                 detail::wake_now(waiter);
                               else
                                 state->joiners.push(waiter);
                             });
  }
}

bool Task::wait_for(std::chrono::steady_clock::duration limit) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  // Blocks the calling thread; returns the predicate's value, so true once ended and false only
  // when the limit ran out first.
  return state_->ended_cv.wait_for(lock, limit, [this] { return state_->ended; });
}

void Task::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->ended_cv.wait(lock, [this] { return state_->ended; });
}

bool is_cancellation(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    // Rethrowing is how the stored exception's type is inspected. Only a system_error carrying
    // operation_aborted counts; any other exception gives false.
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    return error.code() == net::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace tw::runtime
