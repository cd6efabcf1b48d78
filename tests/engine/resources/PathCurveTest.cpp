// The key curve: step, linear and cubic segments, tangents of open and closed
// curves, ordering of keys by time and the ends of the curve.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/resources/PathCurve.h"

using namespace Corvane;

namespace {

PathCurveKey Key(float t, Vector3 p, int32_t type, Vector3 tangent = Vector3()) {
  PathCurveKey key;
  key.fTime = t;
  key.vPoint = p;
  key.vTangent = tangent;
  key.iType = type;
  return key;
}

void ExpectNear(const Vector3& a, const Vector3& b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

Vector3 Bezier(Vector3 pa, Vector3 ta, Vector3 pb, Vector3 tb, float c) {
  const float u = 1.0f - c;
  const Vector3 c1 = pa + ta;
  const Vector3 c2 = pb - tb;
  return Vector3(pa.x * u * u * u + c1.x * 3 * u * u * c + c2.x * 3 * u * c * c + pb.x * c * c * c,
                 pa.y * u * u * u + c1.y * 3 * u * u * c + c2.y * 3 * u * c * c + pb.y * c * c * c,
                 pa.z * u * u * u + c1.z * 3 * u * u * c + c2.z * 3 * u * c * c + pb.z * c * c * c);
}

TEST(PathCurve, ANewOrClearedCurveIsLinearByDefaultChangedAndWithoutSegment) {
  PathCurve curve;
  EXPECT_EQ(curve.GetDefaultKeyType(), PathCurve::KEY_LINEAR);
  curve.SetDefaultKeyType(PathCurve::KEY_CUBIC);
  curve.Keys().push_back(Key(0, {1, 2, 3}, 1));
  curve.Keys().push_back(Key(1, {2, 2, 3}, 1));
  curve.ComputeTangents();
  Vector3 out;
  ASSERT_TRUE(curve.GetPoint(0.5f, out));
  EXPECT_EQ(curve.GetCachedSegment(), 0);
  EXPECT_FALSE(curve.IsChanged());
  curve.Clear();
  EXPECT_TRUE(curve.Keys().empty());
  EXPECT_EQ(curve.GetDefaultKeyType(), PathCurve::KEY_LINEAR);
  EXPECT_EQ(curve.GetCachedSegment(), -1);
  EXPECT_TRUE(curve.IsChanged());
}

TEST(PathCurve, WithoutKeysThePointIsNotWritten) {
  PathCurve curve;
  Vector3 out(7, 8, 9);
  EXPECT_FALSE(curve.GetPoint(0.5f, out));
  ExpectNear(out, {7, 8, 9});
}

TEST(PathCurve, SegmentsBlendByTheTypeOfTheirFirstKey) {
  struct Case {
    int32_t type;
    float t;
    Vector3 expected;
  };
  const Vector3 pa(0, 0, 0), pb(8, 4, 0);
  const Vector3 ta(4, 0, 0), tb(0, 4, 0);
  const Case cases[] = {
      {PathCurve::KEY_STEP, 0.25f, pa},
      {PathCurve::KEY_STEP, 0.99f, pa},
      {PathCurve::KEY_LINEAR, 0.25f, {2, 1, 0}},
      {PathCurve::KEY_LINEAR, 0.75f, {6, 3, 0}},
      {PathCurve::KEY_CUBIC, 0.25f, Bezier(pa, ta, pb, tb, 0.25f)},
      {PathCurve::KEY_CUBIC, 0.5f, Bezier(pa, ta, pb, tb, 0.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " t " << c.t);
    PathCurve curve;
    curve.Keys().push_back(Key(0, pa, c.type, ta));
    curve.Keys().push_back(Key(1, pb, c.type, tb));
    Vector3 out;
    ASSERT_TRUE(curve.GetPoint(c.t, out));
    ExpectNear(out, c.expected);
  }
  // The cubic leaves the straight line: its tangents bend it.
  const Vector3 mid = Bezier(pa, ta, pb, tb, 0.5f);
  EXPECT_GT(std::fabs(mid.x - 4.0f) + std::fabs(mid.y - 2.0f), 0.1f);
}

TEST(PathCurve, TheEndsGiveTheFirstAndLastPoints) {
  PathCurve curve;
  curve.Keys().push_back(Key(0.2f, {1, 0, 0}, 1));
  curve.Keys().push_back(Key(0.6f, {2, 0, 0}, 1));
  curve.Keys().push_back(Key(0.9f, {3, 0, 0}, 1));
  curve.ComputeTangents();
  const struct {
    float t;
    float x;
  } cases[] = {{-5.0f, 1},    {0.0f, 1}, {0.2f, 1}, {0.4f, 1.5f}, {0.6f, 2},
               {0.75f, 2.5f}, {0.9f, 3}, {1.0f, 3}, {50.f, 3},    {std::numeric_limits<float>::quiet_NaN(), 1}};
  for (const auto& c : cases) {
    Vector3 out;
    ASSERT_TRUE(curve.GetPoint(c.t, out));
    EXPECT_NEAR(out.x, c.x, 1e-5f) << "t " << c.t;
  }
}

TEST(PathCurve, TheCachedSegmentNeverAnswersForAnotherSegment) {
  PathCurve curve;
  for (int i = 0; i < 6; ++i) curve.Keys().push_back(Key(static_cast<float>(i), {static_cast<float>(i * i), 0, 0}, 1));
  curve.ComputeTangents();
  // Back and forth across segments: each answer is the linear blend of its own segment.
  for (float t : {4.5f, 0.5f, 3.25f, 3.75f, 1.0f, 4.99f, 0.01f}) {
    const int a = static_cast<int>(t);
    const float c = t - a;
    Vector3 out;
    ASSERT_TRUE(curve.GetPoint(t, out));
    EXPECT_NEAR(out.x, a * a + ((a + 1) * (a + 1) - a * a) * c, 1e-4f) << t;
    EXPECT_EQ(curve.GetCachedSegment(), a);
  }
}

TEST(PathCurve, AChangedCurveSortsItsKeysByTime) {
  PathCurve curve;
  curve.Keys().push_back(Key(1.0f, {10, 0, 0}, 1));
  curve.Keys().push_back(Key(0.0f, {0, 0, 0}, 1));
  curve.Keys().push_back(Key(0.5f, {2, 0, 0}, 1));
  curve.MarkChanged();
  curve.ComputeTangents();
  ASSERT_EQ(curve.Keys().size(), 3u);
  EXPECT_FLOAT_EQ(curve.Keys()[0].fTime, 0.0f);
  EXPECT_FLOAT_EQ(curve.Keys()[1].fTime, 0.5f);
  EXPECT_FLOAT_EQ(curve.Keys()[2].fTime, 1.0f);
  Vector3 out;
  ASSERT_TRUE(curve.GetPoint(0.75f, out));
  EXPECT_NEAR(out.x, 6.0f, 1e-5f);
}

TEST(PathCurve, OpenCurveTangents) {
  PathCurve curve;
  const Vector3 p[] = {{0, 0, 0}, {4, 0, 0}, {4, 8, 0}, {0, 8, 4}};
  for (int i = 0; i < 4; ++i) curve.Keys().push_back(Key(i / 3.0f, p[i], 2, {9, 9, 9}));
  curve.MarkChanged();
  curve.ComputeTangents();
  const auto& k = curve.Keys();
  ExpectNear(k[0].vTangent, (p[1] - p[0]) * 0.25f);
  ExpectNear(k[1].vTangent, (p[2] - p[0]) * 0.25f);
  ExpectNear(k[2].vTangent, (p[3] - p[1]) * 0.25f);
  ExpectNear(k[3].vTangent, (p[3] - p[2]) * 0.25f);
}

TEST(PathCurve, ClosedCurveTangentsJoinAtTheSeam) {
  PathCurve curve;
  const Vector3 p[] = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}};
  for (int i = 0; i < 5; ++i) curve.Keys().push_back(Key(i / 4.0f, p[i], 2));
  curve.MarkChanged();
  curve.ComputeTangents();
  const auto& k = curve.Keys();
  const Vector3 seam = (p[1] - p[3]) * 0.25f;  // (1, -1, 0)
  ExpectNear(k[0].vTangent, seam);
  ExpectNear(k[4].vTangent, seam);
  ExpectNear(k[2].vTangent, (p[3] - p[1]) * 0.25f);
  // The curve leaves and re-enters the seam in the same direction: just
  // after the start and just before the end the steps point the same way.
  Vector3 a, b, c, d;
  ASSERT_TRUE(curve.GetPoint(0.0f, a));
  ASSERT_TRUE(curve.GetPoint(0.001f, b));
  ASSERT_TRUE(curve.GetPoint(0.999f, c));
  ASSERT_TRUE(curve.GetPoint(1.0f, d));
  const Vector3 out = b - a, in = d - c;
  const float cosine = Vector3Dot(out, in) / (Vector3Length(out) * Vector3Length(in));
  EXPECT_GT(cosine, 0.999f);
}

TEST(PathCurve, ASingleKeyOrTwoKeysAtOneTimeGiveAPointWithoutDividingByZero) {
  PathCurve curve;
  curve.Keys().push_back(Key(0.5f, {1, 2, 3}, 2));
  curve.ComputeTangents();
  Vector3 out;
  for (float t : {0.0f, 0.5f, 1.0f}) {
    ASSERT_TRUE(curve.GetPoint(t, out));
    ExpectNear(out, {1, 2, 3});
  }
  curve.Keys().push_back(Key(0.5f, {4, 5, 6}, 2));
  curve.MarkChanged();
  curve.ComputeTangents();
  ASSERT_TRUE(curve.GetPoint(0.5f, out));
  ExpectNear(out, {4, 5, 6});
  ASSERT_TRUE(curve.GetPoint(0.4f, out));
  ExpectNear(out, {1, 2, 3});
}

}  // namespace

