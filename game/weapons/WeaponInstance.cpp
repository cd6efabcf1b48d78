#include "game/weapons/WeaponInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Entity.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/MapCharacter.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/Player.h"
#include "game/weapons/Inventory.h"
#include "game/characters/PowerUp.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;

namespace {

int64_t ToMicroseconds(float seconds) { return static_cast<int64_t>(static_cast<double>(seconds) * 1000000.0); }

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Creature types whose aim turns at most 30 degrees off their facing.
bool HasAimLimit(int32_t creatureType) {
  return creatureType == 28 || creatureType == 30 || (creatureType >= 33 && creatureType <= 35);
}

}  // namespace

WeaponInstance::WeaponInstance() = default;

WeaponInstance::~WeaponInstance() {
  ReleaseLock();
  ClearLockSources();
  for (Entity*& effect : m_apWeaponFX)
    if (effect) {
      effect->Release();
      effect = nullptr;
    }
  ReleaseEffects();
  if (m_pChargeEffect) m_pChargeEffect->Release();
  if (m_pTargetMarker) m_pTargetMarker->Release();
}

void WeaponInstance::RegisterProperties(const char* typeName) {
  ResourceInstance::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "ShootSound", CV_OFFSET(m_pShootSound), 1,
                                          MakeSetter(&WeaponInstance::SetShootSoundCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "ReloadSound", CV_OFFSET(m_pReloadSound), 1,
                                          MakeSetter(&WeaponInstance::SetReloadSoundCB)));
  RegisterFunction(typeName, FunctionInfo("(VECTOR3,INT,BOOL)", "OpenFire", "NULL", 3,
                                          MakeHandler(&WeaponInstance::OpenFireFN)));
  RegisterFunction(typeName, FunctionInfo("()", "StopShooting", "NULL", 0,
                                          MakeHandler(&WeaponInstance::StopShootingFN)));
}

Weapon* WeaponInstance::GetWeapon() const { return dynamic_cast<Weapon*>(GetMaster()); }

SoundInstance* WeaponInstance::GetShootSoundInstance() const { return dynamic_cast<SoundInstance*>(m_pShootSound); }
SoundInstance* WeaponInstance::GetReloadSoundInstance() const {
  return dynamic_cast<SoundInstance*>(m_pReloadSound);
}

void WeaponInstance::SetShootSoundCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("ShootSound", &m_pShootSound, element, value);
}

void WeaponInstance::SetReloadSoundCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("ReloadSound", &m_pReloadSound, element, value);
}

void WeaponInstance::BindShootSound() {
  Weapon* weapon = GetWeapon();
  ResourceInstance* source = weapon ? weapon->GetShootSound() : nullptr;
  const Variant value(static_cast<Scriptable*>(source ? source->GetMaster() : nullptr));
  SetShootSoundCB(&value, 0);
}

void WeaponInstance::BindReloadSound() {
  Weapon* weapon = GetWeapon();
  ResourceInstance* source = weapon ? weapon->GetReloadSound() : nullptr;
  const Variant value(static_cast<Scriptable*>(source ? source->GetMaster() : nullptr));
  SetReloadSoundCB(&value, 0);
}

void WeaponInstance::StopShootSound() {
  if (SoundInstance* sound = GetShootSoundInstance()) sound->Stop(0.0f);
}

void WeaponInstance::PlayReloadSound() {
  if (SoundInstance* sound = GetReloadSoundInstance()) sound->Play();
}

void WeaponInstance::StopReloadSound() {
  if (SoundInstance* sound = GetReloadSoundInstance()) sound->Stop(0.0f);
}

void WeaponInstance::StopWeaponEffects(float fadeSeconds) {
  IGameEffects* effects = GetGameEffects();
  for (int32_t k = 0; k < WEAPON_FX_SLOTS; ++k) {
    Entity*& effect = m_apWeaponFX[k];
    if (!effect) continue;
    if (effects && !effect->IsDeleted() && !effects->IsStopping(effect)) effects->StopEffect(effect, fadeSeconds);
    effect->Release();
    effect = nullptr;
    m_apWeaponFXTemplate[k] = nullptr;
  }
}

int32_t WeaponInstance::GetOwnerCreatureType() const {
  GameActor* actor = dynamic_cast<GameActor*>(m_pOwner);
  IMapCharacter* character = actor ? actor->AsMapCharacter() : nullptr;
  return character ? character->GetCreatureType() : -1;
}

int32_t WeaponInstance::GetOwnerNetworkId() const {
  GameActor* actor = dynamic_cast<GameActor*>(m_pOwner);
  return actor ? actor->GetNetworkID() : -1;
}

Quaternion WeaponInstance::GetOwnerRotation() const {
  return m_pOwner ? m_pOwner->GetRot() : Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
}

Vector3 WeaponInstance::GetDefaultTarget() const {
  if (!m_pOwner) return m_vMuzzle + m_vForward * DEFAULT_TARGET_DISTANCE;
  return m_pOwner->GetPos() + m_vForward * DEFAULT_TARGET_DISTANCE;
}

float WeaponInstance::GetShotRange() const {
  Weapon* weapon = GetWeapon();
  if (weapon && (weapon->GetWeaponType() == WT_BULLET || weapon->GetWeaponType() == WT_MESH))
    return weapon->GetRange();
  return 999999.0f;
}

namespace {

// The slot of the owner that holds instance: 0 the current weapon, 1 + n
// secondary weapon n, -1 none.
int32_t FindSlot(Character* owner, WeaponInstance* instance) {
  if (!owner) return -1;
  if (owner->GetWeapon() == instance) return 0;
  for (int32_t n = 0; n < Character::SECONDARY_WEAPONS; ++n)
    if (GetProperty(owner, "SecondaryWeapons", static_cast<uint32_t>(n)).ToObject() == instance) return 1 + n;
  return -1;
}

Scriptable* SlotModel(Character* owner, int32_t slot) {
  if (slot == 0) return GetProperty(owner, "WeaponModel").ToObject();
  return GetProperty(owner, "SecondaryWeaponModels", static_cast<uint32_t>(slot - 1)).ToObject();
}

void SetSlotModel(Character* owner, int32_t slot, Scriptable* model) {
  const Variant value = model ? Variant(model) : Variant();
  if (slot == 0)
    SetProperty(value, owner, "WeaponModel");
  else
    SetProperty(value, owner, "SecondaryWeaponModels", static_cast<uint32_t>(slot - 1));
}

}  // namespace

