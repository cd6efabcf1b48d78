// The decals' geometry: the triangle test against the exact point-triangle
// distance, the world matrix composition, the fade over a decal's life and
// the gathering limits on a large mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <vector>

#include "engine/foundation/Math.h"
#include "game/effects/BloodEffects.h"

using namespace Corvane;

namespace {

// The distance from p to the segment ab.
float SegmentDistance(const Vector3& p, const Vector3& a, const Vector3& b) {
  const Vector3 e = b - a;
  const float len = Vector3Dot(e, e);
  // len is the squared length, so t is the place along the segment as a fraction, held to its
  // ends. For p (3,0,-1) and the segment (0,0,0) to (2,0,0), t is 6 / 4, held to 1, and the
  // distance is that to b, the root of 2. A segment of no length is measured as the point a.
  const float t = len > 0.0f ? std::clamp(Vector3Dot(p - a, e) / len, 0.0f, 1.0f) : 0.0f;
  return Vector3Length(p - (a + e * t));
}

// A brute-force distance: inside the prism over the triangle the distance to
// its plane, else the nearest edge.
float ReferenceDistance(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c) {
  const Vector3 n = Vector3Cross(b - a, c - a);
  const float area = Vector3Length(n);
  // The cross product's length is twice the triangle's area. A triangle this thin has no
  // dependable normal to divide by, so it goes on to the edge distances.
  if (area > 1e-9f) {
    const Vector3 unit = n / area;
    const float h = Vector3Dot(p - a, unit);
    const Vector3 q = p - unit * h;
    // q is p dropped onto the plane, and it is inside when it lies on the inner side of all three
    // edges. Turning the winding round flips n and the edge products together, so the answer stays
    // the same.
    const bool inside = Vector3Dot(Vector3Cross(b - a, q - a), n) >= 0.0f &&
                        Vector3Dot(Vector3Cross(c - b, q - b), n) >= 0.0f &&
                        Vector3Dot(Vector3Cross(a - c, q - c), n) >= 0.0f;
    if (inside) return std::fabs(h);
  }
  return std::min({SegmentDistance(p, a, b), SegmentDistance(p, b, c), SegmentDistance(p, c, a)});
}

// The distance is the expected one even where near is false, since the function under test reports
// it in both cases.
struct NearCase {
  const char* what;
  Vector3 point;
  float radius;
  bool near;
  float distance;
};

// The triangle (0,0,0), (2,0,0), (0,0,2) lies in the ground plane.
const Vector3 kA(0, 0, 0), kB(2, 0, 0), kC(0, 0, 2);
// Objects in one file are initialised in order, and the last entry calls ReferenceDistance with
// the corners, so kA, kB and kC must stay above this table. Two entries put the radius exactly at
// the distance and expect false, which fixes the comparison as strictly less.
const NearCase kNearCases[] = {
    {"above the inside", {0.5f, 0.25f, 0.5f}, 0.5f, true, 0.25f},
    {"above the inside, radius equal to the distance", {0.5f, 0.25f, 0.5f}, 0.25f, false, 0.25f},
    {"beside the corner a", {-1.0f, 0.0f, -1.0f}, 1.5f, true, std::sqrt(2.0f)},
    {"beside the corner b", {3.0f, 0.0f, -1.0f}, 1.0f, false, std::sqrt(2.0f)},
    {"beyond the edge bc", {2.0f, 0.0f, 2.0f}, 1.5f, true, std::sqrt(2.0f)},
    {"exactly at the radius beyond the edge ab", {1.0f, 0.0f, -0.5f}, 0.5f, false, 0.5f},
    {"just inside the radius beyond the edge ab", {1.0f, 0.0f, -0.5f}, 0.5001f, true, 0.5f},
    {"below the edge ca", {-0.25f, -1.0f, 1.0f}, 2.0f, true, std::sqrt(1.0625f)},
    {"far away", {50.0f, 50.0f, 50.0f}, 10.0f, false, ReferenceDistance({50, 50, 50}, kA, kB, kC)},
};

class TriangleNearPointTable : public ::testing::TestWithParam<NearCase> {};

TEST_P(TriangleNearPointTable, ComparesTheExactDistanceStrictly) {
  const NearCase& c = GetParam();
  // A distance cannot be negative, so -1 shows up if the function leaves the output unwritten.
  float distance = -1.0f;
  EXPECT_EQ(TriangleNearPoint(c.point, kA, kB, kC, c.radius, &distance), c.near) << c.what;
  EXPECT_NEAR(distance, c.distance, 1e-5f) << c.what;
  EXPECT_NEAR(distance, ReferenceDistance(c.point, kA, kB, kC), 1e-5f) << c.what;
  // The winding does not matter.
  EXPECT_EQ(TriangleNearPoint(c.point, kA, kC, kB, c.radius), c.near) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, TriangleNearPointTable, ::testing::ValuesIn(kNearCases));

TEST(TriangleNearPoint, MatchesTheReferenceOnRandomTriangles) {
  // The fixed seed gives the same sequence in each run, so a failing triangle number can be found
  // again.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly, which gives a value from 0 up to but not including 1,
    // then one from -2 up to 2.
    return float(seed >> 8) / float(1u << 24) * 4.0f - 2.0f;
  };
  for (int i = 0; i < 2000; ++i) {
    // The language leaves the order of these argument calls open, so compilers may build different
    // triangles. That does no harm, as the reference is worked out from the same corners.
    const Vector3 a(next(), next(), next()), b(next(), next(), next()), c(next(), next(), next());
    const Vector3 p(next() * 2.0f, next() * 2.0f, next() * 2.0f);
    float distance = 0.0f;
    TriangleNearPoint(p, a, b, c, 1.0f, &distance);
    // The tolerance is wider than in the table above, as random triangles can be thin and lose
    // more to rounding.
    ASSERT_NEAR(distance, ReferenceDistance(p, a, b, c), 2e-4f) << "triangle " << i;
  }
}

