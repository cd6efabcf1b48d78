// Effect templates, their prototype cache and the template instances that
// make an effect follow an entity.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine/foundation/Locks.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Precache.h"
#include "game/app/TalvorApp.h"
#include "game/effects/EffectEntity.h"
#include "game/mapobjects/MapActorTemplate.h"
#include "engine/resources/SceneLeave.h"

using namespace Corvane;

namespace {

// One hidden prototype effect per template, by the template's serial. The map
// is used under the lock; the flag is read without it (a template instance
// attached on a loading thread asks it).
struct PrototypeCache {
  std::recursive_mutex lock;
  std::map<int32_t, EffectEntity*> prototypes;  // one reference each
  std::atomic<bool> building{false};
};

PrototypeCache& Cache() {
  static PrototypeCache s_Cache;
  return s_Cache;
}

EffectEntity* FindLocked(PrototypeCache& cache, int32_t serial) {
  auto it = cache.prototypes.find(serial);
  return it == cache.prototypes.end() ? nullptr : it->second;
}

// A prototype of the template's own effect class, so that what its Data sets on
// that class (a spot light's Fov, Range and Color) reaches every copy.
EffectEntity* NewPrototype(EffectEntityTemplate* effectTemplate) {
  std::string className = EffectEntity::EffectClassOf(effectTemplate);
  if (className.empty()) className = "EffectEntity";
  PluginNode* made = GetPluginByName(className.c_str());
  auto* effect = dynamic_cast<EffectEntity*>(made);
  if (!effect && made) made->Delete();
  return effect;
}

// The prototypes go at the application's pre-uninit step, before the
// resources they hold.
class ReleasePrototypes final : public TalvorApp::IAtExit {
 public:
  void Run() override;
};

TalvorApp* g_pReleaseApp = nullptr;

void ReleasePrototypes::Run() {
  g_pReleaseApp = nullptr;
  EffectEntityTemplate::ReleasePrecached();
}

void EnsureReleaseAtExit() {
  TalvorApp* app = TalvorApp::Get();
  if (!app || app == g_pReleaseApp) return;
  g_pReleaseApp = app;
  app->AddAtExit(new ReleasePrototypes());
}

}  // namespace

void EffectEntityTemplate::InstallPrecache() {
  SetPrecacheFinisher(&EffectEntityTemplate::PrecacheAll);
  EnsureReleaseAtExit();
}

// ---------------------------------------------------------------- EffectEntityTemplate

EffectEntityTemplate::EffectEntityTemplate() = default;

EffectEntityTemplate::~EffectEntityTemplate() = default;

void EffectEntityTemplate::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  auto add = [typeName](int32_t type, const char* name, uint32_t offset, uint32_t count = 1,
                        PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  RegisterProperty(typeName, PropertyInfo::Group("Effect"));
  add(PT_BOOL, "Saveable", CV_OFFSET(m_bSaveable));
  add(PT_FLOAT, "LifeTime", CV_OFFSET(m_fLifeTime), 1, MakeSetter(&EffectEntityTemplate::SetLifeTimeCB));
  add(PT_BOOL, "StartEnabled", CV_OFFSET(m_bStartEnabled));
  add(PT_BOOL, "Test", CV_OFFSET(m_bTest), 1, MakeSetter(&EffectEntityTemplate::SetTestCB));
  RegisterProperty(typeName, PropertyInfo::Group("Resources"));
  add(PT_OBJECT, "Resource", CV_OFFSET(m_apResources), RESOURCE_SLOTS,
      MakeSetter(&EffectEntityTemplate::SetResourceCB));
  add(PT_FLOAT, "StartTime", CV_OFFSET(m_afStartTime), RESOURCE_SLOTS,
      MakeSetter(&EffectEntityTemplate::SetStartTimeCB));
  add(PT_FLOAT, "EndTime", CV_OFFSET(m_afEndTime), RESOURCE_SLOTS, MakeSetter(&EffectEntityTemplate::SetEndTimeCB));
  RegisterProperty(typeName, PropertyInfo::Group("NewData"));
  add(PT_INT, "Version", CV_OFFSET(m_iVersion));
  add(PT_STRING, "Data", CV_OFFSET(m_sData));
  add(PT_STRING, "ObjectType", CV_OFFSET(m_sObjectType));
  m_bSaveable = false;
  m_fLifeTime = -1.0f;
  m_bStartEnabled = true;
  m_bTest = false;
  m_iVersion = 1;
  m_sData = "";
  m_sObjectType = "EffectEntity";
}

void EffectEntityTemplate::SetResourceCB(const Variant* value, uint32_t element) {
  if (element >= RESOURCE_SLOTS) return;
  SetInstanceProperty("Resource", &m_apResources[element], element, value);
  ResourceInstance* held = m_apResources[element];
  m_apSlotMasters[element].store(held ? held->GetMaster() : nullptr);
}

void EffectEntityTemplate::SetLifeTimeCB(const Variant* value, uint32_t element) {
  EffectEntity::CheckSeconds(this, "LifeTime", element, value, true, &m_fLifeTime);
}

