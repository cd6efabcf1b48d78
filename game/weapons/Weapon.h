// Weapon kinds: a Weapon master describes how one kind of weapon fires, what
// it does and how it looks and sounds; the WeaponManager files every kind of
// the "Weapons" resource list by name. Holders use WeaponInstance copies.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/String.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"
#include "game/characters/Damage.h"

namespace Corvane {
class Entity;
class SoundInstance;
class Sound;
}  // namespace Corvane

class Character;
class WeaponInstance;

enum WeaponType : int32_t {
  WT_BULLET = 0,
  WT_HIT = 1,
  WT_BEAM = 2,
  WT_MESH = 3,
  WT_SPRAY = 4,
  WT_EXPLOSION = 5,
  WT_MELEE = 6,
};

enum TriggerType : int32_t {
  TT_HOLD = 0,
  TT_CLICK = 1,
  TT_CONTINUOS = 2,
};

enum FireConfiguration : int32_t {
  FC_ENEMIES = 0,
  FC_ALL = 1,
  FC_ALLIES = 2,
};

// Null-ended editing names of the enumerations, in value order.
extern const char* const WEAPON_TYPE_NAMES[];
extern const char* const DAMAGE_TYPE_NAMES[];
extern const char* const TRIGGER_TYPE_NAMES[];
extern const char* const FIRE_CONFIGURATION_NAMES[];
extern const char* const GAMEPLAY_EFFECT_NAMES[];
extern const char* const AMMO_TYPE_NAMES[];
extern const char* const SUBWEAPON_AIMING_NAMES[];
extern const char* const ORIENTATION_NAMES[];
extern const char* const SHELL_NAMES[];
extern const char* const BLEND_TYPE_NAMES[];
extern const char* const MESH_VELOCITY_TYPE_NAMES[];
extern const char* const MESH_DIE_ON_COLLISION_NAMES[];

class Weapon : public Corvane::EntityResource {
  CV_CLASS(Weapon, Corvane::EntityResource)
  CV_TYPE_NAME("Weapon")
  CV_MASTER(Weapon)

 public:
  static constexpr float DEFAULT_SHOT_INTERVAL = 0.15f;
  static constexpr int32_t WEAPON_FX_COUNT = 4;
  static constexpr float DEGREES_TO_RADIANS = 0.017453292f;
  static constexpr float EFFECT_LIFE = 5.0f;
  static constexpr float IMPACT_LIFE = 20.0f;

  Weapon();
  ~Weapon() override;

  const char* GetClassName() const override { return "Weapon"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "WeaponInstance"; }

  // ---- setters with effects ----
  void SetRateOfFireCB(const Corvane::Variant* value, uint32_t element);
  void SetSyncSoundCB(const Corvane::Variant* value, uint32_t element);
  void SetDispersionCB(const Corvane::Variant* value, uint32_t element);
  void SetDamageTypeValueCB(const Corvane::Variant* value, uint32_t element);
  void SetRangeCB(const Corvane::Variant* value, uint32_t element);
  void SetBulletSpeedCB(const Corvane::Variant* value, uint32_t element);
  void SetWeaponFXCB(const Corvane::Variant* value, uint32_t element);
  void SetShootSoundCB(const Corvane::Variant* value, uint32_t element);
  void SetReloadSoundCB(const Corvane::Variant* value, uint32_t element);
  // One setter per plain OBJECT slot.
  void SetDisplayImageCB(const Corvane::Variant* value, uint32_t element);
  void SetSubWeaponCB(const Corvane::Variant* value, uint32_t element);
  void SetWeaponModelCB(const Corvane::Variant* value, uint32_t element);
  void SetWeaponPickupModelCB(const Corvane::Variant* value, uint32_t element);
  void SetFlashFXCB(const Corvane::Variant* value, uint32_t element);
  void SetImpactFXCB(const Corvane::Variant* value, uint32_t element);
  void SetBeamEndFXCB(const Corvane::Variant* value, uint32_t element);
  void SetDamageFXCB(const Corvane::Variant* value, uint32_t element);
  void SetShieldCollisionFXCB(const Corvane::Variant* value, uint32_t element);
  void SetAfterFireFXCB(const Corvane::Variant* value, uint32_t element);
  void SetChargeFXCB(const Corvane::Variant* value, uint32_t element);
  void SetDecalCB(const Corvane::Variant* value, uint32_t element);
  void SetBulletMaterialCB(const Corvane::Variant* value, uint32_t element);
  void SetBulletTrailMaterialCB(const Corvane::Variant* value, uint32_t element);
  void SetBeamMaterialCB(const Corvane::Variant* value, uint32_t element);
  void SetMeshTemplateCB(const Corvane::Variant* value, uint32_t element);
  void SetMeshBulletTargetFXCB(const Corvane::Variant* value, uint32_t element);
  void SetSprayParticlesCB(const Corvane::Variant* value, uint32_t element);
  void SetImpactSoundCB(const Corvane::Variant* value, uint32_t element);
  void SetChangeSoundCB(const Corvane::Variant* value, uint32_t element);

