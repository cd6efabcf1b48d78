// What the damage model reads of a weapon and of a hit record. Weapons sit
// above characters: they fill these values, answer hit records through the
// IWeaponHits slot and fire for characters through ICharacterWeapons, both
// installed at start-up.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class Entity;
class GameActor;
class PluginNode;
class Scriptable;
}  // namespace Corvane

class Character;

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

// How a damage effect is turned: along the hit, against it, or not at all.
enum DamageOrientation : int32_t {
  DO_KEEP = 0,
  DO_HIT_NORMAL = 1,
  DO_IDENTITY = 2,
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
  float fRange = 0.0f;
  bool bHasDamageFX = false;
  // The damage effect: its template, whether several may ride on one
  // character, whether it rides at all, and how it is turned.
  Corvane::PluginNode* pDamageFX = nullptr;
  bool bAccumDamageFX = true;
  bool bAttachDamageFX = true;
  int32_t iDamageOrientation = DO_KEEP;
  // The weapon itself, handed back to the weapons for its effects.
  Corvane::PluginNode* pSource = nullptr;
};

// One hit as the struck character sees it.
struct WeaponHit {
  DamageWeapon weapon;
  // A detonation may come without a weapon.
  bool bHasWeapon = true;
  Corvane::Vector3 vPoint{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 vDirection{0.0f, 0.0f, 1.0f};
  // A beam's origin.
  Corvane::Vector3 vOrigin{0.0f, 0.0f, 0.0f};
  int32_t iAttackerId = -1;
};

class IWeaponHits {
 public:
  virtual ~IWeaponHits() = default;
  // Reads the hit record of the given kind; false when it cannot be read.
  virtual bool DescribeHit(int32_t kind, void* record, WeaponHit* out) = 0;
  // The weapon's impact sound, then its damage effect; null without one.
  virtual Corvane::Entity* SpawnDamageFX(Corvane::PluginNode* weapon, const Corvane::Vector3& position,
                                         const Corvane::Quaternion& rotation) = 0;
  // A continuous beam's hit effect on actor joins the beam's list; the beam ends it.
  virtual void AddBeamHitEffect(void* beam, Corvane::GameActor* actor, Corvane::Entity* effect) = 0;
};

inline IWeaponHits* GetWeaponHits() { return Corvane::ServiceSlot<IWeaponHits>::Get(); }

// What the target searches and the ultra shot read of a weapon.
struct WeaponShape {
  // 0 bullet, 1 hit, 2 beam, 3 mesh, 4 spray, 5 explosion, 6 melee.
  int32_t iWeaponType = -1;
  int32_t iBulletCount = 1;
  int32_t iBulletSpread = 0;
  int32_t iFireConfiguration = 0;
  float fBulletSpeed = 0.0f;
  float fMeshSpeedZ = 0.0f;
};

// The speed a shot of the weapon flies at, to lead a moving target:
// BulletSpeed for bullets, MeshSpeed.z for mesh bullets, else practically instant.
inline float GetShotSpeed(const WeaponShape* weapon) {
  if (!weapon) return 999999.0f;
  if (weapon->iWeaponType == 0) return weapon->fBulletSpeed;
  if (weapon->iWeaponType == 3) return weapon->fMeshSpeedZ;
  return 999999.0f;
}

class ICharacterWeapons {
 public:
  virtual ~ICharacterWeapons() = default;
  // Reads a Weapon or a WeaponInstance; false for anything else.
  virtual bool DescribeWeapon(Corvane::Scriptable* weapon, WeaponShape* out) = 0;
  // The muzzle of a held WeaponInstance; false when it is none.
  virtual bool GetShotOrigin(Corvane::Scriptable* held, Corvane::Vector3* out) = 0;
  virtual void FireBullet(Corvane::Scriptable* weapon, const Corvane::Vector3& start, const Corvane::Vector3& end,
                          int32_t ownerId) = 0;
  virtual void FireMeshBullet(Corvane::Scriptable* weapon, const Corvane::Vector3& start,
                              const Corvane::Vector3& end, Character* owner) = 0;
  virtual void Detonate(Corvane::Scriptable* weapon, const Corvane::Vector3& point, int32_t ownerId) = 0;
  // The weapon's ShootSound at point, when it has one.
  virtual void PlayShootSound(Corvane::Scriptable* weapon, const Corvane::Vector3& point) = 0;
};

inline ICharacterWeapons* GetCharacterWeapons() { return Corvane::ServiceSlot<ICharacterWeapons>::Get(); }
