// Carrying work over to the GTK main thread, which owns every widget.
#pragma once

#include <functional>

namespace tw::platform::gtk {

// Runs `work` on the GUI thread: at once when called there while the main loop runs, otherwise
// queued to the main loop. Never runs it on the calling thread when that is not the GUI thread.
// Once the main loop has ended, work is dropped: it is destroyed without being run.
void run_on_gui_thread(std::function<void()> work);

// Called on the GUI thread once the main loop has returned; from then on run_on_gui_thread drops
// its work, and work still queued is dropped when the loop's context is next iterated.
void end_gui_loop();

// Whether end_gui_loop has been called.
[[nodiscard]] bool gui_loop_ended();

}  // namespace tw::platform::gtk