  // speed = length / ShotInterval for a looping synchronised shoot sound, else 1,
  // written to the Speed of the sound behind ShootSound.
  void ApplyShootSoundSpeed();
  // The sound behind the ShootSound instance, or null.
  Corvane::Sound* GetShootSoundResource() const;

  // The side rule of hits on characters: 0 when FireConfiguration spares the
  // target, FriendlyFireFactor on the attacker's side, else 1; no weapon 0.
  // Without an attacker the target is on its side when it is no player character.
  static float GetDamageFactor(Character* attacker, Character* target, const Weapon* weapon);
  // What the damage model reads of this weapon.
  DamageWeapon GetDamageValues() const;
  // The same, each field written in place (a hit fills its own record).
  void ReadDamageValues(DamageWeapon* values) const;

  // ---- effects of a shot ----
  // An effect actor of the template, named after nameText, at position and
  // rotation, started; it lives lifeTime seconds from its next frame, or its
  // own life when lifeTime is 0 (KEEP_LIFE). Null without a template or effects.
  static constexpr float KEEP_LIFE = 0.0f;
  static Corvane::Entity* SpawnEffect(Corvane::ResourceInstance* effectTemplate, const Corvane::Vector3& position,
                                      const Corvane::Quaternion& rotation, float lifeTime,
                                      const char* nameText = nullptr);
  // The weapon's effects, each named "FX/<kind>": flashes, beam ends, shield
  // hits, sprays, after-fire and charge effects live lifeTime as above;
  // impacts and damage effects 20 s, after the ImpactSound played at position
  // (which plays even when the weapon has no such effect).
  Corvane::Entity* SpawnFlashFX(const Corvane::Vector3& position, const Corvane::Quaternion& rotation,
                                float lifeTime = EFFECT_LIFE);
  Corvane::Entity* SpawnImpactFX(const Corvane::Vector3& position, const Corvane::Quaternion& rotation);
  Corvane::Entity* SpawnDamageFX(const Corvane::Vector3& position, const Corvane::Quaternion& rotation);
  Corvane::Entity* SpawnBeamEndFX(const Corvane::Vector3& position, const Corvane::Quaternion& rotation,
                                  float lifeTime);
  Corvane::Entity* SpawnShieldFX(const Corvane::Vector3& position, const Corvane::Quaternion& rotation,
                                 float lifeTime);
  Corvane::Entity* SpawnSprayFX(const Corvane::Vector3& position, const Corvane::Quaternion& rotation,
                                float lifeTime);
  Corvane::Entity* SpawnAfterFireFX(const Corvane::Vector3& position, const Corvane::Quaternion& rotation,
                                    float lifeTime);
  Corvane::Entity* SpawnChargeFX(const Corvane::Vector3& position, const Corvane::Quaternion& rotation,
                                 float lifeTime);
  // The rotation by an orientation kind: 0 Keep follows the direction, 1 Hit
  // Normal the normal, 2 Identity none; any other kind leaves result as it is.
  static void GetFXOrientation(const Corvane::Vector3& direction, const Corvane::Vector3& normal, int32_t kind,
                               Corvane::Quaternion* result);
  // GetFXOrientation by ImpactOrientation.
  Corvane::Quaternion GetImpactOrientation(const Corvane::Vector3& direction, const Corvane::Vector3& normal) const;
  // The sub-weapon's shots at position: at once, or queued for SubWeaponDelay.
  void FireSubWeapon(const Corvane::Vector3& position, const Corvane::Quaternion& orientation, int32_t ownerId,
                     uint32_t shotId);
  // The sub-weapon's shots now; chains of sub-weapons nest at most six deep.
  void FireSubWeaponNow(const Corvane::Vector3& position, const Corvane::Quaternion& orientation, int32_t ownerId,
                        uint32_t shotId);
  // Shot index of a fan of count spread spreadDegrees apart in the ground
  // plane, centred on the line from source to target, as far away as target.
  static Corvane::Vector3 FanTarget(const Corvane::Vector3& source, const Corvane::Vector3& target,
                                    int32_t spreadDegrees, int32_t count, int32_t index);
  // Where sub-weapon shot index of count aims from point by SubWeaponAiming.
  Corvane::Vector3 GetSubWeaponAimPoint(const Corvane::Quaternion& rotation, float distance,
                                        const Corvane::Vector3& point, int32_t index, int32_t count) const;
  void SpawnGameplayEffect(const Corvane::Vector3& position, float startTime, int32_t ownerId, bool fromNetwork);
  // The weapon goes off at position: every active game actor is told
  // (HIT_DETONATION), then the sub-weapon, the effect volume and the sound.
  void Detonate(const Corvane::Vector3& position, int32_t ownerId, bool playSound = true);
  // Counts of the calls above, read by the console demo and the tests.
  struct EffectCounts {
    uint32_t uFlash = 0, uImpact = 0, uSubWeapon = 0, uGameplay = 0, uDetonate = 0;
  };
  const EffectCounts& GetEffectCounts() const { return m_EffectCounts; }

