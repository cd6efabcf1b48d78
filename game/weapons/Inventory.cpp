/*
 * Keeps a player's ammunition, two weapon slots, grenades and named items, and gives scripts
 * handlers that check the argument count and forward to the plain methods. Stocks and slots share
 * the weapon key but are filled separately: adding a stock files no weapon and filing a weapon
 * makes no stock, so FullAmmo does both. Rounds move from reserve to clip in Init and Reload,
 * leave the clip one at a time, and AddAmmo shares the whole sum out anew.
 */
#include "game/weapons/Inventory.h"

#include <algorithm>

#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "game/app/Game.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;

// ---------------------------------------------------------------------------
// AmmoStock

void AmmoStock::Init(int32_t total, int32_t clipSize, int32_t weaponKey, int32_t maximum) {
  iReserve = total < 0 ? -1 : total;
  iMaximum = maximum < 0 ? -1 : maximum;
  iClipSize = clipSize < 0 ? -1 : clipSize;
  iWeapon = weaponKey;
  iClip = 0;
  // An unlimited reserve has nothing to subtract from, so its clip is just set to the clip size. A
  // limited one pays for the clip: 100 rounds with a clip of 30 leave 30 loaded and 70 in reserve.
  if (iReserve >= 0 && iClipSize != 0)
    LoadClip();
  else
    iClip = iClipSize;
}

void AmmoStock::LoadClip() {
  // Without a clip size the whole reserve goes into the clip.
  iClip = iClipSize < 0 ? iReserve : std::min(iReserve, iClipSize);
  iReserve -= iClip;
}

// With a clip size of 30 and a maximum of 50, a total of 70 gives a clip of 10 and a reserve of
// 60, which is then cut to 50.
void AmmoStock::SetTotal(int32_t total) {
  if (total < 0) return;
  // Whole clips stay in the reserve and the remainder goes into the clip; a
  // clip of size 0 holds nothing (and divides nothing).
  iClip = iClipSize != 0 ? total % iClipSize : 0;
  if (iReserve != -1) iReserve = total - iClip;
  if (iMaximum < iClip) iClip = iClipSize;
  if (iMaximum < iReserve) iReserve = iMaximum;
}

void AmmoStock::Reload() {
  // A clip of negative size never counts as full.
  const bool full = iClipSize >= 0 && iClip >= iClipSize;
  if (iReserve >= 0 && !full) {
    LoadClip();
    return;
  }
  if (iClipSize >= 0) iClip = iClipSize;
}

bool AmmoStock::TakeRound() {
  if (iClip <= 0) return false;
  --iClip;
  return true;
}

// ---------------------------------------------------------------------------
// Inventory

Inventory::Inventory() { RefillGrenades(0); }

Inventory::~Inventory() = default;

void Inventory::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Methods"));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "Has", "BOOL", 1, MakeHandler(&Inventory::HasFN)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "Remove", "BOOL", 1, MakeHandler(&Inventory::RemoveFN)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "Add", "VOID", 1, MakeHandler(&Inventory::AddFN)));
  RegisterFunction(typeName, FunctionInfo("(INT,INT)", "AddAmmo", "VOID", 2, MakeHandler(&Inventory::AddAmmoFN)));
  RegisterFunction(typeName, FunctionInfo("()", "FullAmmo", "VOID", 0, MakeHandler(&Inventory::FullAmmoFN)));
}

int32_t Inventory::GetDefaultWeaponKey() {
  Game* game = Game::Get();
  return game ? game->GetDefaultWeaponKey() : 0;
}

AmmoStock* Inventory::FindAmmo(int32_t weaponKey) {
  auto it = m_mStocks.find(weaponKey);
  return it == m_mStocks.end() ? nullptr : it->second.get();
}

// The map owns the stock. A stock already kept under this key is destroyed, so pointers to it from
// FindAmmo or an earlier call must not be used afterwards.
AmmoStock* Inventory::AddAmmoStock(int32_t weaponKey, int32_t total, int32_t maximum, int32_t clipSize) {
  auto stock = std::make_unique<AmmoStock>();
  stock->Init(total, clipSize, weaponKey, maximum);
  AmmoStock* made = stock.get();
  m_mStocks[weaponKey] = std::move(stock);
  return made;
}

bool Inventory::RemoveAmmoStock(int32_t weaponKey) { return m_mStocks.erase(weaponKey) != 0; }

int32_t Inventory::GetFreeWeaponSlot() const {
  for (int32_t i = 0; i < 2; ++i)
    if (m_aWeaponSlots[i] == -1) return i;
  return -1;
}

int32_t Inventory::GetSlotWeapon(int32_t index) const {
  return index == 0 || index == 1 ? m_aWeaponSlots[index] : -1;
}

// Searching for -1 finds the first empty slot, as -1 marks one.
int32_t Inventory::FindWeaponSlot(int32_t weaponKey) const {
  for (int32_t i = 0; i < 2; ++i)
    if (m_aWeaponSlots[i] == weaponKey) return i;
  return -1;
}

