// Whole-file writes that never leave a cut file behind, and the system's error texts.
#include "app/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <utility>

namespace tw::app {

// The message comes from the generic error category and is followed by the number itself.
std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// fd_ is set to -1 before closing, so the destructor never closes the descriptor twice. The return
// value is that of ::close(): -1 with errno set on failure.
int FileDescriptor::close() { return ::close(std::exchange(fd_, -1)); }

namespace {

// ".settings.json.<pid>-<n>.tmp" for the n-th write of this process.
std::string temporary_name(const std::filesystem::path& path, pid_t pid, unsigned n) {
  // For target "settings.json", pid 4242 and n 3 this gives ".settings.json.4242-3.tmp", inside
  // the target's folder.
  return fmt::format(".{}.{}-{}.tmp", path.filename().string(), pid, n);
}

// The writer's process id when `name` is one of `target`'s temporary names.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view target) {
  // Inverse of temporary_name. ".settings.json.4242-3.tmp" against "settings.json" leaves "4242-3"
  // and yields 4242. The parts before and after the first dash must both be non-empty digit runs,
  // and a pid too large for pid_t fails from_chars and gives nothing.
  const std::string prefix = fmt::format(".{}.", target);
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  if (std::from_chars(name.data(), name.data() + dash, pid).ec != std::errc{}) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                                 unsigned mode) {
  const auto folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return os_error_text(ec.value());
  }
  // A per-process counter, so concurrent or repeated writes in one process get distinct names.
  // O_EXCL makes the open fail if a leftover already holds the name.
  static std::atomic<unsigned> counter{0};
  const auto temporary = folder / temporary_name(path, ::getpid(), counter++);
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (file.get() < 0) return os_error_text(errno);
  // Every failure after the open removes the temporary file, so a failed write leaves nothing
  // beside the target.
  auto fail = [&](int error_number) {
    ::unlink(temporary.c_str());
    return os_error_text(error_number);
  };
  // Loops over partial writes and retries writes interrupted by a signal (EINTR).
  for (std::size_t written = 0; written < text.size();) {
    ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target naming a
  // file that is still empty.
  if (::fsync(file.get()) != 0) return fail(errno);
  // close() is checked because some file systems report a delayed write error only there.
  if (file.close() != 0) return fail(errno);
  // The temporary sits in the target's folder, so rename replaces the target in one step: readers
  // see either the old or the new file.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable; a failure here leaves a whole file either way.
  FileDescriptor folder_handle(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The folder's fsync result is ignored; the new file is in place either way.
  if (folder_handle.get() >= 0) ::fsync(folder_handle.get());
  return std::nullopt;
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const std::string target = path.filename().string();
  std::error_code ec;
  // Any directory error ends the scan quietly.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temporary_owner(it->path().filename().string(), target);
    if (!owner) continue;
    // kill with signal 0 only probes whether the pid exists, and EPERM means it does but belongs
    // to another user. Files of this process count as not running and are removed. A leftover
    // whose pid has since been reused by another process is kept.
    const bool running = *owner != ::getpid() && (::kill(*owner, 0) == 0 || errno == EPERM);
    if (!running) (void)::unlink(it->path().c_str());
  }
}

}  // namespace tw::app
