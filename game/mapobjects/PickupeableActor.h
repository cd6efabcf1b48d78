// A pick-up lying in the level: what it gives (item type, weapon, grenade or
// power-up type, amount). It joins the game's item list while in a scene.
// Picking it up comes with the players.
#pragma once
#include <cstdint>

#include "engine/resources/GameActor.h"

class PickupeableActor : public Corvane::GameActor {
  CV_CLASS(PickupeableActor, Corvane::GameActor)
  CV_TYPE_NAME("PickupeableActor")
  CV_MASTER(PickupeableActor)

 public:
  static const char* const ITEM_TYPE_NAMES[];

  const char* GetClassName() const override { return "PickupeableActor"; }
  void RegisterProperties(const char* typeName) override;
  bool IsSaveable() const override { return m_bSaveableFlag; }
  void onAddToScene() override;
  void onRemoveFromScene() override;

  int32_t GetItemType() const { return m_iItemType; }
  int32_t GetWeaponType() const { return m_iWeaponType; }
  int32_t GetAmount() const { return m_iAmount; }

  void SetItemTypeCB(const Corvane::Variant* value, uint32_t element);

 private:
  int32_t m_iItemType = 0;
  int32_t m_iWeaponType = 0;
  int32_t m_iGrenadeType = 0;
  int32_t m_iPowerUpType = 0;
  int32_t m_iAmount = 1;
  bool m_bOnPickupRemove = true;
  bool m_bSaveableFlag = true;
};
