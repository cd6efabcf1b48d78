// Target searches and hits through the program's lists, on the null device.
//
// Read, all in the same run (each side's CPU time on the main thread):
//  - "cone_vs_plain": GetCharactersInCone over 500 characters (the game's
//    list under its lock, the side filter, the cone, the nearest 8 sorted)
//    over a plain loop doing the same tests on a copy of their positions;
//  - "onhit_vs_applydamage": a shot's OnHit on a creature (reading the bullet,
//    the attacker lookup, the side rule, the weapon damage and its reaction)
//    over ApplyDamage alone on the same creature;
//  - "shottarget_vs_plain": a player's UpdateShotTarget over the 500
//    registered characters (the game camera's aim plane, the list under its
//    lock, the filters, the plane tests) over the same plane tests on an array
//    of the enemies' feet and heights.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "game/app/Game.h"
#include "engine/foundation/Math.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/GameCamera.h"
#include "engine/script/ScriptManager.h"
#include "game/characters/Character.h"
#include "game/characters/Damage.h"
#include "game/characters/Player.h"
#include "game/weapons/ShotRecords.h"
#include "game/weapons/Weapon.h"
#include "host/EngineHost.h"

namespace {

using namespace Corvane;
using CorvaneBench::ThreadCpuMs;

constexpr int kCharacters = 500;
constexpr int kFound = 8;
std::vector<Character*> g_aCharacters;
std::vector<Vector2> g_aPositions;
const Vector2 kOrigin(0.0f, 0.0f), kAhead(0.0f, 1.0f);
const float kRange = 30.0f;

// The same cone, range and nearest-first keep over plain positions.
int PlainCone(int* out) {
  const float t = std::tan(0.7853981573134661f), rangeSq = kRange * kRange;
  float distances[kFound];
  int held = 0;
  for (int i = 0; i < int(g_aPositions.size()); ++i) {
    const Vector2 d(g_aPositions[i].x - kOrigin.x, g_aPositions[i].y - kOrigin.y);
    const float distanceSq = d.x * d.x + d.y * d.y;
    if (distanceSq > rangeSq) continue;
    const float u = kAhead.x * d.x + kAhead.y * d.y;
    if (!(u > 0.0f) || std::fabs((d.y * -kAhead.x + d.x * kAhead.y) / u) >= t) continue;
    int at;
    if (held < kFound)
      at = held++;
    else if (distanceSq < distances[kFound - 1])
      at = kFound - 1;
    else
      continue;
    while (at > 0 && distances[at - 1] > distanceSq) {
      distances[at] = distances[at - 1];
      out[at] = out[at - 1];
      --at;
    }
    distances[at] = distanceSq;
    out[at] = i;
  }
  return held;
}

void BM_ConeSearchVsPlainLoop(benchmark::State& state) {
  double searchMs = 0.0, plainMs = 0.0;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    for (int i = 0; i < 100; ++i) {
      Character* found[kFound];
      benchmark::DoNotOptimize(Character::GetCharactersInCone(nullptr, found, kFound, 1, kOrigin, kAhead, kRange));
    }
    searchMs += ThreadCpuMs() - start;
    start = ThreadCpuMs();
    for (int i = 0; i < 100; ++i) {
      int found[kFound];
      benchmark::DoNotOptimize(PlainCone(found));
    }
    plainMs += ThreadCpuMs() - start;
  }
  // The game's list under its lock, its filters and the sort of the nearest
  // eight cost at most three times the plain tests.
  CorvaneBench::AtMost(state, "cone_vs_plain", searchMs / plainMs, 3.0);
}

BENCHMARK(BM_ConeSearchVsPlainLoop)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ShotHitVsApplyDamage(benchmark::State& state) {
  WeaponManager* weapons = WeaponManager::Get();
  Weapon* pistol = weapons ? weapons->FindWeapon("Desert_Eagle") : nullptr;
  if (!pistol) {
    state.SkipWithError("no Desert_Eagle");
    return;
  }
  Character* target = g_aCharacters[0];
  // The shooter, of the other team, holds a player slot: the hit finds it,
  // passes the side rule and credits the slot, as a real shot does.
  Character* shooter = g_aCharacters[1];
  SetProperty(Variant(int32_t(900001)), shooter, "NetworkID");
  PlayerSlot& slot = Game::Get()->GetSlot(3);
  PluginNode* held = slot.pCharacter;
  slot.pCharacter = shooter;
  BulletRecord bullet;
  bullet.pWeapon = pistol;
  bullet.vPosition = target->GetPos() - Vector3(0.0f, 0.0f, 0.5f);
  bullet.vDirection = Vector3(0.0f, 0.0f, 1.0f);
  bullet.iOwnerId = shooter->GetNetworkID();
  SetProperty(Variant(1.0e9f), target, "Health");
  if (target->OnHit(HIT_SHOT, &bullet, 0) == 0) {
    slot.pCharacter = held;
    bullet.pWeapon = nullptr;
    state.SkipWithError("the shot was refused");
    return;
  }
  double hitMs = 0.0, damageMs = 0.0;
  uint64_t calls = 0;
  for (auto _ : state) {
    SetProperty(Variant(1.0e9f), target, "Health");
    double start = ThreadCpuMs();
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(target->OnHit(HIT_SHOT, &bullet, 0));
    hitMs += ThreadCpuMs() - start;
    start = ThreadCpuMs();
    for (int i = 0; i < 100; ++i)
      benchmark::DoNotOptimize(target->ApplyDamage(DT_NORMAL, 25.0f, 0.0f, nullptr, -1, false, false, true, 0.0f));
    damageMs += ThreadCpuMs() - start;
    calls += 100;
  }
  bullet.pWeapon = nullptr;
  slot.pCharacter = held;
  // Reading the shot and its rules costs at most as much again as the damage.
  CorvaneBench::AtMost(state, "onhit_vs_applydamage", hitMs / damageMs, 2.0);
  if (calls) {
    CorvaneBench::ForScale(state, "onhit_ns", hitMs * 1e6 / double(calls), " ns");
    CorvaneBench::ForScale(state, "applydamage_ns", damageMs * 1e6 / double(calls), " ns");
  }
}

