// The settings file and the API key's credential-store entry: load at start, save on change.
#pragma once

#include "app/settings.hpp"
#include "platform/credential_store.hpp"
#include "platform/folders.hpp"
#include "runtime/async_mutex.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tw::app {

// The credential-store entry of the API key.
inline constexpr std::string_view api_key_service = "corvane-tickwatch-gui";
inline constexpr std::string_view api_key_user = "api-key";

// The four settings that decide the stream connections.
struct ConnectionSettings {
  std::optional<std::string> api_url;
  std::optional<std::string> api_key;
  std::string protocol;
  std::string quic_url;

  static ConnectionSettings of(const RuntimeSettings& settings) {
    return {settings.api_url, settings.api_key, settings.protocol, settings.quic_url};
  }
  friend bool operator==(const ConnectionSettings&, const ConnectionSettings&) = default;
};

// "corvane/tickwatch-gui/config" below the roaming folder; nothing unless both the
// roaming and the local folder are known. The alert cache lives here too.
[[nodiscard]] std::optional<std::filesystem::path> settings_dir(const platform::Folders& folders);
[[nodiscard]] std::optional<std::filesystem::path> settings_path(const platform::Folders& folders);

// A legacy alert stream URL turned into an API base URL: every trailing
// "/api/ws/alerts" removed, then "ws://" -> "http://" and "wss://" -> "https://".
[[nodiscard]] std::string api_url_from_legacy_websocket_url(std::string websocket_url);

// The WARN line of a key the credential store refused: it stays in the settings file. The
// store's error text never holds the key.
void log_key_kept_in_file(std::string_view store_error);

// Owns the file and the key entry for the whole process (one per AppState).
// Saves are atomic (temporary file, fsync, rename) and serialised, so the file
// always holds one whole record even when saves overlap or the process dies.
class SettingsStore {
 public:
  SettingsStore(std::shared_ptr<const platform::Folders> folders, std::shared_ptr<platform::CredentialStore> credentials);

  [[nodiscard]] std::optional<std::filesystem::path> path() const { return settings_path(*folders_); }
  [[nodiscard]] std::optional<std::filesystem::path> dir() const { return settings_dir(*folders_); }
  platform::CredentialStore& credentials() { return *credentials_; }

  // The saved record with the API key from the credential store, or nothing when
  // there is no usable file (then the store is not read). Migrates a legacy
  // `websocket_url` and moves a key found in the file into the store. Logs only
  // migrations, saves and credential-store trouble, never the key.
  [[nodiscard]] boost::asio::awaitable<std::optional<RuntimeSettings>> load_settings();

  // Writes the record, readable by the user only, with `api_key` null unless `keep_api_key`
  // (the credential store refused the key, and the file is then its only home until the next
  // start moves it); the error text, or nothing on success.
  // Blocking file work: call it from a worker thread.
  [[nodiscard]] std::optional<std::string> save_settings(const RuntimeSettings& settings, bool keep_api_key);

  // Notes whether the key now lives in the settings file rather than the credential store;
  // true when that differs from the last note (so a refusal is reported once, not per save).
  bool note_key_in_file(bool in_file);

  // What the stream clients were last given. update_settings compares against
  // it, so a change whose save failed is still sent by the next update.
  ConnectionSettings streams_last_told() const;
  void note_streams_told(ConnectionSettings told);

  // Held by update_settings for its whole run, keyring included, so that memory, file, key
  // and streams all end with the last command's record.
  runtime::AsyncMutex<std::monostate>& update_mutex() { return update_mutex_; }

  // Held by update_settings from comparing with what the streams were last told to its last
  // send, and by reconnect from its read of the settings to its last send, so that their
  // messages never interleave and none sent later carries older settings. Never held across a
  // keyring call: a locked keyring waits for the user's unlock prompt, and a Reconnect click
  // must not wait with it.
  runtime::AsyncMutex<std::monostate>& streams_mutex() { return streams_mutex_; }

 private:
  std::shared_ptr<const platform::Folders> folders_;
  std::shared_ptr<platform::CredentialStore> credentials_;
  std::mutex save_mutex_;
  mutable std::mutex told_mutex_;
  ConnectionSettings streams_last_told_;
  bool key_in_file_ = false;
  runtime::AsyncMutex<std::monostate> update_mutex_;
  runtime::AsyncMutex<std::monostate> streams_mutex_;
};

}  // namespace tw::app
