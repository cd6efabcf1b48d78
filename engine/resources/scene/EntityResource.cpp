/*
 * Gives a resource placed under an entity its world matrix, its activity and its hit test. An
 * instance takes its matrix from its owner, an entity or another instance, so a nested instance
 * follows whatever its owner follows. Bounds and ray tests go through the master, which is handed
 * the instance because the matrix to test against lives there.
 */
#include "engine/resources/EntityResource.h"

#include "engine/resources/Entity.h"

namespace Corvane {

EntityResource::EntityResource() { m_uNodeFlags |= NODE_FLAG_ENTITY_RESOURCE; }

EntityResource::~EntityResource() = default;

BoundingBox EntityResource::GetBoundingBox() { return BoundingBox(); }

// The box is in local space, so the segment is brought there by the inverse of the instance's
// world matrix. A matrix without a finite inverse counts as a miss.
bool EntityResource::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                                  float* t) {
  if (!instance) return false;
  return SegmentHitsLocalBox(instance->GetWorldMatrix(), GetBoundingBox(), start, end, t);
}

EntityResourceInstance::EntityResourceInstance() {
  m_uNodeFlags |= NODE_FLAG_ENTITY_RESOURCE;
  m_bNeedsUpdate = true;
}

EntityResourceInstance::~EntityResourceInstance() = default;

// The node flags tell the kinds without a cast: each class's constructor sets
// its flag on its own base object (single, non-virtual inheritance from
// ILoadable), so a flagged base is that class's.
Entity* EntityResourceInstance::GetOwnerEntity() const {
  ILoadable* owner = GetOwner();
  if (!owner || !owner->HasNodeFlag(NODE_FLAG_ENTITY)) return nullptr;
  return static_cast<Entity*>(owner);
}

EntityResourceInstance* EntityResourceInstance::GetOwnerInstance() const {
  ILoadable* owner = GetOwner();
  // A master carries the same entity resource flag but is no instance, so it has to be ruled out
  // before the cast.
  if (!owner || !owner->HasNodeFlag(NODE_FLAG_ENTITY_RESOURCE) || owner->HasNodeFlag(NODE_FLAG_MASTER)) return nullptr;
  return static_cast<EntityResourceInstance*>(owner);
}

EntityResource* EntityResourceInstance::GetEntityMaster() const {
  Resource* master = GetMaster();
  if (!master || !master->HasNodeFlag(NODE_FLAG_ENTITY_RESOURCE)) return nullptr;
  return static_cast<EntityResource*>(master);
}

void EntityResourceInstance::Update() {
  UpdateTransform();
  ResourceInstance::Update();
}

void EntityResourceInstance::UpdateTransform() {
  // An instance without an owner, or with a transform of its own, keeps the matrix it has.
  if (!GetOwner() || HasOwnTransform()) return;
  if (Entity* entity = GetOwnerEntity()) {
    // While the entity reports no change, m_mWorld keeps the matrix copied earlier.
    if (entity->HasTransformChanged()) m_mWorld = entity->GetWorldMatrix();
  } else if (EntityResourceInstance* owner = GetOwnerInstance()) {
    m_mWorld = owner->GetWorldMatrix();
  }
}

void EntityResourceInstance::onAttach(Entity* entity) {
  if (entity && entity->IsInScene()) SetActive(true);
}

void EntityResourceInstance::onDetach(Entity* entity) { SetActive(false); }

BoundingBox EntityResourceInstance::GetBoundingBox() {
  EntityResource* master = GetEntityMaster();
  return master ? master->GetBoundingBox() : BoundingBox();
}

bool EntityResourceInstance::IntersectRay(const Vector3& start, const Vector3& end, float* t) {
  EntityResource* master = GetEntityMaster();
  return master ? master->IntersectRay(this, start, end, t) : false;
}

}  // namespace Corvane
