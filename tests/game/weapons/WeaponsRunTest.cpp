// Weapons in the program as wyx wires it, on the demo data: the "Weapons"
// list read through the setters, the default weapon key at the match start, a
// creature firing the default weapon at another in the demo mission, the side
// rule letting a team mate's bullets pass, the pause, SetPowerUps from Lua,
// and the pools emptied when the game leaves play.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "GameRun.h"
#include "ProgramRun.h"
#include "support/QuietCreatures.h"
#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Engine.h"
#include "engine/foundation/LogCapture.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapTerrain.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/weapons/Inventory.h"
#include "game/characters/PowerUp.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"

using namespace Corvane;

namespace {

using WeaponsTest::RunGame;

TEST(WeaponsRun, TheListIsReadThroughTheSetters) {
  bool checked = false;
  float interval = 0, range = 0, damage = 0, shotgunInterval = 0, soundLength = 0;
  int32_t fan = 0, spread = 0, claws = -1, clawsUsable = 1, defaultKey = -1, eagleSerial = -2;
  bool soundBound = false;
  std::function<void()> read = [&] {
    WeaponManager* weapons = WeaponManager::Get();
    if (!weapons) return;
    checked = true;
    if (Weapon* eagle = weapons->FindWeapon("Desert_Eagle")) {
      interval = eagle->GetShotInterval();
      range = eagle->GetRange();
      damage = eagle->GetDamage();
      eagleSerial = eagle->GetSerial();
      if (Sound* sound = eagle->GetShootSoundResource()) {
        soundBound = true;
        soundLength = sound->GetLength();
      }
    }
    if (Weapon* shotgun = weapons->FindWeapon("Demo/Shotgun")) {
      fan = shotgun->GetBulletCount();
      spread = shotgun->GetBulletSpread();
      shotgunInterval = shotgun->GetShotInterval();
    }
    if (Weapon* melee = weapons->FindWeapon("Demo/Claws")) {
      claws = melee->GetWeaponType();
      clawsUsable = melee->IsUsable();
    }
    if (Game* game = Game::Get()) defaultKey = game->GetDefaultWeaponKey();
  };
  CorvaneTest::RunProgram(
      [](uint64_t, void* user) -> bool {
        (*static_cast<std::function<void()>*>(user))();
        return false;
      },
      &read);
  ASSERT_TRUE(checked) << "the program files a weapon manager";
  EXPECT_FLOAT_EQ(interval, 0.2f) << "RateOfFire 300 through its setter";
  EXPECT_FLOAT_EQ(range, 20.0f);
  EXPECT_FLOAT_EQ(damage, 25.0f);
  EXPECT_TRUE(soundBound);
  EXPECT_FLOAT_EQ(soundLength, 0.2f);
  EXPECT_EQ(fan, 5);
  EXPECT_EQ(spread, 10);
  EXPECT_FLOAT_EQ(shotgunInterval, 1.0f);
  EXPECT_EQ(claws, WT_MELEE);
  EXPECT_FALSE(clawsUsable);
  EXPECT_EQ(defaultKey, 0) << "no match has started: no default weapon key yet";
  EXPECT_GT(eagleSerial, 0);
}

// The demo mission: a creature holding the default weapon fires at another 10 m away.
// A creature's bullets hurt an enemy by the weapon's Damage until it dies
// and leaves the scene; the dead one is never struck again.
TEST(WeaponsRun, ACreatureShotByAnotherLosesHealthDiesAndLeaves) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, FIRING, DONE };
  Phase phase = WAITING;
  Character* shooter = nullptr;
  Character* target = nullptr;
  WeaponInstance* held = nullptr;
  bool stilled = false;
  Vector3 aimAt;
  std::vector<float> healths;  // each health the target showed, in order
  float damage = 0.0f;
  int32_t shots = 0;
  bool deadSeen = false, dieRequested = false, left = false;
  uint32_t dieCause = 0;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    ShootManager* manager = ShootManager::Get();
    if (!game || !manager) return true;
    if (phase == WAITING) {
      if (game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
      // Away from the player at the origin, whom the mission's creatures close in on.
      shooter = dynamic_cast<Character*>(game->SpawnCreature(Vector2(-8.0f, 0.0f), 0.0f, 5, 0, 0));
      target = dynamic_cast<Character*>(game->SpawnCreature(Vector2(-8.0f, 10.0f), 180.0f, 5, 0, 0));
      if (!shooter || !target) return false;
      Resource* body = PhysicManager::Get() ? PhysicManager::Get()->Find("Player") : nullptr;
      shooter->SetPhysicBodyValue(body);
      target->SetPhysicBodyValue(body);
      SetProperty(Variant(int32_t(1)), shooter, "TeamID");
      SetProperty(Variant(int32_t(2)), target, "TeamID");
      Weapon* eagle = WeaponManager::Get()->FindWeapon("Desert_Eagle");
      if (!eagle) return false;
      damage = eagle->GetDamage();
      // No knock-back: the target stays where it is aimed at.
      SetProperty(Variant(0.0f), eagle, "RepelForce");
      shooter->SetWeaponValue(eagle);
      held = dynamic_cast<WeaponInstance*>(shooter->GetWeapon());
      if (!held) return false;
      aimAt = target->GetPos() + Vector3(0.0f, 1.0f, 0.0f);
      manager->ClearAll();
      phase = FIRING;
      return true;
    }
    // Entering the scene gives them their type's AI, which would walk them to the enemy player.
    if (!stilled && shooter->IsInScene() && target->IsInScene()) {
      SetProperty(Variant(int32_t(0)), shooter, "AIType");
      SetProperty(Variant(int32_t(0)), target, "AIType");
      stilled = true;
    }
    const std::vector<GameActor*> actors = game->GetCharacters();
    // The mission's own creatures stand still too: one hunting the shooter would step into the line of fire.
    CorvaneTest::HoldCreatures(game);
    if (std::find(actors.begin(), actors.end(), target) == actors.end()) {
      left = true;
      phase = DONE;
      return false;
    }
    if (healths.empty() || healths.back() != target->GetHealth()) healths.push_back(target->GetHealth());
    if (target->IsDead() && !deadSeen) {
      deadSeen = true;
      uint32_t p1 = 0;
      dieRequested = target->GetRunner().GetRequestParams(Character::ACTION_DIE, &dieCause, &p1);
    }
    // One shot at a time, the next once the last has ended; none before both
    // stand in the scene with their bodies, none at the dying body.
    const bool placed = stilled && shooter->GetPhysicBody() && target->GetPhysicBody();
    if (placed && manager->CountLive().uBullets == 0 && shots < 12 && !target->IsDead()) {
      aimAt = target->GetPos() + Vector3(0.0f, 1.0f, 0.0f);
      held->AdvanceClock(1000000);
      if (held->Shoot(aimAt, 0, 0, false)) ++shots;
    }
    return true;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE) << "the target never left; healths " << ::testing::PrintToString(healths) << " shots "
                         << shots;
  EXPECT_TRUE(left);
  ASSERT_GT(damage, 0.0f);
  ASSERT_FALSE(healths.empty());
  ASSERT_GT(healths.front(), 0.0f);
  const int32_t lethal = static_cast<int32_t>(std::ceil(healths.front() / damage));
  EXPECT_EQ(shots, lethal) << "every shot struck until the lethal one; healths " << ::testing::PrintToString(healths) << " dead seen " << deadSeen;
  EXPECT_GE(healths.size(), 2u) << "the health fell before the death";
  for (size_t i = 1; i < healths.size(); ++i)
    EXPECT_FLOAT_EQ(healths[i], healths[i - 1] - damage) << "each hit takes the weapon's Damage";
  if (deadSeen) {
    EXPECT_TRUE(dieRequested);
    EXPECT_EQ(dieCause, uint32_t(Character::DIE_HIT));
  }
}

