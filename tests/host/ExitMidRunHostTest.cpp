// exit() called in the middle of a frame, as a library may call it (Xlib's
// default I/O error handler does), while every subsystem is alive and the
// game's screens are up, in the program as wyx wires it: the static
// destructors that exit() runs leave alone what the engine still holds, and
// the process ends with the status it was given, not by a fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "host/EngineHost.h"
#include "host/MenuSteps.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace ExitMidRunHostTests {
namespace {

using namespace Corvane;

constexpr int kStatus = 7;

struct Case {
  const char* what;
  const char* commandLine;
  std::function<bool()> reached;
};

// Runs the program until the case's state holds, then exits from inside the
// frame. Returns only when the state never came.
void ExitOnceReached(const Case& c) {
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.commandLine = c.commandLine;
  WaitLimit limit;
  options.onFrame = [&](uint64_t) {
    if (c.reached()) std::exit(kStatus);
    return limit.Waiting(c.what);
  };
  RunHost(options);
}

TEST(ExitMidRunHost, AnExitInTheMiddleOfAFrameEndsWithItsStatus) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // With a sound device open: OpenAL Soft's own exit-time clean-up aborts on
  // a device left open, so the program closes it first.
  ::setenv("ALSOFT_DRIVERS", "null", 1);
  const Case cases[] = {
      {"the main screen", "", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); }},
      {"the demo mission in play", "+map demo",
       [] {
         Game* game = Game::Get();
         return game && game->GetState() == GS_GAME && Menu() != nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(ExitOnceReached(c), ::testing::ExitedWithCode(kStatus), "");
  }
}

}  // namespace
}  // namespace ExitMidRunHostTests
}  // namespace CorvaneTest
