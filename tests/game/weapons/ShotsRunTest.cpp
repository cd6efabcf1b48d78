// Detonations, effect volumes and beams in the program as wyx wires them, on
// the demo mission: a fire bomb hurts the creatures within 1.1 x its Range
// and leaves a fire volume that heats a creature inside only while it works;
// a held beam gun hurts the creature it is aimed at once a quarter second
// (a held weapon's hit counting a quarter).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <functional>
#include <vector>

#include "GameRun.h"
#include "support/QuietCreatures.h"
#include "ProgramRun.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/MapTerrain.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/effects/BloodEffects.h"
#include "game/mapobjects/MapActor.h"
#include "game/weapons/EffectVolumes.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"
#include "engine/models/SkinModelInstance.h"

using namespace Corvane;

namespace {

using WeaponsTest::Creature;
using WeaponsTest::InPlay;
using WeaponsTest::RunGame;

// Whether the map actor's mesh is drawn at the position (it follows the actor on its next update).
bool MeshAt(Entity* barrel, const Vector3& at) {
  auto* actor = dynamic_cast<MapActor*>(barrel);
  auto* mesh = actor ? dynamic_cast<EntityResourceInstance*>(actor->GetResource(0)) : nullptr;
  if (!mesh && actor) mesh = dynamic_cast<EntityResourceInstance*>(actor->GetDestroyableMesh(0));
  const Matrix world = mesh ? mesh->GetWorldMatrix() : Matrix();
  return mesh && Vector3Length(Vector3(world.m[3][0], world.m[3][1], world.m[3][2]) - at) <= 1e-3f;
}

std::vector<FiredDecal*> Scorches() {
  std::vector<FiredDecal*> found;
  Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
  if (!scene) return found;
  for (Entity* object : scene->GetObjects())
    if (auto* decal = dynamic_cast<FiredDecal*>(object))
      if (std::string(decal->GetName().c_str()).rfind("ZTemp/_decal/", 0) == 0) found.push_back(decal);
  return found;
}

float BodyHeat(Character* c) { return GetProperty(c, "BodyHeat").ToFloat(); }

TEST(ShotsRun, AFireBombHurtsWithinItsRangeAndItsVolumeHeatsOnlyWhileItWorks) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, SETTLING, BURNING, DONE };
  Phase phase = WAITING;
  Character *inside = nullptr, *edge = nullptr, *outside = nullptr;
  float insideHealth = 0, edgeHealth = 0, outsideHealth = 0, damage = 0;
  float heatAtBlast = 0, heatBeforeStart = 0, heatAtEnd = 0, heatLater = 0, heatLatest = 0;
  size_t volumesAtBlast = 0;
  bool volumeSeen = false;
  uint64_t blastTime = 0, endTime = 0;
  int32_t frames = 0;
  CorvaneTest::WaitLimit wait;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    if (phase == WAITING) {
      // Range 4: 1.1 x 4 = 4.4 reaches the creature at 4.2, not the one at 4.6.
      inside = Creature(game, 1.0f, 20.0f, 0.0f, 2);
      edge = Creature(game, 4.2f, 20.0f, 0.0f, 2);
      outside = Creature(game, 4.6f, 20.0f, 0.0f, 2);
      if (!inside || !edge || !outside) return false;
      phase = SETTLING;
      return true;
    }
    if (phase == SETTLING) {
      // In the scene (their models load on the loader's threads), then ten frames to stand.
      if (!inside->IsInScene() || !edge->IsInScene() || !outside->IsInScene())
        return wait.Waiting("the three creatures in the scene");
      if (++frames < 10) return true;
      Weapon* bomb = WeaponManager::Get()->FindWeapon("Demo/FireBomb");
      if (!bomb) return false;
      damage = bomb->GetDamage();
      insideHealth = inside->GetHealth();
      edgeHealth = edge->GetHealth();
      outsideHealth = outside->GetHealth();
      heatAtBlast = BodyHeat(inside);
      blastTime = game->GetPlayMicroseconds();
      // On the ground at their feet: the reach is measured in 3D.
      bomb->Detonate(Vector3(0.0f, inside->GetPos().y, 20.0f), -1);
      volumesAtBlast = MapRegistry::GetVolatileMapObjectCount();
      insideHealth -= inside->GetHealth();
      edgeHealth -= edge->GetHealth();
      outsideHealth -= outside->GetHealth();
      phase = BURNING;
      return true;
    }
    const uint64_t since = game->GetPlayMicroseconds() - blastTime;
    if (since < 400000) heatBeforeStart = BodyHeat(inside);
    if (MapRegistry::GetVolatileMapObjectCount() > 0) {
      volumeSeen = true;
      heatAtEnd = BodyHeat(inside);
      endTime = since;
      return true;
    }
    // The heat it gave may still be settling; after that it stays.
    if (since < endTime + 500000) return true;
    if (heatLater == 0.0f) heatLater = BodyHeat(inside);
    if (since < endTime + 1000000) return true;
    heatLatest = BodyHeat(inside);
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_FLOAT_EQ(insideHealth, damage) << "the blast's Damage within its range";
  EXPECT_FLOAT_EQ(edgeHealth, damage) << "1.05 x Range still counts";
  EXPECT_FLOAT_EQ(outsideHealth, 0.0f) << "1.15 x Range does not";
  EXPECT_EQ(volumesAtBlast, 1u) << "the bomb's Effect leaves a volume";
  EXPECT_TRUE(volumeSeen);
  EXPECT_FLOAT_EQ(heatBeforeStart, heatAtBlast) << "the volume starts 0.5 s after the blast";
  EXPECT_GT(heatAtEnd, heatAtBlast + 10.0f) << "40 a second for its second of life";
  EXPECT_GT(endTime, 1300000u) << "0.5 s to start, 1 s of life";
  EXPECT_LT(endTime, 1700000u);
  EXPECT_LE(heatLatest, heatLater + 1e-3f) << "no heat once it is gone";
}

