// What both alert stream clients do with a message once their transport has read it.
#include "core/consumer_event.hpp"

#include <utility>

namespace tw::core {

boost::asio::awaitable<void> report(EventSender& events, ConsumerEvent event) {
  co_await events.send(std::move(event));
}

// Takes the message by reference and moves its alert or context out, so after a true result the
// caller's payload is moved-from. Any other alternative (a Ping) returns false without sending and
// leaves the message untouched.
boost::asio::awaitable<bool> report_message(EventSender& events, model::ServerMessage& message) {
  auto& payload = message.payload;
  if (auto* alert = std::get_if<model::AlertRow>(&payload)) {
    co_await report(events, std::move(*alert));
  } else if (auto* context = std::get_if<model::NewsContext>(&payload)) {
    co_await report(events, std::move(*context));
  } else if (auto* status = std::get_if<model::StatusPayload>(&payload)) {
    ConsumerEvent event = StreamDisconnected{};
    // connected=true reports StreamConnected; false reports StreamDisconnected.
    if (status->connected) event = StreamConnected{};
    co_await report(events, std::move(event));
  } else {
    co_return false;
  }
  co_return true;
}

// Example: (false, unset) is raised because the sender is gone, (true, set) is raised, and (true,
// unset) is not.
bool raised(bool still_open, const StopReceiver& stop) { return !still_open || runtime::is_set(stop); }

}  // namespace tw::core
