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

#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>

namespace CorvaneTest {

// How many times slower the sanitizers' checks make this build's code
// (ThreadSanitizer's own estimate is 5 to 15 times).
constexpr double SanitizerSlowdown() {
#if defined(__SANITIZE_THREAD__)
  return 5.0;
#elif defined(__SANITIZE_ADDRESS__)
  return 2.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return 5.0;
#elif __has_feature(address_sanitizer)
  return 2.0;
#else
  return 1.0;
#endif
#else
  return 1.0;
#endif
}

// Whether a real-time figure (a start time, a voice's latency and quality) is
// judged: a sanitizer's build runs the paths, but its slowness, not the code,
// would decide them.
constexpr bool RealTimeJudged() { return SanitizerSlowdown() == 1.0; }

// How many times slower than on a quiet machine wall-clock work runs now: the
// load average over the cores this process may use, from 1 to 3, times the
// sanitizers' slowdown. A budget is stretched by it, so that a machine busy
// with other work (a CI run sharing two cores, say) or a sanitizer build gets
// the time it needs, while a hang still ends the wait.
inline double LoadStretch() {
  double load = 0.0;
  if (::getloadavg(&load, 1) != 1) return SanitizerSlowdown();
  cpu_set_t cores;
  const int count = ::sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
  return std::clamp(load / std::max(count, 1), 1.0, 3.0) * SanitizerSlowdown();
}

// A wait's limit stretched as LoadStretch says: a clock time for waits that
// take no WaitLimit (a child's exit, a line it prints).
template <class Rep, class Period>
std::chrono::steady_clock::duration Stretched(std::chrono::duration<Rep, Period> limit) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit * LoadStretch());
}

// A test's budget of wall-clock time for its waits, counted from its first
// wait and stretched by the machine's load. The default ends within a program
// run's own bound (RunGameFor's 60 or 90 s, RunBound's 100 s), so the failure
// names the state; a stretched budget ends by 330 s (1100 s under a sanitizer),
// under the test's timeout (cmake/Corvane.cmake).
class WaitLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // A stretched budget ends before the test's timeout of 360 s (1200 s under a sanitizer).
  static constexpr Clock::duration kMostStretched = std::chrono::seconds(SanitizerSlowdown() > 1.0 ? 1100 : 330);
  explicit WaitLimit(Clock::duration limit = std::chrono::seconds(45)) : m_Limit(limit) {}

  // Whether the wait for state may go on. Once the budget is spent it answers
  // false and the test fails with "out of time waiting for <state>" (once).
  bool Waiting(const char* state) {
    const Clock::time_point now = Clock::now();
    if (m_Start == Clock::time_point{}) m_Start = now;
    if (now - m_Start < m_Limit) return true;
    // Past the plain budget the load is read at most once a second.
    if (now - m_LoadReadAt >= std::chrono::seconds(1)) {
      m_LoadReadAt = now;
      m_fStretch = std::max(m_fStretch, LoadStretch());
    }
    const Clock::duration stretched =
        std::min(std::chrono::duration_cast<Clock::duration>(m_Limit * m_fStretch), std::max(m_Limit, kMostStretched));
    if (now - m_Start < stretched) return true;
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
  Clock::time_point m_LoadReadAt{};
  double m_fStretch = 1.0;
  const char* m_pOutOfTime = nullptr;
};

}  // namespace CorvaneTest
