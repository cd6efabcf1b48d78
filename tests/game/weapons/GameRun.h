// The program as wyx wires it, stepped frame by frame: step returns false to
// end the run; a run ends after 90 s of wall time whatever step says, and
// then fails the test as out of time.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "ProgramRun.h"

namespace WeaponsTest {

inline int32_t RunGame(const std::function<bool(uint64_t)>& step) {
  struct Run {
    const std::function<bool(uint64_t)>* step;
    std::chrono::steady_clock::time_point end;
    bool outOfTime;
  } run{&step, std::chrono::steady_clock::now() + std::chrono::seconds(90), false};
  const int32_t status = CorvaneTest::RunProgram(
      [](uint64_t frame, void* user) -> bool {
        Run* r = static_cast<Run*>(user);
        if (!(*r->step)(frame)) return false;
        r->outOfTime = std::chrono::steady_clock::now() >= r->end;
        return !r->outOfTime;
      },
      &run, "");
  if (run.outOfTime) ADD_FAILURE() << "out of time: the state waited for did not come within 90 s";
  return status;
}

}  // namespace WeaponsTest
