// A stand-in resolver for chosen host names, for tests of lookups and of what connects after them.
#pragma once

#include "net/name_lookup.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace tw::net::test_support {

// While it lives: "twofold.test" gives the given addresses at once; "hangs.test" blocks (as a
// lookup whose DNS server never answers) until its round ends or everything is released, then
// gives `late` (127.0.0.1:9 unless said otherwise). Other names go to the system resolver.
// Lookup threads may still be inside it after it is gone: what they use is shared with them.
class ScriptedResolver {
 public:
  explicit ScriptedResolver(std::vector<boost::asio::ip::tcp::endpoint> twofold = {},
                            std::vector<boost::asio::ip::tcp::endpoint> late = {
                                {boost::asio::ip::make_address("127.0.0.1"), 9}}) {
    set_name_lookup_override_for_tests(
        [state = state_, twofold, late](std::string_view host) -> std::optional<NameLookupResult> {
          if (host == "twofold.test") return NameLookupResult{{}, twofold};
          if (host != "hangs.test") return std::nullopt;
          std::unique_lock lock(state->mutex);
          const int round = state->round;
          ++state->hanging;
          state->changed.notify_all();
          state->changed.wait(lock, [&] { return state->released || state->round != round; });
          return NameLookupResult{{}, late};
        });
  }
  ~ScriptedResolver() {
    set_name_lookup_override_for_tests(nullptr);
    release();
  }
  ScriptedResolver(const ScriptedResolver&) = delete;
  ScriptedResolver& operator=(const ScriptedResolver&) = delete;

  // Every lookup of "hangs.test", hanging now or later, answers.
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  // The lookups hanging now answer; later ones hang again (a resolver stuck for a while).
  void end_round() {
    std::lock_guard lock(state_->mutex);
    ++state_->round;
    state_->changed.notify_all();
  }
  // Waits until `count` lookups of "hangs.test" have reached the resolver.
  bool wait_hanging(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->hanging >= count; });
  }
  // Lookups of "hangs.test" that reached the resolver so far.
  int hanging() const {
    std::lock_guard lock(state_->mutex);
    return state_->hanging;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int hanging = 0;
    int round = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tw::net::test_support
