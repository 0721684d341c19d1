// The API key entry against a real Secret Service (run inside with-keyring.sh).
#include "platform/linux/credential_store_secret.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <memory>

namespace tw::platform::linux_impl {
namespace {

namespace net = boost::asio;

// Spawns the coroutine on a fresh io_context and runs it until no work is left, then returns its
// result through the future. An exception escaping the coroutine is rethrown by future.get().
template <typename Awaitable>
auto run_to_end(Awaitable awaitable) {
  net::io_context io;
  auto future = net::co_spawn(io, std::move(awaitable), net::use_future);
  io.run();
  return future.get();
}

// Reads the item through a separate secret-tool process, using the attribute values the store
// below is built with. stderr is discarded. If popen fails, the pipe is null, the loop never runs
// and the result is "". An empty string therefore means either no item or no tool.
std::string secret_tool_lookup() {
  // pclose as the deleter waits for the child and closes the stream on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen("secret-tool lookup service corvane-tickwatch-gui username api-key 2>/dev/null", "r"), pclose);
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  return out;
}

// Only inside with-keyring.sh: elsewhere the user's own keyring could be touched or prompt.
#define REQUIRE_TEST_KEYRING()                                                     \
  if (std::getenv("TW_KEYRING_SESSION") == nullptr) GTEST_SKIP() << "needs with-keyring.sh"

TEST(SecretServiceCredentialStore, StoreLookupRemoveRoundTrip) {
  REQUIRE_TEST_KEYRING();
  SecretServiceCredentialStore store("corvane-tickwatch-gui", "api-key");
  // Multi-byte UTF-8 plus 300 ASCII bytes. This checks that non-ASCII text survives and that the
  // secret is longer than the 256-byte chunks secret_tool_lookup reads, so its concatenation loop
  // runs.
  const std::string key = "clé-🔑-ключ-" + std::string(300, 'x');
  // The entry must start absent. An item left behind by an earlier run shows up here as a failed
  // expectation on `before`.
  auto found = run_to_end([&]() -> net::awaitable<CredentialLookup> {
    CredentialLookup before = co_await store.async_lookup(net::use_awaitable);
    EXPECT_EQ(before.status, CredentialLookup::Status::no_entry) << before.error;
    // async_store takes the secret by move, so a copy is handed over and `key` stays intact for
    // the comparisons below.
    std::string copy = key;
    CredentialError stored = co_await store.async_store(std::move(copy), net::use_awaitable);
    // A CredentialError that tests false means success; when set, dereferencing it gives the
    // message.
    EXPECT_FALSE(stored) << *stored;
    co_return co_await store.async_lookup(net::use_awaitable);
  }());
  EXPECT_EQ(found.status, CredentialLookup::Status::found) << found.error;
  EXPECT_EQ(found.secret, key);
  EXPECT_EQ(secret_tool_lookup(), key) << "another program finds the item by its attributes";

  // Same attributes as before, so this store must overwrite the item rather than add a second one.
  auto replaced = run_to_end([&]() -> net::awaitable<CredentialLookup> {
    CredentialError stored = co_await store.async_store("second", net::use_awaitable);
    EXPECT_FALSE(stored);
    co_return co_await store.async_lookup(net::use_awaitable);
  }());
  EXPECT_EQ(replaced.secret, "second") << "storing again replaces the secret";

  auto after = run_to_end([&]() -> net::awaitable<CredentialLookup> {
    CredentialError removed = co_await store.async_remove(net::use_awaitable);
    EXPECT_FALSE(removed);
    // The second remove finds nothing, and that must still report success.
    CredentialError removed_again = co_await store.async_remove(net::use_awaitable);
    EXPECT_FALSE(removed_again) << "nothing to remove is not an error";
    co_return co_await store.async_lookup(net::use_awaitable);
  }());
  EXPECT_EQ(after.status, CredentialLookup::Status::no_entry);
  // After removal, the item is gone for other Secret Service clients as well.
  EXPECT_EQ(secret_tool_lookup(), "");
}

TEST(SecretServiceCredentialStore, CallbacksArriveOffTheCallingThread) {
  REQUIRE_TEST_KEYRING();
  // Different attribute values keep this test away from the item the round-trip test uses. Only
  // the thread matters, so the lookup result is ignored.
  SecretServiceCredentialStore store("corvane-tickwatch-gui-test", "api-key");
  std::promise<std::thread::id> done;
  store.lookup([&](CredentialLookup) { done.set_value(std::this_thread::get_id()); });
  // get() blocks the test thread until the callback fires. A callback run synchronously inside
  // lookup() would record this same thread id.
  EXPECT_TRUE(done.get_future().get() != std::this_thread::get_id());
}

}  // namespace
}  // namespace tw::platform::linux_impl
