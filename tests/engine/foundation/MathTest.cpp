/*
 * Checks the engine's math functions against hand-worked tables, seeded random inputs and slow
 * reference versions kept here. Points are treated as row vectors, so in matrix and quaternion
 * products alike the left factor acts first, and a translation sits in row 3. Small helpers
 * compare vectors, matrices and rotations within a tolerance, while exact comparisons mark results
 * whose bits or branch matter. The half-float tests build on one another: the reference packer
 * searches with HalfToFloat, which has its own table. The random-number tests share the generator
 * behind Platform::SRand, so each seeds it before drawing.
 */
#include "engine/foundation/Math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "platform/os/Os.h"

namespace Corvane {
namespace {

// Absolute tolerance, not relative, so it suits values of roughly unit size; checks that
// accumulate more rounding pass a looser one.
constexpr float kEps = 1e-5f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

void ExpectVec3Near(const Vector3& a, const Vector3& b, float eps = kEps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

void ExpectMatrixNear(const Matrix& a, const Matrix& b, float eps) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], eps) << "element " << i << "," << j;
}

// Same rotation: q and -q are equal rotations.
void ExpectSameRotation(const Quaternion& a, const Quaternion& b, float eps = 1e-5f) {
  // Both inputs must have unit length, since only then is the dot product the cosine of half the
  // angle between the rotations. The check is forgiving near 1: a tolerance of 1e-5 accepts
  // rotations about half a degree apart. A NaN component fails it.
  float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  EXPECT_NEAR(std::fabs(dot), 1.0f, eps) << "(" << a.x << "," << a.y << "," << a.z << "," << a.w
                                         << ") vs (" << b.x << "," << b.y << "," << b.z << ","
                                         << b.w << ")";
}

// Goes through the matrix form, so a failure here can come from QuaternionToMatrix or
// Vector3TransformCoord as well as from the quaternion under test.
Vector3 Rotate(const Vector3& v, const Quaternion& q) {
  return Vector3TransformCoord(v, QuaternionToMatrix(q));
}

// Reference product for the matrix tests. Sums are kept in double and rounded once per element, so
// its error stays well below the tolerances used with it. The result is a separate matrix, which
// lets a and b be the same object.
Matrix NaiveMultiply(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += static_cast<double>(a.m[i][k]) * b.m[k][j];
      r.m[i][j] = static_cast<float>(s);
    }
  return r;
}

// Takes 16 draws from the caller's generator, row by row, so the order of calls decides which
// matrix each test sees. The standard fixes the output of mt19937 but not that of the
// distribution, so values can differ between standard libraries.
Matrix RandomMatrix(std::mt19937& rng) {
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  Matrix m;
  for (auto& row : m.m)
    for (float& v : row) v = dist(rng);
  return m;
}

uint16_t H(float f) { return FloatToHalf(f).bits; }

// ---------------------------------------------------------------------------
// Scalars

TEST(MathScalar, Angle2DCoversZeroToTwoPi) {
  // Angles run from +x towards +y. The last case sits just below the negative x axis, where atan2
  // gives about -pi; adding a full turn must bring it back to +pi.
  struct Case { float x, y, expected; };
  const Case cases[] = {
      {1, 0, 0.0f},          {0, 1, 1.5707964f},  {-1, 0, 3.1415927f},
      {0, -1, 4.712389f},    {1, -1, 5.497787f},  {-1, -1e-30f, 3.1415927f},
  };
  for (const Case& c : cases) {
    float a = Angle2D(c.x, c.y);
    EXPECT_NEAR(a, c.expected, kEps) << c.x << "," << c.y;
    // The tolerance above would let a tiny negative angle pass, so the lower bound is checked
    // separately.
    EXPECT_GE(a, 0.0f);
  }
}

TEST(MathScalar, SignedAngle2DSignAndClamp) {
  // The result is positive when the turn from a to b goes from +x towards +y. Opposite vectors
  // have a zero cross product, which counts as the negative side, hence -pi and not +pi.
  struct Case { Vector2 a, b; float expected; };
  const Case cases[] = {
      {{1, 0}, {0, 1}, 1.5707964f},
      {{0, 1}, {1, 0}, -1.5707964f},
      {{1, 0}, {-1, 0}, -3.1415927f},                 // anti-parallel: negative pi
      {{1, 0}, {0.70710677f, -0.70710677f}, -0.7853982f},
  };
  for (const Case& c : cases) EXPECT_NEAR(SignedAngle2D(c.a, c.b), c.expected, kEps);

  float parallel = SignedAngle2D({1, 0}, {1, 0});
  // Negative zero compares equal to 0.0f, so the sign bit needs its own check. It follows the same
  // rule as the opposite vectors: a zero cross product takes the negative sign.
  EXPECT_EQ(parallel, 0.0f);
  EXPECT_TRUE(std::signbit(parallel));
  // A dot product just above 1 is clamped instead of giving acos's NaN.
  float over = SignedAngle2D({1, 0}, {1.0001f, 0});
  EXPECT_FALSE(std::isnan(over));
  EXPECT_EQ(over, 0.0f);
}

