// The charge's strike by a character over 500 characters registered in the
// map's actor list (the walk under the list's lock, the reach and cone tests,
// each target described) against the same cone and reach tests on a plain
// array of positions, the two in turn within every iteration:
// "strike_vs_array" is the ratio of their times (goal <= 2).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Math.h"
#include "engine/resources/MapRegistry.h"
#include "game/characters/Character.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/CombatOwner.h"

namespace {

using CorvaneBench::ThreadCpuMs;

using Corvane::Vector2;
using Corvane::Vector3;

constexpr int32_t ACTORS = 500;

struct Placed {
  Vector2 position;
  int32_t team;
  float radius;
};

// Actors spread over the map on rings around the attacker at the origin, out
// to 100 units: a few stand within reach. Every fourth is a friend.
std::vector<Placed> Placement() {
  std::vector<Placed> out;
  for (int32_t i = 0; i < ACTORS; ++i) {
    const float angle = static_cast<float>(i) * 0.7853982f * 0.37f;
    const float distance = 0.5f + static_cast<float>(i % 25) * 4.0f;
    out.push_back({Vector2(std::sin(angle) * distance, std::cos(angle) * distance), i % 4 == 0 ? 1 : 2, 0.4f});
  }
  return out;
}

// A character as the map lists it, with its team and size set as the game sets them.
struct Fighter : Character {
  Fighter(const Placed& p) {
    m_iTeamID = p.team;
    m_vCharSize = Vector2(p.radius * 2.0f, 1.8f);  // the reach reads half the first component
    SetPos(Vector3(p.position.x, 0.0f, p.position.y));
  }
};

// The attacker: a character at the origin with its melee range, whose blows are
// counted instead of dealt (the reference counts its hits the same way).
struct Attacker : Character {
  Attacker() {
    m_iTeamID = 1;
    m_vCharSize = Vector2(0.8f, 1.8f);
    m_fMeleeRange = 2.0f;
    SetPos(Vector3(0.0f, 0.0f, 0.0f));
  }
  float CombatDamage(Corvane::GameActor*, int32_t, float amount, float) override {
    ++blows;
    return amount;
  }
  void CombatBlood(Corvane::GameActor*, const Vector3&) override {}
  int64_t blows = 0;
};

bool InCone(const Vector2& a, const Vector2& d, float t) {
  const float along = a.x * d.x + a.y * d.y;
  if (!(along > 0.0f)) return false;
  return t > std::fabs((a.x * d.y - a.y * d.x) / along);
}

// The reference: the same tests on a plain array (team, cone from the end of
// the travel, reach); returns the hits.
int64_t ArrayStrike(const std::vector<Placed>& placed, const Vector2& d, float t) {
  int64_t hits = 0;
  for (const Placed& p : placed) {
    const Vector2 rel(p.position.x - 0.0f, p.position.y + 6.0f);
    if (!InCone(rel, d, t) || p.team == 1) continue;
    const float reach = p.radius + 2.0f + 0.2f;
    if (p.position.x * p.position.x + p.position.y * p.position.y < reach * reach) ++hits;
  }
  return hits;
}

// Each iteration strikes once through the map's list and once over the plain
// array, so both see the same machine load; the iteration's time is the strike's.
void BM_ChargeStrikeVsArray(benchmark::State& state) {
  const std::vector<Placed> placed = Placement();
  Attacker* attacker = new Attacker();
  std::vector<Fighter*> fighters;
  Corvane::MapRegistry::RegisterGameActor(attacker);
  for (const Placed& p : placed) {
    fighters.push_back(new Fighter(p));
    Corvane::MapRegistry::RegisterGameActor(fighters.back());
  }
  Actions::ActionData data;
  data.Params[1] = 6.0f;   // the travel
  data.Params[2] = 30.0f;  // the cone
  Actions::ActionRunner runner;
  runner.SetOwner(attacker, attacker);
  Actions::RunningAction entry;
  entry.Data = &data;
  entry.Param1 = 0;  // the whole travel behind
  const Vector2 d(0.0f, 1.0f);
  const float t = std::tan(30.0f * Corvane::DEGREES_TO_RADIANS);
  double strikeMs = 0.0, arrayMs = 0.0;
  int64_t arrayHits = 0;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    Actions::ChargeStrike(runner, entry, *attacker, d);
    const double ms = ThreadCpuMs() - start;
    start = ThreadCpuMs();
    arrayHits += ArrayStrike(placed, d, t);
    benchmark::DoNotOptimize(arrayHits);
    arrayMs += ThreadCpuMs() - start;
    strikeMs += ms;
    state.SetIterationTime(ms * 1e-3);
  }
  const double iterations = double(state.iterations() ? state.iterations() : 1);
  CorvaneBench::ForScale(state, "hits", double(attacker->blows) / iterations);
  CorvaneBench::ForScale(state, "array_hits", double(arrayHits) / iterations);
  CorvaneBench::AtMost(state, "strike_vs_array", arrayMs > 0.0 ? strikeMs / arrayMs : 0.0, 2.0);
  for (Fighter* fighter : fighters) {
    Corvane::MapRegistry::UnregisterGameActor(fighter);
    fighter->Delete();
  }
  Corvane::MapRegistry::UnregisterGameActor(attacker);
  attacker->Delete();
}

}  // namespace

BENCHMARK(BM_ChargeStrikeVsArray)->UseManualTime();
