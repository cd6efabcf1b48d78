// The benchmarks' wall clock for their same-run ratios.
#pragma once
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

namespace CorvaneBench {

using Clock = std::chrono::steady_clock;

// Milliseconds since from.
inline double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The calling thread's CPU time in milliseconds: what a side costs on a shared
// machine, where the wall clock also counts the time other processes ran.
inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// A benchmark's wait for its scene: loading takes wall time while the null
// device's frames are short, so the wait is bounded by the clock, not frames.
struct LoadLimit {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(180);
  bool Waiting() const { return Clock::now() < deadline; }
};

// The sample at the share q of the sorted samples (0 without any).
inline double Percentile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0.0;
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size())));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return samples[at];
}

// The median of samples (0 without any): the machine is shared, so a few
// frames stall.
inline double Median(std::vector<double> samples) { return Percentile(std::move(samples), 0.5); }

// Two sides timed in turn by the main thread's CPU clock, iteration by
// iteration; the ratio is the median of the iterations' ratios, so an
// interrupted iteration decides nothing.
struct SideBySide {
  std::vector<double> first, second, ratios;
  void Add(double a, double b) {
    first.push_back(a);
    second.push_back(b);
    if (b > 0.0) ratios.push_back(a / b);
  }
  double Ratio() const { return Median(ratios); }
};

}  // namespace CorvaneBench