BENCHMARK(BM_ShotHitVsApplyDamage)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same aim plane and plane tests over plain foot points and heights.
struct AimTarget {
  Vector3 foot;
  float height;
};
std::vector<AimTarget> g_aAimTargets;
Player* g_pPlayer = nullptr;

Vector3 PlainShotTarget(const Quaternion& q, const Vector3& own, const Vector2& forward, float ownFeet,
                        float muzzle) {
  const float fx = forward.x, fz = forward.y;
  const Vector3 origin = own + Vector3(fx, muzzle, fz);
  Vector3 target(own.x + 10.0f * fx, own.y, own.z + 10.0f * fz);
  const Vector3 v(2.0f * q.x * q.z + 2.0f * q.y * q.w, 2.0f * q.y * q.z - 2.0f * q.x * q.w,
                  1.0f - 2.0f * q.x * q.x - 2.0f * q.y * q.y);
  const Vector3 n(v.y * fz, v.z * fx - v.x * fz, -v.y * fx);
  for (const AimTarget& t : g_aAimTargets) {
    const Vector3 p = t.foot - origin;
    const float d0 = p.x * n.x + p.y * n.y + p.z * n.z, d1 = d0 + t.height * n.y;
    if (p.x * fx + p.z * fz <= 0.0f) continue;
    if (d0 * d1 < 0.0f || std::fabs(d1) < 0.1f || std::fabs(d0) < 0.1f)
      target = Vector3(t.foot.x, t.foot.y + origin.y - ownFeet, t.foot.z);
  }
  return target;
}

// The enemies (team 2) get physic characters and show, as in play, so that all
// of them go through the plane tests; done here, after the other benchmarks
// ran without them.
bool AttachEnemyBodies() {
  if (!g_aAimTargets.empty()) return true;
  PhysicManager* physics = PhysicManager::Get();
  Resource* body = physics ? physics->Find("Player") : nullptr;
  if (!body) return false;
  for (Character* c : g_aCharacters) {
    if (c->GetTeamID() == g_pPlayer->GetTeamID()) continue;
    SetProperty(Variant(static_cast<Scriptable*>(body)), c, "PhysicBody");
    c->SetVisible(true);
    if (!c->GetPhysicBody()) return false;
    const Vector3 offset = c->GetModelOffset();
    g_aAimTargets.push_back({c->GetPos() + Vector3(offset.x, -offset.y, offset.z), c->GetCharSize().y});
  }
  return true;
}

void BM_ShotTargetVsPlainPlanes(benchmark::State& state) {
  Game* game = Game::Get();
  GameCamera* camera = game ? game->GetGameCamera() : nullptr;
  if (!camera || !g_pPlayer || !g_pPlayer->GetModel() || !AttachEnemyBodies()) {
    state.SkipWithError("no game camera, no player model or no physic characters");
    return;
  }
  const Vector3 own = g_pPlayer->GetPos();
  const float ownFeet = own.y - g_pPlayer->GetModelOffset().y;
  double updateMs = 0.0, plainMs = 0.0;
  Vector3 updated, plain;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    for (int i = 0; i < 100; ++i) {
      g_pPlayer->UpdateShotTarget();
      benchmark::DoNotOptimize(g_pPlayer->GetShotTarget());
    }
    updateMs += ThreadCpuMs() - start;
    updated = g_pPlayer->GetShotTarget();
    start = ThreadCpuMs();
    for (int i = 0; i < 100; ++i) {
      plain = PlainShotTarget(camera->GetRot(), own, g_pPlayer->GetForward(), ownFeet, 1.0f);
      benchmark::DoNotOptimize(plain);
    }
    plainMs += ThreadCpuMs() - start;
  }
  if (std::fabs(updated.x - plain.x) > 1e-4f || std::fabs(updated.z - plain.z) > 1e-4f) {
    std::fprintf(stderr, "shot target (%f, %f) against the plain (%f, %f)\n", updated.x, updated.z, plain.x, plain.z);
    state.SkipWithError("the player's shot target and the plain one differ");
    return;
  }
  // The aim plane, the list and its filters cost at most three times the plain tests.
  CorvaneBench::AtMost(state, "shottarget_vs_plain", updateMs / plainMs, 3.0);
}

