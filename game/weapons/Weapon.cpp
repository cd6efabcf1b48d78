/*
 * Describes a weapon as a set of registered properties, spawns its effects and carries out the
 * shots that follow from a hit. Property setters check numbers and keep derived values and live
 * instances in step. Detonate strikes the actors, then calls FireSubWeapon and
 * SpawnGameplayEffect; an exploding sub-weapon leads back into Detonate, so FireSubWeaponNow
 * limits the nesting. The manager half finds weapons by name or network number, refreshes the
 * table of shown names from Init and Update, and turns a host's message into a gameplay effect on
 * this machine.
 */
#include "game/weapons/Weapon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/MapTerrain.h"
#include "engine/resources/NetworkSession.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/GameActorExtension.h"
#include "game/weapons/EffectVolumes.h"
#include "game/characters/PowerUp.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/ShotRecords.h"
#include "game/weapons/WeaponInstance.h"

using namespace Corvane;

// The name lists end in nullptr, so they can be walked without a count. Position carries meaning:
// the cases 0 to 2 of GetFXOrientation follow ORIENTATION_NAMES and the cases 0 to 3 of
// GetSubWeaponAimPoint follow SUBWEAPON_AIMING_NAMES, so a name put in the middle would shift
// those after it.
const char* const WEAPON_TYPE_NAMES[] = {"Bullet", "Hit", "Beam", "Mesh", "Spray", "Explosion", "Melee", nullptr};
const char* const DAMAGE_TYPE_NAMES[] = {"Normal",   "Fire",        "Freeze", "Electric", "Tranquilizer_DEPRECATED",
                                         "Bleeding", "Radioactive", nullptr};
const char* const TRIGGER_TYPE_NAMES[] = {"Hold to fire", "Click to fire", "Continuos", nullptr};
const char* const FIRE_CONFIGURATION_NAMES[] = {"Affects only enemies", "Affects all", "Affects only allies", nullptr};
// Entry 0 stands for no effect: SpawnGameplayEffect and Detonate both test m_iEffect against 0.
const char* const GAMEPLAY_EFFECT_NAMES[] = {"None", "Fire", "Freeze", "Radiate", "Gravity hole", "Confuse", "Block",
                                             nullptr};
const char* const AMMO_TYPE_NAMES[] = {"Clips", "Bullets", nullptr};
const char* const SUBWEAPON_AIMING_NAMES[] = {"None", "Auto", "Radial", "Random", nullptr};
const char* const ORIENTATION_NAMES[] = {"Keep", "Hit Normal", "Identity", nullptr};
const char* const SHELL_NAMES[] = {"None", "Small", "Medium", "Large", "Shotgun", nullptr};
const char* const BLEND_TYPE_NAMES[] = {"Linear", "In", "Out", "InOut", nullptr};
const char* const MESH_VELOCITY_TYPE_NAMES[] = {"Parabolic", "Fixed", "Target", nullptr};
const char* const MESH_DIE_ON_COLLISION_NAMES[] = {"false", "true", "Only Map", nullptr};

// ---------------------------------------------------------------------------
// Weapon

Weapon::Weapon() = default;
Weapon::~Weapon() = default;

