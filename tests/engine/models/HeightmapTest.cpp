// Height maps: the grid a picture gives (sides, heights from the third byte as
// signed numbers, triangles, box), and loads from the data folder's pictures
// through the image manager, with a missing picture named and loaded empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/LogCapture.h"
#include "engine/models/Heightmap.h"
#include "engine/render/ImageManager.h"
#include "DemoFiles.h"

namespace {

using namespace Corvane;

// A picture of w x h texels of the given channels, every byte fill.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, uint32_t channels, uint8_t fill = 0) {
  return std::vector<uint8_t>(size_t(w) * h * channels, fill);
}

struct GridCase {
  const char* what;
  uint32_t width, height, channels;
  uint32_t gridW, gridH;
  uint32_t triangles;
  float minX, maxX, minZ, maxZ;
};

TEST(HeightmapGrid, SidesTrianglesAndPlacesTable) {
  const GridCase cases[] = {
      {"256 x 64: the first 128 columns", 256, 64, 3, 128, 64, 127 * 63 * 2, -64, 63, -32, 31},
      {"5 x 5 runs from -2 to 2", 5, 5, 3, 5, 5, 4 * 4 * 2, -2, 2, -2, 2},
      {"1 x 9 gives no triangles", 1, 9, 3, 1, 9, 0, 0, 0, -4, 4},
      {"300 x 300 is held to 128 x 128", 300, 300, 4, 128, 128, 127 * 127 * 2, -64, 63, -64, 63},
      {"2 x 2 is one cell", 2, 2, 1, 2, 2, 2, -1, 0, -1, 0},
  };
  for (const GridCase& c : cases) {
    const std::vector<uint8_t> texels = Picture(c.width, c.height, c.channels);
    HeightmapGrid grid;
    BuildHeightmapGrid(texels.data(), c.width, c.height, c.channels, grid);
    EXPECT_EQ(grid.width, c.gridW) << c.what;
    EXPECT_EQ(grid.height, c.gridH) << c.what;
    ASSERT_EQ(grid.positions.size(), size_t(c.gridW) * c.gridH) << c.what;
    EXPECT_EQ(grid.indices.size(), size_t(c.triangles) * 3) << c.what;
    EXPECT_FLOAT_EQ(grid.positions.front().x, c.minX) << c.what;
    EXPECT_FLOAT_EQ(grid.positions.back().x, c.maxX) << c.what;
    EXPECT_FLOAT_EQ(grid.positions.front().z, c.minZ) << c.what;
    EXPECT_FLOAT_EQ(grid.positions.back().z, c.maxZ) << c.what;
    const uint32_t highest = grid.indices.empty() ? 0 : *std::max_element(grid.indices.begin(), grid.indices.end());
    EXPECT_LT(highest, std::max<size_t>(grid.positions.size(), 1)) << c.what;
  }
}

// Heights: the third byte of each texel (the last with fewer channels), as a
// signed number; texture coordinates j / W and i / H; the first cell's two
// triangles are (0, W, 1) and (W, W + 1, 1).
TEST(HeightmapGrid, HeightsComeFromTheThirdByteAsSignedNumbers) {
  struct HeightCase {
    uint32_t channels;
    uint8_t byte;
    float height;
  };
  const HeightCase cases[] = {{3, 200, -56.0f}, {3, 100, 100.0f}, {4, 255, -1.0f}, {1, 128, -128.0f},
                              {2, 127, 127.0f}};
  for (const HeightCase& c : cases) {
    std::vector<uint8_t> texels = Picture(4, 3, c.channels, 7);
    // Texel (2, 1): the height byte, its neighbours in the texel keep 7.
    const size_t at = (size_t(1) * 4 + 2) * c.channels + (c.channels < 3 ? c.channels - 1 : 2);
    texels[at] = c.byte;
    HeightmapGrid grid;
    BuildHeightmapGrid(texels.data(), 4, 3, c.channels, grid);
    ASSERT_EQ(grid.positions.size(), 12u);
    EXPECT_FLOAT_EQ(grid.positions[1 * 4 + 2].y, c.height) << int(c.byte) << " in " << c.channels << " channels";
    EXPECT_FLOAT_EQ(grid.positions[0].y, 7.0f) << "the other texels keep the fill";
  }
  HeightmapGrid grid;
  const std::vector<uint8_t> texels = Picture(4, 3, 3);
  BuildHeightmapGrid(texels.data(), 4, 3, 3, grid);
  EXPECT_FLOAT_EQ(grid.uvs[1 * 4 + 2].x, 0.5f);
  EXPECT_FLOAT_EQ(grid.uvs[1 * 4 + 2].y, 1.0f / 3.0f);
  const std::vector<uint32_t> firstCell(grid.indices.begin(), grid.indices.begin() + 6);
  EXPECT_EQ(firstCell, (std::vector<uint32_t>{0, 4, 1, 4, 5, 1}));
  const std::vector<uint32_t> lastCell(grid.indices.end() - 6, grid.indices.end());
  EXPECT_EQ(lastCell, (std::vector<uint32_t>{6, 10, 7, 10, 11, 7}));
}