TEST(ShotsRun, AHeldBeamHurtsTheCreatureItIsAimedAtFourTimesASecond) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, FIRING, DONE };
  Phase phase = WAITING;
  Character *shooter = nullptr, *target = nullptr;
  WeaponInstance* held = nullptr;
  float start = 0, lost = 0, damage = 0;
  uint64_t fireTime = 0;
  size_t beamsWhileHeld = 0, beamsAfter = 1;
  float endEffectOff = -1.0f;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    if (phase == WAITING) {
      shooter = Creature(game, -10.0f, 30.0f, 0.0f, 1);
      target = Creature(game, -10.0f, 38.0f, 180.0f, 2);
      Weapon* gun = WeaponManager::Get()->FindWeapon("Demo/BeamGun");
      if (!shooter || !target || !gun) return false;
      damage = gun->GetDamage();
      shooter->SetWeaponValue(gun);
      held = dynamic_cast<WeaponInstance*>(shooter->GetWeapon());
      if (!held) return false;
      phase = FIRING;
      return true;
    }
    if (fireTime == 0) {
      // Once the target's body is in the physics world.
      if (game->GetPlayMicroseconds() < 500000) return true;
      start = target->GetHealth();
      fireTime = game->GetPlayMicroseconds();
    }
    held->Shoot(target->GetPos() + Vector3(0.0f, 1.0f, 0.0f), 0, 0, false);
    const uint64_t since = game->GetPlayMicroseconds() - fireTime;
    if (since < 1000000) {
      beamsWhileHeld = ShootManager::Get()->CountLive().uBeams;
      for (uint32_t i = 0; i < ShootManager::BEAM_COUNT; ++i) {
        const BeamRecord& beam = ShootManager::Get()->GetBeam(i);
        if (ShootManager::Get()->IsBeamLive(i) && beam.pEndEffect)
          endEffectOff = Vector3Length(beam.pEndEffect->GetPos() - beam.vEnd);
      }
      return true;
    }
    lost = start - target->GetHealth();
    held->CeaseFire();
    for (int i = 0; i < 3; ++i) ShootManager::Get()->Update();
    beamsAfter = held->GetBeamCount();
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_EQ(beamsWhileHeld, 1u) << "one beam while the trigger is held";
  EXPECT_GE(endEffectOff, 0.0f) << "the held beam keeps its BeamEndFX";
  EXPECT_LT(endEffectOff, 0.01f) << "at its end, wherever the end moves";
  // A held weapon's hits count a quarter.
  EXPECT_GE(lost, 3.0f * 0.25f * damage) << "a pass every 0.25 s of the second held";
  EXPECT_LE(lost, 5.0f * 0.25f * damage);
  EXPECT_EQ(beamsAfter, 0u);
}

