// Effect actors: short-lived game actors made from an effect template (a
// template of resources to show), started, given a life time, faded and
// stopped. Also the game's visual-effects service for actors and characters.
//
// Up to 16 resource slots, each switched on and off by the effect clock at its
// StartTime and EndTime; a life time with a fade in its last second; OnInit and
// OnEnd Lua texts run once each as the clock starts and as the effect leaves.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/foundation/String.h"

#include "engine/resources/EntityResource.h"
#include "engine/resources/TransformableEntityResourceInstance.h"
#include "engine/resources/GameActor.h"

class EffectEntity;

// An effect described once: the class to make, its life and start flag, up to
// 16 resources with their clocks (Version 1), or a Lua text run on the new
// effect (Version 2 and up). Effects take a template through a hidden
// prototype per template, built once and copied for each spawn.
class EffectEntityTemplate : public Corvane::EntityResource {
  CV_CLASS(EffectEntityTemplate, Corvane::EntityResource)
  CV_TYPE_NAME("EffectEntityTemplate")
  CV_MASTER(EffectEntityTemplate)

 public:
  static constexpr uint32_t RESOURCE_SLOTS = 16;
  // The Data text and its end must fit this many bytes.
  static constexpr size_t DATA_BUFFER = 16384;

  EffectEntityTemplate();
  ~EffectEntityTemplate() override;
  const char* GetClassName() const override { return "EffectEntityTemplate"; }
  const char* GetInstanceTypeName() const override { return "EffectEntityTemplateInstance"; }
  void RegisterProperties(const char* typeName) override;
  bool IntersectRay(Corvane::EntityResourceInstance* instance, const Corvane::Vector3& start,
                    const Corvane::Vector3& end, float* t) override;

  // The game's precache pass ends with PrecacheAll; the prototypes go at shut-down.
  static void InstallPrecache();
  // Builds the prototype of every template of the user-data list.
  static void PrecacheAll();
  // Drops every prototype.
  static void ReleasePrecached();
  // The prototype built for the template, or null.
  static EffectEntity* FindPrototype(const EffectEntityTemplate* effectTemplate);
  static uint32_t GetPrototypeCount();
  // While set, template instances spawn nothing and templates apply directly.
  static bool IsBuilding();

  void SetTestCB(const Corvane::Variant* value, uint32_t element) { m_bTest = false; }
  void SetResourceCB(const Corvane::Variant* value, uint32_t element);
  void SetLifeTimeCB(const Corvane::Variant* value, uint32_t element);
  void SetStartTimeCB(const Corvane::Variant* value, uint32_t element);
  void SetEndTimeCB(const Corvane::Variant* value, uint32_t element);

  // Whether effects spawned now find what the template holds: the template and
  // the masters of its slots are loaded, or their loads have failed. A slot
  // whose master is skip (the asker itself) is not waited for.
  bool IsReadyToSpawn(const Corvane::Resource* skip = nullptr) const;
  // The same for the master of a template or of an instance of one; true for anything else.
  static bool IsReadyToSpawn(Corvane::Scriptable* effectTemplate, const Corvane::Resource* skip);

  const Corvane::String& GetObjectType() const { return m_sObjectType; }
  const Corvane::String& GetData() const { return m_sData; }
  int32_t GetVersion() const { return m_iVersion; }

 private:
  friend class EffectEntity;
  bool m_bSaveable = false;
  float m_fLifeTime = -1.0f;
  bool m_bStartEnabled = true;
  bool m_bTest = false;
  Corvane::ResourceInstance* m_apResources[RESOURCE_SLOTS] = {};
  // The masters of the slots' instances, for IsReadyToSpawn on a loading thread.
  std::atomic<Corvane::Resource*> m_apSlotMasters[RESOURCE_SLOTS] = {};
  float m_afStartTime[RESOURCE_SLOTS] = {};
  float m_afEndTime[RESOURCE_SLOTS] = {};
  int32_t m_iVersion = 1;
  Corvane::String m_sData;
  Corvane::String m_sObjectType;
};

