// One weapon in the hands of one holder: its owner, the weapon model on the
// owner, the muzzle and aim, the trigger state, the rate-of-fire clock, the
// player's ammunition stock, its sounds and the beams and sprays it keeps.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/resources/TransformableEntityResourceInstance.h"

namespace Corvane {
class Entity;
class SkinModelInstance;
class SoundInstance;
}  // namespace Corvane

class Character;
class Weapon;
struct AmmoStock;
struct BeamRecord;
struct SprayRecord;

class WeaponInstance : public Corvane::TransformableEntityResourceInstance {
  CV_CLASS(WeaponInstance, Corvane::TransformableEntityResourceInstance)
  CV_TYPE_NAME("WeaponInstance")
  CV_MASTER(WeaponInstance)

 public:
  static constexpr float AIM_LIMIT = 0.5235988f;  // 30 degrees
  static constexpr float DEFAULT_TARGET_DISTANCE = 20.0f;
  static constexpr float EFFECT_LIFE = 5.0f;
  // Height of the muzzle over the holder's feet until it follows the hand's bone.
  static constexpr float MUZZLE_HEIGHT = 1.0f;
  static constexpr float MUZZLE_FORWARD = 0.5f;
  // The muzzle offsets are averaged over this many samples.
  static constexpr int32_t MUZZLE_WINDOW = 30;
  static constexpr float PREDICTION_STEP = 0.3f;
  static constexpr int32_t PREDICTION_STEPS = 10;
  static constexpr int32_t WEAPON_FX_SLOTS = 4;
  static constexpr int32_t LOCK_BEAMS = 4;
  // Aim easing: the weight falls by this factor per charging frame, and
  // rises by this share of the remainder per frame after.
  static constexpr float AIM_EASE_FALL = 0.9f;
  static constexpr float AIM_EASE_RISE = 0.1f;

  WeaponInstance();
  ~WeaponInstance() override;

  const char* GetClassName() const override { return "WeaponInstance"; }
  void RegisterProperties(const char* typeName) override;
  void Update() override;
  void onAttach(Corvane::Entity* entity) override;
  void onDetach(Corvane::Entity* entity) override;
  // The muzzle on the weapon model in the holder's hand, the weapon model
  // there, the averaged offset, the spray target, the kept effects and the
  // WeaponFX on the model's bones.
  void UpdateTransform() override;
  // The bone index: the master's Bone in the holder's skinned model, else the
  // holder's weapon bone; -1 without a skinned model.
  void FindBone();

  Weapon* GetWeapon() const;
  // The fire clock runs on by microseconds (Update runs it by the frame time).
  void AdvanceClock(int64_t microseconds) { m_iTimeSinceShot += microseconds > 0 ? microseconds : 0; }
  Corvane::Entity* GetOwner() const { return m_pOwner; }
  // Where the instance is in the world: a held one's own position is relative to its holder.
  Corvane::Vector3 GetWorldPosition() const;

  // Fires at target by the trigger rule; true when the rule let the shot go.
  bool Shoot(const Corvane::Vector3& target, int32_t shotId, uint32_t animation, bool keepCharge);
  void Aim(const Corvane::Vector3& target);
  void CeaseFire();
  void PlayShootSound();
  void PlayReloadSound();
  void StopReloadSound();
  void StopShootSound();
  // The sound instances again from the master's sounds.
  void BindShootSound();
  void BindReloadSound();
  // Stops and lets go the effects spawned from the master's WeaponFX.
  void StopWeaponEffects(float fadeSeconds);
  // The owner's position plus the averaged muzzle offset, turned with the
  // owner's facing: the muzzle without the jitter of the hand; the owner's
  // position before any sample, the muzzle without an owner.
  Corvane::Vector3 GetShotOrigin() const;
  // Plays the charge animation over chargeTime, shows the ChargeFX and aims at target.
  void StartCharging(float chargeTime, const Corvane::Vector3& target);
  // Where a lobbed projectile of the weapon would come down (Mesh, Parabolic).
  const Corvane::Vector3& GetPredictedImpact() const { return m_vPredictedImpact; }
  Corvane::Entity* GetTargetMarker() const { return m_pTargetMarker; }
  Corvane::Entity* GetChargeEffect() const { return m_pChargeEffect; }
  float GetAimWeight() const { return m_fAimWeight; }
  // Seconds per frame in place of the application's (tests and tools); 0 ends it.
  static void SetFrameTimeOverride(float seconds);
  Corvane::ResourceInstance* GetWeaponModel() const { return m_pWeaponModel; }
  // The Alpha of a model's material instance, 1 without one.
  static float ModelAlpha(Corvane::Scriptable* model);
  // The range used to lead shots: Range for bullets and meshes, else 999999.
  float GetShotRange() const;
  // The owner's position plus 20 units along its forward axis.
  Corvane::Vector3 GetDefaultTarget() const;

