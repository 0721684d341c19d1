// The alert cache file: its load at start, the writer task that keeps it current, and its removal.
#include "app/alert_cache.hpp"

#include "app/file_io.hpp"
#include "json/utf8.hpp"

#include "runtime/log.hpp"
#include "runtime/select.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

namespace tw::app {
namespace {

namespace net = boost::asio;

// A whole file's bytes, or the errno that stopped the read.
struct FileBytes {
  std::string text;
  int error = 0;
};

FileBytes read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return {{}, errno};
  FileBytes result;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, errno};
    }
    if (n == 0) break;
    result.text.append(buffer, static_cast<std::size_t>(n));
  }
  return result;
}

// What a write and a clear agree on. The writer copies the list and reads `clears` under
// one hold of the list lock; the clear counts itself after emptying the list. A file
// replacement and a clear exclude each other through `file_mutex`, so a write whose copy
// predates a clear sees the new count before it touches the file, and gives up.
// Process-wide on purpose: a clear of any cache path only costs a write one more copy.
struct ClearTracking {
  std::mutex file_mutex;
  std::atomic<std::uint64_t> clears{0};
};

ClearTracking& clear_tracking() {
  static ClearTracking tracking;
  return tracking;
}

std::vector<model::AlertRow> newest_first_copy(const AlertList& oldest_first) {
  const std::size_t count = std::min(oldest_first.size(), alert_cache_max_alerts);
  return {oldest_first.rbegin(), oldest_first.rbegin() + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace

std::filesystem::path alert_cache_path(const std::optional<std::filesystem::path>& settings_folder) {
  if (!settings_folder) return std::filesystem::path(alert_cache_file_name);
  return *settings_folder / alert_cache_file_name;
}

AlertList load_alert_cache(const std::filesystem::path& cache_path) {
  const std::string shown = cache_path.string();
  remove_stale_temporaries(cache_path);
  FileBytes file = read_whole_file(cache_path);
  if (file.error == ENOENT) return {};
  if (file.error != 0) {
    log::warn(log::gui_target, "Failed to read alert cache {}: {}", shown, os_error_text(file.error));
    return {};
  }
  if (!json::is_valid_utf8(file.text)) {
    log::warn(log::gui_target, "Failed to read alert cache {}: {}", shown, "stream did not contain valid UTF-8");
    return {};
  }
  auto rows = model::alert_rows_from_text(file.text);
  if (!rows) {
    log::warn(log::gui_target, "Corrupt alert cache at {}: {}", shown, rows.error());
    return {};
  }
  log::info(log::gui_target, "Loaded {} cached alerts from {}", rows->size(), shown);
  return AlertList(std::make_move_iterator(rows->rbegin()), std::make_move_iterator(rows->rend()));
}

std::string alert_cache_text(const AlertList& oldest_first) {
  return model::alert_rows_to_json(newest_first_copy(oldest_first));
}

net::awaitable<AlertCacheSnapshot> take_alert_cache_snapshot(std::shared_ptr<runtime::AsyncMutex<AlertList>> alert_list) {
  AlertCacheSnapshot snapshot;
  auto list = co_await alert_list->lock();
  snapshot.newest_first = newest_first_copy(*list);
  snapshot.clears_seen = clear_tracking().clears.load();
  co_return snapshot;
}

AlertCacheStore store_alert_cache_snapshot(const std::filesystem::path& cache_path, const AlertCacheSnapshot& snapshot) {
  // Serialised before the file lock is taken, so a clear waits only for the file work.
  const std::string text = model::alert_rows_to_json(snapshot.newest_first);
  ClearTracking& tracking = clear_tracking();
  std::lock_guard lock(tracking.file_mutex);
  if (tracking.clears.load() != snapshot.clears_seen) return AlertCacheStore::outdated;
  if (auto failure = write_file_atomically(cache_path, text)) {
    log::warn(log::gui_target, "Failed to write alert cache: {}", *failure);
    return AlertCacheStore::failed;
  }
  return AlertCacheStore::written;
}

net::awaitable<void> write_alert_cache(std::filesystem::path cache_path,
                                       std::shared_ptr<runtime::AsyncMutex<AlertList>> alert_list) {
  // Each retry follows a user's clear, so this ends as soon as clears stop.
  for (;;) {
    AlertCacheSnapshot snapshot = co_await take_alert_cache_snapshot(alert_list);
    if (store_alert_cache_snapshot(cache_path, snapshot) != AlertCacheStore::outdated) co_return;
  }
}

net::awaitable<void> alert_cache_writer_task(std::filesystem::path cache_path, runtime::WatchReceiver<bool> shutdown,
                                             std::shared_ptr<runtime::Notify> cache_notify,
                                             std::shared_ptr<runtime::AsyncMutex<AlertList>> alert_list,
                                             std::chrono::steady_clock::duration write_delay) {
  for (;;) {
    auto event = co_await runtime::select(runtime::SelectOrder::given, runtime::on_change(shutdown),
                                          runtime::on_notify(*cache_notify));
    if (event.index() == 0) {
      // A gone sender counts as raised, so the task never spins on a closed signal.
      if (!runtime::is_set(shutdown)) continue;
      co_await write_alert_cache(cache_path, alert_list);
      log::info(log::gui_target, "Alert cache writer: final flush on shutdown");
      co_return;
    }
    net::steady_timer delay(co_await net::this_coro::executor, write_delay);
    co_await delay.async_wait(net::use_awaitable);
    co_await write_alert_cache(cache_path, alert_list);
  }
}

void clear_alert_cache(const std::filesystem::path& cache_path) {
  ClearTracking& tracking = clear_tracking();
  std::lock_guard lock(tracking.file_mutex);
  tracking.clears.fetch_add(1);
  // Like removing a file, never a folder: a folder in the file's place stays.
  (void)::unlink(cache_path.c_str());
}

}  // namespace tw::app
