#include "game/effects/BloodEffects.h"

#include "engine/foundation/Application.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/SceneManager.h"
#include "game/characters/CharacterServices.h"

using namespace Corvane;

namespace {

float FrameSeconds() {
  Application* app = Application::Get();
  return app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 0.000001) : 0.0f;
}

void Leave(Entity* entity) {
  if (entity->IsInScene())
    if (SceneManager* scenes = SceneManager::Get()) scenes->Remove(entity);
}

}  // namespace

// ---------------------------------------------------------------- FiredDecal

FiredDecal::FiredDecal() = default;

FiredDecal::~FiredDecal() = default;

void FiredDecal::RegisterProperties(const char* typeName) {
  Entity::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Radius", CV_OFFSET(m_fRadius), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1, MakeSetter(&FiredDecal::SetMaterialCB)));
}

void FiredDecal::SetMaterialCB(const Variant* value, uint32_t element) {
  Scriptable* material = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  SetEntityResource(this, &m_pMaterial, material, FindProperty("Material"), element);
}

void FiredDecal::SetMaterial(Scriptable* material) {
  const Variant value(material);
  SetMaterialCB(&value, 0);
}

void FiredDecal::SetProjectionTarget(Entity* target) {
  m_Target.Set(target);
  if (target) m_vTargetOffset = m_vPos - target->GetPos();
}

void FiredDecal::SetLifeTimes(float timeLeft, float secondLife, bool follow) {
  m_fTimeLeft = timeLeft;
  m_fSecondLife = secondLife;
  m_bFollow = follow;
}

void FiredDecal::UpdateLogic() {
  if (m_bFollow)
    if (Entity* target = m_Target.Get()) SetPos(target->GetPos() + m_vTargetOffset);
  m_fTimeLeft -= FrameSeconds();
  if (m_fTimeLeft <= 0.0f) Leave(this);
}

// ---------------------------------------------------------------- BloodParticle

BloodParticle::BloodParticle() = default;

BloodParticle::~BloodParticle() = default;

void BloodParticle::RegisterProperties(const char* typeName) {
  Entity::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Particle", CV_OFFSET(m_sParticle), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Time", CV_OFFSET(m_fTime), 1));
}

void BloodParticle::AttachTo(Entity* actor) {
  m_Actor.Set(actor);
  if (actor) m_vOffset = m_vPos - actor->GetPos();
}

void BloodParticle::UpdateLogic() {
  if (Entity* actor = m_Actor.Get()) SetPos(actor->GetPos() + m_vOffset);
  m_fTime -= FrameSeconds();
  if (m_fTime <= 0.0f) Leave(this);
}

// ---------------------------------------------------------------- the service

namespace {

class BloodEffects final : public IBloodEffects {
 public:
  Entity* CreateDecal(const char* name, Scriptable* material, float radius, const Vector3& position, Entity* target,
                      float life, float secondLife) override {
    SceneManager* scenes = SceneManager::Get();
    auto* decal = scenes ? scenes->Create<FiredDecal>(name, "") : nullptr;
    if (!decal) return nullptr;
    decal->SetSaveable(false);
    decal->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
    SetProperty(Variant(radius), decal, "Radius");
    decal->SetMaterial(material);
    decal->SetPos(position);
    decal->SetLifeTimes(life, secondLife, true);
    decal->SetProjectionTarget(target);
    return decal;
  }
  Entity* CreateBloodParticle(const Vector3& position, const Quaternion& rotation, Entity* actor) override {
    SceneManager* scenes = SceneManager::Get();
    auto* blood = scenes ? scenes->Create<BloodParticle>("FX/Blood", "") : nullptr;
    if (!blood) return nullptr;
    blood->SetSaveable(false);
    blood->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
    SetProperty(Variant("FX/Blood"), blood, "Particle");
    blood->SetPos(position);
    blood->SetRot(rotation);
    blood->AttachTo(actor);
    return blood;
  }
};

BloodEffects g_Blood;

}  // namespace

namespace BloodEffectsService {

void Install() { ServiceSlot<IBloodEffects>::Set(&g_Blood); }

}  // namespace BloodEffectsService
