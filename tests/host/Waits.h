// How long a test waits.
//
// Only the clock may bound a wait for wall-clock work: a resource, model or
// skeleton load, a shader compile, shadow maps, a thread, another process, a
// socket. The null device's frames are short and a busy machine's loader
// threads slow, so no count of frames says how long such work takes; wait
// through a WaitLimit. A frame count may bound a wait only for simulated time
// at the fixed frame step, once the awaited state holds: an action's phases,
// a walk, a fall, a timer of the game.
#pragma once
#include <gtest/gtest.h>

#include <chrono>

namespace CorvaneTest {

// A test's budget of wall-clock time for its waits, counted from its first
// wait. The default ends within a program run's own bound (RunGameFor's 60
// or 90 s, RunBound's 100 s), so the failure names the state; a run without
// such a bound passes its own, under the test's timeout of 120 s.
class WaitLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WaitLimit(Clock::duration limit = std::chrono::seconds(45)) : m_Limit(limit) {}

  // Whether the wait for state may go on. Once the budget is spent it answers
  // false and the test fails with "out of time waiting for <state>" (once).
  bool Waiting(const char* state) {
    const Clock::time_point now = Clock::now();
    if (m_Start == Clock::time_point{}) m_Start = now;
    if (now - m_Start < m_Limit) return true;
    if (!m_pOutOfTime) {
      m_pOutOfTime = state;
      ADD_FAILURE() << "out of time waiting for " << state;
    }
    return false;
  }
  // The state the budget ran out on, or null.
  const char* OutOfTime() const { return m_pOutOfTime; }

 private:
  Clock::duration m_Limit;
  Clock::time_point m_Start{};
  const char* m_pOutOfTime = nullptr;
};

}  // namespace CorvaneTest
