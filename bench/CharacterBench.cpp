// Characters' per-frame logic in the demo mission on the null device, through
// the program's lists: 200 creatures walking on their physics circles.
//
// The creatures are measured once their loads and the shader compiles they
// started are over (the compiles would share the benchmark's cores).
//
// Read, all in the same run:
//  - "creatures_vs_step": a frame of the 200 creatures (each one's logic,
//    movement and map move, then one step of the 2D world) over the 2D world's
//    step of their circles alone (the calling thread's CPU time, the median
//    of the frames' ratios);
//  - "allocs_per_frame": allocations made by the creatures' logic in a frame on
//    the calling thread (0 expected; the engine's own threads are not counted);
//  - "powerups_vs_none": before the creatures come, the program's whole frame
//    with four players walking and turning, each holding every power-up, over
//    the same frame without power-ups (goal: at most 1.1): short blocks of
//    each kind in pairs, the pairs' order alternating, a ratio of the two
//    blocks' median frames per pair and the median of those ratios, so a
//    machine busy elsewhere for a while weighs on both sides alike; with
//    "powerups_ms" and "none_ms" (median frames) and "pairs".
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include <box2d/box2d.h>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "BenchCreatures.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/characters/PowerUp.h"
#include "host/EngineHost.h"
#include "support/QuietCreatures.h"

#include "AllocationCount.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::Median;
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

// Each creature walks round a circle of its own: its way turns a little each
// frame from an angle of its own.
void SteerCreatures(uint64_t frame) {
  for (size_t i = 0; i < g_aCreatures.size(); ++i) {
    const float angle = float(i) * 0.7f + float(frame % 100000u) * 0.02f;
    g_aCreatures[i]->GetRunner().MoveDirection = Vector2(std::sin(angle), std::cos(angle));
  }
}

void BM_CreatureFrameVsCircleStep(benchmark::State& state) {
  CorvaneBench::SideBySide sides;
  uint64_t allocations = 0, frames = 0;
  static uint64_t s_uSteps = 0;
  for (auto _ : state) {
    SteerCreatures(++s_uSteps);
    double start = CorvaneBench::ThreadCpuMs();
    const uint64_t before = g_uThreadNewCount;
    for (Character* creature : g_aCreatures) creature->Update();
    allocations += g_uThreadNewCount - before;
    StepCircles();
    const double creatures = CorvaneBench::ThreadCpuMs() - start;
    start = CorvaneBench::ThreadCpuMs();
    StepCircles();
    sides.Add(creatures, CorvaneBench::ThreadCpuMs() - start);
    ++frames;
  }
  // The creatures' logic, movement and map moves cost at most twice the
  // step of their circles (three times the step in all).
  CorvaneBench::AtMost(state, "creatures_vs_step", sides.Ratio(), 3.0);
  CorvaneBench::AtMost(state, "allocs_per_frame", frames ? double(allocations) / double(frames) : 0.0, 0.0);
}

BENCHMARK(BM_CreatureFrameVsCircleStep)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Spawns the creatures in rows north of the pool, each walking its own way round.
bool SpawnCreatures(Game* game) {
  return CorvaneBench::SpawnCreaturesUpTo(game, g_aCreatures, kCreatures, 5, [](int i) {
    return Vector2(-14.0f + 1.5f * float(i % 20), 1.0f + 1.5f * float(i / 20));
  });
}

bool CreaturesReady() { return CorvaneBench::CreaturesIn(g_aCreatures); }

// ---------------------------------------------------------------- four players' power-ups

constexpr uint64_t kWarmFrames = 120;
constexpr uint64_t kBlockFrames = 20;
constexpr int kPairs = 60;  // each a block with power-ups and one without
std::vector<Player*> g_aPlayers;
std::vector<double> g_aWithMs, g_aWithoutMs;
// Per pair of blocks: the median frame with power-ups over the one without.
std::vector<double> g_aPairRatios;

// Slot 0's player and three more registered beside it, without input devices.
bool RegisterPlayers(Game* game) {
  auto* local = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
  if (!local) return false;
  const Vector3 at = local->GetPos();
  for (int32_t s = 1; s < Game::SLOT_COUNT; ++s)
    if (!game->GetSlot(s).GetCharacter() &&
        !game->RegisterPlayer(s, s, Player::DEVICE_NONE, 1, int8_t(s), at + Vector3(2.0f * float(s), 0.0f, 2.0f), -1,
                              0, PeerGuid()))
      return false;
  for (int32_t s = 0; s < Game::SLOT_COUNT; ++s) {
    auto* player = dynamic_cast<Player*>(game->GetSlot(s).GetCharacter());
    if (!player) return false;
    player->AddRef();
    g_aPlayers.push_back(player);
  }
  return true;
}

bool PlayersReady() {
  for (Player* player : g_aPlayers)
    if (!player->IsInScene() || !player->GetPhysicBody()) return false;
  return true;
}

// Both kinds of block alike: the players walk round in circles, turning, and
// stand below their full health, so that speed, turning and regeneration all
// have work to do while their power-ups last.
void SteerPlayers(uint64_t frame) {
  for (size_t i = 0; i < g_aPlayers.size(); ++i) {
    const float angle = float(frame) * 0.02f + float(i) * 1.6f;
    Actions::ActionRunner& runner = g_aPlayers[i]->GetRunner();
    runner.MoveDirection = Vector2(std::sin(angle), std::cos(angle));
    runner.AimDirection = Vector2(std::cos(angle), -std::sin(angle));
  }
}