TEST(WeaponsRun, ACreatureFiresTheDefaultWeaponAtAnother) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, FIRING, TEAM_MATE, PAUSED, LEAVING, DONE };
  Phase phase = WAITING;
  Character* shooter = nullptr;
  Character* target = nullptr;
  WeaponInstance* held = nullptr;
  int32_t frames = 0, shotCount = 0, defaultKey = -1, eagleSerial = -2;
  CorvaneTest::WaitLimit wait;
  std::map<uint32_t, Vector3> struck;  // bullet slot -> where it struck (per phase)
  uint32_t firstBulletsLive = 0;
  std::set<uint32_t> shellSlots;
  float farthestPass = 0.0f, targetRadius = 0.0f, targetDrift = -1.0f;
  size_t hitsWhileTeamMates = 0;
  bool pausedStill = false, clearedOnLeave = false, stilled = false;
  float powerUpFactor = 0.0f;
  int32_t startRows = 0;
  size_t flashesKept = 0;
  uint32_t flashes = 0;
  int32_t powerUpCode = 0;
  Vector3 targetPos;
  std::vector<float> strikeDistances;

  const auto aim = [&] { return targetPos + Vector3(0.0f, 1.0f, 0.0f); };
  const auto noteStrikes = [&](ShootManager* shots) {
    for (uint32_t i = 0; i < ShootManager::BULLET_COUNT; ++i)
      if (shots->IsBulletLive(i) && shots->GetBullet(i).iHits > 0) struck[i] = shots->GetBullet(i).vPosition;
  };

  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    ShootManager* shots = ShootManager::Get();
    if (!game || !shots) return true;
    switch (phase) {
      case WAITING: {
        Map* map = game->GetMap();
        if (game->GetState() != GS_GAME || !map || !game->IsMapReady()) return true;
        // The mission's own ultra-shot demo stays quiet, and its creatures hold
        // still, none shooting any more: these shots are the only ones.
        CorvaneTest::RunLine("DemoUltra = {}");
        if (!CorvaneTest::StillCreatures(game)) return true;
        for (int32_t type = 0; type < PowerUp::TYPE_COUNT; ++type)
          if (PowerUp::GetRow(type).iEffectCode == type + 1) ++startRows;
        // Away from the player at the origin, whom the mission's creatures close in on.
        const Vector2 a(-8.0f, 0.0f), b(-8.0f, 10.0f);
        shooter = dynamic_cast<Character*>(game->SpawnCreature(a, 0.0f, 5, 0, 0));
        target = dynamic_cast<Character*>(game->SpawnCreature(b, 180.0f, 5, 0, 0));
        if (!shooter || !target) return false;
        Resource* body = PhysicManager::Get() ? PhysicManager::Get()->Find("Player") : nullptr;
        shooter->SetPhysicBodyValue(body);
        target->SetPhysicBodyValue(body);
        SetProperty(Variant(int32_t(1)), shooter, "TeamID");
        SetProperty(Variant(int32_t(2)), target, "TeamID");
        // The strikes are measured here; the target must outlive them.
        SetProperty(Variant(true), target, "Invulnerable");
        Weapon* eagle = WeaponManager::Get()->FindWeapon("Desert_Eagle");
        eagleSerial = eagle ? eagle->GetSerial() : -3;
        defaultKey = game->GetDefaultWeaponKey();
        shooter->SetWeaponValue(eagle);
        held = dynamic_cast<WeaponInstance*>(shooter->GetWeapon());
        if (!held) return false;
        targetPos = target->GetPos();
        targetRadius = target->GetCharSize().x * 0.5f;
        shots->ClearAll();
        phase = FIRING;
        return true;
      }
      case FIRING:
        // Their models load on the loader's threads; the shots count from there.
        if (!shooter->IsInScene() || !target->IsInScene())
          return wait.Waiting("the shooter and the target in the scene");
        // Entering the scene gives them their type's AI, which would walk them
        // to the enemy player; the strikes are measured on creatures that hold still.
        CorvaneTest::StillCreatures(game);
        if (!stilled && shooter->IsInScene() && target->IsInScene()) {
          SetProperty(Variant(int32_t(0)), shooter, "AIType");
          SetProperty(Variant(int32_t(0)), target, "AIType");
          stilled = true;
        }
        noteStrikes(shots);
        for (uint32_t i = 0; i < ShootManager::SHELL_COUNT; ++i)
          if (shots->IsShellLive(i)) shellSlots.insert(i);
        if (frames == 1) firstBulletsLive = shots->CountLive().uBullets;
        // The flashes live a tenth of a second: the weapon holds them while the shots go.
        flashesKept = std::max(flashesKept, held->GetEffectCount());
        if (frames++ < 135) {
          if (held->Shoot(aim(), 0, 0, false)) ++shotCount;
          return true;
        }
        if (shots->CountLive().uBullets > 0) return true;
        targetDrift = std::hypot(target->GetPos().x - targetPos.x, target->GetPos().z - targetPos.z);
        if (Weapon* weapon = held->GetWeapon()) flashes = weapon->GetEffectCounts().uFlash;
        for (const auto& [slot, at] : struck) {
          const float dx = at.x - targetPos.x, dz = at.z - targetPos.z;
          strikeDistances.push_back(std::sqrt(dx * dx + dz * dz));
        }
        struck.clear();
        SetProperty(Variant(int32_t(1)), target, "TeamID");
        frames = 0;
        phase = TEAM_MATE;
        return true;
      case TEAM_MATE:
        CorvaneTest::StillCreatures(game);
        noteStrikes(shots);
        for (uint32_t i = 0; i < ShootManager::BULLET_COUNT; ++i)
          if (shots->IsBulletLive(i)) farthestPass = std::max(farthestPass, shots->GetBullet(i).vPosition.z);
        if (frames++ < 45) {
          held->Shoot(aim(), 0, 0, false);
          return true;
        }
        for (const auto& [slot, at] : struck) {
          const float dx = at.x - targetPos.x, dz = at.z - targetPos.z;
          if (std::sqrt(dx * dx + dz * dz) <= targetRadius + 0.5f) ++hitsWhileTeamMates;
        }
        held->Shoot(aim(), 0, 0, false);
        game->SetPausedValue(true);
        frames = 0;
        phase = PAUSED;
        return true;
      case PAUSED: {
        static Vector3 before;
        const BulletRecord& newest = shots->GetBullet(1);
        if (frames == 0) before = newest.vPosition;
        if (frames++ < 10) return true;
        pausedStill = shots->CountLive().uBullets > 0 && newest.vPosition.z == before.z;
        game->SetPausedValue(false);
        CorvaneTest::RunLine(
            "local t = Struct(); local row = Struct(); row['1'] = 'Rapid'; row['2'] = 1; row['3'] = 1.75; "
            "row['4'] = 8; t['1'] = row; gGame.SetPowerUps(t)");
        powerUpCode = PowerUp::GetRow(0).iEffectCode;
        powerUpFactor = PowerUp::GetRow(0).fFactor;
        held->AdvanceClock(1000000);
        held->Shoot(aim(), 0, 0, false);
        game->ChangeState(GS_MENU);
        phase = LEAVING;
        return true;
      }
      case LEAVING:
        if (game->GetState() == GS_GAME) return true;
        clearedOnLeave = shots->CountLive().uBullets == 0 && shots->CountLive().uShells == 0;
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_GE(phase, TEAM_MATE) << "the mission never got its two creatures";
  EXPECT_EQ(defaultKey, eagleSerial) << "the match start takes the default weapon's key";
  EXPECT_TRUE(stilled);
  EXPECT_LE(targetDrift, 0.05f) << "the target held still";
  EXPECT_EQ(shotCount, 15) << "RateOfFire 300 for 3 s at 45 frames a second";
  EXPECT_EQ(firstBulletsLive, 1u);
  EXPECT_EQ(strikeDistances.size(), 15u) << "every bullet struck";
  for (float d : strikeDistances) EXPECT_LE(d, targetRadius + 0.05f) << "the bullet ends at the target's circle";
  EXPECT_EQ(shellSlots.size(), 15u) << "one shell per shot";
  EXPECT_EQ(flashes, 15u) << "a muzzle flash per shot";
  EXPECT_GE(flashesKept, 1u) << "the flashes are effect actors the weapon keeps while they live";
  EXPECT_EQ(hitsWhileTeamMates, 0u) << "FireConfiguration 0 spares the shooter's side";
  EXPECT_GT(farthestPass, 18.0f) << "the bullets fly on to their range (20)";
  EXPECT_TRUE(pausedStill) << "nothing moves while the game is paused";
  EXPECT_EQ(startRows, PowerUp::TYPE_COUNT) << "the start script fills the twelve rows";
  EXPECT_EQ(powerUpCode, 1);
  EXPECT_FLOAT_EQ(powerUpFactor, 1.75f);
  EXPECT_TRUE(clearedOnLeave) << "leaving play empties the pools";
}

}  // namespace

