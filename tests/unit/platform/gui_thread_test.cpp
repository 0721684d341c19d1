// Work carried to the GUI thread: never run on the thread that hands it over, dropped once the loop has ended.
#include "platform/linux/gui_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tw::platform::gtk {
namespace {

using namespace std::chrono_literals;

// Iterates the default context on this thread (the GUI thread of the test) until `done` or the limit.
template <typename Done>
bool iterate_until(Done done, std::chrono::seconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  return done();
}

struct Probe {
  std::atomic<int> runs{0};
  std::atomic<bool> ran_on_worker{false};
};

// Hands one piece of work over from a worker thread; the work records where it ran. `token`
// is owned by the work only, so its expiry shows that the work was destroyed.
void hand_over_from_worker(const std::shared_ptr<Probe>& probe, std::weak_ptr<int>& token) {
  auto owned = std::make_shared<int>(7);
  token = owned;
  std::thread worker([probe, owned = std::move(owned)]() mutable {
    const auto worker_id = std::this_thread::get_id();
    run_on_gui_thread([probe, worker_id, owned = std::move(owned)] {
      if (std::this_thread::get_id() == worker_id) probe->ran_on_worker = true;
      ++probe->runs;
    });
  });
  worker.join();
}

// Both cases in one process, in this order: the loop's end cannot be undone.
TEST(GuiThread, WorkRunsOnlyOnTheLoopThreadAndIsDroppedAfterTheLoopEnded) {
  // No loop holds the context (as after the loop ended, or before it started): the worker
  // must not take it over and run the work itself.
  auto before = std::make_shared<Probe>();
  std::weak_ptr<int> before_token;
  hand_over_from_worker(before, before_token);
  EXPECT_EQ(before->runs, 0) << "run on the handing thread";
  EXPECT_FALSE(before->ran_on_worker);
  ASSERT_TRUE(iterate_until([&] { return before->runs == 1; }));
  EXPECT_FALSE(before->ran_on_worker);
  EXPECT_TRUE(iterate_until([&] { return before_token.expired(); })) << "the work was not released after its run";

  // Queued while the loop still ran, dispatched only after its end: dropped, not run.
  auto queued = std::make_shared<Probe>();
  std::weak_ptr<int> queued_token;
  hand_over_from_worker(queued, queued_token);
  end_gui_loop();
  EXPECT_TRUE(gui_loop_ended());
  EXPECT_TRUE(iterate_until([&] { return queued_token.expired(); })) << "queued work was kept";
  EXPECT_EQ(queued->runs, 0);

  // Handed over after the end: released at once, never run anywhere.
  auto after = std::make_shared<Probe>();
  std::weak_ptr<int> after_token;
  hand_over_from_worker(after, after_token);
  EXPECT_TRUE(after_token.expired()) << "work handed over after the loop's end was kept";
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(after->runs, 0);
  EXPECT_FALSE(after->ran_on_worker);
}

}  // namespace
}  // namespace tw::platform::gtk
