// Routes GLib, GTK and WebKit log messages into the process log output.
#include "platform/desktop_shell.hpp"
#include "runtime/log.hpp"

#include <glib.h>

#include <cstring>
#include <string>

namespace tw::platform {
namespace {

GLogWriterOutput on_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  log::Level level = log::Level::debug;
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
    level = log::Level::error;
  } else if (flags & G_LOG_LEVEL_WARNING) {
    level = log::Level::warn;
  } else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
    level = log::Level::info;
  }
  // DEBUG records are dropped at the source, as the output's level is INFO.
  if (!log::enabled(level)) return G_LOG_WRITER_HANDLED;

  std::string target = "glib";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const char* value = static_cast<const char*>(fields[i].value);
    if (value == nullptr) continue;
    std::size_t length = fields[i].length < 0 ? std::strlen(value) : static_cast<std::size_t>(fields[i].length);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message.assign(value, length);
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) target.assign(value, length);
  }
  log::write(level, target, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_toolkit_logs() { g_log_set_writer_func(on_log, nullptr, nullptr); }

}  // namespace tw::platform
