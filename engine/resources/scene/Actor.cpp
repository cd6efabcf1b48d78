/*
 * Gives an entity a fixed array of resource slots, exposed as the property "Resource". Property
 * writes and SetResourceValue both end in SetResourceCB, which checks the object before the slot
 * changes.
 */
#include "engine/resources/Actor.h"

#include "engine/foundation/Log.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

Actor::Actor() = default;

Actor::~Actor() = default;

void Actor::RegisterProperties(const char* typeName) {
  Entity::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Resources"));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Resource", CV_OFFSET(m_apResources), RESOURCE_SLOTS,
                                          MakeSetter(&Actor::SetResourceCB)));
}

void Actor::SetResourceCB(const Variant* value, uint32_t index) {
  // A missing value or one of another type becomes null, which passes the check below and is
  // assigned as null.
  Scriptable* object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  // Either flag is enough: entity resources and instances are both accepted.
  if (object && !(GetNodeFlags(object) & (NODE_FLAG_ENTITY_RESOURCE | NODE_FLAG_INSTANCE))) {
    CV_LOG(LOG_ERROR, "Corvane::Actor::SetResourceCB(20)->ERROR: %s", "Trying to set a non EntityResource to an Entity (%s)",
           m_Name.c_str());
    return;
  }
  // Keeps the slot address below inside m_apResources.
  if (index >= RESOURCE_SLOTS) return;
  SetEntityResource(this, &m_apResources[index], object, FindProperty("Resource"), index);
}

void Actor::SetResourceValue(Actor* actor, Scriptable* object) {
  if (!actor) return;
  const Variant value(object);
  actor->SetResourceCB(&value, 0);
}

}  // namespace Corvane