// Ties each property name to a member's offset and, where a plain store is not enough, to a
// setter: for numbers that need a check or a derived value, and for resource slots, which go
// through SetInstanceProperty. The slot setters pass the same name again, so a rename has to be
// made in both places.
void Weapon::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  auto prop = [typeName](int32_t type, const char* name, uint32_t offset, uint32_t count = 1,
                         PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  auto group = [typeName](const char* name) { RegisterProperty(typeName, PropertyInfo::Group(name)); };

  prop(PT_STRING, "DisplayName", CV_OFFSET(m_sDisplayName));
  prop(PT_OBJECT, "DisplayImage", CV_OFFSET(m_pDisplayImage), 1, MakeSetter(&Weapon::SetDisplayImageCB));
  group("Properties");
  prop(PT_ENUM, "WeaponType", CV_OFFSET(m_iWeaponType));
  prop(PT_ENUM, "DamageType", CV_OFFSET(m_iDamageType));
  prop(PT_ENUM, "TriggerType", CV_OFFSET(m_iTriggerType));
  prop(PT_FLOAT, "RateOfFire", CV_OFFSET(m_fRateOfFire), 1, MakeSetter(&Weapon::SetRateOfFireCB));
  prop(PT_FLOAT, "Dispersion", CV_OFFSET(m_fDispersion), 1, MakeSetter(&Weapon::SetDispersionCB));
  prop(PT_FLOAT, "Damage", CV_OFFSET(m_fDamage));
  prop(PT_FLOAT, "DamageTypeValue", CV_OFFSET(m_fDamageTypeValue), 1, MakeSetter(&Weapon::SetDamageTypeValueCB));
  prop(PT_FLOAT, "FriendlyFireFactor", CV_OFFSET(m_fFriendlyFireFactor));
  prop(PT_FLOAT, "Range", CV_OFFSET(m_fRange), 1, MakeSetter(&Weapon::SetRangeCB));
  prop(PT_ENUM, "FireConfiguration", CV_OFFSET(m_iFireConfiguration));
  prop(PT_INT, "NetworkID", CV_OFFSET(m_iNetworkID));
  prop(PT_STRING, "Bone", CV_OFFSET(m_sBone));
  prop(PT_BOOL, "Usable", CV_OFFSET(m_bUsable));
  group("Gameplay");
  prop(PT_FLOAT, "RepelForce", CV_OFFSET(m_fRepelForce));
  prop(PT_FLOAT, "TurnRateFactor", CV_OFFSET(m_fTurnRateFactor));
  prop(PT_FLOAT, "TurnRateFactorOnFire", CV_OFFSET(m_fTurnRateFactorOnFire));
  prop(PT_FLOAT, "TraslationFactor", CV_OFFSET(m_fTraslationFactor));
  prop(PT_FLOAT, "TraslationFactorOnFire", CV_OFFSET(m_fTraslationFactorOnFire));
  prop(PT_ENUM, "Effect", CV_OFFSET(m_iEffect));
  prop(PT_FLOAT, "EffectRange", CV_OFFSET(m_fEffectRange));
  prop(PT_FLOAT, "EffectLifeTime", CV_OFFSET(m_fEffectLifeTime));
  prop(PT_FLOAT, "EffectDamage", CV_OFFSET(m_fEffectDamage));
  prop(PT_FLOAT, "EffectBodyHeat", CV_OFFSET(m_fEffectBodyHeat));
  prop(PT_FLOAT, "CameraZoomFactor", CV_OFFSET(m_fCameraZoomFactor));
  group("Ammo");
  prop(PT_INT, "MaxAmmo", CV_OFFSET(m_iMaxAmmo));
  prop(PT_INT, "ClipAmmo", CV_OFFSET(m_iClipAmmo));
  prop(PT_INT, "PickupAmmo", CV_OFFSET(m_iPickupAmmo));
  prop(PT_FLOAT, "ReloadTime", CV_OFFSET(m_fReloadTime));
  prop(PT_ENUM, "AmmoType", CV_OFFSET(m_iAmmoType));
  group("SubWeapon Properties");
  prop(PT_OBJECT, "SubWeapon", CV_OFFSET(m_pSubWeapon), 1, MakeSetter(&Weapon::SetSubWeaponCB));
  prop(PT_ENUM, "SubWeaponAiming", CV_OFFSET(m_iSubWeaponAiming));
  prop(PT_INT, "SubWeaponShots", CV_OFFSET(m_iSubWeaponShots));
  prop(PT_BOOL, "SubWeaponFlashFX", CV_OFFSET(m_bSubWeaponFlashFX));
  prop(PT_FLOAT, "SubWeaponDelay", CV_OFFSET(m_fSubWeaponDelay));
  group("Visual");
  prop(PT_OBJECT, "WeaponModel", CV_OFFSET(m_pWeaponModel), 1, MakeSetter(&Weapon::SetWeaponModelCB));
  prop(PT_OBJECT, "WeaponPickupModel", CV_OFFSET(m_pWeaponPickupModel), 1,
       MakeSetter(&Weapon::SetWeaponPickupModelCB));
  // The one property here with more than one element; its setter uses the element index to pick
  // the slot.
  prop(PT_OBJECT, "WeaponFX", CV_OFFSET(m_apWeaponFX), WEAPON_FX_COUNT, MakeSetter(&Weapon::SetWeaponFXCB));
  group("Effects");
  prop(PT_OBJECT, "FlashFX", CV_OFFSET(m_pFlashFX), 1, MakeSetter(&Weapon::SetFlashFXCB));
  prop(PT_OBJECT, "ImpactFX", CV_OFFSET(m_pImpactFX), 1, MakeSetter(&Weapon::SetImpactFXCB));
  prop(PT_OBJECT, "BeamEndFX", CV_OFFSET(m_pBeamEndFX), 1, MakeSetter(&Weapon::SetBeamEndFXCB));
  prop(PT_OBJECT, "DamageFX", CV_OFFSET(m_pDamageFX), 1, MakeSetter(&Weapon::SetDamageFXCB));
  prop(PT_OBJECT, "ShieldCollisionFX", CV_OFFSET(m_pShieldCollisionFX), 1,
       MakeSetter(&Weapon::SetShieldCollisionFXCB));
  prop(PT_OBJECT, "AfterFireFX", CV_OFFSET(m_pAfterFireFX), 1, MakeSetter(&Weapon::SetAfterFireFXCB));
  prop(PT_OBJECT, "ChargeFX", CV_OFFSET(m_pChargeFX), 1, MakeSetter(&Weapon::SetChargeFXCB));
  prop(PT_ENUM, "ImpactOrientation", CV_OFFSET(m_iImpactOrientation));
  prop(PT_ENUM, "DamageOrientation", CV_OFFSET(m_iDamageOrientation));
  prop(PT_BOOL, "AccumDamageFX", CV_OFFSET(m_bAccumDamageFX));
  prop(PT_BOOL, "AttachDamageFX", CV_OFFSET(m_bAttachDamageFX));
  prop(PT_ENUM, "Shell", CV_OFFSET(m_iShell));
  prop(PT_FLOAT, "DecalRadius", CV_OFFSET(m_fDecalRadius));
  prop(PT_OBJECT, "Decal", CV_OFFSET(m_pDecal), 1, MakeSetter(&Weapon::SetDecalCB));
  group("Bullet");
  prop(PT_FLOAT, "BulletSpeed", CV_OFFSET(m_fBulletSpeed), 1, MakeSetter(&Weapon::SetBulletSpeedCB));
  prop(PT_FLOAT, "BulletSpeedRand", CV_OFFSET(m_fBulletSpeedRand));
  prop(PT_INT, "BulletCount", CV_OFFSET(m_iBulletCount));
  prop(PT_INT, "BulletSpread", CV_OFFSET(m_iBulletSpread));
  prop(PT_VECTOR2, "BulletSize", CV_OFFSET(m_vBulletSize));
  prop(PT_OBJECT, "BulletMaterial", CV_OFFSET(m_pBulletMaterial), 1, MakeSetter(&Weapon::SetBulletMaterialCB));
  prop(PT_FLOAT, "BulletTrailSize", CV_OFFSET(m_fBulletTrailSize));
  prop(PT_FLOAT, "BulletTrailLifeTime", CV_OFFSET(m_fBulletTrailLifeTime));
  prop(PT_OBJECT, "BulletTrailMaterial", CV_OFFSET(m_pBulletTrailMaterial), 1,
       MakeSetter(&Weapon::SetBulletTrailMaterialCB));
  prop(PT_BOOL, "BulletImpactsOnLifeEnds", CV_OFFSET(m_bBulletImpactsOnLifeEnds));
  group("Beam");
  prop(PT_INT, "BeamCount", CV_OFFSET(m_iBeamCount));
  prop(PT_INT, "BeamSteps", CV_OFFSET(m_iBeamSteps));
  prop(PT_VECTOR2, "BeamWidth", CV_OFFSET(m_vBeamWidth));
  prop(PT_FLOAT, "BeamParabola", CV_OFFSET(m_fBeamParabola));
  prop(PT_FLOAT, "BeamDuration", CV_OFFSET(m_fBeamDuration));
  prop(PT_VECTOR2, "BeamBlendTimes", CV_OFFSET(m_vBeamBlendTimes));
  prop(PT_FLOAT, "BeamTiling", CV_OFFSET(m_fBeamTiling));
  prop(PT_VECTOR4, "BeamNoise", CV_OFFSET(m_vBeamNoise));
  prop(PT_VECTOR2, "BeamFollowSource", CV_OFFSET(m_vBeamFollowSource));
  prop(PT_FLOAT, "BeamLockAngle", CV_OFFSET(m_fBeamLockAngle));
  prop(PT_FLOAT, "BeamAnimSpeed", CV_OFFSET(m_fBeamAnimSpeed));
  prop(PT_BOOL, "BeamPiercing", CV_OFFSET(m_bBeamPiercing));
  prop(PT_ENUM, "BeamBlendType", CV_OFFSET(m_iBeamBlendType));
  prop(PT_OBJECT, "BeamMaterial", CV_OFFSET(m_pBeamMaterial), 1, MakeSetter(&Weapon::SetBeamMaterialCB));
  group("Mesh");
  prop(PT_OBJECT, "MeshTemplate", CV_OFFSET(m_pMeshTemplate), 1, MakeSetter(&Weapon::SetMeshTemplateCB));
  prop(PT_ENUM, "MeshVelocityType", CV_OFFSET(m_iMeshVelocityType));
  prop(PT_BOOL, "MeshBulletCollision2D", CV_OFFSET(m_bMeshBulletCollision2D));
  prop(PT_FLOAT, "MeshRadius", CV_OFFSET(m_fMeshRadius));
  prop(PT_VECTOR3, "MeshSpeed", CV_OFFSET(m_vMeshSpeed));
  prop(PT_VECTOR3, "MeshSpeedRand", CV_OFFSET(m_vMeshSpeedRand));
  prop(PT_VECTOR3, "MeshAccel", CV_OFFSET(m_vMeshAccel));
  prop(PT_FLOAT, "MeshOrientSpeed", CV_OFFSET(m_fMeshOrientSpeed));
  prop(PT_FLOAT, "MeshLifeTime", CV_OFFSET(m_fMeshLifeTime));
  prop(PT_BOOL, "MeshSpeedOriented", CV_OFFSET(m_bMeshSpeedOriented));
  prop(PT_VECTOR3, "MeshRotationSpeed", CV_OFFSET(m_vMeshRotationSpeed));
  prop(PT_INT, "MeshImpactsResistance", CV_OFFSET(m_iMeshImpactsResistance));
  prop(PT_BOOL, "MeshAttachOnCollision", CV_OFFSET(m_bMeshAttachOnCollision));
  prop(PT_ENUM, "MeshDieOnCollision", CV_OFFSET(m_iMeshDieOnCollision));
  prop(PT_BOOL, "MeshDieOnLifeEnds", CV_OFFSET(m_bMeshDieOnLifeEnds));
  prop(PT_BOOL, "MeshFadeDeath", CV_OFFSET(m_bMeshFadeDeath));
  prop(PT_OBJECT, "MeshBulletTargetFX", CV_OFFSET(m_pMeshBulletTargetFX), 1,
       MakeSetter(&Weapon::SetMeshBulletTargetFXCB));
  group("Spray");
  prop(PT_OBJECT, "SprayParticles", CV_OFFSET(m_pSprayParticles), 1, MakeSetter(&Weapon::SetSprayParticlesCB));
  prop(PT_FLOAT, "SprayDuration", CV_OFFSET(m_fSprayDuration));
  group("Audio");
  prop(PT_OBJECT, "ShootSound", CV_OFFSET(m_pShootSound), 1, MakeSetter(&Weapon::SetShootSoundCB));
  // Has no setter of its own: ApplyShootSoundSpeed reads the flag when the rate of fire or
  // SyncSound is set.
  prop(PT_BOOL, "SoundIsLoopeable", CV_OFFSET(m_bSoundIsLoopeable));
  prop(PT_BOOL, "SyncSound", CV_OFFSET(m_bSyncSound), 1, MakeSetter(&Weapon::SetSyncSoundCB));
  prop(PT_OBJECT, "ReloadSound", CV_OFFSET(m_pReloadSound), 1, MakeSetter(&Weapon::SetReloadSoundCB));
  prop(PT_OBJECT, "ImpactSound", CV_OFFSET(m_pImpactSound), 1, MakeSetter(&Weapon::SetImpactSoundCB));
  prop(PT_OBJECT, "ChangeSound", CV_OFFSET(m_pChangeSound), 1, MakeSetter(&Weapon::SetChangeSoundCB));
}

