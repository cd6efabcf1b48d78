/*
 * Turns the body resources attached to an entity into Bullet rigid bodies and, for zero mass,
 * Box2D bodies as well. SetInWorld builds the shapes and bodies on entry and frees them on exit;
 * bodies that belong together share one compound, and the instances folded into it are marked
 * merged and have no body of their own. Update carries poses between entity and body, and rebuilds
 * when scale or local transform changes. Forces and moves of the entity are only recorded at
 * first, under the body lock, and PostStep hands them to Bullet.
 */
#include "engine/physics/PhysicBodyInstance.h"

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <btBulletDynamicsCommon.h>
#include <box2d/box2d.h>

#include <memory>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/physics/PhysicResources.h"
#include "engine/physics/PhysicShapes.h"
#include "engine/resources/Entity.h"

namespace Corvane {

namespace {

constexpr const char* MIX_KINEMATIC = "You cannot mix kinematic with non kinematic shapes";
constexpr const char* MIX_STATIC = "You cannot mix static with dynamic shapes";
constexpr const char* MIX_TRIMESH = "Trimesh shapes cannot be compound";

bool IsZeroVector(const Vector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }
btVector3 ToBtVector(const Vector3& v) { return btVector3(v.x, v.y, v.z); }
Vector3 FromBt(const btVector3& v) { return Vector3(v.x(), v.y(), v.z()); }

// Position and rotation only: the entity's scale is built into the shapes, which is why a change
// of scale needs a rebuild.
btTransform EntityTransform(const Entity* entity) {
  const Quaternion& q = entity->GetRot();
  const Vector3& p = entity->GetPos();
  return btTransform(btQuaternion(q.x, q.y, q.z, q.w), btVector3(p.x, p.y, p.z));
}

// One vector from a script call: a single value, or three numbers.
bool VectorFromArgs(uint32_t argc, const Variant* argv, Vector3& out) {
  if (argc == 1) {
    argv[0].ToVector3(out);
    return true;
  }
  if (argc >= 3) {
    out = Vector3(argv[0].ToFloat(), argv[1].ToFloat(), argv[2].ToFloat());
    return true;
  }
  return false;
}

// The 3D shape of a body resource: a primitive or, for kind Mesh, the shared
// triangle shape of its mesh scaled by scale. A mesh shape carries its mesh as
// user pointer: the cache reference it holds goes back when it is deleted.
btCollisionShape* CreateBodyShape3D(const PhysicBody* resource, const Vector3& size, const Vector3& scale) {
  if (resource->GetShape() != PHYSIC_SHAPE_MESH) return CreatePrimitiveShape3D(resource->GetShape(), size, scale);
  ResourceInstance* instance = resource->GetMesh();
  auto* mesh = instance ? dynamic_cast<MeshResource*>(instance->GetMaster()) : nullptr;
  PhysicManagerBullet* manager = PhysicManagerBullet::GetBullet();
  if (!mesh || !manager) return nullptr;
  // The user count is held across the load and the build, because the callback reads vertices and
  // indices straight from the mesh.
  mesh->AddUser();
  Resource::Touch(mesh);
  Resource::WaitForLoad(mesh, 4);
  btBvhTriangleMeshShape* shared = manager->AcquireMeshShape(mesh, [mesh](PhysicMeshData& data) {
    uint32_t stride = 0;
    data.pVertices = mesh->GetVertexPositions(data.uVertexCount, stride);
    data.uVertexStride = stride;
    data.pIndices = mesh->GetIndices(data.uIndexCount);
    data.b16BitIndices = true;
    return true;
  });
  mesh->RemoveUser();
  if (!shared) {
    // A mesh without triangles: no body; the entry goes so a later load can build it.
    manager->ReleaseMeshShape(mesh);
    return nullptr;
  }
  // Scale sits in this wrapper and not in the shared shape, so bodies of different scale can use
  // one triangle tree. The wrapper is the caller's to delete, through DeleteShape.
  auto* shape = new btScaledBvhTriangleMeshShape(shared, btVector3(scale.x, scale.y, scale.z));
  shape->setUserPointer(mesh);
  return shape;
}

// Deletes a shape with the children of a compound, giving back the cache
// references of mesh shapes.
void DeleteShape(btCollisionShape* shape) {
  // Bullet's compound does not delete its children, so they are taken out and deleted here. Going
  // from the last index down keeps the remaining indices valid while children are removed.
  if (auto* compound = dynamic_cast<btCompoundShape*>(shape))
    for (int i = compound->getNumChildShapes() - 1; i >= 0; --i) {
      btCollisionShape* child = compound->getChildShape(i);
      compound->removeChildShapeByIndex(i);
      DeleteShape(child);
    }
  // Read before the delete, and released only after it, because the scaled wrapper refers to the
  // shared shape until it is gone. Null and the value 1 are not treated as mesh keys.
  void* mesh = shape->getUserPointer();
  delete shape;
  if (mesh && mesh != reinterpret_cast<void*>(1))
    if (PhysicManagerBullet* manager = PhysicManagerBullet::GetBullet()) manager->ReleaseMeshShape(mesh);
}

// Forces are summed until PostStep, so a single NaN would turn the whole sum into NaN and pass
// into the simulation.
bool RefuseNonFinite(const Vector3& v, const char* what) {
  if (IsFiniteVector(v)) return true;
  CV_LOG(LOG_ERROR, "Corvane::PhysicBodyInstance::ApplyForce->ERROR: %s", "Refused a non-finite %s", what);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// PhysicBodyInstance

void PhysicBodyInstance::RegisterProperties(const char* typeName) {
  PhysicEntityInstance::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("(VECTOR3)", "ApplyForce", "VOID", 1,
                                          MakeHandler(&PhysicBodyInstance::ApplyForceFN)));
  RegisterFunction(typeName, FunctionInfo("(VECTOR3)", "ApplyTorque", "VOID", 1,
                                          MakeHandler(&PhysicBodyInstance::ApplyTorqueFN)));
}

PhysicBody* PhysicBodyInstance::GetBody() const { return dynamic_cast<PhysicBody*>(GetMaster()); }

// Without a body resource the defaults are a unit size, group 1 and mask 255.
void PhysicBodyInstance::GetResourceDefaults(Vector3& size, int32_t& group, int32_t& mask) const {
  PhysicBody* body = GetBody();
  size = body ? body->GetInitSize() : Vector3(1.0f, 1.0f, 1.0f);
  group = body ? body->GetColGroup() : 1;
  mask = body ? body->GetColMask() : 255;
}

// No body exists at this level, so this only checks the value; the Bullet class calls it first and
// stores the force if it passes.
bool PhysicBodyInstance::ApplyForce(const Vector3& force) { return RefuseNonFinite(force, "force"); }

bool PhysicBodyInstance::ApplyTorque(const Vector3& torque) { return RefuseNonFinite(torque, "torque"); }

// A call with an unusable number of arguments is ignored, and result comes back unchanged in
// either case.
Variant* PhysicBodyInstance::ApplyForceFN(Variant* result, uint32_t argc, Variant* argv) {
  Vector3 v;
  if (VectorFromArgs(argc, argv, v)) ApplyForce(v);
  return result;
}

Variant* PhysicBodyInstance::ApplyTorqueFN(Variant* result, uint32_t argc, Variant* argv) {
  Vector3 v;
  if (VectorFromArgs(argc, argv, v)) ApplyTorque(v);
  return result;
}

// ---------------------------------------------------------------------------
// PhysicBodyBulletInstance

PhysicBodyBulletInstance::PhysicBodyBulletInstance() = default;

PhysicBodyBulletInstance::~PhysicBodyBulletInstance() {
  // While in the world, the instance still owns bodies, shapes and perhaps a reference on the
  // entity; SetInWorld(false) gives them all back.
  if (!m_bInWorld) return;
  RemoveFromManager();
  SetInWorld(false);
}

// Works on a copy of the attachment list. The result can contain this instance, so callers compare
// against this where it matters.
std::vector<PhysicBodyBulletInstance*> PhysicBodyBulletInstance::Siblings() const {
  std::vector<PhysicBodyBulletInstance*> list;
  Entity* entity = GetOwnerEntity();
  if (!entity) return list;
  for (EntityResourceInstance* instance : entity->CopyAttached())
    if (auto* body = dynamic_cast<PhysicBodyBulletInstance*>(instance)) list.push_back(body);
  return list;
}

bool PhysicBodyBulletInstance::CanAttach(Entity* entity) { return !entity || !entity->IsOutsideMainScene(); }

// Compares this body with those already on the entity. Kinematic must match kinematic, and zero
// mass must match zero mass: a body of mass 0 beside one of mass 5 is a conflict. A conflict does
// not stop the attachment itself; it only skips AddToManager.
void PhysicBodyBulletInstance::onAttach(Entity* entity) {
  bool conflict = false;
  PhysicBody* mine = GetBody();
  for (PhysicBodyBulletInstance* other : Siblings()) {
    PhysicBody* theirs = other->GetBody();
    if (other == this || !mine || !theirs) continue;
    if (theirs->IsKinematic() != mine->IsKinematic()) {
      CV_LOG(LOG_WARNING, "Corvane::PhysicBodyBulletInstance::onAttach(257)->Warning: %s", MIX_KINEMATIC);
      conflict = true;
    }
    if ((theirs->GetMass() == 0.0f) != (mine->GetMass() == 0.0f)) {
      CV_LOG(LOG_WARNING, "Corvane::PhysicBodyBulletInstance::onAttach(264)->Warning: %s", MIX_STATIC);
      conflict = true;
    }
  }
  PhysicBodyInstance::onAttach(entity);
  if (!conflict)
    AddToManager();
}

void PhysicBodyBulletInstance::onDetach(Entity* entity) {
  RemoveFromManager();
  SetActive(false);
}

// Only activation acts here. A false value returns at once and leaves m_bActive as it is; taking
// the body out of the worlds is the work of SetInWorld(false).
void PhysicBodyBulletInstance::SetActive(bool active) {
  if (!active) return;
  m_bActive = true;
  // Attached on a loader or job thread, the body still enters the worlds on the main thread.
  if (PhysicManagerBullet* manager = GetBulletManager()) manager->JoinWorlds(this);
}

void PhysicBodyBulletInstance::SetEnabled(bool enabled) {
  if (!IsRegistrationSuspended()) SetInWorld(enabled);
}

// Marks the transform dirty so that the next Update re-enters the worlds with new shapes. Outside
// the world there is nothing to mark, since entry builds the shapes anyway.
void PhysicBodyBulletInstance::Rebuild() {
  if (m_bInWorld) m_uTransformDirty = TRANSFORM_ALL;
}

// Compares exactly with the identity. Any difference forces a compound, because a single Bullet
// shape has no offset of its own inside the body.
bool PhysicBodyBulletInstance::HasLocalTransform() const {
  const Quaternion& r = m_qRot;
  return !IsZeroVector(m_vPos) || r.x != 0.0f || r.y != 0.0f || r.z != 0.0f || r.w != 1.0f || m_vScale.x != 1.0f ||
         m_vScale.y != 1.0f || m_vScale.z != 1.0f;
}

// Decides whether the bodies on the entity can live together and whether they need a compound. The
// caller must have a body resource. The first conflict is logged and ends the check with false;
// sites is indexed like TEXTS, so its order must be kinematic, trimesh, static. Two different mesh
// resources conflict, but the same one attached twice does not.
bool PhysicBodyBulletInstance::CheckSiblings(const char* const sites[3], bool& compound) const {
  PhysicBody* mine = GetBody();
  const std::vector<PhysicBodyBulletInstance*> siblings = Siblings();
  for (PhysicBodyBulletInstance* other : siblings) {
    PhysicBody* theirs = other->GetBody();
    if (!theirs) continue;
    int32_t conflict = -1;
    if (theirs->IsKinematic() != mine->IsKinematic())
      conflict = 0;
    else if (theirs != mine && theirs->GetShape() == PHYSIC_SHAPE_MESH && mine->GetShape() == PHYSIC_SHAPE_MESH)
      conflict = 1;
    else if ((theirs->GetMass() == 0.0f) != (mine->GetMass() == 0.0f))
      conflict = 2;
    if (conflict >= 0) {
      static const char* const TEXTS[3] = {MIX_KINEMATIC, MIX_TRIMESH, MIX_STATIC};
      CV_LOG(LOG_WARNING, sites[conflict], "%s", TEXTS[conflict]);
      return false;
    }
  }
  for (PhysicBodyBulletInstance* other : siblings) {
    PhysicBody* theirs = other->GetBody();
    if (!theirs) continue;
    // A dynamic body is always built as a compound.
    if (theirs->GetMass() != 0.0f && !theirs->IsKinematic()) theirs->SetCompound(true);
    // Only ever raises the flag, so a compound the caller already needs for a local transform
    // stays. A body alone on its entity does not raise it.
    if (other != this && mine->IsCompound()) compound = true;
  }
  return true;
}

// Builds the 3D shape and the matching collision bits. Null means no body: a missing resource or
// entity, a conflict, a merged instance or a mesh without triangles. Shapes go into m_aShapes,
// which owns them until DeleteShapes.
btCollisionShape* PhysicBodyBulletInstance::CreateShape() {
  m_uBodyGroup = m_uBodyMask = 0;
  PhysicBody* mine = GetBody();
  Entity* entity = GetOwnerEntity();
  if (!mine || !entity) return nullptr;
  static const char* const SITES[3] = {"Corvane::PhysicBodyBulletInstance::_CreateShape(317)->Warning: %s",
                                       "Corvane::PhysicBodyBulletInstance::_CreateShape(325)->Warning: %s",
                                       "Corvane::PhysicBodyBulletInstance::_CreateShape(332)->Warning: %s"};
  bool compound = HasLocalTransform();
  if (!CheckSiblings(SITES, compound)) return nullptr;
  if (compound) return CreateCompoundShape();
  m_uBodyGroup = GetColGroup();
  m_uBodyMask = GetColMask();
  btCollisionShape* shape = CreateBodyShape3D(mine, m_vSize, entity->GetScale());
  if (shape) m_aShapes.push_back(shape);
  return shape;
}

// Collects the instances whose shapes go into this compound and marks later ones as merged. With
// A, B and C all compound and the call made on A, A is the owner, B and C become merged, and all
// three are returned. If this resource is not compound, the list holds just this instance.
std::vector<PhysicBodyBulletInstance*> PhysicBodyBulletInstance::CompoundMembers() {
  std::vector<PhysicBodyBulletInstance*> members;
  const bool mineCompound = GetBody()->IsCompound();
  int32_t owner = -1;
  const std::vector<PhysicBodyBulletInstance*> siblings = Siblings();
  for (size_t i = 0; i < siblings.size(); ++i) {
    PhysicBodyBulletInstance* other = siblings[i];
    PhysicBody* theirs = other->GetBody();
    if (!theirs) continue;
    bool take = other == this;
    if (mineCompound && theirs->IsCompound()) {
      if (owner < 0)
        owner = static_cast<int32_t>(i);
      else if (static_cast<int32_t>(i) != owner)
        other->m_bMerged = true;
      take = true;
    }
    if (take) members.push_back(other);
  }
  // Cleared last because the loop may have marked this instance too, and the one building the
  // compound must not count as merged.
  m_bMerged = false;
  return members;
}

btCollisionShape* PhysicBodyBulletInstance::CreateCompoundShape() {
  // Another instance's compound already holds this shape; building it again would duplicate it.
  if (m_bMerged) return nullptr;
  Entity* entity = GetOwnerEntity();
  auto* compound = new btCompoundShape(true);
  m_uBodyGroup = m_uBodyMask = 0;
  const Vector3& k = entity->GetScale();
  for (PhysicBodyBulletInstance* other : CompoundMembers()) {
    // One Bullet body has one filter, so it takes the union of its members: groups 1 and 4 give 5.
    m_uBodyGroup |= other->GetColGroup() | GetColGroup();
    m_uBodyMask |= other->GetColMask() | GetColMask();
    btCollisionShape* child = CreateBodyShape3D(other->GetBody(), other->m_vSize, k);
    if (!child) continue;
    const Matrix local = other->GetLocalMatrix();
    const Quaternion q = QuaternionFromMatrix(local);
    const btTransform transform(btQuaternion(q.x, q.y, q.z, q.w),
                                btVector3(local.m[3][0] * k.x, local.m[3][1] * k.y, local.m[3][2] * k.z));
    compound->addChildShape(transform, child);
  }
  // Only the compound is recorded, since DeleteShape reaches the children through it.
  m_aShapes.push_back(compound);
  return compound;
}

// The flat counterpart of CreateShape. Members become separate entries, so each keeps its own
// group and mask instead of the union used in 3D. An empty list means no 2D body.
std::vector<PhysicShape2D> PhysicBodyBulletInstance::CreateShape2D() {
  std::vector<PhysicShape2D> list;
  Entity* entity = GetOwnerEntity();
  if (!GetBody() || !entity) return list;
  static const char* const SITES[3] = {"Corvane::PhysicBodyBulletInstance::_CreateShape2D(500)->Warning: %s",
                                       "Corvane::PhysicBodyBulletInstance::_CreateShape2D(508)->Warning: %s",
                                       "Corvane::PhysicBodyBulletInstance::_CreateShape2D(515)->Warning: %s"};
  bool compound = HasLocalTransform();
  if (!CheckSiblings(SITES, compound)) return list;
  const Vector3& k = entity->GetScale();
  auto add = [&](PhysicBodyBulletInstance* j, const Matrix* local) {
    // The instance's own scale goes into the size here, while the entity's is passed separately:
    // size 2 with local scale 3 is handed on as 6.
    const Vector3 size(j->m_vSize.x * j->m_vScale.x, j->m_vSize.y * j->m_vScale.y, j->m_vSize.z * j->m_vScale.z);
    PhysicShape2D entry{Corvane::CreateShape2D(local, j->GetBody()->GetShape(), size, k), j->GetColGroup(),
                        j->GetColMask()};
    if (entry.pShape) list.push_back(std::move(entry));
  };
  if (!compound) {
    add(this, nullptr);
    return list;
  }
  if (m_bMerged) return list;
  for (PhysicBodyBulletInstance* other : CompoundMembers()) {
    const Matrix local = other->GetLocalMatrix();
    add(other, &local);
  }
  return list;
}

// Call only after the rigid body is gone, because it keeps a raw pointer to its shape.
void PhysicBodyBulletInstance::DeleteShapes() {
  for (btCollisionShape* shape : m_aShapes) DeleteShape(shape);
  m_aShapes.clear();
}

void PhysicBodyBulletInstance::PlaceBodiesAtEntity() {
  Entity* entity = GetOwnerEntity();
  if (!entity) return;
  if (m_pBody) {
    const btTransform transform = EntityTransform(entity);
    m_pBody->setWorldTransform(transform);
    // The interpolation pose is set too, or Bullet would still hold the old place there after a
    // jump.
    m_pBody->setInterpolationWorldTransform(transform);
    PhysicManagerBullet* manager = GetBulletManager();
    // A broadphase handle exists only while the body is in a world; without one there is no
    // bounding box to refresh.
    if (manager && manager->GetWorld3D() && m_pBody->getBroadphaseHandle())
      manager->GetWorld3D()->updateSingleAabb(m_pBody);
  }
  if (m_pBody2D)
    m_pBody2D->SetTransform(b2Vec2(entity->GetPos().x, entity->GetPos().z), Angle2DFromRotation(entity->GetRot()));
}

// Enters or leaves both worlds. The flag is set before anything is built and stays true if the
// build gives no body, as for a merged instance, so other methods test m_pBody as well as
// m_bInWorld.
void PhysicBodyBulletInstance::SetInWorld(bool inWorld) {
  if (inWorld == m_bInWorld) return;
  m_bInWorld = inWorld;
  PhysicManagerBullet* manager = GetBulletManager();
  PhysicBody* resource = GetBody();
  if (!inWorld) {
    if (m_pBody && !m_bMerged) {
      // Keep the motion itself, not a force that would only nudge the body once.
      m_vSavedLinear = FromBt(m_pBody->getLinearVelocity());
      m_vSavedAngular = FromBt(m_pBody->getAngularVelocity());
      m_bHasSavedMotion = true;
      // Forces already given to Bullet but not yet used by a step would vanish with the body; as
      // pending forces they reach the next one through PostStep.
      m_vPendingForce += FromBt(m_pBody->getTotalForce());
      m_vPendingTorque += FromBt(m_pBody->getTotalTorque());
    }
    // Cleared so that the next entry can choose the compound's owner afresh.
    m_bMerged = false;
    ScopedLock managerHold(manager);
    if (m_pBody2D && manager && manager->GetWorld2D()) manager->GetWorld2D()->DestroyBody(m_pBody2D);
    // Pairs with the AddRef made when the 2D body was created.
    if (m_pBody2D && GetOwnerEntity()) GetOwnerEntity()->Release();
    m_pBody2D = nullptr;
    m_uFixtures = 0;
    // Order matters: out of the world under the manager's lock, then delete the body, then the
    // shapes it pointed to.
    if (m_pBody && manager && manager->GetWorld3D()) manager->GetWorld3D()->removeRigidBody(m_pBody);
    managerHold.Release();
    delete m_pBody;
    m_pBody = nullptr;
    DeleteShapes();
    return;
  }
  Entity* entity = GetOwnerEntity();
  if (!manager || !manager->GetWorld3D() || !resource || !entity) return;
  btCollisionShape* shape = CreateShape();
  if (!shape) return;
  const float mass = resource->GetMass();
  std::vector<PhysicShape2D> shapes2D;
  // Only bodies without mass are mirrored in the 2D world, and a default b2BodyDef makes a static
  // body.
  if (mass == 0.0f) shapes2D = CreateShape2D();
  TransformableEntityResourceInstance::UpdateTransform();
  btVector3 inertia(0.0f, 0.0f, 0.0f);
  if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
  // No motion state is given, so poses are written to and read from the body's world transform
  // directly.
  m_pBody = new btRigidBody(mass, nullptr, shape, inertia);
  m_pBody->setUserPointer(entity);

  ScopedLock managerHold(*manager);
  manager->GetWorld3D()->addRigidBody(m_pBody, static_cast<int>(m_uBodyGroup & PhysicManager::FILTER_BITS),
                                      static_cast<int>(m_uBodyMask & PhysicManager::FILTER_BITS));
  // Replaces the whole flag word, including the static flag Bullet sets for zero mass.
  if (resource->IsKinematic()) m_pBody->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
  if (!shapes2D.empty() && manager->GetWorld2D()) {
    b2BodyDef def;
    def.userData.pointer = reinterpret_cast<uintptr_t>(entity);
    // The 2D body stores the entity as a plain pointer, so a reference keeps the entity alive as
    // long as that body exists.
    entity->AddRef();
    m_pBody2D = manager->GetWorld2D()->CreateBody(&def);
    for (size_t i = 0; i < shapes2D.size(); ++i) {
      b2FixtureDef fixture;
      fixture.shape = shapes2D[i].pShape.get();
      fixture.density = 0.0f;
      fixture.friction = 0.0f;
      fixture.restitution = 0.0f;
      fixture.filter.categoryBits = static_cast<uint16_t>(shapes2D[i].uGroup & PhysicManager::FILTER_BITS);
      fixture.filter.maskBits = static_cast<uint16_t>(shapes2D[i].uMask & PhysicManager::FILTER_BITS);
      fixture.filter.groupIndex = 0;
      // Box2D copies the shape into the fixture, so shapes2D may end with this call.
      m_pBody2D->CreateFixture(&fixture);
    }
    m_uFixtures = shapes2D.size();
  }
  PlaceBodiesAtEntity();
  // Velocities saved on exit return once the body is placed, so a rebuild does not stop a moving
  // body. The flag is dropped afterwards even if mass is now zero.
  if (m_bHasSavedMotion && mass > 0.0f) {
    m_pBody->setLinearVelocity(ToBtVector(m_vSavedLinear));
    m_pBody->setAngularVelocity(ToBtVector(m_vSavedAngular));
  }
  m_bHasSavedMotion = false;
}

void PhysicBodyBulletInstance::Update() {
  Entity* entity = GetOwnerEntity();
  // A merged instance has no body to rebuild. Its change is passed to the first sibling that is
  // not merged, so that the compound is built again with the new child placement.
  if (m_uTransformDirty != 0 && m_bMerged)
    for (PhysicBodyBulletInstance* other : Siblings())
      if (!other->m_bMerged) {
        other->m_uTransformDirty = TRANSFORM_ALL;
        break;
      }
  // Read before the base Update, which may clear the flag.
  const bool wasDirty = m_uTransformDirty != 0;
  PhysicBodyInstance::Update();
  // TryLockBody stands last so that no earlier exit leaves the lock held. If it fails, this update
  // is skipped; past this point, every path must unlock once.
  if (!m_bInWorld || !m_pBody || m_bMerged || !entity || !TryLockBody()) return;
  PhysicBody* resource = GetBody();
  const uint8_t changes = EntityChanges();
  if ((changes & TRANSFORM_SCALE) || wasDirty) {
    UnlockBody();
    ReenterWorlds();
    return;
  }
  // Nobody moved the entity, so the simulation leads: an awake body with mass writes its pose to
  // the entity. The pose is copied under the manager's lock, which is released before the entity
  // is touched.
  if (!(changes & (TRANSFORM_POS | TRANSFORM_ROT))) {
    if (resource && resource->GetMass() != 0.0f && m_pBody->getActivationState() == ACTIVE_TAG) {
      PhysicManagerBullet* bullet = GetBulletManager();
      ScopedLock bulletHold(bullet);
      const btTransform& t = m_pBody->getWorldTransform();
      const btQuaternion q = t.getRotation();
      const Vector3 pos = FromBt(t.getOrigin());
      bulletHold.Release();
      WriteEntityPose(pos, Quaternion(q.x(), q.y(), q.z(), q.w()));
    }
    UnlockBody();
    return;
  }
  // The entity was moved from outside, so it leads. The body is not moved here; PostStep does it.
  // A static body also re-enters the worlds.
  m_bTeleport = true;
  UnlockBody();
  if (resource && resource->GetMass() == 0.0f && !resource->IsKinematic()) ReenterWorlds();
}

void PhysicBodyBulletInstance::PostStep() {
  if (!m_bInWorld || !m_pBody || m_bMerged || !TryLockBody()) return;
  // Hands over everything gathered since the last call: two forces of (0, 10, 0) arrive as one of
  // (0, 20, 0). The body is woken first, because Bullet does not move a sleeping one.
  if (!IsZeroVector(m_vPendingForce) || !IsZeroVector(m_vPendingTorque)) {
    m_pBody->activate(true);
    m_pBody->applyCentralForce(ToBtVector(m_vPendingForce));
    m_pBody->applyTorque(ToBtVector(m_vPendingTorque));
    m_vPendingForce = m_vPendingTorque = Vector3(0.0f, 0.0f, 0.0f);
  }
  if (m_bTeleport) {
    PlaceBodiesAtEntity();
    // Speed from before the jump is dropped, so the body starts at rest in its new place.
    m_pBody->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
    m_pBody->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
    m_pBody->activate(true);
    m_bTeleport = false;
  }
  UnlockBody();
}

// True means the force was accepted, not yet applied. The lock guards the sum against PostStep,
// which reads and clears it.
bool PhysicBodyBulletInstance::ApplyForce(const Vector3& force) {
  if (!PhysicBodyInstance::ApplyForce(force)) return false;
  LockBody();
  m_vPendingForce += force;
  UnlockBody();
  return true;
}

bool PhysicBodyBulletInstance::ApplyTorque(const Vector3& torque) {
  if (!PhysicBodyInstance::ApplyTorque(torque)) return false;
  LockBody();
  m_vPendingTorque += torque;
  UnlockBody();
  return true;
}

}  // namespace Corvane
