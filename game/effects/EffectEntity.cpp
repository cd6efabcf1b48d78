/*
 * Plays a timed effect: an entity whose resource slots (sounds, lights, emitters, meshes) switch
 * on and off at their own times while a life counts down. UpdateLogic drives it, moving the clock
 * on by the frame time, running the OnInit script on the first step, switching the slots whose
 * times the step crosses, fading in the last second and calling End. Restart sets the clock and
 * the life back, while StopEffect shortens the life to a fade and pushes the clock past the start
 * times. Scripts animate the effect or a slot through easings of its progress, and a small service
 * offers the class to other code as plain entities.
 */
#include "game/effects/EffectEntity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/foundation/Application.h"
#include "engine/audio/Sound.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/Light.h"
#include "engine/resources/TransformableEntityResourceInstance.h"
#include "engine/resources/EntityResource.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/models/MeshResource.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/render/Material.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "engine/script/ScriptManager.h"
#include "game/effects/MeshBullet.h"
#include "game/mapobjects/DestroyableMeshHelper.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/MapActorTemplate.h"
#include "game/weapons/Weapon.h"
#include "platform/os/Os.h"
#include "engine/resources/SceneLeave.h"

using namespace Corvane;

// Without an application the step is 0, so clocks and lives stand still.
float EffectEntity::FrameSeconds() {
  Application* app = Application::Get();
  return app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 0.000001) : 0.0f;
}

// Leaves *out untouched on refusal, so callers pass the live field and keep its old value. A null
// value reads as 0 and is accepted. Life times allow negatives because a life below 0 has no end;
// slot times do not.
bool EffectEntity::CheckSeconds(const Scriptable* owner, const char* property, uint32_t element, const Variant* value,
                                bool negativeAllowed, float* out) {
  const float v = value ? value->ToFloat() : 0.0f;
  if (std::isfinite(v) && (negativeAllowed || v >= 0.0f)) {
    *out = v;
    return true;
  }
  const auto* node = dynamic_cast<const PluginNode*>(owner);
  CV_LOG(LOG_ERROR, "EffectEntity::CheckSeconds->ERROR: %s", "%s %s: %s[%u] = %s refused (%s); kept %g",
         node ? node->GetTypeName() : "?", node ? node->GetName().c_str() : "?", property, element,
         value ? value->ToString().c_str() : "", std::isfinite(v) ? "below 0" : "not a finite number",
         static_cast<double>(*out));
  return false;
}

EffectEntity::EffectEntity() = default;

EffectEntity::~EffectEntity() {
  // Gives back the reference SetTemplateCB took on the master.
  if (PluginNode* master = m_pTemplateMaster) {
    m_pTemplateMaster = nullptr;
    master->Release();
  }
}