// Reads a number for a setter. A null value counts as 0 and succeeds; NaN or infinity is logged
// and returns false with *out untouched, so the calling setter returns early and the member keeps
// its old value.
bool Weapon::ReadFinite(const Variant* value, const char* site, float* out) {
  const float f = value ? value->ToFloat() : 0.0f;
  if (!std::isfinite(f)) {
    CV_LOG(LOG_ERROR, site, "\"%s\": %g is not a finite number", GetName().c_str(), f);
    return false;
  }
  *out = f;
  return true;
}

void Weapon::SetRateOfFireCB(const Variant* value, uint32_t) {
  float rate = 0.0f;
  if (!ReadFinite(value, "Weapon::SetRateOfFireCB(201)->ERROR: %s", &rate)) return;
  m_fRateOfFire = rate;
  // Shots per minute become the time between two shots: a rate of 600 gives 60 / 600 = 0.1. A rate
  // of 0 or less gives 0, which the sound code takes as no interval and so does not divide by.
  m_fShotInterval = rate > 0.0f ? 60.0f / rate : 0.0f;
  if (m_pShootSound && m_fShotInterval > 0.0f) ApplyShootSoundSpeed();
}

void Weapon::SetSyncSoundCB(const Variant* value, uint32_t) {
  m_bSyncSound = value && value->ToBool();
  ApplyShootSoundSpeed();
}

// The slot holds an instance while the speed belongs to the Sound behind it, so this goes through
// the master. Null when the slot is empty or the master is not a Sound.
Sound* Weapon::GetShootSoundResource() const {
  ResourceInstance* instance = m_pShootSound;
  return instance ? dynamic_cast<Sound*>(instance->GetMaster()) : nullptr;
}

// Fits one pass of a looping shoot sound to one shot. The speed is set on the shared Sound, and in
// the other cases it goes back to 1, which also undoes an earlier fit when SyncSound is turned
// off.
void Weapon::ApplyShootSoundSpeed() {
  Sound* sound = GetShootSoundResource();
  if (!sound) return;
  float speed = 1.0f;
  // A sound of length 0.2 with a shot interval of 0.1 plays at speed 2. The test on the interval
  // keeps the division from meeting 0.
  if (m_bSoundIsLoopeable && m_bSyncSound && m_fShotInterval > 0.0f) speed = sound->GetLength() / m_fShotInterval;
  sound->SetSpeed(speed);
}

void Weapon::SetDispersionCB(const Variant* value, uint32_t) {
  float dispersion = 0.0f;
  if (!ReadFinite(value, "Weapon::SetDispersionCB(227)->ERROR: %s", &dispersion)) return;
  m_fDispersion = dispersion;
  // The cosine is kept beside the angle and has to change with it; 60 degrees gives 0.5. Code that
  // writes m_fDispersion directly would leave the two out of step.
  m_fDispersionCosine = std::cos(dispersion * DEGREES_TO_RADIANS);
}

void Weapon::SetDamageTypeValueCB(const Variant* value, uint32_t) {
  float v = 0.0f;
  if (!ReadFinite(value, "Weapon::SetDamageTypeValueCB(235)->ERROR: %s", &v)) return;
  // The sign is dropped, so -3 is stored as 3 and readers of this member can count on a value of 0
  // or more.
  m_fDamageTypeValue = std::fabs(v);
}

