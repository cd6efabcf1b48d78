// Map objects benchmarks.
//
// The frame of 500 map actors with burning ones runs in the demo mission
// (MapActorsBench.cpp).
//
// Grid: the ground grids of 256 still rectangles of 2 x 2 units (3 x 3 cells
// each) built into one pool, against writing the same vertices' positions
// with their texture coordinates and colours into plain arrays, the
// ground's height taken the same way.
// "grid_vs_plain" (goal <= 1.5).
//
// Pick-ups: the pick-ups' own logic alone, 200 available pick-ups (timers,
// spin, bob, the notice clock) with their map actor update, against one Update
// of 200 plain map actors that do not move; "allocs_per_frame" (0 expected).
// Without a game object no player is in reach, so no pick is measured. The
// whole frame's goal is read in bench_pickup_frame.
#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "BenchGoals.h"

#include <cmath>
#include <vector>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Actor.h"
#include "engine/resources/EntityResource.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/MapActor.h"
#include "game/mapobjects/PickupeableActor.h"

#include "AllocationCount.h"

using namespace Corvane;

namespace {

using CorvaneBench::ThreadCpuMs;

constexpr int kActors = 500;

struct Level {
  Plugins* pRoot = nullptr;
  std::vector<MapActor*> aMapActors;
  std::vector<Actor*> aActors;

  Level() {
    ResetTypeRegistry();
    pRoot = new Plugins();
    RegisterPlugin<Resource>(pRoot);
    RegisterPlugin<ResourceInstance>(pRoot);
    RegisterPlugin<EntityResource>(pRoot);
    RegisterPlugin<EntityResourceInstance>(pRoot);
    RegisterPlugin<Actor>(pRoot);
    RegisterPlugin<MapActor>(pRoot);
    RegisterPlugin<PickupeableActor>(pRoot);
    BuildTypeMatrix();
    for (int i = 0; i < kActors; ++i) {
      auto* actor = dynamic_cast<MapActor*>(GetPluginByName("MapActor"));
      actor->SetPos(Vector3(float(i % 25), 0.0f, float(i / 25)));
      if (i % 5 == 0) SetProperty(Variant(true), actor, "Destroyable");
      if (i % 10 == 0) SetProperty(Variant(true), actor, "Explodable");
      actor->SetActive(true);
      aMapActors.push_back(actor);
      auto* plain = dynamic_cast<Actor*>(GetPluginByName("Actor"));
      plain->SetPos(actor->GetPos());
      plain->SetActive(true);
      aActors.push_back(plain);
    }
  }
  ~Level() {
    for (MapActor* a : aMapActors) a->Delete();
    for (Actor* a : aActors) a->Delete();
    pRoot->Delete();
  }
};

void BM_PickupFrame(benchmark::State& state) {
  Level level;
  constexpr int kPickups = 200;
  std::vector<PickupeableActor*> pickups;
  for (int i = 0; i < kPickups; ++i) {
    auto* pickup = dynamic_cast<PickupeableActor*>(GetPluginByName("PickupeableActor"));
    pickup->SetPos(Vector3(float(i % 20), 0.0f, float(i / 20)));
    SetProperty(Variant("HP+20"), pickup, "ItemType");
    SetProperty(Variant(30.0f), pickup, "ReSpawnTime");
    pickup->SetActive(true);
    pickups.push_back(pickup);
  }
  double ours = 0.0, plain = 0.0;
  uint64_t allocations = 0, frames = 0;
  for (auto _ : state) {
    const uint64_t before = g_uThreadNewCount;
    double start = ThreadCpuMs();
    for (PickupeableActor* p : pickups) {
      p->Step(1.0f / 60.0f);
      p->Update();
    }
    ours += (ThreadCpuMs() - start) * 1e-3;
    allocations += g_uThreadNewCount - before;
    ++frames;
    start = ThreadCpuMs();
    for (int i = 0; i < kPickups; ++i) level.aMapActors[size_t(i)]->Update();
    plain += (ThreadCpuMs() - start) * 1e-3;
  }
  for (PickupeableActor* p : pickups) p->Delete();
  CorvaneBench::ForScale(state, "pickups_vs_map_actors", ours / plain);
  CorvaneBench::AtMost(state, "allocs_per_frame", frames ? double(allocations) / double(frames) : 0.0, 0.0);
}
BENCHMARK(BM_PickupFrame)->Unit(benchmark::kMicrosecond)->Iterations(2000);

float Ground(float x, float z) { return 0.1f * std::sin(x) + 0.1f * std::cos(z); }

void BM_GroundGrids(benchmark::State& state) {
  std::vector<Vector3> positions(16384);
  std::vector<Vector2> uvs(16384);
  std::vector<Vector4> colours(16384);
  std::vector<Vector3> plainPositions(16384);
  std::vector<Vector2> plainUvs(16384);
  std::vector<Vector4> plainColours(16384);
  double ours = 0.0, plain = 0.0;
  int32_t built = 0;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    int32_t n = 0;
    for (int r = 0; r < 256; ++r) {
      const float x = float(r % 16) * 5.0f + 0.5f, z = float(r / 16) * 5.0f + 0.5f;
      n += GroundMesh::BuildGrid(colours.data() + n, positions.data() + n, uvs.data() + n, x, z, x + 2.0f, z + 2.0f,
                                 0.3f, Ground);
    }
    ours += (ThreadCpuMs() - start) * 1e-3;
    built = n;
    start = ThreadCpuMs();
    int32_t m = 0;
    for (int r = 0; r < 256; ++r) {
      const float x0 = std::floor(float(r % 16) * 5.0f + 0.5f), z0 = std::floor(float(r / 16) * 5.0f + 0.5f);
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
          for (int v = 0; v < 6; ++v) {
            const float x = x0 + float(c + (v & 1)), z = z0 + float(k + (v >> 1 & 1));
            plainUvs[m] = Vector2((x - x0) * 0.5f, (z - z0) * 0.5f);
            plainColours[m] = Vector4(1.0f, 1.0f, 1.0f, 1.0f);
            plainPositions[m++] = Vector3(x, Ground(x, z) + 0.02f, z);
          }
    }
    plain += (ThreadCpuMs() - start) * 1e-3;
    benchmark::DoNotOptimize(plainPositions.data());
    benchmark::DoNotOptimize(plainUvs.data());
    benchmark::DoNotOptimize(plainColours.data());
    benchmark::DoNotOptimize(positions.data());
  }
  CorvaneBench::ForScale(state, "vertices", double(built));
  CorvaneBench::AtMost(state, "grid_vs_plain", ours / plain, 1.5);
}
BENCHMARK(BM_GroundGrids)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();
