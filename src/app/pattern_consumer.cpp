// The pattern stream client and its status command.
#include "app/pattern_consumer.hpp"

#include "app/app_state.hpp"
#include "model/pattern_message.hpp"

#include <utility>
#include <variant>

namespace tw::app {

// Maps one text frame to what the shared stream loop acts on. A frame that fails to parse becomes
// an unreadable frame carrying the parse error. A pattern alert becomes a record holding its JSON
// text, labelled with the symbol, a blank and the pattern type (symbol X and type Y give "X Y"). A
// status payload passes on its connected flag. Anything else counts as a ping.
StreamFrame read_pattern_frame(std::string_view text) {
  auto message = model::pattern_server_message_from_json(text);
  if (!message) return StreamFrame::unreadable(message.error());
  auto& payload = message->payload;
  if (auto* record = std::get_if<model::PatternAlertMessage>(&payload)) {
    const auto& signal = *record;
    return StreamFrame::record(model::pattern_alert_to_json(signal), signal.symbol + " " + signal.pattern_type);
  }
  if (auto* status = std::get_if<model::StatusPayload>(&payload))
    return StreamFrame::status(status->connected);
  return StreamFrame::ping();
}

boost::asio::awaitable<void> pattern_consumer_task(platform::WebWindow* app, StreamConfig first,
                                                  runtime::WatchReceiver<bool> shutdown,
                                                  std::shared_ptr<runtime::AsyncMutex<bool>> connected,
                                                  runtime::Receiver<StreamConfig> control,
                                                  StreamConsumerOptions options) {
  // Binds the pattern names and the page's two event names to the shared consumer loop, with
  // read_pattern_frame as this stream's parser.
  const StreamProfile profile{"pattern", "Pattern", "new-pattern", "pattern-connection-status", &read_pattern_frame};
  co_await run_stream_consumer(profile, app, std::move(first), std::move(shutdown), std::move(connected),
                               std::move(control), std::move(options));
}

boost::asio::awaitable<CommandResult> get_pattern_connection_status(CommandCall call) {
  // Named first: GCC 12 mishandles temporaries inside a co_await expression.
  auto flag = call.state->pattern_connected;
  // The flag's shared pointer is moved in, and the produced JSON text is returned as the command's
  // result.
  std::string status = co_await connection_status_json(std::move(flag));
  co_return CommandResult::json(std::move(status));
}

}  // namespace tw::app