void EffectEntity::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  auto add = [typeName](int32_t type, const char* name, uint32_t offset, uint32_t count = 1,
                        PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  add(PT_BOOL, "EffectActive", CV_OFFSET(m_bEffectActive), 1, MakeSetter(&EffectEntity::SetEffectActiveCB));
  RegisterProperty(typeName, PropertyInfo::Group("Effect"));
  add(PT_BOOL, "StartEnabled", CV_OFFSET(m_bStartEnabled));
  add(PT_BOOL, "Saveable", CV_OFFSET(m_bSaveable));
  add(PT_FLOAT, "LifeTime", CV_OFFSET(m_fLifeTime), 1, MakeSetter(&EffectEntity::SetLifeTimeCB));
  add(PT_BOOL, "FadeDeath", CV_OFFSET(m_bFadeDeath));
  add(PT_BOOL, "StrongAttach", CV_OFFSET(m_bStrongAttach));
  add(PT_FLOAT, "TotalLifeTime", CV_OFFSET(m_fTotalLifeTime), 1, MakeSetter(&EffectEntity::SetTotalLifeTimeCB));
  add(PT_BOOL, "Test", CV_OFFSET(m_bTest), 1, MakeSetter(&EffectEntity::SetTestCB));
  RegisterProperty(typeName, PropertyInfo::Group("Scripts"));
  add(PT_STRING, "OnInit", CV_OFFSET(m_sOnInit));
  add(PT_STRING, "OnEnd", CV_OFFSET(m_sOnEnd));
  RegisterProperty(typeName, PropertyInfo::Group("Templates"));
  add(PT_OBJECT, "Template", CV_OFFSET(m_pTemplate), 1, MakeSetter(&EffectEntity::SetTemplateCB));
  RegisterProperty(typeName, PropertyInfo::Group("Resources"));
  add(PT_OBJECT, "Resource", CV_OFFSET(m_apResources), RESOURCE_SLOTS, MakeSetter(&EffectEntity::SetResourceCB));
  add(PT_FLOAT, "StartTime", CV_OFFSET(m_afStartTime), RESOURCE_SLOTS, MakeSetter(&EffectEntity::SetStartTimeCB));
  add(PT_FLOAT, "EndTime", CV_OFFSET(m_afEndTime), RESOURCE_SLOTS, MakeSetter(&EffectEntity::SetEndTimeCB));
  RegisterProperty(typeName, PropertyInfo::Group("Helpers"));

  RegisterFunction(typeName, FunctionInfo("(FLOAT)", "Stop", "NULL", 1, MakeHandler(&EffectEntity::StopFN)));
  // The order must match that of the three handler tables below, as one index picks both the name
  // suffix and the handler: index 1 registers RotateY_In, Scale_In and Time_In.
  static const char* const kEasings[] = {"Linear", "In", "Out", "InOut"};
  const FunctionHandler rotate[] = {MakeHandler(&EffectEntity::RotateYFN<EASE_LINEAR>),
                                    MakeHandler(&EffectEntity::RotateYFN<EASE_IN>),
                                    MakeHandler(&EffectEntity::RotateYFN<EASE_OUT>),
                                    MakeHandler(&EffectEntity::RotateYFN<EASE_IN_OUT>)};
  const FunctionHandler scale[] = {MakeHandler(&EffectEntity::ScaleFN<EASE_LINEAR>),
                                   MakeHandler(&EffectEntity::ScaleFN<EASE_IN>),
                                   MakeHandler(&EffectEntity::ScaleFN<EASE_OUT>),
                                   MakeHandler(&EffectEntity::ScaleFN<EASE_IN_OUT>)};
  const FunctionHandler time[] = {MakeHandler(&EffectEntity::TimeFN<EASE_LINEAR>),
                                  MakeHandler(&EffectEntity::TimeFN<EASE_IN>),
                                  MakeHandler(&EffectEntity::TimeFN<EASE_OUT>),
                                  MakeHandler(&EffectEntity::TimeFN<EASE_IN_OUT>)};
  RegisterFunction(typeName, FunctionInfo("(STRING, VECTOR2, FLOAT)", "CreateGroundMesh", "VOID", 3,
                                          MakeHandler(&EffectEntity::CreateGroundMeshFN)));
  for (int i = 0; i < 4; ++i) {
    const std::string easing = kEasings[i];
    RegisterFunction(typeName, FunctionInfo("(FLOAT, FLOAT, INT)", ("RotateY_" + easing).c_str(), "VOID", 3, rotate[i]));
    RegisterFunction(typeName, FunctionInfo("(FLOAT, FLOAT, INT)", ("Scale_" + easing).c_str(), "VOID", 3, scale[i]));
    RegisterFunction(typeName, FunctionInfo("()", ("Time_" + easing).c_str(), "FLOAT", 0, time[i]));
  }
  // Defaults of the object that registers. A life of -1 is unlimited, since UpdateLogic counts
  // down from 0 or more.
  m_bEffectActive = false;
  m_fLifeTime = m_fTotalLifeTime = -1.0f;
  m_bStrongAttach = m_bTest = false;
  m_bStartEnabled = m_bFadeDeath = true;
  m_bSaveable = false;
}

// Takes either a template or an instance of one and gives the template; null and other objects
// give null.
PluginNode* EffectEntity::TemplateMasterOf(Scriptable* object) {
  if (auto* instance = dynamic_cast<EffectEntityTemplateInstance*>(object)) return instance->GetMaster();
  if (auto* master = dynamic_cast<EffectEntityTemplate*>(object)) return master;
  return nullptr;
}

