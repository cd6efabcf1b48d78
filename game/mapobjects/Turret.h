// A turret: a creature of type 22 that a player sets down or a level places,
// with its turret type. Its weapons and aiming come with the map objects' own code.
#pragma once
#include <cstdint>

#include "game/characters/Character.h"

class Turret : public Character {
  CV_CLASS(Turret, Character)
  CV_TYPE_NAME("Turret")
  CV_MASTER(Turret)

 public:
  static const char* const TURRET_TYPE_NAMES[];

  const char* GetClassName() const override { return "Turret"; }
  void RegisterProperties(const char* typeName) override;

  static void SetTurretTypeValue(Turret* turret, int32_t type);
  void SetTurretTypeCB(const Corvane::Variant* value, uint32_t element);
  int32_t GetTurretType() const { return m_iTurretType; }

 private:
  int32_t m_iTurretType = 0;
};
