// Who takes a shot, in the program as wyx wires it on the demo mission: a
// creature carrying hit boxes (extensions) takes one blow per blast and per
// flame pass, as a twin without them does, and no chain of owners closes on
// itself; a projectile that strikes a destroyable map actor hurts it; a held
// beam's damage effect on a creature goes as soon as the beam leaves it; a
// player's finite clip runs empty and its reload refills it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "GameRun.h"
#include "host/Waits.h"
#include "support/QuietCreatures.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Math.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/GameActorExtension.h"
#include "game/characters/Player.h"
#include "game/mapobjects/MapActor.h"
#include "game/weapons/Inventory.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"

using namespace Corvane;

namespace {

using WeaponsTest::Creature;
using WeaponsTest::InPlay;
using WeaponsTest::RunGame;

void SetObject(Scriptable* object, const char* name, Scriptable* value) {
  SetProperty(Variant(value), object, name);
}

// A hit box on the owner's spine with the demo's hit box body.
GameActorExtension* HitBox(const char* name, GameActor* owner) {
  SceneManager* scenes = SceneManager::Get();
  auto* box = scenes ? scenes->Create<GameActorExtension>(name) : nullptr;
  if (!box) return nullptr;
  box->AddRef();
  SetObject(box, "Owner", owner);
  SetProperty(Variant("Bip01 Spine1"), box, "Bone");
  if (PhysicManager* physics = PhysicManager::Get()) SetObject(box, "PhysicBody", physics->Find("Demo/HitBox"));
  return box;
}

TEST(HitsRun, AnExtensionPassesBlastsAndFlamesToItsOwnerAsOneBlowAndOwnersNeverCloseACircle) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, SETTLING, FLAMING, DONE };
  Phase phase = WAITING;
  Character *plain = nullptr, *carrier = nullptr;
  GameActorExtension *box = nullptr, *rider = nullptr;
  bool pairRefused = false, selfRefused = false, logged = false;
  float blastPlain = -1, blastCarrier = -1, flamePlain = -1, flameCarrier = -1, blastDamage = 0;
  float healthPlain = 0, healthCarrier = 0;
  SprayRecord* sprays[2] = {};
  uint64_t since = 0;
  CorvaneTest::WaitLimit wait;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    if (phase == WAITING) {
      plain = Creature(game, -12.0f, 20.0f, 0.0f, 2);
      carrier = Creature(game, 12.0f, 20.0f, 0.0f, 2);
      if (!plain || !carrier) return false;
      plain->AddRef();
      carrier->AddRef();
      box = HitBox("MendBox", carrier);
      rider = HitBox("MendRider", box);
      if (!box || !rider) return false;
      {
        Corvane::Test::ScopedLogCapture log;
        // The box's owner may not become the rider that rides on the box.
        SetObject(box, "Owner", rider);
        pairRefused = box->GetOwner() == carrier;
        SetObject(rider, "Owner", rider);
        selfRefused = rider->GetOwner() == box;
        logged = log.Contains("GameActorExtension::SetOwnerCB->ERROR: the owner's chain of owners leads back");
      }
      since = game->GetPlayMicroseconds();
      phase = SETTLING;
      return true;
    }
    if (phase == SETTLING) {
      // Bodies in the physics world, the boxes on the spine.
      if (game->GetPlayMicroseconds() - since < 500000) return true;
      if (!box->IsInScene() || !rider->IsInScene()) return wait.Waiting("the hit boxes in the scene");
      Weapon* bomb = WeaponManager::Get()->FindWeapon("Demo/FireBomb");
      Weapon* flamer = WeaponManager::Get()->FindWeapon("Demo/Flamer");
      if (!bomb || !flamer) return false;
      blastDamage = bomb->GetDamage();
      // Plain damage on anyone, as the bomb's, so each pass shows in the health.
      SetProperty(Variant::Enum(0), flamer, "DamageType");
      SetProperty(Variant::Enum(1), flamer, "FireConfiguration");
      SetProperty(Variant(1.0f), flamer, "FriendlyFireFactor");
      healthPlain = plain->GetHealth();
      healthCarrier = carrier->GetHealth();
      for (Character* c : {plain, carrier}) bomb->Detonate(c->GetPos() + Vector3(1.0f, 0.0f, 0.0f), -1);
      blastPlain = healthPlain - plain->GetHealth();
      blastCarrier = healthCarrier - carrier->GetHealth();
      healthPlain = plain->GetHealth();
      healthCarrier = carrier->GetHealth();
      // The same flame from 3 units behind each, through it to 3 units ahead.
      int32_t n = 0;
      for (Character* c : {plain, carrier}) {
        const Vector3 at = c->GetPos() + Vector3(0.0f, 1.0f, 0.0f);
        sprays[n++] = ShootManager::Get()->AddSpray(flamer, at - Vector3(0.0f, 0.0f, 3.0f), at + Vector3(0.0f, 0.0f, 3.0f));
      }
      since = game->GetPlayMicroseconds();
      phase = FLAMING;
      return true;
    }
    // The first pass, on both in one frame (later ones push the creatures about).
    if (plain->GetHealth() >= healthPlain && game->GetPlayMicroseconds() - since < 1000000) return true;
    for (SprayRecord* spray : sprays) ShootManager::Get()->FreeSpray(spray);
    flamePlain = healthPlain - plain->GetHealth();
    flameCarrier = healthCarrier - carrier->GetHealth();
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  for (Entity* e : std::initializer_list<Entity*>{plain, carrier, box, rider})
    if (e) e->Release();
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_TRUE(pairRefused) << "an owner that rides on the extension is refused";
  EXPECT_TRUE(selfRefused) << "and so is the extension itself";
  EXPECT_TRUE(logged);
  EXPECT_FLOAT_EQ(blastPlain, blastDamage);
  EXPECT_FLOAT_EQ(blastCarrier, blastDamage) << "two hit boxes do not treble the blast";
  EXPECT_GT(flamePlain, 0.0f);
  EXPECT_FLOAT_EQ(flameCarrier, flamePlain) << "the flame strikes the carrier once a pass, its boxes or not";
}

