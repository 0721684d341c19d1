// Wall-clock limits of the tests. A limit that checks how soon the program does something holds
// as written in the release build; a sanitized build runs everything several times slower and
// stretches every such limit by one factor (TICKWATCH_TEST_TIME_SCALE, set by scripts/tsan and
// scripts/asan), so the limit still catches a slow cancel or a late event there without failing
// on a busy machine.
#pragma once

#include <chrono>
#include <thread>

#ifndef TICKWATCH_TEST_TIME_SCALE
#define TICKWATCH_TEST_TIME_SCALE 1
#endif

namespace tw::test {

inline constexpr int time_scale = TICKWATCH_TEST_TIME_SCALE;

// `limit` as this build must allow it.
template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> limit) {
  return limit * time_scale;
}

// Waits until `condition` holds, looking every few milliseconds, for at most `limit` (scaled);
// for state another thread or process reaches after the test's own event (a test server's
// count, a file another process writes). True when it held in time.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + scaled(limit);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tw::test
