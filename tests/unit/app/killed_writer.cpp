// A process for crash tests to kill: it starts as the program does (settings load, cache load,
// which clear what a killed predecessor left), then saves numbered versions of the settings file
// and the alert cache in turn, forever, through the program's own writers. After each finished
// save it writes "settings N" or "cache N" to the descriptor it is given.
//   killed_writer FOLDER FIRST_VERSION REPORT_FD
#include "killed_writer.hpp"

#include "app/settings_store.hpp"
#include "runtime/async_mutex.hpp"
#include "settings_test_fakes.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace tw;

// The folder given on the command line as the user's roaming folder.
class GivenFolders final : public platform::Folders {
 public:
  explicit GivenFolders(std::filesystem::path root) : root_(std::move(root)) {}

 protected:
  std::optional<std::filesystem::path> roaming_dir_impl() const override { return root_; }
  std::optional<std::filesystem::path> local_dir_impl() const override { return root_; }

 private:
  std::filesystem::path root_;
};

void report(int fd, const std::string& line) {
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(4);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::uint64_t first = std::strtoull(argv[2], nullptr, 10);
  const int report_fd = std::atoi(argv[3]);
  // Log lines would go to standard output; nobody reads them here.
  log::install_for_tests(false, [](std::string_view) {});

  app::SettingsStore store(std::make_shared<GivenFolders>(argv[1]),
                           std::make_shared<app::test_support::MemoryCredentialStore>());
  (void)app::test_support::run_to_end(store.load_settings());
  const auto cache_path = app::alert_cache_path(store.dir());
  (void)app::load_alert_cache(cache_path);

  for (std::uint64_t n = first;; ++n) {
    if (store.save_settings(app::killed_writer::settings_version(n), false)) return 3;
    report(report_fd, fmt::format("settings {}\n", n));
    auto list = std::make_shared<runtime::AsyncMutex<app::AlertList>>(app::killed_writer::cache_version(n));
    app::test_support::run_to_end(app::write_alert_cache(cache_path, list));
    report(report_fd, fmt::format("cache {}\n", n));
  }
}
