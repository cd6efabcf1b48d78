// Transform helpers shared by entities and their attached instances: the
// composition of a local transform, boxes and their world corners, and the
// ray test of a segment against a box in an object's local space.
#pragma once
#include <mutex>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

// An axis-aligned box as its two corners.
struct BoundingBox {
  Vector3 vMin;
  Vector3 vMax;
};

// A box a loader thread writes while the main thread reads it: a read gives
// the whole of the last box written.
class SharedBoundingBox {
 public:
  BoundingBox Get() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Box;
  }
  void Set(const Vector3& min, const Vector3& max) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Box = {min, max};
  }

 private:
  mutable std::mutex m_Lock;
  BoundingBox m_Box{};
};

// Bits of a transform-dirty byte.
enum TransformDirtyBits : uint8_t {
  TRANSFORM_POS = 1,
  TRANSFORM_ROT = 2,
  TRANSFORM_SCALE = 4,
  TRANSFORM_ALL = 255,
};

// Rotation times scale (row i of the rotation scaled by component i), with
// Pos as the translation row.
Matrix ComposeTransform(const Quaternion& rot, const Vector3& scale, const Vector3& pos);
// Replaces the translation row (elements 12 to 14).
void SetTranslation(Matrix& m, const Vector3& pos);
// The eight corners of box, each transformed by m as a point and divided by w.
void TransformBoxCorners(const BoundingBox& box, const Matrix& m, Vector3 outCorners[8]);
// The inverse of m; false (out untouched) when m cannot be inverted.
bool InvertTransform(const Matrix& m, Matrix& out);
// p transformed by m as a point and divided by w; false when w is 0 or the result is not finite.
bool TransformPoint(const Vector3& p, const Matrix& m, Vector3& out);
// The segment start..end, given in world space, taken into the local space of
// world and tested against box. t (when given) receives the entry fraction,
// 0 when the segment starts inside. A degenerate world matrix never hits.
bool SegmentHitsLocalBox(const Matrix& world, const BoundingBox& box, const Vector3& start, const Vector3& end,
                         float* t);

}  // namespace Corvane