// A template placed on an entity: spawns an effect that follows the entity
// and goes when it is detached.
class EffectEntityTemplateInstance : public Corvane::TransformableEntityResourceInstance {
  CV_CLASS(EffectEntityTemplateInstance, Corvane::TransformableEntityResourceInstance)
  CV_TYPE_NAME("EffectEntityTemplateInstance")
  CV_MASTER(EffectEntityTemplateInstance)

 public:
  ~EffectEntityTemplateInstance() override;
  const char* GetClassName() const override { return "EffectEntityTemplateInstance"; }
  void onAttach(Corvane::Entity* entity) override;
  void onDetach(Corvane::Entity* entity) override;
  void Update() override;

  EffectEntity* GetEffect() const { return m_pEffect; }

 private:
  EffectEntity* m_pEffect = nullptr;  // counted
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
  // The application's frame step in seconds (0 without an application).
  static float FrameSeconds();
  // A time in seconds given to owner's property (element of it) by a file or a
  // script. Not a finite number, or below 0 where that is not allowed: refused
  // with a line naming owner, property and value, and false.
  static bool CheckSeconds(const Corvane::Scriptable* owner, const char* property, uint32_t element,
                           const Corvane::Variant* value, bool negativeAllowed, float* out);

  EffectEntity();
  ~EffectEntity() override;

  const char* GetClassName() const override { return "EffectEntity"; }
  void RegisterProperties(const char* typeName) override;
  void UpdateLogic() override;

  // An effect actor of the template's class ("EffectEntity" unless the template
  // names another), named "ZTemp<text>/<ticks>_<n>", in the current scene.
  static EffectEntity* CreateFromTemplate(Corvane::PluginNode* effectTemplate, const char* nameText);
  // The effect class a template (or an instance of one) makes: its ObjectType,
  // "EffectEntity" without one; empty when that names no effect class.
  static std::string EffectClassOf(Corvane::PluginNode* effectTemplate);
  // Makes effect what the template describes: through the template's
  // prototype, or directly while prototypes are built.
  static void ApplyTemplate(EffectEntityTemplate* effectTemplate, Corvane::PluginNode* effect);
  // Through the property setters, as scripts set them.
  void SetTemplateValue(Corvane::Scriptable* effectTemplate);
  void SetResourceValue(uint32_t slot, Corvane::Scriptable* resource);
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
  // Kind 3, a mesh bullet striking the effect (a shield), and kind 5, the radius of a "Spherical" effect.
  int32_t OnHit(int32_t kind, void* source, int32_t extra) override;
  // Nothing in the plain effect.
  virtual void Halt() {}
  // The end of life only makes the effect inactive: it stays in its scene.
  void SetKeepAfterEnd(bool keep) { m_bKeepAfterEnd = keep; }
  // Starts again from the beginning where it is (see IGameEffects::RestartEffect).
  bool RestartInPlace();
  void onAddToScene() override;
  void onRemoveFromScene() override;

  Corvane::Variant* StopFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  template <int Easing>
  Corvane::Variant* RotateYFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  template <int Easing>
  Corvane::Variant* ScaleFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  template <int Easing>
  Corvane::Variant* TimeFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* CreateGroundMeshFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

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
  void SetLifeTimeCB(const Corvane::Variant* value, uint32_t element);
  void SetStartTimeCB(const Corvane::Variant* value, uint32_t element);
  void SetEndTimeCB(const Corvane::Variant* value, uint32_t element);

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
  bool m_bKeepAfterEnd = false;
  // Its life ended while kept: it waits in the scene for a restart.
  bool m_bIdleAfterEnd = false;
  bool m_bLifeBeforeStopKept = false;
  float m_fLifeBeforeStop = -1.0f;
  Corvane::PluginNode* m_pTemplateMaster = nullptr;
};

namespace GameEffectsService {

// Fills the actors' effects slot (idempotent).
void Install();

}  // namespace GameEffectsService