namespace {

// Whether the registered class typeName is EffectEntity or derives from it.
bool IsEffectClass(const std::string& typeName) {
  const TypeId wanted = FindTypeId("EffectEntity");
  const TypeId have = FindTypeId(typeName);
  if (wanted < 0 || have < 0) return false;
  if (have == wanted) return true;
  // The type matrix is read when it exists and covers both ids; failing that, EffectEntity alone
  // passes, through the equality above.
  return HasTypeMatrix() && have < GetTypeCount() && wanted < GetTypeCount() && GetTypeMatrixCell(have, wanted) != 0;
}

}  // namespace

// The class a template asks for by its object type, EffectEntity when it names none or there is no
// template, and an empty string when the name is not that of an effect class.
std::string EffectEntity::EffectClassOf(PluginNode* effectTemplate) {
  auto* source = dynamic_cast<EffectEntityTemplate*>(TemplateMasterOf(effectTemplate));
  std::string className = "EffectEntity";
  if (source && source->GetObjectType().c_str()[0]) className = source->GetObjectType().c_str();
  return IsEffectClass(className) ? className : std::string();
}

EffectEntity* EffectEntity::CreateFromTemplate(PluginNode* effectTemplate, const char* nameText) {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  if (!effectTemplate || !scene) return nullptr;
  PluginNode* master = TemplateMasterOf(effectTemplate);
  const std::string className = EffectClassOf(master);
  if (className.empty()) {
    auto* source = dynamic_cast<EffectEntityTemplate*>(master);
    CV_LOG(LOG_WARNING, "EffectEntity::CreateFromTemplate->Warning: %s", "Template %s: \"%s\" names no effect class",
           master ? master->GetName().c_str() : "(none)", source ? source->GetObjectType().c_str() : "");
    return nullptr;
  }
  static uint32_t s_uCount = 0;
  char name[256];
  // The running count keeps names apart when several effects are made within one tick: "Spark" at
  // tick 5000 as the third effect becomes "ZTempSpark/5000_3".
  std::snprintf(name, sizeof(name), "ZTemp%s/%u_%u", nameText ? nameText : "Effect",
                static_cast<uint32_t>(Platform::GetTickCount()), ++s_uCount);
  PluginNode* made = GetPluginByName(className.c_str());
  auto* effect = dynamic_cast<EffectEntity*>(made);
  if (!effect) {
    // The plugin was made but is no effect, so it is deleted here instead of being left without an
    // owner.
    if (made) made->Delete();
    return nullptr;
  }
  effect->SetName(String(name));
  effect->SetSaveable(false);
  // The current scene holds it from its next update until it leaves.
  scene->AddVolatileObject(effect);
  if (master) effect->SetTemplateValue(master);
  return effect;
}

void EffectEntity::SetTemplateValue(Scriptable* effectTemplate) {
  const Variant value(effectTemplate);
  SetTemplateCB(&value, 0);
}

void EffectEntity::SetResourceValue(uint32_t slot, Scriptable* resource) {
  const Variant value(resource);
  SetResourceCB(&value, slot);
}

void EffectEntity::SetTemplateCB(const Variant* value, uint32_t element) {
  Scriptable* object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  PluginNode* master = TemplateMasterOf(object);
  // An object that is neither a template nor an instance of one is ignored and the present
  // template stays, while null goes on and clears it.
  if (object && !master) return;
  // Only the template itself applies; an instance of it is only kept.
  auto* effectTemplate = dynamic_cast<EffectEntityTemplate*>(object);
  if (effectTemplate && std::strcmp(effectTemplate->GetClassName(), "EffectEntityTemplate") == 0)
    ApplyTemplate(effectTemplate, this);
  SetInstanceProperty("Template", &m_pTemplate, element, value);
  if (master != m_pTemplateMaster) {
    // The new master is counted before the old one is let go, and setting the same master again
    // changes no count.
    if (master) master->AddRef();
    if (m_pTemplateMaster) m_pTemplateMaster->Release();
    m_pTemplateMaster = master;
  }
}

void EffectEntity::SetResourceCB(const Variant* value, uint32_t element) {
  if (element >= RESOURCE_SLOTS) return;
  Scriptable* object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  SetEntityResource(this, &m_apResources[element], object, FindProperty("Resource"), element);
  // A resource waits, switched off, for its start time.
  SetResourceActive(element, false);
}