namespace {

// The console demo in the demo mission: a creature holding the pistol fires at another and strikes it.
TEST(WeaponsRun, TheConsoleDemoFiresAndPrintsItsCounts) {
  Application::SetFixedFrameStep(1000000 / 30);
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  uint64_t fired = 0, actorHits = 0;
  bool holdsPistol = false, started = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct Run {
    std::function<bool(uint64_t)> step;
  } run{[&](uint64_t frame) {
    Game* game = Game::Get();
    if (!started && game && game->GetState() == GS_GAME && game->IsMapReady()) {
      CorvaneTest::RunLine("gScriptManager.Run('weapons')");
      started = true;
    }
    if (game)
      for (GameActor* actor : game->GetCharacters())
        if (auto* shooter = dynamic_cast<Character*>(actor)) {
          auto* held = dynamic_cast<WeaponInstance*>(shooter->GetWeapon());
          Resource* model = held && held->GetWeaponModel() ? held->GetWeaponModel()->GetMaster() : nullptr;
          if (model && model->GetName().ToStdString() == "Demo/PistolModel") holdsPistol = true;
        }
    if (ShootManager* shots = ShootManager::Get()) {
      fired = shots->GetHitCount();
      actorHits = shots->GetActorHitCount();
    }
    return (actorHits < 5 || !holdsPistol) && std::chrono::steady_clock::now() < end;
  }};
  CorvaneTest::RunProgram(
      [](uint64_t frame, void* user) -> bool { return static_cast<Run*>(user)->step(frame); }, &run, "+map demo");
  Application::SetFixedFrameStep(0);
  EXPECT_GE(actorHits, 5u) << "the shooter's bullets strike the target (" << fired << " hits in all)";
  EXPECT_TRUE(holdsPistol) << "the shooter shows the pistol model";
  for (const std::string& text : log.Texts())
    EXPECT_FALSE(text.find("LUA") != std::string::npos && text.find("weapons") != std::string::npos) << text;
}

}  // namespace

