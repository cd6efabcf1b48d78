// The resource loader's threads at the main menu of the program as wyx wires
// it: once the menu's loads are done, the loader's threads sleep. The kernel's
// counts of their wake-ups over three seconds stay under five a second in all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/resources/ResourceLoader.h"
#include "host/EngineHost.h"
#include "host/MenuSteps.h"
#include "host/Waits.h"
#include "support/ThreadSwitches.h"

namespace CorvaneTest {
namespace LoaderIdleHostTests {
namespace {

using namespace Corvane;

bool LoaderIdle() {
  ResourceLoader* loader = ResourceLoader::Get();
  return loader && loader->GetRequestCount() == 0 && loader->GetLoadsRunning() == 0;
}

TEST(LoaderIdleHost, AtTheMainMenuTheLoadersThreadsWakeUnderFiveTimesASecond) {
  KeyDriver keys;
  using Clock = std::chrono::steady_clock;
  constexpr auto kWindow = std::chrono::seconds(3);
  int32_t mostThreads = 0;
  std::map<std::string, uint64_t> before;
  Clock::time_point from;
  double seconds = 0;
  uint64_t wakes = 0;
  int32_t restarts = 0;
  bool loading = false;
  std::vector<Step> steps = {
      {"the main screen after the intro",
       [&] {
         if (ResourceLoader* loader = ResourceLoader::Get())
           mostThreads = std::max(mostThreads, loader->GetLiveThreadCount());
         return Settled(Menu(), MMS_MAIN_MENU, 0) && LoaderIdle();
       },
       [&] {
         before = VoluntarySwitches("loader");
         from = Clock::now();
       }},
      // Three seconds with nothing to load: a load that comes meanwhile (a
      // slow machine may still be fetching the menu's last pieces) starts the
      // window again, since its wake-ups are work, not idling.
      {"three seconds at the main menu with nothing to load",
       [&] {
         if (!LoaderIdle()) {
           before = VoluntarySwitches("loader");
           from = Clock::now();
           restarts += loading ? 0 : 1;
           loading = true;
           return false;
         }
         loading = false;
         return Clock::now() - from >= kWindow;
       },
       [&] {
         wakes = SwitchesBetween(before, VoluntarySwitches("loader"));
         seconds = std::chrono::duration<double>(Clock::now() - from).count();
       }},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_GT(mostThreads, 0) << "the start's loads ran on the loader's threads";
  EXPECT_LT(double(wakes) / seconds, 5.0) << wakes << " wake-ups in " << seconds << " s (" << restarts
                                           << " loads restarted the window)";
}

}  // namespace
}  // namespace LoaderIdleHostTests
}  // namespace CorvaneTest
