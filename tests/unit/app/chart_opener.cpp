// A process that opens the chart page COUNT times as the page's chart button does: the dispatcher
// starts open_tradingview on the io pool, and the GIO launcher runs on this thread, which iterates
// the GLib main loop as the program's GUI thread does. Once every call is answered it prints one
// line per answer, "ok:<json>" or "err:<text>", and exits 0; it exits 3 when the answers did not
// all come in time (after printing those that did). GIO reads the XDG folders from the
// environment once, at first use, so each setting of them needs a process of its own.
//   chart_opener SYMBOL COUNT
#include "app/dispatcher.hpp"
#include "json/writer.hpp"
#include "platform/linux/gui_thread.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/log.hpp"
#include "support/time_limits.hpp"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// GLib and GIO are not built with ThreadSanitizer, which sees their memory through the C library
// calls they make (malloc, strlen, memcpy) but not their locks (futexes): each hand-over between
// GIO's worker threads would be reported as a race. Only the program's own code is checked here.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
#endif

namespace {

using namespace tw;
using namespace std::chrono_literals;

// How long all the launches may take together.
constexpr auto answer_limit = 8s;

// Collects the answers of every call and ends the main loop once the last one has come.
class Answers {
 public:
  Answers(std::size_t expected, GMainLoop* loop) : expected_(expected), loop_(loop) {}

  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    // g_main_loop_quit is safe from any thread; it wakes the loop up.
    if (lines_.size() == expected_) g_main_loop_quit(loop_);
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  const std::size_t expected_;
  GMainLoop* const loop_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Answers a call as the page's bridge would, into the shared list.
class Reply final : public platform::CallReply {
 public:
  explicit Reply(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
  void resolve(std::string json_text) override { answers_->add("ok:" + json_text); }
  void reject(std::string error_text) override { answers_->add("err:" + error_text); }

 private:
  std::shared_ptr<Answers> answers_;
};

struct Deadline {
  GMainLoop* loop;
  bool passed = false;
};

gboolean on_deadline(gpointer user_data) {
  auto* deadline = static_cast<Deadline*>(user_data);
  deadline->passed = true;
  g_main_loop_quit(deadline->loop);
  return G_SOURCE_REMOVE;
}

// One line per answer: a launcher's error text may hold line feeds.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string symbol = argv[1];
  const int count = std::atoi(argv[2]);
  if (count <= 0) return 2;
  // The program's log lines go to standard error, where the test's output shows them.
  log::install_for_tests(false, [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });

  std::string args_json;
  json::Writer writer(args_json);
  writer.begin_object();
  writer.key("symbol");
  writer.value(symbol);
  writer.end_object();

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto answers = std::make_shared<Answers>(static_cast<std::size_t>(count), loop);
  Deadline deadline{loop};
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(test::scaled(answer_limit));
  const guint deadline_source = g_timeout_add(static_cast<guint>(limit.count()), on_deadline, &deadline);

  runtime::IoPool pool;
  app::Dispatcher dispatcher(pool.executor(), app::built_commands());
  // The page's calls arrive on the GUI thread while its loop runs; so do these.
  platform::gtk::run_on_gui_thread([&] {
    for (int i = 0; i < count; ++i) {
      if (!dispatcher.invoke_handler({"open_tradingview", args_json, std::make_shared<Reply>(answers), nullptr})) {
        answers->add("err:open_tradingview not recognised");
      }
    }
  });
  g_main_loop_run(loop);
  if (!deadline.passed) g_source_remove(deadline_source);
  platform::gtk::end_gui_loop();
  // Calls still running (only after the deadline) end with the pool.
  pool.stop();

  const auto lines = answers->lines();
  for (const std::string& line : lines) std::printf("%s\n", one_line(line).c_str());
  std::fflush(stdout);
  g_main_loop_unref(loop);
  if (deadline.passed && lines.size() < static_cast<std::size_t>(count)) {
    std::fprintf(stderr, "chart_opener: %zu of %d answers within %lld ms\n", lines.size(), count,
                 static_cast<long long>(limit.count()));
    return 3;
  }
  return 0;
}
