// The atlas packer: first-fit places, margins, clipping at the atlas edges.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/render/ImageBlitter.h"
#include "engine/render/NodeTest.h"
#include "engine/render/TextureImage.h"

namespace {

using namespace Corvane;

// Drives the atlas packer over a small 16 x 16 atlas: the fixture creates the image and hands it
// to the blitter, and the tests then mark or draw areas and ask for the next free place. Searching
// and occupying are separate steps: FindFreeRect leaves its answer in GetFoundX and GetFoundY,
// while Blit, MarkRect and ClearRect change the occupancy that IsUsed reads. The last test checks
// the search on larger, randomly filled atlases against TexelFit, a plain walk over IsUsed that
// serves as the reference.
class ImageBlitterTest : public CorvaneTest::NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    m_Atlas.Create(16, 16, 1, TF_RGB, TK_2D, 1);
    m_Blitter.SetTarget(&m_Atlas);
  }
  TextureImage m_Atlas;
  ImageBlitter m_Blitter;
};

TEST_F(ImageBlitterTest, FirstFitPlacesSideBySide) {
  EXPECT_EQ(TF_RGBA, m_Atlas.GetFormat()) << "the atlas is made RGBA";
  ASSERT_TRUE(m_Blitter.FindFreeRect(4, 4));
  EXPECT_EQ(0, m_Blitter.GetFoundX());
  EXPECT_EQ(0, m_Blitter.GetFoundY());
  std::vector<uint8_t> picture(4 * 4 * 4, 0xAB);
  m_Blitter.Blit(0, 0, 4, 4, picture.data());
  ASSERT_TRUE(m_Blitter.FindFreeRect(4, 4));
  EXPECT_EQ(4, m_Blitter.GetFoundX());
  EXPECT_EQ(0, m_Blitter.GetFoundY());
  // Row 3, column 3 is the picture's last texel, at byte (3 * 16 + 3) * 4 = 204.
  EXPECT_EQ(0xAB, m_Atlas.GetData()[(3 * 16 + 3) * 4]);
  EXPECT_FALSE(m_Blitter.FindFreeRect(16, 1)) << "a run needs 17 free texels";
  EXPECT_EQ(-1, m_Blitter.GetFoundX());
}

TEST_F(ImageBlitterTest, MarginsKeepFreeTexelsAround) {
  m_Blitter.SetMargins(2, 2);
  std::vector<uint8_t> picture(4 * 4 * 4, 0x11);
  // Insert searches and draws in one call. It occupies 4 + 2 texels each way, 0 to 5, and centres
  // the picture in them, so the first texel lands at (1, 1).
  m_Blitter.Insert(4, 4, picture.data());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(x <= 5 && y <= 5, m_Blitter.IsUsed(x, y)) << x << "," << y;
  EXPECT_EQ(0x11, m_Atlas.GetData()[(1 * 16 + 1) * 4]);
  EXPECT_EQ(0, m_Atlas.GetData()[0]);
  // ClearRect takes the picture's own place and frees the margins around it too: were the border
  // texels still used, the next search could not answer (0, 0).
  m_Blitter.ClearRect(1, 1, 4, 4);
  ASSERT_TRUE(m_Blitter.FindFreeRect(4, 4));
  EXPECT_EQ(0, m_Blitter.GetFoundX());
  EXPECT_EQ(0, m_Blitter.GetFoundY());
}

TEST_F(ImageBlitterTest, LastRowCandidateFailsAndKeepsTheLastFind) {
  ASSERT_TRUE(m_Blitter.FindFreeRect(2, 2));
  m_Blitter.MarkRect(0, 0, 16, 15, true);
  EXPECT_FALSE(m_Blitter.FindFreeRect(2, 1));
  EXPECT_EQ(0, m_Blitter.GetFoundX()) << "a candidate that cannot move down keeps the previous find";
}

