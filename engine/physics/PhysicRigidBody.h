// A physics body without an entity resource: made by type name
// ("PhysicRigidBody"), filled through its setters and registered with the
// manager's AddObject. It carries the shapes resources cannot: a height field
// and a raw triangle mesh, besides the four primitives. The terrain hands its
// height grid over as a HeightfieldData; breaking pieces are primitives with
// an owner, which a ray that hits them reports.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"
#include "engine/physics/PhysicManager.h"

class btCollisionShape;
class btRigidBody;
class btTriangleIndexVertexArray;
class b2Body;

namespace Corvane {

using SharedFloatArray = std::shared_ptr<const std::vector<float>>;
using SharedIndexArray = std::shared_ptr<const std::vector<uint32_t>>;

// columns x rows heights, row by row; the shape is centred on the grid in X and Z.
struct HeightfieldData {
  int32_t iColumns = 0;
  int32_t iRows = 0;
  float fMinHeight = 0.0f;
  float fMaxHeight = 0.0f;
  SharedFloatArray aHeights;
};

// 3 floats per vertex, 3 32-bit indices per triangle.
struct TriangleMeshData {
  uint32_t uVertexCount = 0;
  uint32_t uIndexCount = 0;
  SharedFloatArray aVertices;
  SharedIndexArray aIndices;
};

class PhysicRigidBody : public PluginNode, public IPhysicBody {
  CV_CLASS(PhysicRigidBody, PluginNode)
  CV_TYPE_NAME("PhysicRigidBody")
  CV_MASTER(PhysicRigidBody)

 public:
  PhysicRigidBody();
  ~PhysicRigidBody() override;

  const char* GetClassName() const override { return "PhysicRigidBody"; }
  void SetEnabled(bool enabled) override { m_bInWorld = enabled; }

  virtual void Rebuild() {}
  // Non-finite values are refused with a logged error (false).
  virtual bool SetPosition(const Vector3& pos);
  virtual bool SetRotation(const Quaternion& rot);
  virtual Vector3 GetPosition() { return m_vPosition; }
  virtual Quaternion GetRotation() { return m_qRotation; }
  virtual void SetColGroup(uint32_t group);
  virtual void SetColMask(uint32_t mask);
  virtual bool ApplyForce(const Vector3& force);
  virtual bool ApplyTorque(const Vector3& torque);
  // Added to the body's linear or angular velocity (kept until it enters the world).
  virtual bool AddLinearVelocity(const Vector3& velocity);
  virtual bool AddAngularVelocity(const Vector3& velocity);
  virtual void SetHeightfield(const HeightfieldData* data);
  virtual void SetTriangleMesh(const TriangleMeshData* data);
  virtual void SetOwner(PluginNode* owner);

  // Settings read when the body enters the world.
  float m_fMass = 0.0f;
  int32_t m_iKind = 0;
  Vector3 m_vSize{1.0f, 1.0f, 1.0f};
  bool m_bKinematic = false;

  uint32_t GetColGroup() const { return m_uGroup; }
  uint32_t GetColMask() const { return m_uMask; }
  PluginNode* GetOwner() const { return m_pOwner; }
  // The velocities added so far (the base keeps them; the Bullet body passes them on).
  const Vector3& GetAddedLinearVelocity() const { return m_vAddedLinear; }
  const Vector3& GetAddedAngularVelocity() const { return m_vAddedAngular; }

 protected:
  // Stores the data under the data lock.
  void StoreHeightfield(const HeightfieldData* data);
  void StoreTriangleMesh(const TriangleMeshData* data);
  void LockData();
  void UnlockData() { m_iDataLock.store(0, std::memory_order_release); }

  Vector3 m_vPosition{0.0f, 0.0f, 0.0f};
  Quaternion m_qRotation{0.0f, 0.0f, 0.0f, 1.0f};
  uint32_t m_uGroup = 0;
  uint32_t m_uMask = 0;
  HeightfieldData m_Heightfield;
  TriangleMeshData m_TriangleMesh;
  PluginNode* m_pOwner = nullptr;
  Vector3 m_vAddedLinear{0.0f, 0.0f, 0.0f};
  Vector3 m_vAddedAngular{0.0f, 0.0f, 0.0f};
  std::atomic<int32_t> m_iDataLock{0};
};

class PhysicRigidBodyBullet : public PhysicRigidBody, public IPhysicBodyBullet {
  CV_CLASS(PhysicRigidBodyBullet, PhysicRigidBody)
  CV_TYPE_NAME("PhysicRigidBody")
  CV_MASTER(PhysicRigidBodyBullet)

 public:
  PhysicRigidBodyBullet();
  ~PhysicRigidBodyBullet() override;

  const char* GetClassName() const override { return "PhysicRigidBodyBullet"; }
  void SetEnabled(bool enabled) override;
  void SetInWorld(bool inWorld) override;

  void Rebuild() override;
  bool SetPosition(const Vector3& pos) override;
  bool SetRotation(const Quaternion& rot) override;
  Vector3 GetPosition() override;
  Quaternion GetRotation() override;
  bool ApplyForce(const Vector3& force) override;
  bool ApplyTorque(const Vector3& torque) override;
  bool AddLinearVelocity(const Vector3& velocity) override;
  bool AddAngularVelocity(const Vector3& velocity) override;
  void SetHeightfield(const HeightfieldData* data) override { StoreHeightfield(data); }
  void SetTriangleMesh(const TriangleMeshData* data) override { StoreTriangleMesh(data); }

  btRigidBody* GetRigidBody() const { return m_pBody; }
  b2Body* GetBody2D() const { return m_pBody2D; }

 private:
  // Places both bodies at the stored pose; the caller holds the manager lock.
  void PlaceBodies();
  // Takes the manager lock for PlaceBodies when the body exists.
  void PlaceIfInWorld();
  // Into the rigid body when it exists, else into the pending force or torque.
  void AddToBody(const Vector3& value, bool torque);
  void AddVelocity(const Vector3& value, bool angular);

  std::vector<btCollisionShape*> m_aShapes;
  btRigidBody* m_pBody = nullptr;
  b2Body* m_pBody2D = nullptr;
  Vector3 m_vPendingForce{0.0f, 0.0f, 0.0f};
  Vector3 m_vPendingTorque{0.0f, 0.0f, 0.0f};
  Vector3 m_vPendingLinear{0.0f, 0.0f, 0.0f};
  Vector3 m_vPendingAngular{0.0f, 0.0f, 0.0f};
  std::unique_ptr<btTriangleIndexVertexArray> m_pTriangleArray;
  // Copies the shapes read while in the world (the held data may be replaced meanwhile).
  HeightfieldData m_UsedHeightfield;
  TriangleMeshData m_UsedTriangleMesh;
  // The height field's vertical centre: the library centres the shape on its bounds.
  float m_fHeightOffset = 0.0f;
};

}  // namespace Corvane
