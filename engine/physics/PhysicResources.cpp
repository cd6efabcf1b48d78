/*
 * Registers the editable properties of the physics resources and reacts when they change. Each
 * type registers its base's properties first, then the shape, then any settings of its own, and
 * last the shared defaults group. A setter stores the new value and calls the virtual
 * RebuildInstances, which does nothing unless a class overrides it; PhysicBodyBullet does, and
 * rebuilds its live body instances. Compound and the defaults group are registered without a
 * setter, so writing them triggers no rebuild here.
 */
#include "engine/physics/PhysicResources.h"

#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicBodyInstance.h"
#include "engine/physics/PhysicShapes.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

int32_t ShapeKindFromValue(const Variant* value, int32_t current) {
  if (!value) return current;
  const int32_t kind = value->ToEnum(PHYSIC_SHAPE_NAMES);
  // Anything outside the box-to-mesh range keeps the present kind: with current at 2, a value of 3
  // gives 3, while 7 gives 2.
  return kind >= PHYSIC_SHAPE_BOX && kind <= PHYSIC_SHAPE_MESH ? kind : current;
}

// ---------------------------------------------------------------------------
// PhysicResource

void PhysicResource::RegisterShape(const char* typeName) {
  RegisterProperty(typeName,
                   PropertyInfo(PT_ENUM, "Shape", CV_OFFSET(m_iShape), 1, MakeSetter(&PhysicResource::SetShapeCB)));
  m_iShape = PHYSIC_SHAPE_BOX;
}

void PhysicResource::RegisterDefaults(const char* typeName, bool groupFirst) {
  RegisterProperty(typeName, PropertyInfo::Group("Defaults"));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "InitSize", CV_OFFSET(m_vInitSize), 1));
  const PropertyInfo group(PT_INT, "ColGroup", CV_OFFSET(m_iColGroup), 1);
  const PropertyInfo mask(PT_INT, "ColMask", CV_OFFSET(m_iColMask), 1);
  // Registration order is the only thing groupFirst changes: bodies list ColGroup before ColMask,
  // characters and ghost objects the reverse.
  RegisterProperty(typeName, groupFirst ? group : mask);
  RegisterProperty(typeName, groupFirst ? mask : group);
  m_vInitSize = Vector3(1.0f, 1.0f, 1.0f);
  m_iColGroup = 1;
  m_iColMask = 255;
}

void PhysicResource::SetShapeCB(const Variant* value, uint32_t) {
  m_iShape = ShapeKindFromValue(value, m_iShape);
  RebuildInstances();
}

// ---------------------------------------------------------------------------
// PhysicBody

void PhysicBody::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  RegisterShape(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Mesh", CV_OFFSET(m_pMesh), 1, MakeSetter(&PhysicBody::SetMeshCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Mass", CV_OFFSET(m_fMass), 1, MakeSetter(&PhysicBody::SetMassCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "Kinematic", CV_OFFSET(m_bKinematic), 1, MakeSetter(&PhysicBody::SetKinematicCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Compound", CV_OFFSET(m_bCompound), 1));
  RegisterDefaults(typeName, true);
  m_fMass = 1.0f;
  m_bCompound = true;
}

void PhysicBody::SetMeshCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Mesh", &m_pMesh, element, value);
  // A mesh forces the mesh shape, and this must happen before the rebuild so that the instances
  // see both. Clearing the mesh leaves the kind as it is.
  if (m_pMesh) m_iShape = PHYSIC_SHAPE_MESH;
  RebuildInstances();
}

void PhysicBody::SetMassCB(const Variant* value, uint32_t) {
  // A null value keeps the old mass, yet the rebuild below still runs.
  if (value) m_fMass = value->ToFloat();
  RebuildInstances();
}

void PhysicBody::SetKinematicCB(const Variant* value, uint32_t) {
  if (value) m_bKinematic = value->ToBool();
  RebuildInstances();
}

void PhysicBodyBullet::RebuildInstances() {
  // Instances of another type fail the cast and are skipped.
  for (ResourceInstance* instance : CopyInstances())
    if (auto* body = dynamic_cast<PhysicBodyInstance*>(instance)) body->Rebuild();
}

// ---------------------------------------------------------------------------
// PhysicCharacter

void PhysicCharacter::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  RegisterShape(typeName);
  RegisterProperty(typeName,
                   PropertyInfo(PT_FLOAT, "Mass", CV_OFFSET(m_fMass), 1, MakeSetter(&PhysicCharacter::SetMassCB)));
  RegisterDefaults(typeName, false);
  m_fMass = 1.0f;
}

void PhysicCharacter::SetMassCB(const Variant* value, uint32_t) {
  if (value) m_fMass = value->ToFloat();
  // Neither character class here overrides RebuildInstances, so for them a new mass is only
  // stored.
  RebuildInstances();
}

// ---------------------------------------------------------------------------
// PhysicGhostObject

void PhysicGhostObject::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  RegisterShape(typeName);
  RegisterDefaults(typeName, false);
}

}  // namespace Corvane