float WeaponInstance::ModelAlpha(Scriptable* model) {
  Scriptable* material = model ? GetProperty(model, "Material").ToObject() : nullptr;
  const Variant alpha = material ? GetProperty(material, "Alpha") : Variant();
  return alpha.GetType() == PT_FLOAT ? alpha.ToFloat() : 1.0f;
}

void WeaponInstance::onAttach(Entity* entity) {
  TransformableEntityResourceInstance::onAttach(entity);
  m_pOwner = entity;
  if (!entity) return;
  BindShootSound();
  BindReloadSound();
  const int32_t type = GetOwnerCreatureType();
  m_bSmoothAim = type == 28 || type == 30;
  m_fAimWeight = 1.0f;
  Weapon* weapon = GetWeapon();
  m_fShotInterval = weapon ? weapon->GetShotInterval() : 0.0f;
  // The first shot is ready at once.
  m_iTimeSinceShot = ToMicroseconds(m_fShotInterval);
  m_iShotCounter = 0;
  m_pAmmo = nullptr;
  UpdateMuzzle();
  m_vMuzzleOffsetSums = Vector3(0.0f, 0.0f, MUZZLE_FORWARD);
  m_iMuzzleSamples = 0;
  if (entity->IsInScene()) SetActive(true);

  Character* owner = dynamic_cast<Character*>(entity);
  m_iSlot = FindSlot(owner, this);
  const float alpha = m_iSlot >= 0 ? ModelAlpha(SlotModel(owner, m_iSlot)) : 1.0f;
  if (m_iSlot >= 0) SetSlotModel(owner, m_iSlot, nullptr);
  FindBone();
  m_pWeaponModel = nullptr;
  if (m_iSlot >= 0 && weapon && weapon->GetWeaponModel()) {
    SetSlotModel(owner, m_iSlot, weapon->GetWeaponModel()->GetMaster());
    m_pWeaponModel = dynamic_cast<ResourceInstance*>(SlotModel(owner, m_iSlot));
  }
  if (auto* model = dynamic_cast<SkinModelInstance*>(m_pWeaponModel)) {
    model->Update();
    if (Scriptable* material = GetProperty(model, "Material").ToObject())
      SetProperty(Variant(alpha), material, "Alpha");
    if (model->GetAnimationCount() > 0) model->PlayAnimation(0, 0.0f, true, 0.0f);
  }
}

void WeaponInstance::onDetach(Entity* entity) {
  m_pAmmo = nullptr;
  StopWeaponEffects(EFFECT_LIFE);
  CeaseFire();
  ReleaseLock();
  ClearLockSources();
  ReleaseChargeEffect(1.0f);
  if (m_pTargetMarker) {
    if (IGameEffects* effects = GetGameEffects(); effects && !m_pTargetMarker->IsDeleted())
      effects->StopEffect(m_pTargetMarker, EFFECT_LIFE);
    m_pTargetMarker->Release();
    m_pTargetMarker = nullptr;
  }
  ReleaseEffects();
  SetActive(false);
  m_iBoneIndex = -1;
  Character* owner = dynamic_cast<Character*>(m_pOwner);
  if (owner && m_iSlot >= 0 && m_pWeaponModel && SlotModel(owner, m_iSlot) == m_pWeaponModel)
    SetSlotModel(owner, m_iSlot, nullptr);
  m_iSlot = -1;
  m_pOwner = nullptr;
  m_pWeaponModel = nullptr;
  TransformableEntityResourceInstance::onDetach(entity);
}

void WeaponInstance::FindBone() {
  m_iBoneIndex = -1;
  Character* owner = dynamic_cast<Character*>(m_pOwner);
  SkinModelInstance* skin = owner ? owner->GetSkinModel() : nullptr;
  if (!skin) return;
  // Bone 0 is a bone like any other: only a missing one (-1) falls back.
  Weapon* weapon = GetWeapon();
  if (weapon && !weapon->GetBone().IsEmpty()) m_iBoneIndex = skin->GetBoneId(weapon->GetBone().c_str());
  if (m_iBoneIndex < 0) m_iBoneIndex = skin->GetBoneId(GetProperty(owner, "WeaponBone").ToStdString().c_str());
}

namespace {

Vector3 Translation(const Matrix& m) { return Vector3(m.m[3][0], m.m[3][1], m.m[3][2]); }

Quaternion RotationOf(const Matrix& m) { return QuaternionNormalized(QuaternionFromMatrix(m)); }

// A bone of the weapon model in the world: the bone, the model's place on the
// holder, then the holder's; false without the bone.
bool WeaponBoneWorld(SkinModelInstance* model, Entity* owner, int32_t bone, Matrix* world) {
  Vector3 position;
  Quaternion rotation;
  if (bone < 0 || !model->GetBoneTransform(bone, position, rotation)) return false;
  const Matrix onOwner = MatrixFromRotationTranslation(QuaternionNormalized(model->GetRot()), model->GetPos());
  const Matrix holder = MatrixFromRotationTranslation(QuaternionNormalized(owner->GetRot()), owner->GetPos());
  *world = MatrixMultiply(
      MatrixMultiply(MatrixFromRotationTranslation(QuaternionNormalized(rotation), position), onOwner), holder);
  return true;
}

}  // namespace

