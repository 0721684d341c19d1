// The main window as the back end sees it: title, stacking, closing, developer tools and
// events to the page.
#pragma once

#include <string>
#include <utility>

namespace tw::platform {

// Every verb is safe from any thread: the implementation carries the work over to the
// GUI thread, which owns the window. Calls after the window has closed do nothing.
class WebWindow {
 public:
  virtual ~WebWindow() = default;

  void set_title(std::string title) { set_title_impl(std::move(title)); }
  void set_always_on_top(bool enabled) { set_always_on_top_impl(enabled); }
  void close() { close_impl(); }
  void open_devtools() { open_devtools_impl(); }

  // Hands one named event with its JSON payload to the page; listeners subscribed at that
  // moment receive it, nobody else. Never fails from the caller's point of view.
  void emit(std::string event, std::string json_payload) {
    emit_impl(std::move(event), std::move(json_payload));
  }

 protected:
  virtual void set_title_impl(std::string title) = 0;
  virtual void set_always_on_top_impl(bool enabled) = 0;
  virtual void close_impl() = 0;
  virtual void open_devtools_impl() = 0;
  virtual void emit_impl(std::string event, std::string json_payload) = 0;
};

}  // namespace tw::platform
