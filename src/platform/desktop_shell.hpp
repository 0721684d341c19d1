// The desktop shell: one window with an embedded web view, the page served from memory, and
// the bridge between the page's calls and the back end.
#pragma once

#include "platform/web_window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

struct WindowConfig {
  // The installed desktop entry's name, given to the window as its class (X11) and app id
  // (Wayland): a dock matches the two to show the entry's icon.
  std::string application_id;
  std::string label;   // "main"
  std::string title;
  int width = 0;       // inner size in logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string start_page;  // key of the page file shown first, without the leading "/"
  std::string icon_png;    // optional: the window icon as PNG bytes
};

// One page file as the shell sends it.
struct PageResponse {
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;
};

// Answers one call of the page exactly once; safe from any thread. The first answer wins,
// later ones are ignored.
class CallReply {
 public:
  virtual ~CallReply() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string error_text) = 0;
};

struct PageCall {
  std::string command;
  std::optional<std::string> args_json;  // the argument object as JSON text; empty for a bytes payload
  std::shared_ptr<CallReply> reply;
  WebWindow* window = nullptr;           // the calling window
};

struct ShellHooks {
  // Looks a page file up by its absolute key ("/index.html"); called on the GUI thread.
  std::function<std::optional<PageResponse>(std::string_view key)> serve_file;
  // Runs once on the GUI thread when the event loop is ready and the window exists. The page
  // loads (and so can call) only once `page_may_load` has been called, from any thread.
  std::function<void(WebWindow& main_window, std::function<void()> page_may_load)> setup;
  // Every call of the page; on the GUI thread. Returns false when the command is unknown,
  // and the shell then rejects the call with "Command {} not found".
  std::function<bool(PageCall call)> invoke;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Creates the window and runs the event loop on the calling thread until the last
  // window closes. Returns an error text when the application cannot be built.
  [[nodiscard]] virtual std::optional<std::string> run(const WindowConfig& config, ShellHooks hooks) = 0;
  // Ends the event loop as closing the main window does, so that run() returns. On the GUI
  // thread, while run() runs; nothing once the window is gone.
  virtual void quit() = 0;
};

std::unique_ptr<DesktopShell> make_desktop_shell();

// Routes the toolkit's own log messages into the process log output.
void route_toolkit_logs();

}  // namespace tw::platform
