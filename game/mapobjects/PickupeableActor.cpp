#include "game/mapobjects/PickupeableActor.h"

#include "game/app/Game.h"

using namespace Corvane;

const char* const PickupeableActor::ITEM_TYPE_NAMES[] = {"None",
                                                         "HP+20",
                                                         "HP+50",
                                                         "HP+100",
                                                         "Live",
                                                         "UltraCharge",
                                                         "Money",
                                                         "Weapon",
                                                         "PowerUp",
                                                         "Grenade",
                                                         "Turret/Sniper_Rifle",
                                                         "Turret/Flamethrower",
                                                         "Turret/Minigun",
                                                         "Turret/Tesla",
                                                         "Turret/Rocket",
                                                         nullptr};

void PickupeableActor::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Pickup"));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "ItemType", CV_OFFSET(m_iItemType), 1,
                                          MakeSetter(&PickupeableActor::SetItemTypeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "WeaponType", CV_OFFSET(m_iWeaponType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "GrenadeType", CV_OFFSET(m_iGrenadeType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "PowerUpType", CV_OFFSET(m_iPowerUpType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "Amount", CV_OFFSET(m_iAmount), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "OnPickupRemove", CV_OFFSET(m_bOnPickupRemove), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Saveable", CV_OFFSET(m_bSaveableFlag), 1));
  m_iItemType = m_iWeaponType = m_iGrenadeType = m_iPowerUpType = 0;
  m_iAmount = 1;
  m_bOnPickupRemove = true;
  m_bSaveableFlag = true;
}

void PickupeableActor::SetItemTypeCB(const Variant* value, uint32_t) {
  if (!value) return;
  const int32_t type = value->ToEnum(ITEM_TYPE_NAMES);
  // Item types run 0..14; others leave the pick-up as it is.
  if (type >= 0 && type <= 14) m_iItemType = type;
}

void PickupeableActor::onAddToScene() {
  GameActor::onAddToScene();
  if (Game* game = Game::Get()) game->RegisterItem(this);
}

void PickupeableActor::onRemoveFromScene() {
  if (Game* game = Game::Get()) game->UnRegisterItem(this);
  GameActor::onRemoveFromScene();
}
