// Weapons benchmarks.
//
// Flight: one ShootManager::Update with 4096 bullets in flight spread among 200
// character circles and 50 boxes of the 2D world, for 10 frames, against a plain loop that
// moves 4096 points and casts the same closest-hit Box2D rays on the same
// world. "manager_vs_plain" is our time over the plain loop's (goal <= 1.3).
//
// Beams and sprays: one ShootManager::Update on a damage tick with 512 held
// beams and 512 held sprays among the same obstacles, against a plain loop of
// the same Box2D rays (per beam a closest-hit wall ray and three all-hit
// rays, per spray three all-hit rays and a closest-hit blocker ray).
// "manager_vs_plain" (goal <= 1.3).
//
// Adding: 4096 AddBullet calls with a shell and a trail each, against filling
// plain arrays with the same values. "manager_vs_arrays" (goal <= 2).
#include <benchmark/benchmark.h>

#include "BenchClock.h"
#include "BenchGoals.h"

#include <box2d/box2d.h>

#include <cmath>
#include <vector>

#include "engine/audio/Sound.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/render/Renderer.h"
#include "engine/resources/EntityResource.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;

namespace {

using CorvaneBench::ThreadCpuMs;

constexpr uint32_t kBullets = ShootManager::BULLET_COUNT;
// Both sides advance by this fixed step whatever the real time: at speed 20 a plain point moves 20
// / 60 = 0.333 units a frame.
constexpr float kStep = 1.0f / 60.0f;

// Owns the plugin tree through pRoot; the other pointers are borrowed and must not be used after
// the destructor. Each benchmark builds its own, so gun settings changed in one do not reach the
// next.
struct Battlefield {
  Plugins* pRoot = nullptr;
  PhysicManagerBullet* pPhysics = nullptr;
  WeaponManager* pWeapons = nullptr;
  ShootManager* pShots = nullptr;
  Weapon* pGun = nullptr;
  Weapon* pTrailMaterial = nullptr;

  // Order matters: classes are registered first, then the type matrix is built, then the physics,
  // weapon and shot managers are initialized, and last come the weapons and bodies that need them.
  Battlefield() {
    ResetTypeRegistry();
    pRoot = new Plugins();
    RegisterPlugin<Resource>(pRoot);
    RegisterPlugin<ResourceInstance>(pRoot);
    RegisterPlugin<EntityResource>(pRoot);
    RegisterPlugin<EntityResourceInstance>(pRoot);
    RegisterPlugin<Renderer>(pRoot)->Init();
    pPhysics = RegisterPlugin<PhysicManagerBullet>(pRoot);
    RegisterPlugin<SoundManager>(pRoot);
    pWeapons = RegisterPlugin<WeaponManager>(pRoot);
    pShots = RegisterPlugin<ShootManager>(pRoot);
    BuildTypeMatrix();
    pPhysics->Init();
    pPhysics->onAllPluginsInit();
    const Variant on(true);
    pPhysics->SetEnabledCB(&on, 0);
    pWeapons->Init();
    pShots->Init();
    pShots->SetFrameTimeOverride(kStep);
    pGun = dynamic_cast<Weapon*>(pWeapons->GetOrCreate("gun", "Weapon"));
    SetProperty(Variant(20.0f), pGun, "BulletSpeed");
    SetProperty(Variant(1000.0f), pGun, "Range");
    SetProperty(Variant(0.3f), pGun, "BulletTrailLifeTime");
    pTrailMaterial = dynamic_cast<Weapon*>(pWeapons->GetOrCreate("trail", "Weapon"));
    SetProperty(Variant(static_cast<Scriptable*>(pTrailMaterial)), pGun, "BulletTrailMaterial");

    b2World* world = pPhysics->GetWorld2D();
    // A grid of 20 by 10 circles, 4 units apart. For i = 47, column 7 and row 2 give (-12, -12).
    for (int i = 0; i < 200; ++i) {
      b2BodyDef def;
      def.type = b2_dynamicBody;
      def.position = b2Vec2(float(i % 20) * 4.0f - 40.0f, float(i / 20) * 4.0f - 20.0f);
      b2CircleShape circle;
      circle.m_radius = 0.25f;
      b2FixtureDef fixture;
      fixture.shape = &circle;
      world->CreateBody(&def)->CreateFixture(&fixture);
    }
    // A grid of 10 by 5 boxes, shifted by 2 from the circles' rows and columns so that none
    // overlaps a circle. The body type stays at Box2D's default, static.
    for (int i = 0; i < 50; ++i) {
      b2BodyDef def;
      def.position = b2Vec2(float(i % 10) * 8.0f - 38.0f, float(i / 10) * 8.0f - 18.0f);
      b2PolygonShape box;
      box.SetAsBox(0.5f, 0.5f);
      b2FixtureDef fixture;
      fixture.shape = &box;
      world->CreateBody(&def)->CreateFixture(&fixture);
    }
  }
  // Shots are cleared before the weapons are shut down, and the root goes last because the calls
  // before it use pointers into its tree.
  ~Battlefield() {
    pShots->ClearAll();
    pWeapons->onPreUninit();
    pPhysics->Uninit();
    pRoot->Delete();
  }

