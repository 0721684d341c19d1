// Entry point: log output, the start line, the application context on its own thread, then
// the desktop shell's event loop and the shutdown sequence.
#include "app/app_context.hpp"
#include "app/application.hpp"
#include "app/page_files.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/linux/credential_store_secret.hpp"
#include "platform/linux/folders_xdg.hpp"
#include "platform/stop_signals.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/log.hpp"
#include "window_icon.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  std::optional<tw::app::AppContext> context;
  std::string failure;
};

void* build_context(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->context = tw::app::app_context(tw::app::embedded_page_files(),
                                        std::string(reinterpret_cast<const char*>(tw::window_icon_png),
                                                    sizeof tw::window_icon_png));
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, and waited for.
tw::app::AppContext app_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_thread_stack);
  pthread_t thread;
  int failure = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (failure != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(failure));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed during creation: " + job.failure);
  return std::move(*job.context);
}

}  // namespace

int main() {
  // A closed standard output must only lose log lines, never end the program.
  std::signal(SIGPIPE, SIG_IGN);

  if (!tw::log::install()) fatal("Unable to install global subscriber");
  tw::platform::route_toolkit_logs();
  tw::log::info(tw::log::gui_target, "Starting Tickwatch GUI v2 - WebSocket mode");

  // A logout, `kill` or a closed terminal ends the program as closing its window does, so the
  // shutdown sequence below still runs and the alert cache gets its final write.
  auto shell = tw::platform::make_desktop_shell();
  tw::platform::on_stop_signals([&shell] { shell->quit(); });

  tw::app::AppContext context = app_context_on_own_thread();

  tw::runtime::IoPool pool;
  auto settings_store = std::make_shared<tw::app::SettingsStore>(
      std::make_shared<tw::platform::linux_impl::XdgFolders>(),
      std::make_shared<tw::platform::linux_impl::SecretServiceCredentialStore>("corvane-tickwatch-gui", "api-key"));
  tw::app::Application application(pool.executor(), settings_store,
                                   tw::app::default_client_factory(pool.executor()));
  const tw::app::PageFileTable& files = *context.files;

  tw::platform::ShellHooks hooks;
  hooks.serve_file = [&files](std::string_view key) { return tw::app::serve_page_file(files, key); };
  hooks.setup = [&application](tw::platform::WebWindow& window, std::function<void()> page_may_load) {
    application.setup_app(window, std::move(page_may_load));
  };
  hooks.invoke = [&application](tw::platform::PageCall call) { return application.invoke_handler(std::move(call)); };

  if (auto failure = shell->run(context.main_window, std::move(hooks))) {
    fatal("error while running the desktop application: " + *failure);
  }

  application.shutdown();
  // The stream tasks are not waited for: leave without unwinding the threads they run on.
  std::fflush(nullptr);
  std::_Exit(0);
}
