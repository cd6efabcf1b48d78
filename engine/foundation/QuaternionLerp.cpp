/*
 * Blends the four components linearly, then flips the sign of the whole result, not of an input,
 * when a . b < 0.
 */
#include "engine/foundation/QuaternionLerp.h"

namespace Corvane {

Quaternion QuaternionLerp(const Quaternion& a, const Quaternion& b, float t) {
  Quaternion r(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
  if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0f) r = Quaternion(-r.x, -r.y, -r.z, -r.w);
  return r;
}

}  // namespace Corvane