void EffectEntityTemplate::SetStartTimeCB(const Variant* value, uint32_t element) {
  if (element < RESOURCE_SLOTS)
    EffectEntity::CheckSeconds(this, "StartTime", element, value, false, &m_afStartTime[element]);
}

void EffectEntityTemplate::SetEndTimeCB(const Variant* value, uint32_t element) {
  if (element < RESOURCE_SLOTS) EffectEntity::CheckSeconds(this, "EndTime", element, value, false, &m_afEndTime[element]);
}

bool EffectEntityTemplate::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                                        float* t) {
  auto* held = dynamic_cast<EffectEntityTemplateInstance*>(instance);
  EffectEntity* effect = held ? held->GetEffect() : nullptr;
  return effect && effect->IntersectRay(start, end, t);
}

bool EffectEntityTemplate::IsReadyToSpawn(const Resource* skip) const {
  if (!IsLoaded()) return HasLoadFailed();
  // The slots' masters, not the slots: a loading thread asks while the main thread may set a slot.
  for (const std::atomic<Resource*>& slot : m_apSlotMasters) {
    const Resource* master = slot.load();
    if (master && master != skip && !master->IsLoaded() && !master->HasLoadFailed()) return false;
  }
  return true;
}

bool EffectEntityTemplate::IsReadyToSpawn(Scriptable* effectTemplate, const Resource* skip) {
  auto* master = dynamic_cast<EffectEntityTemplate*>(EffectEntity::TemplateMasterOf(effectTemplate));
  return !master || master->IsReadyToSpawn(skip);
}

bool EffectEntityTemplate::IsBuilding() { return Cache().building.load(); }

EffectEntity* EffectEntityTemplate::FindPrototype(const EffectEntityTemplate* effectTemplate) {
  if (!effectTemplate) return nullptr;
  PrototypeCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> guard(cache.lock);
  return FindLocked(cache, effectTemplate->GetSerial());
}

uint32_t EffectEntityTemplate::GetPrototypeCount() {
  PrototypeCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> guard(cache.lock);
  return static_cast<uint32_t>(cache.prototypes.size());
}

void EffectEntityTemplate::PrecacheAll() {
  PrototypeCache& cache = Cache();
  UserDataManager* userData = UserDataManager::Get();
  if (!userData) return;
  // Building runs the templates' script: the script lock first, the order of
  // script that makes effects. Under the cache's lock: an application on
  // another thread that found the flag clear uses the map.
  ScopedLock scriptHold(static_cast<ICriticalSection*>(ScriptManager::Get()));
  std::lock_guard<std::recursive_mutex> guard(cache.lock);
  cache.building.store(true);
  for (Resource* resource : userData->CopyResources()) {
    auto* effectTemplate = dynamic_cast<EffectEntityTemplate*>(resource);
    if (!effectTemplate || FindLocked(cache, effectTemplate->GetSerial())) continue;
    EffectEntity* prototype = NewPrototype(effectTemplate);
    if (!prototype) continue;
    prototype->SetTemplateValue(effectTemplate);
    prototype->SetTemplateValue(nullptr);
    prototype->AddRef();
    cache.prototypes[effectTemplate->GetSerial()] = prototype;
  }
  cache.building.store(false);
  EnsureReleaseAtExit();
}

void EffectEntityTemplate::ReleasePrecached() {
  PrototypeCache& cache = Cache();
  std::lock_guard<std::recursive_mutex> guard(cache.lock);
  cache.building.store(true);
  for (auto& entry : cache.prototypes) {
    if (EffectEntity* prototype = entry.second) {
      prototype->Release();
      prototype->Delete();
    }
  }
  cache.prototypes.clear();
  cache.building.store(false);
}

// ---------------------------------------------------------------- applying a template

namespace {

// The Data text run as a chunk named after the template, so that the script
// language's error lines name the template ("EffectEntityTemplate <name>:<line>: ...").
std::string NamedChunk(const std::string& text, const char* templateName) {
  // A long bracket whose closing form the text does not hold.
  std::string level;
  while (text.find("]" + level + "]") != std::string::npos) level += "=";
  std::string name = templateName ? templateName : "";
  for (char& c : name)
    if (c == '"' || c == '\\' || c == '\n' || c == '\r') c = '_';
  // The script language drops a line feed right after the opening bracket; the one before the
  // closing bracket keeps a "]" at the text's end apart from it.
  return "assert(loadstring([" + level + "[\n" + text + "\n]" + level + "], \"=EffectEntityTemplate " + name +
         "\"))()";
}

}  // namespace