// A grenade that strikes the demo's barrel (flying by its 2D ray, height
// aside) takes its own Damage off it, and its fire bomb the bomb's.
TEST(HitsRun, AGrenadeThatStrikesABarrelHurtsItAsItsBlastDoes) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, FLYING, DONE };
  Phase phase = WAITING;
  MapActor* barrel = nullptr;
  Entity* grenade = nullptr;
  float before = 0, after = 0, direct = 5.0f, blast = 0;
  int32_t frames = 0;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    if (phase == WAITING) {
      if (++frames < 10) return true;
      Scene* scene = SceneManager::Get()->GetCurrentScene();
      barrel = dynamic_cast<MapActor*>(scene ? scene->Find("barrel01") : nullptr);
      Weapon* thrown = WeaponManager::Get()->FindWeapon("Demo/Grenade");
      Weapon* bomb = WeaponManager::Get()->FindWeapon("Demo/FireBomb");
      if (!barrel || !thrown || !bomb) return false;
      barrel->AddRef();
      blast = bomb->GetDamage();
      SetProperty(Variant(direct), thrown, "Damage");
      SetProperty(Variant(true), thrown, "MeshBulletCollision2D");
      before = barrel->GetHealth();
      const Vector3 at = barrel->GetPos() + Vector3(0.0f, 0.8f, 0.0f);
      grenade = ShootManager::Get()->SpawnMeshBullet(at - Vector3(0.0f, 0.0f, 3.0f), thrown, at, nullptr, 0);
      if (!grenade) return false;
      grenade->AddRef();
      phase = FLYING;
      return true;
    }
    if (!grenade->IsDeleted() && grenade->IsInScene() && ++frames < 400) return true;
    // Before the bomb's fire volume starts to burn.
    after = barrel->GetHealth();
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  if (grenade) grenade->Release();
  if (barrel) barrel->Release();
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_FLOAT_EQ(before - after, direct + blast);
}

