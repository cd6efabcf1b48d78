// A transformable instance that a render scene draws. Header only: the
// drawable part (IRenderable) lives with the renderer, so only code that
// links the renderer makes objects of these kinds. Kinds provide Render and
// DrawSubset.
#pragma once
#include <cstring>

#include "engine/render/RenderScene.h"
#include "engine/resources/TransformableEntityResourceInstance.h"

namespace Corvane {

// IRenderable is the second base: it is destroyed first, and so leaves its
// render scene before the transformable part goes.
class RenderableEntityResourceInstance : public TransformableEntityResourceInstance, public IRenderable {
  CV_CLASS(RenderableEntityResourceInstance, TransformableEntityResourceInstance)

 public:
  RenderableEntityResourceInstance() {
    m_uLightMask = 1;
    m_uRenderMask = 1;
    m_uSortKey = 0;
  }
  ~RenderableEntityResourceInstance() override = default;

  const Matrix& GetWorldMatrix(Matrix& buffer) override { return m_mWorld; }
  const Vector3* GetBoundingCorners() override { return m_aCorners; }
  using TransformableEntityResourceInstance::GetWorldMatrix;

  // The eight world corners, copied out.
  virtual void CopyBoundingCorners(Vector3 outCorners[8]) const {
    std::memcpy(outCorners, m_aCorners, sizeof(m_aCorners));
  }
};

}  // namespace Corvane
