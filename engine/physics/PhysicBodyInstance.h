// A rigid body attached to an entity. The Bullet class puts one rigid body
// into the 3D world (a primitive or a compound of the entity's bodies) and,
// for mass 0, one static body into the 2D world. Every frame it carries the
// simulated pose of a dynamic body to the entity, or the pose that code gave
// the entity to the body; forces from code are applied after the next step.
#pragma once
#include <vector>

#include "engine/physics/PhysicEntityInstance.h"
#include "engine/physics/PhysicShapes.h"

class btCollisionShape;
class btRigidBody;
class b2Body;

namespace Corvane {

class PhysicBody;

class PhysicBodyInstance : public PhysicEntityInstance {
  CV_CLASS(PhysicBodyInstance, PhysicEntityInstance)
  CV_TYPE_NAME("PhysicBodyInstance")
  CV_MASTER(PhysicBodyInstance)

 public:
  const char* GetClassName() const override { return "PhysicBodyInstance"; }
  void RegisterProperties(const char* typeName) override;
  void SetEnabled(bool enabled) override { m_bInWorld = enabled; }

  // Non-finite vectors are refused with a logged error (false).
  virtual bool ApplyForce(const Vector3& force);
  virtual bool ApplyTorque(const Vector3& torque);

  Variant* ApplyForceFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ApplyTorqueFN(Variant* result, uint32_t argc, Variant* argv);

  PhysicBody* GetBody() const;

 protected:
  void GetResourceDefaults(Vector3& size, int32_t& group, int32_t& mask) const override;
};

class PhysicBodyBulletInstance : public PhysicBodyInstance, public IPhysicBodyBullet {
  CV_CLASS(PhysicBodyBulletInstance, PhysicBodyInstance)
  CV_TYPE_NAME("PhysicBodyInstance")
  CV_MASTER(PhysicBodyBulletInstance)

 public:
  PhysicBodyBulletInstance();
  ~PhysicBodyBulletInstance() override;

  const char* GetClassName() const override { return "PhysicBodyInstanceBullet"; }
  // Validates against the entity's other bodies, then registers.
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void SetActive(bool active) override;
  bool CanAttach(Entity* entity) override;
  void Update() override;

  void SetEnabled(bool enabled) override;
  void SetInWorld(bool inWorld) override;
  void PostStep() override;
  void OnFilterChanged() override { Rebuild(); }
  void Rebuild() override;
  bool ApplyForce(const Vector3& force) override;
  bool ApplyTorque(const Vector3& torque) override;

  btRigidBody* GetRigidBody() const { return m_pBody; }
  b2Body* GetBody2D() const { return m_pBody2D; }
  size_t GetFixtureCount() const { return m_uFixtures; }
  bool IsMerged() const { return m_bMerged; }
  // The 2D shapes of a static body, validated against the entity's other
  // bodies as the 3D shape is: empty on a conflict (logged) or when merged.
  std::vector<PhysicShape2D> CreateShape2D();
  uint32_t GetBodyGroup() const { return m_uBodyGroup; }
  uint32_t GetBodyMask() const { return m_uBodyMask; }

 private:
  // The entity's instances of this class, in attachment order.
  std::vector<PhysicBodyBulletInstance*> Siblings() const;
  // Logs the first conflict with the entity's other bodies at the builder's
  // sites (kinematic, trimesh, static) and answers false; otherwise makes every
  // dynamic body a compound one and sets compound when this one is built so.
  bool CheckSiblings(const char* const sites[3], bool& compound) const;
  bool HasLocalTransform() const;
  // The 3D shape (fills the body group and mask); null on a conflict or when merged.
  btCollisionShape* CreateShape();
  // The bodies a compound of this one is made of, in the entity's order; the
  // compound ones after the first (the owner) are marked merged, this one not.
  std::vector<PhysicBodyBulletInstance*> CompoundMembers();
  btCollisionShape* CreateCompoundShape();
  void DeleteShapes();
  void PlaceBodiesAtEntity();

  bool m_bMerged = false;
  bool m_bTeleport = false;
  uint32_t m_uBodyGroup = 0;
  uint32_t m_uBodyMask = 0;
  std::vector<btCollisionShape*> m_aShapes;
  btRigidBody* m_pBody = nullptr;
  b2Body* m_pBody2D = nullptr;
  size_t m_uFixtures = 0;
  Vector3 m_vPendingForce{0.0f, 0.0f, 0.0f};
  Vector3 m_vPendingTorque{0.0f, 0.0f, 0.0f};
  // The motion of a body that left the world, given back when it returns.
  Vector3 m_vSavedLinear{0.0f, 0.0f, 0.0f};
  Vector3 m_vSavedAngular{0.0f, 0.0f, 0.0f};
  bool m_bHasSavedMotion = false;
};

}  // namespace Corvane