namespace {

// Keys whose times are not numbers are not in any order; every t still finds
// a segment of the array (the sanitizer build catches a read past its end).
TEST(PathCurve, KeysWithNaNTimesKeepThePointSearchInsideTheArray) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float times[][3] = {{0.0f, nan, nan}, {0.0f, 0.5f, nan}, {nan, nan, nan}, {0.0f, nan, 1.0f}};
  for (const auto& row : times) {
    PathCurve curve;
    for (int i = 0; i < 3; ++i)
      curve.Keys().push_back(Key(row[i], Vector3(float(i), 0, 0), PathCurve::KEY_LINEAR));
    curve.MarkChanged();
    curve.ComputeTangents();
    for (float t : {-1.0f, 0.0f, 0.25f, 0.75f, 1.0f, 5.0f, nan}) {
      Vector3 out(-7, -7, -7);
      EXPECT_TRUE(curve.GetPoint(t, out));
      EXPECT_GE(curve.GetCachedSegment(), -1);
      EXPECT_LE(curve.GetCachedSegment(), 1) << "the segment must start at a key with a key after it";
    }
  }
}

}  // namespace

namespace {

// The segment lookup: the codes for no keys, before the first and from the
// last on; the next segment or the one before comes from the kept answer,
// a far query searches, and each answer holds t.
TEST(PathCurve, FindSegmentAnswersCodesNeighboursAndFarQueries) {
  PathCurve empty;
  EXPECT_EQ(empty.FindSegment(0.5f), -1);
  PathCurve curve;
  for (int i = 0; i < 8; ++i) curve.Keys().push_back(Key(float(i), {float(i), 0, 0}, PathCurve::KEY_LINEAR));
  curve.ComputeTangents();
  EXPECT_EQ(curve.FindSegment(-0.5f), -2);
  EXPECT_EQ(curve.FindSegment(7.0f), -3);
  EXPECT_EQ(curve.FindSegment(9.0f), -3);
  const struct {
    float t;
    int32_t segment;
  } queries[] = {{0.5f, 0}, {0.9f, 0}, {1.2f, 1}, {2.0f, 2}, {1.5f, 1}, {6.5f, 6}, {0.0f, 0}, {3.99f, 3}};
  for (const auto& q : queries) {
    EXPECT_EQ(curve.FindSegment(q.t), q.segment) << q.t;
    EXPECT_EQ(curve.GetCachedSegment(), q.segment) << q.t;
  }
}

// The tangent is the Bezier segment's derivative, not normalised; before the
// first key and from the last on, 3 x the end key's tangent.
TEST(PathCurve, TheTangentIsTheBezierDerivative) {
  PathCurve curve;
  curve.Keys().push_back(Key(0.0f, {0, 0, 0}, PathCurve::KEY_CUBIC));
  curve.Keys().push_back(Key(0.5f, {10, 0, 0}, PathCurve::KEY_CUBIC));
  curve.Keys().push_back(Key(1.0f, {10, 0, 10}, PathCurve::KEY_CUBIC));
  curve.ComputeTangents();
  Vector3 out;
  ASSERT_TRUE(curve.GetTangent(-1.0f, out));
  EXPECT_FLOAT_EQ(out.x, 3.0f * 2.5f) << "3 x the first tangent, (P1 - P0) / 4";
  ASSERT_TRUE(curve.GetTangent(2.0f, out));
  EXPECT_FLOAT_EQ(out.z, 3.0f * 2.5f);
  EXPECT_FLOAT_EQ(out.x, 0.0f);
  // Against a difference of points in the middle of the first segment.
  const float t = 0.2f, h = 1e-3f;
  Vector3 a, b;
  curve.GetPoint(t - h, a);
  curve.GetPoint(t + h, b);
  ASSERT_TRUE(curve.GetTangent(t, out));
  // d/dt = d/dc / (segment length in time, 0.5).
  EXPECT_NEAR(out.x / 0.5f, (b.x - a.x) / (2 * h), 0.05f);
  EXPECT_NEAR(out.z / 0.5f, (b.z - a.z) / (2 * h), 0.05f);
  PathCurve none;
  EXPECT_FALSE(none.GetTangent(0.5f, out));
}

}  // namespace
