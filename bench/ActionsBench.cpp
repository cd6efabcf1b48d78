// 500 creatures' action runners stepping idle, move and turn through the
// handler table, against 500 runners held paused, the two stepped in turn
// within every iteration: "running_vs_paused" is the ratio of their times.
// The counter "allocations" counts the running crowd's allocations per frame
// after the first second. Both sides are timed by the thread's CPU clock and
// the ratio is the median of the frames' ratios.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "AllocationCount.h"
#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionsManager.h"

namespace {

using CorvaneBench::ThreadCpuMs;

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

// 500 creatures' runners, running or held paused.
struct Crowd {
  Crowd(Corvane::GameActor* actor, bool paused) : paused(paused) {
    for (int32_t i = 0; i < 500; ++i) {
      runners.push_back(std::make_unique<Actions::ActionRunner>());
      runners.back()->SetOwner(actor, &owner);
    }
  }
  void Frame(uint64_t n) {
    const float dt = 1.0f / 60.0f;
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
  }
  Owner owner;
  bool paused;
  std::vector<std::unique_ptr<Actions::ActionRunner>> runners;
};

// Each iteration steps the running crowd and then the paused one through the
// same frame, so both see the same machine load; the iteration's time is the
// running crowd's.
void BM_CreatureRunnersVsPaused(benchmark::State& state) {
  World& world = GetWorld();
  Crowd running(world.actor, false), paused(world.actor, true);
  uint64_t n = 0;
  for (; n < 60; ++n) running.Frame(n), paused.Frame(n);  // the first second
  CorvaneBench::SideBySide sides;
  uint64_t allocations = 0, frames = 0;
  for (auto _ : state) {
    const uint64_t before = g_uNewCount.load();
    double start = ThreadCpuMs();
    running.Frame(n);
    const double ms = ThreadCpuMs() - start;
    allocations += g_uNewCount.load() - before;
    start = ThreadCpuMs();
    paused.Frame(n);
    sides.Add(ms, ThreadCpuMs() - start);
    state.SetIterationTime(ms * 1e-3);
    ++n;
    ++frames;
  }
  // A creature's step allocates nothing once its actions are set up.
  CorvaneBench::AtMost(state, "allocations", double(allocations) / double(frames ? frames : 1), 0.0);
  // 500 running creatures' steps within a tenth of a 60 Hz frame.
  CorvaneBench::AtMost(state, "running_ms", CorvaneBench::Median(sides.first), 1.67, " ms");
  CorvaneBench::ForScale(state, "paused_ms", CorvaneBench::Median(sides.second), " ms");
  // Stepping a runner through its actions costs at most 10 times holding it paused.
  CorvaneBench::AtMost(state, "running_vs_paused", sides.Ratio(), 10.0);
}

}  // namespace

BENCHMARK(BM_CreatureRunnersVsPaused)->UseManualTime();
BENCHMARK_MAIN();
