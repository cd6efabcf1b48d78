// The seconds since the process started: they cover the time before main
// (this file's static initialisation comes after the start) and grow with
// the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/os/Os.h"

namespace {

using Clock = std::chrono::steady_clock;

// Taken while the program's statics are made, before main.
const Clock::time_point g_StaticsMade = Clock::now();

double SecondsSince(Clock::time_point then) { return std::chrono::duration<double>(Clock::now() - then).count(); }

TEST(ProcessStart, TheAgeCoversTheTimeBeforeMainAndGrowsWithTheClock) {
  // The start is counted in clock ticks (10 ms).
  constexpr double kGrain = 0.01;
  const double first = Platform::SecondsSinceProcessStart();
  ASSERT_GE(first, 0.0) << "the system gives no start time";
  EXPECT_GE(first + kGrain, SecondsSince(g_StaticsMade));
  const struct {
    int milliseconds;
  } waits[] = {{0}, {30}, {120}};
  double last = first;
  for (const auto& wait : waits) {
    const Clock::time_point before = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(wait.milliseconds));
    const double slept = SecondsSince(before);
    const double now = Platform::SecondsSinceProcessStart();
    EXPECT_GE(now, last) << wait.milliseconds << " ms";
    EXPECT_GE(now - last, slept) << wait.milliseconds << " ms";
    last = now;
  }
}

}  // namespace
