// The build version text: package version and the short source revision of the build.
#pragma once

#include <string>

namespace tw::app {

inline constexpr const char* package_version = "0.9.283";
inline constexpr const char* product_name = "corvane Monitor";

// "0.9.283 (<revision>)", the answer of get_version and the tail of the window title.
std::string build_version_text();

}  // namespace tw::app
