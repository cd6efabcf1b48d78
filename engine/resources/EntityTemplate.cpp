/*
 * Copies the property values of a template master onto the entity that its instance is attached
 * to. Attaching leads through ApplyTemplate, which keeps a per-thread stack of the masters in
 * progress to stop cycles, to ApplyValues, which matches properties by name and writes them
 * through SetProperty. Plain values are passed on as they are, while objects are first turned into
 * new instances, so the entity does not take the template's own. The manager registers the
 * template and instance types and publishes itself through its service slot.
 */
#include "engine/resources/EntityTemplate.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Entity.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

EntityTemplate::EntityTemplate() = default;

EntityTemplate::~EntityTemplate() = default;

void EntityTemplate::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "ActivationType", CV_OFFSET(m_iActivationType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "UnloadTime", CV_OFFSET(m_fUnloadTime), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "BoundingBox", CV_OFFSET(m_aBoundingBox), 2));
  RegisterProperty(typeName, PropertyInfo::Group("Events"));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "OnUpdate", CV_OFFSET(m_pOnUpdate), 1,
                                          MakeSetter(&EntityTemplate::SetOnUpdateCB)));
}

void EntityTemplate::SetOnUpdateCB(const Variant* value, uint32_t element) {
  if (element != 0) return;
  SetInstanceProperty("OnUpdate", &m_pOnUpdate, element, value);
}

ActorTemplate::ActorTemplate() = default;

ActorTemplate::~ActorTemplate() = default;

void ActorTemplate::RegisterProperties(const char* typeName) {
  EntityTemplate::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Resources"));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Resource", CV_OFFSET(m_apResources), RESOURCE_SLOTS,
                                          MakeSetter(&ActorTemplate::SetResourceCB)));
}

void ActorTemplate::SetResourceCB(const Variant* value, uint32_t element) {
  // The element indexes the slot array directly, so a value of RESOURCE_SLOTS or more would reach
  // past its end.
  if (element >= RESOURCE_SLOTS) return;
  SetInstanceProperty("Resource", &m_apResources[element], element, value);
}

void EntityTemplateInstance::onAttach(Entity* entity) {
  // The template's values are written before the base class handles the attachment, so that step
  // already meets an entity carrying them.
  ApplyTemplate(entity);
  EntityResourceInstance::onAttach(entity);
}

namespace {

// The templates being applied on this thread, outermost first. A template
// holding itself, or one that leads back to it, would apply for ever.
thread_local std::vector<const Resource*> t_aApplying;

bool IsApplying(const Resource* master) {
  return std::find(t_aApplying.begin(), t_aApplying.end(), master) != t_aApplying.end();
}

void LogCycle(const Resource* holder, const Resource* held) {
  CV_LOG(LOG_ERROR, "Corvane::EntityTemplateInstance::ApplyTemplate(71)->ERROR: %s",
         "Template '%s' holds template '%s', which is being applied: the cycle is not followed",
         holder->GetName().c_str(), held->GetName().c_str());
}

}  // namespace

void EntityTemplateInstance::ApplyTemplate(Entity* entity) {
  Resource* master = GetMaster();
  if (!entity || !master) return;
  if (IsApplying(master)) {
    // A match means the stack is not empty, so back() is valid; it names the template whose
    // application led here.
    LogCycle(t_aApplying.back(), master);
    return;
  }
  t_aApplying.push_back(master);
  ApplyValues(entity, master);
  // Nested applications push and pop in pairs, so the last entry is this call's master again.
  t_aApplying.pop_back();
}

void EntityTemplateInstance::ApplyValues(Entity* entity, Resource* master) {
  for (const PropertyInfo& info : GetPropertyList(master->GetTypeIndex())) {
    // Name and TypeName are left out so that the entity keeps its own identity.
    if (info.IsGroup() || info.name == "Name" || info.name == "TypeName") continue;
    const PropertyInfo* target = entity->FindProperty(info.name);
    if (!target) continue;
    // The smaller count limits the copy: four template elements against two on the entity write
    // only elements 0 and 1.
    for (uint32_t j = 0; j < info.count && j < target->count; ++j) {
      // The slot that holds this instance would let it go while it applies itself.
      if (target->type == PT_OBJECT && ReadProperty(*target, entity, j).ToObject() == this) continue;
      const Variant value = ReadProperty(info, master, j);
      if (info.type != PT_OBJECT) {
        SetProperty(value, entity, info.name, j);
        continue;
      }
      Scriptable* object = value.ToObject();
      PluginNode* source = dynamic_cast<PluginNode*>(object);
      // An empty template slot ends here too, so it leaves the entity's slot as it was instead of
      // clearing it.
      if (!source) continue;
      // A nested template already being applied is left out of the entity.
      if (auto* nested = dynamic_cast<EntityTemplateInstance*>(source))
        if (nested->GetMaster() && IsApplying(nested->GetMaster())) {
          // If A holds B and B holds A, the stack is A, B while B is applied; B's slot with an
          // instance of A is logged and skipped here.
          LogCycle(master, nested->GetMaster());
          continue;
        }
      PluginNode* copy = source->CreateInstance();
      // The source still belongs to the template, so it must not go on to the entity or reach the
      // Delete below.
      if (!copy || copy == source) continue;
      // Attributes are copied before the property is set, so whatever the setter makes from the
      // copy can draw on the template's settings.
      copy->CopyAttributes(source);
      SetProperty(Variant(static_cast<Scriptable*>(copy)), entity, info.name, j);
      // A raw object slot keeps the copy; a resource slot made its own
      // instance from it and a text slot took its name, so it goes.
      if (target->type != PT_OBJECT || ReadProperty(*target, entity, j).ToObject() != copy) copy->Delete();
    }
  }
}

EntityTemplateManager::EntityTemplateManager() { ServiceSlot<EntityTemplateManager>::Set(this); }

EntityTemplateManager::~EntityTemplateManager() {
  ServiceSlot<EntityTemplateManager>::Clear(this);
}

EntityTemplateManager* EntityTemplateManager::Get() { return ServiceSlot<EntityTemplateManager>::Get(); }

void EntityTemplateManager::onCreate() {
  RegisterPlugin<EntityTemplate>(this);
  RegisterPlugin<EntityTemplateInstance>(this);
}

}  // namespace Corvane
