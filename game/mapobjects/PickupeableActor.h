// A pick-up lying in the level: what it gives (item type, weapon, grenade or
// power-up type, amount). While enabled it spins and bobs and a player
// character within 1.5 m takes it (the host or the offline game decides);
// taken, it switches off and comes back after ReSpawnTime, or leaves the scene
// when it was dropped; an available one switches off after TimeToLive.
#pragma once
#include <cstdint>
#include <string>

#include "game/mapobjects/MapActor.h"

class Character;

// The pick-ups' network messages (the networking fills it in): 130, a pick
// the host decided, and 135, a power-up granted to the players of a mask.
class IPickupMessages {
 public:
  virtual ~IPickupMessages() = default;
  virtual void SendPickItem(int32_t pickupId, int32_t pickerId, int32_t itemType, int32_t weaponSlot) = 0;
  virtual void SendGrantPowerUp(int32_t powerUpType, uint8_t playerMask) = 0;
};

class PickupeableActor : public MapActor {
  CV_CLASS(PickupeableActor, MapActor)
  CV_TYPE_NAME("PickupeableActor")
  CV_MASTER(PickupeableActor)

 public:
  static constexpr int32_t ITEM_TYPE_COUNT = 15;
  static constexpr int32_t ITEM_WEAPON = 7, ITEM_POWER_UP = 8, ITEM_GRENADE = 9;
  static constexpr int32_t WEAPON_TYPE_COUNT = 17;
  static constexpr int32_t POWER_UP_TYPE_COUNT = 12;
  static constexpr int32_t GRENADE_TYPE_COUNT = 4;
  // Squared ground distance within which a player takes the pick-up.
  static constexpr float PICK_RADIUS_SQUARED = 2.25f;
  static const char* const ITEM_TYPE_NAMES[];
  static const char* const POWER_UP_TYPE_NAMES[];
  static const char* const GRENADE_TYPE_NAMES[];

  const char* GetClassName() const override { return "PickupeableActor"; }
  void RegisterProperties(const char* typeName) override;
  bool IsSaveable() const override { return m_bSaveableFlag; }
  void UpdateLogic() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;
  void Restart() override;

  // Gives the item to the picker; slot -1 lets the pick-up choose. Whether it was taken.
  bool PickItem(Character* picker, int32_t itemType, int32_t slot, bool forced);
  // Steps the timers and the picking by seconds.
  void Step(float seconds);

  int32_t GetItemType() const { return m_iItemType; }
  int32_t GetWeaponType() const { return m_iWeaponType; }
  int32_t GetPowerUpType() const { return m_iPowerUpType; }
  int32_t GetGrenadeType() const { return m_iGrenadeType; }
  int32_t GetAmount() const { return m_iAmount; }
  bool IsEnabled() const { return m_bEnabled; }
  bool IsRespawnPending() const { return m_bRespawnPending; }
  bool IsDrop() const { return m_bIsDrop; }
  void SetIsDrop(bool drop) { m_bIsDrop = drop; }
  bool IsHealthNoticeShown() const { return m_bHealthNoticeShown; }

  void SetItemType(int32_t type);
  static void SetItemTypeValue(PickupeableActor* pickup, int32_t type);
  static void SetWeaponTypeValue(PickupeableActor* pickup, int32_t type);
  static void SetPowerUpTypeValue(PickupeableActor* pickup, int32_t type);
  static void SetGrenadeTypeValue(PickupeableActor* pickup, int32_t type);
  // The player-slot mask of the last power-up granted here (135's mask).
  uint8_t GetLastGrantMask() const { return m_uLastGrantMask; }
  // The weapon slot the last weapon pick used (-1 none).
  int32_t GetLastWeaponSlot() const { return m_iLastWeaponSlot; }
  // Percent of the maximum health an item type 1-3 gives; 0 for others.
  static int32_t HealthPercent(int32_t itemType);
  // Notice colours.
  static const Corvane::Vector4 GREEN, BLUE, LIGHT_BLUE, WHITE;
  static void SetEnabledValue(PickupeableActor* pickup, bool enabled);
  void SetItemTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetEnabledCB(const Corvane::Variant* value, uint32_t element);
  void SetWeaponTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetPowerUpTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetGrenadeTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetTimeToLiveCB(const Corvane::Variant* value, uint32_t element);

 private:
  // The player slot whose character the picker is, or -1.
  static int32_t PlayerSlotOf(Character* picker);
  // The visuals of the item type into resource slots 0 and 1 (slot 0 only when onlyFirst).
  void SetVisuals(bool onlyFirst);
  void ClearSlot(uint32_t slot);
  void SetSlotByName(uint32_t slot, int32_t kind, const char* name);
  // The notice over the picker, for the local player only.
  void Notice(Character* picker, bool local, const std::string& text, const Corvane::Vector4& colour);
  static void PlaySoundAt(const char* name, const Corvane::Vector3& at);
  // The kinds of item pick: whether it was taken.
  bool PickWeapon(Character* picker, bool local, int32_t slot);
  bool PickPowerUp(Character* picker, bool local, bool forced);
  bool PickGrenade(Character* picker, bool local);
  bool PickTurret(Character* picker, bool local, int32_t itemType);
  void SendEnabledEvent();
  // After a new weapon, power-up or grenade kind: the item type is applied
  // again when it is the one that kind belongs to.
  void ReapplyItemType(int32_t concerned);
  // An enum value of names within 0..count-1 into field; false (logged) otherwise.
  bool SetBounded(const Corvane::Variant* value, const char* const* names, int32_t count, const char* what,
                  int32_t* field);

  bool m_bInitialState = true;
  bool m_bEnabled = true;
  float m_fReSpawnTime = -1.0f;
  float m_fTimeToLive = -1.0f;
  bool m_bOnPickupRemove = false;
  Corvane::String m_sOnPickupScript;
  Corvane::String m_sOnEnterScript;
  int32_t m_iItemType = 0;
  int32_t m_iWeaponType = 0;
  int32_t m_iPowerUpType = 0;
  int32_t m_iGrenadeType = 0;
  int32_t m_iAmount = 1;
  bool m_bSaveableFlag = true;

  int64_t m_iPickupTimer = 0;
  bool m_bIsDrop = false;
  bool m_bHealthNoticeShown = false;
  bool m_bHandsNoticeShown = false;
  float m_fNoticeTimer = 0.0f;
  bool m_bRespawnPending = false;
  uint8_t m_uLastGrantMask = 0;
  int32_t m_iLastWeaponSlot = -1;
};