namespace {

// On the demo mission's terrain: a bullet fired into the ground stops above it
// and sets off its sub-weapon once; a casing falling at 10 m/s bounces up at a
// fifth of it, keeps a fifth of its sideways speed and loses a second of life.
TEST(WeaponsRun, TheGroundStopsBulletsAndBouncesShells) {
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, FLYING, DONE };
  Phase phase = WAITING;
  Weapon* gun = nullptr;
  BulletRecord* bullet = nullptr;
  ShellRecord* shell = nullptr;
  float groundAtEnd = 0.0f, endY = 0.0f, shellVy = 0.0f, shellVx = 0.0f, shellLife = 0.0f, dt = 0.0f;
  uint32_t subWeaponShots = 0;
  int32_t frames = 0;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    ShootManager* shots = ShootManager::Get();
    Map* map = game ? game->GetMap() : nullptr;
    IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
    if (!shots || !terrain) return true;
    switch (phase) {
      case WAITING: {
        if (game->GetState() != GS_GAME || !game->IsMapReady() || !terrain->IsReady()) return true;
        WeaponManager* weapons = WeaponManager::Get();
        gun = dynamic_cast<Weapon*>(weapons->GetOrCreate("Test/GroundGun", "Weapon"));
        Weapon* grenade = dynamic_cast<Weapon*>(weapons->GetOrCreate("Test/Grenade", "Weapon"));
        if (!gun || !grenade) return false;
        SetProperty(Variant(static_cast<Scriptable*>(grenade)), gun, "SubWeapon");
        SetProperty(Variant(10.0f), gun, "BulletSpeed");
        SetProperty(Variant(100.0f), gun, "Range");
        const float h = terrain->GetHeight(3.0f, 3.0f);
        bullet = shots->AddBullet(gun, Vector3(3.0f, h + 0.5f, 3.0f), Vector3(3.5f, h - 10.0f, 3.0f), 1.0f, nullptr);
        const float g = terrain->GetHeight(-4.0f, 2.0f);
        shell = shots->EjectShell(Vector3(-4.0f, g + 0.05f, 2.0f), Vector3(1.0f, -10.0f, 0.0f), 0.0f, 1);
        phase = FLYING;
        return true;
      }
      case FLYING:
        if (++frames == 1) {
          shellVy = shell->vVelocity.y;
          shellVx = shell->vVelocity.x;
          shellLife = shell->fLife;
          dt = static_cast<float>(static_cast<double>(Application::Get()->GetTimeMicroseconds()) * 1e-6);
        }
        if (bullet->iHits > 0 && shots->IsBulletLive(shots->IndexOf(bullet))) {
          endY = bullet->vPosition.y;
          groundAtEnd = terrain->GetHeight(bullet->vPosition.x, bullet->vPosition.z);
        }
        if (shots->IsBulletLive(shots->IndexOf(bullet)) && frames < 200) return true;
        subWeaponShots = gun->GetEffectCounts().uSubWeapon;
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE) << "the mission's terrain never got ready";
  EXPECT_GE(endY, groundAtEnd) << "the bullet stops at its last point above the ground";
  EXPECT_EQ(subWeaponShots, 1u) << "the ground sets off the sub-weapon once";
  EXPECT_FLOAT_EQ(shellVy, 2.0000005f);
  EXPECT_FLOAT_EQ(shellVx, 0.2f);
  EXPECT_NEAR(shellLife, 5.0f - dt - 1.0f, 1e-5f);
}

}  // namespace

