/*
 * Does the numeric work of the engine: vector and quaternion algebra, 4 x 4 matrices, box and
 * segment tests, half-float conversion and clock-count conversion. The functions keep no state of
 * their own; only the two random ones draw on an outside generator. Rotations pass through a 3 x 3
 * matrix whose rows are the turned side, up and forward axes, and the conversions to and from
 * quaternions and Euler angles all meet there. The box tests share one outcode layout, and the
 * segment test depends on its bit order. Most functions leave preconditions such as unit length or
 * a nonzero divisor to the caller.
 */
#include "engine/foundation/Math.h"

#include <xmmintrin.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/foundation/MathInline.h"
#include "platform/os/Os.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// Scalars.

float Sqrt(float f) { return std::sqrt(f); }
float Abs(float f) { return std::fabs(f); }
float Sin(float f) { return std::sin(f); }
float Cos(float f) { return std::cos(f); }
float Atan2(float y, float x) { return std::atan2(y, x); }

float Vector3Length(const Vector3& v) { return Sqrt(Vector3LengthSq(v)); }

// Atan2 gives -pi to pi, so only the lower half plane needs the extra turn: (0, -1) yields -pi/2,
// which becomes 3pi/2, about 4.712.
float Angle2D(float x, float y) {
  float a = Atan2(y, x);
  if (a < 0.0f) a += MATH_TWO_PI;
  return a;
}

// The dot product of two unit vectors can round to slightly more than 1, where acos would give
// NaN, hence the clamp. The sign comes from the 2D cross product; when that is zero the negative
// branch is taken, so exactly opposite vectors give -pi.
float SignedAngle2D(const Vector2& a, const Vector2& b) {
  float angle = std::acos(Clamp(Vector2Dot(a, b), -1.0f, 1.0f));
  return (a.x * b.y - a.y * b.x > 0.0f) ? angle : -angle;
}

// Compares the dot product a with the cross product b, so neither vector has to be normalised:
// both scale alike. With f = (0, 1), d = (1, 0) gives a = 0, b = 1 and so 2, while d = (-1, 0)
// gives 6. Exact diagonals count as ahead or behind, and a zero d gives 0.
int DirectionQuadrant(const Vector2& f, const Vector2& d) {
  float a = f.x * d.x + f.y * d.y;
  float b = d.x * f.y - d.y * f.x;
  if (Abs(a) >= Abs(b)) return a >= 0.0f ? 0 : 4;
  return b >= 0.0f ? 2 : 6;
}

namespace {
// (r1 * r2) mod 10000 of two 15-bit draws; the product fits in 32 unsigned bits.
uint32_t RandomStep() {
  uint32_t r1 = static_cast<uint32_t>(Platform::Rand());
  uint32_t r2 = static_cast<uint32_t>(Platform::Rand());
  return (r1 * r2) % 10000u;
}
}  // namespace

float RandomUnit() { return static_cast<float>(RandomStep()) * 0.0001f; }

float RandomSigned() { return static_cast<float>(RandomStep()) * 0.0002f - 1.0f; }

// ---------------------------------------------------------------------------
// Vectors and quaternions.

namespace {
// A zero length divides by 1, so a zero vector stays zero.
inline float SafeLength(float lengthSq) {
  // The test is on the computed length, so components small enough for their squares to underflow
  // to zero also come back unchanged instead of being scaled to unit length.
  float len = Sqrt(lengthSq);
  return len != 0.0f ? len : 1.0f;
}
}  // namespace

Vector2 Vector2Normalized(const Vector2& v) {
  float len = SafeLength(v.x * v.x + v.y * v.y);
  return {v.x / len, v.y / len};
}

Vector3 Vector3Normalized(const Vector3& v) {
  float len = SafeLength(Vector3LengthSq(v));
  return {v.x / len, v.y / len, v.z / len};
}

