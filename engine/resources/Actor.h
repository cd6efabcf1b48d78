// The plain, script-built entity: an Entity with four general-purpose
// resource slots ("Resource"), created by name from scripts and scene files.
#pragma once
#include <cstdint>

#include "engine/resources/Entity.h"

namespace Corvane {

class ResourceInstance;

class Actor : public Entity {
  CV_CLASS(Actor, Entity)
  CV_TYPE_NAME("Actor")
  CV_MASTER(Actor)

 public:
  static constexpr uint32_t RESOURCE_SLOTS = 4;

  Actor();
  ~Actor() override;

  const char* GetClassName() const override { return "Actor"; }
  void RegisterProperties(const char* typeName) override;

  // Setter of "Resource": an entity resource or an instance goes into the slot
  // through the attach routine; a value that is not an object empties it;
  // any other object is refused.
  void SetResourceCB(const Variant* value, uint32_t index);
  // The object into slot 0.
  static void SetResourceValue(Actor* actor, Scriptable* object);

  ResourceInstance* GetResource(uint32_t index) const {
    return index < RESOURCE_SLOTS ? m_apResources[index] : nullptr;
  }

 protected:
  ResourceInstance* m_apResources[RESOURCE_SLOTS] = {nullptr, nullptr, nullptr, nullptr};
};

}  // namespace Corvane
