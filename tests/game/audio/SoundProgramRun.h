// The program's lists and life cycle with -nogame for the sound tests.
#pragma once
#include <chrono>
#include <functional>

#include "ProgramRun.h"
#include "host/Waits.h"

namespace AudioTest {

// Runs the program, step after each frame until it answers false or the
// seconds end (a failure: out of time waiting for what step waits for). The
// data folder and the registration list are the program's unless given.
inline void RunFor(const std::function<bool()>& step, const char* waitingFor, int seconds = 60,
                   const char* dataRoot = nullptr, void (*registerPlugins)(Corvane::Plugins*) = nullptr) {
  struct Run {
    const std::function<bool()>* step;
    const char* waitingFor;
    CorvaneTest::WaitLimit limit;
  } run{&step, waitingFor, CorvaneTest::WaitLimit(std::chrono::seconds(seconds))};
  CorvaneTest::RunProgram(
      [](uint64_t, void* user) -> bool {
        Run* r = static_cast<Run*>(user);
        return (*r->step)() && r->limit.Waiting(r->waitingFor);
      },
      &run, "-nogame", dataRoot, registerPlugins);
}

}  // namespace AudioTest