  void SetAmmoStock(AmmoStock* stock) { m_pAmmo = stock; }
  AmmoStock* GetAmmoStock() const { return m_pAmmo; }
  void SetMuzzle(const Corvane::Vector3& position) { m_vMuzzle = position; }
  const Corvane::Vector3& GetMuzzle() const { return m_vMuzzle; }
  void SetForward(const Corvane::Vector3& forward) { m_vForward = forward; }
  const Corvane::Vector3& GetAimPoint() const { return m_vAimPoint; }
  const Corvane::Vector3& GetSprayTarget() const { return m_vSprayTarget; }
  const Corvane::Vector3& GetForward() const { return m_vForward; }
  bool IsLatched() const { return m_bLatched; }
  bool IsCharging() const { return m_bCharging; }
  int32_t GetShotCounter() const { return m_iShotCounter; }
  // A new clip begins (the boss attack's clip rhythm).
  void ResetShotCounter() { m_iShotCounter = 0; }
  int64_t GetTimeSinceShot() const { return m_iTimeSinceShot; }
  float GetShotInterval() const { return m_fShotInterval; }
  // The shot interval has passed since the last shot.
  bool IsReadyToFire() const;
  int32_t GetBoneIndex() const { return m_iBoneIndex; }
  const Corvane::Quaternion& GetMuzzleRotation() const { return m_qMuzzleRotation; }
  Corvane::Entity* GetWeaponEffect(int32_t slot) const {
    return slot >= 0 && slot < WEAPON_FX_SLOTS ? m_apWeaponFX[slot] : nullptr;
  }
  // The lock-on weapon's state: locked, the characters its lock beams found,
  // and its lock beams (null where none).
  bool IsLocked() const { return m_bLocked; }
  int32_t GetLockCount() const { return m_iLockCount; }
  BeamRecord* GetLockBeam(int32_t j) const { return j >= 0 && j < LOCK_BEAMS ? m_apLockBeams[j] : nullptr; }
  const Corvane::Vector3& GetLockCentre() const { return m_vLockCentre; }
  // The name of the one weapon that locks its sub-weapon's beams onto targets.
  static const char* LockOnWeaponName() { return "Tesla_Gun/1_Launcher"; }
  size_t GetBeamCount() const { return m_aBeams.size(); }
  size_t GetEffectCount() const { return m_aEffects.size(); }
  // The kept effects (flashes, sprays, charge and after-fire effects), oldest first.
  const std::vector<Corvane::Entity*>& GetEffects() const { return m_aEffects; }
  size_t GetSprayCount() const { return m_aSprays.size(); }
  uint32_t GetLastShotAnimation() const { return m_uShotAnimation; }
  Corvane::SoundInstance* GetShootSoundInstance() const;
  Corvane::SoundInstance* GetReloadSoundInstance() const;
  // The accuracy factor of the holder (a player's accuracy power-up), 1 for others.
  float GetAccuracy() const;

  // Script methods.
  Corvane::Variant* OpenFireFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* StopShootingFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

  void SetShootSoundCB(const Corvane::Variant* value, uint32_t element);
  void SetReloadSoundCB(const Corvane::Variant* value, uint32_t element);