// The demo player's two weapon slots through the real managers: the pistol
// of slot 0 held with the shotgun in slot 1; the next slot alternates; a third
// weapon given while both are full takes slot 1 and the pushed-out stock goes;
// a filed weapon given again with an empty clip comes back loaded; an empty
// clip with an unlimited reserve asks for a reload.
TEST(WeaponsRun, APlayersTwoWeaponSlotsSwitchRefillAndAskForReloads) {
  Application::SetFixedFrameStep(1000000 / 45);
  bool checked = false;
  int32_t slot0 = -2, next0 = -2, slot1 = -2, next1 = -2, slotBack = -2, claws = -2, shotgunKey = -2;
  int32_t clipsBefore = -1, clipAfter = -1, clipSize = -1;
  bool equipBad = true, stockGone = false, reloadAsked = false;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    auto* player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
    if (!player || !player->IsInScene() || !player->GetWeapon()) return true;
    auto* inventory = dynamic_cast<Inventory*>(player->GetInventory());
    if (!inventory) return false;
    slot0 = player->GetCurrentWeaponSlot();
    next0 = player->GetNextWeaponSlot();
    shotgunKey = inventory->GetSlotWeapon(1);
    equipBad = player->EquipWeaponSlot(2) || player->EquipWeaponSlot(-1);
    player->EquipWeaponSlot(1);
    slot1 = player->GetCurrentWeaponSlot();
    next1 = player->GetNextWeaponSlot();
    player->EquipWeaponSlot(next1);
    slotBack = player->GetCurrentWeaponSlot();
    // A third weapon while both slots are full.
    player->EquipWeaponSlot(1);
    Weapon* third = WeaponManager::Get()->FindWeapon("Demo/Claws");
    if (!third) return false;
    player->SetWeaponValue(third);
    claws = inventory->FindWeaponSlot(third->GetSerial());
    stockGone = inventory->FindAmmo(shotgunKey) == nullptr;
    // The pistol again with an empty clip.
    player->EquipWeaponSlot(0);
    auto* pistol = dynamic_cast<WeaponInstance*>(player->GetWeapon());
    AmmoStock* stock = pistol ? pistol->GetAmmoStock() : nullptr;
    if (!stock) return false;
    clipSize = stock->iClipSize;
    // Emptied by its shots, each after the pistol's interval.
    for (int32_t shot = 0; shot < clipSize; ++shot) {
      pistol->AdvanceClock(1000000);
      pistol->Shoot(player->GetPos() + Vector3(0.0f, 1.0f, 10.0f), 0, 0, false);
      pistol->CeaseFire();
    }
    clipsBefore = stock->iClip;
    player->CheckAmmo();
    reloadAsked = player->GetRunner().IsRequested(Player::ACTION_RELOAD);
    // Away to slot 1 and back: a new weapon here would throw the pistol away.
    player->EquipWeaponSlot(1);
    player->SetWeaponValue(WeaponManager::Get()->FindWeapon("Desert_Eagle"));
    clipAfter = stock->iClip;
    checked = true;
    return false;
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(checked) << "the local player entered play armed";
  EXPECT_EQ(slot0, 0);
  EXPECT_EQ(next0, 1);
  EXPECT_FALSE(equipBad) << "slots outside 0..1 are refused";
  EXPECT_EQ(slot1, 1);
  EXPECT_EQ(next1, 0);
  EXPECT_EQ(slotBack, 0) << "the next slot alternates";
  EXPECT_EQ(claws, 1) << "a third weapon takes slot 1";
  EXPECT_TRUE(stockGone) << "the stock pushed out of slot 1 goes";
  EXPECT_EQ(clipsBefore, 0);
  EXPECT_TRUE(reloadAsked) << "an empty clip with an unlimited reserve asks for a reload";
  EXPECT_EQ(clipAfter, clipSize) << "a filed weapon given again with an empty clip is reloaded";
}

