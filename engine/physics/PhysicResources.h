// The physics entity resources, kept by the physics manager (list "Physic"):
// a rigid body of the 3D world (also a static obstacle of the 2D world when
// its mass is 0), a character (a circle of the 2D world) and a ghost object
// (a 3D volume without contact response, a target of rays). They hold
// defaults only; the instances hold the per-entity size, group and mask.
#pragma once
#include <cstdint>

#include "engine/resources/EntityResource.h"

namespace Corvane {

// What the three resources share: the shape kind and the instance defaults.
class PhysicResource : public EntityResource {
  CV_CLASS(PhysicResource, EntityResource)

 public:
  // Physics never enlarges its entity's box.
  BoundingBox GetBoundingBox() override { return BoundingBox(); }
  virtual void RebuildInstances() {}
  // Stores the kind named or numbered by value, then RebuildInstances.
  void SetShapeCB(const Variant* value, uint32_t element);

  int32_t GetShape() const { return m_iShape; }
  const Vector3& GetInitSize() const { return m_vInitSize; }
  int32_t GetColGroup() const { return m_iColGroup; }
  int32_t GetColMask() const { return m_iColMask; }

 protected:
  // "Shape" with its setter.
  void RegisterShape(const char* typeName);
  // The "Defaults" group: InitSize, then ColGroup and ColMask in the order given.
  void RegisterDefaults(const char* typeName, bool groupFirst);

  int32_t m_iShape = 0;
  Vector3 m_vInitSize{1.0f, 1.0f, 1.0f};
  int32_t m_iColGroup = 1;
  int32_t m_iColMask = 255;
};

class PhysicBody : public PhysicResource {
  CV_CLASS(PhysicBody, PhysicResource)
  CV_TYPE_NAME("PhysicBody")
  CV_MASTER(PhysicBody)

 public:
  const char* GetClassName() const override { return "PhysicBody"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "PhysicBodyInstance"; }

  void SetMeshCB(const Variant* value, uint32_t element);
  void SetMassCB(const Variant* value, uint32_t element);
  void SetKinematicCB(const Variant* value, uint32_t element);

  ResourceInstance* GetMesh() const { return m_pMesh; }
  float GetMass() const { return m_fMass; }
  bool IsKinematic() const { return m_bKinematic; }
  bool IsCompound() const { return m_bCompound; }
  void SetCompound(bool on) { m_bCompound = on; }

 protected:
  ResourceInstance* m_pMesh = nullptr;
  float m_fMass = 1.0f;
  bool m_bKinematic = false;
  bool m_bCompound = true;
};

// Rebuilds its instances when a setting changes.
class PhysicBodyBullet : public PhysicBody {
  CV_CLASS(PhysicBodyBullet, PhysicBody)
  CV_TYPE_NAME("PhysicBody")
  CV_MASTER(PhysicBodyBullet)

 public:
  const char* GetClassName() const override { return "PhysicBodyBullet"; }
  void RebuildInstances() override;
};

class PhysicCharacter : public PhysicResource {
  CV_CLASS(PhysicCharacter, PhysicResource)
  CV_TYPE_NAME("PhysicCharacter")
  CV_MASTER(PhysicCharacter)

 public:
  const char* GetClassName() const override { return "PhysicCharacter"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "PhysicCharacterInstance"; }
  // Shape and mass take no part in a character.
  void SetMassCB(const Variant* value, uint32_t element);
  float GetMass() const { return m_fMass; }

 protected:
  float m_fMass = 1.0f;
};

class PhysicCharacterBullet : public PhysicCharacter {
  CV_CLASS(PhysicCharacterBullet, PhysicCharacter)
  CV_TYPE_NAME("PhysicCharacter")
  CV_MASTER(PhysicCharacterBullet)

 public:
  const char* GetClassName() const override { return "PhysicCharacterBullet"; }
};

class PhysicGhostObject : public PhysicResource {
  CV_CLASS(PhysicGhostObject, PhysicResource)
  CV_TYPE_NAME("PhysicGhostObject")
  CV_MASTER(PhysicGhostObject)

 public:
  const char* GetClassName() const override { return "PhysicGhostObject"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "PhysicGhostObjectInstance"; }
};

class PhysicGhostObjectBullet : public PhysicGhostObject {
  CV_CLASS(PhysicGhostObjectBullet, PhysicGhostObject)
  CV_TYPE_NAME("PhysicGhostObject")
  CV_MASTER(PhysicGhostObjectBullet)

 public:
  const char* GetClassName() const override { return "PhysicGhostObjectBullet"; }
};

// The shape kind of a value: a name of PHYSIC_SHAPE_NAMES or a number (0 to 4).
int32_t ShapeKindFromValue(const Variant* value, int32_t current);

}  // namespace Corvane
