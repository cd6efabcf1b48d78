// The common part of the physics instances attached to entities: the
// reflected Size, ColGroup and ColMask (0 takes the resource's value at
// attachment), the body spin lock, and reading the entity's change flags
// apart from the pose that physics wrote into the entity itself.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/physics/PhysicManager.h"
#include "engine/resources/TransformableEntityResourceInstance.h"

namespace Corvane {

class PhysicManagerBullet;

class PhysicEntityInstance : public TransformableEntityResourceInstance, public IPhysicBody {
  CV_CLASS(PhysicEntityInstance, TransformableEntityResourceInstance)

 public:
  PhysicEntityInstance();
  ~PhysicEntityInstance() override;

  // Size, ColGroup and ColMask; "Scale" is not a property of physics instances.
  void RegisterProperties(const char* typeName) override;
  // Defaults from the resource, or the entity's box; active in a scene; one Update.
  void onAttach(Entity* entity) override;

  // False while the body lock is held.
  bool CanDelete() override;

  virtual void OnFilterChanged() {}
  virtual void Rebuild() {}

  void SetSizeCB(const Variant* value, uint32_t element);
  void SetColGroupCB(const Variant* value, uint32_t element);
  void SetColMaskCB(const Variant* value, uint32_t element);
  void SetSize(const Vector3& size);

  const Vector3& GetBodySize() const { return m_vSize; }
  uint32_t GetColGroup() const { return static_cast<uint32_t>(m_iColGroup); }
  uint32_t GetColMask() const { return static_cast<uint32_t>(m_iColMask); }
  Entity* GetEntity() const { return GetOwnerEntity(); }
  bool IsBodyLocked() const { return m_iBodyLock.load() != 0; }
  // Off, a pose its owner already holds is written to it all the same,
  // marking the owner's transform changed (for comparisons).
  static void SetHeldPoseKept(bool kept);

 protected:
  // The resource's InitSize, ColGroup and ColMask.
  virtual void GetResourceDefaults(Vector3& size, int32_t& group, int32_t& mask) const = 0;

  // Registration with the manager (which puts the object into the worlds).
  void AddToManager();
  void RemoveFromManager();
  // Out of the worlds and back in, which rebuilds the body.
  void ReenterWorlds();
  // Waits for the body lock; re-enters the worlds when in them.
  void RebuildWhenInWorld();
  static bool IsRegistrationSuspended();

  bool TryLockBody();
  void LockBody();
  void UnlockBody() { m_iBodyLock.store(0, std::memory_order_release); }
  // The entity's change bits of this frame and the last one, without a pose
  // that only physics wrote (WriteEntityPose).
  uint8_t EntityChanges() const;
  void WriteEntityPose(const Vector3& pos, const Quaternion& rot);

  Vector3 m_vSize{0.0f, 0.0f, 0.0f};
  int32_t m_iColGroup = 0;
  int32_t m_iColMask = 0;
  std::atomic<int32_t> m_iBodyLock{0};
  bool m_bWrotePose = false;
  Vector3 m_vWrittenPos;
  Quaternion m_qWrittenRot;
};

// The Bullet manager of the process, or null.
PhysicManagerBullet* GetBulletManager();

}  // namespace Corvane
