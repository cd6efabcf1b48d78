// The front end's menu frames in the program on the null device, started
// plainly (the intro, then the main screen); the null device does no
// drawing, so the times are ours.
//
// Intro: the worst frame while the intro video plays against the median
// frame of the main screen, whole program frames in the main thread's CPU
// time on both sides (the wall clock of a shared machine counts the time
// other processes held the core). "intro_worst_vs_menu" (goal <= 2); the same
// by the wall clock, "intro_worst_vs_menu_wall", for information; the intro's
// median and 99th-percentile frames beside them. For information too, the
// floor the machine sets under that ratio: frames of constant work as long as
// the median menu frame, as many as the intro's, on the same clock in the same
// run, their worst against their median ("steady_worst_vs_median"): interrupts
// and the other processes' hold on the caches reach a CPU clock as well.
// Main screen: the menu's Update and Render against a bare sprite-batch draw
// of the same screens' items, both inside the device's scene, in main-thread
// CPU time, the median of the iterations' ratios. "menu_vs_batch" (goal <= 1.5);
// "menu_draws" and "batch_draws", the fewest draws of an iteration's side
// that reached the device (goal >= 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "BenchScene.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GameGUI.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/SpriteBatch.h"

namespace {

using namespace Corvane;
using namespace FennickFramework;
using CorvaneBench::Clock;
using CorvaneBench::Median;
using CorvaneBench::Ms;

// Per frame: the main thread's CPU time and the wall time, in ms.
std::vector<double> g_aIntroFrames, g_aMenuFrames, g_aIntroWall, g_aMenuWall;
// The constant-work frames' CPU times, in ms.
std::vector<double> g_aSteadyFrames;

// The first frames, while the menu background's resources finish loading.
constexpr size_t kEarlyFrames = 100;

double WorstPlayed(const std::vector<double>& frames, size_t* at = nullptr, size_t from = 1,
                   size_t to = SIZE_MAX) {
  // The video's first frame starts its clock and is not a played frame.
  double worst = 0.0;
  for (size_t i = std::max<size_t>(from, 1); i < std::min(to, frames.size()); ++i)
    if (frames[i] > worst) {
      worst = frames[i];
      if (at) *at = i;
    }
  return worst;
}

// One unit of constant work: sums over a buffer that stays in the caches.
uint64_t SteadyUnit(const std::vector<uint32_t>& buffer) {
  uint64_t sum = 0;
  for (size_t i = 0; i < buffer.size(); ++i) sum += uint64_t(buffer[i]) * (i | 1);
  return sum;
}

// Frames of constant work of about frameMs each, count of them, timed as the
// program's frames are.
void RunSteadyFrames(double frameMs, size_t count) {
  std::vector<uint32_t> buffer(16 * 1024, 3);
  uint64_t sink = 0;
  std::vector<double> units;
  for (int i = 0; i < 64; ++i) {
    const double start = CorvaneBench::ThreadCpuMs();
    sink += SteadyUnit(buffer);
    units.push_back(CorvaneBench::ThreadCpuMs() - start);
  }
  const double unit = Median(units);
  const int repeats = unit > 0.0 ? std::max(1, int(frameMs / unit + 0.5)) : 1;
  g_aSteadyFrames.reserve(count);
  for (size_t frame = 0; frame < count; ++frame) {
    const double start = CorvaneBench::ThreadCpuMs();
    for (int r = 0; r < repeats; ++r) sink += SteadyUnit(buffer);
    g_aSteadyFrames.push_back(CorvaneBench::ThreadCpuMs() - start);
  }
  benchmark::DoNotOptimize(sink);
}

GUIMainMenu* Menu() {
  GameGUI* gui = GameGUI::Get();
  return gui ? gui->GetMainMenu() : nullptr;
}

void BM_IntroWorstVsMenuFrame(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_aIntroFrames.size());
  size_t worstAt = 0;
  const double worst = WorstPlayed(g_aIntroFrames, &worstAt), median = Median(g_aMenuFrames);
  const double worstWall = WorstPlayed(g_aIntroWall), medianWall = Median(g_aMenuWall);
  CorvaneBench::ForScale(state, "intro_frames", double(g_aIntroFrames.size()));
  CorvaneBench::ForScale(state, "intro_worst_ms", worst, " ms");
  CorvaneBench::ForScale(state, "intro_worst_frame", double(worstAt));
  // Where the worst frames fall: while resources finish, and after.
  CorvaneBench::ForScale(state, "intro_worst_early_ms", WorstPlayed(g_aIntroFrames, nullptr, 1, kEarlyFrames), " ms");
  CorvaneBench::ForScale(state, "intro_worst_late_ms", WorstPlayed(g_aIntroFrames, nullptr, kEarlyFrames), " ms");
  CorvaneBench::ForScale(state, "intro_first_ms", g_aIntroFrames.empty() ? 0.0 : g_aIntroFrames[0], " ms");
  // The played frames' typical and near-worst: the worst alone is one sample of a shared machine.
  const std::vector<double> played(g_aIntroFrames.begin() + std::min<size_t>(1, g_aIntroFrames.size()), g_aIntroFrames.end());
  CorvaneBench::ForScale(state, "intro_median_ms", Median(played), " ms");
  CorvaneBench::ForScale(state, "intro_p99_ms", CorvaneBench::Percentile(played, 0.99), " ms");
  CorvaneBench::ForScale(state, "menu_median_ms", median, " ms");
  CorvaneBench::AtMost(state, "intro_worst_vs_menu", median > 0.0 ? worst / median : 0.0, 2.0);
  CorvaneBench::ForScale(state, "intro_worst_wall_ms", worstWall, " ms");
  CorvaneBench::ForScale(state, "intro_worst_vs_menu_wall", medianWall > 0.0 ? worstWall / medianWall : 0.0);
  const double steadyMedian = Median(g_aSteadyFrames);
  const double steadyWorst = g_aSteadyFrames.empty() ? 0.0 : *std::max_element(g_aSteadyFrames.begin(), g_aSteadyFrames.end());
  CorvaneBench::ForScale(state, "steady_median_ms", steadyMedian, " ms");
  CorvaneBench::ForScale(state, "steady_worst_ms", steadyWorst, " ms");
  CorvaneBench::ForScale(state, "steady_worst_vs_median", steadyMedian > 0.0 ? steadyWorst / steadyMedian : 0.0);
}
BENCHMARK(BM_IntroWorstVsMenuFrame)->Iterations(1);