  // Bullet i starts somewhere among the obstacles, flying one of 16 ways.
  static Vector3 Start(uint32_t i) {
    // The multipliers share no factor with 80 and 40, so successive bullets jump about yet reach
    // each column and row; the pattern repeats after 80 bullets. For i = 1, x = 37 - 40 + 0.5 =
    // -2.5 and z = 13 - 20 + 0.5 = -6.5.
    return Vector3(float((i * 37u) % 80u) - 40.0f + 0.5f, 1.0f, float((i * 53u) % 40u) - 20.0f + 0.5f);
  }
  static Vector3 Direction(uint32_t i) {
    // The factor is pi / 8, so 16 steps close the circle: i = 4 gives pi / 2, a flight along +z.
    const float a = float(i % 16u) * 0.39269908f;
    return Vector3(std::cos(a), 0.0f, std::sin(a));
  }
  void Fill() {
    pShots->ClearAll();
    for (uint32_t i = 0; i < kBullets; ++i) {
      const Vector3 from = Start(i);
      pShots->AddBullet(pGun, from, from + Direction(i), 1.0f, nullptr);
    }
  }
};

// Finds the nearest fixture on a ray. Box2D reports fixtures in no fixed order; returning the
// fraction cuts the ray there, so later reports can only be nearer and the last one stands. The
// hit flag is not reset, so each ray needs a fresh object.
class Closest2D : public b2RayCastCallback {
 public:
  float ReportFixture(b2Fixture*, const b2Vec2& point, const b2Vec2&, float fraction) override {
    m_bHit = true;
    m_Point = point;
    return fraction;
  }
  bool m_bHit = false;
  b2Vec2 m_Point{0.0f, 0.0f};
};

struct PlainPoint {
  Vector3 position, direction;
  float speed;
  bool live, hit;
};

// Runs both sides in turn within each frame, so a change in machine speed falls on both. The
// library's own timing spans the whole loop body, refill included; the ratio is what compares the
// two.
void BM_BulletFlight(benchmark::State& state) {
  Battlefield field;
  std::vector<PlainPoint> points(kBullets);
  double manager = 0.0, plain = 0.0;
  for (auto _ : state) {
    field.Fill();
    for (uint32_t i = 0; i < kBullets; ++i)
      points[i] = {Battlefield::Start(i), Battlefield::Direction(i), 20.0f, true, false};
    for (int frame = 0; frame < 10; ++frame) {
      double start = ThreadCpuMs();
      field.pShots->Update();
      manager += (ThreadCpuMs() - start) * 1e-3;
      start = ThreadCpuMs();
      b2World* world = field.pPhysics->GetWorld2D();
      for (PlainPoint& p : points) {
        if (!p.live) continue;
        // As in the manager, a bullet that hit ends on the next frame.
        if (p.hit) {
          p.live = false;
          continue;
        }
        const Vector3 old = p.position;
        p.position += p.direction * (p.speed * kStep);
        // The ray reaches 0.04 past the new position, 0.373 units in all, so consecutive rays
        // overlap and leave no gap between frames.
        const Vector3 ahead = p.position + p.direction * 0.04f;
        Closest2D ray;
        world->RayCast(&ray, b2Vec2(old.x, old.z), b2Vec2(ahead.x, ahead.z));
        if (ray.m_bHit) {
          p.position = Vector3(ray.m_Point.x, old.y, ray.m_Point.y);
          p.hit = true;
        }
      }
      plain += (ThreadCpuMs() - start) * 1e-3;
    }
  }
  // Points that struck something in the tenth frame still count here, as live falls one frame
  // later. Beside the manager's count this shows whether both sides carried a similar load.
  uint32_t plainLive = 0;
  for (const PlainPoint& p : points) plainLive += p.live;
  CorvaneBench::ForScale(state, "live_after", double(field.pShots->CountLive().uBullets));
  CorvaneBench::ForScale(state, "plain_live_after", double(plainLive));
  CorvaneBench::AtMost(state, "manager_vs_plain", manager / plain, 1.3, "", "flight");
}
BENCHMARK(BM_BulletFlight)->Unit(benchmark::kMillisecond)->Iterations(30);

// Returning 1 keeps the ray at full length, so the search goes on after each hit. Duplicates stay:
// a fixture crossed by three rays is listed three times unless the caller clears in between.
class AllHits2D : public b2RayCastCallback {
 public:
  float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float) override {
    m_aHits.push_back(fixture);
    return 1.0f;
  }
  std::vector<b2Fixture*> m_aHits;
};