// The demo's beam gun given a damage effect, held on a creature and then
// turned away: the effect joins the beam's list while it strikes and goes on
// the pass after; the beam holds the creature it struck first.
TEST(HitsRun, AHeldBeamsDamageEffectGoesWhenTheBeamLeavesItsCreature) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, FIRING, TURNED, DONE };
  Phase phase = WAITING;
  Character *shooter = nullptr, *target = nullptr;
  WeaponInstance* held = nullptr;
  Entity* effect = nullptr;
  bool kept = false, firstHeld = false, stopped = false, effectGone = false, liveAtTurn = false;
  size_t effectsLeft = 0;
  int32_t firstReferences = -1;
  uint64_t since = 0;
  const BeamRecord* beam = nullptr;
  CorvaneTest::WaitLimit loading;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    ShootManager* shots = ShootManager::Get();
    if (phase == WAITING) {
      // The target first: the lower id, so the first character of each pass
      // (the beam starts inside its shooter's body).
      target = Creature(game, -10.0f, 38.0f, 180.0f, 2);
      shooter = Creature(game, -10.0f, 30.0f, 0.0f, 1);
      Weapon* gun = WeaponManager::Get()->FindWeapon("Demo/BeamGun");
      if (!shooter || !target || !gun) return false;
      target->AddRef();
      for (Character* c : {shooter, target}) SetProperty(Variant(int32_t(0)), c, "AIType");
      // A fire that burns until it is stopped: only the beam can end it.
      UserDataManager* userData = UserDataManager::Get();
      SetObject(gun, "DamageFX", userData ? userData->Find("FX/MapActorFire") : nullptr);
      shooter->SetWeaponValue(gun);
      held = dynamic_cast<WeaponInstance*>(shooter->GetWeapon());
      if (!held) return false;
      since = game->GetPlayMicroseconds();
      phase = FIRING;
      return true;
    }
    if (phase == FIRING && !(CorvaneTest::LoadedInPlay(shooter) && CorvaneTest::LoadedInPlay(target))) {
      // The pair's models and bodies load on the loader's threads.
      since = game->GetPlayMicroseconds();
      return loading.Waiting("the beam's shooter and target loaded in play");
    }
    if (phase == FIRING) {
      if (game->GetPlayMicroseconds() - since < 500000) return true;
      held->Shoot(target->GetPos() + Vector3(0.0f, 1.0f, 0.0f), 0, 0, false);
      for (uint32_t i = 0; i < ShootManager::BEAM_COUNT && !beam; ++i)
        if (shots->IsBeamLive(i) && shots->GetBeam(i).pSource == held) beam = &shots->GetBeam(i);
      // On the frame of a pass: the record holds its first character until the next update.
      if (!beam || beam->aHitEffects.empty() || !beam->pFirstHit) return game->GetPlayMicroseconds() - since < 3000000;
      kept = beam->aHitEffects[0].first == target;
      effect = beam->aHitEffects[0].second;
      effect->AddRef();
      liveAtTurn = !effect->IsDeleted() && !(GetGameEffects() && GetGameEffects()->IsStopping(effect));
      firstHeld = beam->pFirstHit == target;
      // The record holds the creature it struck first: let go, one reference goes.
      const int32_t references = target->GetRefCount();
      const_cast<BeamRecord*>(beam)->SetFirstHit(nullptr);
      firstReferences = references - target->GetRefCount();
      since = game->GetPlayMicroseconds();
      phase = TURNED;
      return true;
    }
    // Aimed well to the side of the creature for half a second: two passes.
    held->Shoot(target->GetPos() + Vector3(8.0f, 1.0f, 0.0f), 0, 0, false);
    if (game->GetPlayMicroseconds() - since < 600000) return true;
    effectsLeft = beam->aHitEffects.size();
    effectGone = effect->IsDeleted() || (GetGameEffects() && GetGameEffects()->IsStopping(effect));
    stopped = effectsLeft == 0 && effectGone;
    held->CeaseFire();
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  if (effect) effect->Release();
  if (target) target->Release();
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_TRUE(kept) << "the creature's damage effect is the beam's to end";
  EXPECT_TRUE(firstHeld);
  EXPECT_TRUE(liveAtTurn) << "the damage effect burns while the beam holds the creature";
  EXPECT_EQ(firstReferences, 1) << "the lock-on code reads the first hit a frame later";
  EXPECT_TRUE(stopped) << "it goes once the beam leaves the creature; effects left " << effectsLeft << ", stopping or deleted "
                       << effectGone;
}

