// Texture images: layout, loading from pictures, resizing, mip chains,
// conversions, sub-images and fills.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/render/Image.h"
#include "engine/render/TextureImage.h"
#include "engine/render/NodeTest.h"

namespace {

using namespace Corvane;

// The caller owns the image and must call Delete on it. Texels are stored row by row with their
// channels side by side.
Image* MakeImage(uint32_t w, uint32_t h, uint32_t channels, uint8_t (*texel)(uint32_t x, uint32_t y, uint32_t c)) {
  Image* image = new Image();
  image->Allocate(w, h, channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) image->GetData()[(y * w + x) * channels + c] = texel(x, y, c);
  return image;
}

class TextureImageTest : public CorvaneTest::NodeTest {};

// Wraps at 256, as for (69, 7) in channel 2: 207 + 35 + 120 = 362 is stored as 106. Position and
// channel both change the value, so misplaced texels tend to show up.
uint8_t Pattern(uint32_t x, uint32_t y, uint32_t c) { return uint8_t(x * 3 + y * 5 + c * 60); }

TEST_F(TextureImageTest, CreateFullChainFillsFF) {
  TextureImage image;
  // Zero levels asks for the full chain, which ends when the shorter side reaches 1: 64 halves six
  // times, giving 7 levels, though 256 could go on to 9.
  image.Create(256, 64, 1, TF_RGBA, TK_2D, 0);
  EXPECT_EQ(7u, image.GetMipCount());
  const size_t size = GetDataSize(256, 64, 1, TF_RGBA, TK_2D, 7);
  EXPECT_EQ(size, image.GetDataSize());
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(0xFF, image.GetData()[i]);
}

TEST_F(TextureImageTest, CreateNonPowerOfTwoKeepsOneLevel) {
  TextureImage image;
  image.Create(100, 60, 1, TF_RGB, TK_2D, 5);
  EXPECT_EQ(1u, image.GetMipCount());
  EXPECT_NE(nullptr, image.GetData());
}

TEST_F(TextureImageTest, VolumeLevelsAndSlicePointers) {
  TextureImage image;
  image.Create(4, 4, 16, TF_RGBA, TK_VOLUME, 0);
  EXPECT_EQ(5u, image.GetMipCount());
  // The size of the first three levels is where level 3 starts. That level has slices of 1 x 1
  // texel, so slice 1 follows 4 bytes later.
  const size_t above = GetDataSize(4, 4, 16, TF_RGBA, TK_VOLUME, 3);
  EXPECT_EQ(image.GetData() + above + 4, image.GetSlice(1, 3));
  EXPECT_EQ(nullptr, image.GetSlice(2, 3));  // level 3 has 2 slices
  Corvane::Test::ScopedLogCapture log;
  // A volume is read by slices; GetImage refuses it with null and a log entry. The text is matched
  // with its bracketed number, so a change to that number breaks the test.
  EXPECT_EQ(nullptr, image.GetImage(0));
  EXPECT_EQ(1u, log.CountContaining("GetImage(475)->ERROR: Invalid type"));
}

TEST_F(TextureImageTest, GenerateMipmapsOneKeepsLevelsAndAveragesFourTexels) {
  TextureImage image;
  image.Create(2, 2, 1, TF_RGB, TK_2D, 1);
  const uint8_t texels[12] = {10, 20, 30, 50, 60, 70, 90, 100, 110, 200, 210, 220};
  std::memcpy(image.GetData(), texels, 12);
  // Zero builds the full chain from level 0; the call with 1 further down keeps the number of
  // levels the image has. The 2 added before dividing rounds to nearest: 350 / 4 is 87.5 and gives
  // 88.
  image.GenerateMipmaps(0);
  ASSERT_EQ(2u, image.GetMipCount());
  const uint8_t* level1 = image.GetImage(1);
  // Every texel of the 2x2 block counts (the last one too).
  EXPECT_EQ((10 + 50 + 90 + 200 + 2) / 4, level1[0]);
  EXPECT_EQ((20 + 60 + 100 + 210 + 2) / 4, level1[1]);
  image.GenerateMipmaps(1);
  EXPECT_EQ(2u, image.GetMipCount());
}

TEST_F(TextureImageTest, VolumeMipsBlendSlices) {
  TextureImage image;
  image.Create(2, 2, 4, TF_RGBA, TK_VOLUME, 1);
  // The slices hold 40, 80, 120 and 160 throughout; 16 bytes are the 2 x 2 texels of one slice.
  for (uint32_t s = 0; s < 4; ++s) std::memset(image.GetSlice(s, 0), int(40 * (s + 1)), 16);
  image.GenerateMipmaps(0);
  ASSERT_EQ(3u, image.GetMipCount());
  // The weights 127 and 128 add up to 255 while the shift divides by 256, so the blend falls
  // slightly below the mean: 15280 >> 8 is 59, not 60.
  EXPECT_EQ((80 * 127 + 40 * 128) >> 8, image.GetSlice(0, 1)[0]);
  // Two slices halved to one take slice 0 alone.
  TextureImage two;
  two.Create(2, 2, 2, TF_RGBA, TK_VOLUME, 1);
  std::memset(two.GetSlice(0, 0), 10, 16);
  std::memset(two.GetSlice(1, 0), 250, 16);
  two.GenerateMipmaps(0);
  ASSERT_EQ(2u, two.GetMipCount());
  EXPECT_EQ(10, two.GetSlice(0, 1)[0]);
}

TEST_F(TextureImageTest, Load2DCopiesAndCompresses) {
  Image* source = MakeImage(16, 16, 3, Pattern);
  TextureImage image;
  // TF_KEEP takes the format from the picture's channels, three giving TF_RGB, so the bytes can be
  // compared directly.
  image.Load2D(source, TF_KEEP, 1);
  ASSERT_NE(nullptr, image.GetData());
  EXPECT_EQ(TF_RGB, image.GetFormat());
  EXPECT_EQ(0, std::memcmp(source->GetData(), image.GetData(), 16 * 16 * 3));
  TextureImage packed;
  packed.Load2D(source, TF_DXT1, 0);
  EXPECT_EQ(TF_DXT1, packed.GetFormat());
  EXPECT_EQ(5u, packed.GetMipCount());
  // Levels 2x2 and 1x1 are not encoded.
  EXPECT_EQ(0xFF, packed.GetImage(3)[0]);
  // The sum equals 0xFF * 8 only when both bytes are 0xFF, the value Create leaves. A different
  // sum proves that level 0 was really encoded.
  EXPECT_NE(0xFF * 8, packed.GetImage(0)[4] + packed.GetImage(0)[5] * 7);
  source->Delete();
}

TEST_F(TextureImageTest, Load3DTilesAndCube) {
  Image* strip = MakeImage(256, 64, 4, Pattern);
  TextureImage volume;
  // Four tiles across and one down cut the 256 x 64 strip into four slices of 64 x 64. Slice 1
  // begins at column 64, so its texel (5, 7) comes from (69, 7). Zero tiles, tried below, leave
  // the image without data.
  volume.Load3D(strip, 4, 1, TF_RGBA, 1);
  ASSERT_NE(nullptr, volume.GetData());
  EXPECT_EQ(64u, volume.GetWidth());
  EXPECT_EQ(4u, volume.GetDepth());
  EXPECT_EQ(Pattern(64 + 5, 7, 2), volume.GetSlice(1, 0)[(7 * 64 + 5) * 4 + 2]);
  TextureImage none;
  none.Load3D(strip, 0, 1, TF_RGBA, 1);
  EXPECT_EQ(nullptr, none.GetData());
  strip->Delete();

  Image* cross = MakeImage(48, 8, 3, Pattern);
  TextureImage cube;
  // The 48 x 8 picture holds six faces of 8 x 8 side by side; face 3 starts at column 24, so its
  // texel (2, 5) comes from (26, 5).
  cube.LoadCUBE(cross, TF_KEEP, 1);
  ASSERT_NE(nullptr, cube.GetData());
  EXPECT_EQ(Pattern(8 * 3 + 2, 5, 1), cube.GetCubeFace(3, 0)[(5 * 8 + 2) * 3 + 1]);
  cross->Delete();
}

TEST_F(TextureImageTest, ReformatRecomputesLevelsAndRefusesCompressed) {
  TextureImage image;
  image.Create(4, 4, 1, TF_RGB, TK_2D, 0);
  // Only the 48 bytes of level 0 are written; the smaller levels still hold 0xFF. Finding 30 and
  // 10 in the last level therefore proves it was computed anew, with red and blue swapped.
  for (int i = 0; i < 48; i += 3) image.GetData()[i] = 10, image.GetData()[i + 1] = 20, image.GetData()[i + 2] = 30;
  image.Reformat(TF_BGRA);
  ASSERT_EQ(TF_BGRA, image.GetFormat());
  EXPECT_EQ(3u, image.GetMipCount());
  const uint8_t* last = image.GetImage(2);
  EXPECT_EQ(30, last[0]);
  EXPECT_EQ(10, last[2]);
  EXPECT_EQ(255, last[3]);
  image.Reformat(TF_DXT5);
  EXPECT_EQ(TF_DXT5, image.GetFormat());
  Corvane::Test::ScopedLogCapture log;
  // Once compressed, the image refuses all three calls, logging an error for each and keeping its
  // format.
  image.Reformat(TF_RGBA);
  image.Resize(2, 2, 1);
  image.GenerateMipmaps(0);
  EXPECT_EQ(TF_DXT5, image.GetFormat());
  EXPECT_EQ(1u, log.CountContaining("Reformat(308)->ERROR: Invalid Format"));
  EXPECT_EQ(1u, log.CountContaining("Resize(267)->ERROR: Invalid Format"));
  EXPECT_EQ(1u, log.CountContaining("GenerateMipmaps(377)->ERROR: Invalid Format"));
}

TEST_F(TextureImageTest, ResizeNearestAndRebuildsChain) {
  Image* source = MakeImage(4, 4, 4, Pattern);
  TextureImage image;
  image.Load2D(source, TF_KEEP, 0);
  ASSERT_EQ(3u, image.GetMipCount());
  // The nearest texel is found by scaling and dropping the fraction: 5 * 4 / 8 gives 2 and 1 * 4 /
  // 2 gives 2. The chain shrinks to two levels because the shorter side is now 2.
  image.Resize(8, 2, 1);
  EXPECT_EQ(8u, image.GetWidth());
  EXPECT_EQ(2u, image.GetHeight());
  EXPECT_EQ(2u, image.GetMipCount());
  // Target (5, 1) takes source (2, 2).
  EXPECT_EQ(Pattern(2, 2, 1), image.GetImage(0)[(1 * 8 + 5) * 4 + 1]);
  source->Delete();
}

TEST_F(TextureImageTest, SubImagesSwapAndClip) {
  TextureImage target;
  target.Create(4, 4, 1, TF_BGRA, TK_2D, 1);
  TextureImage source;
  source.Create(2, 2, 1, TF_RGBA, TK_2D, 1);
  for (int i = 0; i < 16; i += 4) source.GetData()[i] = 1, source.GetData()[i + 1] = 2, source.GetData()[i + 2] = 3;
  // Source texel (0, 1) lands on (3, 0); row 0 falls above the target and column 1 to its right.
  // Red 1 and blue 3 change places on the way from RGBA to BGRA.
  target.LoadSubImage(3, -1, &source);  // partly outside: only (3, 0) is written
  EXPECT_EQ(3, target.GetData()[3 * 4]);
  EXPECT_EQ(1, target.GetData()[3 * 4 + 2]);
  EXPECT_EQ(0xFF, target.GetData()[(1 * 4 + 3) * 4]);

  TextureImage* out = nullptr;
  target.GetSubImage(2, 0, 2, 1, &out);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(3, out->GetData()[4]);
  out->Delete();
  // Cleared so that a null afterwards shows the refused call stored nothing. Unlike LoadSubImage,
  // which clips, GetSubImage refuses an area that reaches outside.
  out = nullptr;
  Corvane::Test::ScopedLogCapture log;
  target.GetSubImage(3, 3, 2, 2, &out);
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(1u, log.CountContaining("GetSubImageEx(650)->ERROR"));
}

// Gives one value above the range, one that follows the first coordinate and one below the range,
// so a single fill tests both limits and the coordinate.
Vector4* Bright(Vector4* result, const float* coordinates) {
  *result = Vector4(1.5f, coordinates[0], -0.5f, 1.0f);
  return result;
}

TEST_F(TextureImageTest, FillsClampInsteadOfWrapping) {
  TextureImage image;
  image.Create(2, 1, 1, TF_RGBA, TK_2D, 1);
  image.Fill2D(Bright);
  EXPECT_EQ(255, image.GetData()[0]);
  EXPECT_EQ(0, image.GetData()[2]);
  // The second of two texels gets coordinate 1 / 2, its left edge and not its centre, and 127.5 is
  // cut to 127.
  EXPECT_EQ(127, image.GetData()[4 + 1]);
  TextureImage cube;
  cube.Create(2, 2, 1, TF_RGBA, TK_CUBE, 1);
  cube.FillCUBE(Bright);
  EXPECT_EQ(255, cube.GetCubeFace(0, 0)[2]);  // -0.5 is stored as 255
  Corvane::Test::ScopedLogCapture log;
  cube.Fill2D(Bright);
  EXPECT_EQ(1u, log.CountContaining("Fill2D(690)->ERROR: Invalid texture type"));
}

TEST_F(TextureImageTest, LoadAsAlphaAndClone) {
  TextureImage colour;
  colour.Create(2, 2, 1, TF_RGB, TK_2D, 1);
  TextureImage alpha;
  alpha.Create(2, 2, 1, TF_RGB, TK_2D, 1);
  // Byte 2 of each texel supplies the alpha; the other two stay 0xFF, so reading the wrong channel
  // would fail. The colour image gains a fourth channel to hold it.
  for (int i = 0; i < 4; ++i) alpha.GetData()[i * 3 + 2] = uint8_t(i * 40);
  colour.LoadAsAlpha(&alpha);
  ASSERT_EQ(TF_RGBA, colour.GetFormat());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(i * 40, colour.GetData()[i * 4 + 3]);
  TextureImage* copy = colour.Clone();
  EXPECT_EQ(0, std::memcmp(copy->GetData(), colour.GetData(), colour.GetDataSize()));
  copy->Delete();
}

}  // namespace
