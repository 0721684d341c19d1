// The page's settings commands: read the whole record, replace it.
#include "app/settings_commands.hpp"

#include "app/endpoints.hpp"
#include "runtime/log.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace tw::app {

namespace net = boost::asio;

std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (char c : *text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) out += fmt::format("\\u{{{:x}}}", byte);
        else out += c;
    }
  }
  out += "\")";
  return out;
}

namespace {

struct StreamMessages {
  ConsumerConfig alert;
  StreamConfig pattern;
  StreamConfig news;
};

// Built outside the coroutine and kept on the heap: GCC 12 mis-handles locals of
// aggregate type in a coroutine body (their strings ended up dangling in the channel).
StreamMessages stream_messages(const RuntimeSettings& settings) {
  const std::string base = api_base_url(settings);
  StreamMessages messages;
  messages.alert.ws_url = websocket_url_for(base, alerts_stream_path);
  messages.alert.protocol = settings.protocol;
  messages.alert.quic_url = settings.quic_url;
  messages.alert.api_key = settings.api_key;
  messages.pattern.url = websocket_url_for(base, patterns_stream_path);
  messages.pattern.api_key = settings.api_key;
  messages.news.url = websocket_url_for(base, news_stream_path);
  messages.news.api_key = settings.api_key;
  return messages;
}

}  // namespace

net::awaitable<CommandResult> get_settings(SettingsHandles handles) {
  RuntimeSettings copy;
  {
    auto settings = co_await handles.settings->read();
    log::info(log::gui_target, "get_settings called - api_url: {}, protocol: {}", debug_optional_text(settings->api_url),
              settings->protocol);
    copy = *settings;
  }
  co_return CommandResult::json(runtime_settings_to_json(copy));
}

net::awaitable<CommandResult> update_settings(SettingsHandles handles, RuntimeSettings settings) {
  auto one_update_at_a_time = co_await handles.store->update_mutex().lock();

  // The new record is in effect from here on, before the keyring has answered.
  std::optional<std::string> old_key;
  {
    auto current = co_await handles.settings->write();
    old_key = current->api_key;
    *current = settings;
  }

  // No streams lock here: with a locked keyring the call waits for the user's unlock prompt,
  // and a Reconnect click must not wait with it.
  auto& credentials = handles.store->credentials();
  // A key the store refuses (no keyring on this desktop) stays in the settings file, so the
  // next start still has it; that start offers it to the store again.
  bool key_in_file = false;
  if (settings.api_key && !settings.api_key->empty()) {
    std::string key = *settings.api_key;
    platform::CredentialError stored = co_await credentials.async_store(std::move(key), net::use_awaitable);
    key_in_file = stored.has_value();
    if (handles.store->note_key_in_file(key_in_file) && stored) log_key_kept_in_file(*stored);
  } else {
    handles.store->note_key_in_file(false);
    if (old_key && !old_key->empty()) {
      // Only a key this process held can have been cleared by the user: a page that never
      // saw the stored key (no settings file at start) must not wipe it.
      platform::CredentialError removed = co_await credentials.async_remove(net::use_awaitable);
      (void)removed;
    }
  }

  if (auto error = handles.store->save_settings(settings, key_in_file)) co_return CommandResult::error(*error);

  auto streams_in_turn = co_await handles.store->streams_mutex().lock();
  // Compared with what the streams run with rather than the old record: after a failed save
  // the streams still have the older values, and the next update must reach them; a Reconnect
  // made while the keyring answered may already have given them this record.
  if (ConnectionSettings::of(settings) == handles.store->streams_last_told()) co_return CommandResult::null();

  auto messages = std::make_unique<StreamMessages>(stream_messages(settings));
  log::info(log::gui_target, "Connection settings changed, triggering reconnection ({}: {})", settings.protocol,
            settings.protocol == "quic" ? settings.quic_url : messages->alert.ws_url);

  const bool alert_told = co_await handles.alert_control_tx.send(std::move(messages->alert));
  if (!alert_told) co_return CommandResult::error("channel closed");
  handles.store->note_streams_told(ConnectionSettings::of(settings));
  // A consumer that is gone is simply not told.
  const bool pattern_told = co_await handles.pattern_control_tx.send(std::move(messages->pattern));
  const bool news_told = co_await handles.news_control_tx.send(std::move(messages->news));
  (void)pattern_told;
  (void)news_told;
  co_return CommandResult::null();
}

}  // namespace tw::app
