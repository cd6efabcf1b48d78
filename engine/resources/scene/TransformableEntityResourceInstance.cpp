/*
 * Combines a position, rotation and scale with the owner entity's world matrix into the instance's
 * own world matrix and bounding box. The setters store a value and raise its bit in
 * m_uTransformDirty. UpdateTransform, reached through Update and onAttach, takes those bits,
 * rebuilds the local matrix from them and multiplies it by the owner's. It also remembers the
 * entity and world stamp it used, so an unchanged pair is not computed twice.
 */
#include "engine/resources/TransformableEntityResourceInstance.h"

#include "engine/foundation/Math.h"
#include "engine/resources/Entity.h"

namespace Corvane {

TransformableEntityResourceInstance::TransformableEntityResourceInstance() = default;

TransformableEntityResourceInstance::~TransformableEntityResourceInstance() = default;

void TransformableEntityResourceInstance::RegisterProperties(const char* typeName) {
  EntityResourceInstance::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Pos", CV_OFFSET(m_vPos), 1,
                                          MakeSetter(&TransformableEntityResourceInstance::SetPosCB)));
  RegisterProperty(typeName, PropertyInfo(PT_QUATERNION, "Rot", CV_OFFSET(m_qRot), 1,
                                          MakeSetter(&TransformableEntityResourceInstance::SetRotCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Scale", CV_OFFSET(m_vScale), 1,
                                          MakeSetter(&TransformableEntityResourceInstance::SetScaleCB)));
  m_vPos = Vector3(0.0f, 0.0f, 0.0f);
  m_qRot = QuaternionIdentity;
  m_vScale = Vector3(1.0f, 1.0f, 1.0f);
  m_uTransformDirty = TRANSFORM_ALL;
}

// A null value leaves the position as it is but still raises the bit, so the next update rebuilds
// from whatever m_vPos holds.
void TransformableEntityResourceInstance::SetPosCB(const Variant* value, uint32_t element) {
  if (value) value->ToVector3(m_vPos);
  m_uTransformDirty |= TRANSFORM_POS;
}

void TransformableEntityResourceInstance::SetRotCB(const Variant* value, uint32_t element) {
  if (value) value->ToQuaternion(m_qRot);
  m_uTransformDirty |= TRANSFORM_ROT;
}

void TransformableEntityResourceInstance::SetScaleCB(const Variant* value, uint32_t element) {
  if (value) value->ToVector3(m_vScale);
  m_uTransformDirty |= TRANSFORM_SCALE;
}

void TransformableEntityResourceInstance::SetPos(const Vector3& pos) {
  const Variant value(pos);
  SetPosCB(&value, 0);
}

void TransformableEntityResourceInstance::SetRot(const Quaternion& rot) {
  const Variant value(rot);
  SetRotCB(&value, 0);
}

void TransformableEntityResourceInstance::SetScale(const Vector3& scale) {
  const Variant value(scale);
  SetScaleCB(&value, 0);
}

void TransformableEntityResourceInstance::Update() {
  EntityResourceInstance::Update();
  if (m_uTransformDirty != 0) UpdateTransform();
}

bool TransformableEntityResourceInstance::onLoad() {
  m_uTransformDirty = TRANSFORM_ALL;
  return EntityResourceInstance::onLoad();
}

void TransformableEntityResourceInstance::UpdateTransform() {
  // Without an owner the bits stay raised, so the work is done by the first update that finds one.
  if (!GetOwner()) return;
  Entity* entity = GetOwnerEntity();
  if (!entity) {
    // The owner is another instance: its world matrix is taken as it is, without the local
    // transform. Clearing m_pWorldFrom keeps the early return below from matching an older entity.
    if (EntityResourceInstance* owner = GetOwnerInstance()) m_mWorld = owner->GetWorldMatrix();
    m_pWorldFrom = nullptr;
    return;
  }
  // Taken and cleared at once: a load raising it meanwhile is seen next frame.
  // Read first: the common clean frame writes nothing.
  uint8_t dirty = m_uTransformDirty.load();
  if (dirty != 0) dirty = m_uTransformDirty.exchange(0);
  // Position alone leaves the rotation and scale part of m_mLocal valid, so only the translation
  // is replaced. Position together with rotation fails this comparison and composes the whole
  // matrix.
  if (dirty == TRANSFORM_POS)
    SetTranslation(m_mLocal, m_vPos);
  else if (dirty != 0)
    m_mLocal = ComposeTransform(m_qRot, m_vScale, m_vPos);
  if (dirty == 0 && !entity->HasTransformChanged()) return;
  // A moved owner updates its instances once it has moved, and then again at
  // the start of its next update: the second finds the same two matrices.
  if (dirty == 0 && m_bBoxFollowsWorld && m_pWorldFrom == entity && m_uWorldStamp == entity->GetWorldStamp()) return;
  m_mWorld = MatrixMultiply(m_mLocal, entity->GetWorldMatrix());
  m_pWorldFrom = entity;
  m_uWorldStamp = entity->GetWorldStamp();
  UpdateBoundingBox();
}

void TransformableEntityResourceInstance::onAttach(Entity* entity) {
  EntityResourceInstance::onAttach(entity);
  // All bits are raised so that Update gets past its check and the world matrix follows the new
  // owner at once.
  m_uTransformDirty = TRANSFORM_ALL;
  Update();
}

}  // namespace Corvane
