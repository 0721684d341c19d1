// XDG base-directory folders: $XDG_CONFIG_HOME as the roaming folder, $XDG_DATA_HOME as the local one.
#include "platform/linux/folders_xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace tw::platform::linux_impl {
namespace {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
  // No usable HOME: fall back to the password database, as the XDG rules allow.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, std::string_view fallback_below_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback_below_home;
}

}  // namespace

std::optional<std::filesystem::path> XdgFolders::roaming_dir_impl() const {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> XdgFolders::local_dir_impl() const {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

}  // namespace tw::platform::linux_impl
