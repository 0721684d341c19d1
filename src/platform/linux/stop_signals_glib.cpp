// Stop requests as GLib sources of the default main context, the one GTK's loop runs.
#include "platform/stop_signals.hpp"

#include <glib-unix.h>

#include <csignal>

namespace tw::platform {
namespace {

std::function<void()>& stop_request() {
  static std::function<void()> stop;
  return stop;
}

gboolean on_stop_signal(gpointer) {
  if (stop_request()) stop_request()();
  return G_SOURCE_CONTINUE;  // a second request while the loop ends does no harm
}

bool ignored_at_start(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

}  // namespace

void on_stop_signals(std::function<void()> stop) {
  stop_request() = std::move(stop);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    if (!ignored_at_start(signal)) g_unix_signal_add(signal, on_stop_signal, nullptr);
  }
}

}  // namespace tw::platform
