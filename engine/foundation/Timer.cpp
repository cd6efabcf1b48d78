/*
 * Turns performance counter ticks into microseconds. Update measures from the start and from the
 * previous Update and publishes both results in atomics, while QueryElapsed measures from the
 * start and stores nothing in the timer.
 */
#include "engine/foundation/Timer.h"

#include "platform/os/Os.h"

namespace Corvane {

namespace {
double s_fSecondsPerTick = 0.0;
}

double Timer::SecondsPerTick() {
  // Zero marks the rate as not yet read; it is then kept for later calls.
  if (s_fSecondsPerTick == 0.0) s_fSecondsPerTick = 1.0 / static_cast<double>(Platform::QueryPerformanceFrequency());
  return s_fSecondsPerTick;
}

double Timer::NowSeconds() { return static_cast<double>(Platform::QueryPerformanceCounter()) * SecondsPerTick(); }

Timer::Timer() {
  SecondsPerTick();
  m_uStart = m_uNow = m_uLast = Platform::QueryPerformanceCounter();
}

int64_t Timer::Update() {
  m_uNow = Platform::QueryPerformanceCounter();
  const double k = SecondsPerTick() * 1e6;
  // At 10 ticks per microsecond, 50005 ticks give 5000, as the cast drops the fraction.
  const int64_t delta = static_cast<int64_t>(static_cast<double>(m_uNow - m_uLast) * k);
  m_iElapsed.store(static_cast<int64_t>(static_cast<double>(m_uNow - m_uStart) * k), std::memory_order_relaxed);
  m_iDelta.store(delta, std::memory_order_relaxed);
  m_uLast = m_uNow;
  return delta;
}

int64_t Timer::QueryElapsed() const {
  const uint64_t now = Platform::QueryPerformanceCounter();
  return static_cast<int64_t>(static_cast<double>(now - m_uStart) * SecondsPerTick() * 1e6);
}

void Timer::Reset() {
  m_uNow = Platform::QueryPerformanceCounter();
  m_uStart = m_uLast = m_uNow;
  m_iDelta.store(0, std::memory_order_relaxed);
  m_iElapsed.store(0, std::memory_order_relaxed);
}

}  // namespace Corvane
