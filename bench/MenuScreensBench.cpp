// The menus' screens in the program on the null device, started plainly; the
// null device does no drawing, so the times are ours.
//
// Credits: a credits frame (its clock, the scroll and the lines on the
// screen over the background) against a static page of the same credits
// (the background and the same lines at a fixed place). "credits_vs_static"
// (goal <= 1.1).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "BenchClock.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GameGUI.h"
#include "host/EngineHost.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::Ms;

GUIMainMenu* Menu() {
  GameGUI* gui = GameGUI::Get();
  return gui ? gui->GetMainMenu() : nullptr;
}

void BM_CreditsFrameVsStaticPage(benchmark::State& state) {
  GUIMainMenu* menu = Menu();
  if (!menu || menu->GetActiveState() != MMS_CREDITS) {
    state.SkipWithError("the credits are not shown");
    return;
  }
  double creditsMs = 0.0, staticMs = 0.0;
  for (auto _ : state) {
    // Keeps the scroll on the screen's part of the text.
    if (menu->GetCreditsClock() > 20.0f) menu->SetScreen(MMS_CREDITS);
    Clock::time_point start = Clock::now();
    menu->Render();
    creditsMs += Ms(start);
    start = Clock::now();
    benchmark::DoNotOptimize(menu->DrawCreditsPage(300.0f, 1.0f));
    staticMs += Ms(start);
  }
  state.counters["lines"] = double(menu->GetCreditLines().size());
  state.counters["credits_vs_static"] = staticMs > 0.0 ? creditsMs / staticMs : 0.0;
}
BENCHMARK(BM_CreditsFrameVsStaticPage)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(MENU_SCREENS_BENCH_DATA_DIR, 2000000);
  options.commandLine = "";
  const CorvaneBench::LoadLimit load;
  CorvaneTest::BusyWatch busy;
  bool ran = false;
  options.onFrame = [&](uint64_t frame) {
    GUIMainMenu* menu = Menu();
    if (!menu) return load.Waiting();
    if (menu->GetActiveState() == MMS_MAIN_MENU && menu->GetRequestedState() == MMS_MAIN_MENU) {
      menu->SetScreen(MMS_CREDITS);
      return load.Waiting();
    }
    // A few seconds into the credits, once nothing loads.
    if (menu->GetActiveState() != MMS_CREDITS || menu->GetCreditsClock() < 3.0f || !busy.QuietFor(frame, 5))
      return load.Waiting();
    benchmark::RunSpecifiedBenchmarks();
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "the credits never showed\n");
    return 1;
  }
  return 0;
}
