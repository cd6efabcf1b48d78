// Target searches and hits through the program's lists, on the null device.
//
// Read, all in the same run:
//  - "cone_vs_plain": GetCharactersInCone over 500 characters (the game's
//    list under its lock, the side filter, the cone, the nearest 8 sorted)
//    over a plain loop doing the same tests on a copy of their positions;
//  - "onhit_vs_applydamage": a shot's OnHit on a creature (reading the bullet,
//    the attacker lookup, the side rule, the weapon damage and its reaction)
//    over ApplyDamage alone on the same creature.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "BenchClock.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/weapons/ShotRecords.h"
#include "game/weapons/Weapon.h"
#include "host/EngineHost.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::Ms;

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
    auto start = Clock::now();
    for (int i = 0; i < 100; ++i) {
      Character* found[kFound];
      benchmark::DoNotOptimize(Character::GetCharactersInCone(nullptr, found, kFound, 1, kOrigin, kAhead, kRange));
    }
    searchMs += Ms(start);
    start = Clock::now();
    for (int i = 0; i < 100; ++i) {
      int found[kFound];
      benchmark::DoNotOptimize(PlainCone(found));
    }
    plainMs += Ms(start);
  }
  state.counters["cone_vs_plain"] = searchMs / plainMs;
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
  for (auto _ : state) {
    SetProperty(Variant(1.0e9f), target, "Health");
    auto start = Clock::now();
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(target->OnHit(HIT_SHOT, &bullet, 0));
    hitMs += Ms(start);
    start = Clock::now();
    for (int i = 0; i < 100; ++i)
      benchmark::DoNotOptimize(target->ApplyDamage(DT_NORMAL, 25.0f, 0.0f, nullptr, -1, false, false, true, 0.0f));
    damageMs += Ms(start);
  }
  bullet.pWeapon = nullptr;
  slot.pCharacter = held;
  state.counters["onhit_vs_applydamage"] = hitMs / damageMs;
}

BENCHMARK(BM_ShotHitVsApplyDamage)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Blood costs nothing here: thousands of hits would fill the scene with it.
class NoBlood : public IBloodEffects {
 public:
  Entity* CreateDecal(const char*, Scriptable*, float, const Vector3&, Entity*, float, float) override { return nullptr; }
  Entity* CreateBloodParticle(const Vector3&, const Quaternion&, Entity*) override { return nullptr; }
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options;
  options.dataDir = DAMAGE_BENCH_DATA_DIR;
  options.openGL = false;
  options.frames = 100;
  bool ran = false;
  NoBlood noBlood;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!game) return true;
    MakeCharacters(game);
    IBloodEffects* blood = ServiceSlot<IBloodEffects>::Exchange(&noBlood);
    benchmark::RunSpecifiedBenchmarks();
    ServiceSlot<IBloodEffects>::Set(blood);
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
    std::fprintf(stderr, "the program never had its game object\n");
    return 1;
  }
  return 0;
}
