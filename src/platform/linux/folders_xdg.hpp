// XDG base-directory folders: $XDG_CONFIG_HOME as the roaming folder, $XDG_DATA_HOME as the local one.
#pragma once

#include "platform/folders.hpp"

namespace tw::platform::linux_impl {

// Reads the environment on every call, so a test can point HOME or the XDG
// variables elsewhere. Relative XDG values are ignored, as the XDG rules say.
class XdgFolders final : public Folders {
 protected:
  std::optional<std::filesystem::path> roaming_dir_impl() const override;
  std::optional<std::filesystem::path> local_dir_impl() const override;
};

}  // namespace tw::platform::linux_impl