TEST_F(ImageBlitterTest, AreasLeftOfAndPastTheAtlasAreClippedInEveryRow) {
  // Columns -3 to 1 are cut to 0 and 1, rows 14 to 18 to 14 and 15. Uncut, row 15 would start at
  // texel 15 * 16 - 3, which is column 13 of row 14.
  m_Blitter.MarkRect(-3, 14, 5, 5, true);
  EXPECT_TRUE(m_Blitter.IsUsed(0, 14));
  EXPECT_TRUE(m_Blitter.IsUsed(1, 15));
  EXPECT_FALSE(m_Blitter.IsUsed(2, 15));
  EXPECT_FALSE(m_Blitter.IsUsed(15, 14)) << "no row wraps into the previous one";
  std::vector<uint8_t> picture(3 * 3 * 4, 0x22);
  m_Blitter.Blit(14, 14, 3, 3, picture.data());
  EXPECT_EQ(0x22, m_Atlas.GetData()[(15 * 16 + 15) * 4]);
  // Left of the atlas: each row's texels from the first column inside on.
  const std::vector<uint8_t> row = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6};
  m_Blitter.Blit(-2, 3, 3, 2, row.data());
  EXPECT_EQ(3, m_Atlas.GetData()[(3 * 16 + 0) * 4]);
  EXPECT_EQ(6, m_Atlas.GetData()[(4 * 16 + 0) * 4 + 3]);
}

// The first fit as a texel-by-texel walk of the occupancy: a run that grows
// free texel by free texel, moves down a row once wide enough, and a place once
// tall enough. kept: a candidate in the last row fails and keeps the last find.
struct Fit {
  bool found = false, kept = false;
  int32_t x = -1, y = -1;
};
// The inner loop moves y down as well, so a candidate blocked in a lower row is dropped and the
// walk goes on from there, without going back to the rows above. A 4 x 4 run at (0, 0) needs
// texels 0 to 4 free in rows 0 to 3, and a row 4 to move to.
Fit TexelFit(const ImageBlitter& blitter, int32_t atlasWidth, int32_t atlasHeight, int32_t runWidth, int32_t runHeight) {
  Fit fit;
  for (int32_t y = 0; y < atlasHeight; ++y) {
    bool inRun = false;
    int32_t cx = 0, cy = 0;
    for (int32_t x = 0; x < atlasWidth;) {
      if (blitter.IsUsed(x, y)) {
        inRun = false;
        ++x;
        continue;
      }
      if (!inRun) cx = x, cy = y, inRun = true;
      if (x - cx < runWidth) {
        ++x;
        continue;
      }
      // The step down needs a further row, so even a run one texel high cannot start in the last
      // row.
      if (++y >= atlasHeight) {
        fit.kept = true;
        return fit;
      }
      x = cx;
      if (y - cy >= runHeight) {
        fit.found = true, fit.x = cx, fit.y = cy;
        return fit;
      }
    }
  }
  return fit;
}

class ImageBlitterScan : public CorvaneTest::NodeTest {};

// Atlases of row widths around the map's 64-texel words, randomly filled.
TEST_F(ImageBlitterScan, FindsWhatATexelByTexelWalkFinds) {
  std::mt19937 random(1234);
  struct Size {
    int32_t width, height;
  };
  for (const Size size : {Size{64, 32}, Size{200, 40}, Size{130, 70}, Size{512, 24}}) {
    TextureImage atlas;
    atlas.Create(size.width, size.height, 1, TF_RGBA, TK_2D, 1);
    ImageBlitter blitter;
    blitter.SetTarget(&atlas);
    for (int32_t round = 0; round < 300; ++round) {
      // Areas marked and cleared at random, the larger ones rarer.
      const int32_t w = 1 + int32_t(random() % (round % 7 == 0 ? size.width : 12));
      const int32_t h = 1 + int32_t(random() % (round % 5 == 0 ? size.height : 6));
      // Areas start up to 4 columns left of and 2 rows above the atlas, so some cross its edges.
      // Three calls in four mark, the rest clear.
      blitter.MarkRect(int32_t(random() % size.width) - 4, int32_t(random() % size.height) - 2, w, h,
                       random() % 4 != 0);
      const int16_t marginX = int16_t(random() % 3), marginY = int16_t(random() % 3);
      blitter.SetMargins(marginX, marginY);
      const int32_t width = int32_t(random() % 80), height = int32_t(random() % 20);
      // Read before the search, because a candidate that fails in the last row must leave exactly
      // these values.
      const int16_t lastX = blitter.GetFoundX(), lastY = blitter.GetFoundY();
      const Fit expected = TexelFit(blitter, size.width, size.height, width + marginX, height + marginY);
      SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height << " round " << round << ": " << width
                                        << "x" << height);
      ASSERT_EQ(blitter.FindFreeRect(width, height), expected.found);
      EXPECT_EQ(blitter.GetFoundX(), expected.found ? expected.x : expected.kept ? lastX : -1);
      EXPECT_EQ(blitter.GetFoundY(), expected.found ? expected.y : expected.kept ? lastY : -1);
    }
  }
}

}  // namespace
