// Opens an address in the user's default browser through GIO: no shell, no blocking.
#include "platform/launcher.hpp"
#include "platform/linux/gui_thread.hpp"

#include <gio/gio.h>

#include <memory>

namespace tw::platform {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

void on_launched(GObject*, GAsyncResult* result, gpointer user_data) {
  std::unique_ptr<Done> done(static_cast<Done*>(user_data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*done)(std::nullopt);
  } else {
    std::string text = error ? error->message : "unknown launcher error";
    g_clear_error(&error);
    (*done)(text);
  }
}

}  // namespace

void open_uri(std::string uri, std::function<void(std::optional<std::string> error)> done) {
  // GIO's asynchronous launch reports back on the main context, so start it there.
  gtk::run_on_gui_thread([uri = std::move(uri), done = std::move(done)]() mutable {
    g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched,
                                            new Done(std::move(done)));
  });
}

}  // namespace tw::platform
