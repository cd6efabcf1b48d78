#include "game/effects/EffectEntity.h"

#include <cstdio>

#include "engine/foundation/Application.h"
#include "engine/foundation/Plugins.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/SceneManager.h"
#include "platform/os/Os.h"

using namespace Corvane;

namespace {

float FrameSeconds() {
  Application* app = Application::Get();
  return app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 0.000001) : 0.0f;
}

}  // namespace

EffectEntity::EffectEntity() = default;

EffectEntity::~EffectEntity() {
  if (PluginNode* master = m_pTemplateMaster) {
    m_pTemplateMaster = nullptr;
    master->Release();
  }
}

void EffectEntity::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Effect"));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Template", CV_OFFSET(m_pTemplate), 1,
                                          MakeSetter(&EffectEntity::SetTemplateCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Resource", CV_OFFSET(m_apResources), RESOURCE_SLOTS,
                                          MakeSetter(&EffectEntity::SetResourceCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "EffectActive", CV_OFFSET(m_bEffectActive), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "LifeTime", CV_OFFSET(m_fLifeTime), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "TotalLifeTime", CV_OFFSET(m_fTotalLifeTime), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "StrongAttach", CV_OFFSET(m_bStrongAttach), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "Test", CV_OFFSET(m_bTest), 1, MakeSetter(&EffectEntity::SetTestCB)));
  m_bEffectActive = false;
  m_fLifeTime = m_fTotalLifeTime = -1.0f;
  m_bStrongAttach = m_bTest = false;
}

PluginNode* EffectEntity::TemplateMasterOf(Scriptable* object) {
  if (auto* instance = dynamic_cast<EffectEntityTemplateInstance*>(object)) return instance->GetMaster();
  if (auto* master = dynamic_cast<EffectEntityTemplate*>(object)) return master;
  return nullptr;
}

EffectEntity* EffectEntity::CreateFromTemplate(PluginNode* effectTemplate, const char* nameText) {
  SceneManager* scenes = SceneManager::Get();
  if (!scenes) return nullptr;
  static uint32_t s_uCount = 0;
  char name[256];
  std::snprintf(name, sizeof(name), "ZTemp%s/%u_%u", nameText ? nameText : "Effect",
                static_cast<uint32_t>(Platform::GetTickCount()), ++s_uCount);
  auto* effect = dynamic_cast<EffectEntity*>(scenes->CreateByTypeName("EffectEntity", name, ""));
  if (!effect) return nullptr;
  effect->SetSaveable(false);
  if (PluginNode* master = TemplateMasterOf(effectTemplate)) {
    master->AddRef();
    effect->m_pTemplateMaster = master;
    const Variant value(static_cast<Scriptable*>(master));
    effect->SetTemplateCB(&value, 0);
  }
  return effect;
}

void EffectEntity::SetTemplateCB(const Variant* value, uint32_t element) {
  Scriptable* object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  if (object && !TemplateMasterOf(object)) return;
  SetEntityResource(this, &m_pTemplate, object, FindProperty("Template"), element);
}

void EffectEntity::SetResourceCB(const Variant* value, uint32_t element) {
  if (element >= RESOURCE_SLOTS) return;
  Scriptable* object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  SetEntityResource(this, &m_apResources[element], object, FindProperty("Resource"), element);
  // A resource waits, switched off, for the effect to start.
  if (auto* instance = dynamic_cast<EntityResourceInstance*>(m_apResources[element]))
    instance->SetActive(m_bEffectActive);
}

void EffectEntity::SetTestCB(const Variant* value, uint32_t) {
  m_bTest = value && value->ToBool();
  if (!m_bTest) return;
  // Restarts the effect.
  m_bStopping = false;
  m_bEffectActive = true;
  m_fLifeTime = m_fTotalLifeTime;
  SetResourcesActive(true);
}

void EffectEntity::SetResourcesActive(bool active) {
  for (PluginNode* resource : m_apResources)
    if (auto* instance = dynamic_cast<EntityResourceInstance*>(resource)) instance->SetActive(active);
}

void EffectEntity::StartWithLifeTime(float seconds) {
  m_fTotalLifeTime = m_fLifeTime = seconds;
  if (!m_bEffectActive) {
    const Variant on(true);
    SetTestCB(&on, 0);
  }
}

void EffectEntity::StopEffect(float fadeTime) {
  m_bStopping = true;
  SetResourcesActive(false);
  m_fLifeTime = m_fTotalLifeTime = fadeTime;
}

void EffectEntity::UpdateLogic() {
  const float pending = m_fPendingLifeTime;
  if (pending > 0.0f && (pending < m_fTotalLifeTime || m_fTotalLifeTime == -1.0f)) {
    m_fPendingLifeTime = 0.0f;
    StartWithLifeTime(pending);
  }
  // A stopping effect fades out even when it never started.
  if ((!m_bEffectActive && !m_bStopping) || m_fTotalLifeTime <= 0.0f) return;
  m_fLifeTime -= FrameSeconds();
  if (m_fLifeTime > 0.0f) return;
  // The effect has ended: it leaves the scene.
  m_fLifeTime = 0.0f;
  m_bEffectActive = false;
  SetResourcesActive(false);
  if (IsInScene())
    if (SceneManager* scenes = SceneManager::Get()) scenes->Remove(this);
}

// ---------------------------------------------------------------- the service

namespace {

class GameEffects final : public IGameEffects {
 public:
  Entity* CreateFromTemplate(PluginNode* effectTemplate, const char* nameText) override {
    return EffectEntity::CreateFromTemplate(effectTemplate, nameText);
  }
  void RequestLifeTime(Entity* effect, float seconds) override {
    if (auto* e = dynamic_cast<EffectEntity*>(effect)) e->RequestLifeTime(seconds);
  }
  void StopEffect(Entity* effect, float fadeTime) override {
    if (auto* e = dynamic_cast<EffectEntity*>(effect)) e->StopEffect(fadeTime);
  }
  bool IsStopping(Entity* effect) override {
    auto* e = dynamic_cast<EffectEntity*>(effect);
    return e && e->IsStopping();
  }
  PluginNode* GetTemplateMaster(Entity* effect) override {
    auto* e = dynamic_cast<EffectEntity*>(effect);
    return e ? e->GetTemplateMaster() : nullptr;
  }
  PluginNode* AsTemplateMaster(Scriptable* object) override { return EffectEntity::TemplateMasterOf(object); }
  void SetAlphaFactor(Entity* effect, float alpha) override {
    if (auto* e = dynamic_cast<EffectEntity*>(effect)) e->SetAlphaFactor(alpha);
  }
};

GameEffects g_Effects;

}  // namespace

namespace GameEffectsService {

void Install() { ServiceSlot<IGameEffects>::Set(&g_Effects); }

}  // namespace GameEffectsService