void EffectEntity::SetResourceActive(uint32_t slot, bool on) {
  PluginNode* resource = GetResource(slot);
  if (!resource) return;
  // Sound instances of the registered sound class (the back end files its own under that name).
  if (auto* sound = dynamic_cast<SoundInstance*>(resource); sound && std::strcmp(sound->GetTypeName(), "SoundInstance") == 0) {
    if (on)
      sound->Play();
    else
      sound->Stop(0.0f);
  } else if (auto* light = dynamic_cast<LightInstance*>(resource)) {
    light->SetActive(on);
  } else if (resource->FindProperty("Enabled")) {
    // Reached by whatever declares "Enabled", emitters among them, without naming its class. The
    // light test comes first, so a light goes through SetActive even if it has such a property.
    SetProperty(Variant(on), resource, "Enabled");
  }
  // Anything else (a mesh, a skinned model) is left as it is: it shows while
  // the effect lives and fades with it.
}

void EffectEntity::SetResourcesActive(bool active) {
  for (uint32_t i = 0; i < RESOURCE_SLOTS; ++i) SetResourceActive(i, active);
}

void EffectEntity::SetTestValue(bool value) {
  const Variant v(value);
  SetTestCB(&v, 0);
}

void EffectEntity::SetTestCB(const Variant*, uint32_t) {
  // Any assignment restarts the effect.
  m_bTest = false;
  Restart();
}

// Sets the clock to 0, which makes the next UpdateLogic run OnInit and start the slots afresh. The
// stopping flag and the alpha factor are left alone here; RestartInPlace resets those before it
// calls this.
void EffectEntity::Restart() {
  m_bIdleAfterEnd = false;
  SetResourcesActive(false);
  m_fLifeTime = m_fTotalLifeTime;
  m_uClock = 0;
  m_bEffectActive = true;
}

void EffectEntity::SetEffectActiveCB(const Variant* value, uint32_t) {
  const bool on = value && value->ToBool();
  if (on == m_bEffectActive) return;
  m_bEffectActive = on;
  if (!on) StopEffect(1.0f);
}

void EffectEntity::SetTotalLifeTimeCB(const Variant* value, uint32_t element) {
  float seconds = m_fTotalLifeTime;
  if (CheckSeconds(this, "TotalLifeTime", element, value, true, &seconds)) StartWithLifeTime(seconds);
}

void EffectEntity::SetLifeTimeCB(const Variant* value, uint32_t element) {
  CheckSeconds(this, "LifeTime", element, value, true, &m_fLifeTime);
}

void EffectEntity::SetStartTimeCB(const Variant* value, uint32_t element) {
  if (element < RESOURCE_SLOTS) CheckSeconds(this, "StartTime", element, value, false, &m_afStartTime[element]);
}

void EffectEntity::SetEndTimeCB(const Variant* value, uint32_t element) {
  if (element < RESOURCE_SLOTS) CheckSeconds(this, "EndTime", element, value, false, &m_afEndTime[element]);
}

// Replaces the remaining life as well as the total, even on a running effect: 2 s into a life of
// 5, a call with 10 leaves 10 s to run, while the clock and the slot times go on from 2. An
// inactive effect is restarted.
void EffectEntity::StartWithLifeTime(float seconds) {
  if (!std::isfinite(seconds)) {
    CV_LOG(LOG_ERROR, "EffectEntity::StartWithLifeTime->ERROR: %s", "%s: life time %g refused; kept %g",
           GetName().c_str(), static_cast<double>(seconds), static_cast<double>(m_fTotalLifeTime));
    return;
  }
  m_fTotalLifeTime = m_fLifeTime = seconds;
  if (!m_bEffectActive) Restart();
}

// Brings an effect that is stopping or idle back to its full life without leaving the scene; false
// when it is out of its scene or deleted.
bool EffectEntity::RestartInPlace() {
  if (!IsInScene() || IsDeleted()) return false;
  // A stop shortened the life to its fade: the restart has the life from before.
  if (m_bLifeBeforeStopKept) m_fTotalLifeTime = m_fLifeBeforeStop;
  // Forgotten so that the next stop records the life anew.
  m_bLifeBeforeStopKept = false;
  m_bStopping = false;
  // Fade can lower this but never raise it, so a restart has to put it back.
  m_fAlphaFactor = 1.0f;
  Restart();
  return true;
}

