// The demo mission's whole program frame on the null device with crowds of
// 0, 50, 200, 500 and 1,000 creatures spawned (zombies with their own AI,
// hunting the player, who is made invulnerable so the mission goes on).
//
// The crowds grow in one run: the mission plays with its own creatures only,
// then the crowd is filled up to 50, 200, 500 and 1,000. Once every creature
// of a crowd is in the scene with its physics body (waited for by the clock)
// and 2 s more have been played, each repetition measures a block of frames
// anew. A frame's cost is the main thread's CPU time between two frame ends
// (the thread's clock, not the wall: the machine is shared), its median the
// repetition's.
//
// Read: "cpu_ms" per crowd, and on the 1,000 crowd "vs_200", its median over
// the 200 crowd's of the same repetition (goal: at most 5.5; linear is 5).
// The summary of the figures against their goals ends the run. Repetitions:
// --benchmark_repetitions=N (5 without it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "BenchCreatures.h"
#include "BenchGoals.h"
#include "BenchRepetitions.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "host/EngineHost.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::LoadLimit;
using CorvaneBench::Median;
using CorvaneBench::Ms;
using CorvaneBench::ThreadCpuMs;

constexpr int kCrowds[] = {0, 50, 200, 500, 1000};
constexpr int kCrowdCount = 5;
constexpr int kReferenceCrowd = 2;  // the 200 crowd
constexpr int kCreatureType = 5;         // the demo's zombies
constexpr uint64_t kSettleFrames = 120;  // 2 s of play once a crowd is in
constexpr uint64_t kBlockFrames = 60;    // per repetition
constexpr double kGoal = 5.5;

// Per crowd, per repetition: the frames' CPU (first) and wall (second) times.
std::vector<CorvaneBench::RepeatedSamples> g_aSamples;
std::vector<Character*> g_aCreatures;

// Creature i's place: a grid of 40 columns, 1.4 m apart, over the middle of the map.
Vector2 Place(int i) { return Vector2(-28.0f + 1.4f * float(i % 40), -16.0f + 1.4f * float(i / 40)); }

// Reports one repetition's frames of one crowd (manual time: the CPU time).
void BM_CrowdFrame(benchmark::State& state, int crowd) {
  const CorvaneBench::RepeatedSamples::Set& set = g_aSamples[size_t(crowd)].Next();
  const size_t repetition = (g_aSamples[size_t(crowd)].used - 1) % g_aSamples[size_t(crowd)].sets.size();
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(set.first[i++ % set.first.size()] * 1e-3);
  const double cpu = Median(set.first);
  const std::string group = std::to_string(kCrowds[crowd]) + " creatures";
  CorvaneBench::ForScale(state, "cpu_ms", cpu, " ms", group.c_str());
  CorvaneBench::ForScale(state, "wall_ms", Median(set.second), " ms", group.c_str());
  if (kCrowds[crowd] == 1000) {
    const double reference = Median(g_aSamples[kReferenceCrowd].sets[repetition].first);
    // Five times the creatures cost at most 5.5 times the frame (linear is 5).
    CorvaneBench::AtMost(state, "vs_200", reference > 0.0 ? cpu / reference : 0.0, kGoal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = CorvaneBench::RepetitionsAsked(argc, argv, 5);
  for (int c = 0; c < kCrowdCount; ++c) g_aSamples.emplace_back(repetitions);
  benchmark::Initialize(&argc, argv);
  for (int c = 0; c < kCrowdCount; ++c)
    benchmark::RegisterBenchmark(("BM_CrowdFrame/" + std::to_string(kCrowds[c])).c_str(), BM_CrowdFrame, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(int64_t(kBlockFrames))
        ->Repetitions(repetitions);

  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(CROWD_BENCH_DATA_DIR, 100000000);
  int crowd = 0;
  bool spawned = false, failed = false;
  uint64_t settledFrame = 0;
  LoadLimit load;
  double lastCpu = 0.0;
  Clock::time_point lastWall;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) {
      if (load.Waiting()) return true;
      std::fprintf(stderr, "out of time waiting for the demo mission\n");
      failed = true;
      return false;
    }
    CorvaneBench::KeepPlayersAlive(game);
    if (!spawned) {
      spawned = true;
      load = LoadLimit();
      if (!CorvaneBench::SpawnCreaturesUpTo(game, g_aCreatures, kCrowds[crowd], kCreatureType, Place)) {
        std::fprintf(stderr, "the game refused a creature\n");
        failed = true;
        return false;
      }
    }
    if (!settledFrame) {
      if (CorvaneBench::CreaturesIn(g_aCreatures)) {
        settledFrame = frame;
        return true;
      }
      if (load.Waiting()) return true;
      std::fprintf(stderr, "out of time waiting for %d creatures in the scene\n", kCrowds[crowd]);
      failed = true;
      return false;
    }
    const uint64_t played = frame - settledFrame;
    if (played < kSettleFrames) return true;
    // The frame just ended started at the call before.
    const uint64_t measured = played - kSettleFrames;
    auto& sets = g_aSamples[size_t(crowd)].sets;
    if (measured == 0) std::fprintf(stderr, "measuring %d creatures\n", kCrowds[crowd]);
    if (measured > 0) {
      auto& set = sets[(measured - 1) / kBlockFrames];
      set.first.push_back(ThreadCpuMs() - lastCpu);
      set.second.push_back(Ms(lastWall));
    }
    if (measured == kBlockFrames * sets.size()) {
      if (++crowd == kCrowdCount) return false;
      spawned = false;
      settledFrame = 0;
      return true;
    }
    lastCpu = ThreadCpuMs();
    lastWall = Clock::now();
    return true;
  };
  CorvaneTest::RunHost(options);
  for (Character* creature : g_aCreatures) creature->Release();
  bool complete = !failed;
  for (const auto& samples : g_aSamples) complete = complete && samples.Complete();
  if (!complete) {
    std::fprintf(stderr, "the crowds were not all measured\n");
    benchmark::Shutdown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
