// XDG folders: the environment decides, relative values are ignored, HOME is the fallback.
#include "platform/linux/folders_xdg.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tw::platform::linux_impl {
namespace {

TEST(XdgFolders, EnvironmentThenHome) {
  XdgFolders folders;
  setenv("HOME", "/home/tester", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(folders.roaming_dir(), std::filesystem::path("/cfg"));
  EXPECT_EQ(folders.local_dir(), std::filesystem::path("/data"));
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(folders.roaming_dir(), std::filesystem::path("/home/tester/.config"));
  EXPECT_EQ(folders.local_dir(), std::filesystem::path("/home/tester/.local/share"));
}

}  // namespace
}  // namespace tw::platform::linux_impl