void EffectEntity::StopEffect(float fadeTime) {
  // OnEnd has run, so the effect is out of its scene and has nothing left to stop.
  if (m_bEndRan) return;
  // Idle after its end and no longer kept: its update would never count the
  // fade down, and there is nothing left to fade. It leaves now.
  if (m_bIdleAfterEnd && !m_bKeepAfterEnd) {
    m_bIdleAfterEnd = false;
    m_bStopping = true;
    if (IsInScene()) LeaveScene(this);
    return;
  }
  if (!std::isfinite(fadeTime)) {
    CV_LOG(LOG_ERROR, "EffectEntity::StopEffect->ERROR: %s", "%s: fade %g refused; 5 s used", GetName().c_str(),
           static_cast<double>(fadeTime));
    fadeTime = 5.0f;
  }
  // Recorded on the first stop alone: a second stop would otherwise store the life already cut
  // down by the first, and RestartInPlace would bring that back.
  if (!m_bLifeBeforeStopKept) {
    m_bLifeBeforeStopKept = true;
    m_fLifeBeforeStop = m_fTotalLifeTime;
  }
  m_bStopping = true;
  // Far ahead, so that no start time comes again and OnInit cannot run again.
  m_uClock = 100000000000ull;
  SetResourcesActive(false);
  // A stop never lengthens a life that is running out: with a fade of 5, 10 s left become 5, 3 s
  // left stay 3 and an unlimited life becomes 5. The alpha still falls only within the last
  // second. As the clock now stands at 100000 s, the progress the scripts see clamps to 1.
  m_fLifeTime = m_fLifeTime <= 0.0f ? fadeTime : std::min(m_fLifeTime, fadeTime);
  m_fTotalLifeTime = m_fTotalLifeTime <= 0.0f ? fadeTime : std::min(m_fTotalLifeTime, fadeTime);
}

void EffectEntity::RunText(const String& text) {
  if (text.c_str()[0] == 0) return;
  if (IScriptHost* host = GetScriptHost()) host->RunString(text.c_str(), this, 1, 0.0f);
}

void EffectEntity::onAddToScene() {
  // Cleared on entry and set on leaving, so OnEnd runs once for each stay in a scene.
  m_bEndRan = false;
  m_bIdleAfterEnd = false;
  SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
  GameActor::onAddToScene();
  if (!m_bEffectActive && m_bStartEnabled) Restart();
  // Entering the scene switches the instances on: each slot goes back to what its clock says.
  const double clock = static_cast<double>(m_uClock) * 0.000001;
  for (uint32_t i = 0; i < RESOURCE_SLOTS; ++i) {
    // The comparisons are strict to fit UpdateLogic: a slot whose start equals the clock stays off
    // here and is switched on by the next step. With start 1 and end 3, a clock of 2 gives on and
    // a clock of 4 gives off. An end not above the start means the slot has no end of its own.
    const bool started = m_uClock > 0 && m_afStartTime[i] < clock;
    const bool ended = m_afEndTime[i] > m_afStartTime[i] && m_afEndTime[i] < clock;
    SetResourceActive(i, m_bEffectActive && !m_bStopping && started && !ended);
  }
}

void EffectEntity::onRemoveFromScene() {
  // OnEnd runs before the base class takes the effect out, and the flag is set ahead of the script
  // so that a nested call cannot run it twice.
  if (!m_bEndRan) {
    m_bEndRan = true;
    RunText(m_sOnEnd);
  }
  GameActor::onRemoveFromScene();
}

namespace {

// The material instance of a mesh or skinned model slot, made from its
// master's material when it has none of its own; null for other slots.
MaterialInstance* OwnMaterial(PluginNode* resource) {
  if (auto* mesh = dynamic_cast<MeshResourceInstance*>(resource))
    return dynamic_cast<MaterialInstance*>(MeshMaterialObject(mesh, true));
  auto* skin = dynamic_cast<SkinModelInstance*>(resource);
  if (!skin) return nullptr;
  if (!skin->GetMaterialInstance())
    if (SkinModel* model = skin->GetSkinModel(); model && model->GetMaterial()) {
      // The model's own material is handed to the instance's setter, so the fade sets alpha on
      // this instance's material and not on the one held by the model.
      const Variant material(static_cast<Scriptable*>(model->GetMaterial()));
      skin->SetMaterialCB(&material, 0);
    }
  return skin->GetMaterialInstance();
}

}  // namespace

