// Pick-ups in the program as wyx wires it, on the demo mission: a player
// character in reach takes them (health by the item's share of its maximum,
// nothing at full health), taken ones come back after ReSpawnTime, expired
// ones do not, and bad item values are logged and change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/mapobjects/PickupeableActor.h"
#include "support/QuietCreatures.h"
#include "host/Waits.h"
#include "engine/resources/Scene.h"
#include "engine/resources/ResourceInstance.h"

using namespace Corvane;

namespace {

PickupeableActor* MakePickup(const Vector3& pos, const char* item) {
  auto* pickup = dynamic_cast<PickupeableActor*>(GetPluginByName("PickupeableActor"));
  if (!pickup) return nullptr;
  pickup->SetPos(pos);
  SetProperty(Variant(item), pickup, "ItemType");
  return pickup;
}

TEST(PickupRun, PlayersInReachTakeItemsThatRespawnOrExpire) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  Corvane::Test::ScopedLogCapture log;
  std::vector<std::string> failures;
  bool ran = false;
  Character* player = nullptr;
  Character* made = nullptr;
  PluginNode* before = nullptr;
  // The player's entry is waited for by the clock.
  CorvaneTest::WaitLimit wait;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    // The player: the first slot's character, else a character put into the slot.
    PlayerSlot& slot = game->GetSlot(0);
    if (!player) {
      before = slot.pCharacter;
      player = dynamic_cast<Character*>(slot.GetCharacter());
      if (!player) {
        made = dynamic_cast<Character*>(GetPluginByName("Character"));
        if (!made) {
          failures.push_back("no character");
          return false;
        }
        SetProperty(Variant(100.0f), made, "Health");
        SceneManager::Get()->GetCurrentScene()->AddObject(made);
        made->AddRef();
        slot.pCharacter = made;
        player = made;
      }
    }
    // Its maximum health is taken as it enters the scene.
    if (!player->IsInScene() || player->GetMaxHealth() <= 0.0f)
      return wait.Waiting("the player in the scene with its maximum health");
    ran = true;
    const float maximum = player->GetMaxHealth();
    const Vector3 at = player->GetPos();

    // Health by share; full health takes nothing.
    struct HealthCase {
      const char* item;
      float start;  // of the maximum
      float after;
      bool taken;
    };
    const HealthCase cases[] = {
        {"HP+20", 0.6f, 0.95f, true}, {"HP+100", 0.6f, 1.0f, true}, {"HP+50", 1.0f, 1.0f, false}};
    for (const HealthCase& c : cases) {
      PickupeableActor* pickup = MakePickup(at + Vector3(1.4f, 0.0f, 0.0f), c.item);
      SetProperty(Variant(c.start * maximum), player, "Health");
      pickup->Step(0.02f);
      if (player->GetHealth() < c.after * maximum - 1e-3f || player->GetHealth() > c.after * maximum + 1e-3f)
        failures.push_back(std::string(c.item) + " gave health " + std::to_string(player->GetHealth()));
      if (pickup->IsEnabled() == c.taken) failures.push_back(std::string(c.item) + " taken state wrong");
      if (!c.taken && !pickup->IsHealthNoticeShown()) failures.push_back("no full-health notice");
      pickup->Delete();
    }

    // Out of reach (1.6 m) nothing is taken; a life goes to the picker's slot.
    PickupeableActor* life = MakePickup(at + Vector3(0.0f, 0.0f, 1.6f), "Live");
    const uint8_t lives = slot.uLives;
    life->Step(0.02f);
    if (!life->IsEnabled() || slot.uLives != lives) failures.push_back("picked out of reach");
    life->SetPos(at + Vector3(0.0f, 0.0f, 1.4f));
    life->Step(0.02f);
    if (life->IsEnabled() || slot.uLives != lives + 1) failures.push_back("the life was not taken in reach");

    // Respawn after a pick, ReSpawnTime 10.
    SetProperty(Variant(10.0f), life, "ReSpawnTime");
    life->SetPos(at + Vector3(50.0f, 0.0f, 0.0f));
    life->Step(9.9f);
    if (life->IsEnabled()) failures.push_back("back before ReSpawnTime");
    life->Step(0.2f);
    if (!life->IsEnabled()) failures.push_back("not back after ReSpawnTime");
    slot.uLives = lives;

    // Expiry: off after TimeToLive, and never back.
    PickupeableActor* money = MakePickup(at + Vector3(50.0f, 0.0f, 0.0f), "Money");
    SetProperty(Variant(10.0f), money, "ReSpawnTime");
    SetProperty(Variant(1.0f), money, "TimeToLive");
    money->Step(1.0f);
    if (money->IsEnabled()) failures.push_back("not off after TimeToLive");
    money->Step(20.0f);
    if (money->IsEnabled()) failures.push_back("an expired pick-up came back");
    SetProperty(Variant(0.0f), money, "TimeToLive");
    if (GetProperty(money, "TimeToLive").ToFloat() != -1.0f) failures.push_back("TimeToLive 0 is not forever");

