// The atlas packer: first-fit places, margins, clipping at the atlas edges.
#include <gtest/gtest.h>

#include <vector>

#include "engine/render/ImageBlitter.h"
#include "engine/render/NodeTest.h"
#include "engine/render/TextureImage.h"

namespace {

using namespace Corvane;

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
  EXPECT_EQ(0xAB, m_Atlas.GetData()[(3 * 16 + 3) * 4]);
  EXPECT_FALSE(m_Blitter.FindFreeRect(16, 1)) << "a run needs 17 free texels";
  EXPECT_EQ(-1, m_Blitter.GetFoundX());
}

TEST_F(ImageBlitterTest, MarginsKeepFreeTexelsAround) {
  m_Blitter.SetMargins(2, 2);
  std::vector<uint8_t> picture(4 * 4 * 4, 0x11);
  m_Blitter.Insert(4, 4, picture.data());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(x <= 5 && y <= 5, m_Blitter.IsUsed(x, y)) << x << "," << y;
  EXPECT_EQ(0x11, m_Atlas.GetData()[(1 * 16 + 1) * 4]);
  EXPECT_EQ(0, m_Atlas.GetData()[0]);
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
  m_Blitter.MarkRect(-3, 14, 5, 5, true);
  EXPECT_TRUE(m_Blitter.IsUsed(0, 14));
  EXPECT_TRUE(m_Blitter.IsUsed(1, 15));
  EXPECT_FALSE(m_Blitter.IsUsed(2, 15));
  EXPECT_FALSE(m_Blitter.IsUsed(15, 14)) << "no row wraps into the previous one";
  std::vector<uint8_t> picture(3 * 3 * 4, 0x22);
  m_Blitter.Blit(14, 14, 3, 3, picture.data());
  EXPECT_EQ(0x22, m_Atlas.GetData()[(15 * 16 + 15) * 4]);
}

}  // namespace
