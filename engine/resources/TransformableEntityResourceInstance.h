// An attachable instance with its own position, rotation and scale relative
// to its entity. Kinds with a box override UpdateBoundingBox and store the
// eight world corners of their box in m_aCorners.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/resources/EntityResource.h"

namespace Corvane {

class TransformableEntityResourceInstance : public EntityResourceInstance {
  CV_CLASS(TransformableEntityResourceInstance, EntityResourceInstance)

 public:
  TransformableEntityResourceInstance();
  ~TransformableEntityResourceInstance() override;

  // "Pos", "Rot" and "Scale", each with a setter that marks its dirty bit.
  void RegisterProperties(const char* typeName) override;
  // The base step, and UpdateTransform again when something changed the transform meanwhile.
  void Update() override;
  // Marks the local matrix for a rebuild first.
  bool onLoad() override;
  void UpdateTransform() override;
  // As the base, then rebuilds the local matrix and updates at once.
  void onAttach(Entity* entity) override;
  bool HasOwnTransform() const override { return true; }
  Matrix GetLocalMatrix() const override { return m_mLocal; }

  // Runs after the world matrix changed; kinds with a box write m_aCorners.
  virtual void UpdateBoundingBox() {}

  // Typed setters: through the property setters.
  void SetPos(const Vector3& pos);
  void SetRot(const Quaternion& rot);
  void SetScale(const Vector3& scale);

  void SetPosCB(const Variant* value, uint32_t element);
  void SetRotCB(const Variant* value, uint32_t element);
  void SetScaleCB(const Variant* value, uint32_t element);

  const Vector3& GetPos() const { return m_vPos; }
  const Quaternion& GetRot() const { return m_qRot; }
  const Vector3& GetScale() const { return m_vScale; }
  uint8_t GetTransformDirty() const { return m_uTransformDirty; }
  const Vector3* GetCorners() const { return m_aCorners; }

 protected:
  Matrix m_mLocal;
  Vector3 m_aCorners[8];
  // Raised by loads on the loader threads, read and cleared by the frame.
  std::atomic<uint8_t> m_uTransformDirty{TRANSFORM_ALL};
  // Kinds whose UpdateBoundingBox follows m_mWorld alone (their box changes
  // only with a load, which raises the dirty bits) set this: an unchanged
  // local matrix on the owner's world matrix last used is not made again.
  bool m_bBoxFollowsWorld = false;
  // The owner whose world matrix made m_mWorld, and that matrix's stamp.
  const Entity* m_pWorldFrom = nullptr;
  uint32_t m_uWorldStamp = 0;
  Vector3 m_vPos{0.0f, 0.0f, 0.0f};
  Quaternion m_qRot{0.0f, 0.0f, 0.0f, 1.0f};
  Vector3 m_vScale{1.0f, 1.0f, 1.0f};
};

}  // namespace Corvane
