// The charge's strike over 500 registered actors (a snapshot of the actor
// list, each actor described, then the cone and reach tests) against the same
// cone and reach tests on a plain array of positions (ratio in the same run;
// the goal is at most 2x the reference).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/foundation/Math.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/CombatOwner.h"

namespace {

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

struct BenchActor : Corvane::GameActor {
  Actions::TargetInfo info;
  float radius = 0.4f;
};

// The attacker as the charge sees it: the map's actors, their descriptions and the reach test.
struct Attacker : Actions::ActionRunner::IOwner, Actions::ICombatOwner {
  void ResumeTrackedAnimations() override {}
  Corvane::GameActor* GetCombatActor() override { return nullptr; }
  Vector3 GetCombatPosition() const override { return Vector3(0.0f, 0.0f, 0.0f); }
  float GetCombatRadius() const override { return 0.8f; }
  float CombatMeleeRange() const override { return 2.0f; }
  float CombatMeleeDamage() const override { return 10.0f; }
  int32_t GetCombatTeam() const override { return 1; }
  int32_t GetCombatNetworkId() const override { return 1; }
  void SetCombatYaw(float) override {}
  Corvane::PluginNode* GetCombatWeapon(int32_t) const override { return nullptr; }
  Corvane::Entity* CombatMuzzleBlocker() override { return nullptr; }
  Vector3 CombatAimPoint(Corvane::GameActor*, const Vector3& reference) override { return reference; }
  Corvane::GameActor* CombatTargetInCone(float, float) override { return nullptr; }
  Corvane::GameActor* CombatTargetAlong(float, float) override { return nullptr; }
  Vector3 CombatShotTarget() override { return Vector3(); }
  Corvane::GameActor* CombatAITarget() override { return nullptr; }
  bool HasCombatAuthority() const override { return true; }
  Vector2 CombatGroundVelocity() const override { return Vector2(0.0f, 0.0f); }
  void CombatRayAll2D(const Vector2&, const Vector2&, std::vector<Corvane::GameActor*>*) override {}
  bool CombatRayClosest2D(const Vector2&, const Vector2&, Vector2*, Vector2*) override { return false; }
  bool DescribeCombatTarget(Corvane::GameActor* target, Actions::TargetInfo* out) override {
    auto* actor = dynamic_cast<BenchActor*>(target);
    if (!actor) return false;
    *out = actor->info;
    return true;
  }
  float CombatDamage(Corvane::GameActor*, int32_t, float amount, float) override {
    ++blows;
    return amount;
  }
  void CombatBlood(Corvane::GameActor*, const Vector3&) override {}
  void CombatHitMapActor(Corvane::GameActor*, const Corvane::Quaternion&, const Vector3&, float) override {}
  // The characters' reach: both radii and the range, on the ground.
  bool CombatInReach(Corvane::GameActor* target, float range) override {
    auto* actor = dynamic_cast<BenchActor*>(target);
    if (!actor) return false;
    const float reach = actor->radius + std::fmax(0.4f, range) + 0.2f;
    const Vector3 p = actor->info.vPosition;
    return p.x * p.x + p.z * p.z < reach * reach;
  }
  bool CombatTakeGrenade() override { return false; }
  void CombatPlaySound(const char*) override {}
  void CombatRevengeExplosion() override {}
  void CombatDropLoot() override {}
  void CombatLeaveAI() override {}
  void CombatFloatingText(const char*, float, float) override {}
  void CombatFarPlane(float) override {}
  void CombatSetTargetPos(const Vector3&) override {}
  void CombatShowWeaponModel() override {}
  void CombatEndUltra() override {}
  bool CombatWarpTo(float, float) override { return false; }
  float CombatTerrainHeight(float, float, float fallback) override { return fallback; }
  int32_t CombatStage() const override { return 0; }
  void CombatSetStage(int32_t) override {}
  Corvane::GameActor* CombatFindActor(int32_t) override { return nullptr; }
  Actions::ActionRunner* CombatRunnerOf(Corvane::GameActor*) override { return nullptr; }
  const char* CombatTypeName() const override { return "Zombie_Base"; }
  void CombatSetInteractuable(bool) override {}
  void CombatHideCarried() override {}
  void CombatFollow(Corvane::GameActor*) override {}
  bool CombatPutDownTurret(int32_t) override { return false; }
  // A snapshot, as the map's registry hands it out.
  std::vector<Corvane::GameActor*> CombatMapActors() override { return registered; }

  std::vector<Corvane::GameActor*> registered;
  int64_t blows = 0;
};

bool InCone(const Vector2& a, const Vector2& d, float t) {
  const float along = a.x * d.x + a.y * d.y;
  if (!(along > 0.0f)) return false;
  return t > std::fabs((a.x * d.y - a.y * d.x) / along);
}

// The same tests on a plain array: team, cone from the end of the travel, reach.
void BM_ChargeStrikeArrayReference(benchmark::State& state) {
  const std::vector<Placed> placed = Placement();
  const Vector2 d(0.0f, 1.0f);
  const float t = std::tan(30.0f * Corvane::DEGREES_TO_RADIANS);
  int64_t hits = 0;
  for (auto _ : state) {
    for (const Placed& p : placed) {
      const Vector2 rel(p.position.x - 0.0f, p.position.y + 6.0f);
      if (!InCone(rel, d, t) || p.team == 1) continue;
      const float reach = p.radius + 2.0f + 0.2f;
      if (p.position.x * p.position.x + p.position.y * p.position.y < reach * reach) ++hits;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = double(hits) / double(state.iterations());
}

void BM_ChargeStrike(benchmark::State& state) {
  Attacker attacker;
  std::vector<BenchActor*> actors;
  for (const Placed& p : Placement()) {
    auto* actor = new BenchActor();
    actor->info.bCharacter = true;
    actor->info.iTeam = p.team;
    actor->info.vPosition = Vector3(p.position.x, 0.0f, p.position.y);
    actor->SetPos(actor->info.vPosition);
    actor->radius = p.radius;
    actors.push_back(actor);
    attacker.registered.push_back(actor);
  }
  Actions::ActionData data;
  data.Params[1] = 6.0f;   // the travel
  data.Params[2] = 30.0f;  // the cone
  Actions::ActionRunner runner;
  runner.SetOwner(nullptr, &attacker);
  Actions::RunningAction entry;
  entry.Data = &data;
  entry.Param1 = 0;  // the whole travel behind
  const Vector2 d(0.0f, 1.0f);
  for (auto _ : state) Actions::ChargeStrike(runner, entry, attacker, d);
  state.counters["hits"] = double(attacker.blows) / double(state.iterations());
  for (BenchActor* actor : actors) actor->Delete();
}

}  // namespace

BENCHMARK(BM_ChargeStrikeArrayReference);
BENCHMARK(BM_ChargeStrike);