// The live effects of the scene whose names start with prefix ("ZTempFX/SprayFX/").
std::vector<Entity*> EffectsNamed(const char* prefix) {
  std::vector<Entity*> found;
  Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
  if (!scene) return found;
  for (Entity* object : scene->GetVolatileObjects())
    if (!object->IsDeleted() && std::string(object->GetName().c_str()).rfind(prefix, 0) == 0) found.push_back(object);
  return found;
}

// The demo's flamer and beam gun, held (Continuos) with an endless effect as
// flash and spray: their flashes and the spray stay in the scene, unstopped,
// past 5 s of firing, the beam's flash turned to the aim's heading; once the
// trigger is released they fade out.
TEST(ShotsRun, HeldWeaponsKeepTheirFlashAndSprayUntilTheTriggerIsReleased) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, FIRING, RELEASED, DONE };
  Phase phase = WAITING;
  WeaponInstance *flamer = nullptr, *beam = nullptr;
  uint64_t fireTime = 0;
  size_t sprays = 0, flashes = 0, stopping = 0, stoppingAfter = 0, spraysAfter = 0;
  float beamFlashYaw = 1000.0f, heading = 0.0f;
  const Vector3 flameAim(-14.0f, 1.0f, 34.0f), beamAim(-2.0f, 1.0f, 30.0f);
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    IGameEffects* effects = GetGameEffects();
    if (phase == WAITING) {
      CorvaneTest::RunLine(
          "local fx = gUserDataManager.Find('FX/Ember') "
          "gWeaponManager.Find('Demo/Flamer').SprayParticles = fx gWeaponManager.Find('Demo/Flamer').FlashFX = fx "
          "gWeaponManager.Find('Demo/BeamGun').FlashFX = fx");
      Weapon* flame = WeaponManager::Get()->FindWeapon("Demo/Flamer");
      Weapon* gun = WeaponManager::Get()->FindWeapon("Demo/BeamGun");
      Character* a = Creature(game, -10.0f, 30.0f, 0.0f, 1);
      Character* b = Creature(game, -6.0f, 30.0f, 0.0f, 1);
      if (!flame || !gun || !a || !b || !flame->GetSprayParticles() || !gun->GetFlashFX() || !effects) return false;
      a->SetWeaponValue(flame);
      b->SetWeaponValue(gun);
      flamer = dynamic_cast<WeaponInstance*>(a->GetWeapon());
      beam = dynamic_cast<WeaponInstance*>(b->GetWeapon());
      if (!flamer || !beam) return false;
      phase = FIRING;
      return true;
    }
    if (phase == FIRING) {
      flamer->Shoot(flameAim, 0, 0, false);
      beam->Shoot(beamAim, 0, 0, false);
      if (!fireTime) {
        fireTime = game->GetPlayMicroseconds();
        // The beam's flash as it is spawned: turned about the vertical axis to the aim's heading.
        for (Entity* e : beam->GetEffects()) {
          if (std::string(e->GetName().c_str()).rfind("ZTempFX/FlashFX/", 0) != 0) continue;
          float yaw = 0.0f;
          QuaternionToEuler(e->GetRot(), nullptr, &yaw, nullptr);
          beamFlashYaw = yaw;
          const Vector3 d = beamAim - beam->GetMuzzle();
          heading = 90.0f - std::atan2(d.z, d.x) * 57.29578f;
        }
      }
      if (game->GetPlayMicroseconds() - fireTime < 6000000) return true;
      // Six seconds on: what is out.
      const std::vector<Entity*> spray = EffectsNamed("ZTempFX/SprayFX/");
      const std::vector<Entity*> flash = EffectsNamed("ZTempFX/FlashFX/");
      sprays = spray.size();
      flashes = flash.size();
      for (Entity* e : spray) stopping += effects->IsStopping(e);
      for (Entity* e : flash) stopping += effects->IsStopping(e);
      flamer->CeaseFire();
      beam->CeaseFire();
      phase = RELEASED;
      return true;
    }
    // Released: both fade out.
    const std::vector<Entity*> spray = EffectsNamed("ZTempFX/SprayFX/");
    spraysAfter = spray.size();
    for (Entity* e : spray) stoppingAfter += effects->IsStopping(e);
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_EQ(sprays, 1u) << "the spray effect is still out after 6 s held";
  EXPECT_EQ(flashes, 2u) << "the flamer's and the beam gun's flashes";
  EXPECT_EQ(stopping, 0u) << "none of them ends while the trigger is held";
  ASSERT_NE(beamFlashYaw, 1000.0f) << "the beam gun's flash at its muzzle on the first shot";
  EXPECT_NEAR(std::remainder(beamFlashYaw - heading, 360.0f), 0.0f, 0.5f) << "the beam's heading, not the holder's";
  EXPECT_EQ(stoppingAfter, spraysAfter) << "released, the spray fades out";
}

