// The terrain's height file, its placement into the grid, grid sizes, height
// and normal queries and block culling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/LogCapture.h"
#include "engine/models/FiredHeightmap.h"
#include "engine/models/HeightFile.h"
#include "engine/render/HeightmapMaterial.h"
#include "engine/resources/Camera.h"

using namespace Corvane;

namespace {

std::vector<uint8_t> FileOf(uint32_t columns, uint32_t rows, float height = 1.5f) {
  const size_t n = static_cast<size_t>(columns) * rows;
  std::vector<float> heights(n, height), weights(n * 4, 0.25f);
  return HeightFile::Write(columns, rows, heights, weights);
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

// A box's corners exactly as wanted.
void ExpectBox(const Vector3& lo, const Vector3& hi, const Vector3& wantLo, const Vector3& wantHi, const char* name) {
  EXPECT_EQ(lo.x, wantLo.x) << name;
  EXPECT_EQ(lo.y, wantLo.y) << name;
  EXPECT_EQ(lo.z, wantLo.z) << name;
  EXPECT_EQ(hi.x, wantHi.x) << name;
  EXPECT_EQ(hi.y, wantHi.y) << name;
  EXPECT_EQ(hi.z, wantHi.z) << name;
}

struct FileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool ok;
};

std::vector<FileCase> FileCases() {
  std::vector<FileCase> cases;
  cases.push_back({"good 3x2", FileOf(3, 2), true});
  cases.push_back({"good 65x65", FileOf(65, 65), true});
  std::vector<uint8_t> truncated = FileOf(5, 5);
  truncated.resize(truncated.size() - 1);
  cases.push_back({"truncated by a byte", truncated, false});
  std::vector<uint8_t> header = FileOf(4, 4);
  header.resize(12);
  cases.push_back({"header only", header, false});
  cases.push_back({"shorter than the header", {'F', 'H', '0', '1', 2, 0, 0}, false});
  std::vector<uint8_t> trailing = FileOf(4, 4);
  trailing.push_back(0);
  cases.push_back({"trailing byte", trailing, false});
  std::vector<uint8_t> lying = FileOf(4, 4);
  PutU32(lying, 4, 5);
  cases.push_back({"columns larger than the data", lying, false});
  std::vector<uint8_t> huge = FileOf(4, 4);
  PutU32(huge, 4, 0x40000000u);
  PutU32(huge, 8, 0x40000000u);
  cases.push_back({"counts whose product overflows", huge, false});
  std::vector<uint8_t> wrapped = FileOf(4, 4);
  // 2^32 / 20 would wrap a 32-bit size computation onto a small one.
  PutU32(wrapped, 4, 65536);
  PutU32(wrapped, 8, 65536);
  cases.push_back({"counts past the largest side", wrapped, false});
  std::vector<uint8_t> one = FileOf(2, 2);
  PutU32(one, 4, 1);
  cases.push_back({"a single column", one, false});
  std::vector<uint8_t> magic = FileOf(3, 3);
  magic[3] = '2';
  cases.push_back({"foreign magic", magic, false});
  return cases;
}

TEST(HeightFile, ReadsOnlyFilesWhoseCountsFitTheirData) {
  for (const FileCase& c : FileCases()) {
    HeightFile file;
    std::string error;
    EXPECT_EQ(HeightFile::Read(c.bytes.data(), c.bytes.size(), file, &error), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(file.aHeights.size(), size_t(file.uColumns) * file.uRows) << c.name;
      EXPECT_EQ(file.aWeights.size(), size_t(file.uColumns) * file.uRows * 4) << c.name;
      EXPECT_FLOAT_EQ(file.aHeights.back(), 1.5f) << c.name;
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
      EXPECT_TRUE(file.aHeights.empty()) << c.name;
    }
  }
}

TEST(HeightFile, ValuesThatAreNotFiniteReadAsZero) {
  std::vector<float> heights = {NAN, INFINITY, -INFINITY, 2.0f};
  std::vector<float> weights(16, NAN);
  const std::vector<uint8_t> bytes = HeightFile::Write(2, 2, heights, weights);
  HeightFile file;
  ASSERT_TRUE(HeightFile::Read(bytes.data(), bytes.size(), file, nullptr));
  EXPECT_EQ(file.aHeights, (std::vector<float>{0.0f, 0.0f, 0.0f, 2.0f}));
  for (float w : file.aWeights) EXPECT_EQ(w, 0.0f);
}

// A 129 x 129 file in a 256-cell grid lands centred at columns and rows 64 to 192.
TEST(TerrainPlacement, ASmallerFileLandsCentred) {
  struct Case {
    uint32_t fileSide, grid, first, last;
    bool differs;
  };
  const Case cases[] = {{129, 256, 64, 192, true}, {65, 64, 0, 64, false}, {5, 8, 2, 6, true}};
  for (const Case& c : cases) {
    const size_t n = size_t(c.fileSide) * c.fileSide;
    std::vector<float> fileHeights(n), fileWeights(n * 4, 0.0f);
    for (size_t i = 0; i < n; ++i) fileHeights[i] = 1.0f + float(i % c.fileSide);  // 1 + file column
    const std::vector<uint8_t> bytes = HeightFile::Write(c.fileSide, c.fileSide, fileHeights, fileWeights);
    HeightFile file;
    ASSERT_TRUE(HeightFile::Read(bytes.data(), bytes.size(), file, nullptr));
    const uint32_t side = c.grid + 1;
    std::vector<float> heights(size_t(side) * side, 0.0f), weights(heights.size() * 4, 0.0f);
    EXPECT_EQ(FiredHeightmap::PlaceFile(file, c.grid, c.grid, heights, weights), c.differs);
    for (uint32_t z : {0u, c.first > 0 ? c.first - 1 : 0u, c.first, (c.first + c.last) / 2, c.last,
                       c.last < c.grid ? c.last + 1 : c.grid})
      for (uint32_t x : {0u, c.first > 0 ? c.first - 1 : 0u, c.first, c.last, c.last < c.grid ? c.last + 1 : c.grid}) {
        const bool inside = x >= c.first && x <= c.last && z >= c.first && z <= c.last;
        const float expected = inside ? 1.0f + float(x - c.first) : 0.0f;
        EXPECT_FLOAT_EQ(heights[size_t(z) * side + x], expected) << "grid " << c.grid << " at " << x << "," << z;
      }
  }
}

TEST(TerrainGridSize, FollowsTheWantedSizeAndTheBlockSize) {
  struct Case {
    uint32_t wanted, block, expected;
  };
  const Case cases[] = {{256, 16, 256}, {300, 16, 512}, {100, 16, 128}, {10, 16, 16}, {2, 4, 4}, {1024, 8, 1024}};
  for (const Case& c : cases) EXPECT_EQ(FiredHeightmap::ChooseGridSize(c.wanted, c.block), c.expected) << c.wanted;
  struct BlockCase {
    int32_t wanted;
    uint32_t used;
  };
  // Block sizes that are not powers of two would leave cells outside every block.
  const BlockCase blocks[] = {{2, 4}, {4, 4}, {12, 8}, {16, 16}, {100, 64}, {500, 128}};
  for (const BlockCase& c : blocks) EXPECT_EQ(FiredHeightmap::EffectiveBlockSize(c.wanted), c.used) << c.wanted;
}

HeightGrid GridOf(uint32_t w, uint32_t h, const std::function<float(uint32_t, uint32_t)>& height) {
  auto heights = std::make_shared<std::vector<float>>(size_t(w + 1) * (h + 1));
  for (uint32_t z = 0; z <= h; ++z)
    for (uint32_t x = 0; x <= w; ++x) (*heights)[size_t(z) * (w + 1) + x] = height(x, z);
  HeightGrid grid;
  grid.uWidth = w;
  grid.uHeight = h;
  grid.aHeights = heights;
  return grid;
}

TEST(TerrainQueries, HeightsAtKnownPoints) {
  // Cell (3, 5) of an 8 x 8 grid has corner heights 0, 2, 4, 6.
  const HeightGrid grid = GridOf(8, 8, [](uint32_t x, uint32_t z) {
    if (z == 5 && x == 3) return 0.0f;
    if (z == 5 && x == 4) return 2.0f;
    if (z == 6 && x == 3) return 4.0f;
    if (z == 6 && x == 4) return 6.0f;
    return 10.0f + x + 20.0f * z;
  });
  struct Case {
    float x, z, expected;
  };
  const Case cases[] = {
      {-4.0f + 3.5f, -4.0f + 5.5f, 3.0f},          // the centre of the cell
      {-4.0f + 3.0f, -4.0f + 5.0f, 0.0f},          // its corner vertex
      {-4.0f + 3.25f, -4.0f + 5.0f, 0.5f},         // along its near edge
      {-4.0f, -4.0f, 10.0f},                       // vertex (0, 0)
      {4.0f, 0.0f, 0.0f},                          // the far edge is outside
      {-4.01f, 0.0f, 0.0f},                        // left of the grid
      {NAN, 0.0f, 0.0f},                           // not a point
      {0.0f, 1.0e30f, 0.0f},                       // far away
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(grid.Sample(c.x, c.z), c.expected) << c.x << "," << c.z;
}

TEST(TerrainQueries, NormalsAndTangents) {
  const HeightGrid flat = GridOf(4, 4, [](uint32_t, uint32_t) { return 3.0f; });
  Vector4 tangent;
  Vector3 n = flat.VertexNormal(2, 2, &tangent);
  EXPECT_FLOAT_EQ(n.y, 1.0f);
  EXPECT_FLOAT_EQ(tangent.x, 1.0f);
  EXPECT_FLOAT_EQ(tangent.w, 1.0f);
  // Rising 1 per cell along +x: normalise(-2, 1, 0) inside, over one cell at the edges.
  const HeightGrid slope = GridOf(4, 4, [](uint32_t x, uint32_t) { return float(x); });
  n = slope.VertexNormal(2, 1, &tangent);
  EXPECT_NEAR(n.x, -2.0f / std::sqrt(5.0f), 1e-6f);
  EXPECT_NEAR(n.y, 1.0f / std::sqrt(5.0f), 1e-6f);
  EXPECT_NEAR(n.z, 0.0f, 1e-6f);
  EXPECT_NEAR(tangent.x, n.y, 1e-6f);
  EXPECT_NEAR(tangent.y, -n.x, 1e-6f);
  n = slope.VertexNormal(0, 0, nullptr);
  EXPECT_NEAR(n.x, -1.0f / std::sqrt(2.0f), 1e-6f);
  // Outside the grid: straight up.
  n = slope.VertexNormal(5, 0, nullptr);
  EXPECT_FLOAT_EQ(n.y, 1.0f);
}

// Planes keeping x in [x0, x1] and z in [z0, z1] (and everything in y).
void BoxPlanes(float x0, float x1, float z0, float z1, Plane* planes) {
  planes[0] = {1, 0, 0, -x0};
  planes[1] = {-1, 0, 0, x1};
  planes[2] = {0, 0, 1, -z0};
  planes[3] = {0, 0, -1, z1};
  planes[4] = {0, 1, 0, 1000};
  planes[5] = {0, -1, 0, 1000};
}

TEST(TerrainCulling, BlockCountsForFixedViews) {
  // 64 x 64 cells in 16-cell blocks: 4 x 4 blocks from -32 to 32.
  const std::vector<Vector2> bounds(16, Vector2(-1.0f, 1.0f));
  struct Case {
    float x0, x1, z0, z1;
    uint32_t terrain, grass;
  };
  const Case cases[] = {
      {-100, 100, -100, 100, 16, 16},  // everything
      {-31, -30, -31, -30, 1, 4},      // inside the first block: its grass box reaches one block on
      {1, 2, 1, 2, 1, 9},              // inside block (2, 2)
      {-32, 32, 20, 30, 4, 8},         // the far row
      {40, 50, -100, 100, 0, 4},       // right of the terrain: grass of the last column only
      {60, 70, -100, 100, 0, 0},       // further out
  };
  for (const Case& c : cases) {
    Plane planes[6];
    BoxPlanes(c.x0, c.x1, c.z0, c.z1, planes);
    std::vector<uint8_t> terrain, grass;
    FiredHeightmap::CullBlockGrid(planes, bounds, 4, 4, 16, 64, 64, terrain, grass);
    uint32_t seen = 0, grassSeen = 0;
    for (size_t i = 0; i < terrain.size(); ++i) {
      seen += terrain[i];
      grassSeen += grass[i];
      if (terrain[i]) {
        EXPECT_TRUE(grass[i]) << "grass of a visible block";
      }
    }
    EXPECT_EQ(seen, c.terrain) << c.x0 << ".." << c.x1 << " x " << c.z0 << ".." << c.z1;
    EXPECT_EQ(grassSeen, c.grass) << c.x0 << ".." << c.x1 << " x " << c.z0 << ".." << c.z1;
  }
}

TEST(TerrainCulling, BlockHeightsDecideAgainstAHorizontalPlane) {
  // Only what reaches above y = 5 is seen; block 1 rises to 6.
  const std::vector<Vector2> bounds = {Vector2(0, 2), Vector2(0, 6), Vector2(-3, 0), Vector2(4, 5)};
  Plane planes[6];
  BoxPlanes(-100, 100, -100, 100, planes);
  planes[4] = {0, 1, 0, -5};
  std::vector<uint8_t> terrain, grass;
  FiredHeightmap::CullBlockGrid(planes, bounds, 2, 2, 4, 8, 8, terrain, grass);
  EXPECT_EQ(terrain, (std::vector<uint8_t>{0, 1, 0, 1}));
  // Raised by 8, every grass box reaches above 5 but the lowest one.
  EXPECT_EQ(grass, (std::vector<uint8_t>{1, 1, 1, 1}));
}

}  // namespace

namespace {

TEST(TerrainGrass, TuftsPerBlockFollowTheDensity) {
  struct Case {
    int32_t density;
    uint32_t block;
    int32_t used;
    uint32_t perSide;
    float spacing;
  };
  const Case cases[] = {{2, 16, 2, 32, 0.5f},  {-2, 16, -2, 8, 2.0f}, {0, 16, 1, 16, 1.0f},
                        {9, 16, 5, 80, 0.2f},  {-9, 16, -5, 3, 5.0f}, {-5, 4, -5, 0, 5.0f}};
  for (const Case& c : cases) {
    EXPECT_EQ(FiredHeightmap::ClampGrassDensity(c.density), c.used) << c.density;
    uint32_t perSide = 99;
    float spacing = 0.0f;
    FiredHeightmap::GrassLayout(c.density, c.block, &perSide, &spacing);
    EXPECT_EQ(perSide, c.perSide) << c.density << " / " << c.block;
    EXPECT_FLOAT_EQ(spacing, c.spacing) << c.density << " / " << c.block;
  }
}

// The box a block's grass draw covers: its tufts' lowest and highest feet
// with the drawn mesh's box around each; none without tufts.
TEST(TerrainGrass, TheTuftsBoxHoldsEveryFootWithTheMeshAroundIt) {
  using Tuft = FiredHeightmap::GrassInstance;
  struct Case {
    const char* name;
    std::vector<Tuft> tufts;
    Vector3 meshLo, meshHi;
    bool any;
    Vector3 lo, hi;
  };
  const Vector3 tuftLo(-0.5f, 0.0f, -0.5f), tuftHi(0.5f, 1.0f, 0.5f);
  const Case cases[] = {
      {"no tufts", {}, tuftLo, tuftHi, false, {}, {}},
      {"one tuft", {{2.0f, 3.0f, -4.0f, 1.0f}}, tuftLo, tuftHi, true, {1.5f, 3.0f, -4.5f}, {2.5f, 4.0f, -3.5f}},
      {"spread on every axis",
       {{1.0f, 0.5f, 7.0f, 1.0f}, {-3.0f, 2.0f, 9.0f, 0.5f}, {4.0f, -1.0f, 8.0f, 1.0f}},
       tuftLo,
       tuftHi,
       true,
       {-3.5f, -1.0f, 6.5f},
       {4.5f, 3.0f, 9.5f}},
      {"a mesh hanging below its foot and off to one side",
       {{0.0f, 0.0f, 0.0f, 1.0f}, {10.0f, 5.0f, 10.0f, 1.0f}},
       {0.25f, -2.0f, -1.0f},
       {3.0f, 0.5f, 0.75f},
       true,
       {0.25f, -2.0f, -1.0f},
       {13.0f, 5.5f, 10.75f}},
  };
  for (const Case& c : cases) {
    Vector3 lo(99.0f, 99.0f, 99.0f), hi = lo;
    ASSERT_EQ(FiredHeightmap::TuftsBox(c.tufts, c.meshLo, c.meshHi, lo, hi), c.any) << c.name;
    if (c.any) ExpectBox(lo, hi, c.lo, c.hi, c.name);
  }
}

// A dense field over many blocks is thinned to the planting bound, spread over
// each block, with a warning; fields within the bound are planted as asked.
TEST(TerrainGrass, PlantingIsBoundedWithAWarning) {
  struct Case {
    int32_t density;
    uint32_t block, blocks;
    uint32_t perSide;
    float spacing;
    bool warned;
  };
  const Case cases[] = {
      {5, 128, 64, 128, 1.0f, true},     // a 1024 map: 26 M tufts asked for
      {5, 16, 4096, 16, 1.0f, true},     // the same map in 16-cell blocks
      {2, 16, 1024, 32, 0.5f, false},    // 1 M tufts: at the bound
      {2, 16, 16, 32, 0.5f, false},      // the demo terrain
      {-2, 128, 64, 64, 2.0f, false},
  };
  for (const Case& c : cases) {
    const Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_WARNING);
    Corvane::Test::ScopedLogCapture log;
    uint32_t perSide = 0;
    float spacing = 0.0f;
    FiredHeightmap::GrassLayout(c.density, c.block, &perSide, &spacing, c.blocks);
    EXPECT_EQ(perSide, c.perSide) << c.density << " / " << c.block << " x " << c.blocks;
    EXPECT_FLOAT_EQ(spacing, c.spacing) << c.density << " / " << c.block << " x " << c.blocks;
    EXPECT_LE(uint64_t(perSide) * perSide * c.blocks, FiredHeightmap::MAX_GRASS_TUFTS);
    EXPECT_EQ(log.Contains("grass density", Corvane::LOG_WARNING), c.warned) << c.density << " / " << c.block << " x " << c.blocks;
  }
}

TEST(TerrainWater, OnlyVisibleBlocksReachingBelowTheLevel) {
  // Lowest heights per block (the far edge included, so a block can lie wholly above 0).
  const std::vector<Vector2> bounds = {Vector2(0.5f, 3), Vector2(-2, 1), Vector2(1, 2), Vector2(-5, -4),
                                       Vector2(-1, 0)};
  struct Case {
    std::vector<uint8_t> visible;
    float level;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {{1, 1, 1, 1, 1}, -1.0f, {1, 3}},          // strictly above the lowest point
      {{1, 1, 1, 1, 1}, -1.0001f, {1, 3}},
      {{1, 1, 1, 1, 1}, 0.75f, {0, 1, 3, 4}},
      {{1, 0, 1, 0, 1}, 0.75f, {0, 4}},          // culled blocks get no water
      {{1, 1, 1, 1, 1}, -6.0f, {}},              // below every block
      {{1, 1, 1, 1, 1}, NAN, {}},
      {{1, 1, 1, 1, 1, 1}, -31.0f, {5}},         // a block without bounds reaches down to -32
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> blocks = {77};
    FiredHeightmap::SelectWaterBlocks(c.visible, bounds, c.level, blocks);
    EXPECT_EQ(blocks, c.expected) << "level " << c.level;
  }
}

TEST(TerrainWater, BlocksKeptWhereTheirWaterMayBeSeen) {
  // 8 x 8 cells in 2 x 2 blocks of 4 (world -4 to 4), at 5 but for two dips
  // to -1: vertex (1, 1) in block 0 and vertex (6, 5) in block 3, one cell
  // from block 1 (z 0 to 3).
  HeightGrid grid = GridOf(8, 8, [](uint32_t x, uint32_t z) {
    return (x == 1 && z == 1) || (x == 6 && z == 5) ? -1.0f : 5.0f;
  });
  grid.uBlocksPerRow = grid.uBlockRows = 2;
  struct Case {
    const char* name;
    float level;
    uint32_t reach;
    float x0, x1;  // the view's x range (z: everything)
    std::vector<uint32_t> kept;
  };
  const Case cases[] = {
      {"everything in view", 0.0f, 0, -100, 100, {0, 3}},
      {"waves reach one cell into the next block", 0.0f, 1, -100, 100, {0, 1, 3}},
      {"waves reach the whole grid", 0.0f, 100, -100, 100, {0, 1, 2, 3}},
      {"the first dip's cells alone in view", 0.0f, 0, -100, -2.5f, {0}},
      {"the second dip's cells alone in view", 0.0f, 1, 2.5f, 100, {1, 3}},
      {"between the dips: ground above the level", 0.0f, 0, -1.5f, 0.5f, {}},
      {"a level at the dips' bottom", -1.0f, 100, -100, 100, {}},
      {"a level over everything", 5.5f, 0, -100, 100, {0, 1, 2, 3}},
      {"no level", NAN, 0, -100, 100, {}},
  };
  for (const Case& c : cases) {
    Plane planes[6];
    BoxPlanes(c.x0, c.x1, -100, 100, planes);
    std::vector<uint32_t> blocks = {0, 1, 2, 3};
    FiredHeightmap::KeepSeenWaterBlocks(grid, 4, planes, c.level, c.reach, blocks);
    EXPECT_EQ(blocks, c.kept) << c.name;
  }
  // The surface lies at the level: a view only above it sees none.
  Plane planes[6];
  BoxPlanes(-100, 100, -100, 100, planes);
  planes[4] = {0, 1, 0, -0.5f};
  std::vector<uint32_t> blocks = {0, 3};
  FiredHeightmap::KeepSeenWaterBlocks(grid, 4, planes, 0.0f, 0, blocks);
  EXPECT_TRUE(blocks.empty());
  planes[4] = {0, 1, 0, 0.5f};
  blocks = {0, 3};
  FiredHeightmap::KeepSeenWaterBlocks(grid, 4, planes, 0.0f, 0, blocks);
  EXPECT_EQ(blocks, (std::vector<uint32_t>{0, 3})) << "down to y -0.5";
}

TEST(TerrainWater, TheCellsWithACornerBelowTheLevel) {
  const HeightGrid grid = [] {
    HeightGrid g = GridOf(8, 8, [](uint32_t x, uint32_t z) { return x == 6 && z == 5 ? -1.0f : 5.0f; });
    g.uBlocksPerRow = g.uBlockRows = 2;
    return g;
  }();
  uint32_t range[4] = {};
  ASSERT_TRUE(FiredHeightmap::WaterCells(grid, 4, 3, 0.0f, 0, range));
  EXPECT_EQ(std::vector<uint32_t>(range, range + 4), (std::vector<uint32_t>{5, 4, 6, 5}));
  EXPECT_FALSE(FiredHeightmap::WaterCells(grid, 4, 1, 0.0f, 0, range)) << "none in block 1";
  ASSERT_TRUE(FiredHeightmap::WaterCells(grid, 4, 1, 0.0f, 1, range));
  EXPECT_EQ(std::vector<uint32_t>(range, range + 4), (std::vector<uint32_t>{5, 4, 6, 4})) << "one row into block 3";
  EXPECT_FALSE(FiredHeightmap::WaterCells(grid, 4, 3, -1.0f, 0, range)) << "strictly below";
}

}  // namespace

