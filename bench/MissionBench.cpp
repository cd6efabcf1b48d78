// The demo mission's whole program frame on the null device, through the
// program's lists, against the same scene with its mission logic off.
//
// The mission runs a while first (its spawners fill up), its creatures are
// held still, and then blocks of frames alternate between the mission as it
// is and the mission with its objectives, triggers and spawners switched off
// ("Enabled" false), so both see the same creatures and the same drawing.
//
// Read: "mission_vs_off", the median frame with the mission logic over the
// median frame without it (goal: at most 1.1); "mission_ms" and "off_ms".
// With --benchmark_repetitions=N the blocks are played N times over, and each
// repetition reports its own blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "BenchRepetitions.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "host/EngineHost.h"
#include "support/QuietCreatures.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::LoadLimit;
using CorvaneBench::Median;
using CorvaneBench::Ms;
using CorvaneBench::RepeatedSamples;

constexpr uint64_t kWarmFrames = 600;   // 10 s of play before measuring
constexpr uint64_t kBlockFrames = 60;
constexpr int kBlocks = 20;             // per repetition, half of them with the mission logic off
// The mission's working parts: what "off" switches off.
const char* const kMissionTypes[] = {"Objective", "AreaTrigger", "ConditionTrigger", "TimerTrigger",
                                     "CreatureSpawner"};

struct Saved {
  Entity* pEntity;
  bool bEnabled;
};
std::vector<Saved> g_aMission;
RepeatedSamples* g_pSamples = nullptr;  // first: mission on, second: off

bool IsMissionPart(Entity* entity) {
  for (const char* type : kMissionTypes)
    if (std::strcmp(entity->GetTypeName(), type) == 0) return true;
  return false;
}

void CollectMission() {
  Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
  if (!scene) return;
  for (Entity* entity : scene->GetObjects())
    if (IsMissionPart(entity)) {
      entity->AddRef();
      g_aMission.push_back({entity, GetProperty(entity, "Enabled").ToBool()});
    }
}

void SwitchMission(bool on) {
  for (const Saved& part : g_aMission)
    SetProperty(Variant(on && part.bEnabled), part.pEntity, "Enabled");
}

// Reports one repetition's measured frames as the benchmark's iterations
// (manual time).
void BM_MissionFrameVsLogicOff(benchmark::State& state) {
  const RepeatedSamples::Set& set = g_pSamples->Next();
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(set.first[i++ % set.first.size()] * 1e-3);
  const double on = Median(set.first), off = Median(set.second);
  CorvaneBench::ForScale(state, "mission_ms", on, " ms");
  CorvaneBench::ForScale(state, "off_ms", off, " ms");
  CorvaneBench::AtMost(state, "mission_vs_off", off > 0.0 ? on / off : 0.0, 1.1);
  CorvaneBench::ForScale(state, "parts", double(g_aMission.size()));
}

BENCHMARK(BM_MissionFrameVsLogicOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  RepeatedSamples samples(CorvaneBench::RepetitionsAsked(argc, argv));
  g_pSamples = &samples;
  const uint64_t blocks = uint64_t(kBlocks) * samples.sets.size();
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(MISSION_BENCH_DATA_DIR, 100000000);
  const LoadLimit load;
  uint64_t startFrame = 0;
  Clock::time_point last;
  bool measuring = false;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady())
      return !startFrame && load.Waiting();
    CorvaneTest::HoldCreatures(game);
    if (!startFrame) startFrame = frame;
    const uint64_t played = frame - startFrame;
    if (played < kWarmFrames) return true;
    const uint64_t block = (played - kWarmFrames) / kBlockFrames, inBlock = (played - kWarmFrames) % kBlockFrames;
    if (block >= blocks) {
      SwitchMission(true);
      return false;
    }
    if (played == kWarmFrames) CollectMission();
    const bool on = block % 2 == 0;
    // The frame just ended started at the call before; a block's first frame
    // after a switch is left out.
    RepeatedSamples::Set& set = samples.sets[block / kBlocks];
    if (measuring && inBlock > 1) (on ? set.first : set.second).push_back(Ms(last));
    if (inBlock == 0) SwitchMission(on);
    measuring = true;
    last = Clock::now();
    return true;
  };
  CorvaneTest::RunHost(options);
  for (const Saved& part : g_aMission) part.pEntity->Release();
  if (!samples.Complete()) {
    std::fprintf(stderr, "the demo mission never ran its frames\n");
    benchmark::Shutdown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
