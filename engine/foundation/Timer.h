// Microsecond timer over the performance counter.
#pragma once
#include <atomic>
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

  // Read on any thread (loader threads ask the frame time too).
  int64_t GetDelta() const { return m_iDelta.load(std::memory_order_relaxed); }
  int64_t GetElapsed() const { return m_iElapsed.load(std::memory_order_relaxed); }
  // Tests drive the clock by hand.
  void SetDeltaForTest(int64_t delta) { m_iDelta.store(delta, std::memory_order_relaxed); }

  static double SecondsPerTick();
  // The counter now, in seconds.
  static double NowSeconds();

 private:
  std::atomic<int64_t> m_iDelta{0};
  uint64_t m_uNow = 0;
  uint64_t m_uStart = 0;
  uint64_t m_uLast = 0;
  std::atomic<int64_t> m_iElapsed{0};
};

}  // namespace Corvane
