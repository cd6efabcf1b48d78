// The program as wyx wires it, stepped frame by frame: step returns false to
// end the run; a run ends after 90 s of wall time whatever step says.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "ProgramRun.h"

namespace WeaponsTest {

inline int32_t RunGame(const std::function<bool(uint64_t)>& step) {
  struct Run {
    const std::function<bool(uint64_t)>* step;
    std::chrono::steady_clock::time_point end;
  } run{&step, std::chrono::steady_clock::now() + std::chrono::seconds(90)};
  return CorvaneTest::RunProgram(
      [](uint64_t frame, void* user) -> bool {
        Run* r = static_cast<Run*>(user);
        return (*r->step)(frame) && std::chrono::steady_clock::now() < r->end;
      },
      &run, "");
}

}  // namespace WeaponsTest