void Weapon::SetRangeCB(const Variant* value, uint32_t) {
  float range = 0.0f;
  if (ReadFinite(value, "Weapon::SetRangeCB(241)->ERROR: %s", &range)) m_fRange = range;
}

void Weapon::SetBulletSpeedCB(const Variant* value, uint32_t) {
  float speed = 0.0f;
  if (ReadFinite(value, "Weapon::SetBulletSpeedCB(246)->ERROR: %s", &speed)) m_fBulletSpeed = speed;
}

// Calls fn for each instance that is a WeaponInstance and skips other kinds. The lock is held for
// the whole walk, so the list stays put under the loop, but whatever fn does also happens under
// that lock.
template <class Fn>
void Weapon::ForEachInstance(Fn fn) {
  m_lock.Lock();
  for (ResourceInstance* instance : m_aInstances)
    if (WeaponInstance* held = dynamic_cast<WeaponInstance*>(instance)) fn(held);
  m_lock.Unlock();
}

void Weapon::SetWeaponFXCB(const Variant* value, uint32_t element) {
  // Checked first because element indexes m_apWeaponFX directly below.
  if (element >= static_cast<uint32_t>(WEAPON_FX_COUNT)) return;
  // Runs before the slot changes, so the instances stop the effects they started from the old
  // template rather than from the new one.
  ForEachInstance([](WeaponInstance* held) { held->StopWeaponEffects(5.0f); });
  SetInstanceProperty("WeaponFX", &m_apWeaponFX[element], element, value);
}

// The slot is changed first, so that BindShootSound finds the new sound on each held instance.
// Only a looping weapon has its running sound stopped before the new one is bound.
void Weapon::SetShootSoundCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("ShootSound", &m_pShootSound, element, value);
  // Read once so that the lambda can capture a plain value instead of this.
  const bool looping = m_bSoundIsLoopeable;
  ForEachInstance([looping](WeaponInstance* held) {
    if (looping) held->StopShootSound();
    held->BindShootSound();
  });
}

// Follows the same order as the shoot sound, slot first and instances after, but stops the old
// sound without looking at the looping flag.
void Weapon::SetReloadSoundCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("ReloadSound", &m_pReloadSound, element, value);
  ForEachInstance([](WeaponInstance* held) {
    held->StopReloadSound();
    held->BindReloadSound();
  });
}

// Makes the setter for a slot that needs no work beyond SetInstanceProperty. Stringizing Property
// gives the name that RegisterProperties uses, and pasting it gives the method name that
// MakeSetter refers to there, so one spelling serves both.
#define CV_WEAPON_SLOT_SETTER(Property, member)                 \
  void Weapon::Set##Property##CB(const Variant* value, uint32_t element) { \
    SetInstanceProperty(#Property, &member, element, value);   \
  }
// A new plain slot needs a line in this list and a prop line in RegisterProperties. A slot whose
// change must reach live instances needs a written-out setter like the ones above.
CV_WEAPON_SLOT_SETTER(DisplayImage, m_pDisplayImage)
CV_WEAPON_SLOT_SETTER(SubWeapon, m_pSubWeapon)
CV_WEAPON_SLOT_SETTER(WeaponModel, m_pWeaponModel)
CV_WEAPON_SLOT_SETTER(WeaponPickupModel, m_pWeaponPickupModel)
CV_WEAPON_SLOT_SETTER(FlashFX, m_pFlashFX)
CV_WEAPON_SLOT_SETTER(ImpactFX, m_pImpactFX)
CV_WEAPON_SLOT_SETTER(BeamEndFX, m_pBeamEndFX)
CV_WEAPON_SLOT_SETTER(DamageFX, m_pDamageFX)
CV_WEAPON_SLOT_SETTER(ShieldCollisionFX, m_pShieldCollisionFX)
CV_WEAPON_SLOT_SETTER(AfterFireFX, m_pAfterFireFX)
CV_WEAPON_SLOT_SETTER(ChargeFX, m_pChargeFX)
CV_WEAPON_SLOT_SETTER(Decal, m_pDecal)
CV_WEAPON_SLOT_SETTER(BulletMaterial, m_pBulletMaterial)
CV_WEAPON_SLOT_SETTER(BulletTrailMaterial, m_pBulletTrailMaterial)
CV_WEAPON_SLOT_SETTER(BeamMaterial, m_pBeamMaterial)
CV_WEAPON_SLOT_SETTER(MeshTemplate, m_pMeshTemplate)
CV_WEAPON_SLOT_SETTER(MeshBulletTargetFX, m_pMeshBulletTargetFX)
CV_WEAPON_SLOT_SETTER(SprayParticles, m_pSprayParticles)
CV_WEAPON_SLOT_SETTER(ImpactSound, m_pImpactSound)
CV_WEAPON_SLOT_SETTER(ChangeSound, m_pChangeSound)
#undef CV_WEAPON_SLOT_SETTER

SoundInstance* Weapon::GetShootSound() const { return dynamic_cast<SoundInstance*>(m_pShootSound); }
// Casts the slot's instance itself, not its master, since playing is done on the instance. Null
// for an empty slot or another kind of resource, so callers test the result.
SoundInstance* Weapon::GetReloadSound() const { return dynamic_cast<SoundInstance*>(m_pReloadSound); }

// The slot refers to the sub-weapon through an instance; its range, type and counts are read from
// the master returned here. No reference is added, which is why FireSubWeaponNow takes its own.
Weapon* Weapon::GetSubWeaponMaster() const {
  return m_pSubWeapon ? dynamic_cast<Weapon*>(m_pSubWeapon->GetMaster()) : nullptr;
}

// 0 stands for no material, the same value that iMaterialId has in a fresh bullet or trail record.
int32_t Weapon::MaterialSerial(ResourceInstance* slot) {
  if (!slot) return 0;
  Resource* master = slot->GetMaster();
  return master ? master->GetSerial() : 0;
}

// A missing weapon gives a factor of 0. Otherwise the weapon's values are copied into a local that
// lives just long enough for the character code to work from it.
float Weapon::GetDamageFactor(Character* attacker, Character* target, const Weapon* weapon) {
  if (!weapon) return 0.0f;
  const DamageWeapon values = weapon->GetDamageValues();
  return Character::GetDamageFactor(attacker, target, &values);
}

DamageWeapon Weapon::GetDamageValues() const {
  DamageWeapon values;
  ReadDamageValues(&values);
  return values;
}

// Shared end of the Spawn methods. Returns null when there is no effects service, no template or
// no entity made from it, so callers must test the result before they use it.
Entity* Weapon::SpawnEffect(ResourceInstance* effectTemplate, const Vector3& position, const Quaternion& rotation,
                            float lifeTime, const char* nameText) {
  IGameEffects* effects = GetGameEffects();
  Entity* effect = effects && effectTemplate ? effects->CreateFromTemplate(effectTemplate, nameText) : nullptr;
  if (!effect) return nullptr;
  effect->SetPos(position);
  effect->SetRot(rotation);
  // A lifetime of 0 or less asks for no end, and the effect then has to be stopped by whoever
  // keeps it, as BeamRecord does with its effects.
  if (lifeTime > 0.0f) effects->RequestLifeTime(effect, lifeTime);
  return effect;
}

