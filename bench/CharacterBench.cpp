// Characters' per-frame logic in the demo mission on the null device, through
// the program's lists: 200 creatures walking on their physics circles.
//
// Read, all in the same run:
//  - "creatures_vs_step": a frame of the 200 creatures (each one's logic,
//    movement and map move, then one step of the 2D world) over the 2D world's
//    step of their circles alone;
//  - "allocs_per_frame": allocations made by the creatures' logic in a frame on
//    the calling thread (0 expected; the engine's own threads are not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include <box2d/box2d.h>

#include "BenchClock.h"
#include "BenchCreatures.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "host/EngineHost.h"

#include "AllocationCount.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::Ms;

constexpr int kCreatures = 200;
std::vector<Character*> g_aCreatures;

b2World* World2D() {
  auto* physics = dynamic_cast<PhysicManagerBullet*>(PhysicManager::Get());
  return physics ? physics->GetWorld2D() : nullptr;
}

void StepCircles() {
  if (b2World* world = World2D()) world->Step(1.0f / 30.0f, 1, 1);
}

void BM_CreatureFrameVsCircleStep(benchmark::State& state) {
  double creaturesMs = 0.0, stepMs = 0.0;
  uint64_t allocations = 0, frames = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const uint64_t before = g_uThreadNewCount;
    for (Character* creature : g_aCreatures) creature->Update();
    allocations += g_uThreadNewCount - before;
    StepCircles();
    creaturesMs += Ms(start);
    start = Clock::now();
    StepCircles();
    stepMs += Ms(start);
    ++frames;
  }
  state.counters["creatures_vs_step"] = creaturesMs / stepMs;
  state.counters["allocs_per_frame"] = frames ? double(allocations) / double(frames) : 0.0;
}

BENCHMARK(BM_CreatureFrameVsCircleStep)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Spawns the creatures in rows north of the pool, each walking its own way round.
bool SpawnCreatures(Game* game) {
  return CorvaneBench::SpawnCreaturesUpTo(game, g_aCreatures, kCreatures, 5, [](int i) {
    return Vector2(-14.0f + 1.5f * float(i % 20), 1.0f + 1.5f * float(i / 20));
  });
}

bool CreaturesReady() { return CorvaneBench::CreaturesIn(g_aCreatures); }

void SetWalking() {
  for (size_t i = 0; i < g_aCreatures.size(); ++i) {
    const float angle = float(i) * 0.7f;
    g_aCreatures[i]->GetRunner().MoveDirection = Vector2(std::sin(angle), std::cos(angle));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(CHARACTER_BENCH_DATA_DIR, 20000);
  bool spawned = false, ran = false;
  uint64_t readyFrame = 0;
  const CorvaneBench::LoadLimit load;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return load.Waiting();
    if (!spawned) {
      spawned = true;
      if (!SpawnCreatures(game)) return false;
      return true;
    }
    SetWalking();
    if (!CreaturesReady()) return true;
    if (!readyFrame) readyFrame = frame;
    if (frame < readyFrame + 10) return true;
    benchmark::RunSpecifiedBenchmarks();
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  for (Character* creature : g_aCreatures) creature->Release();
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "the demo mission never had its creatures ready\n");
    return 1;
  }
  return 0;
}
