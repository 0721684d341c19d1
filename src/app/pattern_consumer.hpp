// The pattern stream client and its status command.
#pragma once

#include "app/command_result.hpp"
#include "app/dispatcher.hpp"
#include "app/stream_consumer.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

namespace tw::app {

// What one text frame of the pattern stream means to the client.
[[nodiscard]] StreamFrame read_pattern_frame(std::string_view text);

// Keeps the pattern stream connected until the shutdown signal is set (or its sender is gone):
// "new-pattern" for every signal, "pattern-connection-status" for every value stored in `connected`,
// a new configuration from `control` taken while connected or waiting to reconnect.
boost::asio::awaitable<void> pattern_consumer_task(platform::WebWindow* app, StreamConfig first,
                                                  runtime::WatchReceiver<bool> shutdown,
                                                  std::shared_ptr<runtime::AsyncMutex<bool>> connected,
                                                  runtime::Receiver<StreamConfig> control,
                                                  StreamConsumerOptions options);

// The command: `pattern_connected` as a bare JSON boolean; false until the first connection.
boost::asio::awaitable<CommandResult> get_pattern_connection_status(CommandCall call);

}  // namespace tw::app