Entity* Weapon::SpawnFlashFX(const Vector3& position, const Quaternion& rotation, float lifeTime) {
  // Counts requests that have a template, before it is known whether an effect comes out of it.
  if (m_pFlashFX) ++m_EffectCounts.uFlash;
  return SpawnEffect(m_pFlashFX, position, rotation, lifeTime, "FX/FlashFX");
}

Entity* Weapon::SpawnImpactFX(const Vector3& position, const Quaternion& rotation) {
  // The sound does not depend on the effect: a weapon with an impact sound but no ImpactFX is
  // still heard, and the method then returns null.
  if (SoundInstance* sound = dynamic_cast<SoundInstance*>(m_pImpactSound)) sound->PlayAt(position);
  if (m_pImpactFX) ++m_EffectCounts.uImpact;
  return SpawnEffect(m_pImpactFX, position, rotation, IMPACT_LIFE, "FX/ImpactFX");
}

// Shares the impact sound with SpawnImpactFX, so calling both for one hit plays it twice. No
// counter is kept here.
Entity* Weapon::SpawnDamageFX(const Vector3& position, const Quaternion& rotation) {
  if (SoundInstance* sound = dynamic_cast<SoundInstance*>(m_pImpactSound)) sound->PlayAt(position);
  return SpawnEffect(m_pDamageFX, position, rotation, IMPACT_LIFE, "FX/DamageFX");
}

Entity* Weapon::SpawnBeamEndFX(const Vector3& position, const Quaternion& rotation, float lifeTime) {
  return SpawnEffect(m_pBeamEndFX, position, rotation, lifeTime, "FX/BeamEnd");
}

Entity* Weapon::SpawnShieldFX(const Vector3& position, const Quaternion& rotation, float lifeTime) {
  return SpawnEffect(m_pShieldCollisionFX, position, rotation, lifeTime, "FX/ShieldFX");
}

Entity* Weapon::SpawnSprayFX(const Vector3& position, const Quaternion& rotation, float lifeTime) {
  return SpawnEffect(m_pSprayParticles, position, rotation, lifeTime, "FX/SprayFX");
}

Entity* Weapon::SpawnAfterFireFX(const Vector3& position, const Quaternion& rotation, float lifeTime) {
  return SpawnEffect(m_pAfterFireFX, position, rotation, lifeTime, "FX/AfterFireFX");
}

Entity* Weapon::SpawnChargeFX(const Vector3& position, const Quaternion& rotation, float lifeTime) {
  return SpawnEffect(m_pChargeFX, position, rotation, lifeTime, "FX/ChargeFX");
}

namespace {

// The rotation whose forward axis points along direction.
Quaternion RotationFacing(const Vector3& direction) {
  // Any horizontal part gives a heading that can be combined with the up axis. A vertical
  // direction runs parallel to up and leaves no second axis to build from, so it takes one of the
  // fixed results below.
  if (direction.x != 0.0f || direction.z != 0.0f) return QuaternionFromAxes(direction, Vector3(0.0f, 1.0f, 0.0f));
  // Straight up or down: no heading to keep.
  return direction.y < 0.0f ? Quaternion(0.0f, 0.0f, 0.0f, -1.0f) : Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
}

}  // namespace

// Picks the direction an effect faces: 0 follows the shot, 1 the surface normal, 2 ignores both.
// Other kinds leave *result as it was, so the caller has to fill it beforehand.
void Weapon::GetFXOrientation(const Vector3& direction, const Vector3& normal, int32_t kind, Quaternion* result) {
  if (!result) return;
  switch (kind) {
    case 0:
      *result = RotationFacing(direction);
      break;
    case 1:
      *result = RotationFacing(normal);
      break;
    case 2:
      *result = Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
      break;
    default:
      break;
  }
}

Quaternion Weapon::GetImpactOrientation(const Vector3& direction, const Vector3& normal) const {
  // Starts as identity because GetFXOrientation does not write for an unknown kind.
  Quaternion rotation(0.0f, 0.0f, 0.0f, 1.0f);
  GetFXOrientation(direction, normal, m_iImpactOrientation, &rotation);
  return rotation;
}

// Gives the point that shot index of count aims at, distance away from point. The radial and
// random kinds aim level, while the first two follow the full rotation and may point up or down.
Vector3 Weapon::GetSubWeaponAimPoint(const Quaternion& rotation, float distance, const Vector3& point, int32_t index,
                                     int32_t count) const {
  switch (m_iSubWeaponAiming) {
    case 0:
    case 1: {
      // The third row of the matrix serves as the forward axis, so both kinds shoot straight along
      // the given rotation and index plays no part: several shots share one target.
      const Matrix3 r = QuaternionToMatrix3(rotation);
      return point + Vector3(r.m[2][0], r.m[2][1], r.m[2][2]) * distance;
    }
    case 2: {
      // Spreads the shots evenly round the circle, starting at +z. With a count of 4, index 0 aims
      // at +z, 1 at +x, 2 at -z and 3 at -x. The test on count avoids a division by 0.
      const float a = count > 0 ? 6.2831855f * static_cast<float>(index) / static_cast<float>(count) : 0.0f;
      return point + Vector3(std::sin(a), 0.0f, std::cos(a)) * distance;
    }
    case 3: {
      // Drawn anew on each call, so index and count do not matter and two shots may fall close
      // together.
      const float a = 6.2831855f * RandomUnit();
      return point + Vector3(std::sin(a), 0.0f, std::cos(a)) * distance;
    }
    // An unknown kind aims at the starting point itself, so the shot gets a direction of length 0.
    default:
      return point;
  }
}

// Turns target about source in the xz plane so that count shots form a fan with spreadDegrees
// between neighbours, centred on the original heading. The height difference to the target is
// kept.
Vector3 Weapon::FanTarget(const Vector3& source, const Vector3& target, int32_t spreadDegrees, int32_t count,
                          int32_t index) {
  const Vector3 d = target - source;
  const float dist = Vector3Length(d);
  const float spread = static_cast<float>(spreadDegrees) * DEGREES_TO_RADIANS;
  // Half the fan's width is taken off first, then one step is added for each index. With 10
  // degrees and 3 shots the offsets are -10, 0 and 10; with 2 shots they are -5 and 5, and none
  // goes straight ahead.
  const float a = Angle2D(d.x, d.z) - spread * static_cast<float>(count - 1) * 0.5f + spread * static_cast<float>(index);
  return source + Vector3(std::cos(a) * dist, d.y, std::sin(a) * dist);
}