// The local player's shotgun (a finite reserve, clips of 6) fired six times:
// the clip runs empty and stays so until the player's reload has run, which
// loads the next clip from the reserve.
TEST(HitsRun, APlayerEmptiesAFiniteClipAndItsReloadLoadsTheNext) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, FIRING, RELOADING, DONE };
  Phase phase = WAITING;
  Player* player = nullptr;
  WeaponInstance* shotgun = nullptr;
  AmmoStock* stock = nullptr;
  int32_t clipSize = -1, reserveBefore = -1, clipAfterShots = -1, shots = 0;
  int32_t clipLoaded = -1, reserveLoaded = -1, emptyFrames = 0;
  bool reloadRan = false;
  uint64_t since = 0;
  CorvaneTest::WaitLimit wait;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    if (phase == WAITING) {
      player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
      if (!player || !player->IsInScene() || !player->GetWeapon()) return wait.Waiting("the player and its weapon");
      auto* inventory = dynamic_cast<Inventory*>(player->GetInventory());
      if (!inventory || inventory->GetSlotWeapon(1) < 0) return false;
      player->EquipWeaponSlot(1);
      shotgun = dynamic_cast<WeaponInstance*>(player->GetWeapon());
      stock = shotgun ? shotgun->GetAmmoStock() : nullptr;
      if (!stock || stock->iReserve < 0) return false;
      clipSize = stock->iClipSize;
      // A full clip to start from.
      stock->Reload();
      reserveBefore = stock->iReserve;
      since = game->GetPlayMicroseconds();
      phase = FIRING;
      return true;
    }
    if (phase == FIRING) {
      // Each shot waits out the shotgun's interval.
      shotgun->AdvanceClock(10000000);
      if (shotgun->Shoot(player->GetPos() + Vector3(0.0f, 1.0f, 10.0f), 0, 0, false)) ++shots;
      shotgun->CeaseFire();
      if (shots < clipSize) return shots < 100;
      clipAfterShots = stock->iClip;
      phase = RELOADING;
      return true;
    }
    reloadRan = reloadRan || player->GetRunner().IsRunning(Player::ACTION_RELOAD);
    if (stock->iClip == 0) {
      ++emptyFrames;
      return game->GetPlayMicroseconds() - since < 20000000;
    }
    clipLoaded = stock->iClip;
    reserveLoaded = stock->iReserve;
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  ASSERT_GT(clipSize, 0);
  EXPECT_EQ(clipAfterShots, 0) << "the last round leaves the clip empty";
  EXPECT_GT(emptyFrames, 0) << "until the reload has run";
  EXPECT_TRUE(reloadRan) << "the empty clip asks for the player's reload";
  EXPECT_EQ(clipLoaded, clipSize);
  EXPECT_EQ(reserveLoaded, reserveBefore - clipSize);
}

}  // namespace

