// The attachable family: masters and instances that entities hold in their
// resource slots. They keep the type names "Resource" and "ResourceInstance"
// (and share those type ids): registered after the plain classes, they take
// their places in the tree.
//
// An attached instance follows its entity: it takes its world matrix from it,
// is switched on and off with it, contributes to its box and answers its ray
// tests. Kinds with geometry override the master's GetBoundingBox (and may
// override IntersectRay); kinds with an effect in the world override SetActive.
#pragma once
#include "engine/foundation/MathTypes.h"
#include "engine/resources/EntityTransform.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

class Entity;
class EntityResourceInstance;

class EntityResource : public Resource {
 public:
  EntityResource();
  ~EntityResource() override;

  uint32_t GetSize() const override { return sizeof(EntityResource); }

  // The local box of the resource; the empty box (all 0) without geometry.
  virtual BoundingBox GetBoundingBox();
  // The segment start..end (world space) against the box of the instance:
  // taken into the instance's local space through its world matrix. t (when
  // given) is the entry fraction, 0 from inside.
  virtual bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end, float* t);
};

class EntityResourceInstance : public ResourceInstance {
 public:
  // Flags the instance as an entity resource that its owner updates every frame.
  EntityResourceInstance();
  ~EntityResourceInstance() override;

  uint32_t GetSize() const override { return sizeof(EntityResourceInstance); }
  // UpdateTransform, then the base step.
  void Update() override;

  // Brings the world matrix up to date from the owner.
  virtual void UpdateTransform();
  // Whether the instance accepts the entity; kinds may refuse.
  virtual bool CanAttach(Entity* entity) { return true; }
  // Switched on when the entity is in a scene.
  virtual void onAttach(Entity* entity);
  virtual void onDetach(Entity* entity);
  // Kinds start or stop their effect (drawing, light, emission, physics).
  virtual void SetActive(bool active) { m_bActive = active; }
  virtual bool HasOwnTransform() const { return false; }
  virtual Matrix GetWorldMatrix() const { return m_mWorld; }
  virtual Matrix GetLocalMatrix() const { return Matrix(); }
  // The master's box when the master is an entity resource; else the empty box.
  virtual BoundingBox GetBoundingBox();
  // The master's ray test for this instance; false without an entity-resource master.
  virtual bool IntersectRay(const Vector3& start, const Vector3& end, float* t);

  bool IsActive() const { return m_bActive; }
  // The master as an entity resource, or null.
  EntityResource* GetEntityMaster() const;

 protected:
  // The owner as an entity (flag 0x8), or null.
  Entity* GetOwnerEntity() const;
  // The owner as an entity-resource instance (flag 0x10 without 0x2), or null.
  EntityResourceInstance* GetOwnerInstance() const;

  Matrix m_mWorld;
  bool m_bActive = false;
};

}  // namespace Corvane