Quaternion QuaternionNormalized(const Quaternion& q) {
  float len = SafeLength(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

void Vector3Normalize(Vector3& v) { v = Vector3Normalized(v); }

void QuaternionNormalize(Quaternion& q) { q = QuaternionNormalized(q); }

// Unlike the float forms this does not go through SafeLength, so the caller has to rule out a zero
// vector first.
void Vector3dNormalize(double* v) {
  double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  v[0] /= len;
  v[1] /= len;
  v[2] /= len;
}

void Vector2dNormalize(double* v) {
  double len = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  v[0] /= len;
  v[1] /= len;
}

// Exact comparison without a tolerance: results of different calculations may differ in the last
// bit, and a NaN component makes a vector unequal even to itself.
bool Vector3Equal(const Vector3& a, const Vector3& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// ---------------------------------------------------------------------------
// Matrices.

Matrix MatrixMultiply(const Matrix& a, const Matrix& b) {
  // The aligned loads and stores need the rows of both inputs and of the result on 16-byte
  // boundaries; an unaligned address faults.
  const __m128 b0 = _mm_load_ps(b.m[0]);
  const __m128 b1 = _mm_load_ps(b.m[1]);
  const __m128 b2 = _mm_load_ps(b.m[2]);
  const __m128 b3 = _mm_load_ps(b.m[3]);
  Matrix r;
#pragma GCC unroll 4
  // Row i of the product is the sum of the four rows of b, each weighted by one element of row i
  // of a. This gives four results at once without transposing b.
  for (int i = 0; i < 4; ++i) {
    __m128 row = _mm_mul_ps(_mm_set1_ps(a.m[i][0]), b0);
    row = _mm_add_ps(row, _mm_mul_ps(_mm_set1_ps(a.m[i][1]), b1));
    row = _mm_add_ps(row, _mm_mul_ps(_mm_set1_ps(a.m[i][2]), b2));
    row = _mm_add_ps(row, _mm_mul_ps(_mm_set1_ps(a.m[i][3]), b3));
    _mm_store_ps(r.m[i], row);
  }
  return r;
}

// The product is complete in a temporary before n is assigned, so m and n may be the same matrix.
void MatrixMultiplyInPlace(const Matrix& m, Matrix& n) { n = MatrixMultiply(n, m); }

void MatrixInvert(Matrix& m) {
  // a refers to m itself, not to a copy. The minors and the whole of adj must therefore be
  // finished before the last loop starts to overwrite m.
  const float(&a)[4][4] = m.m;
  // 2 x 2 minors of the top two rows (s) and the bottom two rows (c).
  const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

  alignas(16) float adj[4][4] = {
      {a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3, -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3,
       a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3, -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3},
      {-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1, a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1,
       -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1, a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1},
      {a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0, -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0,
       a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0, -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0},
      {-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0, a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0,
       -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0, a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0},
  };
  // Laplace expansion over pairs of rows: each minor of the top rows meets the complementary minor
  // of the bottom rows. For the diagonal 2, 4, 5, 1, s0 = 8 and c5 = 5 give det = 40; adj[0][0] =
  // 4 * 5 = 20, and 20 / 40 is the expected 0.5.
  const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;

  // Approximate reciprocal refined by one Newton-Raphson step: 2r - d*r*r.
  // A zero determinant is not caught; the result then holds infinities or NaNs.
  const __m128 d = _mm_set1_ps(det);
  __m128 r = _mm_rcp_ps(d);
  r = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(d, _mm_mul_ps(r, r)));
  for (int i = 0; i < 4; ++i) _mm_store_ps(m.m[i], _mm_mul_ps(_mm_load_ps(adj[i]), r));
}

Matrix MatrixInverse(const Matrix& m) {
  Matrix r = m;
  MatrixInvert(r);
  return r;
}

// The fourth column yields w. It is 1 for a matrix of rotation and translation alone, so the
// division matters only for projections; a point whose w is zero comes out as infinities or NaNs.
Vector3 Vector3TransformCoord(const Vector3& p, const Matrix& m) {
  const auto& a = m.m;
  float w = p.x * a[0][3] + p.y * a[1][3] + p.z * a[2][3] + a[3][3];
  return {(p.x * a[0][0] + p.y * a[1][0] + p.z * a[2][0] + a[3][0]) / w,
          (p.x * a[0][1] + p.y * a[1][1] + p.z * a[2][1] + a[3][1]) / w,
          (p.x * a[0][2] + p.y * a[1][2] + p.z * a[2][2] + a[3][2]) / w};
}

// Expects a unit quaternion, as no length is divided out. Each row is the image of one axis: a
// quarter turn about y, (0, 0.7071, 0, 0.7071), gives m[2][0] = 1 and m[2][2] = 0, so forward +z
// becomes +x.
Matrix3 QuaternionToMatrix3(const Quaternion& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  Matrix3 r;
  r.m[0][0] = 1.0f - 2.0f * (y * y + z * z);
  r.m[0][1] = 2.0f * (x * y + w * z);
  r.m[0][2] = 2.0f * (x * z - w * y);
  r.m[1][0] = 2.0f * (x * y - w * z);
  r.m[1][1] = 1.0f - 2.0f * (x * x + z * z);
  r.m[1][2] = 2.0f * (y * z + w * x);
  r.m[2][0] = 2.0f * (x * z + w * y);
  r.m[2][1] = 2.0f * (y * z - w * x);
  r.m[2][2] = 1.0f - 2.0f * (x * x + y * y);
  return r;
}

Matrix QuaternionToMatrix(const Quaternion& q) {
  Matrix3 r3 = QuaternionToMatrix3(q);
  Matrix r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[i][j] = r3.m[i][j];
    r.m[i][3] = 0.0f;
  }
  r.m[3][0] = r.m[3][1] = r.m[3][2] = 0.0f;
  r.m[3][3] = 1.0f;
  return r;
}

// With row vectors the translation sits in the fourth row, so a point is rotated first and then
// moved by t.
Matrix MatrixFromRotationTranslation(const Quaternion& q, const Vector3& t) {
  Matrix r = QuaternionToMatrix(q);
  r.m[3][0] = t.x;
  r.m[3][1] = t.y;
  r.m[3][2] = t.z;
  r.m[3][3] = 1.0f;
  return r;
}

// Drops the translation and the w column but keeps any scale, which QuaternionFromMatrix3 does not
// remove.
Matrix3 Matrix3FromMatrix(const Matrix& m) {
  Matrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m.m[i][j];
  return r;
}

// Hamilton product b * a, so that the matrix of the result is matrix(a) x matrix(b).
Quaternion QuaternionMultiply(const Quaternion& a, const Quaternion& b) {
  return {a.x * b.w + b.x * a.w + a.z * b.y - a.y * b.z,
          a.y * b.w + b.y * a.w + a.x * b.z - a.z * b.x,
          a.z * b.w + b.z * a.w + a.y * b.x - a.x * b.y,
          a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

namespace {
// The axis must have unit length, or the quaternion will not. A zero angle returns the exact
// identity.
Quaternion AxisQuaternion(float radians, float ux, float uy, float uz) {
  if (radians == 0.0f) return QuaternionIdentity;
  double half = static_cast<double>(radians) * 0.5;
  float s = static_cast<float>(std::sin(half));
  return {ux * s, uy * s, uz * s, static_cast<float>(std::cos(half))};
}

// Shared by the 3 x 3 and 4 x 4 forms; only the upper-left 3 x 3 block is read.
template <typename M>
Quaternion QuaternionFromRows(const M& m) {
  float q[4];  // x, y, z, w
  float trace = m[0][0] + m[1][1] + m[2][2];
  // For a rotation the trace is 4w^2 - 1, so s is 2w, and the later 0.5 / s equals 1 / (4w), which
  // turns the differences of mirrored elements into x, y and z.
  if (trace > 0.0f) {
    float s = Sqrt(trace + 1.0f);
    q[3] = s * 0.5f;
    s = 0.5f / s;
    q[0] = (m[1][2] - m[2][1]) * s;
    q[1] = (m[2][0] - m[0][2]) * s;
    q[2] = (m[0][1] - m[1][0]) * s;
  } else {
    // With a small or zero w the division above would be unstable, so the largest diagonal element
    // picks the component to solve first. A half turn about y has the diagonal -1, 1, -1: i = 1, s
    // = 2 and q[1] = 1. Taking j and k in cyclic order keeps the sign of w right.
    int i = (m[0][0] < m[1][1]) ? 1 : 0;
    if (m[2][2] > m[i][i]) i = 2;
    int j = (i + 1) % 3;
    int k = (j + 1) % 3;
    float s = Sqrt(m[i][i] - m[j][j] - m[k][k] + 1.0f);
    q[i] = s * 0.5f;
    s = 0.5f / s;
    q[3] = (m[j][k] - m[k][j]) * s;
    q[j] = (m[i][j] + m[j][i]) * s;
    q[k] = (m[i][k] + m[k][i]) * s;
  }
  return {q[0], q[1], q[2], q[3]};
}
}  // namespace

Quaternion QuaternionFromEulerDegrees(float pitch, float yaw, float roll) {
  // A heading alone (the common case) is its own axis turn: the products with
  // the identity below leave it as it is.
  if (pitch == 0.0f && roll == 0.0f) return AxisQuaternion(yaw * DEGREES_TO_RADIANS, 0.0f, 1.0f, 0.0f);
  Quaternion qPitch = AxisQuaternion(pitch * DEGREES_TO_RADIANS, 1.0f, 0.0f, 0.0f);
  Quaternion qYaw = AxisQuaternion(yaw * DEGREES_TO_RADIANS, 0.0f, 1.0f, 0.0f);
  Quaternion qRoll = AxisQuaternion(roll * DEGREES_TO_RADIANS, 0.0f, 0.0f, 1.0f);
  return QuaternionMultiply(QuaternionMultiply(qRoll, qPitch), qYaw);
}

Quaternion QuaternionFromMatrix(const Matrix& m) { return QuaternionFromRows(m.m); }

Quaternion QuaternionFromMatrix3(const Matrix3& m) { return QuaternionFromRows(m.m); }

// The side axis is not normalised: its length is 1 only when up and forward are perpendicular, and
// it vanishes when they are parallel. Callers should pass axes at or near a right angle.
Quaternion QuaternionFromAxes(const Vector3& forward, const Vector3& up) {
  Vector3 f = Vector3Normalized(forward);
  Vector3 u = Vector3Normalized(up);
  Vector3 side = Vector3Cross(u, f);
  Matrix3 m;
  m.m[0][0] = side.x; m.m[0][1] = side.y; m.m[0][2] = side.z;
  m.m[1][0] = u.x;    m.m[1][1] = u.y;    m.m[1][2] = u.z;
  m.m[2][0] = f.x;    m.m[2][1] = f.y;    m.m[2][2] = f.z;
  return QuaternionFromMatrix3(m);
}

// Works on rows 2 (forward) and 1 (up) of each matrix. Since q and -q give the same matrix, no
// sign check is needed to take the shorter way. QuaternionFromAxes restores unit length to the
// blended axes, but exactly opposite axes cancel to zero at t = 0.5.
void QuaternionLerpAxes(Quaternion& q0, const Quaternion& q1, float t) {
  Matrix3 a = QuaternionToMatrix3(q0);
  Matrix3 b = QuaternionToMatrix3(q1);
  Vector3 fa{a.m[2][0], a.m[2][1], a.m[2][2]}, ua{a.m[1][0], a.m[1][1], a.m[1][2]};
  Vector3 fb{b.m[2][0], b.m[2][1], b.m[2][2]}, ub{b.m[1][0], b.m[1][1], b.m[1][2]};
  q0 = QuaternionFromAxes(Vector3Lerp(fa, fb, t), Vector3Lerp(ua, ub, t));
}

void QuaternionToEuler(const Quaternion& q, float* pitch, float* yaw, float* roll) {
  GetEulerAnglesDegrees(QuaternionToMatrix3(q), pitch, yaw, roll);
}

void GetEulerAnglesDegrees(const Matrix3& m, float* pitch, float* yaw, float* roll) {
  float p, y, r;
  // Beyond 0.998, about 86.4 degrees, the elements used by the general branch shrink towards zero
  // and two of the angles turn about nearly the same axis. The angle is snapped to a right angle,
  // the rest goes into yaw and roll is set to 0. This also keeps asin away from inputs rounded
  // past 1.
  if (m.m[1][0] > 0.998f) {
    p = MATH_PI * 0.5f;
    y = Atan2(m.m[0][2], m.m[2][2]);
    r = 0.0f;
  } else if (m.m[1][0] < -0.998f) {
    p = -MATH_PI * 0.5f;
    y = Atan2(m.m[0][2], m.m[2][2]);
    r = 0.0f;
  } else {
    p = std::asin(m.m[1][0]);
    y = Atan2(m.m[2][0], m.m[0][0]);
    r = Atan2(-m.m[1][2], m.m[1][1]);
  }
  if (pitch) *pitch = p * RADIANS_TO_DEGREES;
  if (yaw) *yaw = y * RADIANS_TO_DEGREES;
  if (roll) *roll = r * RADIANS_TO_DEGREES;
}

// ---------------------------------------------------------------------------
// Geometry.

uint32_t ClipCode(const Vector3& e, const Vector3& p) {
  // The three negative faces fill the low bits and the three positive faces the high bits, both in
  // x, y, z order. SegmentIntersectsBox derives axis and side from the bit number, so the order
  // must not change. A point on a face counts as inside.
  uint32_t code = 0;
  if (p.x < -e.x) code |= CLIP_NEG_X;
  if (p.y < -e.y) code |= CLIP_NEG_Y;
  if (p.z < -e.z) code |= CLIP_NEG_Z;
  if (p.x > e.x) code |= CLIP_POS_X;
  if (p.y > e.y) code |= CLIP_POS_Y;
  if (p.z > e.z) code |= CLIP_POS_Z;
  return code;
}

// Takes max before min, the reverse of BoxesIntersect; swapped corners compile but reject nearly
// everything.
bool PointInBox(const Vector3& p, const Vector3& max, const Vector3& min) {
  return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z &&
         p.z <= max.z;
}

namespace {
// Only widens, so lo and hi must already hold a real point. A NaN component fails both comparisons
// and leaves the bounds as they are.
inline void Grow(const float* p, Vector3& lo, Vector3& hi) {
  if (p[0] < lo.x) lo.x = p[0];
  if (p[1] < lo.y) lo.y = p[1];
  if (p[2] < lo.z) lo.z = p[2];
  if (p[0] > hi.x) hi.x = p[0];
  if (p[1] > hi.y) hi.y = p[1];
  if (p[2] > hi.z) hi.z = p[2];
}
}  // namespace

void GetBounds(size_t n, const Vector3* points, Vector3& outMin, Vector3& outMax) {
  GetBoundsStrided(sizeof(Vector3), n, points, outMin, outMax);
}

void GetBoundsStrided(size_t strideBytes, size_t n, const void* points, Vector3& outMin,
                      Vector3& outMax) {
  if (n == 0) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(points);
  float first[3];
  // Copying bytes allows points at any alignment, such as positions interleaved with other vertex
  // data. Twelve bytes are read at each stride.
  std::memcpy(first, bytes, sizeof(first));
  // Start from the first point, so far-away point sets keep their true bounds.
  Vector3 lo{first[0], first[1], first[2]};
  Vector3 hi = lo;
  for (size_t i = 1; i < n; ++i) {
    float p[3];
    std::memcpy(p, bytes + i * strideBytes, sizeof(p));
    Grow(p, lo, hi);
  }
  outMin = lo;
  outMax = hi;
}

void GetBoxCorners(const Vector3& p, const Vector3& q, Vector3 outCorners[8]) {
  // For example i = 5 has bits 0 and 2 set and gives (q.x, p.y, q.z).
  for (int i = 0; i < 8; ++i) {
    outCorners[i] = {(i & 1) ? q.x : p.x, (i & 2) ? q.y : p.y, (i & 4) ? q.z : p.z};
  }
}

// Clips the segment against the six faces in box-centred coordinates, narrowing the range tIn to
// tOut. For a box from -1 to 1 and a segment from x = -3 to x = 3 along the axis, tIn = 2 / 6 and
// tOut = 4 / 6, a hit at about 0.333. On a miss t is not written.
bool SegmentIntersectsBox(const Vector3& max, const Vector3& min, const Vector3& start,
                          const Vector3& end, float* t) {
  const Vector3 centre = (max + min) * 0.5f;
  const Vector3 half = (max - min) * 0.5f;
  const Vector3 s = start - centre;
  const Vector3 e = end - centre;
  const uint32_t cs = ClipCode(half, s);
  const uint32_t ce = ClipCode(half, e);
  // Both ends lie beyond the same face, so the segment cannot reach the box. Past this test an
  // outside bit belongs to one end only, so the ends differ on that axis and the divisions below
  // never have a zero divisor.
  if (cs & ce) return false;

  const float sv[3] = {s.x, s.y, s.z};
  const float dv[3] = {e.x - s.x, e.y - s.y, e.z - s.z};
  const float hv[3] = {half.x, half.y, half.z};
  float tIn = 0.0f, tOut = 1.0f;
  for (uint32_t bit = 0; bit < 6; ++bit) {
    const uint32_t mask = 1u << bit;
    const int axis = static_cast<int>(bit % 3);
    const float face = bit < 3 ? -hv[axis] : hv[axis];
    // A start outside this face means the segment enters through it, so the latest entry counts;
    // an end outside means it leaves there, so the earliest exit counts.
    if (cs & mask) {
      float f = (face - sv[axis]) / dv[axis];
      if (f > tIn) tIn = f;
    } else if (ce & mask) {
      float f = (face - sv[axis]) / dv[axis];
      if (f < tOut) tOut = f;
    }
  }
  // Leaving one pair of faces before entering another means the segment passes by an edge or
  // corner.
  if (tIn > tOut) return false;
  if (t) *t = tIn;
  return true;
}

bool BoxesIntersect(const Vector3& minA, const Vector3& maxA, const Vector3& minB,
                    const Vector3& maxB) {
  // Interval overlap per axis; a corner test alone misses boxes that cross like a plus.
  return minA.x <= maxB.x && minB.x <= maxA.x && minA.y <= maxB.y && minB.y <= maxA.y &&
         minA.z <= maxB.z && minB.z <= maxA.z;
}

// Clamping gives the nearest point of the box, so a point inside has distance 0. For a box from 0
// to 1 and p = (3, 2, 0.5) the result is 4 + 1 + 0 = 5.
float PointBoxDistanceSq(const Vector3& max, const Vector3& min, const Vector3& p) {
  float dx = p.x - Clamp(p.x, min.x, max.x);
  float dy = p.y - Clamp(p.y, min.y, max.y);
  float dz = p.z - Clamp(p.z, min.z, max.z);
  return dx * dx + dy * dy + dz * dz;
}

float SegmentSphereIntersect(const Vector3& start, const Vector3& end, const Vector3& centre,
                             float radius) {
  // Solves a*t^2 + b*t + c = 0 for the points at the radius. From z = -5 to z = 5 through a unit
  // sphere at the origin, a = 100, b = -100 and c = 24, so disc = 400 and the result is 80 / 200 =
  // 0.4. A start inside the sphere gives a negative value, since the smaller root is returned.
  // Start and end must differ, because a is a divisor.
  const Vector3 d = end - start;
  const Vector3 sc = start - centre;
  const float a = Vector3Dot(d, d);
  const float b = 2.0f * Vector3Dot(d, sc);
  const float c = Vector3Dot(sc, sc) - radius * radius;
  const float disc = b * b - 4.0f * a * c;
  if (disc < 0.0f) return -1.0f;
  if (disc == 0.0f) return -b / (2.0f * a);
  const float root = Sqrt(disc);
  const float t0 = (-b - root) / (2.0f * a);
  const float t1 = (-b + root) / (2.0f * a);
  return t0 < t1 ? t0 : t1;
}

// ---------------------------------------------------------------------------
// Colours.

uint32_t ColorToRGBA32(const Vector4& colour) { return Inline::ColorToRGBA32(colour); }

// ---------------------------------------------------------------------------
// Half floats.

Half FloatToHalf(float f) { return Inline::FloatToHalf(f); }

Half FloatToHalfSlow(float f) {
  const uint32_t b = std::bit_cast<uint32_t>(f);
  const uint16_t sign = static_cast<uint16_t>((b >> 16) & 0x8000u);
  const int exponent = static_cast<int>((b >> 23) & 0xFFu);
  uint32_t mantissa = b & 0x007FFFFFu;
  // Moves the exponent from the float bias of 127 to the half bias of 15.
  int e = exponent - 112;

  if (exponent == 0xFF) {
    if (mantissa == 0) return Half{static_cast<uint16_t>(sign | 0x7C00u)};
    uint32_t top = mantissa >> 13;
    if (top == 0) top = 1;  // keep it a NaN
    return Half{static_cast<uint16_t>(sign | 0x7C00u | top)};
  }
  // Too small even for a denormal: a signed zero.
  if (e <= -11) return Half{sign};
  // Denormal result: the implicit leading one becomes explicit and is shifted into place. For
  // 2^-24, e is -9, the shift by 10 leaves 0x2000, and rounding gives 1, the smallest half. A
  // carry out of the mantissa lands in the exponent bits and correctly forms the smallest normal.
  if (e <= 0) {
    uint32_t m = (mantissa | 0x00800000u) >> (1 - e);
    return Half{static_cast<uint16_t>(sign | ((m + 0x1000u) >> 13))};
  }
  // Adds half of the last kept bit, which may carry into the exponent. The overflow test has to
  // come after this: 65520 starts with e = 30, rounds up to e = 31 and becomes infinity, while the
  // largest finite half is 65504.
  mantissa += 0x1000u;
  if (mantissa & 0x00800000u) {
    mantissa = 0;
    ++e;
  }
  if (e > 30) return Half{static_cast<uint16_t>(sign | 0x7C00u)};
  return Half{static_cast<uint16_t>(sign | (e << 10) | (mantissa >> 13))};
}

float HalfToFloat(Half h) { return Inline::HalfToFloat(h); }

float Inline::Detail::HalfToFloatSlow(Half h) {
  const uint32_t sign = static_cast<uint32_t>(h.bits & 0x8000u) << 16;
  uint32_t exponent = (h.bits >> 10) & 0x1Fu;
  uint32_t mantissa = h.bits & 0x03FFu;
  uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // Denormal: shift until the leading bit reaches the implicit position.
      exponent = 113;
      // Ends because the mantissa is not zero here. For the bits 0x0001 ten shifts bring the
      // exponent from 113 to 103, which is 2^-24.
      while ((mantissa & 0x0400u) == 0) {
        mantissa <<= 1;
        --exponent;
      }
      bits = sign | (exponent << 23) | ((mantissa & 0x03FFu) << 13);
    }
  } else {
    // 112 is the difference of the two biases: 0x3C00 has exponent 15, which becomes 127, the
    // float 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(bits);
}

void Vector3ToHalf3(const Vector3& v, Half out[3]) {
  out[0] = FloatToHalf(v.x);
  out[1] = FloatToHalf(v.y);
  out[2] = FloatToHalf(v.z);
}

// The sum is rounded back to a half on each call, so small steps can vanish: from 2048 on halves
// are 2 apart, and adding 0.5 there changes nothing however often it is repeated.
void HalfAdd(Half& h, float f) { h = FloatToHalf(HalfToFloat(h) + f); }

void HalfSubtract(Half& h, float f) { h = FloatToHalf(HalfToFloat(h) - f); }

// ---------------------------------------------------------------------------
// Clock counts.

float MicrosecondsToSeconds(uint64_t count) {
  // Scales in double and narrows last, so the count is not rounded before the multiplication. The
  // float result still grows coarser with size: from 16384 seconds on its steps are about 2
  // milliseconds, so pass durations, not long-running totals.
  return static_cast<float>(static_cast<double>(count) * 0.000001);
}

// Inclusive, where MicrosecondsExceed is strict: 500000 against 0.5 is true here and false there.
// Both compare after rounding to float.
bool MicrosecondsReach(uint64_t duration, float seconds) {
  return MicrosecondsToSeconds(duration) >= seconds;
}

bool MicrosecondsExceed(uint64_t duration, float seconds) {
  return MicrosecondsToSeconds(duration) > seconds;
}

}  // namespace Corvane
