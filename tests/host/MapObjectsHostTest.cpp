// Map objects in the demo mission, through the program's real managers: the
// local player walks (W held) over a weapon pick-up and holds the weapon, and
// a turret set down beside it shoots an enemy standing in its range.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapTerrain.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/characters/Player.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/mapobjects/Turret.h"
#include "game/weapons/Inventory.h"
#include "game/weapons/Weapon.h"
#include "host/EngineHost.h"
#include "host/ScriptedInput.h"
#include "host/Steering.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using Corvane::Vector2;
using Corvane::Vector3;

constexpr int32_t kMinigunWeaponType = 12;

std::string HeldWeaponName(Character* c) {
  auto* held = dynamic_cast<Corvane::ResourceInstance*>(c->GetWeapon());
  Corvane::Resource* master = held ? held->GetMaster() : nullptr;
  return master ? master->GetName().ToStdString() : std::string();
}

TEST(MapObjectsHost, APlayerWalkingOverAWeaponPickupHoldsTheWeapon) {
  // Reads no pixels: the null device does the same engine work.
  HostOptions options = NullProgramOptions();
  CorvaneTest::WaitLimit limit(std::chrono::seconds(100));
  enum Phase { SETTLE, LOADING, WALK, DONE } phase = SETTLE;
  Corvane::GameActor* pickup = nullptr;
  int32_t settledFrames = 0, walkFrames = 0;
  Player* player = nullptr;
  bool dropped = false, taken = false;
  int32_t minigunKey = -1, slot = -1;
  std::string held;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!limit.Waiting("the player settled, the pick-up in the scene and taken")) return false;
    CorvaneTest::HoldCreatures(game);
    switch (phase) {
      case SETTLE: {
        player = SettledPlayer(game, &settledFrames);
        if (!player || !player->GetInventory()) return true;
        player->AddRef();
        if (WeaponManager* weapons = WeaponManager::Get())
          if (Weapon* weapon = weapons->FindWeapon("Minigun")) minigunKey = weapon->GetSerial();
        // A minigun drop 2.5 m ahead, along the way W walks.
        const Vector2 f = CameraForward(game);
        const Vector3 p = player->GetPos();
        pickup = game->SpawnPickup(0, 7, 1, Vector2(p.x + 2.5f * f.x, p.z + 2.5f * f.y), kMinigunWeaponType);
        dropped = pickup != nullptr;
        if (!dropped) return false;
        pickup->AddRef();
        phase = LOADING;
        return true;
      }
      case LOADING:
        // Its model loads on the loader's threads; the walk starts once it is in the scene.
        if (!pickup->IsInScene()) return true;
        PushKey(SDL_SCANCODE_W, true);
        phase = WALK;
        return true;
      case WALK: {
        auto* inventory = dynamic_cast<Inventory*>(player->GetInventory());
        slot = inventory && minigunKey >= 0 ? inventory->FindWeaponSlot(minigunKey) : -1;
        taken = slot >= 0;
        if (!taken && ++walkFrames < 45 * 4) return true;
        PushKey(SDL_SCANCODE_W, false);
        held = HeldWeaponName(player);
        phase = DONE;
        return false;
      }
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the local player stood on the terrain";
  ASSERT_GE(minigunKey, 0) << "the demo's weapons list has the Minigun";
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(taken) << "walking over the pick-up files the minigun in a weapon slot";
  EXPECT_EQ(held, "Minigun") << "and the player holds it";
  pickup->Release();
  player->Release();
}