void BM_BeamsAndSprays(benchmark::State& state) {
  Battlefield field;
  constexpr uint32_t kCount = ShootManager::BEAM_COUNT;
  SetProperty(Variant::Enum(TT_CONTINUOS), field.pGun, "TriggerType");
  SetProperty(Variant(30.0f), field.pGun, "Range");
  SetProperty(Variant(20.0f), field.pGun, "Dispersion");
  // Every update a damage tick.
  field.pShots->SetFrameTimeOverride(0.25f);
  for (uint32_t i = 0; i < kCount; ++i) {
    const Vector3 from = Battlefield::Start(i);
    const Vector3 to = from + Battlefield::Direction(i) * 12.0f;
    field.pShots->AddBeam(field.pGun, from, to, 1.0e6f);
    field.pShots->AddSpray(field.pGun, from, to);
  }
  b2World* world = field.pPhysics->GetWorld2D();
  // Sideways offset of a spray's outer rays, with 20 degrees turned into radians: (1 - 0.9397) *
  // 12 = 0.72 units.
  const float w = (1.0f - std::cos(20.0f * 0.017453292f)) * 12.0f;
  double manager = 0.0, plain = 0.0;
  size_t plainHits = 0;
  // Shared by the rays because clear() keeps the vector's capacity, which spares the plain side
  // repeated allocations.
  AllHits2D all;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    field.pShots->Update();
    manager += (ThreadCpuMs() - start) * 1e-3;
    start = ThreadCpuMs();
    for (uint32_t i = 0; i < kCount; ++i) {
      const BeamRecord& beam = field.pShots->GetBeam(i);
      const b2Vec2 a(beam.vOrigin.x, beam.vOrigin.z), b(beam.vEnd.x, beam.vEnd.z);
      Closest2D wall;
      world->RayCast(&wall, a, b);
      // Turning (dx, dy) into (-dy, dx) gives the perpendicular: a beam along +x gets a side of
      // (0, 0.5), so its three parallel rays span a strip one unit wide.
      b2Vec2 side(-(b.y - a.y), b.x - a.x);
      side.Normalize();
      side *= 0.5f;
      all.m_aHits.clear();
      world->RayCast(&all, a, b);
      world->RayCast(&all, a - side, b - side);
      world->RayCast(&all, a + side, b + side);
      plainHits += all.m_aHits.size();
      const SprayRecord& spray = field.pShots->GetSpray(i);
      const b2Vec2 s(spray.vOrigin.x, spray.vOrigin.z), t(spray.vTarget.x, spray.vTarget.z);
      // Here the perpendicular moves just the far end, so the three rays fan out from one origin.
      b2Vec2 offset(-(t.y - s.y), t.x - s.x);
      offset.Normalize();
      offset *= w;
      all.m_aHits.clear();
      world->RayCast(&all, s, t);
      world->RayCast(&all, s, t - offset);
      world->RayCast(&all, s, t + offset);
      plainHits += all.m_aHits.size();
      Closest2D blocker;
      world->RayCast(&blocker, s, t);
    }
    benchmark::DoNotOptimize(plainHits);
    plain += (ThreadCpuMs() - start) * 1e-3;
  }
  const ShootManager::LiveCounts live = field.pShots->CountLive();
  CorvaneBench::ForScale(state, "beams", double(live.uBeams));
  CorvaneBench::ForScale(state, "sprays", double(live.uSprays));
  CorvaneBench::AtMost(state, "manager_vs_plain", manager / plain, 1.3, "", "beams and sprays");
}
BENCHMARK(BM_BeamsAndSprays)->Unit(benchmark::kMillisecond)->Iterations(50);