bool Inventory::FileWeapon(int32_t index, int32_t weaponKey) {
  if (index != 0 && index != 1) return false;
  const int32_t old = m_aWeaponSlots[index];
  m_aWeaponSlots[index] = weaponKey;
  // Filing the same weapon again keeps its stock, and so does a weapon that the other slot still
  // holds.
  if (old != -1 && old != weaponKey && m_aWeaponSlots[1 - index] != old) RemoveAmmoStock(old);
  return true;
}

// Slot 1 is never overwritten here: a second weapon gets -1 even if it is the one already filed
// there.
int32_t Inventory::SetWeaponSlot(int32_t weaponKey) {
  if (weaponKey == GetDefaultWeaponKey()) {
    m_aWeaponSlots[0] = weaponKey;
    return 0;
  }
  if (m_aWeaponSlots[1] == -1) {
    m_aWeaponSlots[1] = weaponKey;
    return 1;
  }
  return -1;
}

// The default weapon is back in slot 0 but has no stock until one is added.
void Inventory::ClearAmmo() {
  m_mStocks.clear();
  m_aWeaponSlots[1] = -1;
  m_aWeaponSlots[0] = GetDefaultWeaponKey();
}

void Inventory::RefillGrenades(int32_t grenadeType) {
  if (grenadeType < 0 || grenadeType >= GRENADE_TYPES) {
    CV_LOG(LOG_ERROR, "Inventory::RefillGrenades->ERROR: %s", "grenade type %d is not 0..%d; the grenades stay",
           grenadeType, GRENADE_TYPES - 1);
    return;
  }
  // Grenades of another type are not carried over. The count then ends at the maximum whatever was
  // left: 2 + 5 is cut to 5.
  if (grenadeType != m_iGrenadeType) m_iGrenadeCount = 0;
  m_iGrenadeType = grenadeType;
  m_iGrenadeCount = std::min(m_iGrenadeCount + MAX_GRENADES, MAX_GRENADES);
}

bool Inventory::HasItem(const String& name) const {
  for (int32_t i = 0; i < m_iItemCount; ++i)
    if (m_aItems[i] == name) return true;
  return false;
}

bool Inventory::AddItem(const String& name) {
  if (HasItem(name)) return true;
  if (m_iItemCount >= MAX_ITEMS) {
    CV_LOG(LOG_WARNING, "Inventory::AddItem(160)->Warning: %s", "the item list is full; \"%s\" is not added",
           name.c_str());
    return false;
  }
  m_aItems[m_iItemCount++] = name;
  return true;
}

bool Inventory::RemoveItem(const String& name) {
  for (int32_t i = 0; i < m_iItemCount; ++i) {
    if (!(m_aItems[i] == name)) continue;
    // The last item fills the gap, so the list stays dense but its order changes. One match is
    // enough because AddItem stores no name twice.
    m_aItems[i] = m_aItems[m_iItemCount - 1];
    m_aItems[--m_iItemCount] = String();
    return true;
  }
  return false;
}

void Inventory::FullAmmo() {
  ClearAmmo();
  WeaponManager* manager = WeaponManager::Get();
  if (!manager) return;
  for (Resource* resource : manager->CopyResources()) {
    Weapon* weapon = dynamic_cast<Weapon*>(resource);
    // The clearing above means a stock found here was made earlier in this loop, so a repeated
    // serial number is passed over.
    if (!weapon || !weapon->IsUsable() || FindAmmo(weapon->GetSerial())) continue;
    AddAmmoStock(weapon->GetSerial(), weapon->GetMaxAmmo(), weapon->GetMaxAmmo(), weapon->GetClipAmmo());
    // The first weapon other than the default takes slot 1; later ones keep their stock but get no
    // slot.
    SetWeaponSlot(weapon->GetSerial());
  }
}

void Inventory::AddAmmo(int32_t weaponKey, int32_t amount) {
  AmmoStock* stock = FindAmmo(weaponKey);
  if (!stock) return;
  // The sum is made in 64 bits so that it cannot overflow. A result below zero or beyond 32 bits
  // leaves the stock as it was, and a negative amount takes rounds away.
  const int64_t total = int64_t(stock->GetTotal()) + amount;
  if (total < 0 || total > INT32_MAX) return;
  stock->SetTotal(static_cast<int32_t>(total));
}

Variant* Inventory::HasFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(argc == 1 && HasItem(argv[0].ToString()));
  return result;
}

Variant* Inventory::RemoveFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(argc == 1 && RemoveItem(argv[0].ToString()));
  return result;
}

// The result is left untouched, so a script does not learn here that the list was full.
Variant* Inventory::AddFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 1) AddItem(argv[0].ToString());
  return result;
}

Variant* Inventory::AddAmmoFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc >= 2) AddAmmo(argv[0].ToInt(), argv[1].ToInt());
  return result;
}

Variant* Inventory::FullAmmoFN(Variant* result, uint32_t, Variant*) {
  FullAmmo();
  return result;
}