// A 16 x 16 grid of layer 0 in blocks of 8 (2 x 2 tiles each) with one vertex
// changed: the tiles whose pixels read its texel (bilinearly, at u = x / 17)
// lose their full weight, the others keep layer 0. Tile columns read texels
// -1..4 (wrapped), 3..8, 7..11 and 10..15; rows likewise.
TEST(TerrainFullWeight, TilesReadingAChangedTexelAreNotFull) {
  struct Case {
    uint32_t x, z;
    float weights[4];
    std::vector<std::pair<uint32_t, uint32_t>> changed;  // tile column, row
  };
  const Case cases[] = {
      {5, 5, {0, 1, 0, 0}, {{1, 1}}},
      {4, 9, {0, 1, 0, 0}, {{0, 2}, {1, 2}}},
      {15, 0, {0, 0, 1, 0}, {{3, 0}, {0, 0}}},  // wrapped to the first column
      {16, 3, {0, 1, 0, 0}, {}},                // the last vertex column has no texel
      {10, 10, {0.999f, 0.001f, 0, 0}, {}},     // bytes 255 and 0
      {10, 10, {1, 0, 0.003f, 0}, {{2, 2}, {3, 2}, {2, 3}, {3, 3}}},
  };
  const uint32_t w = 16, b = 8;
  for (const Case& c : cases) {
    std::vector<float> weights(size_t(w + 1) * (w + 1) * 4, 0.0f);
    for (size_t v = 0; v < weights.size(); v += 4) weights[v] = 1.0f;
    std::copy(c.weights, c.weights + 4, &weights[(size_t(c.z) * (w + 1) + c.x) * 4]);
    std::vector<int8_t> tiles;
    FiredHeightmap::FullWeightTiles(weights, w, w, b, tiles);
    ASSERT_EQ(tiles.size(), 16u);
    for (uint32_t tz = 0; tz < 4; ++tz)
      for (uint32_t tx = 0; tx < 4; ++tx) {
        const bool changed = std::find(c.changed.begin(), c.changed.end(), std::make_pair(tx, tz)) != c.changed.end();
        const size_t index = size_t((tz / 2) * 2 + tx / 2) * 4 + (tz % 2) * 2 + tx % 2;
        EXPECT_EQ(tiles[index], changed ? -1 : 0) << "vertex " << c.x << "," << c.z << " tile " << tx << "," << tz;
      }
  }
}

