// The build version text: package version and the short source revision of the build.
#include "app/version.hpp"

#ifndef TICKWATCH_REVISION
#define TICKWATCH_REVISION "unknown"
#endif

namespace tw::app {

std::string build_version_text() {
  return std::string(package_version) + " (" + TICKWATCH_REVISION + ")";
}

}  // namespace tw::app
