// Host name lookups that end at a deadline, never wait for one another and never block a caller's thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::net {

// Lookups running at once on their own threads; one more waits for a thread to come free
// (still bound by its own deadline).
inline constexpr std::size_t name_lookup_threads_max = 32;

struct NameLookupResult {
  // asio::error::timed_out when the deadline came first; the system resolver's error otherwise.
  boost::system::error_code error;
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;  // in the resolver's order
};

// Resolves `host` (a name or an address text) and a numeric or named service with the system
// resolver, on a thread of a small pool of lookup threads, so that a lookup that hangs (a DNS
// server that never answers) holds up no other lookup and no caller's thread. At the deadline
// the wait ends with asio::error::timed_out and the lookup's late answer is dropped. An address
// text is answered at once, without the pool; a deadline already passed fails at once.
// Cancellable: throws asio::error::operation_aborted then, as any cancelled wait.
[[nodiscard]] boost::asio::awaitable<NameLookupResult> lookup_host(std::string host, std::string service,
                                                                   std::chrono::steady_clock::time_point deadline);

// For tests only: answers host names in place of the system resolver while set (nullopt from the
// function: ask the system resolver). Runs on a lookup thread, so it may block like a resolver.
using NameLookupOverride = std::function<std::optional<NameLookupResult>(std::string_view host)>;
void set_name_lookup_override_for_tests(NameLookupOverride answer);

// For tests only: starts each lookup thread (running `body`) in place of a detached std::thread
// while set; throwing std::system_error stands for a thread that cannot be made.
using LookupThreadStart = std::function<void(std::function<void()> body)>;
void set_lookup_thread_start_for_tests(LookupThreadStart start);

}  // namespace tw::net