TEST(ShotsRun, AGrenadeComesBackToItsLaunchHeightTenMetresAwayAndDetonatesOnceWhereItLands) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, FLYING, DONE };
  Phase phase = WAITING;
  Entity* grenade = nullptr;
  Weapon* bomb = nullptr;
  Vector3 launch, last;
  float landed = -1.0f, peak = 0.0f;
  uint32_t blastsBefore = 0, blasts = 0;
  size_t volumes = 0;
  int32_t frames = 0;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    if (phase == WAITING) {
      if (++frames < 10) return true;
      Weapon* thrown = WeaponManager::Get()->FindWeapon("Demo/Grenade");
      bomb = WeaponManager::Get()->FindWeapon("Demo/FireBomb");
      if (!thrown || !bomb || thrown->GetSubWeaponMaster() != bomb) return false;
      blastsBefore = bomb->GetEffectCounts().uDetonate;
      const float ground = game->GetMap()->GetTerrain() ? game->GetMap()->GetTerrain()->GetHeight(-20.0f, 0.0f) : 0.0f;
      // High enough over the ground for the arc to come back to it.
      launch = Vector3(-20.0f, ground + 3.0f, 0.0f);
      grenade = ShootManager::Get()->SpawnMeshBullet(launch, thrown, launch + Vector3(0, 0, 10), nullptr, 0);
      if (!grenade) return false;
      grenade->AddRef();
      last = launch;
      phase = FLYING;
      return true;
    }
    const Vector3 p = grenade->GetPos();
    peak = std::max(peak, p.y - launch.y);
    // Where it passes its launch height on the way down.
    if (landed < 0.0f && peak > 0.5f && p.y <= launch.y && last.y > launch.y) {
      const float t = (last.y - launch.y) / (last.y - p.y);
      landed = (last.z + (p.z - last.z) * t) - launch.z;
    }
    last = p;
    if (!grenade->IsDeleted() && grenade->IsInScene()) return true;
    blasts = bomb->GetEffectCounts().uDetonate - blastsBefore;
    volumes = MapRegistry::GetVolatileMapObjectCount();
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  if (grenade) grenade->Release();
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_NEAR(peak, 2.0f, 0.15f) << "MeshSpeed.y is the height of the arc";
  EXPECT_NEAR(landed, 10.0f, 0.2f) << "MeshSpeed.z is its length";
  EXPECT_EQ(blasts, 1u) << "its Explosion sub-weapon goes off once";
  EXPECT_EQ(volumes, 1u) << "and leaves the fire bomb's volume";
}

}  // namespace

