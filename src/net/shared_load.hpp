// Values too slow to build on a runtime thread (bundles of trusted roots): built once on a thread
// of their own and shared; waiting for one is a cancellable wait bounded by the caller's deadline.
#pragma once

#include "runtime/select.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

namespace tw::net {

// A wait for a shared value that reached the caller's deadline first.
struct LoadTimedOut {};

// Reading the system's root certificates takes tens of milliseconds (GnuTLS: 60 to 100 ms here),
// several times that under a sanitizer or on a busy machine, and for ever when a root file sits
// on a mount that hangs. On a runtime thread that would hold up every task there, and a cancel or
// stop that came meanwhile would wait for it. So the value is built on a thread of its own and
// kept for every later caller; a failed build is tried again by the next one. One value is kept:
// a call with another key builds anew and replaces it.
template <typename T>
class SharedLoad {
 public:
  using Value = std::shared_ptr<T>;
  using Result = boost::system::result<Value, std::string>;
  // May throw: the exception's text becomes the build's error.
  using Build = std::function<Result()>;
  // What ended the wait: a change of the stop signal (true for a new value, false once its sender
  // is gone), the build's result, or the deadline.
  using Outcome = std::variant<bool, Result, LoadTimedOut>;

  // The value for `key`, waiting for its build when it is not kept yet, at most until `deadline`.
  // When `stop` is given, a change of it ends the wait too (tried first; as
  // WatchReceiver::poll_change). The build goes on either way. Cancellable.
  boost::asio::awaitable<Outcome> get(std::string key, Build build, std::chrono::steady_clock::time_point deadline,
                                      runtime::WatchReceiver<bool>* stop = nullptr) {
    auto entry = find_or_start(std::move(key), std::move(build));
    auto done = entry->done;
    for (;;) {
      if (stop) {
        if (auto changed = stop->poll_change()) co_return Outcome(std::in_place_index<0>, *changed);
      }
      if (auto result = entry->take()) co_return Outcome(std::in_place_index<1>, std::move(*result));
      if (std::chrono::steady_clock::now() >= deadline) co_return Outcome(std::in_place_index<2>);
      if (stop) {
        auto woke = co_await runtime::select(runtime::SelectOrder::given, runtime::on_change(*stop),
                                             runtime::on_change(done), runtime::on_deadline(deadline));
        if (woke.index() == 0) co_return Outcome(std::in_place_index<0>, std::get<0>(woke));
      } else {
        (void)co_await runtime::select(runtime::SelectOrder::given, runtime::on_change(done),
                                       runtime::on_deadline(deadline));
      }
    }
  }

 private:
  struct Entry {
    explicit Entry(std::string key, runtime::WatchReceiver<bool> done) : key(std::move(key)), done(std::move(done)) {}
    std::optional<Result> take() {
      std::lock_guard lock(mutex);
      return result;
    }
    bool failed() {
      std::lock_guard lock(mutex);
      return result && !*result;
    }
    const std::string key;
    runtime::WatchReceiver<bool> done;  // closed once the result is in
    std::mutex mutex;
    std::optional<Result> result;
  };

  // Runs on the loader's thread, where an exception would end the program: every throw becomes
  // the build's error, std::bad_alloc included.
  static Result build_safely(const Build& build) noexcept {
    try {
      return build();
    } catch (...) {
      return failure_of(std::current_exception());
    }
  }

  static Result failure_of(const std::exception_ptr& failure) noexcept {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      try {
        return Result(std::string(error.what()));
      } catch (...) {  // no memory for the text
      }
    } catch (...) {
    }
    return Result(std::string("build failed"));  // short enough to need no allocation
  }

  std::shared_ptr<Entry> find_or_start(std::string key, Build build) {
    std::lock_guard lock(mutex_);
    if (kept_ && kept_->key == key && !kept_->failed()) return kept_;
    auto [finished, done] = runtime::make_watch(false);
    auto entry = std::make_shared<Entry>(std::move(key), std::move(done));
    try {
      // The thread holds only the entry, so it may outlive this object and the program's tasks.
      std::thread([entry, build = std::move(build), finished = std::move(finished)]() mutable {
        Result result = build_safely(build);
        {
          std::lock_guard lock(entry->mutex);
          entry->result = std::move(result);
        }
        auto closed = std::move(finished);  // wakes every waiter
      }).detach();
    } catch (const std::exception& error) {
      std::lock_guard entry_lock(entry->mutex);
      entry->result = Result(std::string("no thread to load on: ") + error.what());
    }
    kept_ = entry;
    return entry;
  }

  std::mutex mutex_;
  std::shared_ptr<Entry> kept_;
};

}  // namespace tw::net
