// The desktop shell on GTK 3 + WebKitGTK 4.1: the main window, the page served through a
// custom scheme, and the script-message bridge between page and back end.
#include "platform/desktop_shell.hpp"
#include "platform/launcher.hpp"
#include "platform/linux/gui_thread.hpp"
#include "bridge_script.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace tw::platform {
namespace gtk {
namespace {

// Registered as the page's URI scheme in run(); app_origin and the script's allowed pattern must
// start with this same name, or the page loads but gets no bridge.
constexpr const char* scheme = "tickwatch";
// Prefix that every URI must carry before handle_call serves it or decide_policy lets a navigation
// through.
constexpr const char* app_origin = "tickwatch://localhost/";
// Name of the script-message handler; the detail after "::" in the signal connected in run() must
// be this same word, or messages arrive with no handler.
constexpr const char* bridge_channel = "tickwatch";

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A null text counts as no match, so a view or request without a URI never passes an origin check.
bool starts_with(const char* text, std::string_view prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

// --- the window ---------------------------------------------------------------------------

class GtkWebWindow final : public WebWindow {
 public:
  // Neither pointer is owned: the window owns the view, and GTK destroys both, after which
  // forget() clears them.
  GtkWebWindow(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {}

  // Called on the GUI thread when GTK destroys the window.
  void forget() {
    window_ = nullptr;
    view_ = nullptr;
  }

 protected:
  // Each verb only queues work; the check of window_ or view_ runs on the GUI thread, so a call
  // that lands after forget() does nothing.
  void set_title_impl(std::string title) override {
    run_on_gui_thread([this, title = std::move(title)] {
      if (window_) gtk_window_set_title(window_, title.c_str());
    });
  }
  void set_always_on_top_impl(bool enabled) override {
    run_on_gui_thread([this, enabled] {
      if (window_) gtk_window_set_keep_above(window_, enabled);
    });
  }
  void close_impl() override {
    run_on_gui_thread([this] {
      if (window_) gtk_window_close(window_);
    });
  }
  void open_devtools_impl() override {
    run_on_gui_thread([this] {
      if (view_) webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
    });
  }
  // The payload is spliced in unquoted and must be a JSON value; event "tick" with payload {"n":1}
  // gives window.__bridge&&window.__bridge.__emit("tick",{"n":1});undefined.
  void emit_impl(std::string event, std::string json_payload) override {
    // The script's value must not be a promise, or the evaluation reports an error.
    std::string script = "window.__bridge&&window.__bridge.__emit(" + json_quote(event) + "," +
                         json_payload + ");undefined";
    run_on_gui_thread([this, script = std::move(script)] {
      if (view_) {
        // No callback is passed, so the script's result and any error are discarded.
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
      }
    });
  }

 private:
  // Touched only on the GUI thread.
  GtkWindow* window_;
  WebKitWebView* view_;
};

// --- answers to the page's calls ------------------------------------------------------------

class ScriptCallReply final : public CallReply {
 public:
  // Takes its own references so the reply outlives the signal handler; the object is shared with
  // whatever code later calls resolve or reject.
  ScriptCallReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  // May run on any thread, so the references are copied to locals and released on the GUI thread;
  // the lambda must not capture this, which is being destroyed.
  ~ScriptCallReply() override {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    run_on_gui_thread([reply, context] {
      webkit_script_message_reply_unref(reply);  // an unanswered call resolves as undefined
      g_object_unref(context);
    });
  }

  // The text is inserted raw and must be JSON: resolve("42") sends {"ok":42}, while reject("bad")
  // sends {"err":"bad"} with the text quoted.
  void resolve(std::string json_text) override { answer("{\"ok\":" + json_text + "}"); }
  void reject(std::string error_text) override { answer("{\"err\":" + json_quote(error_text) + "}"); }

 private:
  // Only the first resolve or reject is delivered; later ones return here. Extra references keep
  // the queued work valid even if the destructor's own release is queued first.
  void answer(std::string envelope) {
    if (answered_.exchange(true)) return;
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    run_on_gui_thread([reply, context, envelope = std::move(envelope)] {
      // The envelope reaches the page as a JavaScript string, which the page side has to parse.
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  // Atomic because resolve and reject may be called from different threads.
  std::atomic<bool> answered_{false};
};

// --- the shell ------------------------------------------------------------------------------

class GtkWebKitShell final : public DesktopShell {
 public:
  std::optional<std::string> run(const WindowConfig& config, ShellHooks hooks) override;
  // The window's end ends the loop (on_window_destroy), as after a close.
  void quit() override {
    // After the window is destroyed window_ is null, so a second quit() does nothing.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  }

  // Reached from the C callbacks below.
  void handle_scheme_request(WebKitURISchemeRequest* request);
  bool handle_call(JSCValue* message, WebKitScriptMessageReply* reply);
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void start();
  // Called from the destroy handler, before the loop quits, so queued window work sees null
  // pointers instead of destroyed widgets.
  void forget_window() {
    main_window_->forget();
    view_ = nullptr;
    window_ = nullptr;
  }

 private:
  WindowConfig config_;
  ShellHooks hooks_;
  // Non-owning; GTK owns the window, and the window owns the view.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Owned here and handed out by pointer in each PageCall and by reference to the setup hook, so
  // it lives as long as the shell.
  std::unique_ptr<GtkWebWindow> main_window_;
};

// The C callbacks below receive the shell as user_data, as registered in run().
void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  static_cast<GtkWebKitShell*>(user_data)->handle_scheme_request(request);
}

// The returned true tells WebKit the reply is kept and will be answered later.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
  return static_cast<GtkWebKitShell*>(user_data)->handle_call(message, reply);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data) {
  return static_cast<GtkWebKitShell*>(user_data)->decide_policy(decision, type);
}

// Returning no view refuses every new window the page asks for.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A page whose process died leaves a blank window; say so where the user's logs go.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  g_log("WebKit", G_LOG_LEVEL_WARNING, "the page's web process %s", why);
}

void on_window_destroy(GtkWidget*, gpointer user_data) {
  static_cast<GtkWebKitShell*>(user_data)->forget_window();
  gtk_main_quit();
}

// Runs start() once, from inside the running loop, and then removes itself.
gboolean on_start(gpointer user_data) {
  static_cast<GtkWebKitShell*>(user_data)->start();
  return G_SOURCE_REMOVE;
}

// An empty path or "/" maps to the start page: with start_page "index.html" the key is
// "/index.html". A missing hook or no file gives a 404 with the text body "Not Found".
void GtkWebKitShell::handle_scheme_request(WebKitURISchemeRequest* request) {
  std::string key = webkit_uri_scheme_request_get_path(request);
  if (key.empty() || key == "/") key = "/" + config_.start_page;

  std::optional<PageResponse> file = hooks_.serve_file ? hooks_.serve_file(key) : std::nullopt;
  const bool found = file.has_value();
  if (!found) file = PageResponse{"Not Found", "text/plain", std::nullopt};

  // The body is copied into GBytes, so the response no longer depends on the local PageResponse.
  GBytes* bytes = g_bytes_new(file->body.data(), file->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->body.size()));
  if (!found) webkit_uri_scheme_response_set_status(response, 404, "Not Found");

  // Once custom headers are set, the separate content type is ignored: it must be a header too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  if (file->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Finishing the request leaves WebKit its own references; these drop ours.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Returns true on every path, so each call gets an answer through ScriptCallReply, even a
// rejection.
bool GtkWebKitShell::handle_call(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto answer = std::make_shared<ScriptCallReply>(reply, jsc_value_get_context(message));

  // The bridge serves the app's own page only.
  if (!view_ || !starts_with(webkit_web_view_get_uri(view_), app_origin) || !jsc_value_is_object(message)) {
    answer->reject("the bridge is not available to this page");
    return true;
  }
  PageCall call;
  call.reply = answer;
  call.window = main_window_.get();

  // A message without a string "cmd" or "args" leaves that field of the call at its default.
  JSCValue* command = jsc_value_object_get_property(message, "cmd");
  if (jsc_value_is_string(command)) {
    char* text = jsc_value_to_string(command);
    call.command = text;
    g_free(text);
  }
  g_object_unref(command);
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (jsc_value_is_string(args)) {
    char* text = jsc_value_to_string(args);
    call.args_json = std::string(text);
    g_free(text);
  }
  g_object_unref(args);

  // Copied because the call is moved into the hook before the error text is built.
  std::string name = call.command;
  // A missing hook and a hook that returns false both reject as an unknown command.
  if (!hooks_.invoke || !hooks_.invoke(std::move(call))) {
    answer->reject("Command " + name + " not found");
  }
  return true;
}

// Returning false for other decision types leaves them to WebKit's default handling.
bool GtkWebKitShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));

  // Only top-level navigation within the app origin is allowed.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && starts_with(uri, app_origin)) {
    webkit_policy_decision_use(decision);
    return true;
  }
  // Nothing leaves the app's origin inside the window; web links open in the browser.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
      (starts_with(uri, "http://") || starts_with(uri, "https://"))) {
    // The launch result is ignored.
    open_uri(uri, [](std::optional<std::string>) {});
  }
  // Everything else is refused, including app-origin URIs asked for as new windows and any non-web
  // scheme.
  webkit_policy_decision_ignore(decision);
  return true;
}

