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

static_assert(sizeof(Vector3) == 3 * sizeof(float), "corners are written as packed floats");

void TransformBoxCorners(const BoundingBox& box, const Matrix& m, Vector3 outCorners[8]) {
  // Vector3TransformCoord of each corner (in GetBoxCorners' order), four
  // corners a register: lane i holds corner i (x from bit 0, y from bit 1)
  // of the near half (z min) or the far half (z max). Each coordinate sums
  // its products in Vector3TransformCoord's order: x, y, z, then the row.
  const auto& a = m.m;
  const __m128 xs = _mm_setr_ps(box.vMin.x, box.vMax.x, box.vMin.x, box.vMax.x);
  const __m128 ys = _mm_setr_ps(box.vMin.y, box.vMin.y, box.vMax.y, box.vMax.y);
  const __m128 zNear = _mm_set1_ps(box.vMin.z), zFar = _mm_set1_ps(box.vMax.z);
  __m128 nearHalf[4], farHalf[4];
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    const __m128 xy = _mm_add_ps(_mm_mul_ps(xs, _mm_set1_ps(a[0][c])), _mm_mul_ps(ys, _mm_set1_ps(a[1][c])));
    const __m128 row = _mm_set1_ps(a[3][c]), zc = _mm_set1_ps(a[2][c]);
    nearHalf[c] = _mm_add_ps(_mm_add_ps(xy, _mm_mul_ps(zNear, zc)), row);
    farHalf[c] = _mm_add_ps(_mm_add_ps(xy, _mm_mul_ps(zFar, zc)), row);
  }
  // Division by one leaves every value as it is: made only when some w is not one.
  const __m128 one = _mm_set1_ps(1.0f);
  if (_mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(nearHalf[3], one), _mm_cmpeq_ps(farHalf[3], one))) != 0xf)
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
      nearHalf[c] = _mm_div_ps(nearHalf[c], nearHalf[3]);
      farHalf[c] = _mm_div_ps(farHalf[c], farHalf[3]);
    }
  // Back to one corner a register (x, y, z, w), written 16 bytes at a time
  // in order, each w overwritten by the next corner; the last one in 12.
  _MM_TRANSPOSE4_PS(nearHalf[0], nearHalf[1], nearHalf[2], nearHalf[3]);
  _MM_TRANSPOSE4_PS(farHalf[0], farHalf[1], farHalf[2], farHalf[3]);
  float* out = &outCorners[0].x;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) _mm_storeu_ps(out + 3 * i, nearHalf[i]);
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) _mm_storeu_ps(out + 12 + 3 * i, farHalf[i]);
  _mm_storel_pi(reinterpret_cast<__m64*>(out + 21), farHalf[3]);
  _mm_store_ss(out + 23, _mm_movehl_ps(farHalf[3], farHalf[3]));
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
