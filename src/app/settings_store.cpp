// The settings file and the API key's credential-store entry: load at start, save on change.
#include "app/settings_store.hpp"

#include "app/file_io.hpp"

#include "runtime/log.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace tw::app {
namespace {

// This suffix is stripped from old stream URLs to get the API base URL.
constexpr std::string_view legacy_alerts_path = "/api/ws/alerts";
// Owner read and write only.
constexpr unsigned settings_file_mode = 0600;

// Gives nothing when the file cannot be opened or a read error occurs. An empty file gives an
// empty string, which then fails parsing.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // scanned again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

void log_key_kept_in_file(std::string_view store_error) {
  log::warn(log::gui_target, "Keyring refused the API key ({}), keeping it in the settings file", store_error);
}

// Both folders must resolve, although only the roaming one is used for the path.
std::optional<std::filesystem::path> settings_dir(const platform::Folders& folders) {
  auto roaming = folders.roaming_dir();
  auto local = folders.local_dir();
  if (!roaming || !local) return std::nullopt;
  return *roaming / "corvane" / "tickwatch-gui" / "config";
}

std::optional<std::filesystem::path> settings_path(const platform::Folders& folders) {
  auto dir = settings_dir(folders);
  if (!dir) return std::nullopt;
  return *dir / "settings.json";
}

std::string api_url_from_legacy_websocket_url(std::string websocket_url) {
  while (websocket_url.size() >= legacy_alerts_path.size() && websocket_url.ends_with(legacy_alerts_path)) {
    websocket_url.resize(websocket_url.size() - legacy_alerts_path.size());
  }
  // This replaces every occurrence, not only the scheme at the start.
  replace_all(websocket_url, "ws://", "http://");
  replace_all(websocket_url, "wss://", "https://");
  return websocket_url;
}

// Until a load records otherwise, the streams count as running with the built-in connection
// settings.
SettingsStore::SettingsStore(std::shared_ptr<const platform::Folders> folders,
                             std::shared_ptr<platform::CredentialStore> credentials)
    : folders_(std::move(folders)),
      credentials_(std::move(credentials)),
      streams_last_told_(ConnectionSettings::of(built_in_settings())) {}

boost::asio::awaitable<std::optional<RuntimeSettings>> SettingsStore::load_settings() {
  namespace net = boost::asio;
  auto file = path();
  if (!file) co_return std::nullopt;
  // Temporaries left by earlier atomic writes are removed before the file is read.
  remove_stale_temporaries(*file);
  auto text = read_whole_file(*file);
  if (!text) co_return std::nullopt;
  auto parsed = runtime_settings_from_json(*text);
  // A file that fails to parse gives nothing, the same as a missing file.
  if (!parsed) co_return std::nullopt;
  RuntimeSettings settings = std::move(*parsed);

  // Migration runs only when api_url is null and websocket_url is non-empty. websocket_url itself
  // is kept.
  if (!settings.api_url && !settings.websocket_url.empty()) {
    settings.api_url = api_url_from_legacy_websocket_url(settings.websocket_url);
    log::info(log::gui_target, "Migrating legacy websocket_url to api_url: {}", *settings.api_url);
  }

  bool key_kept_from_file = false;
  // The key is taken out of the record before the store call. If the store accepts it, the file is
  // rewritten without the key; the result of that save is ignored.
  if (auto file_key = std::exchange(settings.api_key, std::nullopt); file_key && !file_key->empty()) {
    // Rewrite the file only once the store holds the key, so a refusing store never loses it;
    // until then the key from the file is the one in use.
    std::string key = *file_key;
    platform::CredentialError stored = co_await credentials_->async_store(std::move(key), net::use_awaitable);
    if (!stored) {
      (void)save_settings(settings, false);
    } else {
      log_key_kept_in_file(*stored);
      note_key_in_file(true);
      settings.api_key = std::move(file_key);
      key_kept_from_file = true;
    }
  }

  // This also runs after the store has accepted the file's key, so the key in use is the one read
  // back from the store.
  if (!key_kept_from_file) {
    platform::CredentialLookup found = co_await credentials_->async_lookup(net::use_awaitable);
    switch (found.status) {
      case platform::CredentialLookup::Status::found:
        settings.api_key = std::move(found.secret);
        break;
      case platform::CredentialLookup::Status::no_entry:
        break;
      case platform::CredentialLookup::Status::entry_failed:
        log::warn(log::gui_target, "Failed to create keyring entry: {}", found.error);
        break;
      case platform::CredentialLookup::Status::failed:
        log::warn(log::gui_target, "Failed to read API key from keyring: {}", found.error);
        break;
    }
  }
  // The loaded connection settings become the baseline that update_settings compares against.
  note_streams_told(ConnectionSettings::of(settings));
  co_return settings;
}

std::optional<std::string> SettingsStore::save_settings(const RuntimeSettings& settings, bool keep_api_key) {
  auto file = path();
  if (!file) return std::string("Could not determine config directory");
  RuntimeSettings copy = settings;
  // The caller's record is untouched; only the copy loses its key.
  if (!keep_api_key) copy.api_key.reset();
  const std::string text = runtime_settings_to_pretty_json(copy);

  // This serialises writers of the same file. The text is built before the lock is taken.
  std::lock_guard lock(save_mutex_);
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return os_error_text(ec.value());
  // The file may hold the API key, so only the user may read it, whatever it holds now.
  if (auto error = write_file_atomically(*file, text, settings_file_mode)) return error;
  log::info(log::gui_target, "Settings saved to {}", file->string());
  return std::nullopt;
}

bool SettingsStore::note_key_in_file(bool in_file) {
  std::lock_guard lock(told_mutex_);
  // Returns true only when the flag changes, so a caller can log the refusal once per change.
  return std::exchange(key_in_file_, in_file) != in_file;
}

ConnectionSettings SettingsStore::streams_last_told() const {
  std::lock_guard lock(told_mutex_);
  return streams_last_told_;
}

void SettingsStore::note_streams_told(ConnectionSettings told) {
  std::lock_guard lock(told_mutex_);
  streams_last_told_ = std::move(told);
}

}  // namespace tw::app