TEST(TriangleNearPoint, ADegenerateTriangleIsMeasuredByItsEdges) {
  // All three corners on one line.
  const Vector3 a(0, 0, 0), b(1, 0, 0), c(2, 0, 0);
  float distance = 0.0f;
  EXPECT_TRUE(TriangleNearPoint(Vector3(1.5f, 0.5f, 0.0f), a, b, c, 0.6f, &distance));
  EXPECT_NEAR(distance, 0.5f, 1e-6f);
  // The point lies 1 beyond the end c, outside the radius of 0.9. The distance output may be left
  // out.
  EXPECT_FALSE(TriangleNearPoint(Vector3(3.0f, 0.0f, 0.0f), a, b, c, 0.9f));
}

TEST(ComposeWorldMatrix, ScalesThenRotatesThenPlaces) {
  const Matrix m = ComposeWorldMatrix(Quaternion(), Vector3(2, 3, 4), Vector3(5, 6, 7));
  // The scale sits on the diagonal and the position in elements 12 to 14.
  const float expected[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.Data()[i], expected[i]) << "element " << i;
  // A quarter turn about y after a scale in x: the point (1, 0, 0) goes 2 along the turned x axis.
  const Quaternion turn = QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f);
  const Matrix r = ComposeWorldMatrix(turn, Vector3(2, 1, 1), Vector3(0, 0, 0));
  const Vector3 moved = Vector3TransformCoord(Vector3(1, 0, 0), r);
  const Vector3 turned = Vector3TransformCoord(Vector3(2, 0, 0), QuaternionToMatrix(turn));
  EXPECT_NEAR(moved.x, turned.x, 1e-5f);
  EXPECT_NEAR(moved.y, turned.y, 1e-5f);
  EXPECT_NEAR(moved.z, turned.z, 1e-5f);
  // This settles the order of the steps: turned first, the point would lie along z, where the
  // scale of 1 leaves its length at 1 and not 2.
  EXPECT_NEAR(Vector3Length(moved), 2.0f, 1e-5f);
}