// load_page queues its work to the GUI thread, so the setup hook may call it later and from any
// thread; without a hook the page loads at once.
void GtkWebKitShell::start() {
  auto load_page = [this] {
    run_on_gui_thread([this] {
      if (view_) webkit_web_view_load_uri(view_, (std::string(app_origin) + config_.start_page).c_str());
    });
  };
  if (hooks_.setup) {
    hooks_.setup(*main_window_, load_page);
  } else {
    load_page();
  }
}

std::optional<std::string> GtkWebKitShell::run(const WindowConfig& config, ShellHooks hooks) {
  config_ = config;
  hooks_ = std::move(hooks);
  // A dock finds the desktop entry, and so the icon, by the window's class or app id. GTK's
  // start sets the class to the capitalised program name: give the exact one after it.
  if (!config_.application_id.empty()) g_set_prgname(config_.application_id.c_str());
  // On failure nothing else is created and the error text is returned to the caller.
  if (!gtk_init_check(nullptr, nullptr)) return "cannot initialise GTK: no display";
  if (!config_.application_id.empty()) gdk_set_program_class(config_.application_id.c_str());

  // The scheme is marked secure and CORS-enabled on the default context, so the page counts as a
  // secure origin.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, scheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge script is injected only into top frames of app-origin pages, at document start,
  // before any page script runs.
  const char* allowed[] = {"tickwatch://localhost/*", nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(
      bridge_script.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // Connected before the handler is registered, so the first message cannot arrive without a
  // receiver.
  g_signal_connect(content, "script-message-with-reply-received::tickwatch", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_channel, nullptr);

  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, "website-policies", policies, nullptr));
  // The view holds its own references to the policies and the content manager, so ours are
  // dropped.
  g_object_unref(policies);
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Composited layers once left the news list blank after the start tip over it went away, and
  // without a GPU they are drawn by a software GL that a busy machine starves. The page is text
  // and two small canvases: plain software painting is enough.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  gtk_drag_dest_unset(GTK_WIDGET(view_));  // dropped files are refused, never opened

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_role(window_, config_.label.c_str());
  gtk_widget_set_name(GTK_WIDGET(window_), config_.label.c_str());
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  GdkGeometry hints{};
  hints.min_width = config_.min_width;
  hints.min_height = config_.min_height;
  // Only the minimum size is enforced; the default size above is a starting size.
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (!config_.icon_png.empty()) {
    // The stream wraps the PNG bytes without copying them; config_ keeps them alive. A PNG that
    // fails to decode leaves the window without this icon, silently.
    GInputStream* stream = g_memory_input_stream_new_from_data(config_.icon_png.data(),
                                                               static_cast<gssize>(config_.icon_png.size()), nullptr);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
      gtk_window_set_icon(window_, icon);
      g_object_unref(icon);
    }
    g_object_unref(stream);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Created before the window is shown and before start(), so hooks and page calls always find it.
  main_window_ = std::make_unique<GtkWebWindow>(window_, view_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
  gtk_widget_show_all(GTK_WIDGET(window_));

  // Defers start() until gtk_main is running, so run_on_gui_thread from the GUI thread runs work
  // at once.
  g_idle_add(on_start, this);
  // Blocks until on_window_destroy calls gtk_main_quit.
  gtk_main();
  // Answers and events that workers still send are dropped from now on, never run off this thread.
  end_gui_loop();
  return std::nullopt;
}

}  // namespace
}  // namespace gtk

// The shell is created here and configured only later, by run().
std::unique_ptr<DesktopShell> make_desktop_shell() { return std::make_unique<gtk::GtkWebKitShell>(); }

}  // namespace tw::platform