    // Bad values: logged, nothing changed.
    const size_t lines = log.Lines().size();
    SetProperty(Variant(int32_t(15)), money, "ItemType");
    SetProperty(Variant(int32_t(12)), money, "PowerUpType");
    SetProperty(Variant(int32_t(4)), money, "GrenadeType");
    SetProperty(Variant(int32_t(17)), money, "WeaponType");
    if (money->GetItemType() != 6 || money->GetPowerUpType() != 0 || money->GetGrenadeType() != 0 ||
        money->GetWeaponType() != 0)
      failures.push_back("an out-of-range value changed the pick-up");
    if (log.Lines().size() < lines + 4) failures.push_back("out-of-range values are not all logged");
    SetProperty(Variant("Sniper_Rifle"), money, "WeaponType");
    if (money->GetWeaponType() != 15) failures.push_back("a weapon by name");
    if (money->PickItem(player, 15, -1, false)) failures.push_back("item type 15 was taken");

    life->Delete();
    money->Delete();
    if (made) {
      slot.pCharacter = before;
      made->Release();
    }
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// A pick-up of item type "None" gives nothing: the player is asked to carry
// no turret, and the pick-up stays where it is, switched on.
TEST(PickupRun, ANoneItemTakesNothing) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  bool ran = false, stays = false, carries = true, picked = true, lifeTaken = false;
  CorvaneTest::WaitLimit wait;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    auto* player = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter());
    if (!player || !player->IsInScene() || !player->GetSkinModel()) return wait.Waiting("the player and its model");
    PickupeableActor* none = MakePickup(player->GetPos() + Vector3(1.0f, 0.0f, 0.0f), "None");
    if (!none) return false;
    ran = true;
    picked = none->PickItem(player, 0, -1, false);
    none->Step(0.02f);
    stays = none->IsEnabled();
    carries = player->GetRunner().IsRequested(19) || player->GetRunner().IsRunning(19);
    // The same place and picker take a life: the picking itself works.
    PlayerSlot& slot = game->GetSlot(0);
    const uint8_t lives = slot.uLives;
    SetProperty(Variant("Live"), none, "ItemType");
    lifeTaken = none->PickItem(player, 4, -1, false) && slot.uLives == lives + 1;
    slot.uLives = lives;
    none->Delete();
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(picked);
  EXPECT_TRUE(stays);
  EXPECT_FALSE(carries) << "a carry of turret type -10 was asked for";
  EXPECT_TRUE(lifeTaken);
}

// A weapon pick-up in the scene whose weapon type a script changes while it
// stands there: it shows the new weapon's pick-up model at once and gives
// that weapon.
TEST(PickupRun, AScriptsNewWeaponTypeShowsAndGivesThatWeapon) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, ENTERING, DONE } phase = WAITING;
  PickupeableActor* pickup = nullptr;
  std::string modelBefore = "?", modelAfter = "?", held;
  int32_t itemAfter = -1;
  bool taken = false;
  CorvaneTest::WaitLimit wait;
  auto modelName = [](PickupeableActor* p) {
    ResourceInstance* slot = p->GetResource(0);
    return std::string(slot && slot->GetMaster() ? slot->GetMaster()->GetName().c_str() : "");
  };
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    auto* player = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter());
    if (!player || !player->IsInScene()) return wait.Waiting("the player in the scene");
    if (phase == WAITING) {
      pickup = dynamic_cast<PickupeableActor*>(GetPluginByName("PickupeableActor"));
      if (!pickup) return false;
      pickup->SetName(String("ZTemp/scriptedPickup"));
      pickup->SetPos(player->GetPos() + Vector3(20.0f, 0.0f, 0.0f));
      SetProperty(Variant("Weapon"), pickup, "ItemType");
      SetProperty(Variant("Desert_Eagle"), pickup, "WeaponType");
      SceneManager::Get()->GetCurrentScene()->AddObject(pickup);
      pickup->AddRef();
      phase = ENTERING;
      return true;
    }
    if (!pickup->IsInScene()) return wait.Waiting("the pick-up in the scene");
    modelBefore = modelName(pickup);
    CorvaneTest::RunLine("gSceneManager.Find('ZTemp/scriptedPickup').WeaponType = 'Minigun'");
    modelAfter = modelName(pickup);
    itemAfter = pickup->GetItemType();
    taken = pickup->PickItem(player, pickup->GetItemType(), -1, false);
    auto* instance = dynamic_cast<ResourceInstance*>(player->GetWeapon());
    held = instance && instance->GetMaster() ? instance->GetMaster()->GetName().c_str() : "";
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_EQ(modelBefore, "") << "the pistol has no pick-up model";
  EXPECT_EQ(modelAfter, "Demo/PistolModel") << "the minigun's pick-up model";
  EXPECT_EQ(itemAfter, 7) << "still a weapon item";
  EXPECT_TRUE(taken);
  EXPECT_EQ(held, "Minigun");
  if (pickup) pickup->Release();
}

}  // namespace