void WeaponInstance::UpdateMuzzle() {
  if (!m_pOwner) return;
  const Vector3& pos = m_pOwner->GetPos();
  if (Character* owner = dynamic_cast<Character*>(m_pOwner)) {
    m_vForward = Vector3(owner->GetForward().x, 0.0f, owner->GetForward().y);
  } else {
    const Matrix3 r = QuaternionToMatrix3(m_pOwner->GetRot());
    m_vForward = Vector3(r.m[2][0], r.m[2][1], r.m[2][2]);
  }
  // Every frame: a holder standing still animates its hand too.
  const Quaternion& rot = m_pOwner->GetRot();
  Character* owner = dynamic_cast<Character*>(m_pOwner);
  auto* ownerModel = owner ? dynamic_cast<SkinModelInstanceCal*>(owner->GetSkinModel()) : nullptr;
  if (ownerModel && ownerModel->IsLoaded()) {
    PlaceOnHand(owner, ownerModel);
  } else {
    // A holder without a skinned model fires from a point over its feet, ahead.
    m_vMuzzle = Vector3(pos.x, pos.y + MUZZLE_HEIGHT, pos.z) + m_vForward * MUZZLE_FORWARD;
    m_qMuzzleRotation = rot;
    m_fAimWeight = 1.0f;
  }
  PlaceOnFxBone();
}

void WeaponInstance::PlaceOnHand(Character* owner, SkinModelInstance* ownerModel) {
  Vector3 handPos(0.0f, 1.0f, 1.0f);
  Quaternion handRot(0.0f, 0.0f, 0.0f, 1.0f);
  if (m_iBoneIndex < 0)
    FindBone();
  else if (ownerModel->GetBoneTransform(m_iBoneIndex, handPos, handRot))
    handRot = QuaternionNormalized(handRot);
  const Matrix modelWorld = CharacterHelpers::ModelWorld(ownerModel);
  auto* skinnedWeapon = dynamic_cast<SkinModelInstanceCal*>(m_pWeaponModel);
  if (m_bCharging || (skinnedWeapon && m_bSmoothAim && m_fAimWeight < 0.999f)) {
    // The hand turns towards the aim: at once, or eased for smooth aimers.
    const Vector3 aim = Vector3TransformCoord(m_vAimPoint, MatrixInverse(modelWorld));
    const Vector3 direction = aim - handPos;
    m_fAimWeight = m_bCharging ? std::max(0.0f, m_fAimWeight * AIM_EASE_FALL)
                               : std::min(1.0f, m_fAimWeight + (1.0f - m_fAimWeight) * AIM_EASE_RISE);
    if (direction.x != 0.0f || direction.z != 0.0f) {
      const Quaternion aimRot = QuaternionFromAxes(Vector3Normalized(direction), Vector3(0.0f, 1.0f, 0.0f));
      const float h = 1.0f - m_fAimWeight;
      if (!m_bSmoothAim || h > 0.99f) {
        handRot = aimRot;
      } else {
        QuaternionLerpAxes(handRot, aimRot, h);
        handRot = QuaternionNormalized(handRot);
      }
    }
  } else {
    m_fAimWeight = 1.0f;
  }
  const Matrix hand = MatrixFromRotationTranslation(handRot, handPos);
  // The weapon model hangs on the holder: the hand in the holder's frame.
  if (auto* model = dynamic_cast<TransformableEntityResourceInstance*>(m_pWeaponModel)) {
    const Matrix inOwner = MatrixMultiply(hand, ownerModel->GetLocalMatrix());
    model->SetPos(Translation(inOwner));
    model->SetRot(RotationOf(inOwner));
  }
  const Matrix world = MatrixMultiply(hand, modelWorld);
  m_vMuzzle = Translation(world);
  m_qMuzzleRotation = RotationOf(world);
  (void)owner;
}

bool WeaponInstance::PlaceOnFxBone() {
  auto* model = dynamic_cast<SkinModelInstanceCal*>(m_pWeaponModel);
  if (!model || !model->IsLoaded() || !m_pOwner) return false;
  Matrix world;
  if (!WeaponBoneWorld(model, m_pOwner, model->GetBoneId("fx"), &world)) return false;
  m_vMuzzle = Translation(world);
  if (!m_bLatched) m_qMuzzleRotation = RotationOf(world);
  return true;
}

