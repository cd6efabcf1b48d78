// What the damage model reads of a weapon and of a hit record. Weapons sit
// above characters: they fill these values and answer hit records through
// the IWeaponHits slot they install at start-up.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"

enum DamageType : int32_t {
  DT_NORMAL = 0,
  DT_FIRE = 1,
  DT_FREEZE = 2,
  DT_ELECTRIC = 3,
  DT_TRANQUILIZER = 4,
  DT_BLEEDING = 5,
  DT_RADIOACTIVE = 6,
  DT_FLINCH = 7,
  DT_KNOCK_BACK = 8,
};

struct DamageWeapon {
  bool bMelee = false;
  int32_t iDamageType = DT_NORMAL;
  bool bContinuous = false;
  float fDamage = 0.0f;
  float fDamageTypeValue = 0.0f;
  float fFriendlyFireFactor = 0.0f;
  // 0 enemies only, 1 everybody, 2 allies only.
  int32_t iFireConfiguration = 0;
  int32_t iNetworkID = -1;
  float fRepelForce = 0.0f;
  bool bHasDamageFX = false;
  float fRange = 0.0f;
};

// One hit as the struck character sees it.
struct WeaponHit {
  DamageWeapon weapon;
  Corvane::Vector3 vPoint{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 vDirection{0.0f, 0.0f, 1.0f};
  int32_t iAttackerId = -1;
  // Detonations, beams and sprays: the direction runs from vSource to the
  // struck character, not along vDirection.
  bool bFromSource = false;
  Corvane::Vector3 vSource{0.0f, 0.0f, 0.0f};
};

class IWeaponHits {
 public:
  virtual ~IWeaponHits() = default;
  // Reads the hit record of the given kind; false when it holds no weapon.
  virtual bool DescribeHit(int32_t kind, void* record, WeaponHit* out) = 0;
};

inline IWeaponHits* GetWeaponHits() { return Corvane::ServiceSlot<IWeaponHits>::Get(); }
