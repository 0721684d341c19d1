// One secret in the operating system's credential store: look it up, store it, remove it.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tw::platform {

// What a lookup found. `no_entry` (nothing stored) is an ordinary outcome and is
// kept apart from a failure of the store itself.
struct CredentialLookup {
  enum class Status { found, no_entry, entry_failed, failed };
  Status status = Status::no_entry;
  std::string secret;  // the secret text when found
  std::string error;   // the store's error text when entry_failed or failed
};

// Outcome of store and remove: nullopt on success, else the store's error text.
// Removing a secret that does not exist is a success.
using CredentialError = std::optional<std::string>;

// One entry of the store, fixed at construction (service and user name).
//
// Every operation is asynchronous and never blocks the calling thread: the
// store may have to ask the user to unlock it. Callbacks run on a thread of the
// implementation; the async_* forms resume the caller on its own executor, so
// a coroutine can write `auto found = co_await store.async_lookup(use_awaitable);`.
// Operations may be started from any thread. Destroying the store cancels
// pending operations; their callbacks still run once (with a failure).
// The secret is never written to a log by an implementation.
class CredentialStore {
 public:
  using LookupCallback = std::function<void(CredentialLookup)>;
  using DoneCallback = std::function<void(CredentialError)>;

  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;
  virtual ~CredentialStore() = default;

  void lookup(LookupCallback done) { lookup_impl(std::move(done)); }
  // Creates the entry or replaces its secret.
  void store(std::string secret, DoneCallback done) { store_impl(std::move(secret), std::move(done)); }
  void remove(DoneCallback done) { remove_impl(std::move(done)); }

  template <typename CompletionToken>
  auto async_lookup(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(CredentialLookup)>(
        [this](auto handler) { lookup(resume_on_executor<CredentialLookup>(std::move(handler))); }, token);
  }
  template <typename CompletionToken>
  auto async_store(std::string secret, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(CredentialError)>(
        [this](auto handler, std::string secret) {
          store(std::move(secret), resume_on_executor<CredentialError>(std::move(handler)));
        },
        token, std::move(secret));
  }
  template <typename CompletionToken>
  auto async_remove(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(CredentialError)>(
        [this](auto handler) { remove(resume_on_executor<CredentialError>(std::move(handler))); }, token);
  }

 protected:
  virtual void lookup_impl(LookupCallback done) = 0;
  virtual void store_impl(std::string secret, DoneCallback done) = 0;
  virtual void remove_impl(DoneCallback done) = 0;

 private:
  // Wraps a move-only asio handler into a copyable callback that posts the
  // outcome to the handler's executor, keeping that executor busy meanwhile.
  template <typename Arg, typename Handler>
  static std::function<void(Arg)> resume_on_executor(Handler handler) {
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    using Work = decltype(work);
    auto pending = std::make_shared<std::pair<Handler, Work>>(std::move(handler), std::move(work));
    return [pending](Arg outcome) {
      auto executor = pending->second.get_executor();
      boost::asio::post(executor, [pending, outcome = std::move(outcome)]() mutable {
        std::move(pending->first)(std::move(outcome));
        pending->second.reset();
      });
    };
  }
};

}  // namespace tw::platform
