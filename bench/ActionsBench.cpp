// 500 creatures' action runners stepping idle, move and turn through the
// handler table, against the same runners paused (ratio in the same run).
// The counter "allocations" counts allocations per frame after the first second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "AllocationCount.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionsManager.h"

namespace {

struct Owner : Actions::ActionRunner::IOwner {
  void ResumeTrackedAnimations() override {}
  int32_t GetActionCreatureType() const override { return 5; }
  bool HasSkinnedModel() const override { return true; }
  float GetActionTurnRate() const override { return 4.0f; }
  float GetActionSpeed() const override { return 2.0f; }
  float GetActionAnimationLength(int32_t) const override { return 1.0f; }
};

struct World {
  World() {
    using namespace Corvane;
    root = new Plugins();
    RegisterPlugin<Entity>(root);
    RegisterPlugin<GameActor>(root);
    Actions::ActionsManager* manager = RegisterPlugin<Actions::ActionsManager>(root);
    RegisterPlugin<Actions::ActionData>(root);
    BuildTypeMatrix();
    manager->Init();
    const int32_t ids[] = {0, 1, 31};
    const int32_t priorities[] = {0, 10, 20};
    for (int32_t i = 0; i < 3; ++i) {
      Actions::ActionData* d = manager->RegisterAction(ids[i], 5);
      d->Priority = priorities[i];
      d->Continuous = ids[i] == 1;
      d->Couples = ids[i] == 1 ? uint64_t(1) << 31 : 0;
      d->AnimationCount = 1;
    }
    manager->SortActions();
    manager->SetReady(true);
    actor = dynamic_cast<GameActor*>(GetPluginByName("GameActor"));
  }
  Corvane::Plugins* root = nullptr;
  Corvane::GameActor* actor = nullptr;
};

World& GetWorld() {
  static World world;
  return world;
}

void RunCreatures(benchmark::State& state, bool paused) {
  World& world = GetWorld();
  Owner owner;
  std::vector<std::unique_ptr<Actions::ActionRunner>> runners;
  for (int32_t i = 0; i < 500; ++i) {
    runners.push_back(std::make_unique<Actions::ActionRunner>());
    runners.back()->SetOwner(world.actor, &owner);
  }
  const float dt = 1.0f / 60.0f;
  auto frame = [&](uint64_t n) {
    for (size_t i = 0; i < runners.size(); ++i) {
      Actions::ActionRunner& r = *runners[i];
      if (paused) r.PauseTimer = 1.0f;
      if ((n + i) % 3 == 0) r.RequestAction(1);
      if ((n + i) % 97 == 0) {
        const uint32_t params[2] = {45u, 0u};
        r.RequestAction(31, params);
      }
      r.Update(dt, false);
    }
  };
  uint64_t n = 0;
  for (; n < 60; ++n) frame(n);  // the first second
  const uint64_t before = g_uNewCount.load();
  uint64_t frames = 0;
  for (auto _ : state) {
    frame(n++);
    ++frames;
  }
  state.counters["allocations"] = double(g_uNewCount.load() - before) / double(frames ? frames : 1);
}

void BM_CreatureRunners(benchmark::State& state) { RunCreatures(state, false); }
void BM_PausedRunnersReference(benchmark::State& state) { RunCreatures(state, true); }

}  // namespace

BENCHMARK(BM_PausedRunnersReference);
BENCHMARK(BM_CreatureRunners);
BENCHMARK_MAIN();
