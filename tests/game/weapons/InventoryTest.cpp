// Ammunition stocks and the inventory: a new stock's first clip, the rule by
// which rounds are shared out, reloads, slots, grenades, the item list with
// its limit, FullAmmo from the weapon manager, and the script methods.
#include <gtest/gtest.h>

#include "WeaponsFixture.h"
#include "engine/foundation/LogCapture.h"

using namespace Corvane;
using namespace WeaponsTest;

namespace {

// Checks how an ammunition stock splits its rounds between clip and reserve, and how the inventory
// keeps such stocks by weapon key beside slots, grenades and named items. The first four tests run
// tables of cases on plain AmmoStock values, so they need no plugin. The later ones build an
// Inventory through the fixture and drive it directly or through its script methods, which answer
// in a Variant. In a reserve or a maximum, -1 means unlimited, and that value has to survive each
// operation tested here.
struct StockCase {
  const char* what;
  int32_t total, clipSize, maximum;  // made with Init
  int32_t clip, reserve;             // wanted
};

TEST(AmmoStocks, ANewStockLoadsItsFirstClip) {
  // The clip is loaded first and the reserve gets what is left: 25 rounds with clips of 10 give 10
  // and 15, while 7 rounds all go into the clip. An unlimited total still loads one full clip.
  // With a clip size of 0 nothing can be loaded, so all 30 rounds stay in the reserve.
  const StockCase cases[] = {
      {"full reserve", 200, 50, 200, 50, 150},
      {"two and a half clips", 25, 10, 100, 10, 15},
      {"less than a clip", 7, 10, 100, 7, 0},
      {"nothing", 0, 10, 100, 0, 0},
      {"unlimited", -1, 10, -1, 10, -1},
      {"clip size 0", 30, 0, 100, 0, 30},
  };
  for (const StockCase& c : cases) {
    AmmoStock stock;
    // Init takes total, clip size, weapon key, maximum. AddAmmoStock takes key, total, maximum,
    // clip size, so the two orders are easily mixed up.
    stock.Init(c.total, c.clipSize, 9, c.maximum);
    EXPECT_EQ(stock.iClip, c.clip) << c.what;
    EXPECT_EQ(stock.iReserve, c.reserve) << c.what;
    EXPECT_EQ(stock.iWeapon, 9);
  }
}

TEST(AmmoStocks, SetTotalKeepsWholeClipsInTheReserveAndCapsIt) {
  struct Case {
    const char* what;
    AmmoStock start;  // reserve, maximum, clip, clip size
    int32_t total;
    int32_t clip, reserve;
  };
  // SetTotal divides by the clip size: 85 / 16 is five whole clips, 80 rounds for the reserve, and
  // the remainder of 5 is loaded. An exact multiple such as 80 therefore leaves the clip empty.
  // The cap comes after the split: 37 gives 7 in the clip and 30 for the reserve, of which 20 are
  // kept and 10 are lost.
  const Case cases[] = {
      {"whole clips stay in the reserve", {40, 200, 10, 16, 1}, 80, 0, 80},
      {"the remainder goes into the clip", {40, 200, 10, 16, 1}, 85, 5, 80},
      {"capped reserve", {0, 20, 0, 10, 1}, 37, 7, 20},
      {"a clip above a maximum of 0 is filled", {0, 0, 0, 10, 1}, 5, 10, 0},
      {"clip size 0 takes nothing and divides nothing", {0, 100, 0, 0, 1}, 30, 0, 30},
      {"maximum -1 fills the clip, reserve unlimited", {50, -1, 3, 10, 1}, 7, 10, -1},
      {"an unlimited reserve changes only the clip", {-1, 100, 3, 10, 1}, 7, 7, -1},
      {"a negative total changes nothing", {40, 200, 10, 16, 1}, -1, 10, 40},
  };
  for (const Case& c : cases) {
    AmmoStock stock = c.start;
    stock.SetTotal(c.total);
    EXPECT_EQ(stock.iClip, c.clip) << c.what;
    EXPECT_EQ(stock.iReserve, c.reserve) << c.what;
  }
}

TEST(AmmoStocks, ARoundComesOutOfTheClipOnlyAndAnEmptyClipWaitsForTheReload) {
  struct Case {
    const char* what;
    AmmoStock start;  // reserve, maximum, clip, clip size
    bool taken;
    int32_t clip, reserve;
  };
  // Taking a round never draws on the reserve, not even an unlimited one. Once the clip is at 0,
  // TakeRound answers false and leaves both numbers alone until a reload.
  const Case cases[] = {
      {"one of several", {20, 60, 3, 6, 1}, true, 2, 20},
      {"the last round empties the clip", {20, 60, 1, 6, 1}, true, 0, 20},
      {"an empty clip gives nothing", {20, 60, 0, 6, 1}, false, 0, 20},
      {"an unlimited reserve too", {-1, -1, 0, 6, 1}, false, 0, -1},
  };
  for (const Case& c : cases) {
    AmmoStock stock = c.start;
    EXPECT_EQ(stock.TakeRound(), c.taken) << c.what;
    EXPECT_EQ(stock.iClip, c.clip) << c.what;
    EXPECT_EQ(stock.iReserve, c.reserve) << c.what;
  }
}

TEST(AmmoStocks, AReloadDropsTheRoundsLeftInTheClip) {
  struct Case {
    AmmoStock start;
    int32_t clip, reserve;
  };
  // The old clip is thrown away, not returned: 100 in reserve less a clip of 16 leaves 84, and the
  // 10 loaded rounds are gone. With an empty reserve a reload even empties the clip. A full clip
  // is the exception: nothing is dropped or drawn, so 40 stays 40 and does not become 24.
  const Case cases[] = {
      {{100, 200, 10, 16, 1}, 16, 84},
      {{0, 200, 10, 16, 1}, 0, 0},
      {{5, 200, 2, 16, 1}, 5, 0},
      {{-1, -1, 1, 3, 1}, 3, -1},
      {{40, 200, 16, 16, 1}, 16, 40},
  };
  for (const Case& c : cases) {
    AmmoStock stock = c.start;
    stock.Reload();
    EXPECT_EQ(stock.iClip, c.clip);
    EXPECT_EQ(stock.iReserve, c.reserve);
  }
}

class InventoryTest : public WeaponTree {
 protected:
  // Gives null when the lookup yields no Inventory, so a test should assert the result before
  // using it. Only a real inventory is entered in m_aMade.
  Inventory* Make() {
    auto* inventory = dynamic_cast<Inventory*>(GetPluginByName("Inventory"));
    if (inventory) m_aMade.push_back(inventory);
    return inventory;
  }
  // Calls the script form of a method with exactly one argument, as the methods require. A name
  // other than the three below calls nothing, and the answer then comes from an untouched Variant.
  static bool CallBool(Inventory* inventory, const char* method, const char* name) {
    Variant result, arg(name);
    if (std::string(method) == "Has") inventory->HasFN(&result, 1, &arg);
    if (std::string(method) == "Remove") inventory->RemoveFN(&result, 1, &arg);
    if (std::string(method) == "Add") inventory->AddFN(&result, 1, &arg);
    return result.ToBool();
  }
};

TEST_F(InventoryTest, StocksAndSlots) {
  Inventory* inventory = Make();
  ASSERT_NE(inventory, nullptr);
  EXPECT_EQ(inventory->GetGrenadeCount(), 5);
  EXPECT_EQ(inventory->GetFreeWeaponSlot(), 0);
  EXPECT_EQ(inventory->FindAmmo(3), nullptr);
  AmmoStock* stock = inventory->AddAmmoStock(3, 200, 200, 50);
  EXPECT_EQ(inventory->FindAmmo(3), stock);
  EXPECT_EQ(stock->iClip, 50);
  EXPECT_FALSE(inventory->RemoveAmmoStock(4));
  EXPECT_EQ(inventory->GetStockCount(), 1u);
  EXPECT_TRUE(inventory->RemoveAmmoStock(3));
  EXPECT_EQ(inventory->GetStockCount(), 0u);
  // Without a game the default weapon key is 0.
  EXPECT_EQ(inventory->SetWeaponSlot(0), 0);
  EXPECT_EQ(inventory->SetWeaponSlot(12), 1);
  // Two slots exist and both are taken by now, so a third weapon is refused with -1 and replaces
  // neither.
  EXPECT_EQ(inventory->SetWeaponSlot(13), -1);
  EXPECT_EQ(inventory->GetFreeWeaponSlot(), -1);
  EXPECT_EQ(inventory->GetSlotWeapon(1), 12);
  EXPECT_EQ(inventory->GetSlotWeapon(2), -1);
  EXPECT_EQ(inventory->FindWeaponSlot(12), 1);
  EXPECT_EQ(inventory->FindWeaponSlot(13), -1);
  inventory->RefillGrenades(0);
  EXPECT_EQ(inventory->GetGrenadeCount(), 5);
  inventory->RefillGrenades(2);
  EXPECT_EQ(inventory->GetGrenadeType(), 2);
  EXPECT_EQ(inventory->GetGrenadeCount(), 5);
  // Four of the five grenades are used up first. A refused type that refilled anyway would show as
  // 5 where 1 is expected.
  for (int32_t i = 0; i < 4; ++i) inventory->TakeGrenade();
  for (int32_t bad : {4, -1, 1000}) {
    Corvane::Test::ScopedLogCapture log;
    inventory->RefillGrenades(bad);
    EXPECT_TRUE(log.Contains("grenade type " + std::to_string(bad), LOG_ERROR)) << bad;
    EXPECT_EQ(inventory->GetGrenadeType(), 2) << "a type past the table is refused";
    EXPECT_EQ(inventory->GetGrenadeCount(), 1);
  }
}

TEST_F(InventoryTest, ItemsKeepTheirOrderRulesAndTheListLimit) {
  Inventory* inventory = Make();
  for (const char* name : {"red key", "map", "blue key"}) CallBool(inventory, "Add", name);
  // Adding an item already held leaves the list as it was, hence a count of 3 after four calls.
  CallBool(inventory, "Add", "map");
  EXPECT_EQ(inventory->GetItemCount(), 3);
  EXPECT_FALSE(CallBool(inventory, "Has", "Red Key")) << "names compare exactly";
  EXPECT_TRUE(CallBool(inventory, "Remove", "red key"));
  EXPECT_FALSE(CallBool(inventory, "Remove", "red key"));
  EXPECT_TRUE(CallBool(inventory, "Has", "blue key"));
  EXPECT_EQ(inventory->GetItemCount(), 2);
  Variant result;
  // The argument pointer is null here, so HasFN has to check the count before it reads an
  // argument.
  inventory->HasFN(&result, 0, nullptr);
  EXPECT_FALSE(result.ToBool()) << "not exactly one argument";

  // Starts at the two items still held, so the loop ends exactly at the limit.
  for (int i = inventory->GetItemCount(); i < Inventory::MAX_ITEMS; ++i)
    EXPECT_TRUE(inventory->AddItem(String(("item " + std::to_string(i)).c_str())));
  // The expected message is a warning, so the threshold is set to info first. The capture begins
  // after the filling and covers the refused item alone.
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  EXPECT_FALSE(inventory->AddItem(String("one too many")));
  EXPECT_TRUE(log.Contains("the item list is full", LOG_WARNING));
  EXPECT_EQ(inventory->GetItemCount(), Inventory::MAX_ITEMS);
  EXPECT_FALSE(CallBool(inventory, "Has", "one too many"));
}

TEST_F(InventoryTest, FullAmmoTwiceGivesTheSameStocks) {
  Weapon* pistol = MakeWeapon("pistol");
  Weapon* rifle = MakeWeapon("rifle");
  Weapon* claws = MakeWeapon("claws");
  Set(rifle, "MaxAmmo", Variant(int32_t(90)));
  Set(rifle, "ClipAmmo", Variant(int32_t(30)));
  Set(claws, "Usable", Variant(false));
  Inventory* inventory = Make();
  // Key 1234 belongs to none of the three weapons. FullAmmo has to drop this stock, which shows
  // that it rebuilds the list instead of adding to it.
  inventory->AddAmmoStock(1234, 5, 5, 5);
  // The second round would reveal stocks that are doubled or topped up past the first result. The
  // rifle's 90 rounds split into 30 and 60 both times.
  for (int round = 0; round < 2; ++round) {
    inventory->FullAmmo();
    EXPECT_EQ(inventory->GetStockCount(), 2u) << "round " << round;
    EXPECT_EQ(inventory->FindAmmo(1234), nullptr);
    EXPECT_EQ(inventory->FindAmmo(claws->GetSerial()), nullptr);
    ASSERT_NE(inventory->FindAmmo(rifle->GetSerial()), nullptr);
    EXPECT_EQ(inventory->FindAmmo(rifle->GetSerial())->iClip, 30);
    EXPECT_EQ(inventory->FindAmmo(rifle->GetSerial())->iReserve, 60);
    EXPECT_EQ(inventory->FindAmmo(pistol->GetSerial())->iReserve, 150);
    EXPECT_EQ(inventory->GetSlotWeapon(1), pistol->GetSerial()) << "the first other usable weapon in list order";
  }
}

TEST_F(InventoryTest, AddAmmoSharesTheNewTotalOut) {
  Inventory* inventory = Make();
  AmmoStock* stock = inventory->AddAmmoStock(5, 50, 200, 16);
  // Init would have split the 50 rounds into 16 and 34. Setting 10 and 40 keeps the total at 50,
  // so the 35 added below make 85.
  stock->iClip = 10;
  stock->iReserve = 40;
  std::vector<Variant> args = {Variant(int32_t(5)), Variant(int32_t(35))};
  Variant result;
  inventory->AddAmmoFN(&result, 2, args.data());
  EXPECT_EQ(stock->iClip, 5) << "85 rounds: five whole clips in the reserve, the rest in the clip";
  EXPECT_EQ(stock->iReserve, 80);
  // 85 - 1000 is below 0, which SetTotal ignores, so the call does not even empty the stock.
  inventory->AddAmmo(5, -1000);
  EXPECT_EQ(stock->GetTotal(), 85) << "a total below 0 changes nothing";
  // Ammunition for a key without a stock is dropped, and no stock is created for it.
  inventory->AddAmmo(6, 10);
  EXPECT_EQ(inventory->FindAmmo(6), nullptr);
  // With a maximum of -1 the amount added does not matter: a single round leaves a full clip and
  // an unlimited reserve.
  AmmoStock* endless = inventory->AddAmmoStock(7, 10, -1, 4);
  inventory->AddAmmo(7, 1);
  EXPECT_EQ(endless->iReserve, -1);
  EXPECT_EQ(endless->iClip, 4);
}

}  // namespace