  // ---- values ----
  const Corvane::String& GetDisplayName() const { return m_sDisplayName; }
  int32_t GetWeaponType() const { return m_iWeaponType; }
  int32_t GetDamageType() const { return m_iDamageType; }
  int32_t GetTriggerType() const { return m_iTriggerType; }
  float GetRateOfFire() const { return m_fRateOfFire; }
  float GetDispersion() const { return m_fDispersion; }
  float GetDamage() const { return m_fDamage; }
  float GetDamageTypeValue() const { return m_fDamageTypeValue; }
  float GetFriendlyFireFactor() const { return m_fFriendlyFireFactor; }
  float GetRange() const { return m_fRange; }
  int32_t GetFireConfiguration() const { return m_iFireConfiguration; }
  int32_t GetNetworkID() const { return m_iNetworkID; }
  const Corvane::String& GetBone() const { return m_sBone; }
  bool IsUsable() const { return m_bUsable; }
  float GetRepelForce() const { return m_fRepelForce; }
  int32_t GetEffect() const { return m_iEffect; }
  float GetEffectRange() const { return m_fEffectRange; }
  float GetEffectLifeTime() const { return m_fEffectLifeTime; }
  float GetEffectDamage() const { return m_fEffectDamage; }
  float GetEffectBodyHeat() const { return m_fEffectBodyHeat; }
  int32_t GetSubWeaponAiming() const { return m_iSubWeaponAiming; }
  bool GetSubWeaponFlashFX() const { return m_bSubWeaponFlashFX; }
  Corvane::ResourceInstance* GetBeamEndFX() const { return m_pBeamEndFX; }
  Corvane::ResourceInstance* GetDecal() const { return m_pDecal; }
  float GetDecalRadius() const { return m_fDecalRadius; }
  const Corvane::Vector2& GetBeamWidth() const { return m_vBeamWidth; }
  float GetBeamLockAngle() const { return m_fBeamLockAngle; }
  Corvane::ResourceInstance* GetChargeFX() const { return m_pChargeFX; }
  Corvane::ResourceInstance* GetMeshBulletTargetFX() const { return m_pMeshBulletTargetFX; }
  const Corvane::Vector3& GetMeshSpeed() const { return m_vMeshSpeed; }
  const Corvane::Vector3& GetMeshAccel() const { return m_vMeshAccel; }
  int32_t GetMeshVelocityType() const { return m_iMeshVelocityType; }
  Corvane::ResourceInstance* GetMeshTemplate() const { return m_pMeshTemplate; }
  bool GetMeshBulletCollision2D() const { return m_bMeshBulletCollision2D; }
  float GetMeshRadius() const { return m_fMeshRadius; }
  const Corvane::Vector3& GetMeshSpeedRand() const { return m_vMeshSpeedRand; }
  float GetMeshOrientSpeed() const { return m_fMeshOrientSpeed; }
  float GetMeshLifeTime() const { return m_fMeshLifeTime; }
  bool GetMeshSpeedOriented() const { return m_bMeshSpeedOriented; }
  const Corvane::Vector3& GetMeshRotationSpeed() const { return m_vMeshRotationSpeed; }
  int32_t GetMeshImpactsResistance() const { return m_iMeshImpactsResistance; }
  bool GetMeshAttachOnCollision() const { return m_bMeshAttachOnCollision; }
  int32_t GetMeshDieOnCollision() const { return m_iMeshDieOnCollision; }
  bool GetMeshDieOnLifeEnds() const { return m_bMeshDieOnLifeEnds; }
  bool GetMeshFadeDeath() const { return m_bMeshFadeDeath; }
  int32_t GetMaxAmmo() const { return m_iMaxAmmo; }
  int32_t GetClipAmmo() const { return m_iClipAmmo; }
  int32_t GetPickupAmmo() const { return m_iPickupAmmo; }
  float GetReloadTime() const { return m_fReloadTime; }
  Corvane::ResourceInstance* GetSubWeapon() const { return m_pSubWeapon; }
  Weapon* GetSubWeaponMaster() const;
  int32_t GetSubWeaponShots() const { return m_iSubWeaponShots; }
  float GetSubWeaponDelay() const { return m_fSubWeaponDelay; }
  Corvane::ResourceInstance* GetWeaponModel() const { return m_pWeaponModel; }
  Corvane::ResourceInstance* GetWeaponPickupModel() const { return m_pWeaponPickupModel; }
  Corvane::ResourceInstance* GetWeaponFX(int32_t index) const {
    return index >= 0 && index < WEAPON_FX_COUNT ? m_apWeaponFX[index] : nullptr;
  }
  Corvane::ResourceInstance* GetFlashFX() const { return m_pFlashFX; }
  Corvane::ResourceInstance* GetImpactFX() const { return m_pImpactFX; }
  Corvane::ResourceInstance* GetShieldCollisionFX() const { return m_pShieldCollisionFX; }
  Corvane::ResourceInstance* GetAfterFireFX() const { return m_pAfterFireFX; }
  int32_t GetImpactOrientationType() const { return m_iImpactOrientation; }
  int32_t GetShell() const { return m_iShell; }
  float GetBulletSpeed() const { return m_fBulletSpeed; }
  float GetBulletSpeedRand() const { return m_fBulletSpeedRand; }
  int32_t GetBulletCount() const { return m_iBulletCount; }
  int32_t GetBulletSpread() const { return m_iBulletSpread; }
  Corvane::ResourceInstance* GetDamageFX() const { return m_pDamageFX; }
  Corvane::ResourceInstance* GetImpactSound() const { return m_pImpactSound; }
  const Corvane::Vector2& GetBulletSize() const { return m_vBulletSize; }
  Corvane::ResourceInstance* GetBulletMaterial() const { return m_pBulletMaterial; }
  float GetBulletTrailSize() const { return m_fBulletTrailSize; }
  float GetBulletTrailLifeTime() const { return m_fBulletTrailLifeTime; }
  Corvane::ResourceInstance* GetBulletTrailMaterial() const { return m_pBulletTrailMaterial; }
  bool GetBulletImpactsOnLifeEnds() const { return m_bBulletImpactsOnLifeEnds; }
  int32_t GetBeamCount() const { return m_iBeamCount; }
  const Corvane::Vector2& GetBeamBlendTimes() const { return m_vBeamBlendTimes; }
  const Corvane::Vector2& GetBeamFollowSource() const { return m_vBeamFollowSource; }
  bool GetBeamPiercing() const { return m_bBeamPiercing; }
  float GetBeamDuration() const { return m_fBeamDuration; }
  int32_t GetBeamSteps() const { return m_iBeamSteps; }
  float GetBeamParabola() const { return m_fBeamParabola; }
  float GetBeamTiling() const { return m_fBeamTiling; }
  const Corvane::Vector4& GetBeamNoise() const { return m_vBeamNoise; }
  float GetBeamAnimSpeed() const { return m_fBeamAnimSpeed; }
  Corvane::ResourceInstance* GetBeamMaterial() const { return m_pBeamMaterial; }
  float GetSprayDuration() const { return m_fSprayDuration; }
  Corvane::ResourceInstance* GetSprayParticles() const { return m_pSprayParticles; }
  Corvane::SoundInstance* GetShootSound() const;
  Corvane::SoundInstance* GetReloadSound() const;
  bool IsSoundLoopeable() const { return m_bSoundIsLoopeable; }
  bool GetSyncSound() const { return m_bSyncSound; }
  float GetShotInterval() const { return m_fShotInterval; }
  float GetDispersionCosine() const { return m_fDispersionCosine; }
  // The serial number of the material that a material slot's instance was made from; 0 without one.
  static int32_t MaterialSerial(Corvane::ResourceInstance* slot);

