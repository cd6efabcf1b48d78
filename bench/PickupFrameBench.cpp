// The program's whole frame on the null device in the demo mission with four
// players, 200 available pick-ups and 20 running spawners, against the same
// frame with 200 plain map actors (showing the pick-ups' model) in their place.
//
// Both sets stand in the scene from the start; blocks of frames alternate
// which set is active (the other is switched off by hand), so both see the
// same players, creatures and drawing. The spawners keep one creature each
// alive (held still) and try again on their timer.
//
// Read: "pickups_vs_map_actors", the median frame with the pick-ups and
// spawners over the median frame with the plain map actors (goal: at most
// 1.5); "pickups_ms" and "map_actors_ms". With --benchmark_repetitions=N the
// blocks are played N times over, and each repetition reports its own blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "BenchRepetitions.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/models/MeshResource.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "host/EngineHost.h"
#include "support/QuietCreatures.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::LoadLimit;
using CorvaneBench::Median;
using CorvaneBench::Ms;
using CorvaneBench::RepeatedSamples;

constexpr int kPickups = 200;
constexpr int kSpawners = 20;
constexpr uint64_t kWarmFrames = 300;
constexpr uint64_t kBlockFrames = 60;
constexpr int kBlocks = 20;  // per repetition, half of them with the plain map actors

struct Member {
  Entity* pEntity;
  int32_t iActivation;
};
std::vector<Member> g_aOurs, g_aPlain;
std::vector<Character*> g_aExtraPlayers;
RepeatedSamples* g_pSamples = nullptr;  // first: ours, second: the plain map actors

void Keep(std::vector<Member>& set, Entity* entity) {
  entity->AddRef();
  set.push_back({entity, entity->GetActivationType()});
}

// The pick-ups on a 20 x 10 grid, a metre apart, west of the start; the
// spawners in a row south of it; the map actors on the pick-ups' places.
bool Populate(Game* game, Scene* scene) {
  const Vector3 origin(-30.0f, 0.0f, 10.0f);
  MeshResourceManager* meshes = MeshResourceManager::Get();
  for (int i = 0; i < kPickups; ++i) {
    const Vector3 at = origin + Vector3(float(i % 20), 0.0f, float(i / 20));
    auto* pickup = dynamic_cast<Entity*>(GetPluginByName("PickupeableActor"));
    auto* actor = dynamic_cast<Entity*>(GetPluginByName("MapActor"));
    if (!pickup || !actor) return false;
    pickup->SetPos(at);
    SetProperty(Variant("HP+20"), pickup, "ItemType");
    SetProperty(Variant(30.0f), pickup, "ReSpawnTime");
    actor->SetPos(at);
    if (Resource* model = meshes ? meshes->Find("Items/Medikit_A.obj") : nullptr)
      SetProperty(Variant(static_cast<Scriptable*>(model)), actor, "Resource");
    scene->AddObject(pickup);
    scene->AddObject(actor);
    Keep(g_aOurs, pickup);
    Keep(g_aPlain, actor);
  }
  for (int i = 0; i < kSpawners; ++i) {
    auto* spawner = dynamic_cast<Entity*>(GetPluginByName("CreatureSpawner"));
    if (!spawner) return false;
    spawner->SetPos(origin + Vector3(float(i), 0.0f, -8.0f));
    SetProperty(Variant(true), spawner, "InitialState");
    SetProperty(Variant(int32_t(1)), spawner, "MaxCreaturesAtOnce");
    SetProperty(Variant(1.0f), spawner, "SpawnRadius");
    scene->AddObject(spawner);
    Keep(g_aOurs, spawner);
  }
  // Four players: the demo's own and three more beside the grid, out of reach.
  for (int32_t s = 1; s < Game::SLOT_COUNT; ++s) {
    PlayerSlot& slot = game->GetSlot(s);
    if (slot.GetCharacter()) continue;
    auto* c = dynamic_cast<Character*>(GetPluginByName("Character"));
    if (!c) return false;
    c->SetPos(origin + Vector3(-4.0f, 0.0f, 3.0f * float(s)));
    scene->AddObject(c);
    c->AddRef();
    slot.pCharacter = c;
    g_aExtraPlayers.push_back(c);
  }
  return true;
}