namespace {

// Nine creatures shoot a pistol each at a creature of the other team 5 units
// ahead; every victim is struck and hurt, however near the columns stand and
// whoever stands between them.
TEST(HitsRun, CreatureBulletsHurtEveryStandingVictimWhoeverStandsNear) {
  struct Case {
    const char* label;
    float spacing;
    bool between;  // two more creatures between each column and the next
  };
  // A stretch of the demo map clear of its barrels, hills and pool.
  const Case cases[] = {{"4 units apart", 4.0f, false}, {"4 apart, two between", 4.0f, true}, {"2 units apart", 2.0f, false}};
  constexpr int32_t N = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Application::SetFixedFrameStep(1000000 / 45);
    enum Phase { WAITING, SETTLING, FLYING, DONE };
    Phase phase = WAITING;
    std::vector<Character*> shooters, victims, others;
    std::vector<float> health;
    uint64_t since = 0, hitsBefore = 0, hits = 0;
    int32_t hurt = 0;
    std::string missed;
    CorvaneTest::WaitLimit wait;
    const int32_t status = RunGame([&](uint64_t) {
      Game* game = Game::Get();
      if (!InPlay(game)) return true;
      if (phase == WAITING) {
        for (int32_t i = 0; i < N; ++i) {
          const float x = (static_cast<float>(i) - 4.0f) * c.spacing;
          shooters.push_back(Creature(game, x, 24.0f, 0.0f, 1));
          victims.push_back(Creature(game, x, 29.0f, 180.0f, 2));
          if (c.between && i + 1 < N)
            for (float f : {1.0f / 3.0f, 2.0f / 3.0f})
              others.push_back(Creature(game, x + f * c.spacing, 26.5f, 0.0f, 3));
        }
        for (auto* list : {&shooters, &victims, &others})
          for (Character* ch : *list) {
            if (!ch) return false;
            ch->AddRef();
          }
        for (Character* s : shooters) s->SetWeaponValue(WeaponManager::Get()->FindWeapon("Desert_Eagle"));
        since = game->GetPlayMicroseconds();
        phase = SETTLING;
        return true;
      }
      CorvaneTest::HoldCreaturesExcept(game, [](const Character*) { return false; });
      if (phase == SETTLING) {
        // Spawns enter the scene and take their bodies as the loaders allow:
        // the settling time counts from when every one of them stands.
        bool standing = true;
        for (auto* list : {&shooters, &victims, &others})
          for (Character* ch : *list) standing = standing && ch->IsInScene() && ch->GetPhysicBody();
        if (!standing) {
          since = game->GetPlayMicroseconds();
          return wait.Waiting("the shooters and victims in the scene with their bodies");
        }
        if (game->GetPlayMicroseconds() - since < 500000) return true;
        for (Character* v : victims) health.push_back(v->GetHealth());
        hitsBefore = ShootManager::Get()->GetActorHitCount();
        for (int32_t i = 0; i < N; ++i) {
          auto* held = dynamic_cast<WeaponInstance*>(shooters[i]->GetWeapon());
          if (!held) return false;
          held->AdvanceClock(1000000);
          held->Shoot(victims[i]->GetPos() + Vector3(0.0f, 1.0f, 0.0f), 0, 0, false);
          held->CeaseFire();
        }
        since = game->GetPlayMicroseconds();
        phase = FLYING;
        return true;
      }
      if (game->GetPlayMicroseconds() - since < 500000) return true;
      hits = ShootManager::Get()->GetActorHitCount() - hitsBefore;
      for (int32_t i = 0; i < N; ++i) {
        const bool struck = victims[i]->GetHealth() < health[i];
        hurt += struck ? 1 : 0;
        if (struck) continue;
        const Vector3 p = victims[i]->GetPos();
        missed += "victim " + std::to_string(i) + " at " + std::to_string(p.x) + "," + std::to_string(p.z) +
                  (victims[i]->IsInScene() ? "" : " out of the scene") + (victims[i]->GetPhysicBody() ? "" : " bodiless") +
                  "; ";
      }
      phase = DONE;
      return false;
    });
    Application::SetFixedFrameStep(0);
    for (auto* list : {&shooters, &victims, &others})
      for (Character* ch : *list)
        if (ch) ch->Release();
    EXPECT_EQ(status, EXIT_CLEAN);
    ASSERT_EQ(phase, DONE);
    EXPECT_EQ(hits, uint64_t(N)) << "each bullet strikes its victim";
    EXPECT_EQ(hurt, N) << "and hurts it; not hurt: " << missed;
  }
}

}  // namespace

