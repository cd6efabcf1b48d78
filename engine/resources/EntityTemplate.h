// Templates: named bundles of entity settings kept in the template manager's
// resource list. Attaching a template instance to an entity writes the
// template's values into the entity's properties of the same names (copies of
// the resources it holds into an actor's resource slots). Applying happens
// once, at attachment; detaching does not undo it.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class EntityTemplate : public EntityResource {
  CV_CLASS(EntityTemplate, EntityResource)
  CV_TYPE_NAME("EntityTemplate")
  CV_MASTER(EntityTemplate)

 public:
  EntityTemplate();
  ~EntityTemplate() override;

  const char* GetClassName() const override { return "EntityTemplate"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "EntityTemplateInstance"; }

  void SetOnUpdateCB(const Variant* value, uint32_t element);

  int32_t GetActivationType() const { return m_iActivationType; }
  float GetUnloadTime() const { return m_fUnloadTime; }
  ResourceInstance* GetOnUpdate() const { return m_pOnUpdate; }

 protected:
  int32_t m_iActivationType = 0;
  float m_fUnloadTime = 2.0f;
  Vector3 m_aBoundingBox[2] = {Vector3(1.0f, 1.0f, 1.0f), Vector3(1.0f, 1.0f, 1.0f)};
  ResourceInstance* m_pOnUpdate = nullptr;
};

class ActorTemplate : public EntityTemplate {
  CV_CLASS(ActorTemplate, EntityTemplate)
  CV_TYPE_NAME("ActorTemplate")
  CV_MASTER(ActorTemplate)

 public:
  static constexpr uint32_t RESOURCE_SLOTS = 8;

  ActorTemplate();
  ~ActorTemplate() override;

  const char* GetClassName() const override { return "ActorTemplate"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "ActorTemplateInstance"; }

  void SetResourceCB(const Variant* value, uint32_t element);
  ResourceInstance* GetResource(uint32_t index) const {
    return index < RESOURCE_SLOTS ? m_apResources[index] : nullptr;
  }

 protected:
  ResourceInstance* m_apResources[RESOURCE_SLOTS] = {};
};

class EntityTemplateInstance : public EntityResourceInstance {
  CV_CLASS(EntityTemplateInstance, EntityResourceInstance)
  CV_TYPE_NAME("EntityTemplateInstance")
  CV_MASTER(EntityTemplateInstance)

 public:
  const char* GetClassName() const override { return "EntityTemplateInstance"; }
  // Applies the template to the entity, then switches on when it is in a scene.
  void onAttach(Entity* entity) override;
  // The entity keeps what it received.
  void onDetach(Entity* entity) override {}

  // Writes every property of the template that the entity has too into the
  // entity, element by element; OBJECT values as copies. The entity element
  // that holds this very instance is passed by. A template that holds
  // itself, directly or through others, is applied once: the cycle is logged
  // and the nested instance left out.
  void ApplyTemplate(Entity* entity);

 private:
  void ApplyValues(Entity* entity, Resource* master);
};

class ActorTemplateInstance : public EntityTemplateInstance {
  CV_CLASS(ActorTemplateInstance, EntityTemplateInstance)
  CV_TYPE_NAME("ActorTemplateInstance")
  CV_MASTER(ActorTemplateInstance)

 public:
  const char* GetClassName() const override { return "ActorTemplateInstance"; }
};

class EntityTemplateManager : public EntityResourceManager {
  CV_CLASS(EntityTemplateManager, EntityResourceManager)
  CV_TYPE_NAME("EntityTemplateManager")
  CV_SINGLETON()

 public:
  EntityTemplateManager();
  ~EntityTemplateManager() override;

  // The process-wide template manager (set by the constructor), or null.
  static EntityTemplateManager* Get();

  const char* GetClassName() const override { return "EntityTemplateManager"; }
  void onCreate() override;
  const char* GetListName() const override { return "EntityTemplate"; }
  bool HasResourceList() const override { return true; }

 private:
};

}  // namespace Corvane
