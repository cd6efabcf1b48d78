// Benchmarks that measure the program's frames in the host's loop before the
// benchmark library runs: one set of samples is measured per repetition asked
// for, one after the other, and each repetition reports its own set, so the
// repetitions show the spread between measurements.
#pragma once
#include <cstdlib>
#include <cstring>
#include <vector>

namespace CorvaneBench {

// The N of --benchmark_repetitions=N among the arguments (fallback without
// it); read before benchmark::Initialize takes the flag out.
inline int RepetitionsAsked(int argc, char** argv, int fallback = 1) {
  const char* flag = "--benchmark_repetitions=";
  int repetitions = fallback;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) repetitions = std::atoi(argv[i] + std::strlen(flag));
  return repetitions > 0 ? repetitions : 1;
}

// Two sides' frame times, one pair of lists per repetition.
struct RepeatedSamples {
  struct Set {
    std::vector<double> first, second;
  };
  explicit RepeatedSamples(int repetitions) : sets(size_t(repetitions > 0 ? repetitions : 1)) {}
  // Whether every repetition has samples of both sides.
  bool Complete() const {
    for (const Set& set : sets)
      if (set.first.empty() || set.second.empty()) return false;
    return true;
  }
  // The set of the benchmark's next repetition.
  const Set& Next() { return sets[used++ % sets.size()]; }

  std::vector<Set> sets;
  size_t used = 0;
};

}  // namespace CorvaneBench
