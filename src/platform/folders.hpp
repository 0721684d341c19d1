// Per-user known folders: where roaming settings and local data live.
#pragma once

#include <filesystem>
#include <optional>

namespace tw::platform {

// The user's roaming and local application-data folders. Either can be missing
// (no home folder); callers that need a path then do without it.
// Safe to call from any thread: implementations only read the environment.
class Folders {
 public:
  virtual ~Folders() = default;

  // Folder for settings that follow the user (XDG config home on Linux).
  [[nodiscard]] std::optional<std::filesystem::path> roaming_dir() const { return roaming_dir_impl(); }
  // Folder for data that stays on this machine (XDG data home on Linux).
  [[nodiscard]] std::optional<std::filesystem::path> local_dir() const { return local_dir_impl(); }

 protected:
  virtual std::optional<std::filesystem::path> roaming_dir_impl() const = 0;
  virtual std::optional<std::filesystem::path> local_dir_impl() const = 0;
};

}  // namespace tw::platform