TEST(TerrainFullWeight, AGridOfOneLayerIsFullEverywhereAndOddBlocksHaveNoTiles) {
  const uint32_t w = 16;
  std::vector<float> weights(size_t(w + 1) * (w + 1) * 4, 0.0f);
  for (size_t v = 2; v < weights.size(); v += 4) weights[v] = 1.0f;
  std::vector<int8_t> tiles;
  FiredHeightmap::FullWeightTiles(weights, w, w, 16, tiles);
  ASSERT_EQ(tiles.size(), 16u);
  for (int8_t layer : tiles) EXPECT_EQ(layer, 2);
  FiredHeightmap::FullWeightTiles(weights, w, w, 6, tiles);
  EXPECT_TRUE(tiles.empty());
}

// A 16 x 16 grid (world -8 to 8) of height x + 10 z in blocks of 8, each of
// 2 x 2 tiles: a tile's lowest corner is its first vertex, its highest the one
// four cells on along both axes.
TEST(TerrainTiles, BoxesSpanTheTilesCellsAndTheirHeights) {
  HeightGrid grid = GridOf(16, 16, [](uint32_t x, uint32_t z) { return float(x) + 10.0f * float(z); });
  grid.uBlocksPerRow = grid.uBlockRows = 2;
  std::vector<Vector2> tiles;
  FiredHeightmap::TileBounds(grid, 8, tiles);
  ASSERT_EQ(tiles.size(), 16u);
  struct Case {
    const char* name;
    uint32_t block, tile;
    Vector3 lo, hi;
  };
  const Case cases[] = {
      {"the first tile: cells 0..4, 0..4", 0, 0, {-8, 0, -8}, {-4, 44, -4}},
      {"block 1's third tile: cells 8..12, 4..8", 1, 2, {0, 48, -4}, {4, 92, 0}},
      {"block 2's second tile: cells 4..8, 8..12", 2, 1, {-4, 84, 0}, {0, 128, 4}},
      {"the last tile: cells 12..16, 12..16", 3, 3, {4, 132, 4}, {8, 176, 8}},
  };
  for (const Case& c : cases) {
    Vector3 lo, hi;
    FiredHeightmap::TileBox(grid, 8, tiles, c.block, c.tile, lo, hi);
    ExpectBox(lo, hi, c.lo, c.hi, c.name);
  }
  FiredHeightmap::TileBounds(grid, 6, tiles);
  EXPECT_TRUE(tiles.empty()) << "blocks that hold no whole tiles";
}