class HeightmapLoad : public CorvaneTest::DemoResourceTest<HeightmapManager, Heightmap> {
 protected:
  void RegisterExtra() override { RegisterPlugin<ImageManager>(m_pRoot); }
};

// The demo hill, 33 x 33: 32 x 32 cells, its peak 6 high, its box half a side
// each way and 128 up and down; the tangent pass keeps the triangles.
TEST_F(HeightmapLoad, TheDemoHillLoadsItsGridAndBox) {
  ASSERT_NE(m_pResource, nullptr);
  SetProperty(Variant("textures/hill.png"), m_pResource, "Image");
  ASSERT_TRUE(m_pResource->onLoad());
  EXPECT_TRUE(m_pResource->IsLoaded());
  EXPECT_EQ(m_pResource->GetTriangleCount(), 32u * 32u * 2u);
  ASSERT_NE(m_pResource->GetMesh(), nullptr);
  float top = -1000.0f;
  for (const MeshVertex& v : m_pResource->GetMesh()->vertices) top = std::max(top, v.position.y);
  EXPECT_FLOAT_EQ(top, 6.0f);
  const BoundingBox box = m_pResource->GetBoundingBox();
  EXPECT_FLOAT_EQ(box.vMin.x, -16.5f);
  EXPECT_FLOAT_EQ(box.vMax.x, 16.5f);
  EXPECT_FLOAT_EQ(box.vMin.y, -128.0f);
  EXPECT_FLOAT_EQ(box.vMax.z, 16.5f);
  m_pResource->onUnload();
  EXPECT_EQ(m_pResource->GetMesh(), nullptr);
  EXPECT_EQ(m_pResource->GetTriangleCount(), 0u);
}

// A named picture that is not there is named in a line and the height map
// loads without geometry, as it does with no picture named.
TEST_F(HeightmapLoad, AMissingPictureIsNamedAndTheHeightMapLoadsEmpty) {
  ASSERT_NE(m_pResource, nullptr);
  SetProperty(Variant("textures/nothere.png"), m_pResource, "Image");
  {
    Corvane::Test::ScopedLogCapture log;
    EXPECT_TRUE(m_pResource->onLoad());
    EXPECT_EQ(log.CountContaining("Image textures/nothere.png doesn't exist", LOG_ERROR), 1u);
  }
  EXPECT_TRUE(m_pResource->IsLoaded());
  EXPECT_FALSE(m_pResource->TakeAbandonedLoad());
  EXPECT_EQ(m_pResource->GetMesh(), nullptr);
  EXPECT_EQ(m_pResource->GetTriangleCount(), 0u);
  m_pResource->onUnload();
  SetProperty(Variant(""), m_pResource, "Image");
  EXPECT_TRUE(m_pResource->onLoad());
  EXPECT_TRUE(m_pResource->IsLoaded());
  EXPECT_EQ(m_pResource->GetMesh(), nullptr);
  EXPECT_EQ(m_pResource->GetTriangleCount(), 0u);
}

}  // namespace