 protected:
  // Stores a float given as the value unless it is NaN or infinite (logged).
  bool ReadFinite(const Corvane::Variant* value, const char* site, float* out);
  // The instances of this weapon, copied under the instance-list lock, each with a reference.
  template <class Fn>
  void ForEachInstance(Fn fn);

  Corvane::String m_sDisplayName;
  Corvane::ResourceInstance* m_pDisplayImage = nullptr;
  // Properties
  int32_t m_iWeaponType = WT_BULLET;
  int32_t m_iDamageType = 0;
  int32_t m_iTriggerType = TT_HOLD;
  float m_fRateOfFire = 200.0f;
  float m_fDispersion = 0.0f;
  float m_fDamage = 10.0f;
  float m_fDamageTypeValue = 0.0f;
  float m_fFriendlyFireFactor = 0.0f;
  float m_fRange = 10.0f;
  int32_t m_iFireConfiguration = FC_ENEMIES;
  int32_t m_iNetworkID = -1;
  Corvane::String m_sBone;
  bool m_bUsable = true;
  // Gameplay
  float m_fRepelForce = 25.0f;
  float m_fTurnRateFactor = 1.0f;
  float m_fTurnRateFactorOnFire = 1.0f;
  float m_fTraslationFactor = 1.0f;
  float m_fTraslationFactorOnFire = 1.0f;
  int32_t m_iEffect = 0;
  float m_fEffectRange = 1.0f;
  float m_fEffectLifeTime = 1.0f;
  float m_fEffectDamage = 0.0f;
  float m_fEffectBodyHeat = 0.0f;
  float m_fCameraZoomFactor = 1.0f;
  // Ammo
  int32_t m_iMaxAmmo = 200;
  int32_t m_iClipAmmo = 50;
  int32_t m_iPickupAmmo = 50;
  float m_fReloadTime = 1.0f;
  int32_t m_iAmmoType = 0;
  // SubWeapon Properties
  Corvane::ResourceInstance* m_pSubWeapon = nullptr;
  int32_t m_iSubWeaponAiming = 0;
  int32_t m_iSubWeaponShots = 1;
  bool m_bSubWeaponFlashFX = false;
  float m_fSubWeaponDelay = 0.0f;
  // Visual
  Corvane::ResourceInstance* m_pWeaponModel = nullptr;
  Corvane::ResourceInstance* m_pWeaponPickupModel = nullptr;
  Corvane::ResourceInstance* m_apWeaponFX[WEAPON_FX_COUNT] = {};
  // Effects
  Corvane::ResourceInstance* m_pFlashFX = nullptr;
  Corvane::ResourceInstance* m_pImpactFX = nullptr;
  Corvane::ResourceInstance* m_pBeamEndFX = nullptr;
  Corvane::ResourceInstance* m_pDamageFX = nullptr;
  Corvane::ResourceInstance* m_pShieldCollisionFX = nullptr;
  Corvane::ResourceInstance* m_pAfterFireFX = nullptr;
  Corvane::ResourceInstance* m_pChargeFX = nullptr;
  int32_t m_iImpactOrientation = 0;
  int32_t m_iDamageOrientation = 0;
  bool m_bAccumDamageFX = true;
  bool m_bAttachDamageFX = true;
  int32_t m_iShell = 1;
  float m_fDecalRadius = 1.0f;
  Corvane::ResourceInstance* m_pDecal = nullptr;
  // Bullet
  float m_fBulletSpeed = 32.0f;
  float m_fBulletSpeedRand = 0.0f;
  int32_t m_iBulletCount = 1;
  int32_t m_iBulletSpread = 0;
  Corvane::Vector2 m_vBulletSize{0.004f, 0.04f};
  Corvane::ResourceInstance* m_pBulletMaterial = nullptr;
  float m_fBulletTrailSize = 0.004f;
  float m_fBulletTrailLifeTime = 0.0f;
  Corvane::ResourceInstance* m_pBulletTrailMaterial = nullptr;
  bool m_bBulletImpactsOnLifeEnds = false;
  // Beam
  int32_t m_iBeamCount = 1;
  int32_t m_iBeamSteps = 4;
  Corvane::Vector2 m_vBeamWidth{1.0f, 1.0f};
  float m_fBeamParabola = 0.0f;
  float m_fBeamDuration = 0.5f;
  Corvane::Vector2 m_vBeamBlendTimes{0.1f, 0.1f};
  float m_fBeamTiling = 1.0f;
  Corvane::Vector4 m_vBeamNoise{0.0f, 0.0f, 0.0f, 1.0f};
  Corvane::Vector2 m_vBeamFollowSource{0.0f, 0.0f};
  float m_fBeamLockAngle = 0.0f;
  float m_fBeamAnimSpeed = 1.0f;
  bool m_bBeamPiercing = false;
  int32_t m_iBeamBlendType = 0;
  Corvane::ResourceInstance* m_pBeamMaterial = nullptr;
  // Mesh
  Corvane::ResourceInstance* m_pMeshTemplate = nullptr;
  int32_t m_iMeshVelocityType = 0;
  bool m_bMeshBulletCollision2D = false;
  float m_fMeshRadius = 0.0f;
  Corvane::Vector3 m_vMeshSpeed{0.0f, 5.0f, 5.0f};
  Corvane::Vector3 m_vMeshSpeedRand{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 m_vMeshAccel{0.0f, -9.8f, 0.0f};
  float m_fMeshOrientSpeed = 1.0f;
  float m_fMeshLifeTime = 1.0f;
  bool m_bMeshSpeedOriented = false;
  Corvane::Vector3 m_vMeshRotationSpeed{0.0f, 0.0f, 0.0f};
  int32_t m_iMeshImpactsResistance = 1;
  bool m_bMeshAttachOnCollision = false;
  int32_t m_iMeshDieOnCollision = 1;
  bool m_bMeshDieOnLifeEnds = true;
  bool m_bMeshFadeDeath = true;
  Corvane::ResourceInstance* m_pMeshBulletTargetFX = nullptr;
  // Spray
  Corvane::ResourceInstance* m_pSprayParticles = nullptr;
  float m_fSprayDuration = 0.5f;
  // Audio
  Corvane::ResourceInstance* m_pShootSound = nullptr;
  bool m_bSoundIsLoopeable = false;
  bool m_bSyncSound = false;
  Corvane::ResourceInstance* m_pReloadSound = nullptr;
  Corvane::ResourceInstance* m_pImpactSound = nullptr;
  Corvane::ResourceInstance* m_pChangeSound = nullptr;

  // Derived, not reflected.
  float m_fShotInterval = DEFAULT_SHOT_INTERVAL;
  float m_fDispersionCosine = 0.0f;
  EffectCounts m_EffectCounts;
};

inline void Weapon::ReadDamageValues(DamageWeapon* values) const {
  values->bMelee = m_iWeaponType == WT_MELEE;
  values->iDamageType = m_iDamageType;
  values->bContinuous = m_iTriggerType == TT_CONTINUOS;
  values->fDamage = m_fDamage;
  values->fDamageTypeValue = m_fDamageTypeValue;
  values->fFriendlyFireFactor = m_fFriendlyFireFactor;
  values->iFireConfiguration = m_iFireConfiguration;
  values->iNetworkID = m_iNetworkID;
  values->fRepelForce = m_fRepelForce;
  values->fRange = m_fRange;
  values->bHasDamageFX = m_pDamageFX != nullptr;
  values->pDamageFX = m_pDamageFX;
  values->bAccumDamageFX = m_bAccumDamageFX;
  values->bAttachDamageFX = m_bAttachDamageFX;
  values->iDamageOrientation = m_iDamageOrientation;
  values->pSource = const_cast<Weapon*>(this);
}

class WeaponManager : public Corvane::EntityResourceManager {
  CV_CLASS(WeaponManager, Corvane::EntityResourceManager)
  CV_TYPE_NAME("WeaponManager")
  CV_SINGLETON()