// A run of tiles takes one shadow tap when every tile lies wholly inside the
// near shadow camera's box (the near tap) or wholly outside it, on any face
// (the far tap); a run with a tile across a face, or tiles on both sides,
// takes both. A 32 x 32 grid of 2 x 2 blocks of side 16 (4 x 4 tiles, tile t
// at column t % 4 and row t / 4) at height 0 but for the tile at x, z in
// [4, 8] raised to 70; the camera looks straight down on x, z in [-10, 10]
// from y = 50 to y = -50.
TEST(TerrainTiles, RunsWhollyOnOneSideOfTheNearShadowBoxTakeOneTap) {
  HeightGrid grid = GridOf(32, 32, [](uint32_t x, uint32_t z) {
    return x >= 20 && x <= 24 && z >= 20 && z <= 24 ? 70.0f : 0.0f;
  });
  grid.uBlocksPerRow = grid.uBlockRows = 2;
  std::vector<Vector2> tiles;
  FiredHeightmap::TileBounds(grid, 16, tiles);
  ASSERT_EQ(tiles.size(), 64u);
  Matrix camera;
  camera.m[0][0] = 0.1f, camera.m[2][2] = 0.0f;       // clip x = x / 10
  camera.m[1][1] = 0.0f, camera.m[2][1] = 0.1f;       // clip y = z / 10
  camera.m[1][2] = -0.01f, camera.m[3][2] = 0.5f;     // clip z = (50 - y) / 100
  constexpr uint32_t NEAR = HeightmapMaterial::NEAR_SHADOW_SUBSET, FAR = HeightmapMaterial::FAR_SHADOW_SUBSET;
  const struct {
    const char* name;
    uint32_t block, first, end, taps;
  } cases[] = {
      {"inside: x in [-8, 0], z in [-8, -4]", 0, 10, 12, NEAR},
      {"inside: x in [0, 8], z in [-8, -4]", 1, 8, 10, NEAR},
      {"the whole block", 0, 0, 16, 0},
      {"beyond x = -10", 2, 0, 1, FAR},
      {"beyond x = 10", 1, 11, 12, FAR},
      {"beyond z = -10", 0, 2, 3, FAR},
      {"beyond z = 10", 3, 12, 13, FAR},
      {"beyond z = -10, then beyond x = -10", 0, 3, 5, FAR},
      {"across x = -10 and z = -10", 0, 5, 6, 0},
      {"inside, then beyond x = -10", 0, 11, 13, 0},
      {"raised above the camera", 3, 5, 6, FAR},
      {"beside the raised tile: from the ground up above the camera", 3, 4, 5, 0},
      {"no tiles", 0, 3, 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FiredHeightmap::RunShadowTaps(camera, grid, 16, tiles, c.block, c.first, c.end), c.taps) << c.name;
}