namespace {

// The demo's crate as a destroyable map actor (100 health) with the crate's
// mesh and body, in the current scene.
MapActor* DestroyableCrate(const char* name, const Vector3& at) {
  SceneManager* scenes = SceneManager::Get();
  auto* crate = scenes ? scenes->Create<MapActor>(name) : nullptr;
  if (!crate) return nullptr;
  crate->AddRef();
  crate->SetPos(at);
  SetProperty(Variant(true), crate, "Destroyable");
  if (PhysicManager* physics = PhysicManager::Get())
    SetObject(crate, "DestroyablePhysicBody", physics->Find("Demo/CrateBody"));
  return crate;
}

}  // namespace

// A weapon of one's own in the weapons list (Damage 25, MeshSpeed (0, 0,
// 12), MeshDieOnCollision 1, nothing else set) fired by the player along the
// pistol's line at a destroyable demo crate 10 m off. Without a MeshTemplate
// it makes no projectile. Given one, its unset MeshVelocityType is Parabolic
// and its MeshAccel (0, -9.8, 0): an arc of height 0 thrown at 12 m/s that
// falls from the muzzle to the ground within the first metres. Made straight
// (Fixed, no gravity) it flies at the muzzle's height, over the crate's body
// (a box 1 m high on the crate's position), since projectiles test their
// path in 3D where bullets test it on the ground plane; with
// MeshBulletCollision2D it strikes the crate as the pistol does.
TEST(HitsRun, AMeshBulletHurtsADestroyableCrateOnlyWhereItsPathMeetsTheCratesBody) {
  Application::SetFixedFrameStep(1000000 / 45);
  struct Shot {
    const char* weapon;
    const char* setup;  // Lua on the weapon w, after the user's values
    float damage;       // what the crate loses
  };
  const char* user = "w.WeaponType = 3 w.Damage = 25 w.MeshSpeed = Vector3(0, 0, 12) w.MeshDieOnCollision = 1 ";
  const char* shape = "w.MeshTemplate = gUserDataManager.Find('FX/Weapons/PistolFlash') ";
  const std::string asUser = user;
  const std::string lobbed = asUser + shape;
  const std::string straightened = lobbed + "w.MeshVelocityType = 1 w.MeshAccel = Vector3(0, 0, 0) ";
  const std::string flat = straightened + "w.MeshBulletCollision2D = true ";
  struct Path {
    bool launched;
    float endBeyond;  // the projectile's last x past the crate's (negative: short of it)
    bool low;         // its last height near the ground
  };
  const Shot shots[] = {
      {"Desert_Eagle", "", 25.0f},
      {"Test/AsSet", asUser.c_str(), 0.0f},
      {"Test/Lobbed", lobbed.c_str(), 0.0f},
      {"Test/Straight", straightened.c_str(), 0.0f},
      {"Test/StraightOnTheGround", flat.c_str(), 25.0f},
  };
  enum Phase { WAITING, FIRING, DONE };
  Phase phase = WAITING;
  MapActor* crate = nullptr;
  Player* player = nullptr;
  size_t next = 0;
  int32_t frames = 0;
  float before = 0.0f;
  std::vector<float> lost;
  std::vector<Path> paths;
  std::vector<std::string> ends;
  Entity* flying = nullptr;
  Vector3 lastAt(0.0f, 0.0f, 0.0f), muzzle(0.0f, 0.0f, 0.0f);
  CorvaneTest::WaitLimit wait;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!InPlay(game)) return true;
    CorvaneTest::HoldCreatures(game);
    if (phase == WAITING) {
      player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
      if (!player || !player->IsInScene() || !player->GetPhysicBody()) return wait.Waiting("the player");
      if (!crate) {
        for (const Shot& shot : shots) {
          if (!*shot.setup) continue;
          if (!WeaponManager::Get()->GetOrCreate(shot.weapon, "Weapon")) return false;
          CorvaneTest::RunLine(
              (std::string("local w = gWeaponManager.Find('") + shot.weapon + "') " + shot.setup).c_str());
        }
        const Vector3 p = player->GetPos();
        crate = DestroyableCrate("ZTemp/testCrate", Vector3(p.x + 10.0f, p.y, p.z));
        if (!crate) return false;
        frames = 0;
        return true;
      }
      if (!crate->IsInScene() || ++frames < 20) return wait.Waiting("the crate in the scene");
      phase = FIRING;
      frames = 0;
      wait = CorvaneTest::WaitLimit();
      return true;
    }
    if (!wait.Waiting("the shots at the crate")) return false;
    const Shot& shot = shots[next];
    if (frames == 0) {
      player->SetWeaponValue(WeaponManager::Get()->FindWeapon(shot.weapon));
      before = crate->GetHealth();
      flying = nullptr;
    }
    auto* held = dynamic_cast<WeaponInstance*>(player->GetWeapon());
    if (!held) return false;
    if (frames++ == 3) {
      const size_t count = SceneManager::Get()->GetCurrentScene()->GetVolatileObjects().size();
      held->Shoot(crate->GetPos(), 0, 1, false);
      muzzle = held->GetMuzzle();
      (void)count;
    }
    // The projectile, while it flies: where it was last seen.
    if (frames > 3 && !flying)
      for (Entity* e : SceneManager::Get()->GetCurrentScene()->GetObjects())
        if (std::string(e->GetName().c_str()).rfind("ZTemp/MeshBullet/", 0) == 0 && e->IsInScene() && !e->IsDeleted()) {
          flying = e;
          flying->AddRef();
        }
    if (flying && flying->IsInScene()) lastAt = flying->GetPos();
    if (frames < 90) return true;
    lost.push_back(before - crate->GetHealth());
    paths.push_back({flying != nullptr, lastAt.x - crate->GetPos().x, lastAt.y - crate->GetPos().y < 0.3f});
    char end[200];
    std::snprintf(end, sizeof(end), "%s: muzzle (%.2f, %.2f, %.2f), %s (%.2f, %.2f, %.2f)", shot.weapon, muzzle.x,
                  muzzle.y, muzzle.z, flying ? "projectile last at" : "no projectile", lastAt.x, lastAt.y, lastAt.z);
    ends.push_back(end);
    if (flying) flying->Release();
    flying = nullptr;
    frames = 0;
    if (++next < sizeof(shots) / sizeof(shots[0])) return true;
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  if (crate) crate->Release();
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  ASSERT_EQ(lost.size(), sizeof(shots) / sizeof(shots[0]));
  for (size_t i = 0; i < lost.size(); ++i) EXPECT_FLOAT_EQ(lost[i], shots[i].damage) << ends[i];
  EXPECT_FALSE(paths[1].launched) << "no MeshTemplate, no projectile: " << ends[1];
  EXPECT_TRUE(paths[2].launched && paths[2].low && paths[2].endBeyond < -2.0f)
      << "the lob falls short, on the ground: " << ends[2];
  EXPECT_TRUE(paths[3].launched && !paths[3].low && paths[3].endBeyond > 1.0f)
      << "the straight one flies on over the crate: " << ends[3];
  EXPECT_TRUE(paths[4].launched) << ends[4];
  for (const std::string& end : ends) std::printf("%s\n", end.c_str());
}
