// Owner of one spawned coroutine: cancels it and lets others wait for its end.
#pragma once

#include "runtime/waiter.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tw::runtime {

namespace net = boost::asio;

namespace detail {

struct TaskState {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::exception_ptr failure;
  WaitList joiners;
  net::cancellation_signal signal;  // only touched on the task's strand
};

}  // namespace detail

// Handle of a task started by spawn_task(). Copyable; the task keeps running when every handle
// is gone (it is then simply not cancellable any more). Safe from any thread.
class Task {
 public:
  Task() = default;

  // Interrupts whatever the task waits on now, or the next wait it starts (terminal
  // cancellation, delivered on the task's strand). Does not wait for the task to end.
  void cancel() const;

  [[nodiscard]] bool ended() const;

  // The exception the task ended with, other than its own cancellation; null otherwise.
  [[nodiscard]] std::exception_ptr failure() const;

  // Waits for the end, from a coroutine. Cancellable.
  net::awaitable<void> join() const;

  // Waits for the end from a plain thread (never from a thread of the task's own pool).
  // false when the time ran out first.
  bool wait_for(std::chrono::steady_clock::duration limit) const;
  void wait() const;

  [[nodiscard]] bool valid() const { return static_cast<bool>(state_); }

 private:
  friend class TaskStarter;
  explicit Task(std::shared_ptr<detail::TaskState> state, net::strand<net::any_io_executor> strand)
      : state_(std::move(state)), strand_(std::move(strand)) {}

  std::shared_ptr<detail::TaskState> state_;
  std::optional<net::strand<net::any_io_executor>> strand_;
};

// Called once with the task's failure (never for its own cancellation), on a pool thread,
// before the task counts as ended; the place to log it.
using TaskFailureHandler = std::function<void(std::exception_ptr)>;

class TaskStarter {
 public:
  template <typename MakeAwaitable>
  static Task start(net::any_io_executor executor, MakeAwaitable make, TaskFailureHandler on_failure);
};

// Starts `make()` (a callable returning net::awaitable<void>) on its own strand of `executor`, so
// its waits complete one at a time and cancel() can reach them safely.
template <typename MakeAwaitable>
Task spawn_task(net::any_io_executor executor, MakeAwaitable make,
                TaskFailureHandler on_failure = {}) {
  return TaskStarter::start(std::move(executor), std::move(make), std::move(on_failure));
}

// True for the exception a cancelled wait throws.
bool is_cancellation(const std::exception_ptr& failure);

template <typename MakeAwaitable>
Task TaskStarter::start(net::any_io_executor executor, MakeAwaitable make,
                        TaskFailureHandler on_failure) {
  auto state = std::make_shared<detail::TaskState>();
  auto strand = net::make_strand(executor);
  net::co_spawn(strand, std::move(make),
                net::bind_cancellation_slot(
                    state->signal.slot(),
                    [state, on_failure = std::move(on_failure)](std::exception_ptr failure) {
                      if (failure && is_cancellation(failure)) failure = nullptr;
                      // Reported before anyone can see the end, so that a joiner's reaction
                      // never comes before the report (its log line) of the failure.
                      if (failure && on_failure) on_failure(failure);
                      {
                        std::lock_guard lock(state->mutex);
                        state->ended = true;
                        state->failure = failure;
                        state->joiners.wake_all();
                      }
                      state->ended_cv.notify_all();
                    }));
  return Task(std::move(state), net::strand<net::any_io_executor>(strand));
}

}  // namespace tw::runtime
