// Carrying work over to the GTK main thread, which owns every widget.
#include "platform/linux/gui_thread.hpp"

#include <glib.h>

#include <memory>
#include <mutex>

namespace tw::platform::gtk {
namespace {

// Guards the decision to queue against the loop's end, so no work is queued after it.
std::mutex loop_mutex;
bool loop_ended = false;

gboolean on_invoke(gpointer user_data) {
  if (!gui_loop_ended()) (*static_cast<std::function<void()>*>(user_data))();
  return G_SOURCE_REMOVE;
}

void on_destroy(gpointer user_data) { delete static_cast<std::function<void()>*>(user_data); }

}  // namespace

void run_on_gui_thread(std::function<void()> work) {
  GMainContext* context = g_main_context_default();
  {
    std::lock_guard lock(loop_mutex);
    if (loop_ended) return;  // `work` is destroyed here, unrun
    // Only the thread that owns the context runs work at once. Never acquire the context here
    // (as g_main_context_invoke would when no loop holds it): that would run GTK and WebKit
    // calls on a worker thread.
    if (!g_main_context_is_owner(context)) {
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, on_invoke, new std::function<void()>(std::move(work)), on_destroy);
      g_source_attach(source, context);
      g_source_unref(source);
      return;
    }
  }
  work();
}

void end_gui_loop() {
  std::lock_guard lock(loop_mutex);
  loop_ended = true;
}

bool gui_loop_ended() {
  std::lock_guard lock(loop_mutex);
  return loop_ended;
}

}  // namespace tw::platform::gtk
