// open_tradingview through the real GIO launcher, 20 times in a row, each setting in a process of
// its own (chart_opener) with XDG folders of its own: a default https handler receives every
// chart address, and with no handler every call answers the launcher's error. Either way the
// process must end normally: a double free in the command aborts it under AddressSanitizer.
#include "app/window_commands.hpp"
#include "support/time_limits.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int opens = 20;
// A symbol whose address needs percent-encoding: a colon, a space, an ampersand, a non-ASCII letter.
constexpr std::string_view symbol = "NYSE:BRK B&\xC3\xA9";
// Longer than chart_opener's own limit for all its answers (8 s), so that it reports first.
constexpr auto opener_limit = 10s;
// For the handler's processes to write what they were given, once the launches have answered.
constexpr auto handler_limit = 3s;

// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tw-chart-opener.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The user's and the system's XDG folders, all inside one temporary folder: GIO finds no
// handler of the machine's there, only what a case puts in.
struct XdgFolders {
  explicit XdgFolders(const fs::path& root)
      : home(root / "home"),
        config_home(root / "config"),
        data_home(root / "data"),
        cache_home(root / "cache"),
        runtime_dir(root / "runtime"),
        data_dirs(root / "system-data"),
        config_dirs(root / "system-config") {
    for (const fs::path* folder :
         {&home, &config_home, &data_home, &cache_home, &runtime_dir, &data_dirs, &config_dirs}) {
      fs::create_directories(*folder);
    }
    fs::permissions(runtime_dir, fs::perms::owner_all, fs::perm_options::replace);
  }

  // Only these folders, the local file system, and what the program and sanitizers need from
  // the test's own environment. No display and no session bus: GIO then launches by itself.
  std::vector<std::string> environment() const {
    std::vector<std::string> variables = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + config_home.string(),
        "XDG_DATA_HOME=" + data_home.string(),
        "XDG_CACHE_HOME=" + cache_home.string(),
        "XDG_RUNTIME_DIR=" + runtime_dir.string(),
        "XDG_DATA_DIRS=" + data_dirs.string(),
        "XDG_CONFIG_DIRS=" + config_dirs.string(),
        "GIO_USE_VFS=local",
    };
    for (const char* kept : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(kept)) variables.push_back(std::string(kept) + "=" + value);
    }
    return variables;
  }

  fs::path home, config_home, data_home, cache_home, runtime_dir, data_dirs, config_dirs;
};

// Makes a script the default https handler; it appends each address it is given to `received`.
void install_https_handler(const XdgFolders& xdg, const fs::path& script, const fs::path& received) {
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all, fs::perm_options::replace);
  write_file(xdg.data_home / "applications" / "tw-test-browser.desktop",
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Test browser\n"
             "Exec=" + script.string() + " %u\n"
             "MimeType=x-scheme-handler/https;\n");
  write_file(xdg.config_home / "mimeapps.list",
             "[Default Applications]\n"
             "x-scheme-handler/https=tw-test-browser.desktop\n");
}

struct OpenerRun {
  bool ended = false;        // within the limit; otherwise it was killed
  int status = 0;            // from waitpid
  std::vector<std::string> answers;
};

// Runs chart_opener with the environment, its standard output into a file, and waits for its end.
OpenerRun run_opener(const fs::path& output, std::vector<std::string> environment) {
  std::vector<char*> env;
  for (std::string& variable : environment) env.push_back(variable.data());
  env.push_back(nullptr);
  std::string program = TW_CHART_OPENER, symbol_arg(symbol), count = std::to_string(opens);
  char* args[] = {program.data(), symbol_arg.data(), count.data(), nullptr};

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args, env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + program);

  OpenerRun run;
  run.ended = test::eventually([&] { return ::waitpid(pid, &run.status, WNOHANG) == pid; }, opener_limit);
  if (!run.ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &run.status, 0);
  }
  run.answers = lines_of(output);
  return run;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

struct LaunchCase {
  const char* name;
  bool default_handler;  // a default https handler is set, else none at all
};

void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }

class OpenTradingviewThroughGio : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(OpenTradingviewThroughGio, EveryCallAnswersAndTheProcessEndsNormally) {
  const LaunchCase& c = GetParam();
  TempFolder root;
  XdgFolders xdg(root.path());
  const fs::path received = root.path() / "received";
  if (c.default_handler) install_https_handler(xdg, root.path() / "open-address", received);

  const OpenerRun run = run_opener(root.path() / "answers", xdg.environment());
  ASSERT_TRUE(run.ended) << "chart_opener still ran after the limit";
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "chart_opener: " << describe(run.status);
  ASSERT_EQ(run.answers.size(), static_cast<std::size_t>(opens));

  if (c.default_handler) {
    for (const std::string& answer : run.answers) EXPECT_EQ(answer, "ok:null");
    // The handler runs in processes of its own, which may still be starting.
    const auto all_arrived = [&] { return lines_of(received).size() >= static_cast<std::size_t>(opens); };
    EXPECT_TRUE(test::eventually(all_arrived, handler_limit))
        << lines_of(received).size() << " of " << opens << " addresses arrived";
    const std::vector<std::string> expected(opens, chart_page_address(symbol));
    EXPECT_EQ(lines_of(received), expected);
  } else {
    // The launcher's one error each time, with its text.
    ASSERT_TRUE(run.answers.front().starts_with("err:")) << run.answers.front();
    EXPECT_GT(run.answers.front().size(), std::string_view("err:").size()) << "an error without text";
    for (const std::string& answer : run.answers) EXPECT_EQ(answer, run.answers.front());
  }
}

const LaunchCase launch_cases[] = {
    {"DefaultHandler", true},
    {"NoHandler", false},
};

INSTANTIATE_TEST_SUITE_P(WindowCommands, OpenTradingviewThroughGio, ::testing::ValuesIn(launch_cases),
                         [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::app
