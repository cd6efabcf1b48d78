// Road bands: rows of half a unit along the path, columns evenly across the
// width (at least 1), the strip's joining vertices, the alpha ramp at the
// start, the ground's height under every vertex and the cut at capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "game/mapobjects/MapRoad.h"

using Corvane::Vector3;

namespace {

// A straight path along +x: the band's side points to -z.
void StraightPath(MapPath& path, float length, float height = 0.0f) {
  path.SetPoints({Vector3(0, height, 0), Vector3(length, height, 0)});
}

uint8_t AlphaOf(const MapRoadVertex& v) {
  for (uint32_t a = 0; a < 256; ++a)
    if (MapRoad::PackColour(static_cast<uint8_t>(a)) == v.colour) return static_cast<uint8_t>(a);
  ADD_FAILURE() << "not a packed white";
  return 0;
}

struct BandCase {
  float width;
  float length;
  uint32_t columns;
  uint32_t rows;
  float firstRow;
  float lastRow;
};

TEST(MapRoadBand, RowsAndColumnsSpanTheWidthEvenly) {
  const BandCase cases[] = {
      {0.5f, 10.0f, 3, 19, 0.25f, 9.25f},   // a band 1 unit wide: -0.5, 0, 0.5
      {2.3f, 10.0f, 6, 19, 0.25f, 9.25f},   // -1.15 .. 1.15 in 5 steps
      {2.0f, 10.0f, 5, 19, 0.25f, 9.25f},   // half a unit apart exactly
      {2.0f, 10.1f, 5, 20, 0.25f, 9.75f},   // the last row reaches past the end
      {2.0f, 0.5f, 5, 0, 0.0f, 0.0f},       // no row fits
      {2.0f, 0.4f, 5, 0, 0.0f, 0.0f},
  };
  for (const BandCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " length " << c.length);
    MapPath path;
    StraightPath(path, c.length);
    std::vector<MapRoadVertex> out(4096);
    const uint32_t count = MapRoad::BuildStrip(path, c.width, 1.0f, 1.0f, nullptr, out.data(), 4096);
    EXPECT_EQ(MapRoad::ColumnCount(c.width), c.columns);
    const uint32_t perRow = 2 * c.columns + 2;
    ASSERT_EQ(count, c.rows * perRow);
    if (!c.rows) continue;
    const float w = std::max(c.width, 1.0f);
    for (uint32_t r = 0; r < c.rows; ++r) {
      const MapRoadVertex* row = &out[r * perRow];
      // A0 A0 B0 A1 B1 ... Ak Bk Bk.
      EXPECT_EQ(std::memcmp(&row[0], &row[1], sizeof(MapRoadVertex)), 0);
      EXPECT_EQ(std::memcmp(&row[perRow - 2], &row[perRow - 1], sizeof(MapRoadVertex)), 0);
      const float g = c.firstRow + 0.5f * r;
      for (uint32_t k = 0; k < c.columns; ++k) {
        const MapRoadVertex& a = row[1 + 2 * k];
        const MapRoadVertex& b = row[2 + 2 * k];
        const float f = -w / 2 + w * k / (c.columns - 1);
        EXPECT_NEAR(a.position[0], path.GetPoint(g / c.length).x, 1e-4f);
        if (g + 0.5f > c.length)
          EXPECT_NEAR(b.position[0], c.length, 1e-4f) << "past the end: on the last point";
        else
          EXPECT_NEAR(b.position[0], path.GetPoint((g + 0.5f) / c.length).x, 1e-4f);
        EXPECT_NEAR(a.position[2], -f, 1e-4f);
        EXPECT_NEAR(a.uv[0], f / w + 0.5f, 1e-5f);
        EXPECT_NEAR(a.uv[1], g, 1e-5f);
        EXPECT_NEAR(b.uv[1], g + 0.5f, 1e-5f);
      }
    }
    EXPECT_NEAR(out[1].uv[0], 0.0f, 1e-6f) << "u runs from 0";
    EXPECT_NEAR(out[perRow - 2].uv[0], 1.0f, 1e-6f) << "to 1 at the far edge";
    EXPECT_NEAR(out[(c.rows - 1) * perRow + 1].uv[1], c.lastRow, 1e-4f);
  }
}

TEST(MapRoadBand, AlphaRisesOverTheEndSizeOnly) {
  struct AlphaCase {
    float endSize;
    uint8_t rows[4];  // rows starting at 0.25, 0.75, 1.25, 1.75
  };
  const AlphaCase cases[] = {{1.0f, {63, 191, 255, 255}}, {0.0f, {255, 255, 255, 255}}, {2.0f, {31, 95, 159, 223}}};
  MapPath path;
  StraightPath(path, 10.0f);
  for (const AlphaCase& c : cases) {
    std::vector<MapRoadVertex> out(1024);
    const uint32_t count = MapRoad::BuildStrip(path, 1.0f, 1.0f, c.endSize, nullptr, out.data(), 1024);
    ASSERT_EQ(count, 19u * 8u);
    for (uint32_t r = 0; r < 4; ++r)
      for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(AlphaOf(out[r * 8 + i]), c.rows[r]) << "EndSize " << c.endSize << " row " << r;
    EXPECT_EQ(AlphaOf(out[count - 1]), 255) << "the far end does not fade";
  }
}

TEST(MapRoadBand, LiesOnTheGroundNotOnThePathsHeight) {
  MapPath path;
  StraightPath(path, 4.0f, 7.0f);
  std::vector<MapRoadVertex> out(256);
  struct Ground {
    MapRoad::HeightFunction height;
    float expected;
  };
  const Ground grounds[] = {{nullptr, 0.05f}, {[](float x, float z) { return 3.0f + x; }, 3.05f}};
  for (const Ground& ground : grounds) {
    const uint32_t count = MapRoad::BuildStrip(path, 2.0f, 2.0f, 1.0f, ground.height, out.data(), 256);
    ASSERT_GT(count, 0u);
    for (uint32_t i = 0; i < count; ++i) {
      const MapRoadVertex& v = out[i];
      const float under = ground.height ? v.position[0] - 0.0f : 0.0f;
      EXPECT_NEAR(v.position[1], ground.expected + under, 1e-4f);
      EXPECT_NEAR(v.normal[1], 1.0f, 1e-6f);
      EXPECT_NEAR(v.tangent[2], -1.0f, 1e-6f) << "the side";
      EXPECT_EQ(v.tangent[3], -1.0f);
      EXPECT_NEAR(std::fmod(v.uv[1] / 2.0f - 0.25f, 0.5f), 0.0f, 1e-4f) << "Tiling 2, rows half a unit apart";
    }
  }
}

TEST(MapRoadBand, StopsAfterTheRowThatLeavesNoRoomForAnother) {
  MapPath path;
  StraightPath(path, 100.0f);
  // Width 1: 8 vertices a row; a row is kept while count + 8 <= capacity.
  for (uint32_t capacity : {8u, 16u, 20u, 64u}) {
    std::vector<MapRoadVertex> out(capacity);
    const uint32_t count = MapRoad::BuildStrip(path, 1.0f, 1.0f, 1.0f, nullptr, out.data(), capacity);
    EXPECT_EQ(count, capacity / 8 * 8) << capacity;
  }
}

}  // namespace
