// Whole-file writes that never leave a cut file behind, and the system's error texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::app {

// The operating system's text for an error, as users of other tools see it:
// "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int error_number);

// Owns one file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }
  // Closes now, so that a delayed write error reported by close() is seen.
  int close();

 private:
  int fd_;
};

// Writes `text` so that readers see the old or the new whole file, never a cut one: the
// folder is created when missing, then a uniquely named temporary file beside the target is
// written, flushed to disk and renamed over it, so the file always has the given permissions
// (less the umask). The error text, or nothing on success.
[[nodiscard]] std::optional<std::string> write_file_atomically(const std::filesystem::path& path,
                                                               std::string_view text, unsigned mode = 0666);

// Removes the temporary files that writes of `path` left beside it when their process was
// killed mid-write: those of processes no longer running, and this process's own (whose names
// a later write could hit). Call it at start, before this process writes `path`; failures are
// ignored, a leftover only takes space.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace tw::app
