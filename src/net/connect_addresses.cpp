// Connecting a TCP stream to one of a host's addresses, each address with its own share of the time.
#include "net/connect_addresses.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tw::net {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<error_code> connect_in_turn(boost::beast::tcp_stream& stream,
                                            const std::vector<asio::ip::tcp::endpoint>& endpoints,
                                            std::chrono::steady_clock::time_point deadline) {
  // A plain function, so the empty check is a named value and never a temporary inside a
  // co_await operand (which GCC 12 copies into the coroutine frame wrongly).
  std::function<bool()> never;
  return connect_in_turn(stream, endpoints, deadline, std::move(never));
}

asio::awaitable<error_code> connect_in_turn(boost::beast::tcp_stream& stream,
                                            const std::vector<asio::ip::tcp::endpoint>& endpoints,
                                            std::chrono::steady_clock::time_point deadline,
                                            std::function<bool()> stopped) {
  error_code last = asio::error::not_found;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    if (stopped && stopped()) co_return asio::error::operation_aborted;
    const auto left = deadline - std::chrono::steady_clock::now();
    // A socket is never opened once the time is up.
    if (left <= std::chrono::steady_clock::duration::zero()) co_return boost::beast::error::timeout;
    const auto tries_left = static_cast<std::chrono::steady_clock::rep>(endpoints.size() - i);
    stream.expires_after(left / tries_left);
    auto [error] = co_await stream.async_connect(endpoints[i], asio::as_tuple(asio::use_awaitable));
    if (!error) co_return error_code{};
    last = error;
    error_code ignored;
    stream.socket().close(ignored);
    // A cancelled try (or a socket closed under it) ends the attempt: no further address is tried.
    const asio::cancellation_state cancel_state = co_await asio::this_coro::cancellation_state;
    if (error == asio::error::operation_aborted || cancel_state.cancelled() != asio::cancellation_type::none) {
      co_return asio::error::operation_aborted;
    }
  }
  co_return last;
}

}  // namespace tw::net
