// Whole-file writes that never leave a cut file behind, and the system's error texts.
#include "app/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace tw::app {

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() { return ::close(std::exchange(fd_, -1)); }

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text,
                                                 unsigned mode) {
  const auto folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return os_error_text(ec.value());
  }
  static std::atomic<unsigned> counter{0};
  const auto temporary = folder / fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), counter++);
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (file.get() < 0) return os_error_text(errno);
  auto fail = [&](int error_number) {
    ::unlink(temporary.c_str());
    return os_error_text(error_number);
  };
  for (std::size_t written = 0; written < text.size();) {
    ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return fail(errno);
  if (file.close() != 0) return fail(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable; a failure here leaves a whole file either way.
  FileDescriptor folder_handle(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_handle.get() >= 0) ::fsync(folder_handle.get());
  return std::nullopt;
}

}  // namespace tw::app