void BM_MenuFrameVsBatch(benchmark::State& state) {
  GUIMainMenu* menu = Menu();
  if (!menu) {
    state.SkipWithError("no main menu");
    return;
  }
  SpriteBatch* batch = SpriteBatch::GetInstance();
  CorvaneBench::SideBySide sides;
  uint64_t menuDraws = ~uint64_t(0), batchDraws = ~uint64_t(0);
  for (auto _ : state) {
    // Both sides inside the device's scene, as the program's frame draws them.
    CorvaneBench::DeviceScene scene;
    uint64_t draws = scene.Draws();
    double start = CorvaneBench::ThreadCpuMs();
    menu->Update();
    menu->Render();
    const double menuMs = CorvaneBench::ThreadCpuMs() - start;
    menuDraws = std::min(menuDraws, scene.Draws() - draws);
    draws = scene.Draws();
    start = CorvaneBench::ThreadCpuMs();
    // The containers the main screen draws at its level.
    const std::vector<int32_t> items = menu->GetMainScreenLevel() == 0 ? std::vector<int32_t>{0} : std::vector<int32_t>{1, 2};
    for (int32_t item : items) {
      DisplayTransform place;
      place.scale.x = place.scale.y = MenuScreenScale.y;
      menu->GetScreen(item)->Draw(batch, place);
      batch->Flush();
    }
    sides.Add(menuMs, CorvaneBench::ThreadCpuMs() - start);
    batchDraws = std::min(batchDraws, scene.Draws() - draws);
  }
  CorvaneBench::AtMost(state, "menu_vs_batch", sides.Ratio(), 1.5);
  // Both sides reach the device in every iteration (the fewest draws of any).
  CorvaneBench::AtLeast(state, "menu_draws", double(menuDraws), 1.0);
  CorvaneBench::AtLeast(state, "batch_draws", double(batchDraws), 1.0);
}
BENCHMARK(BM_MenuFrameVsBatch)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

// Runs the program to its main screen, recording the frames on the way, then the benchmarks.
bool RunFrontEndMenuBenchmarks() {
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(FRONTEND_BENCH_DATA_DIR, 2000000);
  options.commandLine = "";
  const CorvaneBench::LoadLimit load;
  CorvaneTest::BusyWatch busy;
  // Room ahead: a vector's growth inside a recorded frame would count as the frame's.
  for (std::vector<double>* frames : {&g_aIntroFrames, &g_aIntroWall}) frames->reserve(1u << 20);
  for (std::vector<double>* frames : {&g_aMenuFrames, &g_aMenuWall}) frames->reserve(256);
  Clock::time_point last = Clock::now();
  double lastCpu = CorvaneBench::ThreadCpuMs();
  bool ran = false;
  options.onFrame = [&](uint64_t frame) {
    const double ms = Ms(last), cpuNow = CorvaneBench::ThreadCpuMs(), cpu = cpuNow - lastCpu;
    last = Clock::now();
    lastCpu = cpuNow;
    GUIMainMenu* menu = Menu();
    if (!menu) return load.Waiting();
    if (menu->GetActiveState() == MMS_INTRO_VIDEO && menu->GetIntroPhase() == 1) {
      g_aIntroFrames.push_back(cpu);
      g_aIntroWall.push_back(ms);
    }
    if (menu->GetActiveState() != MMS_MAIN_MENU) return load.Waiting();
    // The main screen's frames once nothing loads.
    if (!busy.QuietFor(frame, 5)) return load.Waiting();
    g_aMenuFrames.push_back(cpu);
    g_aMenuWall.push_back(ms);
    if (g_aMenuFrames.size() < 200) return true;
    RunSteadyFrames(Median(g_aMenuFrames), std::clamp<size_t>(g_aIntroFrames.size(), 1000, 1u << 16));
    benchmark::RunSpecifiedBenchmarks();
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  if (!ran) std::fprintf(stderr, "the main screen never settled\n");
  return ran;
}
