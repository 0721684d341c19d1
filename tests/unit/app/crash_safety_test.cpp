// Whole files after a crash: a process saving the settings file and the alert cache in turn is
// killed with SIGKILL at random moments, and each time both files hold one whole version (the
// last one finished or the one being written); the temporary files of killed writes are cleared
// at the next start.
#include "app/file_io.hpp"
#include "app/settings_store.hpp"
#include "killed_writer.hpp"
#include "settings_test_fakes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using namespace test_support;
namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::size_t temporaries_in(const fs::path& folder) {
  auto names = names_in(folder);
  return std::count_if(names.begin(), names.end(), [](const std::string& name) {
    return name.starts_with(".") && name.ends_with(".tmp");
  });
}

// The process id of a program that has run and been reaped: no process has it (until the
// system hands the number out again, which takes a full round of process ids).
pid_t finished_process_id() {
  pid_t pid = 0;
  char name[] = "true";
  char* args[] = {name, nullptr};
  if (::posix_spawnp(&pid, "true", nullptr, nullptr, args, environ) != 0) return 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// One killed_writer process and the lines it reports.
class WriterProcess {
 public:
  WriterProcess(const fs::path& roaming, std::uint64_t first) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_fd_ = fds[0];
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::string folder = roaming.string(), version = std::to_string(first), fd = "3";
    char program[] = TW_KILLED_WRITER;
    char* args[] = {program, folder.data(), version.data(), fd.data(), nullptr};
    const int failed = ::posix_spawn(&pid_, program, &actions, nullptr, args, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0) throw std::runtime_error("cannot start " TW_KILLED_WRITER);
  }
  ~WriterProcess() {
    if (pid_ > 0) kill();
    ::close(read_fd_);
  }

  // Waits until the first save is reported (the writer then runs its save loop).
  bool wait_for_first_save(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms || !read_some(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // SIGKILL; true when the process died of it (and not of anything else before).
  bool kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(std::exchange(pid_, 0), &status, 0);
    while (read_some(0)) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // The highest version reported finished for "settings" or "cache".
  std::optional<std::uint64_t> last_finished(const std::string& file) const {
    std::optional<std::uint64_t> last;
    std::istringstream lines(received_);
    std::string what;
    std::uint64_t n = 0;
    while (lines >> what >> n) {
      if (what == file) last = n;
    }
    return last;
  }

 private:
  bool read_some(int timeout_ms) {
    pollfd ready{read_fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = 0;
  int read_fd_ = -1;
  std::string received_;
};

// What the file may hold after a kill: the version finished last (nothing: no file yet) or the
// one that was being written. Gives the version it holds.
template <typename TextOf>
std::optional<std::uint64_t> expect_whole(const fs::path& path, std::optional<std::uint64_t> finished,
                                          std::uint64_t in_progress, TextOf text_of) {
  if (!fs::exists(path)) {
    EXPECT_FALSE(finished) << path << " is gone though version " << *finished << " was finished";
    return std::nullopt;
  }
  const std::string text = read_text(path);
  if (text == text_of(in_progress)) return in_progress;
  if (finished && text == text_of(*finished)) return finished;
  ADD_FAILURE() << path << " holds " << text.size() << " bytes that are neither version "
                << (finished ? std::to_string(*finished) : "(none)") << " nor " << in_progress
                << "; it begins: " << text.substr(0, 80);
  return finished;
}

TEST(CrashSafety, KilledSavesLeaveWholeSettingsAndCacheFiles) {
  auto folders = std::make_shared<ScratchFolders>();
  const fs::path roaming = folders->root() / "config-home";
  const fs::path settings_file = folders->settings_file();
  const fs::path cache_file = folders->config_dir() / "alert_cache.json";
  const auto settings_text = [](std::uint64_t n) {
    return runtime_settings_to_pretty_json(killed_writer::settings_version(n));
  };
  const auto cache_text = [](std::uint64_t n) { return alert_cache_text(killed_writer::cache_version(n)); };

  LogCapture log;  // the final loads' lines
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause_us(0, 20'000);

  constexpr int kills = 40;
  std::optional<std::uint64_t> settings_finished, cache_finished;
  std::size_t temporaries_left = 0;
  for (int round = 0; round < kills; ++round) {
    const std::uint64_t first = static_cast<std::uint64_t>(round) * 1'000'000 + 1;
    WriterProcess writer(roaming, first);
    ASSERT_TRUE(writer.wait_for_first_save(60s)) << "round " << round << ": the writer never saved";
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));  // a random moment of its loop
    ASSERT_TRUE(writer.kill()) << "round " << round << ": the writer ended before it was killed";

    // Settings and cache are saved in turn, each from `first` up; a save finished but not yet
    // reported shows as the one in progress.
    const auto settings_now = writer.last_finished("settings");
    settings_finished = expect_whole(settings_file, settings_now ? settings_now : settings_finished,
                                     settings_now ? *settings_now + 1 : first, settings_text);
    const auto cache_now = writer.last_finished("cache");
    cache_finished = expect_whole(cache_file, cache_now ? cache_now : cache_finished,
                                  cache_now ? *cache_now + 1 : first, cache_text);
    temporaries_left += temporaries_in(folders->config_dir());
  }

  // The next start (settings load, then cache load) clears every leftover and reads both files.
  SettingsStore store(folders, std::make_shared<MemoryCredentialStore>());
  auto loaded = run_to_end(store.load_settings());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(settings_finished);
  EXPECT_EQ(loaded->max_alerts, *settings_finished);
  EXPECT_FALSE(load_alert_cache(cache_file).empty());
  EXPECT_EQ(names_in(folders->config_dir()), (std::set<std::string>{"alert_cache.json", "settings.json"}));
  std::cout << "killed " << kills << " times; temporary files found after the kills: " << temporaries_left << "\n";
}

// Which temporary files a start removes: those of writes whose process is gone, and this
// process's own (left by an earlier process that had the same id); never another file, nor
// the temporary file of a process that still runs.
TEST(CrashSafety, StartRemovesOnlyTheTemporariesOfDeadWriters) {
  ScratchFolders dir;  // only its scratch folder
  const pid_t dead = finished_process_id();
  ASSERT_GT(dead, 0);
  const std::string own = std::to_string(::getpid()), gone = std::to_string(dead),
                    alive = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {".settings.json." + gone + "-0.tmp", true},
      {".settings.json." + gone + "-17.tmp", true},
      {".settings.json." + own + "-3.tmp", true},
      {".settings.json." + alive + "-0.tmp", false},
      {".alert_cache.json." + gone + "-0.tmp", false},  // another file's
      {".settings.json.tmp", false},
      {".settings.json." + gone + "-.tmp", false},
      {".settings.json." + gone + "x-0.tmp", false},
      {"settings.json." + gone + "-0.tmp", false},
      {".settings.json." + gone + "-0.tmp.keep", false},
      {"settings.json", false},
  };
  for (const auto& c : cases) write_text(dir.root() / c.name, "{");
  remove_stale_temporaries(dir.root() / "settings.json");
  const auto left = names_in(dir.root());
  for (const auto& c : cases) EXPECT_EQ(left.count(c.name), c.removed ? 0u : 1u) << c.name;
}

// Both loads at start clear their file's leftovers, even when there is no file to load yet.
TEST(CrashSafety, SettingsAndCacheLoadsClearLeftovers) {
  auto folders = std::make_shared<ScratchFolders>();
  const fs::path config = folders->config_dir();
  const std::string gone = std::to_string(finished_process_id());
  write_text(config / (".settings.json." + gone + "-0.tmp"), "{\"min_tier\"");
  write_text(config / (".alert_cache.json." + gone + "-0.tmp"), "[{");
  SettingsStore store(folders, std::make_shared<MemoryCredentialStore>());
  LogCapture log;
  EXPECT_FALSE(run_to_end(store.load_settings()));
  EXPECT_EQ(temporaries_in(config), 1u);
  EXPECT_TRUE(load_alert_cache(config / "alert_cache.json").empty());
  EXPECT_EQ(temporaries_in(config), 0u);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tw::app
