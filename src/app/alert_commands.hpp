// The page's alert list and connection commands: get_alerts, clear_alerts,
// get_connection_status and reconnect.
#pragma once

#include "app/dispatcher.hpp"
#include "app/settings.hpp"
#include "app/stream_config.hpp"

namespace tw::app {

boost::asio::awaitable<CommandResult> get_alerts(CommandCall call);
boost::asio::awaitable<CommandResult> clear_alerts(CommandCall call);
boost::asio::awaitable<CommandResult> get_connection_status(CommandCall call);
boost::asio::awaitable<CommandResult> reconnect(CommandCall call);

// The configuration messages built from the settings for each stream.
ConsumerConfig alert_consumer_config(const RuntimeSettings& settings);
StreamConfig stream_config(const RuntimeSettings& settings, std::string_view path);

}  // namespace tw::app