 private:
  // Hands the shot to the shoot manager by WeaponType.
  void Deliver(Weapon* weapon);
  void DeliverBullets(Weapon* weapon);
  void DeliverBeams(Weapon* weapon);
  void DeliverMesh(Weapon* weapon);
  void DeliverSpray(Weapon* weapon);
  // Keeps an effect the instance spawned (one reference) so it moves with the muzzle.
  void KeepEffect(Corvane::Entity* effect);
  void ReleaseEffects();
  // The holder's facing and the muzzle at the hand (or over the feet, ahead).
  void UpdateMuzzle();
  // The hand in the holder's skinned model (model space) and the muzzle from it.
  void PlaceOnHand(Character* owner, Corvane::SkinModelInstance* ownerModel);
  // The muzzle on the weapon model's "fx" bone; false without one.
  bool PlaceOnFxBone();
  // WeaponFX slot effects spawned, placed on the weapon model's bones, restarted.
  void UpdateWeaponEffects(Weapon* weapon);
  // The lock-on weapon's sources, retargeting and lock beams.
  void CollectLockSources(BeamRecord* beam);
  void UpdateLockOn(Weapon* weapon, int64_t dt);
  void StartLock();
  void Retarget();
  void ReleaseLock();
  void ClearLockSources();
  // The muzzle offset of this frame joins the average that GetShotOrigin reads.
  void SampleMuzzle();
  // Continuous fire pays one cartridge per shot interval held.
  void PayContinuousFire();
  // The shot interval by RateOfFire and the holder's RATE_OF_FIRE_UP.
  void ApplyRateOfFire(Weapon* weapon);
  // Where the arc of a lobbed projectile first meets the world, and the marker there.
  void PredictImpact(Weapon* weapon);
  void UpdateTargetMarker(Weapon* weapon);
  // The charge effect fades out over fadeSeconds and is let go.
  void ReleaseChargeEffect(float fadeSeconds);
  // Beams and sprays of a weapon that is no longer of their kind go; held beams follow the aim.
  void UpdateBeams(Weapon* weapon);
  // Where a held beam or spray reaches: Range along the aim while aiming, else ahead; other weapons the aim point.
  void UpdateSprayTarget(bool aiming);
  // The creature type of the owner, -1 without one.
  int32_t GetOwnerCreatureType() const;
  int32_t GetOwnerNetworkId() const;
  Corvane::Quaternion GetOwnerRotation() const;

  Corvane::ResourceInstance* m_pShootSound = nullptr;
  Corvane::ResourceInstance* m_pReloadSound = nullptr;
  int64_t m_iTimeSinceShot = 0;
  Corvane::Vector3 m_vMuzzle{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 m_vSprayTarget{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 m_vMuzzleOffsetSums{0.0f, 0.0f, 0.5f};
  Corvane::Vector3 m_vAimPoint{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 m_vForward{0.0f, 0.0f, 1.0f};
  Corvane::Quaternion m_qMuzzleRotation{0.0f, 0.0f, 0.0f, 1.0f};
  float m_fAimWeight = 1.0f;
  int32_t m_iMuzzleSamples = 0;
  uint32_t m_uShotAnimation = 0;
  int32_t m_iBoneIndex = -1;
  bool m_bLatched = false;
  bool m_bCharging = false;
  bool m_bSmoothAim = false;
  std::vector<Corvane::Entity*> m_aEffects;
  std::vector<BeamRecord*> m_aBeams;
  std::vector<SprayRecord*> m_aSprays;
  AmmoStock* m_pAmmo = nullptr;
  float m_fShotInterval = 0.0f;
  Corvane::Entity* m_pOwner = nullptr;
  Corvane::ResourceInstance* m_pWeaponModel = nullptr;
  int32_t m_iShotCounter = 0;
  // The holder's slot: 0 the current weapon, 1 + n secondary weapon n, -1 none.
  int32_t m_iSlot = -1;
  Corvane::Vector3 m_vPredictedImpact{0.0f, 0.0f, 0.0f};
  Corvane::Entity* m_pTargetMarker = nullptr;  // counted
  Corvane::Entity* m_pChargeEffect = nullptr;  // counted
  Corvane::Entity* m_apWeaponFX[WEAPON_FX_SLOTS] = {};  // counted
  Corvane::PluginNode* m_apWeaponFXTemplate[WEAPON_FX_SLOTS] = {};
  // Lock-on: the characters the main beams hit first (counted, at most four).
  std::vector<Corvane::Entity*> m_aLockSources;
  float m_fLockHeight = 0.0f;
  bool m_bLocked = false;
  int64_t m_iTimeSinceRetarget = 0;
  int32_t m_iLockCount = 0;
  Corvane::Vector3 m_vLockCentre{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 m_avLockPoints[LOCK_BEAMS];
  BeamRecord* m_apLockBeams[LOCK_BEAMS] = {};
};
