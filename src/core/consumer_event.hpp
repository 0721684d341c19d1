// What a running alert stream client reports to the alert supervisor, and the handles it runs with.
#pragma once

#include "model/alert_row.hpp"
#include "model/news_context.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"

#include <variant>

namespace tw::core {

struct StreamConnected {};
struct StreamDisconnected {};

// Alert, NewsContext, StreamConnected or StreamDisconnected.
using ConsumerEvent = std::variant<model::AlertRow, model::NewsContext, StreamConnected, StreamDisconnected>;

// Capacity of the event channel created for every client start.
inline constexpr std::size_t consumer_event_capacity = 512;

using EventSender = runtime::Sender<ConsumerEvent>;
using EventReceiver = runtime::Receiver<ConsumerEvent>;
using StopReceiver = runtime::WatchReceiver<bool>;

}  // namespace tw::core