// The factor is the seconds of life left, so it falls from 1 to 0 over the last second and can dip
// below 0 on the final frame, which is why the alpha factor is floored at 0.
void EffectEntity::Fade(float factor, bool firstFrame) {
  m_fAlphaFactor = std::min(m_fAlphaFactor, std::max(factor, 0.0f));
  for (PluginNode* resource : m_apResources) {
    if (auto* light = dynamic_cast<LightInstance*>(resource); light && light->FindProperty("Color")) {
      const Vector3& colour = light->GetColor();
      // This scales the colour the light has now, so the factors multiply up: 0.9 and then 0.8
      // leave 0.72 of it. The material alpha below takes the smaller value instead and would end
      // at 0.8.
      SetProperty(Variant(Vector3(colour.x * factor, colour.y * factor, colour.z * factor)), light, "Color");
    }
    if (MaterialInstance* material = OwnMaterial(resource))
      material->SetAlpha(std::min(material->GetAlpha(), factor));
    // Emitters stop on the first fading frame and their particles die out.
    if (firstFrame && resource && resource->FindProperty("Enabled")) SetProperty(Variant(false), resource, "Enabled");
  }
}

// Puts the effect back to an inactive state with its slots off. When kept after its end it stays
// in the scene idle, ready for RestartInPlace; otherwise it leaves.
void EffectEntity::End() {
  m_uClock = 0;
  m_fProgress = 0.0f;
  m_bEffectActive = false;
  SetResourcesActive(false);
  if (m_bKeepAfterEnd) {
    m_bIdleAfterEnd = true;
    return;
  }
  if (IsInScene()) LeaveScene(this);
}

void EffectEntity::UpdateLogic() {
  if (!IsInScene()) return;
  const float dt = FrameSeconds();
  const float pending = m_fPendingLifeTime;
  // A requested life may only shorten the effect or bound an unlimited one: a total of 10 with a
  // request of 3 becomes 3, while a total of 2 stays and the request remains pending.
  if (pending > 0.0f && std::isfinite(pending) && (m_fTotalLifeTime == -1.0f || m_fTotalLifeTime > pending)) {
    m_fPendingLifeTime = 0.0f;
    StartWithLifeTime(pending);
  }
  // Switched off: it stays with its slots off until switched on or restarted.
  if (!m_bEffectActive) return;
  if (m_fLifeTime >= 0.0f) {
    m_fLifeTime -= dt;
    // The second argument is true on the one step that crosses from 1 s or more to below it: 1.01
    // s left with a step of 0.02 gives 0.99 and switches the emitters off.
    if (m_bFadeDeath && m_fLifeTime < 1.0f) Fade(m_fLifeTime, m_fLifeTime + dt >= 1.0f);
    if (m_fLifeTime < 0.0f) {
      End();
      if (!m_bKeepAfterEnd) return;
    }
  }
  // An effect kept after its end arrives here, since End has just made it inactive; its clock must
  // stay at 0 for the next restart.
  if (!m_bEffectActive) {
    m_fProgress = 0.0f;
    return;
  }
  const double before = static_cast<double>(m_uClock) * 0.000001;
  const double now = before + dt;
  // Runs on the first step that has any length, ahead of the slots, so the script comes before
  // resources that start at 0. A zero step leaves the clock at 0 and the script waiting.
  if (before == 0.0 && now > 0.0) RunText(m_sOnInit);
  for (uint32_t i = 0; i < RESOURCE_SLOTS; ++i) {
    if (!m_apResources[i]) continue;
    const double start = m_afStartTime[i], end = m_afEndTime[i];
    // The step covers its beginning but not its end, so a start time is met by one step and not
    // also by the next: start 0.05 is met going from 0.04 to 0.06. A slot whose start and end fall
    // in one step goes on, then off.
    if (before <= start && start < now) SetResourceActive(i, true);
    if (end > start && before <= end && end < now) SetResourceActive(i, false);
  }
  m_uClock = static_cast<uint64_t>(now * 1000000.0);
  // Progress is the elapsed part of the whole life; an unlimited life stays at 0.
  m_fProgress = m_fTotalLifeTime > 0.0f
                    ? std::clamp(static_cast<float>(now) / m_fTotalLifeTime, 0.0f, 1.0f)
                    : 0.0f;
}

