// What a running alert stream client reports to the alert supervisor, and the handles it runs with.
#pragma once

#include "model/alert_row.hpp"
#include "model/news_context.hpp"
#include "model/server_message.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/awaitable.hpp>

#include <variant>

namespace tw::core {

struct StreamConnected {};
struct StreamDisconnected {};

// Alert, NewsContext, StreamConnected or StreamDisconnected.
// Built in a named local and moved into a co_await, never written as a temporary inside the
// operand (`co_await report(events, StreamConnected{})`): GCC 12 copies a brace-initialised
// aggregate temporary there wrongly once it, or the variant it becomes, has a non-trivial member
// (the frame's copy keeps pointers into the caller's frame).
using ConsumerEvent = std::variant<model::AlertRow, model::NewsContext, StreamConnected, StreamDisconnected>;

// Capacity of the event channel created for every client start.
inline constexpr std::size_t consumer_event_capacity = 512;

using EventSender = runtime::Sender<ConsumerEvent>;
using EventReceiver = runtime::Receiver<ConsumerEvent>;
using StopReceiver = runtime::WatchReceiver<bool>;

// A failed send means the supervisor has let go of this client; the report is simply lost.
boost::asio::awaitable<void> report(EventSender& events, ConsumerEvent event);

// Passes an alert, a news context or a stream status on to the supervisor, the same for every
// transport. False for a Ping, which each transport answers its own way.
boost::asio::awaitable<bool> report_message(EventSender& events, model::ServerMessage& message);

// The stop signal counts as raised when set, and when its sender is gone (a change read as false).
bool raised(bool still_open, const StopReceiver& stop);

}  // namespace tw::core