namespace {

// The laser sights of the player slots: the local player's character (its
// network id is the game's local player id, not a slot index) draws twice as
// long as the others.
TEST(WeaponsRun, TheLocalPlayersLaserSightIsTwiceAsLongAsOthers) {
  Application::SetFixedFrameStep(1000000 / 45);
  float local = -1.0f, other = -1.0f, unarmed = -1.0f;
  int32_t localId = -1, slot = -1;
  bool checked = false;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!WeaponsTest::InPlay(game)) return true;
    auto* player = dynamic_cast<Player*>(game->GetSlot(game->GetLocalSlotIndex()).GetCharacter());
    auto* held = player ? dynamic_cast<WeaponInstance*>(player->GetWeapon()) : nullptr;
    if (!player || !player->IsInScene() || !held || !held->GetWeaponModel()) return true;
    localId = game->GetLocalPlayerId();
    slot = game->GetLocalSlotIndex();
    local = ShootManager::LaserSightScale(player);
    Character* creature = WeaponsTest::Creature(game, 20.0f, 20.0f, 0.0f, 2);
    if (!creature) return false;
    unarmed = ShootManager::LaserSightScale(creature);
    creature->SetWeaponValue(WeaponManager::Get()->FindWeapon("Desert_Eagle"));
    other = ShootManager::LaserSightScale(creature);
    checked = true;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_TRUE(checked) << "the local player entered play with a weapon model";
  EXPECT_NE(localId, slot) << "the id is not the slot";
  EXPECT_EQ(local, 2.0f);
  EXPECT_EQ(other, 1.0f);
  EXPECT_EQ(unarmed, 0.0f);
}

}  // namespace