namespace {

// The console demo: a held beam and a held flame on a creature, grenades thrown at it.
TEST(ShotsRun, TheConsoleDemoHoldsABeamAndAFlameAndThrowsGrenades) {
  Application::SetFixedFrameStep(1000000 / 30);
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  bool started = false, beamSeen = false, spraySeen = false, grenadeSeen = false;
  uint64_t startTime = 0;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    if (!started) {
      CorvaneTest::RunLine("gScriptManager.Run('shots')");
      started = true;
      startTime = game->GetPlayMicroseconds();
    }
    const ShootManager::LiveCounts live = ShootManager::Get()->CountLive();
    beamSeen = beamSeen || live.uBeams > 0;
    spraySeen = spraySeen || live.uSprays > 0;
    grenadeSeen = grenadeSeen || MapRegistry::GetBulletCount() > 0;
    // The first grenade leaves its thrower 2 to 3.5 s into the demo, by the
    // time its throw takes; the run waits for all three, at most 10 s of play.
    return !(beamSeen && spraySeen && grenadeSeen) && game->GetPlayMicroseconds() - startTime < 10000000;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(beamSeen);
  EXPECT_TRUE(spraySeen);
  EXPECT_TRUE(grenadeSeen) << "the thrower's grenade flies";
  for (const std::string& text : log.Texts())
    EXPECT_FALSE(text.find("LUA") != std::string::npos && text.find("shots") != std::string::npos) << text;
}

}  // namespace

namespace {

// The weapon bone's place in the world, through the model's own world matrix.
Vector3 HandInWorld(Character* c) {
  SkinModelInstance* model = c->GetSkinModel();
  const int32_t bone = model ? model->GetBoneId(GetProperty(c, "WeaponBone").ToStdString().c_str()) : -1;
  Vector3 position;
  Quaternion rotation;
  if (bone < 0 || !model->GetBoneTransform(bone, position, rotation)) return Vector3(1e9f, 1e9f, 1e9f);
  return Vector3TransformCoord(position, static_cast<EntityResourceInstance*>(model)->GetWorldMatrix());
}

}  // namespace

