/*
 * Gives physics attachments their size and collision filter, a spin lock for the body, and a way
 * to tell a move made by code from a pose that physics wrote. onAttach settles size and filter,
 * after which a derived class can register with the manager. Later changes call Rebuild or
 * OnFilterChanged, which a derived class can answer with RebuildWhenInWorld. WriteEntityPose
 * remembers the pose it wrote, and EntityChanges compares the entity with that memory.
 */
#include "engine/physics/PhysicEntityInstance.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/physics/PhysicShapes.h"
#include "engine/resources/Entity.h"

namespace Corvane {

namespace {

// Compares exactly, without a tolerance: the callers look for the very values that were written,
// or for a size that is still zero.
bool SameVector(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool SameRotation(const Quaternion& a, const Quaternion& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

}  // namespace

PhysicManagerBullet* GetBulletManager() { return PhysicManagerBullet::GetBullet(); }

// No box of its own: nothing but the world matrix follows the owner.
PhysicEntityInstance::PhysicEntityInstance() { m_bBoxFollowsWorld = true; }

PhysicEntityInstance::~PhysicEntityInstance() = default;

void PhysicEntityInstance::RegisterProperties(const char* typeName) {
  TransformableEntityResourceInstance::RegisterProperties(typeName);
  UnregisterProperty(typeName, "Scale");
  RegisterProperty(typeName,
                   PropertyInfo(PT_VECTOR3, "Size", CV_OFFSET(m_vSize), 1, MakeSetter(&PhysicEntityInstance::SetSizeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "ColGroup", CV_OFFSET(m_iColGroup), 1,
                                          MakeSetter(&PhysicEntityInstance::SetColGroupCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "ColMask", CV_OFFSET(m_iColMask), 1,
                                          MakeSetter(&PhysicEntityInstance::SetColMaskCB)));
  m_vSize = Vector3(0.0f, 0.0f, 0.0f);
  m_iColGroup = 0;
  m_iColMask = 0;
}

// A null value keeps the size and only rebuilds; a refused size keeps it and does not rebuild.
void PhysicEntityInstance::SetSizeCB(const Variant* value, uint32_t) {
  if (value) {
    Vector3 size;
    value->ToVector3(size);
    // A shape of such a size stops the physics thread on the library's checks.
    if (!IsShapeSize(size)) {
      CV_LOG(LOG_ERROR, "Corvane::PhysicEntityInstance::SetSize->ERROR: %s",
             "Size (%g, %g, %g) is not a finite, non-negative extent; the size stays", size.x, size.y, size.z);
      return;
    }
    m_vSize = size;
  }
  Rebuild();
}

void PhysicEntityInstance::SetColGroupCB(const Variant* value, uint32_t) {
  if (value) m_iColGroup = value->ToInt();
  OnFilterChanged();
}

void PhysicEntityInstance::SetColMaskCB(const Variant* value, uint32_t) {
  if (value) m_iColMask = value->ToInt();
  OnFilterChanged();
}

// Goes through the property's setter, so a call from code gets the same check and rebuild as a
// property write.
void PhysicEntityInstance::SetSize(const Vector3& size) {
  const Variant value(size);
  SetSizeCB(&value, 0);
}

// The size comes from the first source that has one: the value already set, the resource's
// InitSize, then the entity's box. Only the box also sets the position of the instance.
void PhysicEntityInstance::onAttach(Entity* entity) {
  Vector3 initSize;
  int32_t group = 0, mask = 0;
  GetResourceDefaults(initSize, group, mask);
  const Vector3 zero(0.0f, 0.0f, 0.0f);
  if (!IsShapeSize(initSize)) {
    CV_LOG(LOG_ERROR, "Corvane::PhysicEntityInstance::onAttach->ERROR: %s",
           "InitSize (%g, %g, %g) is not a finite, non-negative extent; it is not used", initSize.x, initSize.y,
           initSize.z);
    initSize = zero;
  }
  if (SameVector(m_vSize, zero)) m_vSize = initSize;
  if (SameVector(m_vSize, zero) && entity) {
    BoundingBox box = entity->GetBoundingBox();
    const Vector3 d = box.vMax - box.vMin;
    // Compares the squared diagonal, so a box less than about 0.032 across counts as missing. A
    // box of 0.01 on each side gives 0.0003 and makes the entity calculate one; 0.1 on each side
    // gives 0.03 and is used as it is.
    if (d.x * d.x + d.y * d.y + d.z * d.z < 0.001f) {
      entity->SetCalculateBoundingBox(true);
      box = entity->GetBoundingBox();
    }
    SetSize(box.vMax - box.vMin);
    // A box from (0, 0, 0) to (2, 4, 2) gives the size (2, 4, 2) and the position (1, 2, 1).
    SetPos((box.vMax + box.vMin) * 0.5f);
  }
  if (m_iColMask == 0) m_iColMask = mask;
  if (m_iColGroup == 0) m_iColGroup = group;
  if (entity && entity->IsInScene()) SetActive(true);
  m_uTransformDirty = TRANSFORM_ALL;
  // The qualified call runs the base update and not a derived override, which works on a body that
  // is made only after registration.
  TransformableEntityResourceInstance::Update();
}

bool PhysicEntityInstance::CanDelete() { return !IsBodyLocked() && TransformableEntityResourceInstance::CanDelete(); }

void PhysicEntityInstance::AddToManager() {
  if (PhysicManager* manager = PhysicManager::Get()) manager->AddObject(this);
}

void PhysicEntityInstance::RemoveFromManager() {
  if (PhysicManager* manager = PhysicManager::Get()) manager->RemoveObject(this);
}

void PhysicEntityInstance::ReenterWorlds() {
  PhysicManager* manager = PhysicManager::Get();
  if (!manager) return;
  // The removal has to come first: SetInWorld ignores a request for the state it is already in, so
  // adding alone would rebuild nothing.
  manager->RemoveObject(this);
  manager->AddObject(this);
}

void PhysicEntityInstance::RebuildWhenInWorld() {
  // The lock covers only the reading of the flag and is released before the manager is called. A
  // caller that already holds it would wait here forever.
  LockBody();
  const bool inWorld = m_bInWorld;
  UnlockBody();
  if (inWorld) ReenterWorlds();
}

bool PhysicEntityInstance::IsRegistrationSuspended() {
  PhysicManager* manager = PhysicManager::Get();
  return manager && manager->IsRegistrationSuspended();
}

bool PhysicEntityInstance::TryLockBody() {
  int32_t expected = 0;
  // Succeeds only when the lock was 0. The acquire pairs with the release in UnlockBody, so the
  // new holder sees what the last one wrote.
  return m_iBodyLock.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void PhysicEntityInstance::LockBody() {
  while (!TryLockBody()) std::this_thread::yield();
}

uint8_t PhysicEntityInstance::EntityChanges() const {
  Entity* entity = GetOwnerEntity();
  if (!entity) return 0;
  // With the last frame's bits included, a change made after one update is still found by the
  // next, and the same change can be reported twice.
  uint8_t bits = entity->GetTransformBits() | entity->GetPreviousTransformBits();
  // The pose physics wrote itself is not a move by code.
  if (m_bWrotePose && (bits & (TRANSFORM_POS | TRANSFORM_ROT)) && bits != TRANSFORM_ALL &&
      SameVector(entity->GetPos(), m_vWrittenPos) && SameRotation(entity->GetRot(), m_qWrittenRot))
    bits &= static_cast<uint8_t>(~(TRANSFORM_POS | TRANSFORM_ROT));
  // After physics wrote (1, 0, 2), an entity still there with the written rotation reports no
  // move, but one that code shifted to (1, 0, 3) does. A scale bit is kept in both cases, and a
  // full TRANSFORM_ALL passes unfiltered.
  return bits;
}

namespace {
// Guards no other data, so WriteEntityPose can read it with relaxed ordering.
std::atomic<bool> s_bHeldPoseKept{true};
}  // namespace

void PhysicEntityInstance::SetHeldPoseKept(bool kept) { s_bHeldPoseKept.store(kept); }

// The held pose is compared by bits, not by value: 0.0 and -0.0 count as different, so such a pose
// is written.
void PhysicEntityInstance::WriteEntityPose(const Vector3& pos, const Quaternion& rot) {
  Entity* entity = GetOwnerEntity();
  if (!entity) return;
  // A body at rest hands back the pose its owner holds, to the bit: its
  // transform stays as it is (nothing to compose again for the owner and
  // what hangs on it); the owner hears of the move as before.
  if (s_bHeldPoseKept.load(std::memory_order_relaxed) && std::memcmp(&entity->GetPos(), &pos, sizeof(pos)) == 0 &&
      std::memcmp(&entity->GetRot(), &rot, sizeof(rot)) == 0) {
    entity->onMoved();
  } else {
    entity->SetPos(pos);
    entity->SetRot(rot);
  }
  m_bWrotePose = true;
  // Read back from the entity, not taken from the arguments, so that EntityChanges later compares
  // with what the entity really holds.
  m_vWrittenPos = entity->GetPos();
  m_qWrittenRot = entity->GetRot();
}

}  // namespace Corvane
