#include "engine/resources/EntityTransform.h"

#include <cmath>
#include <xmmintrin.h>

#include "engine/foundation/Math.h"

namespace Corvane {

Matrix ComposeTransform(const Quaternion& rot, const Vector3& scale, const Vector3& pos) {
  Matrix m = QuaternionToMatrix(rot);
  const float s[3] = {scale.x, scale.y, scale.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] *= s[i];
  SetTranslation(m, pos);
  return m;
}

void SetTranslation(Matrix& m, const Vector3& pos) {
  m.m[3][0] = pos.x;
  m.m[3][1] = pos.y;
  m.m[3][2] = pos.z;
}

void TransformBoxCorners(const BoundingBox& box, const Matrix& m, Vector3 outCorners[8]) {
  // Vector3TransformCoord of each corner (in GetBoxCorners' order), its
  // products made once per axis end and summed in the same order.
  const auto& a = m.m;
  // The four columns of a row at once, each lane as Vector3TransformCoord
  // multiplies and adds: x, y and z products, then the row's translation.
  const __m128 row0 = _mm_loadu_ps(a[0]), row1 = _mm_loadu_ps(a[1]), row2 = _mm_loadu_ps(a[2]);
  const __m128 row3 = _mm_loadu_ps(a[3]);
  const __m128 px[2] = {_mm_mul_ps(_mm_set1_ps(box.vMin.x), row0), _mm_mul_ps(_mm_set1_ps(box.vMax.x), row0)};
  const __m128 py[2] = {_mm_mul_ps(_mm_set1_ps(box.vMin.y), row1), _mm_mul_ps(_mm_set1_ps(box.vMax.y), row1)};
  const __m128 pz[2] = {_mm_mul_ps(_mm_set1_ps(box.vMin.z), row2), _mm_mul_ps(_mm_set1_ps(box.vMax.z), row2)};
  for (int i = 0; i < 8; ++i) {
    alignas(16) float r[4];
    _mm_store_ps(r, _mm_add_ps(_mm_add_ps(_mm_add_ps(px[i & 1], py[(i >> 1) & 1]), pz[(i >> 2) & 1]), row3));
    const float w = r[3];
    // Division by one leaves every value as it is.
    outCorners[i] = w == 1.0f ? Vector3(r[0], r[1], r[2]) : Vector3(r[0] / w, r[1] / w, r[2] / w);
  }
}

bool InvertTransform(const Matrix& m, Matrix& out) {
  Matrix inverse = MatrixInverse(m);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!std::isfinite(inverse.m[i][j])) return false;
  out = inverse;
  return true;
}

bool TransformPoint(const Vector3& p, const Matrix& m, Vector3& out) {
  const auto& a = m.m;
  const float w = p.x * a[0][3] + p.y * a[1][3] + p.z * a[2][3] + a[3][3];
  if (w == 0.0f) return false;
  const Vector3 r = Vector3TransformCoord(p, m);
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) return false;
  out = r;
  return true;
}

bool SegmentHitsLocalBox(const Matrix& world, const BoundingBox& box, const Vector3& start, const Vector3& end,
                         float* t) {
  Matrix inverse;
  if (!InvertTransform(world, inverse)) return false;
  Vector3 s, e;
  if (!TransformPoint(start, inverse, s) || !TransformPoint(end, inverse, e)) return false;
  return SegmentIntersectsBox(box.vMax, box.vMin, s, e, t);
}

}  // namespace Corvane
