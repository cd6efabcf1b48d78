/*
 * Keeps the state of a physics body that has no resource and turns it into Bullet and Box2D bodies
 * while it is in the world. The base class checks and stores values; the Bullet class calls it
 * first and passes accepted values on to the live body. SetInWorld is the centre: entering builds
 * the shape and bodies, then applies the stored pose and everything pending, and leaving takes
 * them apart. Without a rigid body, forces and velocities collect in the pending fields. The
 * manager lock covers work on the worlds, while a separate spin lock covers the stored height and
 * mesh data.
 */
#include "engine/physics/PhysicRigidBody.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <btBulletDynamicsCommon.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <thread>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/physics/PhysicShapes.h"

namespace Corvane {

namespace {

// Hands its first argument back and logs only when that is false, so a setter can test and report
// in one expression.
bool RefuseNonFinite(bool finite, const char* site, const char* what) {
  if (!finite) CV_LOG(LOG_ERROR, site, "Refused a non-finite %s", what);
  return finite;
}

bool IsZero(const Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

btVector3 ToBt(const Vector3& v) { return btVector3(v.x, v.y, v.z); }

}  // namespace

// ---------------------------------------------------------------------------
// PhysicRigidBody

PhysicRigidBody::PhysicRigidBody() = default;

PhysicRigidBody::~PhysicRigidBody() { SetOwner(nullptr); }

// Spins until the flag goes from 0 to 1, yielding between tries. The lock is not recursive: a
// thread that takes it twice waits forever. Acquire pairs with the release store in UnlockData, so
// the new holder sees what the last one wrote.
void PhysicRigidBody::LockData() {
  int32_t expected = 0;
  while (!m_iDataLock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange writes the value it found into expected. Without this reset the next try
    // would compare 1 with 1 and take a lock that another thread holds.
    expected = 0;
    std::this_thread::yield();
  }
}

bool PhysicRigidBody::SetPosition(const Vector3& pos) {
  if (!RefuseNonFinite(IsFiniteVector(pos), "Corvane::PhysicRigidBody::SetPosition->ERROR: %s", "position"))
    return false;
  m_vPosition = pos;
  return true;
}

bool PhysicRigidBody::SetRotation(const Quaternion& rot) {
  if (!RefuseNonFinite(IsFiniteQuaternion(rot), "Corvane::PhysicRigidBody::SetRotation->ERROR: %s", "rotation"))
    return false;
  m_qRotation = rot;
  return true;
}

void PhysicRigidBody::SetColGroup(uint32_t group) {
  m_uGroup = group;
  // The filter bits are handed over when the body is added to a world, so a new group has to go
  // through a rebuild.
  Rebuild();
}

void PhysicRigidBody::SetColMask(uint32_t mask) {
  m_uMask = mask;
  Rebuild();
}

// Only checks the value; the Bullet override uses the result as its gate before AddToBody.
bool PhysicRigidBody::ApplyForce(const Vector3& force) {
  return RefuseNonFinite(IsFiniteVector(force), "Corvane::PhysicRigidBody::ApplyForce->ERROR: %s", "force");
}

bool PhysicRigidBody::ApplyTorque(const Vector3& torque) {
  return RefuseNonFinite(IsFiniteVector(torque), "Corvane::PhysicRigidBody::ApplyTorque->ERROR: %s", "torque");
}

bool PhysicRigidBody::AddLinearVelocity(const Vector3& velocity) {
  if (!RefuseNonFinite(IsFiniteVector(velocity), "Corvane::PhysicRigidBody::AddLinearVelocity->ERROR: %s", "velocity"))
    return false;
  // A running total, not the present speed: adding 2 and then 3 along X gives 5, even if a
  // collision has stopped the body in between.
  m_vAddedLinear += velocity;
  return true;
}

bool PhysicRigidBody::AddAngularVelocity(const Vector3& velocity) {
  if (!RefuseNonFinite(IsFiniteVector(velocity), "Corvane::PhysicRigidBody::AddAngularVelocity->ERROR: %s",
                       "velocity"))
    return false;
  m_vAddedAngular += velocity;
  return true;
}

void PhysicRigidBody::StoreHeightfield(const HeightfieldData* data) {
  LockData();
  // The copy shares the height array through its shared_ptr. Null resets the field to empty, and
  // SetInWorld builds no shape from that.
  m_Heightfield = data ? *data : HeightfieldData{};
  UnlockData();
}

void PhysicRigidBody::StoreTriangleMesh(const TriangleMeshData* data) {
  LockData();
  m_TriangleMesh = data ? *data : TriangleMeshData{};
  UnlockData();
}

// The base version rebuilds at once. The Bullet override only stores, so its new data is read the
// next time the body enters the world.
void PhysicRigidBody::SetHeightfield(const HeightfieldData* data) {
  StoreHeightfield(data);
  Rebuild();
}

void PhysicRigidBody::SetTriangleMesh(const TriangleMeshData* data) {
  StoreTriangleMesh(data);
  Rebuild();
}

void PhysicRigidBody::SetOwner(PluginNode* owner) {
  // The new owner gains its reference before the old one loses it, so setting the same owner again
  // cannot drop its last reference.
  if (owner) owner->AddRef();
  if (m_pOwner) m_pOwner->Release();
  m_pOwner = owner;
}

// ---------------------------------------------------------------------------
// PhysicRigidBodyBullet

PhysicRigidBodyBullet::PhysicRigidBodyBullet() = default;

// The body leaves the world here, while the Bullet members still exist; the base destructor drops
// the owner afterwards. If the body is already out, SetInWorld returns at once.
PhysicRigidBodyBullet::~PhysicRigidBodyBullet() {
  if (PhysicManager* manager = PhysicManager::Get())
    if (m_bInWorld) manager->RemoveObject(this);
  SetInWorld(false);
}

void PhysicRigidBodyBullet::SetEnabled(bool enabled) {
  PhysicManager* manager = PhysicManager::Get();
  // While registration is suspended the call is dropped, not queued, and m_bInWorld keeps its
  // value.
  if (manager && manager->IsRegistrationSuspended()) return;
  SetInWorld(enabled);
}

void PhysicRigidBodyBullet::Rebuild() {
  PhysicManager* manager = PhysicManager::Get();
  // Outside the world there is nothing to renew, since SetInWorld reads the settings on entry.
  if (!m_bInWorld || !manager) return;
  manager->RemoveObject(this);
  manager->AddObject(this);
}

void PhysicRigidBodyBullet::PlaceBodies() {
  if (m_pBody) {
    // A height field is lifted by its vertical centre. With bounds 10 and 30 the offset is 20, so
    // a stored Y of 5 puts the body at 25, and GetPosition subtracts 20 again.
    btTransform transform(btQuaternion(m_qRotation.x, m_qRotation.y, m_qRotation.z, m_qRotation.w),
                          btVector3(m_vPosition.x, m_vPosition.y + m_fHeightOffset, m_vPosition.z));
    m_pBody->setWorldTransform(transform);
    // Both transforms move together; otherwise Bullet would derive a velocity for a kinematic body
    // from the jump.
    m_pBody->setInterpolationWorldTransform(transform);
    // A sleeping body moved by hand would hang where it was put.
    if (!m_pBody->isStaticOrKinematicObject()) m_pBody->activate(true);
    // A static body's box is not refreshed by the step.
    PhysicManagerBullet* manager = PhysicManagerBullet::GetBullet();
    // The broadphase handle exists only once the body has been added to the world, and the box
    // update needs it.
    if (manager && manager->GetWorld3D() && m_pBody->getBroadphaseHandle())
      manager->GetWorld3D()->updateSingleAabb(m_pBody);
  }
  if (m_pBody2D) m_pBody2D->SetTransform(b2Vec2(m_vPosition.x, m_vPosition.z), Angle2DFromRotation(m_qRotation));
}

void PhysicRigidBodyBullet::SetInWorld(bool inWorld) {
  // Repeated calls do nothing, so a body is not built or taken apart twice.
  if (inWorld == m_bInWorld) return;
  m_bInWorld = inWorld;
  PhysicManagerBullet* manager = PhysicManagerBullet::GetBullet();
  if (!inWorld) {
    // Both bodies leave their worlds under the lock, so no step is using them when they are
    // deleted below.
    ScopedLock managerHold(manager);
    if (m_pBody2D && manager && manager->GetWorld2D()) manager->GetWorld2D()->DestroyBody(m_pBody2D);
    m_pBody2D = nullptr;
    if (m_pBody && manager && manager->GetWorld3D()) manager->GetWorld3D()->removeRigidBody(m_pBody);
    managerHold.Release();
    if (m_pBody && m_pOwner && m_pBody->getUserPointer()) m_pOwner->Release();
    delete m_pBody;
    m_pBody = nullptr;
    // Shapes go after the body that points to them.
    for (btCollisionShape* shape : m_aShapes) delete shape;
    m_aShapes.clear();
    // Only now, with the body out of the world, the mesh it read goes.
    m_pTriangleArray.reset();
    m_UsedHeightfield = HeightfieldData{};
    m_UsedTriangleMesh = TriangleMeshData{};
    return;
  }
  if (!manager || !manager->GetWorld3D()) return;

  btCollisionShape* shape = nullptr;
  std::unique_ptr<b2Shape> shape2D;
  m_fHeightOffset = 0.0f;
  if (m_iKind == PHYSIC_SHAPE_HEIGHTFIELD) {
    LockData();
    // Bullet reads the heights in place and does not copy them. This copy holds a share of the
    // array, so a later SetHeightfield cannot free it under the shape.
    m_UsedHeightfield = m_Heightfield;
    UnlockData();
    const HeightfieldData& h = m_UsedHeightfield;
    // At least 2 by 2 heights are needed to form a cell, and the array must cover the whole grid:
    // 4 columns by 3 rows need 12 values. Data that fails builds no shape.
    if (h.iColumns > 1 && h.iRows > 1 && h.aHeights &&
        h.aHeights->size() >= static_cast<size_t>(h.iColumns) * static_cast<size_t>(h.iRows) &&
        h.fMaxHeight >= h.fMinHeight) {
      shape = new btHeightfieldTerrainShape(h.iColumns, h.iRows, h.aHeights->data(), h.fMinHeight, h.fMaxHeight, 1,
                                            false);
      // The library centres the shape between the two bounds; heights stay absolute.
      m_fHeightOffset = (h.fMinHeight + h.fMaxHeight) * 0.5f;
    }
  } else if (m_iKind == PHYSIC_SHAPE_TRIMESH) {
    LockData();
    m_UsedTriangleMesh = m_TriangleMesh;
    UnlockData();
    const TriangleMeshData& t = m_UsedTriangleMesh;
    // Bullet trusts the counts and indices, so they are checked here: with 4 vertices only indices
    // 0 to 3 pass, since a larger one would read past the array.
    if (t.uVertexCount > 0 && t.uIndexCount >= 3 && t.aVertices && t.aIndices &&
        t.aVertices->size() >= static_cast<size_t>(t.uVertexCount) * 3 && t.aIndices->size() >= t.uIndexCount &&
        std::all_of(t.aIndices->begin(), t.aIndices->begin() + t.uIndexCount,
                    [&](uint32_t i) { return i < t.uVertexCount; })) {
      // Both strides are 12 bytes, three 4-byte values. The division drops an incomplete last
      // triangle: 7 indices give 2 triangles. The array object only points at the data, so it has
      // to outlive the shape.
      m_pTriangleArray = std::make_unique<btTriangleIndexVertexArray>(
          static_cast<int>(t.uIndexCount / 3), const_cast<int*>(reinterpret_cast<const int*>(t.aIndices->data())), 12,
          static_cast<int>(t.uVertexCount), const_cast<btScalar*>(t.aVertices->data()), 12);
      // The tree's quantisation bounds come from the data.
      shape = new btBvhTriangleMeshShape(m_pTriangleArray.get(), true, true);
    } else if (t.uVertexCount > 0 || t.uIndexCount > 0) {
      CV_LOG(LOG_ERROR, "Corvane::PhysicRigidBodyBullet::SetInWorld->ERROR: %s", "Invalid triangle mesh data");
    }
  } else {
    shape = CreatePrimitiveShape3D(m_iKind, m_vSize, Vector3(1.0f, 1.0f, 1.0f));
    // Only a massless primitive gets a 2D shape, as a fixed obstacle on the ground plane.
    if (m_fMass == 0.0f) shape2D = CreateShape2D(nullptr, m_iKind, m_vSize, Vector3(1.0f, 1.0f, 1.0f));
  }
  // Without a shape no body is made, though m_bInWorld stays set; forces and velocities go on
  // collecting as pending.
  if (!shape) return;
  m_aShapes.push_back(shape);
  // Height fields and triangle meshes can only be static in Bullet. The member itself is
  // overwritten, so a mass set earlier is lost.
  if (m_iKind == PHYSIC_SHAPE_HEIGHTFIELD || m_iKind == PHYSIC_SHAPE_TRIMESH) m_fMass = 0.0f;
  btVector3 inertia(0.0f, 0.0f, 0.0f);
  // Mass 0 makes the body static and leaves the inertia at zero.
  if (m_fMass > 0.0f) shape->calculateLocalInertia(m_fMass, inertia);
  m_pBody = new btRigidBody(m_fMass, nullptr, shape, inertia);
  m_pBody->setUserPointer(m_pOwner);
  if (m_pOwner) m_pOwner->AddRef();

  // Held until the pending values are applied, so a threaded step cannot meet a half-prepared
  // body.
  ScopedLock managerHold(*manager);
  manager->GetWorld3D()->addRigidBody(m_pBody, static_cast<int>(m_uGroup & PhysicManager::FILTER_BITS),
                                      static_cast<int>(m_uMask & PhysicManager::FILTER_BITS));
  if (shape2D && m_fMass == 0.0f && manager->GetWorld2D()) {
    // A default b2BodyDef describes a static body, which is what an obstacle needs.
    b2BodyDef def;
    def.userData.pointer = reinterpret_cast<uintptr_t>(m_pOwner);
    m_pBody2D = manager->GetWorld2D()->CreateBody(&def);
    b2FixtureDef fixture;
    fixture.shape = shape2D.get();
    fixture.friction = 0.0f;
    fixture.density = 0.0f;
    fixture.filter.categoryBits = static_cast<uint16_t>(m_uGroup & PhysicManager::FILTER_BITS);
    fixture.filter.maskBits = static_cast<uint16_t>(m_uMask & PhysicManager::FILTER_BITS);
    fixture.filter.groupIndex = 0;
    // Box2D clones the shape into the fixture, so shape2D may go at the end of this function.
    m_pBody2D->CreateFixture(&fixture);
  }
  if (m_bKinematic) {
    m_pBody->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
    // Kinematic bodies are moved from outside, so Bullet must not put them to sleep.
    m_pBody->setActivationState(DISABLE_DEACTIVATION);
  }
  // Uses the pose last given to the setters; a pose reached by simulation is not written back to
  // those fields.
  PlaceBodies();
  if (!IsZero(m_vPendingForce)) m_pBody->applyCentralForce(ToBt(m_vPendingForce));
  if (!IsZero(m_vPendingTorque)) m_pBody->applyTorque(ToBt(m_vPendingTorque));
  if (!IsZero(m_vPendingLinear) || !IsZero(m_vPendingAngular)) {
    m_pBody->activate(true);
    m_pBody->setLinearVelocity(m_pBody->getLinearVelocity() + ToBt(m_vPendingLinear));
    m_pBody->setAngularVelocity(m_pBody->getAngularVelocity() + ToBt(m_vPendingAngular));
  }
  managerHold.Release();
  // Cleared once applied, or the next entry into the world would apply them a second time.
  m_vPendingLinear = m_vPendingAngular = Vector3(0.0f, 0.0f, 0.0f);
  m_vPendingForce = Vector3(0.0f, 0.0f, 0.0f);
  m_vPendingTorque = Vector3(0.0f, 0.0f, 0.0f);
}

void PhysicRigidBodyBullet::PlaceIfInWorld() {
  PhysicManagerBullet* manager = PhysicManagerBullet::GetBullet();
  // Before the body exists the stored pose is enough, because SetInWorld places the body on entry.
  if (!manager || !m_pBody) return;
  ScopedLock managerHold(*manager);
  PlaceBodies();
}

bool PhysicRigidBodyBullet::SetPosition(const Vector3& pos) {
  if (!PhysicRigidBody::SetPosition(pos)) return false;
  PlaceIfInWorld();
  return true;
}

bool PhysicRigidBodyBullet::SetRotation(const Quaternion& rot) {
  if (!PhysicRigidBody::SetRotation(rot)) return false;
  PlaceIfInWorld();
  return true;
}

Vector3 PhysicRigidBodyBullet::GetPosition() {
  PhysicManagerBullet* manager = PhysicManagerBullet::GetBullet();
  if (!m_pBody || !manager) return m_vPosition;
  // With threaded stepping the transform may be changing, so it is read under the lock.
  ScopedLock managerHold(*manager);
  const btVector3 p = m_pBody->getWorldTransform().getOrigin();
  return Vector3(p.x(), p.y() - m_fHeightOffset, p.z());
}

Quaternion PhysicRigidBodyBullet::GetRotation() {
  PhysicManagerBullet* manager = PhysicManagerBullet::GetBullet();
  if (!m_pBody || !manager) return m_qRotation;
  ScopedLock managerHold(*manager);
  const btQuaternion q = m_pBody->getWorldTransform().getRotation();
  return Quaternion(q.x(), q.y(), q.z(), q.w());
}

// Without a body the value is summed for later: forces of 2 and 3 along X enter the world as one
// force of 5.
void PhysicRigidBodyBullet::AddToBody(const Vector3& value, bool torque) {
  PhysicManagerBullet* manager = PhysicManagerBullet::GetBullet();
  if (!m_pBody || !manager) {
    (torque ? m_vPendingTorque : m_vPendingForce) += value;
    return;
  }
  ScopedLock managerHold(*manager);
  m_pBody->activate(true);  // forces on a sleeping body are dropped
  if (torque)
    m_pBody->applyTorque(ToBt(value));
  else
    m_pBody->applyCentralForce(ToBt(value));
}

bool PhysicRigidBodyBullet::ApplyForce(const Vector3& force) {
  if (!PhysicRigidBody::ApplyForce(force)) return false;
  AddToBody(force, false);
  return true;
}

void PhysicRigidBodyBullet::AddVelocity(const Vector3& value, bool angular) {
  PhysicManagerBullet* manager = PhysicManagerBullet::GetBullet();
  if (!m_pBody || !manager) {
    (angular ? m_vPendingAngular : m_vPendingLinear) += value;
    return;
  }
  // Reading the velocity and writing back the sum happen under one lock, so a step cannot change
  // it in between.
  ScopedLock managerHold(*manager);
  m_pBody->activate(true);
  if (angular)
    m_pBody->setAngularVelocity(m_pBody->getAngularVelocity() + ToBt(value));
  else
    m_pBody->setLinearVelocity(m_pBody->getLinearVelocity() + ToBt(value));
}

bool PhysicRigidBodyBullet::AddLinearVelocity(const Vector3& velocity) {
  // The base call also adds to the running total, so it must run exactly once per request.
  if (!PhysicRigidBody::AddLinearVelocity(velocity)) return false;
  AddVelocity(velocity, false);
  return true;
}

bool PhysicRigidBodyBullet::AddAngularVelocity(const Vector3& velocity) {
  if (!PhysicRigidBody::AddAngularVelocity(velocity)) return false;
  AddVelocity(velocity, true);
  return true;
}

bool PhysicRigidBodyBullet::ApplyTorque(const Vector3& torque) {
  // A refused torque reaches neither the body nor the pending sum.
  if (!PhysicRigidBody::ApplyTorque(torque)) return false;
  AddToBody(torque, true);
  return true;
}

}  // namespace Corvane
