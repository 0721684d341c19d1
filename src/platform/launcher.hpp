// Opens an address in the user's default browser.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tw::platform {

// Asks the system launcher to open the address; `done` is called once, from any thread,
// with nothing on success or the launcher's error text. Never blocks the caller.
void open_uri(std::string uri, std::function<void(std::optional<std::string> error)> done);

}  // namespace tw::platform
