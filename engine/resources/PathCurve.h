// A curve through timed keys: step, linear or cubic (Bezier with the key
// tangents) between neighbouring keys. Paths and the level paths of the map
// objects keep one key per point.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/foundation/Math.h"

namespace Corvane {

struct PathCurveKey {
  float fTime = 0.0f;
  Vector3 vPoint;
  Vector3 vTangent;
  int32_t iType = 0;  // PathCurve::KEY_*
};
static_assert(sizeof(PathCurveKey) == 32, "a key is 32 bytes");

class PathCurve {
 public:
  enum KeyType : int32_t { KEY_STEP = 0, KEY_LINEAR = 1, KEY_CUBIC = 2 };

  PathCurve() = default;
  PathCurve(const PathCurve& other);
  PathCurve& operator=(const PathCurve& other);

  // Removes every key, forgets the cached segment, makes linear the default
  // key type and marks the curve changed.
  void Clear();
  // A changed curve sorts its keys by time first. With two keys or more every
  // tangent is set: inner keys (P(next) - P(previous)) / 4; the end keys the
  // same from their one neighbour, or, when the first and last points are
  // equal (a closed curve), both (P(1) - P(last - 1)) / 4.
  void ComputeTangents();
  // The point at t; false, out untouched, when there are no keys. Before the
  // first key the first point, from the last key's time on the last point.
  bool GetPoint(float t, Vector3& out) const;
  // The derivative of the Bezier segment at t (not normalised); false, out
  // untouched, when there are no keys. Before the first key the start of the
  // first segment (3 x its tangent), from the last key's time on the end of
  // the last (3 x the last tangent).
  bool GetTangent(float t, Vector3& out) const;
  // The key that begins the segment holding t: -1 without keys, -2 before
  // the first key, -3 at or after the last. The segment found is kept, and
  // the next query tries it and its neighbours before it searches.
  int32_t FindSegment(float t) const;

  // Keys are appended here directly; MarkChanged, then ComputeTangents.
  std::vector<PathCurveKey>& Keys() { return m_aKeys; }
  const std::vector<PathCurveKey>& Keys() const { return m_aKeys; }
  void MarkChanged() { m_bChanged = true; }
  bool IsChanged() const { return m_bChanged; }
  int32_t GetDefaultKeyType() const { return m_iDefaultType; }
  void SetDefaultKeyType(int32_t type) { m_iDefaultType = type; }
  int32_t GetCachedSegment() const { return m_iSegment.load(std::memory_order_relaxed); }

 private:
  std::vector<PathCurveKey> m_aKeys;
  // The segment found last (its first key); -1 when none. Readers on other
  // threads only ever see a stale hint, which is checked before use.
  mutable std::atomic<int32_t> m_iSegment{-1};
  int32_t m_iDefaultType = KEY_LINEAR;
  bool m_bChanged = true;
};

}  // namespace Corvane
