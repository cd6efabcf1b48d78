// The grid a ground rectangle is laid over: whole cells around it, at most 20
// on a side (the cell step grows a unit every 20 units), two triangles per
// cell with alternating diagonals, lifted 0.02 per cell unit over the ground,
// texture coordinates across the rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/mapobjects/GroundMesh.h"

using Corvane::Vector2;
using Corvane::Vector3;
using Corvane::Vector4;

namespace {

struct GridCase {
  float x0, z0, x1, z1;
  int32_t bound;
  int32_t built;
  float lift;
};

TEST(GroundGrid, CellsAndCountsByWidth) {
  const GridCase cases[] = {
      {2.5f, 2.5f, 3.5f, 3.5f, 54, 24, 0.02f},     // 2 x 2 cells from 2 to 4
      {0.0f, 0.0f, 45.0f, 1.0f, 16 * 2 * 6, 15 * 6, 0.06f},  // step 3: 15 columns
      {0.0f, 0.0f, 46.0f, 1.0f, 16 * 2 * 6, 16 * 6, 0.06f},  // step 3: 16 columns
      {0.0f, 0.0f, 19.0f, 1.0f, 20 * 2 * 6, 19 * 6, 0.02f},  // 19 columns of one unit
      {5.0f, 5.0f, 5.0f, 6.0f, 0, 0, 0.0f},        // no width
  };
  const auto flat = [](float, float) { return 0.0f; };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.z0 << " .. " << c.x1 << "," << c.z1);
    EXPECT_EQ(GroundMesh::BuildGrid(nullptr, nullptr, nullptr, c.x0, c.z0, c.x1, c.z1, 0.0f, flat), c.bound);
    std::vector<Vector3> positions(std::max(c.bound, 1));
    std::vector<Vector2> uvs(positions.size());
    std::vector<Vector4> colours(positions.size());
    const int32_t n = GroundMesh::BuildGrid(colours.data(), positions.data(), uvs.data(), c.x0, c.z0, c.x1, c.z1,
                                            0.0f, flat);
    EXPECT_EQ(n, c.built);
    EXPECT_LE(n, c.bound) << "the bound is never below the count";
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_FLOAT_EQ(positions[i].y, c.lift) << "no terrain: the lift over 0";
      EXPECT_EQ(colours[i].w, 1.0f);
    }
  }
}

TEST(GroundGrid, DiagonalsAlternateAndTexturesSpanTheRectangle) {
  std::vector<Vector3> p(54);
  std::vector<Vector2> uv(54);
  const int32_t n = GroundMesh::BuildGrid(nullptr, p.data(), uv.data(), 2.5f, 2.5f, 3.5f, 3.5f, 0.0f,
                                          [](float x, float z) { return x + 10.0f * z; });
  ASSERT_EQ(n, 24);
  // Cell (2, 2) is even: (2,2) (3,2) (3,3); cell (3, 2) is odd: (3,2) (3,3) (4,2).
  EXPECT_EQ(p[0].x, 2.0f);
  EXPECT_EQ(p[1].x, 3.0f);
  EXPECT_EQ(p[1].z, 2.0f);
  EXPECT_EQ(p[6].x, 3.0f);
  EXPECT_EQ(p[7].z, 3.0f);
  EXPECT_EQ(p[7].x, 3.0f);
  EXPECT_FLOAT_EQ(p[0].y, 2.0f + 20.0f + 0.02f) << "the ground's height plus the lift";
  float lo = 10, hi = -10;
  for (const Vector2& t : uv) lo = std::min(lo, t.x), hi = std::max(hi, t.x);
  EXPECT_FLOAT_EQ(lo, -0.5f);
  EXPECT_FLOAT_EQ(hi, 1.5f);
  // A quarter turn swaps the axes about the centre.
  GroundMesh::BuildGrid(nullptr, p.data(), uv.data(), 2.5f, 2.5f, 3.5f, 3.5f, 1.5707964f,
                        [](float, float) { return 0.0f; });
  EXPECT_NEAR(uv[0].x, -0.5f, 1e-5f);
  EXPECT_NEAR(uv[0].y, 1.5f, 1e-5f);
}

}  // namespace
