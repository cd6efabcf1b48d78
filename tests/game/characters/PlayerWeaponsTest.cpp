// The demo player's weapon slots through the real inventory, in the mission as
// wyx runs it (null device): throwing the held weapon away, picking weapons up
// into a slot, a third weapon given while both slots are full, and a weapon
// run dry.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "CharacterWorld.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/physics/PhysicBodyInstance.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Player.h"
#include "game/weapons/Inventory.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"
#include "support/QuietCreatures.h"

using namespace Corvane;
using CorvaneTest::RunWorld;

namespace {

// FindDrop looks the fallen weapon up by this name, so it has to match the name the game gives to
// a dropped weapon.
constexpr const char* kDropName = "ZTemp/fx/weapon_drop";

// Gives null without a scene manager, without a main scene or while no weapon has fallen. The test
// takes its own reference on the result before keeping it over several frames.
Entity* FindDrop() {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetMainScene() : nullptr;
  return scene ? scene->Find(kDropName) : nullptr;
}

// Null stands for two states: no weapon instance in the hand, or an instance that has let go of
// its stock.
AmmoStock* HeldStock(Player* player) {
  auto* held = dynamic_cast<WeaponInstance*>(player->GetWeapon());
  return held ? held->GetAmmoStock() : nullptr;
}

// SETUP runs all the slot operations within one frame and copies each result into a local. FALLING
// and GONE then follow the thrown pistol over many frames. The callback answers true to go on and
// false to end the run, and the checks come after it.
TEST(PlayerWeapons, DropAndPickUpMoveWeaponsThroughTheTwoSlots) {
  // The step is in microseconds: 16666 a frame, so 30 frames are about half a second and 120 about
  // two.
  Application::SetFixedFrameStep(1000000 / 60);
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  enum Phase { SETUP, FALLING, GONE, DONE } phase = SETUP;
  Player* player = nullptr;
  Entity* drop = nullptr;
  Vector3 dropStart;
  float dropMoved = -1.0f;
  uint64_t dropFrame = 0;
  int32_t pistolKey = -1, shotgunKey = -1, clawsKey = -1;
  // Each step's slots (0 and 1) after it.
  struct Slots {
    // -2 means the snapshot was not taken. An empty slot reads -1, so the two cannot be confused
    // in the checks.
    int32_t s0 = -2, s1 = -2;
  } afterDrop, afterKeep, afterHeldSlot, afterThird, afterDry;
  bool dropGone = false;
  bool shotgunStockGone = false, heldStockCleared = false, noDropWithoutModel = false, dropMade = false;
  bool keepHeld = false, keepNoRequest = false, pickRequested = false, thirdStockGone = false, dryRequested = false;
  int32_t badPicks[3] = {0, 0, 0}, keepResult = -2, pickResult = -2;
  const int32_t status = RunWorld(
      [&](uint64_t frame) {
        Game* game = Game::Get();
        if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
        // Called again on each frame in play, so the demo's creatures do not disturb the player
        // while the slots are tested.
        CorvaneTest::HoldCreatures(game);
        switch (phase) {
          case SETUP: {
            player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
            // The player may exist before it is in the scene and armed, so the test waits for all
            // three.
            if (!player || !player->IsInScene() || !player->GetWeapon()) return true;
            auto* inventory = dynamic_cast<Inventory*>(player->GetInventory());
            WeaponManager* weapons = WeaponManager::Get();
            Weapon* pistol = weapons ? weapons->FindWeapon("Desert_Eagle") : nullptr;
            Weapon* shotgun = weapons ? weapons->FindWeapon("Demo/Shotgun") : nullptr;
            Weapon* claws = weapons ? weapons->FindWeapon("Demo/Claws") : nullptr;
            if (!inventory || !pistol || !shotgun || !claws || player->GetCurrentWeaponSlot() != 0) return false;
            // Keeps the player alive beyond the end of the run. The Release at the end of the test
            // pairs with it.
            player->AddRef();
            // The slots hold serial numbers, not pointers. The numbers are copied so that they can
            // still be compared once the run is over.
            pistolKey = pistol->GetSerial();
            shotgunKey = shotgun->GetSerial();
            clawsKey = claws->GetSerial();
            // Takes a snapshot of both slots by value, so later steps cannot change what an
            // earlier one recorded.
            auto slots = [&] { return Slots{inventory->GetSlotWeapon(0), inventory->GetSlotWeapon(1)}; };
            Actions::ActionRunner& runner = player->GetRunner();

            // The shotgun of slot 1 thrown away: slot 1 empties, its stock goes, and
            // with no model of its own nothing falls.
            player->EquipWeaponSlot(1);
            player->DropWeapon();
            afterDrop = slots();
            // The stock is looked up by the weapon's serial, independently of the slots, so this
            // shows that it was removed and not just unfiled.
            shotgunStockGone = inventory->FindAmmo(shotgunKey) == nullptr;
            // The held instance points to its stock, so it must drop that pointer when the stock
            // goes, or the next HeldStock would return a dead object.
            heldStockCleared = HeldStock(player) == nullptr;
            noDropWithoutModel = FindDrop() == nullptr;

            badPicks[0] = player->PickUpWeapon(nullptr, 1, false);
            // The valid slots are 0 and 1. This call and the next try the numbers just outside
            // them, -1 and 2, with a good weapon, so the slot alone is the reason for the refusal.
            badPicks[1] = player->PickUpWeapon(claws, -1, false);
            badPicks[2] = player->PickUpWeapon(claws, 2, false);

            // Kept in the pocket: filed, not held, no change asked.
            runner.StopAllActions();
            // The last argument asks for the weapon to be filed without being taken in hand. The
            // result is the slot used, here 1.
            keepResult = player->PickUpWeapon(claws, 1, true);
            afterKeep = slots();
            // The shotgun has left its slot, so no slot counts as the held one and -1 is expected.
            // A 1 would mean that the claws had been taken in hand.
            keepHeld = player->GetCurrentWeaponSlot() == -1;
            keepNoRequest = !runner.IsRequested(Player::ACTION_CHANGE_WEAPON);

            // Into the slot of the held pistol: the pistol falls as a pick-up first.
            player->EquipWeaponSlot(0);
            // Slot 0 holds the pistol at this point, so after the call the slots should read
            // shotgun and claws.
            pickResult = player->PickUpWeapon(shotgun, 0, false);
            afterHeldSlot = slots();
            pickRequested = runner.IsRequested(Player::ACTION_CHANGE_WEAPON);
            // Looked up in the same frame, since the falling pistol has to be in the scene as soon
            // as PickUpWeapon returns.
            drop = FindDrop();
            dropMade = drop != nullptr;
            if (drop) {
              // The drop leaves the scene when its time is up, and the later phases still read it,
              // so the test holds a reference of its own.
              drop->AddRef();
              dropStart = drop->GetPos();
              // FALLING and GONE count their frames from here and not from the start of the run.
              dropFrame = frame;
            }

            // A third weapon while both slots are full: the held shotgun goes, the
            // pistol takes its slot.
            player->SetWeaponValue(pistol);
            // Expected to read pistol and claws: the shotgun held in slot 0 was the one to make
            // room.
            afterThird = slots();
            thirdStockGone = inventory->FindAmmo(shotgunKey) == nullptr;

            // The claws of slot 1 swapped for the shotgun, which then runs dry.
            player->PickUpWeapon(shotgun, 1, false);
            // Clip and reserve are both emptied, so there is nothing left to fire and nothing to
            // reload from when CheckAmmo looks.
            if (AmmoStock* stock = HeldStock(player)) {
              stock->iClip = 0;
              stock->iReserve = 0;
            }
            // Clears the change that the pick-ups above asked for. Without this, dryRequested
            // could be true without CheckAmmo having done anything.
            runner.StopAllActions();
            player->CheckAmmo();
            afterDry = slots();
            dryRequested = runner.IsRequested(Player::ACTION_CHANGE_WEAPON);
            // Without a drop there is nothing to follow, so the run ends here and dropMade reports
            // the failure.
            phase = drop ? FALLING : DONE;
            return drop != nullptr;
          }
          case FALLING:
            // Half a second of falling gives the body time to move clearly more than the 0.05
            // checked at the end.
            if (frame < dropFrame + 30) return true;
            dropMoved = std::sqrt((drop->GetPos() - dropStart).x * (drop->GetPos() - dropStart).x +
                                  (drop->GetPos() - dropStart).y * (drop->GetPos() - dropStart).y +
                                  (drop->GetPos() - dropStart).z * (drop->GetPos() - dropStart).z);
            phase = GONE;
            return true;
          case GONE:
            // Two seconds of life, then it leaves the scene.
            if (drop->IsInScene() && frame < dropFrame + 200) return true;
            // Reached when the drop has left the scene or when 200 frames, about 3.3 s, have
            // passed. In the second case it is still there and this records false.
            dropGone = !drop->IsInScene();
            phase = DONE;
            return false;
          case DONE:
            return false;
        }
        return false;
      },
      "+map demo");
  // The fixed step is a setting of the whole application, so it is put back to 0 for the tests
  // that follow.
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(player, nullptr) << "the local player entered play armed";
  EXPECT_EQ(afterDrop.s0, pistolKey) << "dropping slot 1's weapon leaves slot 0";
  EXPECT_EQ(afterDrop.s1, -1);
  EXPECT_TRUE(shotgunStockGone);
  EXPECT_TRUE(heldStockCleared) << "the held instance lets go of the removed stock";
  EXPECT_TRUE(noDropWithoutModel);
  // Each refusal has to give -1. The initial 0 would be a valid slot, so a call that was not
  // reached fails as well.
  for (int32_t bad : badPicks) EXPECT_EQ(bad, -1) << "no weapon or a bad slot";
  EXPECT_EQ(keepResult, 1);
  EXPECT_EQ(afterKeep.s1, clawsKey);
  EXPECT_TRUE(keepHeld) << "the held weapon stays";
  EXPECT_TRUE(keepNoRequest);
  EXPECT_EQ(pickResult, 0);
  EXPECT_EQ(afterHeldSlot.s0, shotgunKey);
  EXPECT_EQ(afterHeldSlot.s1, clawsKey);
  EXPECT_TRUE(pickRequested) << "the weapon change is asked for";
  EXPECT_TRUE(dropMade) << "the pistol, which has a model, falls as a pick-up";
  EXPECT_GE(log.CountContaining("No estoy seguro que esto deba pasar"), 1u)
      << "a filed weapon without a stock gets one";
  EXPECT_EQ(afterThird.s0, pistolKey) << "the third weapon takes the freed slot";
  EXPECT_EQ(afterThird.s1, clawsKey);
  EXPECT_TRUE(thirdStockGone);
  EXPECT_EQ(afterDry.s0, pistolKey);
  EXPECT_EQ(afterDry.s1, -1) << "a dry weapon is thrown away";
  EXPECT_TRUE(dryRequested) << "and the player falls back to slot 0";
  EXPECT_GT(dropMoved, 0.05f) << "the thrown weapon tumbles on its box body";
  // Read while the run lasted: its end freed the drop.
  if (drop) {
    // Needs the test's own reference, which is given back just below.
    EXPECT_TRUE(dropGone) << "gone after its two seconds";
    drop->Release();
  }
  if (player) player->Release();
}


// The weapon change as the runner plays it: a slot-1 weapon whose stock is
// empty is dropped as the player changes to slot 0 (stock and slot go); a
// slot-1 weapon with rounds left stays filed.
TEST(PlayerWeapons, AWeaponChangeDropsADrySecondWeaponOnly) {
  // The two cases share one run. Each goes through SETUP, which builds a known stock and asks for
  // the change, and CHANGING, which waits for the action and checks slot and stock. DONE follows
  // the last case.
  Application::SetFixedFrameStep(1000000 / 60);
  struct Case {
    const char* label;
    int32_t rounds;
    // Holds for the slot and the stock together: they are expected to stay or to go as a pair.
    bool kept;
  };
  const Case cases[] = {{"dry", 0, false}, {"with rounds", 8, true}};
  enum Phase { SETUP, CHANGING, DONE } phase = SETUP;
  size_t index = 0;
  Player* player = nullptr;
  int32_t shotgunKey = -1, started = 0, frames = 0;
  std::vector<std::string> failures;
  const int32_t status = RunWorld(
      [&](uint64_t) {
        Game* game = Game::Get();
        if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
        CorvaneTest::HoldCreatures(game);
        // Fetched anew each frame. It is null until the player is known, so SETUP fetches it once
        // more after finding the player.
        auto* inventory = player ? dynamic_cast<Inventory*>(player->GetInventory()) : nullptr;
        switch (phase) {
          case SETUP: {
            if (!player) {
              player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
              if (!player || !player->IsInScene() || !player->GetWeapon()) {
                // Set back to null so that the next frame searches again. Otherwise the test would
                // go on with an unready player and without its reference.
                player = nullptr;
                return true;
              }
              player->AddRef();
              inventory = dynamic_cast<Inventory*>(player->GetInventory());
            }
            WeaponManager* weapons = WeaponManager::Get();
            Weapon* shotgun = weapons ? weapons->FindWeapon("Demo/Shotgun") : nullptr;
            if (!inventory || !shotgun) return false;
            shotgunKey = shotgun->GetSerial();
            Actions::ActionRunner& runner = player->GetRunner();
            runner.StopAllActions();
            // Any stock left by the mission or by the previous case is removed first, so the
            // rounds in the new one are exactly the case's 0 or 8.
            inventory->RemoveAmmoStock(shotgunKey);
            inventory->AddAmmoStock(shotgunKey, cases[index].rounds, 40, 8);
            inventory->FileWeapon(1, shotgunKey);
            const uint32_t params[2] = {0, 0};
            runner.RequestAction(Player::ACTION_CHANGE_WEAPON, params);
            // Both counters start again for each case. A leftover started would make the second
            // case check before its change had run.
            started = frames = 0;
            phase = CHANGING;
            return true;
          }
          case CHANGING: {
            Actions::ActionRunner& runner = player->GetRunner();
            // The checks below run on the first frame the action is seen running, so a dry weapon
            // has to be gone by then and not at the action's end.
            if (runner.IsRunning(Player::ACTION_CHANGE_WEAPON)) ++started;
            // The frame count rises only while the action has not started. After 120 frames, about
            // 2 s, the wait is given up and the case is reported as never run.
            if (!started && ++frames < 120) return true;
            const Case& c = cases[index];
            if (!started) failures.push_back(std::string(c.label) + ": the change never ran");
            const bool filed = inventory->GetSlotWeapon(1) == shotgunKey;
            const bool stock = inventory->FindAmmo(shotgunKey) != nullptr;
            if (filed != c.kept || stock != c.kept)
              failures.push_back(std::string(c.label) + ": slot 1 " + (filed ? "filed" : "empty") + ", stock " +
                                 (stock ? "kept" : "gone"));
            if (player->GetCurrentWeaponSlot() != 0) failures.push_back(std::string(c.label) + ": slot 0 not held");
            // The index moves on first: after case 0 it is 1 and SETUP runs again, and after case
            // 1 it is 2, the number of cases, so the run ends.
            phase = ++index < std::size(cases) ? SETUP : DONE;
            return phase != DONE;
          }
          case DONE:
            return false;
        }
        return false;
      },
      "+map demo");
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(player, nullptr) << "the local player entered play armed";
  // A run that ended early, for example because the shotgun was not found, stops in another phase
  // and fails here even with an empty failure list.
  EXPECT_EQ(phase, DONE);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  player->Release();
}

// The player owns its inventory: leaving the scene deletes it (a release alone
// left it alive for ever) and the held weapon lets go of its stock first.
TEST(PlayerWeapons, LeavingTheSceneDeletesTheInventory) {
  // One frame takes references and asks for the removal. Later frames wait until the player has
  // left the scene and then read what became of the inventory and the held weapon's stock.
  Application::SetFixedFrameStep(1000000 / 60);
  Player* player = nullptr;
  Inventory* inventory = nullptr;
  bool removed = false, left = false, deleted = false, forgotten = false, stockCleared = false;
  const int32_t status = RunWorld(
      [&](uint64_t) {
        Game* game = Game::Get();
        if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
        CorvaneTest::HoldCreatures(game);
        if (!player) {
          auto* candidate = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
          // A player without a held stock is not accepted, so the null read after the removal is a
          // real change.
          if (!candidate || !candidate->IsInScene() || !HeldStock(candidate)) return true;
          player = candidate;
          inventory = dynamic_cast<Inventory*>(player->GetInventory());
          if (!inventory) return false;
          // Held here so what the removal does to them can be read afterwards.
          player->AddRef();
          // This reference keeps the inventory's memory valid after it is deleted, which is what
          // allows IsDeleted to be asked later.
          inventory->AddRef();
          removed = SceneManager::Get()->Remove(player);
          return removed;
        }
        // Remove is only a request. The player leaves the scene in a later step, so this is polled
        // frame by frame.
        if (player->IsInScene()) return true;
        left = true;
        deleted = inventory->IsDeleted();
        // The player must also clear its own pointer, or it would go on pointing to a deleted
        // inventory.
        forgotten = player->GetInventory() == nullptr;
        stockCleared = HeldStock(player) == nullptr;
        return false;
      },
      "+map demo");
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(inventory, nullptr) << "the local player entered play armed";
  EXPECT_TRUE(removed);
  // The three results below are read only after the player has left, so they mean nothing if it
  // did not.
  ASSERT_TRUE(left) << "the player left the scene";
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(forgotten);
  EXPECT_TRUE(stockCleared) << "the held weapon lets go of the deleted stock";
  // Gives back the references taken before the removal, the inventory's first.
  inventory->Release();
  player->Release();
}

}  // namespace