// A creature's weapon sits in its hand and fires from there, turning with it;
// the lock-on gun's beam, once it hits, chains lock beams to the creatures
// around the one it hits, and letting go of the trigger drops them at once.
TEST(ShotsRun, TheMuzzleIsInTheHandAndTheLockOnGunChainsToTheCreaturesNearItsTarget) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, HAND, TURNED, FIRING, DONE };
  Phase phase = WAITING;
  Character *shooter = nullptr, *target = nullptr;
  WeaponInstance* held = nullptr;
  float handGap = 1e9f, modelGap = 1e9f, turnedGap = 1e9f, muzzleHeight = -1.0f;
  bool locked = false, lockBeams = false;
  int32_t lockCount = 0, lockBeamsAfter = -1;
  CorvaneTest::WaitLimit wait;
  bool turnSeen = false, handSeen = false;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    CorvaneTest::StillCreatures(game);
    switch (phase) {
      case WAITING: {
        // All inside the level (it ends 1 m short of its edges at +-32).
        shooter = Creature(game, -10.0f, 16.0f, 0.0f, 1);
        target = Creature(game, -10.0f, 23.0f, 180.0f, 2);
        // Two more of the target's side just beyond it, within the lock's cone.
        if (!shooter || !target || !Creature(game, -11.0f, 26.0f, 180.0f, 2) || !Creature(game, -9.0f, 26.0f, 180.0f, 2))
          return false;
        shooter->SetWeaponValue(WeaponManager::Get()->FindWeapon("Desert_Eagle"));
        held = dynamic_cast<WeaponInstance*>(shooter->GetWeapon());
        if (!held) return false;
        phase = HAND;
        return true;
      }
      case HAND: {
        if (!shooter->IsInScene() || !shooter->GetSkinModel() || !shooter->GetSkinModel()->IsLoaded())
          return wait.Waiting("the shooter's model loaded in the scene");
        // Until the weapon has found its hand bone in the loaded model, and one update after.
        if (held->GetBoneIndex() < 0) return wait.Waiting("the weapon on its hand bone");
        if (!handSeen) {
          handSeen = true;
          return true;
        }
        handGap = Vector3Length(held->GetMuzzle() - HandInWorld(shooter));
        muzzleHeight = held->GetMuzzle().y - shooter->GetPos().y;
        if (auto* model = dynamic_cast<EntityResourceInstance*>(held->GetWeaponModel())) {
          const Matrix& world = model->GetWorldMatrix();
          modelGap = Vector3Length(Vector3(world.m[3][0], world.m[3][1], world.m[3][2]) - held->GetMuzzle());
        }
        shooter->SetRot(QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f));
        wait = CorvaneTest::WaitLimit();
        phase = TURNED;
        return true;
      }
      case TURNED: {
        // Until the holder's model has taken the turn (its forward axis along +x), and one update after.
        const Matrix& turned = static_cast<EntityResourceInstance*>(shooter->GetSkinModel())->GetWorldMatrix();
        const bool modelTurned = std::fabs(std::fabs(turned.m[2][0]) - 1.0f) < 0.05f;
        if (!modelTurned) return wait.Waiting("the holder's model turned");
        if (!turnSeen) {
          turnSeen = true;
          return true;
        }
        turnedGap = Vector3Length(held->GetMuzzle() - HandInWorld(shooter));
        shooter->SetRot(QuaternionFromEulerDegrees(0.0f, 0.0f, 0.0f));
        shooter->SetWeaponValue(WeaponManager::Get()->FindWeapon(WeaponInstance::LockOnWeaponName()));
        held = dynamic_cast<WeaponInstance*>(shooter->GetWeapon());
        if (!held) return false;
        wait = CorvaneTest::WaitLimit();
        phase = FIRING;
        return true;
      }
      case FIRING: {
        held->Shoot(target->GetPos() + Vector3(0.0f, 1.0f, 0.0f), 0, 0, false);
        if (held->IsLocked()) {
          locked = true;
          lockCount = std::max(lockCount, held->GetLockCount());
          for (int32_t j = 0; j < WeaponInstance::LOCK_BEAMS; ++j) lockBeams = lockBeams || held->GetLockBeam(j);
        }
        if (!locked || lockCount < 2) return wait.Waiting("a lock on two targets");
        held->CeaseFire();
        held->Update();
        lockBeamsAfter = 0;
        for (int32_t j = 0; j < WeaponInstance::LOCK_BEAMS; ++j) lockBeamsAfter += held->GetLockBeam(j) ? 1 : 0;
        phase = DONE;
        return false;
      }
      case DONE:
        return false;
    }
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_LT(handGap, 0.01f) << "the muzzle is the weapon bone's point";
  EXPECT_GT(muzzleHeight, 0.3f);
  EXPECT_LT(muzzleHeight, 2.0f);
  EXPECT_LT(modelGap, 0.01f) << "the weapon model is drawn in the hand";
  EXPECT_LT(turnedGap, 0.01f) << "and follows it when the holder turns";
  EXPECT_TRUE(locked) << "the main beam's hit locks";
  EXPECT_GE(lockCount, 2) << "onto the creatures around the one hit";
  EXPECT_TRUE(lockBeams);
  EXPECT_EQ(lockBeamsAfter, 0) << "the lock beams go with the trigger";
}

