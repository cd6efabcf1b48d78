// A ghost object attached to an entity: a volume of the entity's shape in the
// 3D world without contact response. Nothing bounces off it, but the 3D rays
// find it and report its entity. It takes its entity's rotation when it
// enters the world and follows the entity's position afterwards.
#pragma once
#include "engine/physics/PhysicEntityInstance.h"

class btCollisionObject;
class btCollisionShape;

namespace Corvane {

class PhysicGhostObject;

class PhysicGhostObjectInstance : public PhysicEntityInstance {
  CV_CLASS(PhysicGhostObjectInstance, PhysicEntityInstance)
  CV_TYPE_NAME("PhysicGhostObjectInstance")
  CV_MASTER(PhysicGhostObjectInstance)

 public:
  const char* GetClassName() const override { return "PhysicGhostObjectInstance"; }
  void SetEnabled(bool enabled) override { m_bInWorld = enabled; }
  PhysicGhostObject* GetGhost() const;

 protected:
  void GetResourceDefaults(Vector3& size, int32_t& group, int32_t& mask) const override;
};

class PhysicGhostObjectBulletInstance : public PhysicGhostObjectInstance, public IPhysicBodyBullet {
  CV_CLASS(PhysicGhostObjectBulletInstance, PhysicGhostObjectInstance)
  CV_TYPE_NAME("PhysicGhostObjectInstance")
  CV_MASTER(PhysicGhostObjectBulletInstance)

 public:
  ~PhysicGhostObjectBulletInstance() override;
  const char* GetClassName() const override { return "PhysicGhostObjectBulletInstance"; }
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void Update() override;

  void SetEnabled(bool enabled) override;
  void SetInWorld(bool inWorld) override;
  void PostStep() override;
  void OnFilterChanged() override { Rebuild(); }
  void Rebuild() override;

  btCollisionObject* GetGhostObject() const { return m_pGhost; }
  btCollisionShape* GetShape() const { return m_pShape; }

 private:
  bool m_bIn3DWorld = false;
  bool m_bMoved = false;
  btCollisionShape* m_pShape = nullptr;
  btCollisionObject* m_pGhost = nullptr;
};

}  // namespace Corvane