TEST(MathScalar, DirectionQuadrant) {
  // The codes are 0 ahead, 2 to the clockwise side, 4 behind and 6 to the other side, relative to
  // f. The larger component decides: with f (0,1) and d (0.2,5), 5 forward beats 0.2 sideways and
  // gives 0.
  struct Case { Vector2 f, d; int expected; };
  const Case cases[] = {
      {{1, 0}, {1, 0}, 0},   {{1, 0}, {-1, 0}, 4}, {{1, 0}, {0, -1}, 2}, {{1, 0}, {0, 1}, 6},
      {{1, 0}, {1, 1}, 0},   // a tie goes to ahead/behind
      {{1, 0}, {-1, -1}, 4}, {{0, 1}, {1, 0}, 2},  {{0, 1}, {0.2f, 5}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DirectionQuadrant(c.f, c.d), c.expected)
        << "f(" << c.f.x << "," << c.f.y << ") d(" << c.d.x << "," << c.d.y << ")";
}

TEST(MathScalar, ClampOrderAndNaN) {
  EXPECT_EQ(Clamp(5.0f, 0.0f, 10.0f), 5.0f);
  EXPECT_EQ(Clamp(-1.0f, 0.0f, 10.0f), 0.0f);
  EXPECT_EQ(Clamp(11.0f, 0.0f, 10.0f), 10.0f);
  EXPECT_EQ(Clamp(0.0f, 0.0f, 10.0f), 0.0f);
  // With swapped bounds 5 is below the low bound 10, so 10 is returned before the high bound is
  // looked at. Testing high first would return 0.
  EXPECT_EQ(Clamp(5.0f, 10.0f, 0.0f), 10.0f);  // low is tested first
  // Comparisons with NaN are false, so it falls through both tests and comes back unchanged; Clamp
  // can't be used to filter NaN out.
  EXPECT_TRUE(std::isnan(Clamp(kNaN, 0.0f, 1.0f)));
  EXPECT_EQ(Clamp(7, 1, 3), 3);
}

// ---------------------------------------------------------------------------
// Vectors and quaternions

TEST(MathVector, NormalisationKeepsZeroAndMakesUnitLength) {
  // A zero length must skip the division, in the returning and the in-place forms alike, or the
  // components would turn into NaN.
  EXPECT_TRUE(Vector3Equal(Vector3Normalized({0, 0, 0}), Vector3{0, 0, 0}));
  Vector3 z{0, 0, 0};
  Vector3Normalize(z);
  EXPECT_TRUE(Vector3Equal(z, Vector3{0, 0, 0}));
  Vector2 z2 = Vector2Normalized({0, 0});
  EXPECT_EQ(z2.x, 0.0f);
  EXPECT_EQ(z2.y, 0.0f);
  Quaternion zq = QuaternionNormalized({0, 0, 0, 0});
  EXPECT_EQ(zq.w, 0.0f);
  QuaternionNormalize(zq);
  // One NaN component would make the whole sum NaN and fail the comparison, so a single check
  // covers the four components.
  EXPECT_EQ(zq.x + zq.y + zq.z + zq.w, 0.0f);

  Vector3 v{3, 0, 4};
  Vector3Normalize(v);
  ExpectVec3Near(v, {0.6f, 0, 0.8f});
  Vector2 v2 = Vector2Normalized({0, -7});
  EXPECT_NEAR(v2.y, -1.0f, kEps);
  // The length is sqrt(4) = 2, so each component becomes 0.5.
  Quaternion q = QuaternionNormalized({1, 1, 1, 1});
  EXPECT_NEAR(q.x, 0.5f, kEps);
  EXPECT_NEAR(q.w, 0.5f, kEps);
}

TEST(MathVector, DoubleNormalisation) {
  // Whole-number lengths keep the expected values simple: (2,3,6) has length 7 and (-5,12) has
  // length 13.
  double v3[3] = {2, 3, 6};
  Vector3dNormalize(v3);
  EXPECT_DOUBLE_EQ(v3[0], 2.0 / 7.0);
  EXPECT_DOUBLE_EQ(v3[2], 6.0 / 7.0);
  double v2[2] = {-5, 12};
  Vector2dNormalize(v2);
  EXPECT_DOUBLE_EQ(v2[0], -5.0 / 13.0);
  EXPECT_DOUBLE_EQ(v2[1], 12.0 / 13.0);
  double zero[3] = {0, 0, 0};  // no guard in the double forms
  Vector3dNormalize(zero);
  // Here 0/0 gives NaN, unlike the float forms, so a caller must rule out zero length first.
  EXPECT_TRUE(std::isnan(zero[0]));
}

TEST(MathVector, EqualIsExact) {
  EXPECT_TRUE(Vector3Equal({1, 2, 3}, {1, 2, 3}));
  // The z values differ by a single float step, which shows that no tolerance is applied.
  EXPECT_FALSE(Vector3Equal({1, 2, 3}, {1, 2, std::nextafter(3.0f, 4.0f)}));
  EXPECT_FALSE(Vector3Equal({1, 2, 3}, {0, 2, 3}));
  // The comparison is by value and not by bits, so the two zeros are equal.
  EXPECT_TRUE(Vector3Equal({-0.0f, 0, 0}, {0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Matrices

TEST(MathMatrix, MultiplyMatchesReferenceAndAppliesLeftFirst) {
  std::mt19937 rng(7);
  for (int n = 0; n < 50; ++n) {
    Matrix a = RandomMatrix(rng), b = RandomMatrix(rng);
    // Each element sums four products of at most 4 in size, so it stays within 16, where
    // neighbouring floats are about 1e-6 apart. The tolerance leaves room for a few such rounding
    // steps.
    ExpectMatrixNear(MatrixMultiply(a, b), NaiveMultiply(a, b), 1e-5f);
  }
  // Translate by (1, 0, 0), then turn yaw 90: +z goes to +x, so (0,0,0) -> (1,0,0) -> (0,0,-1).
  Matrix translate;
  // A default Matrix is the identity, so setting one element of row 3 makes a pure translation
  // along x.
  translate.m[3][0] = 1.0f;
  Matrix yaw = QuaternionToMatrix(QuaternionFromEulerDegrees(0, 90, 0));
  ExpectVec3Near(Vector3TransformCoord({0, 0, 0}, MatrixMultiply(translate, yaw)), {0, 0, -1});
  // In the reverse order the yaw leaves the origin where it is and the translation then moves it
  // to (1,0,0).
  ExpectVec3Near(Vector3TransformCoord({0, 0, 0}, MatrixMultiply(yaw, translate)), {1, 0, 0});
}

TEST(MathMatrix, MultiplyInPlaceAppendsAndAllowsAliasing) {
  std::mt19937 rng(11);
  Matrix m = RandomMatrix(rng), n = RandomMatrix(rng);
  // The second argument is the destination: n becomes n times m. The expected product has to be
  // computed first, because the call overwrites n.
  Matrix expected = NaiveMultiply(n, m);
  MatrixMultiplyInPlace(m, n);
  ExpectMatrixNear(n, expected, 1e-5f);

  Matrix sq = m;
  Matrix expectedSq = NaiveMultiply(m, m);
  // Both arguments are one object here. Writing result elements before the inputs have been read
  // in full would corrupt the later sums.
  MatrixMultiplyInPlace(sq, sq);
  ExpectMatrixNear(sq, expectedSq, 1e-5f);
}

TEST(MathMatrix, InverseTimesOriginalIsIdentity) {
  std::mt19937 rng(3);
  const Matrix identity;
  int tested = 0;
  for (int n = 0; n < 200; ++n) {
    Matrix m = RandomMatrix(rng);
    Matrix inv = MatrixInverse(m);
    Matrix p = MatrixMultiply(m, inv);
    // Skip badly conditioned draws; the rest must be accurate.
    float worst = 0;
    // std::max keeps its first argument when the second is NaN, so a NaN in the inverse doesn't
    // raise worst. Such a draw is not skipped and goes on to fail the identity checks.
    for (auto& row : inv.m)
      for (float v : row) worst = std::max(worst, std::fabs(v));
    if (worst > 50.0f) continue;
    ++tested;
    ExpectMatrixNear(p, identity, 1e-4f);
    // The product is checked from both sides, as rounding errors differ between them.
    ExpectMatrixNear(MatrixMultiply(inv, m), identity, 1e-4f);
  }
  // Keeps the skip above from hiding a broken inverse: one that returned huge values would leave
  // too few tested draws.
  EXPECT_GT(tested, 150);

  // A rigid transform: the inverse undoes it on points.
  Matrix rt = MatrixFromRotationTranslation(QuaternionFromEulerDegrees(30, 70, -20), {5, -3, 8});
  // MatrixInvert overwrites its argument, so the forward transform is saved for the round trip
  // below.
  Matrix original = rt;
  MatrixInvert(rt);
  Vector3 p{1.5f, 2.5f, -4};
  ExpectVec3Near(Vector3TransformCoord(Vector3TransformCoord(p, original), rt), p, 1e-4f);
  // MatrixInverse leaves its argument alone.
  Matrix copy = original;
  (void)MatrixInverse(copy);
  // A tolerance of zero demands equal values in every element.
  ExpectMatrixNear(copy, original, 0.0f);
}

TEST(MathMatrix, SingularInverseIsNotFinite) {
  // Starts as the identity, so row 0 is (1,0,0,0). Copying it into row 2 makes the determinant
  // zero. Nothing reports the failure except non-finite elements, so a caller that may hold a
  // singular matrix has to look for those.
  Matrix m;
  m.m[2][0] = 1;
  m.m[2][1] = 0;
  m.m[2][2] = 0;  // row 2 equals row 0
  MatrixInvert(m);
  bool anyNonFinite = false;
  for (auto& row : m.m)
    for (float v : row) anyNonFinite |= !std::isfinite(v);
  EXPECT_TRUE(anyNonFinite);
}

TEST(MathMatrix, TransformCoordDividesByW) {
  Matrix m;  // w = z
  m.m[2][3] = 1.0f;
  m.m[3][3] = 0.0f;
  m.m[3][0] = 2.0f;
  // Before the divide the point is x = 4 + 2 = 6, y = 6, z = 2 with w = z = 2, which gives
  // (3,3,1).
  ExpectVec3Near(Vector3TransformCoord({4, 6, 2}, m), {3, 3, 1});
  Matrix t;
  t.m[3][0] = 1;
  t.m[3][1] = 2;
  t.m[3][2] = 3;
  ExpectVec3Near(Vector3TransformCoord({1, 1, 1}, t), {2, 3, 4});
}

TEST(MathMatrix, RotationMatrixLayout) {
  Quaternion q = QuaternionNormalized({0.1f, 0.7f, -0.3f, 0.6f});
  Matrix m = MatrixFromRotationTranslation(q, {7, 8, 9});
  Matrix3 r = QuaternionToMatrix3(q);
  for (int i = 0; i < 3; ++i) {
    // Exact equality means the 3x3 and 4x4 conversions must produce identical floats; rearranging
    // the arithmetic in one of them can break this.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m.m[i][j], r.m[i][j]);
    EXPECT_EQ(m.m[i][3], 0.0f);
  }
  EXPECT_EQ(m.m[3][0], 7.0f);
  EXPECT_EQ(m.m[3][1], 8.0f);
  EXPECT_EQ(m.m[3][2], 9.0f);
  EXPECT_EQ(m.m[3][3], 1.0f);
  Matrix3 back = Matrix3FromMatrix(m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(back.m[i][j], r.m[i][j]);
  Matrix pure = QuaternionToMatrix(q);
  // The plain conversion has to leave the translation row at zero, or Rotate would also shift
  // points.
  EXPECT_EQ(pure.m[3][0] + pure.m[3][1] + pure.m[3][2], 0.0f);
  EXPECT_EQ(pure.m[3][3], 1.0f);
  // Rows are the turned axes and stay orthonormal.
  Vector3 x{r.m[0][0], r.m[0][1], r.m[0][2]}, y{r.m[1][0], r.m[1][1], r.m[1][2]},
      z{r.m[2][0], r.m[2][1], r.m[2][2]};
  ExpectVec3Near(Vector3Cross(x, y), z);
  // Turning +z by q must reproduce row 2, which ties the stored layout to what the transform
  // really does.
  ExpectVec3Near(Rotate({0, 0, 1}, q), z);
}

// ---------------------------------------------------------------------------
// Quaternions and Euler angles

TEST(MathQuaternion, ProductOrderMatchesMatrixProductOrder) {
  const Quaternion pairs[][2] = {
      {QuaternionFromEulerDegrees(0, 90, 0), QuaternionFromEulerDegrees(90, 0, 0)},
      {QuaternionFromEulerDegrees(10, 20, 30), QuaternionFromEulerDegrees(-40, 50, 160)},
      {QuaternionNormalized({0.3f, -0.2f, 0.9f, 0.1f}), QuaternionNormalized({-0.5f, 0.5f, 0.1f, 0.7f})},
  };
  for (const auto& pr : pairs) {
    // Converting first and multiplying after must agree with multiplying first and converting
    // after, with the operands in the same order on both sides.
    Matrix ma = QuaternionToMatrix(pr[0]), mb = QuaternionToMatrix(pr[1]);
    ExpectMatrixNear(QuaternionToMatrix(QuaternionMultiply(pr[0], pr[1])), MatrixMultiply(ma, mb), 1e-5f);
  }
  // The pair does not commute, so the order is really checked: yaw 90 then pitch 90.
  Quaternion yaw = QuaternionFromEulerDegrees(0, 90, 0), pitch = QuaternionFromEulerDegrees(90, 0, 0);
  // Yaw takes +z to +x, and a pitch about x leaves that alone. In the other order pitch takes +z
  // to -y, which the yaw about y then leaves alone.
  ExpectVec3Near(Rotate({0, 0, 1}, QuaternionMultiply(yaw, pitch)), {1, 0, 0});
  ExpectVec3Near(Rotate({0, 0, 1}, QuaternionMultiply(pitch, yaw)), {0, -1, 0});
  ExpectSameRotation(QuaternionMultiply(QuaternionIdentity, yaw), yaw);
}

TEST(MathEuler, YawNinetyTurnsForwardIntoPlusX) {
  Quaternion q = QuaternionFromEulerDegrees(0, 90, 0);
  ExpectVec3Near(Rotate({0, 0, 1}, q), {1, 0, 0});
  ExpectVec3Near(Rotate({0, 1, 0}, q), {0, 1, 0});
  // Started at -1 so that an output the call fails to write shows up, even where the expected
  // angle is 0.
  float pitch = -1, yaw = -1, roll = -1;
  GetEulerAnglesDegrees(QuaternionToMatrix3(q), &pitch, &yaw, &roll);
  EXPECT_NEAR(yaw, 90.0f, 1e-3f);
  EXPECT_NEAR(pitch, 0.0f, 1e-3f);
  EXPECT_NEAR(roll, 0.0f, 1e-3f);
}

TEST(MathEuler, ZeroAnglesGiveIdentityExactly) {
  Quaternion q = QuaternionFromEulerDegrees(0, 0, 0);
  // Exact comparison is possible because the sine of 0 is 0 and the cosine is 1, so no rounding
  // enters.
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 1.0f);
}

TEST(MathEuler, RollThenPitchThenYaw) {
  // Pitch 90 takes +y to +z, then yaw 90 takes +z to +x.
  Quaternion q = QuaternionFromEulerDegrees(90, 90, 0);
  ExpectVec3Near(Rotate({0, 1, 0}, q), {1, 0, 0});
  ExpectVec3Near(Rotate({0, 0, 1}, q), {0, -1, 0});
  // The left factor turns first, so this reads as roll, then pitch, then yaw, although the
  // arguments of QuaternionFromEulerDegrees come in the order pitch, yaw, roll.
  Quaternion composed = QuaternionMultiply(
      QuaternionMultiply(QuaternionFromEulerDegrees(0, 0, 25), QuaternionFromEulerDegrees(-35, 0, 0)),
      QuaternionFromEulerDegrees(0, 60, 0));
  ExpectSameRotation(QuaternionFromEulerDegrees(-35, 60, 25), composed);
}

TEST(MathEuler, YawOnlyRoundTripsThroughQuaternionToEuler) {
  // The values stop short of 180, where +180 and -180 name the same rotation and rounding could
  // choose either sign.
  for (float yaw : {-170.0f, -90.0f, -45.0f, 0.0f, 30.0f, 120.0f, 179.0f}) {
    float p = 1, y = 0, r = 1;
    QuaternionToEuler(QuaternionFromEulerDegrees(0, yaw, 0), &p, &y, &r);
    EXPECT_NEAR(y, yaw, 1e-3f);
    EXPECT_NEAR(p, 0.0f, 1e-3f);
    EXPECT_NEAR(r, 0.0f, 1e-3f);
  }
}

TEST(MathEuler, DecompositionNearTheUpAxisPole) {
  struct Case { float roll; float pitch; };
  // m[1][0] = -sin(roll) for a roll-only rotation.
  const Case cases[] = {{-90.0f, 90.0f}, {90.0f, -90.0f}};
  // With roll -90, m[1][0] is 1 and the rotation is reported as pitch 90 with yaw and roll 0. The
  // angles do not round-trip at this pole, so code that stores and rebuilds them must not expect
  // to. The starting value 7 reveals a yaw or roll that was never written.
  for (const Case& c : cases) {
    Matrix3 m = QuaternionToMatrix3(QuaternionFromEulerDegrees(0, 0, c.roll));
    float p = 0, y = 7, r = 7;
    GetEulerAnglesDegrees(m, &p, &y, &r);
    EXPECT_NEAR(p, c.pitch, 1e-3f);
    EXPECT_NEAR(y, 0.0f, 1e-3f);
    EXPECT_EQ(r, 0.0f);
  }
  // Outputs may be absent.
  float onlyYaw = 0;
  GetEulerAnglesDegrees(QuaternionToMatrix3(QuaternionFromEulerDegrees(0, 45, 0)), nullptr, &onlyYaw, nullptr);
  EXPECT_NEAR(onlyYaw, 45.0f, 1e-3f);
  // Called with its outputs left out; nothing is compared, so this just shows that the defaults
  // are accepted.
  QuaternionToEuler(QuaternionIdentity);
}

TEST(MathQuaternion, FromMatrixRoundTripsOnEveryBranch) {
  std::vector<Quaternion> qs = {
      QuaternionIdentity,
      {1, 0, 0, 0},  // 180 degrees about x, y and z: trace -1, one branch per axis
      {0, 1, 0, 0},
      {0, 0, 1, 0},
      QuaternionNormalized({0.7f, 0.1f, -0.1f, 0.05f}),
      QuaternionFromEulerDegrees(170, 10, -160),
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1, 1);
  // A braced list evaluates left to right, so the four draws fill x, y, z and w in a fixed order.
  for (int i = 0; i < 40; ++i) qs.push_back(QuaternionNormalized({dist(rng), dist(rng), dist(rng), dist(rng)}));
  for (const Quaternion& q : qs) {
    // The trace of the 3x3 part is 4w*w - 1, so a small w leads away from the positive-trace case.
    // The way back may return -q, which is why the comparison ignores sign.
    ExpectSameRotation(QuaternionFromMatrix(QuaternionToMatrix(q)), q);
    ExpectSameRotation(QuaternionFromMatrix3(QuaternionToMatrix3(q)), q);
  }
}

TEST(MathQuaternion, FromAxesBuildsRowsUpCrossForwardUpForward) {
  // The first argument is forward and the second is up. Their lengths of 5 and 3 must not matter:
  // forward along +x is simply yaw 90.
  Quaternion q = QuaternionFromAxes({5, 0, 0}, {0, 3, 0});
  ExpectSameRotation(q, QuaternionFromEulerDegrees(0, 90, 0));
  ExpectSameRotation(QuaternionFromAxes({0, 0, 1}, {0, 1, 0}), QuaternionIdentity);

  Vector3 f = Vector3Normalized({1, -1, 2});
  // Crossing forward with the sideways vector gives an up vector perpendicular to f, so the rows
  // can match f and u exactly within tolerance.
  Vector3 u = Vector3Normalized(Vector3Cross(f, Vector3Cross({0, 1, 0}, f)));
  Matrix3 m = QuaternionToMatrix3(QuaternionFromAxes(f * 3.0f, u * 0.5f));
  ExpectVec3Near({m.m[2][0], m.m[2][1], m.m[2][2]}, f);
  ExpectVec3Near({m.m[1][0], m.m[1][1], m.m[1][2]}, u);
  ExpectVec3Near({m.m[0][0], m.m[0][1], m.m[0][2]}, Vector3Cross(u, f));
}

TEST(MathQuaternion, LerpAxes) {
  Quaternion a = QuaternionFromEulerDegrees(0, 0, 0), b = QuaternionFromEulerDegrees(0, 90, 0);
  // QuaternionLerpAxes writes its result into the first argument, so q is reset to the start
  // before each call.
  Quaternion q = a;
  QuaternionLerpAxes(q, b, 0.5f);
  // Halfway is a point where blending directions and blending angles agree: (0,0,1) and (1,0,0)
  // average to (0.5,0,0.5), which points along yaw 45. Other fractions need not match an even
  // split of the angle.
  ExpectSameRotation(q, QuaternionFromEulerDegrees(0, 45, 0));
  q = a;
  QuaternionLerpAxes(q, b, 0.0f);
  ExpectSameRotation(q, a);
  q = a;
  QuaternionLerpAxes(q, b, 1.0f);
  ExpectSameRotation(q, b);
  Quaternion c = QuaternionFromEulerDegrees(20, -40, 10);
  q = c;
  QuaternionLerpAxes(q, c, 0.3f);
  ExpectSameRotation(q, c, 1e-4f);
}

// ---------------------------------------------------------------------------
// Geometry

TEST(MathGeometry, ClipCodeBits) {
  // Half extents of a box centred on the origin. The comparisons are strict, so a point on a face
  // sets no bit. In the last case -2 < -1, 5 > 2 and 9 > 3 set three bits together.
  const Vector3 e{1, 2, 3};
  struct Case { Vector3 p; uint32_t code; };
  const Case cases[] = {
      {{0, 0, 0}, 0},
      {{1, 2, 3}, 0},  // on the faces: inside
      {{-1.5f, 0, 0}, CLIP_NEG_X},
      {{0, -2.5f, 0}, CLIP_NEG_Y},
      {{0, 0, -4}, CLIP_NEG_Z},
      {{1.5f, 0, 0}, CLIP_POS_X},
      {{0, 3, 0}, CLIP_POS_Y},
      {{0, 0, 4}, CLIP_POS_Z},
      {{-2, 5, 9}, CLIP_NEG_X | CLIP_POS_Y | CLIP_POS_Z},
  };
  for (const Case& c : cases) EXPECT_EQ(ClipCode(e, c.p), c.code) << c.p.x << "," << c.p.y << "," << c.p.z;
  EXPECT_EQ(CLIP_NEG_X, 1u);
  EXPECT_EQ(CLIP_POS_Z, 32u);
}

TEST(MathGeometry, PointInBoxIncludesBounds) {
  const Vector3 mn{-1, 0, 2}, mx{1, 4, 3};
  // The maximum comes before the minimum here, as in SegmentIntersectsBox and PointBoxDistanceSq,
  // while GetBounds, GetBoxCorners and BoxesIntersect take the minimum first. Both are Vector3, so
  // the compiler won't catch a swap.
  EXPECT_TRUE(PointInBox({0, 2, 2.5f}, mx, mn));
  EXPECT_TRUE(PointInBox(mn, mx, mn));
  EXPECT_TRUE(PointInBox(mx, mx, mn));
  EXPECT_FALSE(PointInBox({1.001f, 2, 2.5f}, mx, mn));
  EXPECT_FALSE(PointInBox({0, -0.1f, 2.5f}, mx, mn));
  EXPECT_FALSE(PointInBox({0, 2, 3.5f}, mx, mn));
}

TEST(MathGeometry, GetBoundsStartsFromTheFirstPoint) {
  struct Case { std::vector<Vector3> pts; Vector3 mn, mx; };
  // The large coordinates would expose bounds started from a fixed limit: a minimum that began at
  // 100000 could never rise to 200000.
  const Case cases[] = {
      {{{200000, 0, 0}}, {200000, 0, 0}, {200000, 0, 0}},
      {{{-300000, -200000, 150000}, {-250000, -400000, 120000}}, {-300000, -400000, 120000}, {-250000, -200000, 150000}},
      {{{1, 5, -2}, {-3, 2, 8}, {0, 9, 1}}, {-3, 2, -2}, {1, 9, 8}},
  };
  for (const Case& c : cases) {
    Vector3 mn, mx;
    GetBounds(c.pts.size(), c.pts.data(), mn, mx);
    EXPECT_TRUE(Vector3Equal(mn, c.mn));
    EXPECT_TRUE(Vector3Equal(mx, c.mx));
  }
  Vector3 untouchedMin{7, 7, 7}, untouchedMax{8, 8, 8};
  // With a count of zero the pointer is not read and the outputs keep their old values, so a
  // caller must set them beforehand if the list can be empty.
  GetBounds(0, nullptr, untouchedMin, untouchedMax);
  EXPECT_TRUE(Vector3Equal(untouchedMin, Vector3{7, 7, 7}));
  EXPECT_TRUE(Vector3Equal(untouchedMax, Vector3{8, 8, 8}));
}

TEST(MathGeometry, GetBoundsStridedReadsEveryStrideBytes) {
  // The huge uv values are bait. A wrong stride or a read beyond the three position floats would
  // pull 1e9 into the bounds.
  struct Vertex { float pos[3]; uint32_t colour; float uv[2]; };
  const Vertex verts[] = {
      {{1, 2, 3}, 0xFFFFFFFF, {-1e9f, 1e9f}},
      {{-4, 6, 0}, 0, {-1e9f, 1e9f}},
      {{2, -1, 5}, 0, {-1e9f, 1e9f}},
  };
  Vector3 mn, mx;
  GetBoundsStrided(sizeof(Vertex), 3, verts, mn, mx);
  EXPECT_TRUE(Vector3Equal(mn, Vector3{-4, -1, 0}));
  EXPECT_TRUE(Vector3Equal(mx, Vector3{2, 6, 5}));
  GetBoundsStrided(sizeof(Vertex), 1, &verts[1], mn, mx);
  EXPECT_TRUE(Vector3Equal(mn, Vector3{-4, 6, 0}));
  EXPECT_TRUE(Vector3Equal(mx, Vector3{-4, 6, 0}));
}

TEST(MathGeometry, BoxCornersFollowIndexBits) {
  // Bit 0 of the index chooses the maximum x, bit 1 the maximum y and bit 2 the maximum z. Index 5
  // is binary 101, giving (10,1,12).
  Vector3 c[8];
  GetBoxCorners({0, 1, 2}, {10, 11, 12}, c);
  EXPECT_TRUE(Vector3Equal(c[0], Vector3{0, 1, 2}));
  EXPECT_TRUE(Vector3Equal(c[1], Vector3{10, 1, 2}));
  EXPECT_TRUE(Vector3Equal(c[2], Vector3{0, 11, 2}));
  EXPECT_TRUE(Vector3Equal(c[4], Vector3{0, 1, 12}));
  EXPECT_TRUE(Vector3Equal(c[5], Vector3{10, 1, 12}));
  EXPECT_TRUE(Vector3Equal(c[7], Vector3{10, 11, 12}));
}

TEST(MathGeometry, SegmentIntersectsBox) {
  const Vector3 mn{-1, -1, -1}, mx{1, 1, 1};
  struct Case { const char* name; Vector3 s, e; bool hit; float t; };
  // On a hit t is the fraction of the segment at entry, or 0 when it starts inside. From y 5 to -5
  // the face at 1 is reached after 4 of 10 units, so 0.4. The corner case leaves the y range at
  // 0.2 but enters the x range at 0.4, so it misses although both ranges overlap the segment's
  // extent.
  const Case cases[] = {
      {"inside to outside", {0, 0, 0}, {5, 0, 0}, true, 0.0f},
      {"fully inside", {0.2f, 0, 0}, {-0.2f, 0.5f, 0}, true, 0.0f},
      {"through along x", {-3, 0, 0}, {3, 0, 0}, true, 1.0f / 3.0f},
      {"entering from +y", {0, 5, 0}, {0, -5, 0}, true, 0.4f},
      {"beyond one face", {2, -5, 0}, {3, 5, 0}, false, 0},
      {"stops short", {-3, 0, 0}, {-1.5f, 0, 0}, false, 0},
      {"ends on a face", {3, 0, 0}, {1, 0, 0}, true, 1.0f},
      {"grazes an edge", {-3, 1, 0}, {3, 1, 0}, true, 1.0f / 3.0f},
      {"passes a corner", {-2, 0.5f, 0}, {0.5f, 3, 0}, false, 0},
      {"diagonal through", {-2, -2, -2}, {2, 2, 2}, true, 0.25f},
  };
  for (const Case& c : cases) {
    float t = -7;
    EXPECT_EQ(SegmentIntersectsBox(mx, mn, c.s, c.e, &t), c.hit) << c.name;
    if (c.hit) {
      EXPECT_NEAR(t, c.t, kEps) << c.name;
    } else {
      EXPECT_EQ(t, -7.0f) << c.name;  // t is left alone on a miss
    }
    // The output pointer may be omitted, and the answer must not depend on it.
    EXPECT_EQ(SegmentIntersectsBox(mx, mn, c.s, c.e), c.hit) << c.name;
  }
  // An off-centre box.
  float t = -1;
  EXPECT_TRUE(SegmentIntersectsBox({12, 14, 16}, {10, 10, 10}, {11, 12, 0}, {11, 12, 20}, &t));
  EXPECT_NEAR(t, 0.5f, kEps);
  EXPECT_FALSE(SegmentIntersectsBox({12, 14, 16}, {10, 10, 10}, {0, 0, 0}, {20, 0, 0}));
}

TEST(MathGeometry, BoxesIntersectIsAnIntervalOverlapTest) {
  struct Box { Vector3 mn, mx; };
  struct Case { const char* name; Box a, b; bool expected; };
  // In the crossing cases neither box has a corner inside the other, so a test based on corners
  // would miss them. Touching faces count as overlap.
  const Case cases[] = {
      {"plus-shaped crossing", {{0, 4, 0}, {10, 6, 1}}, {{4, 0, 0}, {6, 10, 1}}, true},
      {"3d cross of bars", {{-5, -1, -1}, {5, 1, 1}}, {{-1, -1, -5}, {1, 1, 5}}, true},
      {"corner inside", {{0, 0, 0}, {2, 2, 2}}, {{1, 1, 1}, {3, 3, 3}}, true},
      {"contained", {{0, 0, 0}, {10, 10, 10}}, {{2, 2, 2}, {3, 3, 3}}, true},
      {"identical", {{0, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {1, 1, 1}}, true},
      {"faces touching", {{0, 0, 0}, {1, 1, 1}}, {{1, 0, 0}, {2, 1, 1}}, true},
      {"apart on x", {{0, 0, 0}, {1, 1, 1}}, {{1.01f, 0, 0}, {2, 1, 1}}, false},
      {"apart on z only", {{0, 0, 0}, {1, 1, 1}}, {{0, 0, 2}, {1, 1, 3}}, false},
      {"crossing in xy, apart in z", {{0, 4, 0}, {10, 6, 1}}, {{4, 0, 2}, {6, 10, 3}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoxesIntersect(c.a.mn, c.a.mx, c.b.mn, c.b.mx), c.expected) << c.name;
    EXPECT_EQ(BoxesIntersect(c.b.mn, c.b.mx, c.a.mn, c.a.mx), c.expected) << c.name << " (swapped)";
  }
}

TEST(MathGeometry, PointBoxDistanceSq) {
  const Vector3 mn{-1, -1, -1}, mx{1, 1, 1};
  EXPECT_EQ(PointBoxDistanceSq(mx, mn, {0, 0.5f, -1}), 0.0f);
  EXPECT_FLOAT_EQ(PointBoxDistanceSq(mx, mn, {3, 0, 0}), 4.0f);
  // Each axis adds its squared excess beyond the box: 2*2 + 2*2 = 8. An axis within the range adds
  // nothing, and so inside points give 0.
  EXPECT_FLOAT_EQ(PointBoxDistanceSq(mx, mn, {3, -3, 0}), 8.0f);
  EXPECT_FLOAT_EQ(PointBoxDistanceSq(mx, mn, {2, 2, 2}), 3.0f);
}

TEST(MathGeometry, SegmentSphereIntersect) {
  struct Case { const char* name; Vector3 s, e, c; float r, expected; };
  // The result is where the line first meets the sphere, as a fraction of the segment, or -1 when
  // it misses. It is not limited to the segment: starting at the centre with length 10 and radius
  // 1 gives -0.1, and a hit past the end gives 4. Callers have to check for 0 to 1 themselves.
  const Case cases[] = {
      {"through the centre", {-5, 0, 0}, {5, 0, 0}, {0, 0, 0}, 1, 0.4f},
      {"miss", {-5, 2, 0}, {5, 2, 0}, {0, 0, 0}, 1, -1.0f},
      {"tangent", {-5, 1, 0}, {5, 1, 0}, {0, 0, 0}, 1, 0.5f},
      {"starts inside", {0, 0, 0}, {10, 0, 0}, {0, 0, 0}, 1, -0.1f},
      {"beyond the end", {0, 0, 0}, {1, 0, 0}, {5, 0, 0}, 1, 4.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(SegmentSphereIntersect(c.s, c.e, c.c, c.r), c.expected, kEps) << c.name;
}

// ---------------------------------------------------------------------------
// Colours

TEST(MathColour, ColorToRGBA32UsesThe254Scale) {
  struct Case { Vector4 c; uint32_t r, g, b, a; };
  // Channels are clamped to 0..1, scaled by 254 and truncated: 0.25 * 254 = 63.5 becomes 63. NaN
  // turns into 0, so it never reaches the integer conversion.
  const Case cases[] = {
      {{1, 0.5f, 0, 2}, 254, 127, 0, 254},
      {{0, 0, 0, 0}, 0, 0, 0, 0},
      {{-1, 0.999f, 0.004f, 1}, 0, 253, 1, 254},
      {{kNaN, kInf, -kInf, 0.25f}, 0, 254, 0, 63},
  };
  for (const Case& c : cases) {
    uint32_t v = ColorToRGBA32(c.c);
    EXPECT_EQ(v & 0xFF, c.r);
    EXPECT_EQ((v >> 8) & 0xFF, c.g);
    EXPECT_EQ((v >> 16) & 0xFF, c.b);
    EXPECT_EQ(v >> 24, c.a);
  }
  // Red is the low byte and alpha the high one: FE, 00, 7F, FE from the top are alpha, blue,
  // green, red.
  EXPECT_EQ(ColorToRGBA32({1, 0.5f, 0, 2}), 0xFE007FFEu);
}

// ---------------------------------------------------------------------------
// Half floats

TEST(MathHalf, FloatToHalfTable) {
  struct Case { float f; uint16_t h; };
  // Ties go away from zero and not to even: 1 + 2^-11 lies midway between 0x3C00 and 0x3C01 and
  // takes the odd one. The value 65520 is midway between 65504 and 65536, so it becomes infinity
  // while 65519 does not.
  const Case cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.5f, 0x3800},
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},
      {65520.0f, 0x7C00},  // rounds up past the largest half
      {1e6f, 0x7C00},
      {-1e6f, 0xFC00},
      {kInf, 0x7C00},
      {-kInf, 0xFC00},
      {0.0f, 0x0000},
      {-0.0f, 0x0000},
      {1e-10f, 0x0000},
      {-1e-10f, 0x8000},   // tiny values keep their sign
      {-1e-45f, 0x8000},   // float denormal
      {std::ldexp(1.0f, -24), 0x0001},
      {std::ldexp(1.0f, -25), 0x0001},  // half of the smallest denormal rounds up
      {std::ldexp(1.0f, -26), 0x0000},
      {-std::ldexp(1.0f, -24), 0x8001},
      {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
      {std::ldexp(1023.0f, -24), 0x03FF},
      {std::ldexp(2047.0f, -25), 0x0400},  // denormal rounding carries into the exponent
      {1.0f + std::ldexp(1.0f, -11), 0x3C01},  // a tie rounds up
      {std::bit_cast<float>(0x3FFFFFFFu), 0x4000},  // mantissa carry into the exponent
      {std::ldexp(1.0f, 15), 0x7800},
  };
  for (const Case& c : cases) EXPECT_EQ(H(c.f), c.h) << std::hexfloat << c.f;
}

TEST(MathHalf, NaNsStayNaNs) {
  // 0x7F800001 has just its lowest mantissa bit set. Dropping the 13 bits a half can't hold would
  // leave a zero mantissa, which means infinity, so the conversion has to keep some bit set.
  for (uint32_t bits : {0x7FC00000u, 0x7F800001u, 0xFFC00000u, 0x7FFFE000u}) {
    uint16_t h = H(std::bit_cast<float>(bits));
    EXPECT_EQ(h & 0x7C00, 0x7C00) << std::hex << bits;
    EXPECT_NE(h & 0x03FF, 0) << std::hex << bits;
    EXPECT_EQ(h & 0x8000, (bits >> 16) & 0x8000) << std::hex << bits;
  }
  EXPECT_EQ(FloatToHalfSlow(std::bit_cast<float>(0x7FC00000u)).bits, 0x7E00);
}

TEST(MathHalf, HalfToFloatTable) {
  struct Case { uint16_t h; float f; };
  const Case cases[] = {
      {0x3C00, 1.0f},        {0xC000, -2.0f},       {0x7BFF, 65504.0f},
      {0x0001, std::ldexp(1.0f, -24)},  {0x03FF, std::ldexp(1023.0f, -24)},
      {0x0400, std::ldexp(1.0f, -14)},  {0x8001, -std::ldexp(1.0f, -24)},
      {0x7C00, kInf},        {0xFC00, -kInf},       {0x3555, 0.333251953125f},
  };
  for (const Case& c : cases) EXPECT_EQ(HalfToFloat(Half{c.h}), c.f) << std::hex << c.h;
  // Unpacking keeps the sign of zero, while packing drops it, as the round-trip test below allows
  // for.
  float negZero = HalfToFloat(Half{0x8000});
  EXPECT_EQ(negZero, 0.0f);
  EXPECT_TRUE(std::signbit(negZero));
  EXPECT_TRUE(std::isnan(HalfToFloat(Half{0x7E00})));
  EXPECT_EQ(std::bit_cast<uint32_t>(HalfToFloat(Half{0x7E01})), 0x7FC02000u);
}

TEST(MathHalf, EveryHalfRoundTrips) {
  // The counter is wider than 16 bits because a uint16_t would wrap from 0xFFFF to 0 and the loop
  // would never end.
  for (uint32_t i = 0; i < 0x10000; ++i) {
    const uint16_t h = static_cast<uint16_t>(i);
    const bool isNaN = (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0;
    const uint16_t back = FloatToHalf(HalfToFloat(Half{h})).bits;
    if (isNaN) {
      // A NaN must stay a NaN, but its mantissa bits may change on the way.
      EXPECT_TRUE((back & 0x7C00) == 0x7C00 && (back & 0x03FF) != 0) << std::hex << h;
    } else if (h == 0x8000) {
      EXPECT_EQ(back, 0x0000);  // zero of either sign packs as +0
    } else {
      ASSERT_EQ(back, h) << std::hex << h;
    }
  }
}

// Nearest half by search over the exact half values, ties away from zero.
uint16_t ReferenceHalf(float f) {
  const uint16_t sign = std::signbit(f) ? 0x8000 : 0;
  const double a = std::fabs(static_cast<double>(f));
  // 65520 is halfway from the largest half, 65504, to the next step, 65536, so from there on the
  // result is infinity.
  if (a >= 65520.0) return sign | 0x7C00;
  // The search works because positive half patterns, read as integers, rise in the same order as
  // their values. The value of lo never exceeds a, starting from 0.
  uint16_t lo = 0, hi = 0x7BFF;  // largest half whose value is <= a
  while (lo < hi) {
    // Rounding the midpoint up is needed for progress: with hi = lo + 1 a rounded-down midpoint
    // would equal lo and loop forever. It also keeps mid at 1 or more, so mid - 1 can't wrap.
    uint16_t mid = static_cast<uint16_t>((lo + hi + 1) / 2);
    if (static_cast<double>(HalfToFloat(Half{mid})) <= a) lo = mid; else hi = mid - 1;
  }
  double below = HalfToFloat(Half{lo});
  uint16_t result = lo;
  // The largest finite half has no finite neighbour above. Inputs that reach it are below 65520
  // and so are nearer to 65504.
  if (lo < 0x7BFF) {
    double above = HalfToFloat(Half{static_cast<uint16_t>(lo + 1)});
    // The equal case takes the upper value. For a = 2^-25, lo is 0 and both neighbours are 2^-25
    // away, so the result is 0x0001.
    if (above - a <= a - below) result = static_cast<uint16_t>(lo + 1);
  }
  return sign | result;
}

TEST(MathHalf, FloatToHalfMatchesNearestHalfAcrossTheFloatRange) {
  int checked = 0;
  // A 64-bit counter can pass 0xFFFFFFFF and end the loop, where a 32-bit one would wrap. The step
  // gives about 1.05 million samples, and as it is not a power of two the low mantissa bits vary
  // too.
  for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 4099) {
    const float f = std::bit_cast<float>(static_cast<uint32_t>(bits));
    // Zero is left out because the reference keeps the sign of -0 while FloatToHalf packs it as
    // +0.
    if (std::isnan(f) || f == 0.0f) continue;
    ASSERT_EQ(H(f), ReferenceHalf(f)) << std::hexfloat << f;
    ++checked;
  }
  EXPECT_GT(checked, 1000000);
}

TEST(MathHalf, AddSubtractAndVector) {
  Half h = FloatToHalf(1.0f);
  HalfAdd(h, 0.5f);
  // The half is updated in place: 1 + 0.5 = 1.5 is 0x3E00, then 1.5 - 2 = -0.5 is 0xB800.
  EXPECT_EQ(h.bits, 0x3E00);
  HalfSubtract(h, 2.0f);
  EXPECT_EQ(h.bits, 0xB800);
  Half v[3];
  Vector3ToHalf3({1.0f, -2.0f, 65520.0f}, v);
  EXPECT_EQ(v[0].bits, 0x3C00);
  EXPECT_EQ(v[1].bits, 0xC000);
  EXPECT_EQ(v[2].bits, 0x7C00);
}

// ---------------------------------------------------------------------------
// Random numbers

TEST(MathRandom, UnitAndSignedFollowTheProductOfTwoDraws) {
  Platform::SRand(1234);
  std::vector<uint32_t> expected;
  for (int i = 0; i < 100; ++i) {
    // Unsigned operands make an overflowing product wrap in a defined way before the remainder is
    // taken; signed ones would not.
    uint32_t r1 = static_cast<uint32_t>(Platform::Rand());
    uint32_t r2 = static_cast<uint32_t>(Platform::Rand());
    expected.push_back((r1 * r2) % 10000u);
  }
  // Seeding again replays the same draws. Both functions must consume exactly two per call, or the
  // expected values would slip out of step, above all at the switch from RandomUnit to
  // RandomSigned.
  Platform::SRand(1234);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(RandomUnit(), static_cast<float>(expected[i]) * 0.0001f);
  for (int i = 50; i < 100; ++i) EXPECT_EQ(RandomSigned(), static_cast<float>(expected[i]) * 0.0002f - 1.0f);
}

TEST(MathRandom, NeverReachOne) {
  Platform::SRand(99);
  // Each extreme starts at the opposite end of its range, so that the first draws replace it.
  float maxUnit = 0, minUnit = 1, maxSigned = -1, minSigned = 1;
  for (int i = 0; i < 200000; ++i) {
    float u = RandomUnit();
    float s = RandomSigned();
    ASSERT_LT(u, 1.0f);
    ASSERT_LT(s, 1.0f);
    ASSERT_GE(u, 0.0f);
    ASSERT_GE(s, -1.0f);
    maxUnit = std::max(maxUnit, u);
    minUnit = std::min(minUnit, u);
    maxSigned = std::max(maxSigned, s);
    minSigned = std::min(minSigned, s);
  }
  // The whole range is reached, top step included.
  EXPECT_EQ(maxUnit, 9999.0f * 0.0001f);
  EXPECT_EQ(minUnit, 0.0f);
  EXPECT_EQ(maxSigned, 9999.0f * 0.0002f - 1.0f);
  EXPECT_EQ(minSigned, -1.0f);
}

// ---------------------------------------------------------------------------
// Clock counts

TEST(MathTime, MicrosecondConversions) {
  EXPECT_FLOAT_EQ(MicrosecondsToSeconds(1500000), 1.5f);
  EXPECT_EQ(MicrosecondsToSeconds(0), 0.0f);
  // Read as signed, this pattern would be -1 and give a negative time; unsigned it is about 1.8e19
  // microseconds.
  EXPECT_GT(MicrosecondsToSeconds(0xFFFFFFFFFFFFFFFFull), 1.8e13f);  // read as unsigned

  struct Case { uint64_t duration; float seconds; bool reach, exceed; };
  const Case cases[] = {
      {100000, 0.1f, true, false},
      {99999, 0.1f, false, false},
      {100001, 0.1f, true, true},
      {0, 0.0f, true, false},
      {2000000, 1.0f, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MicrosecondsReach(c.duration, c.seconds), c.reach) << c.duration;
    EXPECT_EQ(MicrosecondsExceed(c.duration, c.seconds), c.exceed) << c.duration;
  }
}

}  // namespace
}  // namespace Corvane
