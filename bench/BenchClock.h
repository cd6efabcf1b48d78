// The benchmarks' wall clock for their same-run ratios.
#pragma once
#include <chrono>

namespace CorvaneBench {

using Clock = std::chrono::steady_clock;

// Milliseconds since from.
inline double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

}  // namespace CorvaneBench