BENCHMARK(BM_ShotTargetVsPlainPlanes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Blood costs nothing here: thousands of hits would fill the scene with it.
class NoBlood : public IBloodEffects {
 public:
  Entity* CreateDecal(const char*, Scriptable*, float, const Vector3&, Entity*, float, float) override { return nullptr; }
  Entity* CreateBloodParticle(const Vector3&, const Quaternion&, Entity*) override { return nullptr; }
};

// Nor the weapon's damage effect and impact sound: thousands of hits would
// hold every voice, and each further one would ask each voice in turn whether
// it still plays (an output the reference, damage alone, does not make). The
// hit is read by the game's own service.
class SilentHits : public IWeaponHits {
 public:
  explicit SilentHits(IWeaponHits* hits) : m_pHits(hits) {}
  bool DescribeHit(int32_t kind, void* record, WeaponHit* out) override {
    return m_pHits && m_pHits->DescribeHit(kind, record, out);
  }
  Entity* SpawnDamageFX(PluginNode*, const Vector3&, const Quaternion&) override { return nullptr; }
  void AddBeamHitEffect(void* beam, GameActor* actor, Entity* effect) override {
    if (m_pHits) m_pHits->AddBeamHitEffect(beam, actor, effect);
  }

 private:
  IWeaponHits* m_pHits;
};

void MakeCharacters(Game* game) {
  for (int i = 0; i < kCharacters; ++i) {
    auto* c = new Character();
    c->Init();
    SetProperty(Variant(5), c, "CreatureType");
    SetProperty(Variant(i % 3 == 0 ? 2 : 1), c, "TeamID");
    SetProperty(Variant(100.0f), c, "Health");
    c->GetRunner().HitFactor = 1.0f;
    // A ring of spokes around the origin, 1 to 50 units out.
    const float angle = float(i) * 0.37f, distance = 1.0f + float(i % 50);
    const Vector2 p(std::sin(angle) * distance, std::cos(angle) * distance);
    c->SetPos(Vector3(p.x, 0.0f, p.y));
    game->RegisterCharacter(c);
    g_aCharacters.push_back(c);
    if (i % 3 != 0) g_aPositions.push_back(p);
  }
}

// The game camera as the game makes it, looking down over the player's
// shoulder; the player (not registered) at the origin facing 30 degrees right
// of the view, with a model.
bool MakeAimingPlayer(Game* game) {
  game->MakeCameras();
  GameCamera* camera = game->GetGameCamera();
  if (!camera) return false;
  camera->SetRot(QuaternionFromEulerDegrees(60.0f, 0.0f, 0.0f));
  g_pPlayer = new Player();
  g_pPlayer->Init();
  SetProperty(Variant(1), g_pPlayer, "TeamID");
  SetProperty(Variant("Demo/Rig"), g_pPlayer, "Model");
  g_pPlayer->SetYaw(30.0f);
  return g_pPlayer->GetModel() != nullptr;
}

// Whether the game's start script has set the values a hit reads.
bool StartScriptRan() {
  ScriptManager* scripts = ScriptManager::Get();
  Variant value;
  return scripts && scripts->Evaluate(value, "EnemyScoreTable and 1 or 0", nullptr) &&
         (value.GetType() == PT_FLOAT || value.GetType() == PT_INT) && value.ToFloat() == 1.0f;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options;
  options.dataDir = DAMAGE_BENCH_DATA_DIR;
  options.openGL = false;
  options.frames = 100000000;
  bool ran = false;
  NoBlood noBlood;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!game) return true;
    // The game's start script, which the idle host does not run: a hit reads
    // its score table.
    std::ifstream file(std::string(DAMAGE_BENCH_DATA_DIR) + "/scripts/start.lua");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (ScriptManager* scripts = ScriptManager::Get()) scripts->ExecuteString(text.c_str(), nullptr);
    if (!StartScriptRan()) {
      std::fprintf(stderr, "the game's start script did not run\n");
      return false;
    }
    MakeCharacters(game);
    if (!MakeAimingPlayer(game)) std::fprintf(stderr, "the aiming player could not be made\n");
    IBloodEffects* blood = ServiceSlot<IBloodEffects>::Exchange(&noBlood);
    SilentHits silentHits(GetWeaponHits());
    IWeaponHits* hits = ServiceSlot<IWeaponHits>::Exchange(&silentHits);
    benchmark::RunSpecifiedBenchmarks();
    ServiceSlot<IWeaponHits>::Set(hits);
    ServiceSlot<IBloodEffects>::Set(blood);
    if (g_pPlayer) g_pPlayer->Delete();
    for (Character* c : g_aCharacters) {
      game->UnregisterCharacter(c);
      c->Delete();
    }
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "the program never had its game object and start script\n");
    return 1;
  }
  return 0;
}
