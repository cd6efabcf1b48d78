// The engine's math functions on the value types of MathTypes.h.
// Row vectors: a x b applies a first, then b; forward is +z, up is +y.
// Angles are radians except in the Euler functions, which use degrees.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

inline constexpr Quaternion QuaternionIdentity{0.0f, 0.0f, 0.0f, 1.0f};

inline constexpr float MATH_PI = 3.14159265f;
inline constexpr float MATH_TWO_PI = 6.2831855f;
inline constexpr float DEGREES_TO_RADIANS = 0.017453292f;
inline constexpr float RADIANS_TO_DEGREES = 57.29578f;

// ---------------------------------------------------------------------------
// Small inline vector helpers.

inline constexpr Vector2 operator+(const Vector2& a, const Vector2& b) { return {a.x + b.x, a.y + b.y}; }
inline constexpr Vector2 operator-(const Vector2& a, const Vector2& b) { return {a.x - b.x, a.y - b.y}; }
inline constexpr Vector2 operator*(const Vector2& a, float s) { return {a.x * s, a.y * s}; }
inline constexpr Vector2 operator*(float s, const Vector2& a) { return {a.x * s, a.y * s}; }
inline constexpr Vector2 operator-(const Vector2& a) { return {-a.x, -a.y}; }

inline constexpr Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline constexpr Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline constexpr Vector3 operator*(const Vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline constexpr Vector3 operator*(float s, const Vector3& a) { return {a.x * s, a.y * s, a.z * s}; }
inline constexpr Vector3 operator/(const Vector3& a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline constexpr Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
inline Vector3& operator+=(Vector3& a, const Vector3& b) { a.x += b.x; a.y += b.y; a.z += b.z; return a; }
inline Vector3& operator-=(Vector3& a, const Vector3& b) { a.x -= b.x; a.y -= b.y; a.z -= b.z; return a; }
inline Vector3& operator*=(Vector3& a, float s) { a.x *= s; a.y *= s; a.z *= s; return a; }

inline constexpr Vector4 operator+(const Vector4& a, const Vector4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline constexpr Vector4 operator-(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline constexpr Vector4 operator*(const Vector4& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }

inline constexpr float Vector2Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
inline constexpr float Vector3Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline constexpr Vector3 Vector3Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline constexpr float Vector3LengthSq(const Vector3& v) { return Vector3Dot(v, v); }
inline constexpr Vector3 Vector3Lerp(const Vector3& a, const Vector3& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
float Vector3Length(const Vector3& v);

// ---------------------------------------------------------------------------
// Scalars.

float Sqrt(float f);
float Abs(float f);
float Sin(float f);
float Cos(float f);
float Atan2(float y, float x);

// low when low > value; else high when value > high; else value (NaN passes through).
template <typename T>
constexpr T Clamp(T value, T low, T high) {
  if (low > value) return low;
  if (value > high) return high;
  return value;
}

// atan2(y, x) moved into [0, 2pi).
float Angle2D(float x, float y);
// Angle from unit vector a to unit vector b, positive counter-clockwise.
float SignedAngle2D(const Vector2& a, const Vector2& b);
// 0 ahead, 4 behind, 2 or 6 to either side of facing f.
int DirectionQuadrant(const Vector2& f, const Vector2& d);

// 0 to 0.9999 in steps of 0.0001, from two draws of Platform::Rand.
float RandomUnit();
// -1 to 0.9998 in steps of 0.0002.
float RandomSigned();

// ---------------------------------------------------------------------------
// Vectors and quaternions. The single-precision forms leave a zero length alone.

Vector2 Vector2Normalized(const Vector2& v);
Vector3 Vector3Normalized(const Vector3& v);
Quaternion QuaternionNormalized(const Quaternion& q);
void Vector3Normalize(Vector3& v);
void QuaternionNormalize(Quaternion& q);
// Three or two doubles in place; a zero vector gives NaNs.
void Vector3dNormalize(double* v);
void Vector2dNormalize(double* v);
bool Vector3Equal(const Vector3& a, const Vector3& b);

// ---------------------------------------------------------------------------
// Matrices and rotations.

// a x b: a applied first.
Matrix MatrixMultiply(const Matrix& a, const Matrix& b);
// n = n x m.
void MatrixMultiplyInPlace(const Matrix& m, Matrix& n);
// Inverse by cofactors; a singular matrix gives infinities or NaNs.
void MatrixInvert(Matrix& m);
Matrix MatrixInverse(const Matrix& m);
// (p, 1) x m divided by the resulting w.
Vector3 Vector3TransformCoord(const Vector3& p, const Matrix& m);

Matrix3 QuaternionToMatrix3(const Quaternion& q);
Matrix QuaternionToMatrix(const Quaternion& q);
Matrix MatrixFromRotationTranslation(const Quaternion& q, const Vector3& t);
Matrix3 Matrix3FromMatrix(const Matrix& m);

// The rotation a followed by the rotation b.
Quaternion QuaternionMultiply(const Quaternion& a, const Quaternion& b);
// Degrees; roll (z) first, then pitch (x), then yaw (y).
Quaternion QuaternionFromEulerDegrees(float pitch, float yaw, float roll);
Quaternion QuaternionFromMatrix(const Matrix& m);
Quaternion QuaternionFromMatrix3(const Matrix3& m);
// Rows up x forward, up, forward (both normalised, not orthogonalised).
Quaternion QuaternionFromAxes(const Vector3& forward, const Vector3& up);
// q0 becomes the rotation of the linearly interpolated forward and up axes.
void QuaternionLerpAxes(Quaternion& q0, const Quaternion& q1, float t);
// Degrees; any output may be null.
void QuaternionToEuler(const Quaternion& q, float* pitch = nullptr, float* yaw = nullptr,
                       float* roll = nullptr);
void GetEulerAnglesDegrees(const Matrix3& m, float* pitch = nullptr, float* yaw = nullptr,
                           float* roll = nullptr);

// ---------------------------------------------------------------------------
// Geometry.

enum ClipCodeBits : uint32_t {
  CLIP_NEG_X = 1u << 0,
  CLIP_NEG_Y = 1u << 1,
  CLIP_NEG_Z = 1u << 2,
  CLIP_POS_X = 1u << 3,
  CLIP_POS_Y = 1u << 4,
  CLIP_POS_Z = 1u << 5,
};

// Outcode of p against the box -e..+e.
uint32_t ClipCode(const Vector3& e, const Vector3& p);
// min <= p <= max on all three axes.
bool PointInBox(const Vector3& p, const Vector3& max, const Vector3& min);
// Min and max corners of n points; n == 0 leaves both outputs unwritten.
void GetBounds(size_t n, const Vector3* points, Vector3& outMin, Vector3& outMax);
// The same over x, y, z floats found every strideBytes bytes.
void GetBoundsStrided(size_t strideBytes, size_t n, const void* points, Vector3& outMin,
                      Vector3& outMax);
// Corner i takes x from q when bit 0 of i is set (y bit 1, z bit 2), else from p.
void GetBoxCorners(const Vector3& p, const Vector3& q, Vector3 outCorners[8]);
// Hit when the segment touches the box; t (when given) is where it enters, 0 from inside.
bool SegmentIntersectsBox(const Vector3& max, const Vector3& min, const Vector3& start,
                          const Vector3& end, float* t = nullptr);
// True when the two boxes overlap (faces touching included).
bool BoxesIntersect(const Vector3& minA, const Vector3& maxA, const Vector3& minB,
                    const Vector3& maxB);
float PointBoxDistanceSq(const Vector3& max, const Vector3& min, const Vector3& p);
// Line parameter of the first crossing (0 at start, 1 at end), -1 on a miss;
// the caller checks the range.
float SegmentSphereIntersect(const Vector3& start, const Vector3& end, const Vector3& centre,
                             float radius);

// ---------------------------------------------------------------------------
// Colours and half floats.

// Each channel scaled to 0..254; red in the lowest byte.
uint32_t ColorToRGBA32(const Vector4& colour);

Half FloatToHalf(float f);
// Values outside the normal half range: denormals, overflow, infinities, NaNs.
Half FloatToHalfSlow(float f);
float HalfToFloat(Half h);
void Vector3ToHalf3(const Vector3& v, Half out[3]);
void HalfAdd(Half& h, float f);
void HalfSubtract(Half& h, float f);

// ---------------------------------------------------------------------------
// Application clock counts (microseconds).

float MicrosecondsToSeconds(uint64_t count);
bool MicrosecondsReach(uint64_t duration, float seconds);
bool MicrosecondsExceed(uint64_t duration, float seconds);

}  // namespace Corvane