void EffectEntity::ApplyTemplate(EffectEntityTemplate* effectTemplate, PluginNode* node) {
  auto* effect = dynamic_cast<EffectEntity*>(node);
  if (!effect || !effectTemplate) return;
  PrototypeCache& cache = Cache();
  if (!cache.building.load()) {
    const int32_t serial = effectTemplate->GetSerial();
    std::unique_lock<std::recursive_mutex> guard(cache.lock);
    EffectEntity* prototype = FindLocked(cache, serial);
    if (!prototype) {
      // Building runs the template's script: the script lock before the
      // cache's, the order of script that makes effects.
      guard.unlock();
      ScopedLock scriptHold(static_cast<ICriticalSection*>(ScriptManager::Get()));
      guard.lock();
      if (!FindLocked(cache, serial)) {
        cache.building.store(true);
        if (EffectEntity* made = NewPrototype(effectTemplate)) {
          made->SetTemplateValue(effectTemplate);
          made->SetActivationType(ACTIVATION_MANUAL);
          made->SetActive(false);
          made->AddRef();
          cache.prototypes[serial] = made;
          EnsureReleaseAtExit();
        }
        cache.building.store(false);
      }
      prototype = FindLocked(cache, serial);
    }
    if (prototype) {
      const Vector3 pos = effect->GetPos(), scale = effect->GetScale();
      const Quaternion rot = effect->GetRot();
      // The effect keeps its own name and class.
      const String name = effect->GetName(), typeName = effect->GetTypeNameString();
      effect->CopyAttributes(prototype);
      effect->SetName(name);
      SetProperty(Variant(typeName.c_str()), effect, "TypeName");
      effect->SetActivationType(ACTIVATION_VISIBILITY);
      effect->SetPos(pos);
      effect->SetRot(rot);
      effect->SetScale(scale);
      // The copy restarted the effect; one that does not start by itself waits for its restart.
      if (!effect->m_bStartEnabled) effect->m_bEffectActive = false;
      return;
    }
  }

  if (effectTemplate->m_iVersion < 2) {
    effect->m_bSaveable = effectTemplate->m_bSaveable;
    // The whole life too, so that effects copied from this one end.
    effect->m_fLifeTime = effect->m_fTotalLifeTime = effectTemplate->m_fLifeTime;
    effect->m_bStartEnabled = effectTemplate->m_bStartEnabled;
    for (uint32_t i = 0; i < RESOURCE_SLOTS; ++i) {
      effect->SetResourceValue(i, effectTemplate->m_apResources[i]);
      effect->m_afStartTime[i] = effectTemplate->m_afStartTime[i];
      effect->m_afEndTime[i] = effectTemplate->m_afEndTime[i];
    }
    return;
  }
  std::string text = effectTemplate->m_sData.ToStdString();
  if (!MapActorTemplate::RewriteData(text)) {
    CV_LOG(LOG_ERROR, "EffectEntityTemplate::ApplyTemplate->ERROR: %s",
           "The data of %s holds %u characters, past %u; not run", effectTemplate->GetName().c_str(),
           static_cast<uint32_t>(text.size()), static_cast<uint32_t>(EffectEntityTemplate::DATA_BUFFER - 1));
    return;
  }
  if (ScriptManager* scripts = ScriptManager::Get())
    scripts->ExecuteString(NamedChunk(text, effectTemplate->GetName().c_str()).c_str(), effect);
}

// ---------------------------------------------------------------- EffectEntityTemplateInstance

EffectEntityTemplateInstance::~EffectEntityTemplateInstance() {
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
}

void EffectEntityTemplateInstance::onAttach(Entity* entity) {
  TransformableEntityResourceInstance::onAttach(entity);
  if (m_pEffect || EffectEntityTemplate::IsBuilding() || !entity) return;
  EffectEntity* effect = EffectEntity::CreateFromTemplate(GetMaster(), GetName().c_str());
  if (!effect) return;
  effect->SetPos(entity->GetPos());
  effect->SetRot(entity->GetRot());
  effect->SetSaveable(false);
  effect->AddRef();
  m_pEffect = effect;
  Update();
}

void EffectEntityTemplateInstance::onDetach(Entity* entity) {
  if (EffectEntity* effect = m_pEffect) {
    m_pEffect = nullptr;
    LeaveScene(effect);
    effect->Release();
  }
  TransformableEntityResourceInstance::onDetach(entity);
}

void EffectEntityTemplateInstance::Update() {
  TransformableEntityResourceInstance::Update();
  Entity* owner = GetOwnerEntity();
  if (!m_pEffect || !owner) return;
  if (owner->HasTransformChanged() || GetTransformDirty()) {
    const Matrix world = GetWorldMatrix();
    m_pEffect->SetPos(Vector3(world.m[3][0], world.m[3][1], world.m[3][2]));
    m_pEffect->SetRot(QuaternionFromMatrix(world));
    m_pEffect->UpdateBoundingBox();
  }
  if (m_pEffect->IsDeleted()) {
    m_pEffect->Release();
    m_pEffect = nullptr;
    // The owner's slot that holds this instance empties, which detaches it.
    if (const PropertyInfo* info = GetPropertyById(static_cast<uint32_t>(GetAttributeId())))
      SetProperty(Variant(int32_t(0)), owner, info->name, static_cast<uint32_t>(GetAttributeIndex()));
  }
}
