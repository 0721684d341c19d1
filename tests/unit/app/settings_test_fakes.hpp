// Test doubles for the settings tests: folders in a scratch directory, an in-memory credential store, a log capture.
#pragma once

#include "platform/credential_store.hpp"
#include "platform/folders.hpp"
#include "runtime/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tw::app::test_support {

// Gives each test its own folder tree under the system temp directory. config_dir() is the path
// below the roaming folder at which the tests look for the settings file.
class ScratchFolders final : public platform::Folders {
 public:
  ScratchFolders() {
    std::random_device random;
    // A random suffix keeps instances apart; create_directories throws if the folder cannot be
    // made.
    root_ = std::filesystem::temp_directory_path() / ("tw-settings-" + std::to_string(random()));
    std::filesystem::create_directories(root_);
  }
  ~ScratchFolders() override {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_dir() const { return root_ / "config-home" / "corvane" / "tickwatch-gui" / "config"; }
  std::filesystem::path settings_file() const { return config_dir() / "settings.json"; }
  // Set to false to make both folder lookups return nothing, as on a system without these folders.
  bool available = true;

 protected:
  std::optional<std::filesystem::path> roaming_dir_impl() const override {
    if (!available) return std::nullopt;
    return root_ / "config-home";
  }
  std::optional<std::filesystem::path> local_dir_impl() const override {
    if (!available) return std::nullopt;
    return root_ / "data-home";
  }

 private:
  std::filesystem::path root_;
};

class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  std::optional<std::string> secret;
  std::optional<std::string> store_error;   // refuse stores with this text
  // When set, every lookup returns this result, taking precedence over secret.
  std::optional<platform::CredentialLookup> lookup_override;
  // The counters rise when a call arrives, including calls that are then held.
  int lookups = 0;
  int stores = 0;
  int removes = 0;
  // While set, stores and removes wait, as a locked keyring waits for its unlock prompt,
  // until release() answers them.
  std::atomic<bool> hold{false};

  // Answers the held calls, in the order they came; true when there were any.
  bool release() {
    // The held answers are swapped out under the lock and run outside it. An answer that stores or
    // removes again can then re-enter answer_or_hold without deadlock, and any new call waits for
    // the next release.
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(held_mutex_);
      held.swap(held_);
    }
    for (auto& answer : held) answer();
    return !held.empty();
  }

 protected:
  void lookup_impl(LookupCallback done) override {
    ++lookups;
    // Lookups are answered at once, inside the call: the override first, then a stored secret,
    // otherwise no entry.
    if (lookup_override) return done(*lookup_override);
    if (secret) return done({platform::CredentialLookup::Status::found, *secret, {}});
    done({platform::CredentialLookup::Status::no_entry, {}, {}});
  }
  void store_impl(std::string value, DoneCallback done) override {
    ++stores;
    answer_or_hold([this, value = std::move(value), done = std::move(done)]() mutable {
      // store_error is read when the answer runs, not when the store was called, so it can be set
      // while a store is held. A refused store leaves secret unchanged.
      if (store_error) return done(store_error);
      secret = std::move(value);
      done(std::nullopt);
    });
  }
  void remove_impl(DoneCallback done) override {
    ++removes;
    answer_or_hold([this, done = std::move(done)] {
      secret.reset();
      done(std::nullopt);
    });
  }

 private:
  void answer_or_hold(std::function<void()> answer) {
    // Without hold, the answer runs immediately on the caller's thread.
    if (!hold) return answer();
    std::lock_guard lock(held_mutex_);
    held_.push_back(std::move(answer));
  }

  std::mutex held_mutex_;
  std::vector<std::function<void()>> held_;
};

// Collects log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    // The destructor uninstalls this sink, so a capture must not outlive the lines it collects.
    log::install_for_tests(false, [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::uninstall_for_tests(); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Whether some line ends with "<level> tickwatch_gui: <message>".
  bool has(std::string_view level, std::string_view message) const {
    // The expected tail ends in a newline, so only complete lines ending exactly in this level and
    // message count.
    const std::string tail = std::string(level) + " tickwatch_gui: " + std::string(message) + "\n";
    for (const auto& line : lines()) {
      if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) return true;
    }
    return false;
  }
  bool any_contains(std::string_view text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline std::string read_text(const std::filesystem::path& path) {
  // Binary mode keeps the bytes exact; a missing file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  // Missing parent folders are created first, so a file can be placed anywhere under the scratch
  // root.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs one coroutine to its end on a private io_context.
template <typename Awaitable>
auto run_to_end(Awaitable awaitable) {
  boost::asio::io_context io;
  // io.run() returns once the coroutine and all its work are done; future.get() then returns its
  // value or rethrows its exception.
  auto future = boost::asio::co_spawn(io, std::move(awaitable), boost::asio::use_future);
  io.run();
  return future.get();
}

}  // namespace tw::app::test_support