struct FadeCase {
  float elapsed;
  float alpha;
};
// A life of 5 seconds.
const FadeCase kFades[] = {{0.0f, 0.0f}, {0.25f, 0.5f}, {0.5f, 1.0f}, {2.0f, 1.0f},
                           {4.0f, 1.0f}, {4.5f, 0.5f},  {4.9f, 0.1f}, {5.0f, 0.0f}};

TEST(FiredDecal, FadesInOverHalfASecondAndOutOverTheLastSecond) {
  for (const FadeCase& c : kFades)
    EXPECT_NEAR(FiredDecal::FadeAlpha(5.0f, 5.0f - c.elapsed), c.alpha, 1e-5f) << "after " << c.elapsed << " s";
  // Time past the end gives nothing, never a negative alpha.
  EXPECT_EQ(FiredDecal::FadeAlpha(5.0f, -0.5f), 0.0f);
}

// A grid of 100 x 100 cells (20,000 triangles) of side 0.1 in the ground plane.
struct Grid {
  std::vector<Vector3> positions;
  std::vector<uint16_t> indices;
  Grid() {
    // 101 x 101 corners make 10,201 vertices, which 16-bit indices can still address. A finer grid
    // must stay within 65,536.
    constexpr int n = 100;
    for (int z = 0; z <= n; ++z)
      for (int x = 0; x <= n; ++x) positions.emplace_back(x * 0.1f - 5.0f, 0.0f, z * 0.1f - 5.0f);
    for (int z = 0; z < n; ++z)
      for (int x = 0; x < n; ++x) {
        // Each cell is cut along its b to c diagonal. The cell at x 0, z 0 has the corners 0, 1,
        // 101 and 102.
        const uint16_t a = uint16_t(z * (n + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + n + 1), d = uint16_t(c + 1);
        indices.insert(indices.end(), {a, c, b, b, c, d});
      }
  }
};

struct GatherCase {
  uint32_t limit;
  float radius;
};
// A radius of 10 around the centre reaches past the grid's farthest corner, about 7.1 away, so all
// 20,000 triangles are near and the limit alone decides.
const GatherCase kGathers[] = {{FiredDecal::MESH_LIMIT, 0.3f},   {FiredDecal::MESH_LIMIT, 3.0f},
                               {FiredDecal::PIECES_LIMIT, 3.0f}, {FiredDecal::SKIN_LIMIT, 3.0f},
                               {FiredDecal::SKIN_LIMIT, 10.0f}};

TEST(FiredDecal, GathersOnlyNearTrianglesUpToItsLimit) {
  const Grid grid;
  ASSERT_EQ(grid.indices.size() / 3, 20000u);
  // One buffer serves all cases, so SKIN_LIMIT must be the largest limit in the table.
  std::vector<uint16_t> out(3 * FiredDecal::SKIN_LIMIT);
  const Vector3 centre(0.03f, 0.05f, -0.02f);
  // Each triangle's number by its three indices.
  std::map<std::array<uint16_t, 3>, uint32_t> numbers;
  for (uint32_t t = 0; t < grid.indices.size() / 3; ++t)
    numbers[{grid.indices[3 * t], grid.indices[3 * t + 1], grid.indices[3 * t + 2]}] = t;
  for (const GatherCase& c : kGathers) {
    // By the reference distance: surely near, and near within rounding.
    uint32_t sure = 0, band = 0;
    for (uint32_t t = 0; t < grid.indices.size() / 3; ++t) {
      const float d = ReferenceDistance(centre, grid.positions[grid.indices[3 * t]],
                                        grid.positions[grid.indices[3 * t + 1]], grid.positions[grid.indices[3 * t + 2]]);
      // A triangle within 1e-4 of the radius may fall either way by rounding, so it raises the
      // upper bound of the count but not the lower one.
      if (d < c.radius - 1e-4f) ++sure;
      else if (d < c.radius + 1e-4f) ++band;
    }
    uint32_t gathered = 0;
    FiredDecal::GatherTriangles(centre, c.radius, grid.positions.data(), uint32_t(grid.positions.size()),
                                grid.indices.data(), 0, uint32_t(grid.indices.size()), c.limit, out.data(), gathered);
    EXPECT_GE(gathered, std::min(c.limit, sure)) << "limit " << c.limit << ", radius " << c.radius;
    EXPECT_LE(gathered, std::min(c.limit, sure + band)) << "limit " << c.limit << ", radius " << c.radius;
    int64_t last = -1;
    for (uint32_t i = 0; i < gathered; ++i) {
      const Vector3& a = grid.positions[out[3 * i]];
      const Vector3& b = grid.positions[out[3 * i + 1]];
      const Vector3& d = grid.positions[out[3 * i + 2]];
      ASSERT_LT(ReferenceDistance(centre, a, b, d), c.radius + 1e-4f) << "triangle " << i;
      const auto found = numbers.find({out[3 * i], out[3 * i + 1], out[3 * i + 2]});
      ASSERT_NE(found, numbers.end()) << "a triangle of the mesh, corners in its order";
      // Numbers that rise strictly also rule out a triangle gathered twice.
      EXPECT_GT(int64_t(found->second), last) << "gathered in the mesh's order";
      last = found->second;
    }
  }
}

TEST(FiredDecal, GatheringSkipsIndicesPastTheVerticesAndAddsToWhatIsGathered) {
  const Vector3 positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  const uint16_t indices[6] = {0, 1, 2, 0, 1, 7};
  uint16_t out[12] = {};
  // One triangle counts as gathered already, so the new one must land at index 3. The second
  // triangle names vertex 7 of 3 and is skipped whole, which leaves the count at 2.
  uint32_t gathered = 1;
  FiredDecal::GatherTriangles(Vector3(0.2f, 0.0f, 0.2f), 1.0f, positions, 3, indices, 0, 6, 4, out, gathered);
  EXPECT_EQ(gathered, 2u);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 1);
  EXPECT_EQ(out[5], 2);
}

