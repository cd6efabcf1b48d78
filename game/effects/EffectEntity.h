// Effect actors: short-lived game actors made from an effect template (a
// template of resources to show), started, given a life time, faded and
// stopped. Also the game's visual-effects service for actors and characters.
//
// Up to 16 resource slots, each switched on and off by the effect clock at its
// StartTime and EndTime; a life time with a fade in its last second; OnInit and
// OnEnd Lua texts run once each as the clock starts and as the effect leaves.
#pragma once
#include <cstdint>

#include "engine/foundation/String.h"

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
  static constexpr uint32_t RESOURCE_SLOTS = 16;
  // Easings of the script helpers, of the progress t.
  enum Easing { EASE_LINEAR, EASE_IN, EASE_OUT, EASE_IN_OUT };
  static float Ease(int easing, float t);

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
  // Restarts the effect through the Test property, as scripts do.
  void SetTestValue(bool value);
  // Switches one occupied slot on or off.
  void SetResourceActive(uint32_t slot, bool on);
  // Slots 0..15 select a slot's instance, above 2048 the effect itself, else nothing.
  void SetSlotRotationY(uint32_t slot, float degrees);
  void SetSlotScale(uint32_t slot, const Corvane::Vector3& scale);
  float GetProgress() const { return m_fProgress; }
  uint64_t GetClock() const { return m_uClock; }
  float GetTotalLifeTime() const { return m_fTotalLifeTime; }
  Corvane::PluginNode* GetResource(uint32_t slot) const {
    return slot < RESOURCE_SLOTS ? m_apResources[slot] : nullptr;
  }
  bool IsSaveable() const override { return m_bSaveable; }
  void onAddToScene() override;
  void onRemoveFromScene() override;

  Corvane::Variant* StopFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  template <int Easing>
  Corvane::Variant* RotateYFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  template <int Easing>
  Corvane::Variant* ScaleFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  template <int Easing>
  Corvane::Variant* TimeFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

  bool IsStopping() const { return m_bStopping; }
  bool IsEffectActive() const { return m_bEffectActive; }
  float GetLifeTime() const { return m_fLifeTime; }
  float GetAlphaFactor() const { return m_fAlphaFactor; }
  Corvane::PluginNode* GetTemplateMaster() const { return m_pTemplateMaster; }

  void SetResourceCB(const Corvane::Variant* value, uint32_t element);
  void SetTemplateCB(const Corvane::Variant* value, uint32_t element);
  void SetTestCB(const Corvane::Variant* value, uint32_t element);
  void SetEffectActiveCB(const Corvane::Variant* value, uint32_t element);
  void SetTotalLifeTimeCB(const Corvane::Variant* value, uint32_t element);

 private:
  void SetResourcesActive(bool active);
  void Restart();
  void Fade(float factor, bool firstFrame);
  void End();
  void RunText(const Corvane::String& text);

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
  bool m_bStartEnabled = true;
  bool m_bSaveable = false;
  bool m_bFadeDeath = true;
  Corvane::String m_sOnInit;
  Corvane::String m_sOnEnd;
  float m_afStartTime[RESOURCE_SLOTS] = {};
  float m_afEndTime[RESOURCE_SLOTS] = {};
  uint64_t m_uClock = 0;
  float m_fProgress = 0.0f;
  bool m_bEndRan = false;
  Corvane::PluginNode* m_pTemplateMaster = nullptr;
};

namespace GameEffectsService {

// Fills the actors' effects slot (idempotent).
void Install();

}  // namespace GameEffectsService
