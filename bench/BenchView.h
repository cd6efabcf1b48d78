// A fixed view for the rendering benchmarks: every box is in sight, the
// matrices are whatever the benchmark sets.
#pragma once
#include "engine/foundation/Math.h"
#include "engine/foundation/Locks.h"
#include "engine/render/IRenderView.h"

namespace CorvaneBench {

class BenchCamera : public Corvane::IRenderCamera, public Corvane::IRenderView {
 public:
  const Corvane::Matrix& GetViewMatrix() const override { return m_mView; }
  const Corvane::Matrix& GetProjectionMatrix() const override { return m_mProjection; }
  float GetZFar() const override { return 1000.0f; }
  bool IsBoxInFrustum(const Corvane::Vector3* corners) const override { return corners[0].x < 1e6f; }
  Corvane::IRenderCamera* GetActiveCamera() override { return this; }
  Corvane::ICriticalSection* GetEntityLock() override { return &m_Lock; }
  Corvane::Matrix m_mView, m_mProjection;
  Corvane::ICriticalSection m_Lock;
};

}  // namespace CorvaneBench
