#include "game/mapobjects/Turret.h"

using namespace Corvane;

const char* const Turret::TURRET_TYPE_NAMES[] = {"Sniper_Rifle", "Flamethrower", "Minigun", "Tesla", "Rocket",
                                                 nullptr};

void Turret::RegisterProperties(const char* typeName) {
  Character::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Turret"));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "TurretType", CV_OFFSET(m_iTurretType), 1,
                                          MakeSetter(&Turret::SetTurretTypeCB)));
  m_iTurretType = 0;
}

void Turret::SetTurretTypeValue(Turret* turret, int32_t type) {
  if (!turret) return;
  const Variant value = Variant::Enum(type);
  turret->SetTurretTypeCB(&value, 0);
}

void Turret::SetTurretTypeCB(const Variant* value, uint32_t) {
  if (!value) return;
  const int32_t type = value->ToEnum(TURRET_TYPE_NAMES);
  if (type >= 0 && type < 5) m_iTurretType = type;
}
