// Connecting a TCP stream to one of a host's addresses, each address with its own share of the time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <vector>

namespace tw::net {

// Tries the addresses in order until one connects. Each try may use an equal part of the time
// left for those not yet tried (with two addresses: half, then all that remains), so an address
// that drops packets cannot use up the limit before a working one is reached. The result is the
// last try's error (beast::error::timeout for a try that ran out of time), or none. No try starts
// once the deadline has passed, and a cancelled try (asio::error::operation_aborted) ends them all.
// The stream's expiry is left at the last try's end: callers set their own afterwards.
[[nodiscard]] boost::asio::awaitable<boost::system::error_code> connect_in_turn(
    boost::beast::tcp_stream& stream, const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
    std::chrono::steady_clock::time_point deadline);

// The same, and no try starts once `stopped()` says so (asio::error::operation_aborted then).
[[nodiscard]] boost::asio::awaitable<boost::system::error_code> connect_in_turn(
    boost::beast::tcp_stream& stream, const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
    std::chrono::steady_clock::time_point deadline, std::function<bool()> stopped);

}  // namespace tw::net