// The box of gathered triangles holds their corners and no more; indices past
// the vertices are left out, and nothing gathered gives no box.
TEST(FiredDecal, TheGatheredBoxHoldsTheGatheredCornersOnly) {
  // No case uses the last corner, so a box reaching 9 would show that unreferenced vertices were
  // taken in.
  const Vector3 positions[5] = {{0, 0, 0}, {2, -1, 0}, {0, 3, 1}, {-4, 0, 5}, {9, 9, 9}};
  struct Case {
    const char* name;
    std::vector<uint16_t> triangles;
    bool any;
    Vector3 lo, hi;
  };
  // In the third case the corners 0 and 1 still count although the triangle's last index is past
  // the vertices: (0,0,0) and (2,-1,0) give the box (0,-1,0) to (2,0,0).
  const Case cases[] = {
      {"one triangle", {0, 1, 2}, true, {0, -1, 0}, {2, 3, 1}},
      {"two triangles", {0, 1, 2, 0, 2, 3}, true, {-4, -1, 0}, {2, 3, 5}},
      {"an index past the vertices", {0, 1, 7}, true, {0, -1, 0}, {2, 0, 0}},
      {"nothing gathered", {}, false, {}, {}},
  };
  for (const Case& c : cases) {
    BoundingBox box{{99, 99, 99}, {-99, -99, -99}};
    const bool any = FiredDecal::GatheredBox(positions, 5, c.triangles.data(), uint32_t(c.triangles.size() / 3), box);
    ASSERT_EQ(c.any, any) << c.name;
    if (!any) continue;
    for (const auto& [got, want] : {std::pair{box.vMin, c.lo}, std::pair{box.vMax, c.hi}}) {
      // Exact comparison is right here, since a box bound is a corner's own coordinate with no
      // arithmetic in between.
      EXPECT_EQ(got.x, want.x) << c.name;
      EXPECT_EQ(got.y, want.y) << c.name;
      EXPECT_EQ(got.z, want.z) << c.name;
    }
  }
}

}  // namespace
