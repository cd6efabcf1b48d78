/*
 * Puts a collision object without contact response into the 3D world and carries its entity's
 * moves over to it. Attaching registers with the manager, and SetInWorld builds the shape and the
 * object or removes and deletes both. Update only notes a move in m_bMoved, and PostStep applies
 * it to the object. A change of scale re-enters the worlds instead, because the scale is built
 * into the shape.
 */
#include "engine/physics/PhysicGhostObjectInstance.h"

#include <btBulletDynamicsCommon.h>

#include "engine/physics/PhysicManagerBullet.h"
#include "engine/physics/PhysicResources.h"
#include "engine/physics/PhysicShapes.h"
#include "engine/resources/Entity.h"

namespace Corvane {

namespace {
// Static, kinematic and without contact response.
constexpr int GHOST_FLAGS = 7;
}  // namespace

// Null when the master is absent or of another type. GetResourceDefaults then falls back to fixed
// values, and SetInWorld makes no object.
PhysicGhostObject* PhysicGhostObjectInstance::GetGhost() const { return dynamic_cast<PhysicGhostObject*>(GetMaster()); }

void PhysicGhostObjectInstance::GetResourceDefaults(Vector3& size, int32_t& group, int32_t& mask) const {
  PhysicGhostObject* ghost = GetGhost();
  size = ghost ? ghost->GetInitSize() : Vector3(1.0f, 1.0f, 1.0f);
  group = ghost ? ghost->GetColGroup() : 1;
  mask = ghost ? ghost->GetColMask() : 255;
}

PhysicGhostObjectBulletInstance::~PhysicGhostObjectBulletInstance() {
  // After a detach that took the object out of the world nothing is left to free. Otherwise
  // SetInWorld(false) frees the object and its shape, unless the removal before it has already
  // done so.
  if (!m_bInWorld) return;
  RemoveFromManager();
  SetInWorld(false);
}

void PhysicGhostObjectBulletInstance::onAttach(Entity* entity) {
  PhysicGhostObjectInstance::onAttach(entity);
  AddToManager();
  m_bMoved = true;
}

void PhysicGhostObjectBulletInstance::onDetach(Entity* entity) {
  SetActive(false);
  RemoveFromManager();
}

void PhysicGhostObjectBulletInstance::SetEnabled(bool enabled) {
  if (!IsRegistrationSuspended()) SetInWorld(enabled);
}

void PhysicGhostObjectBulletInstance::Rebuild() {
  RebuildWhenInWorld();
}

void PhysicGhostObjectBulletInstance::SetInWorld(bool inWorld) {
  if (inWorld == m_bInWorld) return;
  // Stays set even if a check below ends the method without an object; m_bIn3DWorld tells whether
  // there is one.
  m_bInWorld = inWorld;
  PhysicManagerBullet* manager = GetBulletManager();
  if (!inWorld) {
    m_bIn3DWorld = false;
    ScopedLock managerHold(manager);
    // The world keeps a plain pointer to the object, so the object must leave it before being
    // deleted. The object in turn points to the shape, which is deleted last.
    if (m_pGhost && manager && manager->GetWorld3D()) manager->GetWorld3D()->removeCollisionObject(m_pGhost);
    managerHold.Release();
    delete m_pGhost;
    m_pGhost = nullptr;
    delete m_pShape;
    m_pShape = nullptr;
    return;
  }
  Entity* entity = GetOwnerEntity();
  PhysicGhostObject* ghost = GetGhost();
  if (!manager || !manager->GetWorld3D() || !entity || !ghost) return;
  m_pShape = CreatePrimitiveShape3D(ghost->GetShape(), m_vSize, entity->GetScale());
  // Without a shape m_bIn3DWorld stays false, so Update and PostStep leave the instance alone.
  if (!m_pShape) return;
  m_pGhost = new btCollisionObject();
  m_pGhost->setUserPointer(entity);
  m_pGhost->setCollisionShape(m_pShape);
  m_pGhost->setCollisionFlags(GHOST_FLAGS);
  const Quaternion& q = entity->GetRot();
  const Vector3& p = entity->GetPos();
  const btTransform transform(btQuaternion(q.x, q.y, q.z, q.w), btVector3(p.x, p.y, p.z));
  m_pGhost->setWorldTransform(transform);
  m_pGhost->setInterpolationWorldTransform(transform);
  ScopedLock managerHold(*manager);
  // Shape and transform must be set by now, because Bullet computes the object's broadphase box
  // from them as it adds it.
  manager->GetWorld3D()->addCollisionObject(m_pGhost, static_cast<int>(GetColGroup() & PhysicManager::FILTER_BITS),
                                            static_cast<int>(GetColMask() & PhysicManager::FILTER_BITS));
  managerHold.Release();
  m_bIn3DWorld = true;
}

void PhysicGhostObjectBulletInstance::Update() {
  PhysicGhostObjectInstance::Update();
  if (!m_bInWorld || !m_bIn3DWorld || !TryLockBody()) return;
  const uint8_t changes = EntityChanges();
  if (changes & TRANSFORM_SCALE) {
    // Released here because this path returns before the UnlockBody at the end; a lock left held
    // would block later updates and CanDelete.
    UnlockBody();
    ReenterWorlds();
    return;
  }
  if (changes & TRANSFORM_POS) m_bMoved = true;
  UnlockBody();
}

void PhysicGhostObjectBulletInstance::PostStep() {
  Entity* entity = GetOwnerEntity();
  // When another holder has the lock, m_bMoved stays set, so the move is not lost but applied
  // after a later step.
  if (!m_bInWorld || !m_bIn3DWorld || !m_bMoved || !m_pGhost || !entity || !TryLockBody()) return;
  const Vector3& p = entity->GetPos();
  m_pGhost->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z)));
  // A static object's box is not refreshed by the step.
  if (PhysicManagerBullet* manager = GetBulletManager(); manager && manager->GetWorld3D())
    manager->GetWorld3D()->updateSingleAabb(m_pGhost);
  m_bMoved = false;
  UnlockBody();
}

}  // namespace Corvane