// Entry point for shots that follow from this weapon's hit or detonation. Called on the parent, it
// either hands the shot to the shoot manager to wait or fires it at once through FireSubWeaponNow.
void Weapon::FireSubWeapon(const Vector3& position, const Quaternion& orientation, int32_t ownerId, uint32_t shotId) {
  Weapon* sub = GetSubWeaponMaster();
  // Continuous weapons are left out here, before anything is counted or scheduled.
  // FireSubWeaponNow does not repeat this test, so a direct call to it passes this rule by.
  if (!sub || sub->GetTriggerType() == TT_CONTINUOS) return;
  ++m_EffectCounts.uSubWeapon;
  if (m_fSubWeaponDelay != 0.0f) {
    // Schedules the parent, not the sub-weapon, because the number of shots, the aiming and the
    // flash setting belong to the parent. Without a shoot manager the delayed shot is dropped.
    if (ShootManager* shots = ShootManager::Get())
      shots->ScheduleShot(orientation, position, this, ownerId, m_fSubWeaponDelay, shotId);
    return;
  }
  FireSubWeaponNow(position, orientation, ownerId, shotId);
}

namespace {

// One count for each thread, so chains running on different threads do not use up each other's
// depth.
thread_local int32_t t_iSubWeaponDepth = 0;

// Remembers the depth found on entry and raises the count for the length of a scope. The
// destructor lowers it again on each way out, including the early returns of FireSubWeaponNow.
struct SubWeaponDepth {
  SubWeaponDepth() : iEntered(t_iSubWeaponDepth++) {}
  ~SubWeaponDepth() { --t_iSubWeaponDepth; }
  int32_t iEntered;
};

}  // namespace

void Weapon::FireSubWeaponNow(const Vector3& position, const Quaternion& orientation, int32_t ownerId,
                              uint32_t shotId) {
  SubWeaponDepth depth;
  // Ends a chain that feeds itself, such as an explosion whose sub-weapon is that same explosion,
  // which would otherwise recurse until the stack ran out. The outermost call sees 0, so six
  // nested calls run and the seventh, which sees 6, returns.
  if (depth.iEntered > 5) return;
  Weapon* sub = GetSubWeaponMaster();
  if (!sub) return;
  // The sub-weapon may go with the last reference of a chain it ends.
  sub->AddRef();
  ShootManager* shots = ShootManager::Get();
  // Shots leave from one unit above the given point. The aim points are measured from this raised
  // source as well, so radial and random shots stay level.
  const Vector3 source = position + Vector3(0.0f, 1.0f, 0.0f);
  const int32_t count = m_iSubWeaponShots;
  const Quaternion identity(0.0f, 0.0f, 0.0f, 1.0f);
  for (int32_t i = 0; i < count; ++i) {
    const Vector3 target = GetSubWeaponAimPoint(orientation, sub->GetRange(), source, i, count);
    const Vector3 d = target - source;
    switch (sub->GetWeaponType()) {
      case WT_BULLET: {
        if (!shots) break;
        const int32_t n = sub->GetBulletCount();
        // Below 2 the shot goes straight to the target without a fan, and a count of 0 still fires
        // one bullet.
        if (n < 2) {
          // AddBullet takes no owner, so the id is written into the record it returns; a null
          // record means there is nothing to mark.
          if (BulletRecord* bullet = shots->AddBullet(sub, source, target, 1.0f, nullptr)) bullet->iOwnerId = ownerId;
        } else {
          for (int32_t j = 0; j < n; ++j) {
            const Vector3 to = FanTarget(source, target, sub->GetBulletSpread(), n, j);
            if (BulletRecord* bullet = shots->AddBullet(sub, source, to, 1.0f, nullptr)) bullet->iOwnerId = ownerId;
          }
        }
        if (m_bSubWeaponFlashFX) sub->SpawnFlashFX(source, orientation);
        break;
      }
      case WT_BEAM: {
        // Unlike bullets, several beams are not fanned out: they share source and target, and a
        // count of 0 gives none. The flash below does not depend on the shoot manager.
        if (shots)
          for (int32_t j = 0; j < sub->GetBeamCount(); ++j)
            if (BeamRecord* beam = shots->AddBeam(sub, source, target, 1.0f)) beam->iOwnerId = ownerId;
        if (m_bSubWeaponFlashFX) {
          // Turns the heading of the shot into a yaw that is 0 along +z: a shot along +z has atan2
          // of 90 degrees and yaw 0, one along +x has atan2 of 0 and yaw 90. This way each flash
          // faces its own shot, where the bullet and mesh cases use the given orientation.
          const float yaw = 90.0f - std::atan2(d.z, d.x) * 57.29578f;
          sub->SpawnFlashFX(source, QuaternionFromEulerDegrees(0.0f, yaw, 0.0f));
        }
        break;
      }
      case WT_MESH: {
        if (!shots) break;
        // An id of -1 means no owner and skips the lookup; the mesh bullet is then spawned with a
        // null owner.
        GameActor* owner = ownerId != -1 ? MapRegistry::FindGameActor(ownerId) : nullptr;
        const int32_t n = sub->GetBulletCount();
        if (n < 2) {
          shots->SpawnMeshBullet(source, sub, target, owner, shotId);
        } else {
          for (int32_t j = 0; j < n; ++j)
            shots->SpawnMeshBullet(source, sub, FanTarget(source, target, sub->GetBulletSpread(), n, j), owner, shotId);
        }
        if (m_bSubWeaponFlashFX) sub->SpawnFlashFX(source, orientation);
        break;
      }
      case WT_EXPLOSION:
        // One blast covers the area, so only the first pass detonates, however many shots are set.
        // The aim point is not used here, since the blast goes off at source.
        if (i == 0) {
          // Passes false because the sound after the loop is the same shoot sound and would
          // otherwise be heard twice.
          sub->Detonate(source, ownerId, false);
          if (m_bSubWeaponFlashFX) sub->SpawnFlashFX(source, identity);
        }
        break;
      default:
        break;  // Hit, Spray and Melee have no shot of their own
    }
  }
  // Played once for the whole volley rather than for each shot, and played even when the loop made
  // none.
  if (SoundInstance* sound = sub->GetShootSound()) sound->Play();
  // Has to stay last: this may be the reference that keeps sub alive.
  sub->Release();
}