// A player has its inventory from the start: one that joins and has not held
// a weapon yet (the demo's arming switched off) takes a grenade pick-up.
TEST(MapObjectsHost, ANewPlayerTakesAGrenadePickupBeforeHoldingAWeapon) {
  HostOptions options = NullProgramOptions();
  CorvaneTest::WaitLimit limit(std::chrono::seconds(100));
  enum Phase { SETTLE, ENTERING, LOADING, DONE } phase = SETTLE;
  int32_t settledFrames = 0;
  Player* local = nullptr;
  Player* joined = nullptr;
  Corvane::GameActor* pickup = nullptr;
  bool inventoryAtOnce = false, unarmed = false, taken = false, stillUnarmed = false;
  int32_t grenades = -1;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!limit.Waiting("the joined player in the scene and the grenade pick-up taken")) return false;
    CorvaneTest::HoldCreatures(game);
    switch (phase) {
      case SETTLE: {
        local = SettledPlayer(game, &settledFrames);
        if (!local) return true;
        local->AddRef();
        Corvane::ScriptManager::Get()->RunString("ArmPlayer = function() end", nullptr, 0, 0.0f);
        const Vector3 p = local->GetPos();
        const Vector2 f = CameraForward(game);
        // 4 m to the local player's side, out of the pick-up's reach.
        game->RegisterPlayer(1, 1, 5, 1, 0, Vector3(p.x + 4.0f * f.y, p.y, p.z - 4.0f * f.x), 3, 0, PeerGuid());
        joined = dynamic_cast<Player*>(game->GetSlot(1).GetCharacter());
        if (!joined) return false;
        joined->AddRef();
        inventoryAtOnce = dynamic_cast<Inventory*>(joined->GetInventory()) != nullptr;
        phase = ENTERING;
        return true;
      }
      case ENTERING:
        if (!joined->IsInScene() || !joined->GetPhysicBody()) return true;
        unarmed = joined->GetWeapon() == nullptr;
        pickup = game->SpawnPickup(0, 9, 1, Vector2(joined->GetPos().x, joined->GetPos().z), 0);
        if (!pickup) return false;
        pickup->AddRef();
        phase = LOADING;
        return true;
      case LOADING: {
        auto* inventory = dynamic_cast<Inventory*>(joined->GetInventory());
        grenades = inventory ? inventory->GetGrenadeCount() : -1;
        taken = grenades > 0;
        if (!taken) return true;
        stillUnarmed = joined->GetWeapon() == nullptr;
        phase = DONE;
        return false;
      }
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(joined, nullptr) << "the second slot's player was made";
  EXPECT_TRUE(inventoryAtOnce) << "the player has its inventory before it enters the scene";
  EXPECT_TRUE(unarmed) << "it entered without a weapon";
  EXPECT_TRUE(taken) << "the grenade pick-up fills its grenades";
  EXPECT_TRUE(stillUnarmed);
  if (pickup) pickup->Release();
  joined->Release();
  if (local) local->Release();
}

TEST(MapObjectsHost, ATurretShootsAnEnemyInItsRange) {
  // Reads no pixels: the null device does the same engine work.
  HostOptions options = NullProgramOptions();
  CorvaneTest::WaitLimit limit(std::chrono::seconds(100));
  int32_t settledFrames = 0, frames = 0;
  Player* player = nullptr;
  Turret* turret = nullptr;
  Character* enemy = nullptr;
  float startHealth = 0.0f, endHealth = 0.0f;
  std::string weapon;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!limit.Waiting("the player settled, the turret and its enemy in the scene and the shots")) return false;
    CorvaneTest::HoldCreatures(game, turret);
    if (!player) {
      Player* settled = SettledPlayer(game, &settledFrames);
      if (!settled || !settled->GetInventory()) return true;
      player = settled;
      player->AddRef();
      // A minigun turret of the player's team 4 m beside it, facing +z, and an
      // enemy zombie 6 m ahead of the turret.
      const Vector3 p = player->GetPos();
      const int32_t team = player->GetTeamID();
      turret = dynamic_cast<Turret*>(game->SpawnCreature(Vector2(p.x + 4.0f, p.z), 0.0f, 22, 0, (2 << 16) | team));
      enemy = dynamic_cast<Character*>(game->SpawnCreature(Vector2(p.x + 4.0f, p.z + 6.0f), 180.0f, 5, 0, 0));
      if (!turret || !enemy) return false;
      turret->AddRef();
      enemy->AddRef();
      SetProperty(Corvane::Variant(int32_t(team + 1)), enemy, "TeamID");
      return true;
    }
    // Its skeleton loaded, the shots leave from the bone its weapon names.
    Corvane::SkinModelInstance* skin = turret->GetSkinModel();
    if (!turret->IsInScene() || !enemy->IsInScene() || !skin || skin->GetBoneId("Bip01 Spine1") < 0) return true;
    if (startHealth <= 0.0f) {
      startHealth = enemy->GetHealth();
      weapon = HeldWeaponName(turret);
    }
    endHealth = enemy->GetHealth();
    // Fifteen seconds of game time at the fixed step: three clips and their reloads.
    return endHealth >= startHealth && ++frames < 60 * 15;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(turret, nullptr) << "a turret was spawned";
  ASSERT_NE(enemy, nullptr);
  EXPECT_EQ(weapon, "Turret/Minigun") << "the turret holds its type's weapon";
  EXPECT_GT(startHealth, 0.0f);
  EXPECT_LT(endHealth, startHealth) << "the turret's shots hurt the enemy in range";
  turret->Release();
  enemy->Release();
  if (player) player->Release();
}

}  // namespace
}  // namespace CorvaneTest
