// Transform helpers shared by entities and their attached instances: the
// composition of a local transform, boxes and their world corners, and the
// ray test of a segment against a box in an object's local space.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

// An axis-aligned box as its two corners.
struct BoundingBox {
  Vector3 vMin;
  Vector3 vMax;
};

// A box a loader thread writes while the main thread reads it: a read gives
// the whole of the last box written. Writers take turns under a mutex and
// make the sequence odd while they write; a read takes no lock and tries
// again when the sequence was odd or moved on while it read.
class SharedBoundingBox {
 public:
  BoundingBox Get() const {
    BoundingBox box;
    for (;;) {
      const uint32_t before = m_uSequence.load(std::memory_order_acquire);
      // Acquire reads: a value of a write under way brings its odd
      // sequence with it, and the check below cannot move above them.
      box.vMin.x = m_aValues[0].load(std::memory_order_acquire);
      box.vMin.y = m_aValues[1].load(std::memory_order_acquire);
      box.vMin.z = m_aValues[2].load(std::memory_order_acquire);
      box.vMax.x = m_aValues[3].load(std::memory_order_acquire);
      box.vMax.y = m_aValues[4].load(std::memory_order_acquire);
      box.vMax.z = m_aValues[5].load(std::memory_order_acquire);
      if ((before & 1u) == 0 && m_uSequence.load(std::memory_order_relaxed) == before) return box;
    }
  }
  void Set(const Vector3& min, const Vector3& max) {
    std::lock_guard<std::mutex> hold(m_WriteLock);
    const uint32_t sequence = m_uSequence.load(std::memory_order_relaxed);
    m_uSequence.store(sequence + 1, std::memory_order_relaxed);
    const float v[6] = {min.x, min.y, min.z, max.x, max.y, max.z};
    for (int i = 0; i < 6; ++i) m_aValues[i].store(v[i], std::memory_order_release);
    m_uSequence.store(sequence + 2, std::memory_order_release);
  }

 private:
  std::mutex m_WriteLock;
  std::atomic<uint32_t> m_uSequence{0};
  std::atomic<float> m_aValues[6] = {};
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
