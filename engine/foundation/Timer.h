// Microsecond timer over the performance counter.
#pragma once
#include <cstdint>

namespace Corvane {

class Timer {
 public:
  Timer();
  virtual ~Timer() = default;
  // Reads the counter; returns the microseconds since the previous Update.
  virtual int64_t Update();
  // Microseconds from start to now, without changing the timer.
  int64_t QueryElapsed() const;
  void Reset();

  int64_t GetDelta() const { return m_iDelta; }
  int64_t GetElapsed() const { return m_iElapsed; }
  // Tests drive the clock by hand.
  void SetDeltaForTest(int64_t delta) { m_iDelta = delta; }

  static double SecondsPerTick();
  // The counter now, in seconds.
  static double NowSeconds();

 private:
  int64_t m_iDelta = 0;
  uint64_t m_uNow = 0;
  uint64_t m_uStart = 0;
  uint64_t m_uLast = 0;
  int64_t m_iElapsed = 0;
};

}  // namespace Corvane
