// The news stream client and its status command.
#include "app/news_consumer.hpp"

#include "app/app_state.hpp"
#include "model/news_message.hpp"

#include <utility>
#include <variant>

namespace tw::app {

// Maps one text frame to what the shared stream loop acts on. A frame that fails to parse becomes
// an unreadable frame carrying the parse error. An article becomes a record holding its JSON text,
// with the headline as its label. A status payload passes on its connected flag. Any other payload
// is treated as a ping.
StreamFrame read_news_frame(std::string_view text) {
  auto message = model::news_server_message_from_json(text);
  if (!message) return StreamFrame::unreadable(message.error());
  auto& payload = message->payload;
  if (auto* record = std::get_if<model::NewsArticleMessage>(&payload)) {
    const auto& article = *record;
    return StreamFrame::record(model::news_article_to_json(article), article.headline);
  }
  if (auto* status = std::get_if<model::StatusPayload>(&payload))
    return StreamFrame::status(status->connected);
  return StreamFrame::ping();
}

boost::asio::awaitable<void> news_consumer_task(platform::WebWindow* app, StreamConfig first,
                                                  runtime::WatchReceiver<bool> shutdown,
                                                  std::shared_ptr<runtime::AsyncMutex<bool>> connected,
                                                  runtime::Receiver<StreamConfig> control,
                                                  StreamConsumerOptions options) {
  // Binds the news names and the two event names the page listens for to the shared consumer loop,
  // with read_news_frame as this stream's frame parser.
  const StreamProfile profile{"news", "News", "new-news", "news-connection-status", &read_news_frame};
  co_await run_stream_consumer(profile, app, std::move(first), std::move(shutdown), std::move(connected),
                               std::move(control), std::move(options));
}

boost::asio::awaitable<CommandResult> get_news_connection_status(CommandCall call) {
  // Named first: GCC 12 mishandles temporaries inside a co_await expression.
  auto flag = call.state->news_connected;
  // The flag's shared pointer is moved in, and the produced JSON text is returned unchanged as the
  // result.
  std::string status = co_await connection_status_json(std::move(flag));
  co_return CommandResult::json(std::move(status));
}

}  // namespace tw::app
