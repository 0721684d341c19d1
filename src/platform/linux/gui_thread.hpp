// Carrying work over to the GTK main thread, which owns every widget.
#pragma once

#include <functional>

namespace tw::platform::gtk {

// Runs `work` on the GUI thread: at once when called there, otherwise from the main loop.
void run_on_gui_thread(std::function<void()> work);

}  // namespace tw::platform::gtk