void Switch(std::vector<Member>& set, bool on) {
  for (const Member& m : set) {
    if (on) {
      m.pEntity->SetActivationType(m.iActivation);
      if (m.iActivation != Entity::ACTIVATION_VISIBILITY) m.pEntity->SetActive(true);
    } else {
      m.pEntity->SetActivationType(Entity::ACTIVATION_MANUAL);
      m.pEntity->SetActive(false);
    }
  }
}

bool AllInScene() {
  for (const auto* set : {&g_aOurs, &g_aPlain})
    for (const Member& m : *set)
      if (!m.pEntity->IsInScene()) return false;
  return true;
}

// Reports one repetition's measured frames as the benchmark's iterations
// (manual time).
void BM_PickupFrameVsMapActors(benchmark::State& state) {
  const RepeatedSamples::Set& set = g_pSamples->Next();
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(set.first[i++ % set.first.size()] * 1e-3);
  const double ours = Median(set.first), plain = Median(set.second);
  CorvaneBench::ForScale(state, "pickups_ms", ours, " ms");
  CorvaneBench::ForScale(state, "map_actors_ms", plain, " ms");
  CorvaneBench::AtMost(state, "pickups_vs_map_actors", plain > 0.0 ? ours / plain : 0.0, 1.5);
}

BENCHMARK(BM_PickupFrameVsMapActors)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  RepeatedSamples samples(CorvaneBench::RepetitionsAsked(argc, argv));
  g_pSamples = &samples;
  const uint64_t blocks = uint64_t(kBlocks) * samples.sets.size();
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(PICKUP_BENCH_DATA_DIR, 1000000);
  bool populated = false, measuring = false;
  uint64_t startFrame = 0;
  Clock::time_point last;
  const LoadLimit load;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    // Loading is counted in seconds: unthrottled frames are short.
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return !populated && load.Waiting();
    CorvaneTest::HoldCreatures(game);
    Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
    if (!populated) {
      populated = true;
      return scene && Populate(game, scene);
    }
    if (!startFrame) {
      if (!AllInScene()) return load.Waiting();
      startFrame = frame;
    }
    const uint64_t played = frame - startFrame;
    if (played < kWarmFrames) return true;
    const uint64_t block = (played - kWarmFrames) / kBlockFrames, inBlock = (played - kWarmFrames) % kBlockFrames;
    if (block >= blocks) {
      for (int32_t s = 1; s < Game::SLOT_COUNT; ++s)
        for (Character* c : g_aExtraPlayers)
          if (game->GetSlot(s).pCharacter == c) game->GetSlot(s).pCharacter = nullptr;
      return false;
    }
    const bool ours = block % 2 == 0;
    // The frame just ended started at the call before; a block's first frames
    // after a switch are left out.
    RepeatedSamples::Set& set = samples.sets[block / kBlocks];
    if (measuring && inBlock > 1) (ours ? set.first : set.second).push_back(Ms(last));
    if (inBlock == 0) {
      Switch(ours ? g_aPlain : g_aOurs, false);
      Switch(ours ? g_aOurs : g_aPlain, true);
    }
    measuring = true;
    last = Clock::now();
    return true;
  };
  CorvaneTest::RunHost(options);
  for (Character* c : g_aExtraPlayers) c->Release();
  for (const auto* set : {&g_aOurs, &g_aPlain})
    for (const Member& m : *set) m.pEntity->Release();
  if (!samples.Complete()) {
    std::fprintf(stderr, "the demo mission never ran its frames\n");
    benchmark::Shutdown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
