// The post process's colour lookup volume: the grade of each texel by the
// enabled layers, computed here from the layer formula, white kept white,
// colorize layers, bad values, and the bloom pass count's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/foundation/ColorSpace.h"
#include "game/effects/FiredPostProcess.h"

using namespace Corvane;

namespace {

// The loops below divide texel coordinates by 31, the last index on an axis of 32 texels, so those
// divisors must change together with LOOKUP_SIZE.
constexpr uint32_t N = FiredPostProcess::LOOKUP_SIZE;

// The layer comes back switched on, so a test that wants a disabled one must clear the flag
// afterwards. The hue is a shift in degrees and the gamma an exponent.
ColorCorrectionLayer Layer(float opacity, float contrast, float brightness, float gamma, float hue, float saturation,
                           float lightness, bool colorize = false) {
  ColorCorrectionLayer layer;
  layer.enabled = true;
  layer.colorize = colorize;
  layer.opacity = opacity;
  layer.contrast = contrast;
  layer.brightness = brightness;
  layer.gamma = gamma;
  layer.hue = hue;
  layer.saturation = saturation;
  layer.luminance = lightness;
  return layer;
}

// The layer formula, written out again for the test.
Vector3 Expected(const ColorCorrectionLayer* layers, Vector3 c) {
  // Layers apply in array order, each working on the clamped result of the one before, so swapping
  // two of them can change the grade.
  for (int i = 0; i < 4; ++i) {
    const ColorCorrectionLayer& l = layers[i];
    if (!l.enabled) continue;
    Vector3 s = c;
    if (l.colorize) {
      const float y = 0.11f * c.x + 0.61f * c.y + 0.31f * c.z;
      // Three equal channels carry no saturation, so the hue and saturation of a colorize layer
      // come from the layer's own values. The blend below still starts from the colour in c, not
      // from this grey.
      s = Vector3(y, y, y);
    }
    HSL h = RgbToHsl(s);
    // The shifted hue is brought back below 360 and not under 0: 300 shifted by 120 gives 420,
    // then 60.
    h.h += l.hue;
    while (h.h < 0.0) h.h += 360.0;
    while (h.h >= 360.0) h.h -= 360.0;
    h.s += l.saturation;
    h.l += l.luminance;
    const Vector3 t = HslToRgb(h);
    const float tv[3] = {t.x, t.y, t.z};
    float cv[3] = {c.x, c.y, c.z};
    for (int k = 0; k < 3; ++k) {
      // Contrast turns about 0.5: with contrast 1.2 a channel of 0.75 becomes 0.25 * 1.2 + 0.5 =
      // 0.8. The floor at 0 keeps pow from a negative base, which gives NaN for a fractional
      // gamma; a gamma of 0 gives 1 whatever the base.
      const float v = std::pow(std::max(0.0f, (l.brightness + tv[k] - 0.5f) * l.contrast + 0.5f), l.gamma);
      // At opacity 0.5 an old 0.75 and a graded 0.8 blend to 0.775.
      cv[k] = std::clamp(cv[k] * (1.0f - l.opacity) + v * l.opacity, 0.0f, 1.0f);
    }
    c = Vector3(cv[0], cv[1], cv[2]);
  }
  return c;
}

std::vector<uint8_t> Fill(const ColorCorrectionLayer* layers) {
  std::vector<uint8_t> texels(size_t(N) * N * N * 4, 0);
  FiredPostProcess::FillLookup(layers, texels.data());
  return texels;
}

// Red, green, blue of texel (x, y, z).
void Texel(const std::vector<uint8_t>& texels, uint32_t x, uint32_t y, uint32_t z, int rgb[3]) {
  // x runs fastest, then y, then z, at four bytes a texel in the order blue, green, red, alpha.
  // With N at 32, texel (1, 2, 3) starts at ((3 * 32 + 2) * 32 + 1) * 4 = 12548.
  const uint8_t* t = &texels[((size_t(z) * N + y) * N + x) * 4];
  rgb[0] = t[2];
  rgb[1] = t[1];
  rgb[2] = t[0];
}

struct GradeCase {
  const char* what;
  ColorCorrectionLayer layers[4];
};

const GradeCase kGrades[] = {
    {"a contrast and desaturation layer", {Layer(0.5f, 1.2f, 0.0f, 1.0f, 0.0f, -0.3f, 0.0f)}},
    {"a gamma and brightness layer", {Layer(1.0f, 1.0f, 0.1f, 2.2f, 0.0f, 0.0f, 0.0f)}},
    {"a hue shift", {Layer(0.8f, 1.0f, 0.0f, 1.0f, 120.0f, 0.0f, 0.0f)}},
    {"a cold colorize layer after a lightening one",
     {Layer(0.3f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.1f), Layer(0.35f, 1.0f, -0.03f, 1.0f, 210.0f, 0.35f, 0.0f, true)}},
    {"the first layer's gamma of 0", {Layer(0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f)}},
};

class GradeTable : public ::testing::TestWithParam<GradeCase> {};

TEST_P(GradeTable, EveryTexelHoldsTheLayersGrade) {
  const GradeCase& c = GetParam();
  const std::vector<uint8_t> texels = Fill(c.layers);
  int worst = 0;
  for (uint32_t z = 0; z < N; ++z)
    for (uint32_t y = 0; y < N; ++y)
      for (uint32_t x = 0; x < N; ++x) {
        const Vector3 e = Expected(c.layers, Vector3(x / 31.0f, y / 31.0f, z / 31.0f));
        const float ev[3] = {e.x, e.y, e.z};
        int rgb[3];
        Texel(texels, x, y, z, rgb);
        // The largest error over all channels is kept, so a bad grade fails once per case and not
        // once per texel.
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(rgb[k] - int(std::lround(ev[k] * 255.0f))));
      }
  EXPECT_LE(worst, 1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Layers, GradeTable, ::testing::ValuesIn(kGrades));

TEST(ColorLookup, WithNoLayerTheVolumeIsTheIdentityAndWhiteStaysWhite) {
  ColorCorrectionLayer layers[4];
  // Disabled layers count for nothing, whatever they hold.
  layers[2] = Layer(1.0f, 3.0f, 0.5f, 2.0f, 90.0f, 1.0f, 1.0f);
  layers[2].enabled = false;
  const std::vector<uint8_t> texels = Fill(layers);
  for (uint32_t z = 0; z < N; ++z)
    for (uint32_t y = 0; y < N; ++y)
      for (uint32_t x = 0; x < N; ++x) {
        int rgb[3];
        Texel(texels, x, y, z, rgb);
        // Texel 1 on an axis should hold 255 / 31 = 8.23, rounded to 8.
        const int want[3] = {int(std::lround(x * 255.0 / 31.0)), int(std::lround(y * 255.0 / 31.0)),
                             int(std::lround(z * 255.0 / 31.0))};
        for (int k = 0; k < 3; ++k) ASSERT_LE(std::abs(rgb[k] - want[k]), 1) << x << ", " << y << ", " << z;
        ASSERT_EQ(texels[((size_t(z) * N + y) * N + x) * 4 + 3], 255);
      }
  int white[3];
  Texel(texels, N - 1, N - 1, N - 1, white);
  EXPECT_EQ(white[0], 255);
  EXPECT_EQ(white[1], 255);
  EXPECT_EQ(white[2], 255);
}

TEST(ColorLookup, AColorizeLayerTintsEveryColourWithItsHue) {
  ColorCorrectionLayer layers[4];
  // At opacity 1 nothing of the input is left in the blend, so even the grey input must come out
  // with the layer's hue.
  layers[0] = Layer(1.0f, 1.0f, 0.0f, 1.0f, 30.0f, 0.6f, 0.0f, true);
  for (const Vector3 c : {Vector3(0.2f, 0.5f, 0.8f), Vector3(0.9f, 0.1f, 0.1f), Vector3(0.4f, 0.4f, 0.4f)}) {
    const Vector3 g = FiredPostProcess::GradeColour(layers, c);
    const HSL h = RgbToHsl(g);
    EXPECT_NEAR(h.h, 30.0, 1.0) << c.x << ", " << c.y << ", " << c.z;
  }
}

TEST(ColorLookup, BadLayerValuesGiveNoNaNsAndStayInRange) {
  const float nan = std::nanf("");
  ColorCorrectionLayer layers[4];
  // Expected is not used for these layers: its hue loop would need about 2.8 million steps for
  // 1e9.
  layers[0] = Layer(0.5f, -4.0f, 2.0f, nan, 1e9f, 5.0f, -3.0f);
  layers[1] = Layer(nan, nan, nan, 0.5f, nan, nan, nan);
  const std::vector<uint8_t> texels = Fill(layers);
  for (uint32_t i = 0; i < 100; ++i) {
    const Vector3 g = FiredPostProcess::GradeColour(layers, Vector3(i / 99.0f, 0.5f, 1.0f - i / 99.0f));
    ASSERT_TRUE(std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.z)) << i;
    ASSERT_TRUE(g.x >= 0.0f && g.x <= 1.0f && g.y >= 0.0f && g.y <= 1.0f && g.z >= 0.0f && g.z <= 1.0f) << i;
  }
}

struct PassesCase {
  int32_t asked, used;
};
// Requests from 4 to 8 pass through, 20 comes down to 8, and 2 and -3 come up to 4.
const PassesCase kPasses[] = {{2, 4}, {4, 4}, {6, 6}, {8, 8}, {20, 8}, {-3, 4}};

TEST(ColorLookup, BloomPassesAreBoundedToFourToEight) {
  for (const PassesCase& c : kPasses) EXPECT_EQ(FiredPostProcess::ClampBloomPasses(c.asked), c.used) << c.asked;
}

}  // namespace
