// The news stream client and its status command.
#pragma once

#include "app/command_result.hpp"
#include "app/dispatcher.hpp"
#include "app/stream_consumer.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

namespace tw::app {

// What one text frame of the news stream means to the client.
[[nodiscard]] StreamFrame read_news_frame(std::string_view text);

// Keeps the news stream connected until the shutdown signal is set (or its sender is gone):
// "new-news" for every article, "news-connection-status" for every value stored in `connected`,
// a new configuration from `control` taken while connected or waiting to reconnect.
boost::asio::awaitable<void> news_consumer_task(platform::WebWindow* app, StreamConfig first,
                                                  runtime::WatchReceiver<bool> shutdown,
                                                  std::shared_ptr<runtime::AsyncMutex<bool>> connected,
                                                  runtime::Receiver<StreamConfig> control,
                                                  StreamConsumerOptions options);

// The command: `news_connected` as a bare JSON boolean; false until the first connection.
boost::asio::awaitable<CommandResult> get_news_connection_status(CommandCall call);

}  // namespace tw::app
