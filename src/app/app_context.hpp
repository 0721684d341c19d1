// The fixed description of the application the desktop shell starts from: identity, the one
// window, its icon, and the page files with their content security policy.
#pragma once

#include "app/page_files.hpp"
#include "platform/desktop_shell.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tw::app {

struct AppContext {
  std::string product_name;     // "corvane Monitor"
  std::string release_version;  // "0.9.0"
  std::string identifier;       // "com.corvane.tickwatch"
  platform::WindowConfig main_window;
  const PageFileTable* files = nullptr;
};

// Builds the context from data compiled into the program.
AppContext app_context(const PageFileTable& files, std::string icon_png);

// One page file as the shell serves it: decompressed, with its type and, for HTML, the policy.
std::optional<platform::PageResponse> serve_page_file(const PageFileTable& files, std::string_view key);

}  // namespace tw::app
