// A player's inventory: one ammunition stock per weapon it has, the two
// weapon slots it switches between, its grenades and a list of named items
// (keys, quest objects) that scripts test and change.
#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/String.h"

// The ammunition of one weapon.
struct AmmoStock {
  int32_t iReserve = 0;   // rounds outside the clip; -1 unlimited
  int32_t iMaximum = 0;   // largest reserve; -1 none (and unlimited)
  int32_t iClip = 0;      // rounds in the clip
  int32_t iClipSize = 0;  // rounds a full clip holds; -1 when given negative
  int32_t iWeapon = -1;   // serial number of the weapon

  // A new stock of total rounds with its first clip loaded from them.
  void Init(int32_t total, int32_t clipSize, int32_t weaponKey, int32_t maximum);
  // Shares total rounds out: the clip takes the remainder after whole clips
  // (none for a clip size of 0), the reserve the rest up to the maximum; a
  // clip larger than the maximum is filled to the clip size, so a maximum of
  // -1 fills the clip and makes the reserve unlimited. An unlimited reserve
  // stays so. A negative total changes nothing.
  void SetTotal(int32_t total);
  // Clip and reserve, the reserve counted as 0 when unlimited.
  int32_t GetTotal() const { return iClip + (iReserve > 0 ? iReserve : 0); }
  // A full clip from the reserve; the rounds left in the clip are dropped.
  void Reload();
  // One round out of the clip; false (nothing taken) while the clip is empty.
  // An emptied clip waits for a reload.
  bool TakeRound();

 private:
  // The clip from a reserve that is not unlimited: what fits, the rest stays.
  void LoadClip();
};

class Inventory : public Corvane::PluginNode {
  CV_CLASS(Inventory, Corvane::PluginNode)
  CV_TYPE_NAME("Inventory")
  CV_MASTER(Inventory)

 public:
  static constexpr int32_t MAX_ITEMS = 32;
  static constexpr int32_t MAX_GRENADES = 5;
  static constexpr int32_t GRENADE_TYPES = 4;  // Standard, Burn, Freeze, Stun

  Inventory();
  ~Inventory() override;

  const char* GetClassName() const override { return "Inventory"; }
  void RegisterProperties(const char* typeName) override;

  AmmoStock* FindAmmo(int32_t weaponKey);
  AmmoStock* AddAmmoStock(int32_t weaponKey, int32_t total, int32_t maximum, int32_t clipSize);
  bool RemoveAmmoStock(int32_t weaponKey);
  size_t GetStockCount() const { return m_mStocks.size(); }
  int32_t GetFreeWeaponSlot() const;
  int32_t GetSlotWeapon(int32_t index) const;
  int32_t FindWeaponSlot(int32_t weaponKey) const;
  // The default weapon into slot 0 (0); another into an empty slot 1 (1); else -1.
  int32_t SetWeaponSlot(int32_t weaponKey);
  // The weapon into slot 0 or 1; the stock of a weapon pushed out (and filed
  // nowhere else) goes with it. False for another slot.
  bool FileWeapon(int32_t index, int32_t weaponKey);
  void ClearAmmo();
  void RefillGrenades(int32_t grenadeType);
  int32_t GetGrenadeType() const { return m_iGrenadeType; }
  int32_t GetGrenadeCount() const { return m_iGrenadeCount; }
  // One grenade fewer; false when none is left.
  bool TakeGrenade() {
    if (m_iGrenadeCount <= 0) return false;
    --m_iGrenadeCount;
    return true;
  }
  bool HasItem(const Corvane::String& name) const;
  // False (a warning logged) when the list is full.
  bool AddItem(const Corvane::String& name);
  bool RemoveItem(const Corvane::String& name);
  int32_t GetItemCount() const { return m_iItemCount; }
  // Every usable weapon of the weapon manager gets a full stock; the slots follow.
  void FullAmmo();
  // Clip + reserve (0 when unlimited) + amount shared out again; nothing without a stock.
  void AddAmmo(int32_t weaponKey, int32_t amount);

  // The default weapon key of the match (the game's, 0 without a game).
  static int32_t GetDefaultWeaponKey();

  Corvane::Variant* HasFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RemoveFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* AddFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* AddAmmoFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* FullAmmoFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

 private:
  std::map<int32_t, std::unique_ptr<AmmoStock>> m_mStocks;
  int32_t m_iGrenadeType = 0;
  int32_t m_iGrenadeCount = 0;
  int32_t m_aWeaponSlots[2] = {-1, -1};
  int32_t m_iItemCount = 0;
  Corvane::String m_aItems[MAX_ITEMS];
};