 public:
  WeaponManager();
  ~WeaponManager() override;

  // The process-wide weapon manager (set by Init), or null.
  static WeaponManager* Get();

  const char* GetClassName() const override { return "WeaponManager"; }
  void onCreate() override;
  void Init() override;
  void Update() override;
  const char* GetListName() const override { return "Weapons"; }
  bool HasResourceList() const override { return true; }

  // The last weapon whose NetworkID is id; -1 (no number) finds none.
  Weapon* FindWeaponByNetworkID(int32_t id);
  // No map reaches this far from the origin.
  static constexpr float MAX_MAP_COORDINATE = 100000.0f;
  // The largest Damage of the listed weapons (0 without any).
  float GetLargestDamage();
  // Message 137 (gameplay effect) as received: the weapon of that number
  // leaves its volume at (x, 0, z). Only the host sends it: a message from
  // another peer, an unknown number, values that are not finite and points
  // off any map are refused (logged); false then.
  bool OnGameplayEffectMessage(int32_t weaponId, int32_t ownerId, float startTime, float x, float z, bool fromHost);
  Weapon* FindWeapon(const char* name);
  // Calls of the pick-ups' weapon-name table rebuild that did the work (first and every 1200th).
  uint32_t GetNameTableBuilds() const { return m_uNameTableBuilds; }

  // The weapons a pick-up can give: their fixed names and the names shown for
  // them (the loaded weapon's DisplayName, else its name), both null-ended.
  static constexpr int32_t PICKUP_WEAPON_COUNT = 17;
  static constexpr size_t DISPLAY_NAME_SIZE = 64;
  static const char* const* GetWeaponTypeNames();
  static const char* const* GetWeaponTypeDisplayNames();
  // The index of a pick-up weapon by fixed or shown name; -1 when neither.
  static int32_t FindWeaponType(const char* name);

 private:
  // The pick-ups' weapon-type name tables: rebuilt on the first and every 1200th call.
  void RebuildWeaponNameTables();

  uint32_t m_uNameTableCalls = 0;
  uint32_t m_uNameTableBuilds = 0;
};
