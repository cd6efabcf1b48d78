// Effect actors: short-lived game actors made from an effect template (a
// template of resources to show), started, given a life time, faded and
// stopped. Also the game's visual-effects service for actors and characters.
//
// This is the part characters use: creation from a template, the life time
// and its pending request, stop with a fade, and the alpha factor. Effect
// resources of their own (particles, decals, lights by kind) are not here yet.
#pragma once
#include <cstdint>

#include "engine/resources/EntityTemplate.h"
#include "engine/resources/GameActor.h"

class EffectEntityTemplate : public Corvane::ActorTemplate {
  CV_CLASS(EffectEntityTemplate, Corvane::ActorTemplate)
  CV_TYPE_NAME("EffectEntityTemplate")
  CV_MASTER(EffectEntityTemplate)

 public:
  const char* GetClassName() const override { return "EffectEntityTemplate"; }
  const char* GetInstanceTypeName() const override { return "EffectEntityTemplateInstance"; }
};

class EffectEntityTemplateInstance : public Corvane::ActorTemplateInstance {
  CV_CLASS(EffectEntityTemplateInstance, Corvane::ActorTemplateInstance)
  CV_TYPE_NAME("EffectEntityTemplateInstance")
  CV_MASTER(EffectEntityTemplateInstance)

 public:
  const char* GetClassName() const override { return "EffectEntityTemplateInstance"; }
};

class EffectEntity : public Corvane::GameActor {
  CV_CLASS(EffectEntity, Corvane::GameActor)
  CV_TYPE_NAME("EffectEntity")
  CV_MASTER(EffectEntity)

 public:
  static constexpr uint32_t RESOURCE_SLOTS = 8;

  EffectEntity();
  ~EffectEntity() override;

  const char* GetClassName() const override { return "EffectEntity"; }
  void RegisterProperties(const char* typeName) override;
  void UpdateLogic() override;

  // An effect actor of the template's class ("EffectEntity" unless the template
  // names another), named "ZTemp<text>/<ticks>_<n>", in the current scene.
  static EffectEntity* CreateFromTemplate(Corvane::PluginNode* effectTemplate, const char* nameText);
  // The master of an effect template or of an instance of one; null otherwise.
  static Corvane::PluginNode* TemplateMasterOf(Corvane::Scriptable* object);
  // Sets the stop flag, switches the resources off and cuts the life to the fade time.
  void StopEffect(float fadeTime);
  // Sets TotalLifeTime and LifeTime and starts the effect unless it runs.
  void StartWithLifeTime(float seconds);
  void RequestLifeTime(float seconds) { m_fPendingLifeTime = seconds; }
  void SetAlphaFactor(float alpha) { m_fAlphaFactor = alpha; }

  bool IsStopping() const { return m_bStopping; }
  bool IsEffectActive() const { return m_bEffectActive; }
  float GetLifeTime() const { return m_fLifeTime; }
  float GetAlphaFactor() const { return m_fAlphaFactor; }
  Corvane::PluginNode* GetTemplateMaster() const { return m_pTemplateMaster; }

  void SetResourceCB(const Corvane::Variant* value, uint32_t element);
  void SetTemplateCB(const Corvane::Variant* value, uint32_t element);
  void SetTestCB(const Corvane::Variant* value, uint32_t element);

 private:
  void SetResourcesActive(bool active);

  Corvane::PluginNode* m_pTemplate = nullptr;
  Corvane::PluginNode* m_apResources[RESOURCE_SLOTS] = {};
  bool m_bEffectActive = false;
  float m_fLifeTime = -1.0f;
  float m_fTotalLifeTime = -1.0f;
  bool m_bStrongAttach = false;
  bool m_bTest = false;
  float m_fPendingLifeTime = 0.0f;
  bool m_bStopping = false;
  float m_fAlphaFactor = 1.0f;
  Corvane::PluginNode* m_pTemplateMaster = nullptr;
};

namespace GameEffectsService {

// Fills the actors' effects slot (idempotent).
void Install();

}  // namespace GameEffectsService
