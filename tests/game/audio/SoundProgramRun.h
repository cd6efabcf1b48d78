// The program's lists and life cycle with -nogame for the sound tests, and
// the loopback device its sound manager takes.
#pragma once
#include <chrono>
#include <functional>

#include "AudioLoopback.h"
#include "ProgramRun.h"
#include "game/audio/paudio/PAudio.h"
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

// The loopback device the program's sound manager took last.
inline Loopback& ProgramLoop() {
  static Loopback loop;
  return loop;
}

// The game back end's device maker for the tests: the device layer on a new
// loopback device.
inline PAudio::IDevice* MakeLoopbackDevice() {
  ProgramLoop() = Loopback::Open();
  return new PAudio::DeviceAL(ProgramLoop().device, ProgramLoop().context);
}

}  // namespace AudioTest
