// The alert cache file: its load at start, the writer task that keeps it current, and its removal.
#pragma once

#include "app/app_state.hpp"
#include "model/alert_row.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::app {

inline constexpr std::string_view alert_cache_file_name = "alert_cache.json";
// Only the newest alerts are kept on disk.
inline constexpr std::size_t alert_cache_max_alerts = 100;
// Bursts of alerts within this delay after a wake-up cost one write.
inline constexpr std::chrono::seconds alert_cache_write_delay{5};

// The cache file beside the settings file, or the bare relative "alert_cache.json" (in the
// working directory) when no per-user folder is known.
[[nodiscard]] std::filesystem::path alert_cache_path(const std::optional<std::filesystem::path>& settings_folder);

// Reads the cache file once at start. The file holds the alerts newest first; the list
// returned is ALREADY REVERSED, oldest first, ready to become `alert_list` as it is (the
// caller must not reverse it again). Never fails: a missing file gives an empty list
// silently; an unreadable file (a folder, no permission, invalid UTF-8) logs WARN
// "Failed to read alert cache {}: {}", a malformed one WARN "Corrupt alert cache at {}: {}",
// and both give an empty list. On success logs INFO "Loaded {} cached alerts from {}".
// Nothing is filtered or cut. Synchronous; meant for setup, before any task runs.
[[nodiscard]] AlertList load_alert_cache(const std::filesystem::path& cache_path);

// The file's text for a list held oldest first: the newest `alert_cache_max_alerts`
// alerts, newest first, as one compact JSON array.
[[nodiscard]] std::string alert_cache_text(const AlertList& oldest_first);

// What one write copies from the list, and the clear count seen under the same lock hold.
struct AlertCacheSnapshot {
  std::vector<model::AlertRow> newest_first;
  std::uint64_t clears_seen = 0;
};

// Copies the newest alerts while holding the list lock, and nothing else.
[[nodiscard]] boost::asio::awaitable<AlertCacheSnapshot> take_alert_cache_snapshot(
    std::shared_ptr<runtime::AsyncMutex<AlertList>> alert_list);

enum class AlertCacheStore {
  written,   // the file now holds the snapshot
  failed,    // logged as WARN "Failed to write alert cache: {}"; the old file is intact
  outdated,  // clear_alert_cache ran after the snapshot was taken; nothing was written
};

// Replaces the file with the snapshot atomically (temporary file beside it, fsync, rename;
// the folder is created when missing), unless a clear happened since the snapshot.
[[nodiscard]] AlertCacheStore store_alert_cache_snapshot(const std::filesystem::path& cache_path,
                                                         const AlertCacheSnapshot& snapshot);

// One whole write: snapshot, then store; an outdated snapshot is taken again, so a write
// that raced a clear writes the list as it is after the clear. Failures are logged only.
boost::asio::awaitable<void> write_alert_cache(std::filesystem::path cache_path,
                                               std::shared_ptr<runtime::AsyncMutex<AlertList>> alert_list);

// The long-running writer. Waits for the shutdown signal (looked at first) or a wake-up
// from `cache_notify`; a wake-up gives one write `write_delay` later (neither source is
// watched meanwhile, so wake-ups during the delay or the write give exactly one more
// write); a raised or abandoned shutdown signal gives a final write, the INFO line
// "Alert cache writer: final flush on shutdown", and the end of the task. No write at start.
// Cancellable at any wait.
boost::asio::awaitable<void> alert_cache_writer_task(
    std::filesystem::path cache_path, runtime::WatchReceiver<bool> shutdown,
    std::shared_ptr<runtime::Notify> cache_notify,
    std::shared_ptr<runtime::AsyncMutex<AlertList>> alert_list,
    std::chrono::steady_clock::duration write_delay);

// Deletes the cache file; a failure (the file absent included) is ignored. Call it while
// holding the `alert_list` lock, AFTER emptying the list: it also tells any write in
// flight that its snapshot is outdated, so the cleared alerts never come back on disk.
// Safe from any thread; it may wait briefly for a file replacement in progress.
void clear_alert_cache(const std::filesystem::path& cache_path);

}  // namespace tw::app