float EffectEntity::Ease(int easing, float t) {
  switch (easing) {
    case EASE_IN:
      return 1.35f * t * t * (1.0f - t) + t * t * t;
    case EASE_OUT:
      return 1.74f * t * (1.0f - t) * (1.0f - t) + 3.0f * t * t * (1.0f - t) + t * t * t;
    case EASE_IN_OUT: {
      const float c = std::clamp(t, 0.0f, 1.0f);
      return c * c * (3.0f - 2.0f * c);
    }
    default:
      return t;
  }
}

void EffectEntity::SetSlotRotationY(uint32_t slot, float degrees) {
  const Quaternion rot = QuaternionFromEulerDegrees(0.0f, degrees, 0.0f);
  // Numbers above 2048 mean the effect itself. Scripts get there by leaving the slot out or
  // passing -1, which becomes 0xFFFFFFFF as unsigned. A slot whose resource cannot be transformed
  // is left as it is.
  if (slot > 2048) {
    SetRot(rot);
  } else if (auto* instance = dynamic_cast<TransformableEntityResourceInstance*>(GetResource(slot))) {
    instance->SetRot(rot);
  }
}

void EffectEntity::SetSlotScale(uint32_t slot, const Vector3& scale) {
  if (slot > 2048) {
    SetScale(scale);
  } else if (auto* instance = dynamic_cast<TransformableEntityResourceInstance*>(GetResource(slot))) {
    instance->SetScale(scale);
  }
}

Variant* EffectEntity::StopFN(Variant* result, uint32_t argc, Variant* argv) {
  // Without an argument the fade is 5 s.
  StopEffect(argc > 0 && argv[0].GetType() != PT_VOID ? argv[0].ToFloat() : 5.0f);
  *result = Variant(int32_t(0));
  return result;
}

template <int Easing>
Variant* EffectEntity::RotateYFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  // Every easing acts alike; the eased ones need both angles.
  if (argc < (Easing == EASE_LINEAR ? 1u : 2u)) return result;
  // The linear form may be called with one angle, and the other is then 0, so it turns from that
  // angle to none.
  const float from = argv[0].ToFloat(), to = argc > 1 ? argv[1].ToFloat() : 0.0f;
  const uint32_t slot = argc > 2 ? static_cast<uint32_t>(argv[2].ToInt()) : 0xFFFFFFFFu;
  // The angle is worked out afresh from the progress and replaces the whole rotation, so a script
  // calls this repeatedly to animate: 0 to 90 with InOut gives 45 at half progress. On an
  // unlimited life the progress stays 0 and the first angle holds.
  SetSlotRotationY(slot, from + (to - from) * Ease(Easing, m_fProgress));
  return result;
}

template <int Easing>
Variant* EffectEntity::ScaleFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc < 1) return result;
  Vector3 from, to;
  argv[0].ToVector3(from);
  if (argc > 1) argv[1].ToVector3(to);
  const uint32_t slot = argc > 2 ? static_cast<uint32_t>(argv[2].ToInt()) : 0xFFFFFFFFu;
  const float y = Ease(Easing, m_fProgress);
  // Each axis is blended on its own: from (1, 1, 1) to (3, 1, 2), an eased value of 0.5 gives (2,
  // 1, 1.5).
  SetSlotScale(slot, Vector3(from.x + (to.x - from.x) * y, from.y + (to.y - from.y) * y, from.z + (to.z - from.z) * y));
  return result;
}

// Hands the eased progress to the script, which can drive values of its own with it.
template <int Easing>
Variant* EffectEntity::TimeFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(Ease(Easing, m_fProgress));
  return result;
}