// A spray's scorch goes on a map actor only, is cut from the triangles of its
// mesh near the hit, and once in the scene draws them each frame through the
// shoot manager's ring of decal indices.
TEST(ShotsRun, AScorchGoesOnMapActorsOnlyAndDrawsThroughTheDecalRing) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, MOVING, PLACED, DONE };
  Phase phase = WAITING;
  FiredDecal* scorch = nullptr;
  Entity* barrel = nullptr;
  Vector3 barrelAt;
  CorvaneTest::WaitLimit wait;
  Character* creature = nullptr;
  size_t onCreature = 0, placed = 0, before = 0;
  uint32_t firstDraws = 0, draws = 0;
  int32_t first = -1, positionAfter = -1;
  bool ringHoldsIndices = false;
  bool onBarrel = false;
  uint32_t triangles = 0;
  float radius = 0.0f;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    // The mission's creatures would fight and leave blood decals of their own.
    const bool still = CorvaneTest::StillCreatures(game);
    if (phase == WAITING) {
      auto* player = dynamic_cast<Entity*>(game->GetSlot(game->GetLocalSlotIndex()).GetCharacter());
      if (!still || !player) return true;
      Scene* scene = SceneManager::Get()->GetCurrentScene();
      barrel = scene ? scene->Find("barrel01") : nullptr;
      if (!barrel) return false;
      // The barrel stands off the start, out of view: it comes to the ground the game camera
      // centres on (ahead of the player, leaning towards the mouse) to be drawn.
      GameCamera* camera = game->GetGameCamera();
      auto* view = dynamic_cast<GameCameraNode*>(camera ? camera->GetNode() : nullptr);
      if (!view) return true;
      const Vector3 focus = view->GetFocus();
      barrelAt = Vector3(focus.x, game->GetMap()->GetTerrain()->GetHeight(focus.x, focus.z), focus.z);
      barrel->SetPos(barrelAt);
      phase = MOVING;
      return true;
    }
    if (phase == MOVING) {
      // The scorch is cut where the barrel's mesh is drawn, which follows the barrel on its next update.
      if (!MeshAt(barrel, barrelAt)) return wait.Waiting("the barrel's mesh at its new place");
      Weapon* gun = WeaponManager::Get()->FindWeapon("Demo/BeamGun");
      Resource* blood = MaterialManager::Get() ? MaterialManager::Get()->Find("Demo/Blood") : nullptr;
      creature = Creature(game, 10.0f, 10.0f, 0.0f, 2);
      IShotDecals* decals = GetShotDecals();
      if (!gun || !blood || !creature || !decals) return false;
      SetProperty(Variant(static_cast<Scriptable*>(blood)), gun, "Decal");
      if (!gun->GetDecal()) return false;
      before = Scorches().size();
      decals->PlaceScorch(creature, gun->GetDecal(), creature->GetPos(), 0.5f);
      decals->PlaceScorch(barrel, gun->GetDecal(), barrel->GetPos() + Vector3(0.6f, 1.0f, 0.0f), 0.5f);
      phase = PLACED;
      return true;
    }
    // The scene takes new objects in on its next update.
    if (!scorch) {
      const std::vector<FiredDecal*> now = Scorches();
      for (FiredDecal* decal : now) {
        if (decal->GetProjectionTarget() == barrel) scorch = decal;
        if (decal->GetProjectionTarget() == creature) ++onCreature;
      }
      placed = now.size() - before;
      if (scorch) scorch->AddRef();
      return wait.Waiting("the scorch on the barrel in the scene");
    }
    // Two frames of drawing once the scene has it.
    if (!firstDraws) firstDraws = scorch->GetDrawCount();
    if (!firstDraws || scorch->GetDrawCount() == firstDraws) return wait.Waiting("two frames drawing the scorch");
    draws = scorch->GetDrawCount() - firstDraws;
    first = scorch->GetLastFirstIndex();
    positionAfter = ShootManager::Get()->GetDecalIndexPosition();
    // The range the last draw read holds the scorch's own indices.
    if (RenderBuffer* ring = ShootManager::Get()->GetDecalIndexBuffer(); ring && ring->GetData() && first >= 0)
      ringHoldsIndices = std::memcmp(ring->GetData() + sizeof(uint16_t) * size_t(first), scorch->GetIndices(),
                                     sizeof(uint16_t) * 3 * scorch->GetTriangleCount()) == 0;
    onBarrel = scorch->GetProjectionTarget() == barrel;
    triangles = scorch->GetTriangleCount();
    radius = scorch->GetRadius();
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE) << (phase == WAITING ? "never in play"
                             : scorch          ? "the scorch was drawn in fewer than two frames"
                                               : "no scorch on the barrel reached the scene");
  EXPECT_EQ(onCreature, 0u) << "a creature gets no scorch";
  EXPECT_EQ(placed, 1u);
  EXPECT_TRUE(onBarrel);
  EXPECT_FLOAT_EQ(radius, 0.5f);
  EXPECT_GT(triangles, 0u) << "the barrel's triangles near the hit";
  EXPECT_LE(triangles, FiredDecal::PIECES_LIMIT);
  // Drawn again the next frame from indices the ring holds, below its write position.
  const int32_t count = int32_t(3 * triangles);
  EXPECT_GE(draws, 1u);
  ASSERT_GE(first, 0);
  EXPECT_GE(positionAfter, first + count);
  EXPECT_TRUE(ringHoldsIndices) << "the ring at " << first << " holds the scorch's indices";
  scorch->Release();
}