// Places this weapon's lasting effect volume and, on the host of an online game, tells the other
// players. A startTime of 0 or less means soon after now; fromNetwork marks a call that carries
// out a message.
void Weapon::SpawnGameplayEffect(const Vector3& position, float startTime, int32_t ownerId, bool fromNetwork) {
  if (m_iEffect == 0) return;
  ++m_EffectCounts.uGameplay;
  Game* game = Game::Get();
  INetworkSession* session = GetNetworkSession();
  const bool online = game && game->GetGameType() != 0;
  // With no session this machine counts as the host, so a game without networking places its own
  // volumes.
  const bool host = !session || session->IsHost();
  // A client's own volumes come from the host's message.
  if (!fromNetwork && online && !host) return;
  EffectVolumeSpec spec;
  spec.iEffect = m_iEffect;
  spec.vPosition = position;
  // The volume is put on the ground: the height passed in counts only when there is no terrain.
  // That is why the message can do with x and z alone.
  if (Map* map = Map::GetCurrent())
    if (IMapTerrain* terrain = map->GetTerrain()) spec.vPosition.y = terrain->GetHeight(position.x, position.z);
  spec.fRadius = m_fEffectRange;
  spec.fLifeTime = m_fEffectLifeTime;
  spec.iOwnerId = ownerId;
  spec.iFireConfiguration = m_iFireConfiguration;
  spec.fDamage = m_fEffectDamage;
  spec.fBodyHeat = m_fEffectBodyHeat;
  // Written as a negated test so that NaN also falls back to the current time.
  if (!(startTime > 0.0f)) {
    // Half a second is added to the play clock: at 12,000,000 microseconds now is 12.0 and the
    // start becomes 12.5. The same start goes into the message, so both sides work with one time.
    const double now = game ? static_cast<double>(game->GetPlayMicroseconds()) * 1e-6 : 0.0;
    startTime = static_cast<float>(now + 0.5);
  }
  // Widened to double before scaling, since a float no longer holds each whole microsecond above
  // about 16.8 million, under 17 seconds of play.
  spec.uStartMicroseconds = static_cast<uint64_t>(static_cast<double>(startTime) * 1e6);
  IEffectVolumes* volumes = GetEffectVolumes();
  // The message is sent only after the volume was made here, so a refused volume is not announced.
  if (!volumes || !volumes->SpawnVolume(spec)) return;
  if (online && host && session)
    if (IShotMessages* messages = GetShotMessages())
      messages->SendGameplayEffect(m_iNetworkID, ownerId, startTime, position.x, position.z);
}

// Sets the weapon off at a point: strikes the actors, then starts the sub-weapon, the lasting
// effect and the sound, in that order. Range is not tested here; each actor gets the record and
// deals with the blast in OnHit.
void Weapon::Detonate(const Vector3& position, int32_t ownerId, bool playSound) {
  ++m_EffectCounts.uDetonate;
  // A struck actor may die, chain another detonation or let this weapon go:
  // the walk runs over a snapshot that holds every actor and the weapon.
  AddRef();
  std::vector<GameActor*> actors = MapRegistry::GetActors();
  for (GameActor* actor : actors) actor->AddRef();
  // Lives on the stack and holds the weapon without a counted reference, so OnHit may read it
  // during the call but must not keep its address.
  ExplosionRecord record;
  record.vPosition = position;
  record.pWeapon = this;
  record.iOwnerId = ownerId;
  // An extension passes its hit to its owner: each victim takes one blow.
  std::vector<GameActor*> struck;
  for (GameActor* actor : actors) {
    // Tested at each step rather than when the list is taken, because an earlier blow in this loop
    // may have deleted or switched off a later actor.
    if (!actor->IsActive() || actor->IsDeleted()) continue;
    // For an owner with two extensions, three entries of the list lead to one receiver: the first
    // one reached takes the blow and the other two are skipped. An actor without a receiver is
    // passed over.
    GameActor* victim = GameActorExtension::HitReceiver(actor);
    if (!victim || std::find(struck.begin(), struck.end(), victim) != struck.end()) continue;
    struck.push_back(victim);
    // The hit goes to the actor in the list and not to victim, so an extension gets to handle it
    // and pass it on itself.
    actor->OnHit(HIT_DETONATION, &record, 0);
  }
  // Matches the AddRef loop one for one, so the walk above must not return early or change the
  // list.
  for (GameActor* actor : actors) actor->Release();

  // Tested here so that a new shot id is made only when there is a sub-weapon to use it.
  // FireSubWeapon looks the sub-weapon up again by itself.
  if (GetSubWeaponMaster())
    FireSubWeapon(position, Quaternion(0.0f, 0.0f, 0.0f, 1.0f), ownerId,
                  ShootManager::NewBulletId(ShootManager::OwnerIndexFor(ownerId)));
  // The -1 asks for the default start, and false lets a client of an online game leave the volume
  // to the host.
  if (m_iEffect != 0) SpawnGameplayEffect(position, -1.0f, ownerId, false);
  if (playSound)
    if (SoundInstance* sound = GetShootSound()) sound->PlayAt(position);
  // Gives back the reference taken at the top. The weapon may be gone after this, so no member may
  // be used below.
  Release();
}

// ---------------------------------------------------------------------------
// WeaponManager

WeaponManager::WeaponManager() = default;

WeaponManager::~WeaponManager() { ServiceSlot<WeaponManager>::Clear(this); }

WeaponManager* WeaponManager::Get() { return ServiceSlot<WeaponManager>::Get(); }

void WeaponManager::onCreate() {
  RegisterPlugin<WeaponInstance>(this);
  RegisterPlugin<Weapon>(this);
}

void WeaponManager::Init() {
  // Set before the base class starts up, so Get already finds this manager while resources are
  // being set up.
  ServiceSlot<WeaponManager>::Set(this);
  EntityResourceManager::Init();
  RebuildWeaponNameTables();
}

// Calls the rebuild on each update; the counter inside lets few of the calls do any work.
void WeaponManager::Update() {
  RebuildWeaponNameTables();
  EntityResourceManager::Update();
}

namespace {

// The fixed names, in the order that gives each pickup weapon its type number: FindWeaponType
// returns the position in this list. The nullptr at the end closes the list for readers who walk
// it.
const char* const kPickupWeaponNames[WeaponManager::PICKUP_WEAPON_COUNT + 1] = {
    "AK47",         "Cluster_Bomber/1_Launcher", "Desert_Eagle",      "Explosive_Crossbow/1_Launcher",
    "Flamethrower", "Frag_Bomber/1_Launcher",    "Freezing_Spray",    "Friendless_Talvor/1_Launcher",
    "Gravity/1_Launcher", "Healing_Gun",         "Itaka",             "Laser",
    "Minigun",      "Mutilator",                 "Rocket_Launcher/1_Launcher", "Sniper_Rifle",
    "Tesla_Gun/1_Launcher", nullptr};

char g_aDisplayNameText[WeaponManager::PICKUP_WEAPON_COUNT][WeaponManager::DISPLAY_NAME_SIZE];
// Begins with the fixed names so that the list can be read before the first rebuild, and must keep
// the order of kPickupWeaponNames. After a rebuild the entries point into g_aDisplayNameText.
const char* g_aDisplayNames[WeaponManager::PICKUP_WEAPON_COUNT + 1] = {
    "AK47",         "Cluster_Bomber/1_Launcher", "Desert_Eagle",      "Explosive_Crossbow/1_Launcher",
    "Flamethrower", "Frag_Bomber/1_Launcher",    "Freezing_Spray",    "Friendless_Talvor/1_Launcher",
    "Gravity/1_Launcher", "Healing_Gun",         "Itaka",             "Laser",
    "Minigun",      "Mutilator",                 "Rocket_Launcher/1_Launcher", "Sniper_Rifle",
    "Tesla_Gun/1_Launcher", nullptr};

}  // namespace

