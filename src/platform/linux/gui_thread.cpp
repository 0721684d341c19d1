// Carrying work over to the GTK main thread, which owns every widget.
#include "platform/linux/gui_thread.hpp"

#include <glib.h>

namespace tw::platform::gtk {
namespace {

gboolean on_invoke(gpointer user_data) {
  (*static_cast<std::function<void()>*>(user_data))();
  return G_SOURCE_REMOVE;
}

void on_destroy(gpointer user_data) { delete static_cast<std::function<void()>*>(user_data); }

}  // namespace

void run_on_gui_thread(std::function<void()> work) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, on_invoke,
                             new std::function<void()>(std::move(work)), on_destroy);
}

}  // namespace tw::platform::gtk
