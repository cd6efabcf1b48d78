// Channel conversion and the DXT1/DXT5 block encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/render/PixelConversion.h"

namespace {

using namespace Corvane;

// Small buffers with known bytes go through ReformatBuffer or straight into the block encoders,
// and the tests compare raw bytes or decoded texels. The encoders take 16 texels of four bytes in
// blue, green, red, alpha order and write 8 bytes for DXT1 or 16 for DXT5. In a DXT5 block the
// first two bytes are the alpha end points and the next six hold a 3-bit index per texel, which
// the tests unpack by hand. Targets are often filled with a marker first, so that bytes left
// unwritten can be told apart.
TEST(PixelConversion, ChannelConversionsTable) {
  struct Case {
    uint32_t from, to;
    std::vector<uint8_t> in, out;
  };
  // A source without alpha gets 255: RGB 10, 20, 30 becomes BGRA 30, 20, 10, 255. Going to three
  // bytes drops the alpha.
  const Case cases[] = {
      {TF_RGB, TF_BGRA, {10, 20, 30}, {30, 20, 10, 255}},
      {TF_RGB, TF_RGBA, {10, 20, 30}, {10, 20, 30, 255}},
      {TF_RGBA, TF_BGRA, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {TF_BGRA, TF_RGBA, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {TF_BGRA, TF_RGB, {1, 2, 3, 4}, {3, 2, 1}},
      {TF_RGBA, TF_RGB, {1, 2, 3, 4}, {1, 2, 3}},
      {TF_RGBA, TF_RGBA, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // No expected byte is 0xEE, so a byte the conversion misses fails the comparison.
    std::vector<uint8_t> out(c.out.size(), 0xEE);
    ASSERT_TRUE(ReformatBuffer(c.from, c.to, 1, 1, c.in.data(), out.data())) << c.from << "->" << c.to;
    EXPECT_EQ(c.out, out) << c.from << "->" << c.to;
  }
}

TEST(PixelConversion, CompressedSourceRefusedAndTargetUntouched) {
  Corvane::Test::ScopedLogCapture log;
  std::vector<uint8_t> in(8, 0), out(64, 0xAB);
  EXPECT_FALSE(ReformatBuffer(TF_DXT1, TF_RGBA, 4, 4, in.data(), out.data()));
  // The whole message is matched, including the number in brackets, so rewording the log line
  // breaks this test.
  EXPECT_EQ(1u, log.CountContaining("Corvane::TextureImage::ReformatBuffer(960)->ERROR: Conversion not supported"));
  for (uint8_t b : out) EXPECT_EQ(0xAB, b);
}

TEST(PixelConversion, OneColourBlocks) {
  std::vector<uint8_t> texels(64);
  for (int i = 0; i < 16; ++i) texels[i * 4] = 40, texels[i * 4 + 1] = 80, texels[i * 4 + 2] = 200, texels[i * 4 + 3] = 77;
  uint8_t block[16];
  CompressBlockDXT1(texels.data(), block);
  // Bytes 0-1 and 2-3 are the two colour end points and bytes 4-7 the 2-bit indices. One colour
  // gives equal end points and index 0 throughout.
  EXPECT_EQ(block[0], block[2]);
  EXPECT_EQ(block[1], block[3]);
  EXPECT_EQ(0, block[4] | block[5] | block[6] | block[7]);
  CompressBlockDXT5(texels.data(), block);
  EXPECT_EQ(77, block[0]);
  EXPECT_EQ(77, block[1]);
  uint64_t bits = 0;
  // The six index bytes are joined lowest first into 48 bits, so texel i sits at bit 3 * i. Index
  // 1 picks the second end point, which is also 77 here.
  for (int k = 0; k < 6; ++k) bits |= uint64_t(block[2 + k]) << (8 * k);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(1u, (bits >> (3 * i)) & 7) << i;
}

// A block's end points are rounded to the nearest 5:6:5 colour: one colour
// decodes within half a step of each channel (4 for red and blue, 2 for green).
TEST(PixelConversion, OneColourBlocksDecodeToTheNearestColour) {
  // Listed as red, green, blue and stored in reverse below. Red 7 is 0.85 of a 5-bit step and
  // rounds to 1, about 8; rounding down would give 0 and miss the limit of 4 by 3.
  const uint8_t colours[][3] = {{200, 80, 40}, {7, 3, 250}, {255, 255, 255}, {0, 0, 0}, {134, 129, 131}};
  for (const auto& c : colours) {
    std::vector<uint8_t> texels(64);
    for (int i = 0; i < 16; ++i) texels[i * 4] = c[2], texels[i * 4 + 1] = c[1], texels[i * 4 + 2] = c[0];
    uint8_t block[8], decoded[64];
    CompressBlockDXT1(texels.data(), block);
    DecompressBlockDXT1(block, decoded);
    for (int i = 0; i < 16; ++i) {
      EXPECT_LE(std::abs(int(decoded[i * 4 + 2]) - c[0]), 4) << int(c[0]) << " red";
      EXPECT_LE(std::abs(int(decoded[i * 4 + 1]) - c[1]), 2) << int(c[1]) << " green";
      EXPECT_LE(std::abs(int(decoded[i * 4]) - c[2]), 4) << int(c[2]) << " blue";
    }
  }
}

TEST(PixelConversion, TwoAlphaValuesGiveEndPointIndices) {
  std::vector<uint8_t> texels(64, 100);
  // Texels 0, 3, 6, 9, 12 and 15 get alpha 0, the rest 255.
  for (int i = 0; i < 16; ++i) texels[i * 4 + 3] = (i % 3) ? 255 : 0;
  uint8_t block[16];
  CompressBlockDXT5(texels.data(), block);
  // The larger alpha is stored first, so index 0 means 255 and index 1 means 0, with no blended
  // values needed.
  EXPECT_EQ(255, block[0]);
  EXPECT_EQ(0, block[1]);
  uint64_t bits = 0;
  for (int k = 0; k < 6; ++k) bits |= uint64_t(block[2 + k]) << (8 * k);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((i % 3) ? 0u : 1u, (bits >> (3 * i)) & 7) << i;
}

TEST(PixelConversion, NormalFormatSameFromBgraAndRgba) {
  std::vector<uint8_t> rgba(8 * 8 * 4), bgra(rgba.size());
  for (size_t i = 0; i < rgba.size(); i += 4) {
    // Each channel follows its own formula, so reading one in place of another would change the
    // encoded result. Values past 255 wrap: i = 40 gives red 280 - 256 = 24.
    rgba[i] = uint8_t(i * 7), rgba[i + 1] = uint8_t(i * 3), rgba[i + 2] = uint8_t(255 - i), rgba[i + 3] = uint8_t(i);
    bgra[i] = rgba[i + 2], bgra[i + 1] = rgba[i + 1], bgra[i + 2] = rgba[i], bgra[i + 3] = rgba[i + 3];
  }
  // 8 by 8 texels make four blocks of 16 bytes.
  std::vector<uint8_t> a(64), b(64);
  ASSERT_TRUE(ReformatBuffer(TF_RGBA, TF_DXT5_NORMAL, 8, 8, rgba.data(), a.data()));
  ASSERT_TRUE(ReformatBuffer(TF_BGRA, TF_DXT5_NORMAL, 8, 8, bgra.data(), b.data()));
  EXPECT_EQ(a, b);
}

TEST(PixelConversion, SmallLevelNotEncoded) {
  std::vector<uint8_t> in(2 * 2 * 4, 9), out(8, 0xFF);
  // A 2 by 2 level is smaller than a block. The call still reports success but writes nothing,
  // unlike a refused conversion, which returns false.
  EXPECT_TRUE(ReformatBuffer(TF_RGBA, TF_DXT1, 2, 2, in.data(), out.data()));
  for (uint8_t v : out) EXPECT_EQ(0xFF, v);
}

// A gradient encoded and decoded stays close to the source; a side that is
// not a multiple of 4 is encoded from its own texels only.
TEST(PixelConversion, RoundTripWithinTolerance) {
  // Both sides need 2 by 2 blocks; at 6 the right and bottom blocks are only partly covered by the
  // image.
  for (uint32_t side : {8u, 6u}) {
    const uint32_t w = side, h = side;
    std::vector<uint8_t> src(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* t = &src[(y * w + x) * 4];
        // Colours on one line through colour space; four palette entries over a
        // range of 180 leave at most a sixth of it (plus 5:6:5 rounding) as error.
        const uint32_t s = (x % 4) * 4 + (y % 4);
        // s runs from 0 to 15, so blue spans 0 to 180, green 40 to 130 and alpha 255 down to 120,
        // all without wrapping.
        t[0] = uint8_t(s * 12), t[1] = uint8_t(s * 6 + 40), t[2] = 128, t[3] = uint8_t(255 - s * 9);
      }
    const uint32_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
    std::vector<uint8_t> packed(blocks * 16);
    ASSERT_TRUE(ReformatBuffer(TF_BGRA, TF_DXT5, w, h, src.data(), packed.data()));
    for (uint32_t by = 0; by < (h + 3) / 4; ++by)
      for (uint32_t bx = 0; bx < (w + 3) / 4; ++bx) {
        uint8_t texels[64];
        // Blocks are stored row by row, 16 bytes each.
        DecompressBlockDXT5(&packed[(by * ((w + 3) / 4) + bx) * 16], texels);
        for (int i = 0; i < 16; ++i) {
          // Texel 6 of a block is column 2, row 1.
          const uint32_t x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
          // At side 6, column 2 of a right-hand block is x = 6, outside the image. What the
          // encoder puts there is not checked.
          if (x >= w || y >= h) continue;
          // The limit of 34 is 180 / 6 = 30 plus 4 for rounding.
          for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(src[(y * w + x) * 4 + k], texels[i * 4 + k], 34) << side << " " << x << "," << y << " ch" << k;
        }
      }
  }
}

}  // namespace
