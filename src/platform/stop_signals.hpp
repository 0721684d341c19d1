// Requests to stop from outside the program: the session ending or `kill` (SIGTERM), the
// starting terminal closing (SIGHUP), Ctrl+C in it (SIGINT).
#pragma once

#include <functional>

namespace tw::platform {

// From this call on, each stop request calls `stop` on the GUI thread, inside the desktop
// shell's event loop, instead of ending the process at once; one that arrives before the loop
// runs waits for it. A request the process was started to ignore stays ignored (a background
// job's SIGINT, `nohup`'s SIGHUP). Call once, early, on the main thread.
void on_stop_signals(std::function<void()> stop);

}  // namespace tw::platform