const char* const* WeaponManager::GetWeaponTypeNames() { return kPickupWeaponNames; }

// The pointers stay valid, but the text behind them is rewritten in place by later rebuilds, so
// copy a name that has to stay the same.
const char* const* WeaponManager::GetWeaponTypeDisplayNames() { return g_aDisplayNames; }

// Gives the type number for a fixed or shown name, or -1 for null and for a name in neither list.
// The match is exact, including case.
int32_t WeaponManager::FindWeaponType(const char* name) {
  if (!name) return -1;
  for (int32_t i = 0; i < PICKUP_WEAPON_COUNT; ++i)
    if (std::strcmp(name, kPickupWeaponNames[i]) == 0) return i;
  // A second pass, so a fixed name wins over another weapon's equal shown name whatever their
  // positions.
  for (int32_t i = 0; i < PICKUP_WEAPON_COUNT; ++i)
    if (g_aDisplayNames[i] && std::strcmp(name, g_aDisplayNames[i]) == 0) return i;
  return -1;
}

// Refreshes the shown names from the loaded weapons, so that weapons loaded or renamed later are
// picked up without a rebuild on each update.
void WeaponManager::RebuildWeaponNameTables() {
  // The count before this call decides: call 0, made by Init, builds the table, the next 1199
  // calls return at once and call 1200 builds again. At 60 updates a second that is every 20
  // seconds.
  const uint32_t call = m_uNameTableCalls++;
  if (call % 1200 != 0) return;
  ++m_uNameTableBuilds;
  for (int32_t i = 0; i < PICKUP_WEAPON_COUNT; ++i) {
    const char* fixed = kPickupWeaponNames[i];
    Weapon* weapon = FindWeapon(fixed);
    const char* shown = fixed;
    // Prefers the display name, then the resource's own name; the fixed name stays when no such
    // weapon is found.
    if (weapon) shown = weapon->GetDisplayName().IsEmpty() ? weapon->GetName().c_str() : weapon->GetDisplayName().c_str();
    // A name that does not fit is cut, and said so.
    if (std::strlen(shown) >= DISPLAY_NAME_SIZE)
      CV_LOG(LOG_WARNING, "Warning: %s", "The shown name of weapon %s is longer than %u characters and is cut", fixed,
             unsigned(DISPLAY_NAME_SIZE - 1));
    // Copied rather than pointed to, so the table does not depend on the weapon's strings staying
    // where they are. The result is cut to fit and still ends in a zero.
    std::snprintf(g_aDisplayNameText[i], DISPLAY_NAME_SIZE, "%s", shown);
    g_aDisplayNames[i] = g_aDisplayNameText[i];
  }
  g_aDisplayNames[PICKUP_WEAPON_COUNT] = nullptr;
}

// Looks through the loaded weapons on each call, under the shared lock, so the result follows
// later changes of Damage.
float WeaponManager::GetLargestDamage() {
  ScopedSharedLock hold(*this);
  // The search starts at 0, so the result is 0 when no weapon is loaded or none has a damage above
  // 0.
  float largest = 0.0f;
  for (Resource* resource : m_aResources)
    if (Weapon* weapon = dynamic_cast<Weapon*>(resource); weapon && weapon->GetDamage() > largest)
      largest = weapon->GetDamage();
  return largest;
}

// Finds the weapon that a network message names by number, or null. The pointer comes back without
// a reference of its own.
Weapon* WeaponManager::FindWeaponByNetworkID(int32_t id) {
  // -1 is the number of every weapon that has none: it names no weapon.
  if (id == -1) return nullptr;
  ScopedSharedLock hold(*this);
  Weapon* found = nullptr;
  // The walk does not stop at a match: if two weapons share a number, the later one in the list is
  // returned.
  for (Resource* resource : m_aResources)
    if (Weapon* weapon = dynamic_cast<Weapon*>(resource); weapon && weapon->GetNetworkID() == id) found = weapon;
  return found;
}

// Checks a gameplay effect message and carries it out. True means the message was accepted, not
// that a volume appeared, since SpawnGameplayEffect reports nothing back.
bool WeaponManager::OnGameplayEffectMessage(int32_t weaponId, int32_t ownerId, float startTime, float x, float z,
                                            bool fromHost) {
  // Only the host announces effects, so a message from another peer is turned down before its
  // values are looked at.
  if (!fromHost) {
    CV_LOG(LOG_ERROR, "WeaponManager::OnGameplayEffectMessage(402)->ERROR: %s", "%s",
           "a gameplay effect from a peer that is not the host");
    return false;
  }
  // Has to come before the range test: a comparison with NaN is false, so NaN would pass the limit
  // below.
  if (!std::isfinite(startTime) || !std::isfinite(x) || !std::isfinite(z)) {
    CV_LOG(LOG_ERROR, "WeaponManager::OnGameplayEffectMessage(407)->ERROR: %s", "%s",
           "a gameplay effect at a point or time that is not a finite number");
    return false;
  }
  if (std::fabs(x) > MAX_MAP_COORDINATE || std::fabs(z) > MAX_MAP_COORDINATE) {
    CV_LOG(LOG_ERROR, "WeaponManager::OnGameplayEffectMessage(410)->ERROR: %s", "a gameplay effect off the map at %g, %g",
           x, z);
    return false;
  }
  // Looked up last, once the numbers have passed; -1 finds nothing and is refused like an unknown
  // number.
  Weapon* weapon = FindWeaponByNetworkID(weaponId);
  if (!weapon) {
    CV_LOG(LOG_ERROR, "WeaponManager::OnGameplayEffectMessage(413)->ERROR: %s", "no weapon has number %d", weaponId);
    return false;
  }
  // The height of 0 is a placeholder that the terrain height replaces. The true at the end lets a
  // client place the volume, which it would otherwise leave to the host.
  weapon->SpawnGameplayEffect(Vector3(x, 0.0f, z), startTime, ownerId, true);
  return true;
}

// Null both for an unknown name and for a resource of another kind, such as a WeaponInstance,
// should the name belong to one.
Weapon* WeaponManager::FindWeapon(const char* name) { return dynamic_cast<Weapon*>(Find(name)); }
