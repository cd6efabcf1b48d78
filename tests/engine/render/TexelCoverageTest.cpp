// Where a picture can show when blended by its alpha: the cells, the pictures
// they are read from and the parts of a texture rectangle that hold them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/render/NodeTest.h"
#include "engine/render/PixelConversion.h"
#include "engine/render/TexelCoverage.h"
#include "engine/render/TextureImage.h"

namespace {

using namespace Corvane;
using Area = TexelCoverage::Area;
using Cells = std::set<std::pair<uint32_t, uint32_t>>;

// Collects the shown cells as (column, row) pairs, so a test can compare a whole grid with one
// expected set whatever order the cells were marked in.
Cells ShownCells(const TexelCoverage& coverage) {
  Cells shown;
  for (uint32_t row = 0; row < coverage.GetRows(); ++row)
    for (uint32_t column = 0; column < coverage.GetColumns(); ++column)
      if (coverage.IsShown(column, row)) shown.insert({column, row});
  return shown;
}

// Whether a bilinear read at (u, v) takes a texel of alpha above zero, the
// picture repeated or clamped at its edges.
bool ReadShows(const std::vector<uint8_t>& alpha, uint32_t w, uint32_t h, float u, float v) {
  // Texel centres lie at half texels, hence the 0.5 taken off before the floor. At u = 0 in a
  // picture 32 wide this gives floor(-0.5) = -1, so the read takes columns -1 and 0. A neighbour
  // whose weight is zero still counts, which makes the check stricter than the blend itself.
  const int x0 = int(std::floor(u * float(w) - 0.5f)), y0 = int(std::floor(v * float(h) - 0.5f));
  for (int y = y0; y <= y0 + 1; ++y)
    for (int x = x0; x <= x0 + 1; ++x) {
      // The first pair repeats the picture, the second clamps it. The remainder of a negative
      // number is negative in C++, so the width is added before a second remainder: -1 in 32
      // columns becomes 31, while clamping gives 0.
      const int wrapped[2][2] = {{(x % int(w) + int(w)) % int(w), (y % int(h) + int(h)) % int(h)},
                                 {std::clamp(x, 0, int(w) - 1), std::clamp(y, 0, int(h) - 1)}};
      for (const auto& at : wrapped)
        if (alpha[size_t(at[1]) * w + size_t(at[0])]) return true;
    }
  return false;
}

// The edges belong to the area, so a read exactly on the line between a part and clear cells
// counts as inside the part.
bool Inside(const Area& a, float u, float v) { return u >= a.u0 && u <= a.u1 && v >= a.v0 && v <= a.v1; }

// A picture with a border of width texels that shows, clear inside it.
std::vector<uint8_t> Frame(uint32_t w, uint32_t h, uint32_t width) {
  std::vector<uint8_t> alpha(size_t(w) * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (x < width || y < width || x >= w - width || y >= h - width) alpha[size_t(y) * w + x] = 255;
  return alpha;
}

// The side starts at 4 texels and doubles until neither direction needs more than 256 cells; a
// last cell that is only partly filled still counts. 1024 texels make 256 cells of 4, but 1025
// would need 257, so the side becomes 8 and the columns 1025 / 8 rounded up, 129. The longer side
// decides for both directions, as 8 x 4096 shows.
TEST(TexelCoverage, CellSidesKeepTheGridWithinItsBound) {
  struct Case {
    uint32_t w, h, side, columns, rows;
  };
  const Case cases[] = {{16, 16, 4, 4, 4},     {20, 9, 4, 5, 3},       {1024, 2, 4, 256, 1},
                        {1025, 2, 8, 129, 1},  {2048, 8, 8, 256, 1},   {2049, 8, 16, 129, 1},
                        {8, 4096, 16, 1, 256}, {4096, 4097, 32, 128, 129}};
  for (const Case& c : cases) {
    // With alpha zero throughout, the shown count must be zero however large the grid is.
    const std::vector<uint8_t> alpha(size_t(c.w) * c.h, 0);
    const TexelCoverage coverage(alpha.data(), c.w, c.h);
    EXPECT_EQ(c.side, coverage.GetCellSide()) << c.w << "x" << c.h;
    EXPECT_EQ(c.columns, coverage.GetColumns()) << c.w << "x" << c.h;
    EXPECT_EQ(c.rows, coverage.GetRows()) << c.w << "x" << c.h;
    EXPECT_EQ(0u, coverage.GetShownCount());
  }
}

// A bilinear read inside a cell can take a texel one step beyond it, so a texel marks the cells of
// all texels within one step of itself. Texel (15, 8) reaches columns 14 to 16 and rows 7 to 9,
// which are cell columns 3 and 4 and cell rows 1 and 2. At (0, 0) the step to -1 comes round to
// texel 31, in cell 7, because the picture may be repeated.
TEST(TexelCoverage, ATexelThatShowsMarksTheCellsOfItsNeighboursAcrossTheEdges) {
  struct Case {
    uint32_t x, y;
    Cells shown;
  };
  const Case cases[] = {
      {13, 13, {{3, 3}}},
      {8, 8, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}},
      {15, 8, {{3, 1}, {4, 1}, {3, 2}, {4, 2}}},
      {15, 9, {{3, 2}, {4, 2}}},
      {0, 0, {{0, 0}, {7, 0}, {0, 7}, {7, 7}}},
      {31, 15, {{7, 3}, {0, 3}, {7, 4}, {0, 4}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> alpha(32 * 32, 0);
    // Alpha 1 is the least that shows, so a threshold above zero would fail here.
    alpha[c.y * 32 + c.x] = 1;
    const TexelCoverage coverage(alpha.data(), 32, 32);
    EXPECT_EQ(c.shown, ShownCells(coverage)) << c.x << "," << c.y;
    // Neighbours often fall in the same cell; the count must take such a cell once, as the set
    // does.
    EXPECT_EQ(c.shown.size(), coverage.GetShownCount());
  }
}

class TexelCoverageImage : public CorvaneTest::NodeTest {};

// A 32 x 16 picture in the format: a block of texels that show from (4, 4),
// 12 x 8 in size, and an opaque grey elsewhere with alpha zero.
void FillPicture(TextureImage& image, uint32_t format, uint32_t kind = TK_2D) {
  // Texels are written in a plain layout and converted at the end, since a compressed format has
  // no separate bytes for a texel. A picture without alpha stays TF_RGB.
  image.Create(32, 16, 1, format == TF_RGB ? TF_RGB : TF_BGRA, kind, 1);
  const uint32_t channels = format == TF_RGB ? 3 : 4;
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      uint8_t* t = image.GetData() + (size_t(y) * 32 + x) * channels;
      // Equal colour bytes make the order of red and blue irrelevant to the result.
      t[0] = t[1] = t[2] = 128;
      // The block starts and ends on multiples of 4, so no 4 x 4 compression block mixes alpha 0
      // with 200.
      if (channels == 4) t[3] = x >= 4 && x < 16 && y >= 4 && y < 12 ? 200 : 0;
    }
  if (format != TF_RGB && format != TF_BGRA) image.Reformat(format);
}

TEST_F(TexelCoverageImage, PicturesOfEachFormatWithAlphaAreMapped) {
  // Texels 4 to 15 across and 4 to 11 down show. One step further on both sides gives 3 to 16 and
  // 3 to 12, hence cell columns 0 to 4 and cell rows 0 to 3.
  Cells expected;
  for (uint32_t row = 0; row < 4; ++row)
    for (uint32_t column = 0; column < 5; ++column) expected.insert({column, row});
  for (uint32_t format : {uint32_t(TF_BGRA), uint32_t(TF_RGBA), uint32_t(TF_DXT5)}) {
    TextureImage image;
    FillPicture(image, format);
    ASSERT_EQ(format, image.GetFormat());
    const auto coverage = TexelCoverage::FromImage(image);
    ASSERT_NE(nullptr, coverage) << format;
    EXPECT_EQ(32u, coverage->GetWidth());
    EXPECT_EQ(16u, coverage->GetHeight());
    EXPECT_EQ(expected, ShownCells(*coverage)) << format;
  }
}

TEST_F(TexelCoverageImage, DXT1BlocksAreReadAsTheirDecoderGivesThem) {
  TextureImage image;
  FillPicture(image, TF_DXT1);
  ASSERT_EQ(uint32_t(TF_DXT1), image.GetFormat());
  std::vector<uint8_t> alpha(32 * 16);
  uint8_t texels[64];
  // 32 x 16 texels are 8 x 4 blocks of 8 bytes, and each decodes to 16 texels of 4 bytes with
  // alpha last. Block 10, texel 6 lies in row 1 * 4 + 1 = 5 and column 2 * 4 + 2 = 10, so its
  // alpha goes to index 170.
  for (uint32_t b = 0; b < 32; ++b) {
    DecompressBlockDXT1(image.GetImage(0) + b * 8, texels);
    for (uint32_t t = 0; t < 16; ++t) alpha[(b / 8 * 4 + t / 4) * 32 + b % 8 * 4 + t % 4] = texels[t * 4 + 3];
  }
  const TexelCoverage decoded(alpha.data(), 32, 16);
  const auto coverage = TexelCoverage::FromImage(image);
  // What alpha the encoder keeps is left open: the expected result comes from the decoded texels,
  // and a grid shown in full must give null instead of a coverage.
  if (decoded.GetShownCount() == decoded.GetColumns() * decoded.GetRows()) {
    EXPECT_EQ(nullptr, coverage) << "every cell shows";
  } else {
    ASSERT_NE(nullptr, coverage);
    EXPECT_EQ(ShownCells(decoded), ShownCells(*coverage));
  }
}

TEST_F(TexelCoverageImage, PicturesWithNothingToLeaveOutGiveNoCoverage) {
  struct Case {
    const char* name;
    uint32_t format, kind;
    uint8_t alpha;  // every texel's, when not the test picture's
    bool plain;
  };
  // The rows differ in why null is due: a format without alpha, a format refused although its
  // alpha has clear texels, a picture that shows everywhere, and a kind that is not mapped.
  const Case cases[] = {
      {"no alpha", TF_RGB, TK_2D, 0, false},
      {"a normal map", TF_DXT5_NORMAL, TK_2D, 0, false},
      {"opaque", TF_BGRA, TK_2D, 255, true},
      {"a cube", TF_BGRA, TK_CUBE, 0, false},
  };
  for (const Case& c : cases) {
    TextureImage image;
    if (c.plain) {
      image.Create(32, 16, 1, c.format, c.kind, 1);
      for (size_t i = 3; i < image.GetDataSize(); i += 4) image.GetData()[i] = c.alpha;
    } else if (c.kind == TK_CUBE) {
      // Cube faces are square, so the 32 x 16 test picture cannot serve. All bytes are zero, so
      // the null cannot come from every cell being shown.
      image.Create(16, 16, 1, c.format, c.kind, 1);
      std::fill(image.GetData(), image.GetData() + image.GetDataSize(), uint8_t(0));
    } else {
      FillPicture(image, c.format);
    }
    EXPECT_EQ(nullptr, TexelCoverage::FromImage(image)) << c.name;
  }
  // One clear texel among texels that show: every cell still shows.
  std::vector<uint8_t> alpha(32 * 32, 255);
  // Index 40 is texel (8, 1). The cell around it still has texels of alpha 255, so leaving out
  // cells would gain nothing.
  alpha[40] = 0;
  TextureImage image;
  image.Create(32, 32, 1, TF_BGRA, TK_2D, 1);
  for (size_t i = 0; i < alpha.size(); ++i) image.GetData()[i * 4 + 3] = alpha[i];
  EXPECT_EQ(nullptr, TexelCoverage::FromImage(image)) << "every cell shows";
}

// Neighbouring shown cells in a row form a run, and equal runs in successive rows become one part,
// cut to the area asked for. The 2 texel border reaches one texel further, to texel 2, which is
// still in the first of 16 cells, so a ring one cell wide shows.
TEST(TexelCoverage, CoverGivesTheRunsOfShownCellsJoinedDownTheRows) {
  const std::vector<uint8_t> alpha = Frame(64, 64, 2);
  const TexelCoverage coverage(alpha.data(), 64, 64);
  struct Case {
    const char* name;
    Area area;
    uint32_t maxParts;
    bool covered;
    std::vector<Area> parts;
  };
  // One cell of the 64 texel picture: 4 / 64.
  const float e = 0.0625f;
  // The whole ring takes four parts: top row, left and right columns, bottom row. With a limit of
  // 3 the area itself comes back as the single part. An area may be covered with no parts at all,
  // which differs from a refusal, where the return value is false.
  const Case cases[] = {
      {"the whole picture", {0, 0, 1, 1}, 16, true, {{0, 0, 1, e}, {0, e, e, 1 - e}, {1 - e, e, 1, 1 - e}, {0, 1 - e, 1, 1}}},
      {"its inside", {0.25f, 0.25f, 0.75f, 0.75f}, 16, true, {}},
      {"its top left quarter", {0, 0, 0.5f, 0.5f}, 16, true, {{0, 0, 0.5f, e}, {0, e, e, 0.5f}}},
      {"a band across", {0.2f, 0.3f, 0.95f, 0.4f}, 16, true, {{1 - e, 0.3f, 0.95f, 0.4f}}},
      {"a band across the inside", {0.2f, 0.3f, 0.9f, 0.4f}, 16, true, {}},
      {"too many parts", {0, 0, 1, 1}, 3, true, {{0, 0, 1, 1}}},
      {"reaching past the right", {0.5f, 0, 1.5f, 1}, 16, false, {}},
      {"reaching above the top", {0, -0.25f, 1, 1}, 16, false, {}},
      {"without width", {0.5f, 0, 0.5f, 1}, 16, false, {}},
      {"turned over", {0.6f, 0, 0.4f, 1}, 16, false, {}},
      {"not a number", {NAN, 0, 1, 1}, 16, false, {}},
  };
  for (const Case& c : cases) {
    // The stale entry shows that Cover empties the list first, also when it refuses the area.
    std::vector<Area> parts = {{9, 9, 9, 9}};
    EXPECT_EQ(c.covered, coverage.Cover(c.area, c.maxParts, parts)) << c.name;
    ASSERT_EQ(c.parts.size(), parts.size()) << c.name;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_FLOAT_EQ(c.parts[i].u0, parts[i].u0) << c.name << " part " << i;
      EXPECT_FLOAT_EQ(c.parts[i].v0, parts[i].v0) << c.name << " part " << i;
      EXPECT_FLOAT_EQ(c.parts[i].u1, parts[i].u1) << c.name << " part " << i;
      EXPECT_FLOAT_EQ(c.parts[i].v1, parts[i].v1) << c.name << " part " << i;
    }
  }
}

// Random pictures and areas: a bilinear read anywhere in the area outside
// every part takes only texels of zero alpha, and the parts lie in the area.
TEST(TexelCoverage, ReadsOutsideThePartsTakeOnlyClearTexels) {
  // A fixed seed repeats the same sequence, so a failing picture can be found again by its number.
  std::mt19937 random(1234);
  for (int picture = 0; picture < 40; ++picture) {
    // Sides run from 8 to 97, so many are no multiple of the cell side and end in a partly filled
    // cell.
    const uint32_t w = 8 + random() % 90, h = 8 + random() % 90;
    std::vector<uint8_t> alpha(size_t(w) * h, 0);
    for (int blob = int(random() % 4); blob > 0; --blob) {
      const uint32_t x0 = random() % w, y0 = random() % h, bw = 1 + random() % 12, bh = 1 + random() % 12;
      for (uint32_t y = y0; y < std::min(h, y0 + bh); ++y)
        for (uint32_t x = x0; x < std::min(w, x0 + bw); ++x) alpha[size_t(y) * w + x] = uint8_t(1 + random() % 255);
    }
    const TexelCoverage coverage(alpha.data(), w, h);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int a = 0; a < 20; ++a) {
      float u0 = unit(random), u1 = unit(random), v0 = unit(random), v1 = unit(random);
      // The first area is the whole picture, so reads near the edges, where repeating and clamping
      // differ, are covered for every picture.
      if (a == 0) u0 = v0 = 0.0f, u1 = v1 = 1.0f;
      const Area area{std::min(u0, u1), std::min(v0, v1), std::max(u0, u1), std::max(v0, v1)};
      // Cover refuses an area without width or height, which would fail the assertion below.
      if (area.u0 == area.u1 || area.v0 == area.v1) continue;
      const uint32_t maxParts = 1 + random() % 8;
      std::vector<Area> parts;
      ASSERT_TRUE(coverage.Cover(area, maxParts, parts));
      ASSERT_LE(parts.size(), maxParts);
      for (const Area& p : parts) {
        EXPECT_TRUE(p.u0 >= area.u0 && p.u1 <= area.u1 && p.v0 >= area.v0 && p.v1 <= area.v1);
        EXPECT_TRUE(p.u0 < p.u1 && p.v0 < p.v1);
      }
      for (int s = 0; s < 400; ++s) {
        const float u = area.u0 + (area.u1 - area.u0) * unit(random);
        const float v = area.v0 + (area.v1 - area.v0) * unit(random);
        bool inPart = false;
        for (const Area& p : parts) inPart = inPart || Inside(p, u, v);
        // Nothing is asked of reads inside a part: parts are made of whole cells, or are the whole
        // area, and may hold clear texels too.
        if (!inPart) {
          ASSERT_FALSE(ReadShows(alpha, w, h, u, v))
              << w << "x" << h << " picture " << picture << " at " << u << "," << v;
        }
      }
    }
  }
}

}  // namespace