// Answers by kind: for a mesh bullet 1 means absorbed, for a radius query the result is the
// radius, and 0 means the effect takes no part. Effects answer in the main scene only.
int32_t EffectEntity::OnHit(int32_t kind, void* source, int32_t extra) {
  SceneManager* scenes = SceneManager::Get();
  if (!IsInScene() || !scenes || scenes->GetCurrentScene() != scenes->GetMainScene()) return 0;
  // The source pointer must have been made from an Entity pointer: it is cast back to that type
  // first and then down to the bullet, as the two addresses need not be equal.
  if (kind == HIT_MESH_BULLET) {
    // A shield: the bullet's weapon shows its shield effect and the bullet is absorbed.
    auto* bullet = static_cast<MeshBullet*>(static_cast<Entity*>(source));
    Weapon* weapon = bullet ? bullet->GetWeapon() : nullptr;
    if (!weapon || !weapon->GetShieldCollisionFX()) return 0;
    const Vector3 direction = Vector3Normalized(bullet->GetVelocity());
    const Quaternion rotation = weapon->GetImpactOrientation(direction, Vector3(0.0f, 1.0f, 0.0f));
    weapon->SpawnShieldFX(bullet->GetPos(), rotation, Weapon::EFFECT_LIFE);
    return 1;
  }
  if (kind == HIT_RADIUS_QUERY) {
    // Spherical shields are told by their template's name, so renaming a template changes whether
    // it answers here.
    if (!m_pTemplateMaster || !std::strstr(m_pTemplateMaster->GetName().c_str(), "Spherical")) return 0;
    const BoundingBox box = GetBoundingBox();
    const float radius = (box.vMax.x - box.vMin.x) * 0.5f;
    int32_t bits = 0;
    // The float's bits travel in the integer result, so the caller must copy them back and not
    // convert the number: a radius of 2.5 is returned as 0x40200000.
    std::memcpy(&bits, &radius, sizeof(bits));
    return bits;
  }
  return 0;
}

// Lays a ground mesh at the effect's position from a material name, a size and a life time. With
// fewer than three arguments, or when no mesh can be made, the result stays 0.
Variant* EffectEntity::CreateGroundMeshFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  SceneManager* scenes = SceneManager::Get();
  if (argc < 3 || !scenes) return result;
  const std::string name = std::string(GetName().c_str()) + "_gm";
  auto* ground = dynamic_cast<GroundMesh*>(scenes->CreateByTypeName("GroundMesh", name.c_str(), ""));
  if (!ground) return result;
  ground->SetPos(GetPos());
  // A random whole-degree turn about the vertical, 0 to 359, so that repeated marks do not look
  // alike.
  ground->SetRot(QuaternionFromEulerDegrees(0.0f, static_cast<float>(Platform::Rand() % 360), 0.0f));
  MaterialManager* materials = MaterialManager::Get();
  Resource* material = materials ? materials->Find(argv[0].ToStdString().c_str()) : nullptr;
  if (!material)
    CV_LOG(LOG_WARNING, "EffectEntity::CreateGroundMesh->Warning: %s", "%s: no material \"%s\"", GetName().c_str(),
           argv[0].ToStdString().c_str());
  // A material that was not found is logged and then set as null; the mesh is still made and
  // returned.
  SetProperty(Variant(static_cast<Scriptable*>(material)), ground, "Material");
  SetProperty(argv[1], ground, "Size");
  SetProperty(Variant(argv[2].ToFloat()), ground, "LifeTime");
  SetProperty(Variant(true), ground, "AutoBanish");
  *result = Variant(static_cast<Scriptable*>(ground));
  return result;
}

// ---------------------------------------------------------------- the service

namespace {

// Passes each call on to EffectEntity, so callers need only know Entity. A null or an entity of
// another class is ignored, and the queries then answer false or null.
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
  void KeepAfterEnd(Entity* effect, bool keep) override {
    if (auto* e = dynamic_cast<EffectEntity*>(effect)) e->SetKeepAfterEnd(keep);
  }
  bool RestartEffect(Entity* effect) override {
    auto* e = dynamic_cast<EffectEntity*>(effect);
    return e && e->RestartInPlace();
  }
};

GameEffects g_Effects;

}  // namespace

namespace GameEffectsService {

void Install() {
  // The slot is given the address of the static object above, which holds no data of its own.
  ServiceSlot<IGameEffects>::Set(&g_Effects);
  EffectEntityTemplate::InstallPrecache();
}

}  // namespace GameEffectsService
