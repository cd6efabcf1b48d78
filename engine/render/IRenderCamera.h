#pragma once
#include "engine/foundation/MathTypes.h"

namespace Corvane {

// The camera a render scene draws for, as the scene code provides it.
class IRenderCamera {
 public:
  virtual ~IRenderCamera() = default;
  virtual const Matrix& GetViewMatrix() const = 0;
  virtual const Matrix& GetProjectionMatrix() const = 0;
  virtual float GetZFar() const = 0;
  // False only when all eight corners lie outside one of the six planes.
  virtual bool IsBoxInFrustum(const Vector3* corners) const = 0;
};

}  // namespace Corvane