void GivePowerUps(bool on) {
  for (Player* player : g_aPlayers) {
    player->ClearPowerUps();
    SetProperty(Variant(10.0f), player, "Health");
    if (on)
      for (int32_t type = 0; type < PowerUp::TYPE_COUNT; ++type) player->AddPowerUp(type);
  }
}

// The crowd's frames are the creatures' own: the power-up phase's players
// stand still in the map's far corner, out of the creatures' reach (a creature
// that reaches one strikes it, and the blood makes new entities in the frame).
void StandPlayersAside() {
  for (size_t i = 0; i < g_aPlayers.size(); ++i) {
    g_aPlayers[i]->GetRunner().MoveDirection = Vector2(0.0f, 0.0f);
    g_aPlayers[i]->CombatWarpTo(-26.0f + 2.0f * float(i), -26.0f);
  }
}

// Replays the measured frames with power-ups as the iterations (manual time).
void BM_FourPlayersWithPowerUps(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state)
    state.SetIterationTime(g_aWithMs.empty() ? 0.0 : g_aWithMs[i++ % g_aWithMs.size()] * 1e-3);
  CorvaneBench::ForScale(state, "powerups_ms", Median(g_aWithMs), " ms");
  CorvaneBench::ForScale(state, "none_ms", Median(g_aWithoutMs), " ms");
  CorvaneBench::AtMost(state, "powerups_vs_none", Median(g_aPairRatios), 1.1);
  CorvaneBench::ForScale(state, "pairs", double(g_aPairRatios.size()));
}

BENCHMARK(BM_FourPlayersWithPowerUps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// One frame of the power-up phase; false once its blocks are over.
struct PowerUpPhase {
  bool registered = false, measuring = false;
  uint64_t startFrame = 0;
  Clock::time_point last;
  std::vector<double> block[2];  // the pair's frames: [0] without, [1] with

  bool Frame(Game* game, uint64_t frame, const CorvaneBench::LoadLimit& load) {
    if (!registered) {
      registered = true;
      if (!RegisterPlayers(game)) {
        std::fprintf(stderr, "the four players could not be registered\n");
        return false;
      }
      return true;
    }
    CorvaneTest::HoldCreatures(game);
    SteerPlayers(frame);
    if (!startFrame) {
      if (!PlayersReady()) return load.Waiting();
      startFrame = frame;
    }
    const uint64_t played = frame - startFrame;
    if (played < kWarmFrames) return true;
    const uint64_t index = (played - kWarmFrames) / kBlockFrames, inBlock = (played - kWarmFrames) % kBlockFrames;
    const uint64_t pair = index / 2;
    // Pairs alternate their order (with first, then without first), so a
    // trend over the run favours neither side.
    const bool with = (index % 2 == 0) == (pair % 2 == 0);
    // The frame just ended started at the call before; a block's first frames
    // after a switch are left out.
    if (measuring && inBlock > 1) {
      const double ms = Ms(last);
      (with ? g_aWithMs : g_aWithoutMs).push_back(ms);
      block[with ? 1 : 0].push_back(ms);
    }
    if (inBlock == 0 && index % 2 == 0) ClosePair();
    if (pair >= uint64_t(kPairs)) {
      GivePowerUps(false);
      return false;
    }
    if (inBlock == 0) GivePowerUps(with);
    measuring = true;
    last = Clock::now();
    return true;
  }

  void ClosePair() {
    const double without = Median(block[0]), with = Median(block[1]);
    if (without > 0.0 && with > 0.0) g_aPairRatios.push_back(with / without);
    block[0].clear();
    block[1].clear();
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(CHARACTER_BENCH_DATA_DIR, 1000000);
  bool spawned = false, ran = false, powerUpsDone = false;
  uint64_t readyFrame = 0;
  const CorvaneBench::LoadLimit load;
  PowerUpPhase powerUps;
  CorvaneTest::BusyWatch busy;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return load.Waiting();
    if (!powerUpsDone) {
      powerUpsDone = !powerUps.Frame(game, frame, load);
      if (powerUpsDone && (g_aWithMs.empty() || g_aWithoutMs.empty())) return false;
      return true;
    }
    if (!spawned) {
      spawned = true;
      StandPlayersAside();
      if (!SpawnCreatures(game)) return false;
      return true;
    }
    SteerCreatures(frame);
    if (!CreaturesReady()) return true;
    if (!readyFrame) readyFrame = frame;
    // Measured once the loads and the shader compiles the creatures started
    // are over: the compiles share the benchmark's cores.
    const bool quiet = busy.QuietFor(frame, 30);
    if (frame < readyFrame + 10 || !quiet) {
      if (quiet || load.Waiting()) return true;
      std::fprintf(stderr, "the engine did not settle\n");
      return false;
    }
    std::fprintf(stderr, "settled %llu frames after the creatures came\n",
                 static_cast<unsigned long long>(frame - readyFrame));
    benchmark::RunSpecifiedBenchmarks();
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  for (Character* creature : g_aCreatures) creature->Release();
  for (Player* player : g_aPlayers) player->Release();
  benchmark::Shutdown();
  if (g_aWithMs.empty() || g_aWithoutMs.empty()) {
    std::fprintf(stderr, "the four players never ran their frames\n");
    return 1;
  }
  if (!ran) {
    std::fprintf(stderr, "the demo mission never had its creatures ready\n");
    return 1;
  }
  return 0;
}
