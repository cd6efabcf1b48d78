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

// The band cut into pieces of whole rows: each piece's vertices follow the
// last one's, the last piece takes the rows left, and each piece's ground
// area bounds its own vertices (a piece along +x covers its own stretch).
TEST(MapRoadPieces, PiecesOfWholeRowsBoundTheirOwnVertices) {
  struct Case {
    float length;
    uint32_t pieces;
    uint32_t lastRows;
  };
  // Width 1: 3 columns, 8 vertices a row; rows at 0.25, 0.75, ... while g < L - 0.25.
  const Case cases[] = {{10.0f, 5, 3}, {8.5f, 4, 4}, {2.0f, 1, 3}, {0.4f, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length);
    MapPath path;
    StraightPath(path, c.length);
    std::vector<MapRoadVertex> out(4096);
    const uint32_t count = MapRoad::BuildStrip(path, 1.0f, 1.0f, 1.0f, nullptr, out.data(), 4096);
    const uint32_t perRow = 2 * MapRoad::ColumnCount(1.0f) + 2;
    const std::vector<MapRoad::Piece> pieces = MapRoad::CutPieces(out.data(), count, perRow);
    ASSERT_EQ(pieces.size(), c.pieces);
    uint32_t next = 0;
    for (const MapRoad::Piece& piece : pieces) {
      EXPECT_EQ(piece.uFirst, next);
      EXPECT_EQ(piece.uCount % perRow, 0u) << "whole rows";
      next += piece.uCount;
      for (uint32_t i = piece.uFirst; i < piece.uFirst + piece.uCount; ++i) {
        EXPECT_GE(out[i].position[0], piece.afMin[0]);
        EXPECT_LE(out[i].position[0], piece.afMax[0]);
        EXPECT_GE(out[i].position[2], piece.afMin[1]);
        EXPECT_LE(out[i].position[2], piece.afMax[1]);
      }
      const float g = 0.25f + 0.5f * float(piece.uFirst / perRow);
      EXPECT_NEAR(piece.afMin[0], path.GetPoint(g / c.length).x, 1e-4f) << "a piece starts at its first row";
      EXPECT_NEAR(piece.afMin[1], -0.5f, 1e-4f);
      EXPECT_NEAR(piece.afMax[1], 0.5f, 1e-4f);
    }
    EXPECT_EQ(next, count) << "the pieces hold the whole strip";
    if (!pieces.empty()) { EXPECT_EQ(pieces.back().uCount, c.lastRows * perRow); }
  }
  EXPECT_TRUE(MapRoad::CutPieces(nullptr, 16, 8).empty());
}

// The draws of the pieces of one kind: neighbours of that kind joined into one draw.
TEST(MapRoadPieces, RunsJoinNeighboursOfTheKindAsked) {
  std::vector<MapRoad::Piece> pieces(5);
  for (uint32_t i = 0; i < 5; ++i) pieces[i].uFirst = 32 * i, pieces[i].uCount = i < 4 ? 32 : 16;
  using Runs = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::vector<uint8_t> flags;
    bool want;
    Runs runs;
  };
  const Case cases[] = {
      {{1, 1, 1, 1, 1}, true, {{0, 144}}},
      {{1, 1, 1, 1, 1}, false, {}},
      {{1, 0, 1, 1, 0}, true, {{0, 32}, {64, 64}}},
      {{1, 0, 1, 1, 0}, false, {{32, 32}, {128, 16}}},
      {{0, 0, 1, 0, 0}, false, {{0, 64}, {96, 48}}},
      {{}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "want " << c.want << " of " << c.flags.size() << " flags");
    EXPECT_EQ(MapRoad::PieceRuns(pieces, c.flags, c.want), c.runs);
  }
}

// Laid before the terrain only when what it draws replaces what lies under
// it: without a material (the basic shaders replace) and not being edited.
TEST(MapRoadPieces, ARoadBeingEditedIsNotLaid) {
  MapRoad road;
  EXPECT_TRUE(road.ReplacesWhatIsUnder());
  road.SetEdit(true);
  EXPECT_FALSE(road.ReplacesWhatIsUnder());
}

}  // namespace