namespace {

// A mark's drawn alpha at a time of its life.
struct AlphaSample {
  float age;
  float alpha;
};

}  // namespace

// A pistol bullet fired through the shoot manager at a barrel: its impact
// leaves a mark on the barrel that comes in, holds, fades out over its last
// second and goes.
TEST(ShotsRun, APistolShotAtABarrelLeavesAMarkThatFadesWithItsLife) {
  Application::SetFixedFrameStep(1000000 / 32);
  enum Phase { WAITING, FLYING, MARKED, DONE };
  Phase phase = WAITING;
  Entity* barrel = nullptr;
  Weapon* pistol = nullptr;
  FiredDecal* mark = nullptr;
  CorvaneTest::WaitLimit wait;
  int frames = 0, shots = 0, sinceShot = 0;
  uint32_t triangles = 0;
  std::vector<AlphaSample> seen;
  bool goneAfter = false;
  float life = 0.0f;
  std::string marks;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    // The mission's creatures hold still and fire at nothing: the only marks are the pistol's.
    const bool still = CorvaneTest::StillCreatures(game);
    CorvaneTest::HoldCreaturesExcept(game, [](const Character*) { return false; });
    if (phase == WAITING) {
      if (!still) return true;
      Scene* scene = SceneManager::Get()->GetCurrentScene();
      barrel = scene ? scene->Find("barrel01") : nullptr;
      pistol = WeaponManager::Get()->FindWeapon("Desert_Eagle");
      if (!barrel || !pistol || !pistol->GetDecal()) return false;
      phase = FLYING;
    }
    if (phase == FLYING) {
      // A bullet a second from two metres off at the barrel's middle until one leaves its mark.
      if ((sinceShot++ % 32) == 0 && shots < 4) {
        const Vector3 at = barrel->GetPos() + Vector3(0.0f, 0.6f, 0.0f);
        shots += ShootManager::Get()->AddBullet(pistol, at + Vector3(-2.0f, 0.0f, 0.0f), at, 1.0f, nullptr) ? 1 : 0;
      }
      for (FiredDecal* decal : Scorches()) {
        if (decal->GetProjectionTarget() == barrel) mark = decal;
        Entity* on = decal->GetProjectionTarget();
        const std::string name = std::string(" ") + (on ? on->GetName().c_str() : "(none)");
        if (marks.find(name) == std::string::npos) marks += name;
      }
      if (!mark) return wait.Waiting("a mark on the barrel");
      // Held while the game runs: the engine's end frees every object.
      mark->AddRef();
      triangles = mark->GetTriangleCount();
      life = mark->GetLifeTime();
      phase = MARKED;
      frames = 0;
      return true;
    }
    ++frames;
    const float age = frames / 32.0f;
    if (frames % 8 == 0 && mark->IsInScene()) seen.push_back({age, mark->GetDrawAlpha()});
    if (age < life + 0.25f) return true;
    goneAfter = !mark->IsInScene();
    mark->Release();
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE) << (phase == FLYING ? "no mark on the barrel after " + std::to_string(shots) +
                                                   " shots; marks on" + marks
                                             : std::string("never shot"));
  EXPECT_GT(triangles, 0u) << "cut from the barrel's triangles near the impact";
  EXPECT_GT(life, 1.0f);
  for (const AlphaSample& s : seen) {
    const float left = life - s.age;
    if (s.age >= 0.5f && left > 1.0f) {
      EXPECT_NEAR(s.alpha, 1.0f, 0.05f) << "held at " << s.age << " s";
    }
    if (left <= 0.75f && left > 0.0f) {
      EXPECT_LT(s.alpha, 0.8f) << "fading at " << s.age << " s";
    }
  }
  EXPECT_TRUE(goneAfter) << "gone when its life is over";
}