void WeaponInstance::UpdateTransform() {
  TransformableEntityResourceInstance::UpdateTransform();
  Weapon* weapon = GetWeapon();
  if (!weapon) return;
  if (m_pOwner) {
    UpdateMuzzle();
    SampleMuzzle();
    UpdateSprayTarget(m_bLatched);
  }
  // Effects the instance keeps go with the muzzle; ended ones leave.
  for (size_t i = 0; i < m_aEffects.size();) {
    Entity* effect = m_aEffects[i];
    if (effect->IsDeleted()) {
      effect->Release();
      m_aEffects.erase(m_aEffects.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    effect->SetPos(m_vMuzzle);
    effect->SetRot(m_qMuzzleRotation);
    ++i;
  }
  UpdateWeaponEffects(weapon);
  UpdateTargetMarker(weapon);
}

void WeaponInstance::UpdateWeaponEffects(Weapon* weapon) {
  IGameEffects* effects = GetGameEffects();
  auto* model = dynamic_cast<SkinModelInstance*>(m_pWeaponModel);
  for (int32_t k = 0; k < WEAPON_FX_SLOTS; ++k) {
    ResourceInstance* source = weapon->GetWeaponFX(k);
    PluginNode* master = effects && source ? effects->AsTemplateMaster(source) : nullptr;
    Entity*& effect = m_apWeaponFX[k];
    if (effect && effect->IsDeleted()) {
      effect->Release();
      effect = nullptr;
    }
    if (effect && master != m_apWeaponFXTemplate[k]) {
      // The slot's template was taken away (or changed): its effect fades out.
      if (effects && !effects->IsStopping(effect)) effects->StopEffect(effect, EFFECT_LIFE);
      effect->Release();
      effect = nullptr;
    }
    if (!effect && master) {
      effect = effects->CreateFromTemplate(source, "FX/WeaponFX");
      if (effect) effect->AddRef();
      m_apWeaponFXTemplate[k] = master;
    }
    if (!effect) continue;
    Matrix world;
    if (model && m_pOwner && model->GetBoneCount() > k && WeaponBoneWorld(model, m_pOwner, k, &world)) {
      effect->SetPos(Translation(world));
      effect->SetRot(RotationOf(world));
      if (!GetProperty(effect, "EffectActive").ToBool()) SetProperty(Variant(true), effect, "Test");
    }
  }
}

namespace {

float s_fFrameTimeOverride = 0.0f;

int64_t FrameMicroseconds() {
  if (s_fFrameTimeOverride > 0.0f) return ToMicroseconds(s_fFrameTimeOverride);
  Application* app = Application::Get();
  return app ? app->GetTimeMicroseconds() : 0;
}

}  // namespace

Vector3 WeaponInstance::GetWorldPosition() const {
  return GetOwnerEntity() ? Translation(GetWorldMatrix()) : GetPos();
}

void WeaponInstance::SetFrameTimeOverride(float seconds) { s_fFrameTimeOverride = seconds; }

void WeaponInstance::Update() {
  const int64_t dt = FrameMicroseconds();
  Game* game = Game::Get();
  const bool paused = game && game->IsPaused();
  if (!paused) {
    AdvanceClock(dt);
    UpdateTransform();
  }
  Weapon* weapon = GetWeapon();
  if (weapon) {
    UpdateBeams(weapon);
    if (!paused) UpdateLockOn(weapon, dt);
    if (weapon->GetWeaponType() != WT_SPRAY && !m_aSprays.empty()) {
      if (ShootManager* shots = ShootManager::Get())
        for (SprayRecord* spray : m_aSprays) shots->FreeSpray(spray);
      m_aSprays.clear();
    }
    PayContinuousFire();
    ApplyRateOfFire(weapon);
    PredictImpact(weapon);
  }
  UpdateTransform();
  TransformableEntityResourceInstance::Update();
}

void WeaponInstance::SampleMuzzle() {
  if (!m_pOwner) return;
  const Vector3 offset = m_vMuzzle - m_pOwner->GetPos();
  const float fx = m_vForward.x, fz = m_vForward.z;
  m_vMuzzleOffsetSums.x += offset.x * fz - offset.z * fx;
  m_vMuzzleOffsetSums.y += offset.y;
  m_vMuzzleOffsetSums.z += offset.x * fx + offset.z * fz;
  if (++m_iMuzzleSamples >= MUZZLE_WINDOW) {
    m_vMuzzleOffsetSums = m_vMuzzleOffsetSums * (1.0f / static_cast<float>(MUZZLE_WINDOW));
    m_iMuzzleSamples = 1;
  }
}

Vector3 WeaponInstance::GetShotOrigin() const {
  if (!m_pOwner) return m_vMuzzle;
  const Vector3& position = m_pOwner->GetPos();
  if (m_iMuzzleSamples <= 0) return position;
  const Vector3 a = m_vMuzzleOffsetSums * (1.0f / static_cast<float>(m_iMuzzleSamples));
  const float fx = m_vForward.x, fz = m_vForward.z;
  return position + Vector3(fx, 0.0f, fz) * a.z + Vector3(fz, 0.0f, -fx) * a.x + Vector3(0.0f, a.y, 0.0f);
}

void WeaponInstance::PayContinuousFire() {
  Weapon* weapon = GetWeapon();
  if (!weapon || weapon->GetTriggerType() != TT_CONTINUOS || !m_bLatched) return;
  const int64_t interval = ToMicroseconds(m_fShotInterval);
  if (interval <= 0) return;
  const int64_t n = m_iTimeSinceShot / interval;
  if (n <= 0) return;
  // Out of the clip as single shots are: an emptied clip waits for the reload.
  if (m_pAmmo) {
    int64_t paid = 0;
    while (paid < n && m_pAmmo->TakeRound()) ++paid;
  }
  m_iShotCounter += static_cast<int32_t>(n);
  m_iTimeSinceShot -= n * interval;
}

bool WeaponInstance::IsReadyToFire() const { return m_iTimeSinceShot >= ToMicroseconds(m_fShotInterval); }

float WeaponInstance::GetAccuracy() const {
  const PowerUp::Powerapeable* powered = PowerUp::Of(m_pOwner);
  return powered ? powered->GetPowerUpFactor(PowerUp::EFFECT_ACCURACY) : 1.0f;
}

void WeaponInstance::ApplyRateOfFire(Weapon* weapon) {
  // A weapon ready to fire stays ready when its interval grows: its next shot
  // waits on the last one fired, not on the new interval counted from then.
  const bool ready = IsReadyToFire();
  m_fShotInterval = weapon->GetShotInterval();
  const PowerUp::Powerapeable* powered = PowerUp::Of(m_pOwner);
  const float rate =
      powered ? powered->GetPowerUpFactor(PowerUp::EFFECT_RATE_OF_FIRE) * weapon->GetRateOfFire() : 0.0f;
  if (rate > 0.0f && m_fShotInterval > 0.0f) m_fShotInterval = 60.0f / rate;
  if (ready) m_iTimeSinceShot = std::max(m_iTimeSinceShot, ToMicroseconds(m_fShotInterval));
}

void WeaponInstance::UpdateBeams(Weapon* weapon) {
  ShootManager* shots = ShootManager::Get();
  ClearLockSources();
  if (weapon->GetWeaponType() != WT_BEAM) {
    if (shots)
      for (BeamRecord* beam : m_aBeams) shots->FreeBeam(beam);
    m_aBeams.clear();
    return;
  }
  Character* owner = dynamic_cast<Character*>(m_pOwner);
  for (BeamRecord* beam : m_aBeams) {
    if (!beam->pWeapon || beam->pWeapon->GetBeamPiercing()) continue;
    const float f = beam->pWeapon->GetBeamFollowSource().x;
    if (f > 0.0f) beam->SetEnd(beam->vEnd + (m_vSprayTarget - beam->vEnd) * f);
    const float lockAngle = beam->pWeapon->GetBeamLockAngle();
    if (lockAngle > 0.0f && owner)
      if (Character* target = owner->FindTargetInCone(lockAngle, beam->pWeapon->GetRange(), false))
        beam->SetEnd(Vector3(target->GetPos().x, beam->vEnd.y, target->GetPos().z));
    CollectLockSources(beam);
  }
}

void WeaponInstance::CollectLockSources(BeamRecord* beam) {
  if (!beam->pFirstHit || beam->pFirstHit->IsDeleted() || m_aLockSources.size() >= static_cast<size_t>(LOCK_BEAMS))
    return;
  Entity* source = beam->pFirstHit;
  source->AddRef();
  m_aLockSources.push_back(source);
  m_fLockHeight = beam->vEnd.y - source->GetPos().y;
}

void WeaponInstance::ClearLockSources() {
  for (Entity* source : m_aLockSources) source->Release();
  m_aLockSources.clear();
}

void WeaponInstance::UpdateLockOn(Weapon* weapon, int64_t dt) {
  if (std::strcmp(weapon->GetName().c_str(), LockOnWeaponName()) != 0) return;
  m_iTimeSinceRetarget += dt;
  if (!m_bLatched) {
    ReleaseLock();
    return;
  }
  if (!m_bLocked) {
    if (!m_aLockSources.empty()) {
      StartLock();
      m_iTimeSinceRetarget = 0;
    }
    return;
  }
  if ((m_iTimeSinceRetarget > ToMicroseconds(0.2f) && !m_aLockSources.empty()) ||
      m_iTimeSinceRetarget > ToMicroseconds(0.5f)) {
    Retarget();
    m_iTimeSinceRetarget = 0;
  }
}

void WeaponInstance::Retarget() {
  if (m_aLockSources.empty()) {
    ReleaseLock();
    return;
  }
  Vector3 centre(0.0f, 0.0f, 0.0f);
  for (Entity* source : m_aLockSources) centre = centre + source->GetPos();
  centre = centre * (1.0f / static_cast<float>(m_aLockSources.size()));
  centre.y += m_fLockHeight;
  m_vLockCentre = centre;
  Character* owner = dynamic_cast<Character*>(m_pOwner);
  Character* found[LOCK_BEAMS] = {};
  const Vector2 facing(m_vForward.x, m_vForward.z);
  m_iLockCount =
      owner ? Character::GetCharactersInCone(owner, found, LOCK_BEAMS, -1, Vector2(centre.x, centre.z), facing, 10.0f) : 0;
  for (int32_t j = 0; j < LOCK_BEAMS; ++j) {
    if (j < m_iLockCount && found[j]) {
      m_avLockPoints[j] = found[j]->GetPos() + m_vForward * 0.2f;
      m_avLockPoints[j].y += m_fLockHeight;
    } else {
      m_avLockPoints[j] = centre;
    }
    BeamRecord* beam = m_apLockBeams[j];
    if (!beam || beam->pSource != this || !beam->pWeapon) continue;
    const float f = beam->pWeapon->GetBeamFollowSource().x;
    if (f > 0.0f) beam->SetEnd(beam->vEnd + (m_avLockPoints[j] - beam->vEnd) * f);
  }
}

void WeaponInstance::StartLock() {
  m_bLocked = true;
  Retarget();
  Weapon* weapon = GetWeapon();
  Weapon* sub = weapon ? weapon->GetSubWeaponMaster() : nullptr;
  ShootManager* shots = ShootManager::Get();
  if (!sub || !shots) return;
  const int32_t owner = dynamic_cast<Player*>(m_pOwner) ? GetOwnerNetworkId() : -1;
  for (int32_t j = 0; j < LOCK_BEAMS; ++j) {
    if (m_apLockBeams[j] && m_apLockBeams[j]->pSource == this) shots->FreeBeam(m_apLockBeams[j]);
    m_apLockBeams[j] = nullptr;
    BeamRecord* beam = shots->AddBeam(sub, m_vLockCentre, m_avLockPoints[j], 1.0f);
    if (!beam) continue;
    // The beams grow out of the centre to the points the next retarget sets.
    m_avLockPoints[j] = j < m_iLockCount ? m_vLockCentre : m_vLockCentre + m_vForward * 0.2f;
    if (owner >= 0) beam->iOwnerId = owner;
    beam->Link(this, &m_vLockCentre, &m_avLockPoints[j]);
    m_apLockBeams[j] = beam;
    if (sub->GetBeamEndFX()) {
      // A held beam keeps its end effect as long as it lives; a short one's fades by itself.
      const bool continuous = weapon->GetTriggerType() == TT_CONTINUOS;
      Entity* endEffect = sub->SpawnBeamEndFX(beam->vEnd, Quaternion(0.0f, 0.0f, 0.0f, 1.0f),
                                              continuous ? Weapon::KEEP_LIFE : EFFECT_LIFE);
      if (continuous) beam->SetEndEffect(endEffect);
    }
  }
}

void WeaponInstance::ReleaseLock() {
  m_bLocked = false;
  m_iLockCount = 0;
  ShootManager* shots = ShootManager::Get();
  for (BeamRecord*& beam : m_apLockBeams) {
    if (beam && beam->pSource == this && shots) shots->FreeBeam(beam);
    beam = nullptr;
  }
}

void WeaponInstance::PredictImpact(Weapon* weapon) {
  if (weapon->GetWeaponType() != WT_MESH || weapon->GetMeshVelocityType() != 0 || !m_pOwner) return;
  const Vector3& speed = weapon->GetMeshSpeed();
  const Vector3& accel = weapon->GetMeshAccel();
  const float g = std::max(0.1f, std::fabs(accel.y));
  const float v = std::sqrt(2.0f * g * std::fabs(speed.y));
  const float T = v < 0.02f ? 100000.0f : 2.0f * v / g;
  const float forward = (std::fabs(speed.z) - accel.z * T * T * 0.5f) / T;
  const Matrix3 r = QuaternionToMatrix3(m_pOwner->GetRot());
  // (0, v, forward) turned by the owner's rotation: its up and forward axes.
  const Vector3 velocity(r.m[1][0] * v + r.m[2][0] * forward, r.m[1][1] * v + r.m[2][1] * forward,
                         r.m[1][2] * v + r.m[2][2] * forward);
  const Vector3 acceleration(0.0f, -g, accel.z);
  const Vector3 origin = GetShotOrigin();
  auto at = [&](float t) { return origin + velocity * t + acceleration * (0.5f * t * t); };
  PhysicManager* physics = PhysicManager::Get();
  Vector3 end = origin;
  for (int32_t i = 0; i < PREDICTION_STEPS; ++i) {
    const Vector3 from = at(PREDICTION_STEP * static_cast<float>(i));
    end = at(PREDICTION_STEP * static_cast<float>(i + 1));
    PhysicManager::RaycastResult hit;
    if (physics) physics->RaycastClosest(from, end, 0x20, 0xFFFF, &hit, nullptr);
    if (hit.hit) {
      end = hit.point;
      break;
    }
  }
  m_vPredictedImpact = end;
}

void WeaponInstance::UpdateTargetMarker(Weapon* weapon) {
  IGameEffects* effects = GetGameEffects();
  ResourceInstance* marker = weapon->GetMeshBulletTargetFX();
  if (!marker || weapon->GetWeaponType() != WT_MESH) {
    if (m_pTargetMarker) {
      if (effects && !m_pTargetMarker->IsDeleted()) effects->StopEffect(m_pTargetMarker, EFFECT_LIFE);
      m_pTargetMarker->Release();
      m_pTargetMarker = nullptr;
    }
    return;
  }
  if (m_pTargetMarker && m_pTargetMarker->IsDeleted()) {
    m_pTargetMarker->Release();
    m_pTargetMarker = nullptr;
  }
  if (!m_pTargetMarker && effects && effects->AsTemplateMaster(marker)) {
    // The marker lives as long as the weapon is held.
    m_pTargetMarker = Weapon::SpawnEffect(marker, m_vPredictedImpact, Quaternion(0.0f, 0.0f, 0.0f, 1.0f),
                                          Weapon::KEEP_LIFE);
    if (m_pTargetMarker) m_pTargetMarker->AddRef();
  }
  if (m_pTargetMarker) m_pTargetMarker->SetPos(m_vPredictedImpact);
}

void WeaponInstance::StartCharging(float chargeTime, const Vector3& target) {
  Aim(target);
  if (!m_bCharging) {
    if (auto* model = dynamic_cast<SkinModelInstance*>(m_pWeaponModel); model && model->GetAnimationCount() > 2) {
      model->PlayAnimation(2, 0.2f, false, 0.0f);
      if (chargeTime > 0.0f) model->SetAnimationTimeFactor(2, model->GetAnimationDuration(2) / chargeTime);
    }
    Weapon* weapon = GetWeapon();
    if (!m_pChargeEffect && weapon) {
      m_pChargeEffect = weapon->SpawnChargeFX(m_vMuzzle, m_qMuzzleRotation, Weapon::KEEP_LIFE);
      if (m_pChargeEffect) {
        m_pChargeEffect->AddRef();
        KeepEffect(m_pChargeEffect);
      }
    }
    m_fAimWeight = 1.0f;
  }
  m_bCharging = true;
}

void WeaponInstance::ReleaseChargeEffect(float fadeSeconds) {
  if (!m_pChargeEffect) return;
  IGameEffects* effects = GetGameEffects();
  if (effects && !m_pChargeEffect->IsDeleted()) effects->StopEffect(m_pChargeEffect, fadeSeconds);
  m_pChargeEffect->Release();
  m_pChargeEffect = nullptr;
}

void WeaponInstance::UpdateSprayTarget(bool aiming) {
  Weapon* weapon = GetWeapon();
  if (!weapon || weapon->GetTriggerType() != TT_CONTINUOS) {
    m_vSprayTarget = m_vAimPoint;
    return;
  }
  // A held flame or beam reaches its Range along the aim, or ahead while let go.
  Vector3 direction = m_vForward;
  if (aiming) {
    const Vector3 d = m_vAimPoint - m_vMuzzle;
    if (Vector3LengthSq(d) > 0.0f) direction = Vector3Normalized(d);
  }
  m_vSprayTarget = m_vMuzzle + direction * weapon->GetRange();
}

void WeaponInstance::Aim(const Vector3& target) {
  const float dx = target.x - m_vMuzzle.x, dz = target.z - m_vMuzzle.z;
  const float distance = std::sqrt(dx * dx + dz * dz);
  // Angles measured the way the aim point is laid out again below (from +z
  // towards +x), so the limited aim stays on the target's side.
  const float yaw = std::atan2(m_vForward.x, m_vForward.z);
  float a = std::atan2(dx, dz) - yaw;
  if (a > 3.14159265f) a -= 6.2831853f;
  if (a < -3.14159265f) a += 6.2831853f;
  if (std::fabs(a) > AIM_LIMIT && HasAimLimit(GetOwnerCreatureType())) {
    const float limited = a > 0.0f ? AIM_LIMIT : -AIM_LIMIT;
    m_vAimPoint = Vector3(m_vMuzzle.x + std::sin(yaw + limited) * distance, target.y,
                          m_vMuzzle.z + std::cos(yaw + limited) * distance);
    return;
  }
  m_vAimPoint = target;
}

bool WeaponInstance::Shoot(const Vector3& target, int32_t shotId, uint32_t animation, bool keepCharge) {
  Weapon* weapon = GetWeapon();
  if (!weapon) return false;
  if (!IsFinite(target)) {
    CV_LOG(LOG_ERROR, "WeaponInstance::Shoot(214)->ERROR: %s", "%s", "the target is not a finite point");
    return false;
  }
  Aim(target);
  // The shot goes where it is aimed, latched or not yet.
  UpdateSprayTarget(true);
  const int64_t interval = ToMicroseconds(m_fShotInterval);
  const bool ready = IsReadyToFire();
  bool fires = false;
  switch (weapon->GetTriggerType()) {
    case TT_CLICK:
      fires = ready && !m_bLatched;
      if (!fires) m_bLatched = true;
      break;
    case TT_CONTINUOS:
      fires = !m_bLatched;
      break;
    default:
      fires = ready;
      break;
  }
  // A beam, spray or explosion that the latch holds back delivers nothing: no round, sound or animation either.
  const int32_t type = weapon->GetWeaponType();
  if (fires && m_bLatched && (type == WT_BEAM || type == WT_SPRAY || type == WT_EXPLOSION)) fires = false;
  if (!fires) {
    m_bCharging = keepCharge;
    return false;
  }

  Deliver(weapon);
  ReleaseChargeEffect(1.0f);
  PlayShootSound();

  if (animation != 0) {
    if (auto* model = dynamic_cast<SkinModelInstance*>(m_pWeaponModel)) {
      if (static_cast<int32_t>(animation) < model->GetAnimationCount()) {
        model->PlayAnimation(static_cast<int32_t>(animation), 0.0f, true, 0.0f);
        m_uShotAnimation = animation;
        if (m_fShotInterval > 0.0f)
          model->SetAnimationTimeFactor(static_cast<int32_t>(animation),
                                        model->GetAnimationDuration(static_cast<int32_t>(animation)) / m_fShotInterval);
      }
    }
  }

  if (m_pAmmo) m_pAmmo->TakeRound();
  ++m_iShotCounter;
  // The time past the interval is kept while the weapon fires on, so the rate
  // of fire does not hang on the frame rate; a whole interval or more past it
  // is a weapon that stood idle, which starts its interval afresh (kept, it
  // would be ready again at once and a held trigger would fire twice).
  const int64_t over = m_iTimeSinceShot - interval;
  m_iTimeSinceShot = ready && interval > 0 && over < interval ? over : 0;
  m_bCharging = keepCharge;
  m_bLatched = true;
  return true;
}

void WeaponInstance::Deliver(Weapon* weapon) {
  switch (weapon->GetWeaponType()) {
    case WT_BULLET:
      DeliverBullets(weapon);
      KeepEffect(weapon->SpawnFlashFX(m_vMuzzle, GetOwnerRotation()));
      break;
    case WT_BEAM:
      DeliverBeams(weapon);
      break;
    case WT_MESH:
      DeliverMesh(weapon);
      KeepEffect(weapon->SpawnFlashFX(m_vMuzzle, GetOwnerRotation()));
      break;
    case WT_SPRAY:
      DeliverSpray(weapon);
      break;
    case WT_EXPLOSION:
      // A player's explosion is credited to its holder's number, as every other shot.
      weapon->Detonate(m_vAimPoint, GetOwnerNetworkId());
      KeepEffect(weapon->SpawnFlashFX(m_vMuzzle, Quaternion(0.0f, 0.0f, 0.0f, 1.0f)));
      break;
    default:
      break;  // Hit and Melee: the holder's action deals the damage
  }
}

void WeaponInstance::DeliverBullets(Weapon* weapon) {
  ShootManager* shots = ShootManager::Get();
  if (!shots) return;
  Vector3 shell = m_vMuzzle;
  if (m_pWeaponModel) {
    if (auto* model = dynamic_cast<EntityResourceInstance*>(m_pWeaponModel)) {
      const Matrix world = model->GetWorldMatrix();
      shell = Vector3(world.m[3][0], world.m[3][1], world.m[3][2]);
    }
  }
  const int32_t owner = GetOwnerNetworkId();
  const int32_t count = weapon->GetBulletCount();
  if (count < 2) {
    if (BulletRecord* bullet = shots->AddBullet(weapon, m_vMuzzle, m_vAimPoint, GetAccuracy(), &shell))
      bullet->iOwnerId = owner;
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    const Vector3 target = Weapon::FanTarget(m_vMuzzle, m_vAimPoint, weapon->GetBulletSpread(), count, i);
    if (BulletRecord* bullet = shots->AddBullet(weapon, m_vMuzzle, target, GetAccuracy(), i == 0 ? &shell : nullptr))
      bullet->iOwnerId = owner;
  }
}

void WeaponInstance::DeliverMesh(Weapon* weapon) {
  ShootManager* shots = ShootManager::Get();
  if (!shots) return;
  GameActor* owner = dynamic_cast<GameActor*>(m_pOwner);
  const uint32_t id = ShootManager::NewBulletId(ShootManager::OwnerIndexFor(GetOwnerNetworkId()));
  const int32_t count = weapon->GetBulletCount();
  if (count < 2) {
    shots->SpawnMeshBullet(m_vMuzzle, weapon, m_vAimPoint, owner, id);
    return;
  }
  for (int32_t i = 0; i < count; ++i)
    shots->SpawnMeshBullet(m_vMuzzle, weapon, Weapon::FanTarget(m_vMuzzle, m_vAimPoint, weapon->GetBulletSpread(), count, i),
                           owner, id);
}

void WeaponInstance::DeliverBeams(Weapon* weapon) {
  ShootManager* shots = ShootManager::Get();
  if (!shots) return;
  const Vector3 d(m_vAimPoint.x - m_vMuzzle.x, 0.0f, m_vAimPoint.z - m_vMuzzle.z);
  const float lengthSq = Vector3LengthSq(d);
  const bool continuous = weapon->GetTriggerType() == TT_CONTINUOS;
  // The beam end and the flash turn to the aim's heading in the ground plane.
  const Quaternion turn = QuaternionFromEulerDegrees(0.0f, 90.0f - std::atan2(d.z, d.x) * 57.29578f, 0.0f);
  // Held, the flash and the beam end last until the trigger is released.
  const float life = continuous ? Weapon::KEEP_LIFE : EFFECT_LIFE;
  for (int32_t i = 0; i < weapon->GetBeamCount(); ++i) {
    Vector3 end = m_vSprayTarget;
    if (weapon->GetBeamPiercing() && lengthSq > 0.0f)
      end = m_vMuzzle + d * (weapon->GetRange() * weapon->GetRange() / lengthSq);
    BeamRecord* beam = shots->AddBeam(weapon, m_vMuzzle, end, GetAccuracy());
    if (!beam) continue;
    if (!continuous) {
      // The wall test runs as far as the beam reaches: its end cut to Range.
      PhysicManager::RaycastResult hit;
      if (PhysicManager* physics = PhysicManager::Get())
        if (physics->RaycastClosest2D(Vector2(beam->vOrigin.x, beam->vOrigin.z), Vector2(beam->vEnd.x, beam->vEnd.z),
                                      0x20, 1, &hit, nullptr) ||
            hit.hit) {
          const Vector3 at(hit.point.x, beam->vOrigin.y, hit.point.y);
          beam->SetEnd(at + (beam->vOrigin - at) * 0.1f);
        }
    }
    if (weapon->GetBeamFollowSource().x > 0.0f) beam->Link(this, &m_vMuzzle, &m_vAimPoint);
    if (continuous) m_aBeams.push_back(beam);
    beam->iOwnerId = GetOwnerNetworkId();
    if (i == 0 && weapon->GetBeamEndFX()) {
      Entity* endEffect = weapon->SpawnBeamEndFX(beam->vEnd, turn, life);
      if (continuous) beam->SetEndEffect(endEffect);
    }
  }
  KeepEffect(weapon->SpawnFlashFX(m_vMuzzle, turn, life));
}

void WeaponInstance::DeliverSpray(Weapon* weapon) {
  ShootManager* shots = ShootManager::Get();
  if (!shots) return;
  SprayRecord* spray = shots->AddSpray(weapon, m_vMuzzle, m_vSprayTarget);
  if (!spray) return;
  spray->Link(this, &m_vMuzzle, &m_vSprayTarget);
  spray->iOwnerId = GetOwnerNetworkId();
  const bool continuous = weapon->GetTriggerType() == TT_CONTINUOS;
  if (continuous) m_aSprays.push_back(spray);
  const Vector3 direction = Vector3Normalized(m_vSprayTarget - m_vMuzzle);
  const Quaternion rotation = QuaternionFromAxes(direction, Vector3(0.0f, 1.0f, 0.0f));
  // Held, the flash and the spray last until the trigger is released.
  const float life = continuous ? Weapon::KEEP_LIFE : EFFECT_LIFE;
  KeepEffect(weapon->SpawnFlashFX(m_vMuzzle, rotation, life));
  KeepEffect(weapon->SpawnSprayFX(m_vMuzzle, rotation, life));
}

void WeaponInstance::PlayShootSound() {
  Weapon* weapon = GetWeapon();
  SoundInstance* sound = GetShootSoundInstance();
  if (!weapon || !sound) return;
  if (!weapon->IsSoundLoopeable())
    sound->PlayAt(m_vMuzzle);
  else if (!sound->IsPlaying())
    sound->PlayLoop();
}

void WeaponInstance::CeaseFire() {
  Weapon* weapon = GetWeapon();
  if (weapon && weapon->IsSoundLoopeable()) StopShootSound();
  if (m_bLatched && weapon)
    KeepEffect(weapon->SpawnAfterFireFX(m_vMuzzle, m_qMuzzleRotation, EFFECT_LIFE));
  m_bLatched = false;
  m_bCharging = false;
  if (auto* model = dynamic_cast<SkinModelInstance*>(m_pWeaponModel)) {
    model->StopAnimation(static_cast<int32_t>(m_uShotAnimation), 0.25f, 0.0f);
    model->SetAnimationTimeFactor(static_cast<int32_t>(m_uShotAnimation), 1.0f);
  }
  ShootManager* shots = ShootManager::Get();
  for (BeamRecord* beam : m_aBeams) {
    if (beam->pWeapon)
      beam->fTimeLeft = beam->pWeapon->GetBeamBlendTimes().y;
    else if (shots)
      shots->FreeBeam(beam);
  }
  m_aBeams.clear();
  if (shots)
    for (SprayRecord* spray : m_aSprays) shots->FreeSpray(spray);
  m_aSprays.clear();
  if (weapon && weapon->GetTriggerType() == TT_CONTINUOS) {
    m_iTimeSinceShot = 0;
    if (IGameEffects* effects = GetGameEffects())
      for (Entity* effect : m_aEffects)
        if (!effect->IsDeleted() && !effects->IsStopping(effect)) effects->StopEffect(effect, EFFECT_LIFE);
  }
}

void WeaponInstance::KeepEffect(Entity* effect) {
  if (!effect) return;
  // Effects that have ended leave the list as new ones come.
  for (size_t i = 0; i < m_aEffects.size();) {
    if (m_aEffects[i]->IsDeleted()) {
      m_aEffects[i]->Release();
      m_aEffects.erase(m_aEffects.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  effect->AddRef();
  m_aEffects.push_back(effect);
}

void WeaponInstance::ReleaseEffects() {
  for (Entity* effect : m_aEffects) effect->Release();
  m_aEffects.clear();
}

Variant* WeaponInstance::OpenFireFN(Variant* result, uint32_t argc, Variant* argv) {
  Vector3 target = GetDefaultTarget();
  uint32_t animation = 1;
  bool keep = true;
  if (argc >= 1 && argc <= 3) {
    const int32_t first = argv[0].GetType();
    if (first == PT_VECTOR3) {
      target = argv[0].ToVector3();
      if (argc >= 2) {
        if (argv[1].GetType() == PT_INT) {
          animation = static_cast<uint32_t>(argv[1].ToInt());
          if (argc == 3) keep = argv[2].ToBool();
        } else {
          animation = 0;
          keep = argv[1].ToBool();
        }
      }
    } else if (first == PT_INT) {
      animation = static_cast<uint32_t>(argv[0].ToInt());
      if (argc >= 2) keep = argv[1].ToBool();
    }
  }
  Shoot(target, 0, animation, keep);
  return result;
}

Variant* WeaponInstance::StopShootingFN(Variant* result, uint32_t, Variant*) {
  CeaseFire();
  return result;
}