struct PlainShot {
  Vector3 position, direction;
  float speed, timeLeft;
  int32_t owner;
};
struct PlainShell {
  Vector3 position, velocity;
  float life, yaw;
};
struct PlainTrail {
  Vector3 tail, head;
  float timeLeft, width;
};

// Nothing is cleared or updated between iterations, so from the second one on the calls meet
// bullets added by the one before.
void BM_AddBullets(benchmark::State& state) {
  Battlefield field;
  std::vector<PlainShot> shots(kBullets);
  std::vector<PlainShell> shells(kBullets);
  std::vector<PlainTrail> trails(kBullets);
  double manager = 0.0, arrays = 0.0;
  const Vector3 shellOrigin(0.0f, 1.0f, 0.0f);
  for (auto _ : state) {
    double start = ThreadCpuMs();
    for (uint32_t i = 0; i < kBullets; ++i) {
      const Vector3 from = Battlefield::Start(i);
      BulletRecord* bullet = field.pShots->AddBullet(field.pGun, from, from + Vector3(0.3f, 0.0f, 10.0f), 1.0f, &shellOrigin);
      bullet->iOwnerId = int32_t(i);
    }
    manager += (ThreadCpuMs() - start) * 1e-3;
    start = ThreadCpuMs();
    for (uint32_t i = 0; i < kBullets; ++i) {
      const Vector3 from = Battlefield::Start(i);
      const Vector3 direction = Vector3Normalized(Vector3(0.3f, 0.0f, 10.0f));
      // The random draw has weight 0, so the speed stays 20 but the draw is still made. Time left
      // is range over speed, 1000 / 20 = 50 seconds.
      shots[i] = {from, direction, 20.0f + 0.0f * RandomUnit(), 1000.0f / 20.0f, int32_t(i)};
      const float u = 1.0f + 0.5f * RandomUnit();
      // The shell leaves sideways: (z, -x) is perpendicular to the flight, so a shot along +z
      // throws it towards +x. Yaw is measured from +z.
      shells[i] = {shellOrigin, Vector3(0.5f * u * direction.z, 3.0f + RandomUnit(), -0.5f * u * direction.x), 5.0f,
                   std::atan2(direction.x, direction.z)};
      trails[i] = {from, from, 0.3f, 0.004f};
    }
    benchmark::DoNotOptimize(shots.data());
    benchmark::DoNotOptimize(shells.data());
    benchmark::DoNotOptimize(trails.data());
    arrays += (ThreadCpuMs() - start) * 1e-3;
  }
  CorvaneBench::AtMost(state, "manager_vs_arrays", manager / arrays, 2.0);
}
BENCHMARK(BM_AddBullets)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
