#include "engine/foundation/ColorSpace.h"

#include <gtest/gtest.h>

namespace Corvane {
namespace {

void ExpectRgbNear(const Vector3& a, const Vector3& b, float eps = 1e-6f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST(ColorSpaceRgbToHsl, Table) {
  struct Case { const char* name; Vector3 rgb; double h, s, l; };
  const Case cases[] = {
      {"grey", {0.5f, 0.5f, 0.5f}, 0, 0, 0.5},
      {"black", {0, 0, 0}, 0, 0, 0},
      {"white", {1, 1, 1}, 0, 0, 1},
      {"magenta keeps a negative hue", {1, 0, 1}, -60, 1, 0.5},
      {"inputs are clamped", {2, -1, 0}, 0, 1, 0.5},
      {"red", {1, 0, 0}, 0, 1, 0.5},
      {"yellow", {1, 1, 0}, 60, 1, 0.5},
      {"green", {0, 1, 0}, 120, 1, 0.5},
      {"blue", {0, 0, 1}, 240, 1, 0.5},
      {"blue-dominant", {0.25f, 0.5f, 0.75f}, 210, 0.5, 0.5},
      {"dark red", {0.2f, 0.1f, 0.1f}, 0, 1.0 / 3.0, 0.15},
      {"light green-blue", {0.6f, 0.9f, 0.8f}, 160, 0.6, 0.75},
      {"rose", {1, 0, 0.5f}, -30, 1, 0.5},
  };
  for (const Case& c : cases) {
    HSL hsl = RgbToHsl(c.rgb);
    EXPECT_NEAR(hsl.h, c.h, 1e-4) << c.name;
    EXPECT_NEAR(hsl.s, c.s, 1e-6) << c.name;
    EXPECT_NEAR(hsl.l, c.l, 1e-6) << c.name;
  }
}

TEST(ColorSpaceHslToRgb, Table) {
  struct Case { const char* name; HSL hsl; Vector3 rgb; };
  const Case cases[] = {
      {"negative hue", {-60, 1, 0.5}, {1, 0, 1}},
      {"same hue above 180", {300, 1, 0.5}, {1, 0, 1}},
      {"green", {120, 1, 0.5}, {0, 1, 0}},
      {"blue", {240, 1, 0.5}, {0, 0, 1}},
      {"blue-dominant", {210, 0.5, 0.5}, {0.25f, 0.5f, 0.75f}},
      {"saturation clamped", {120, 2, 0.5}, {0, 1, 0}},
      {"lightness above 1 clamps channels", {0, 1, 1.5}, {1, 1, 1}},
      {"zero lightness", {45, 1, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRgbNear(HslToRgb(c.hsl), c.rgb);
  }
}

TEST(ColorSpaceHslToRgb, ZeroSaturationIsGreyAtAnyHue) {
  for (double hue : {0.0, 37.0, 180.0, 250.0, -90.0}) {
    SCOPED_TRACE(hue);
    ExpectRgbNear(HslToRgb({hue, 0.0, 0.3}), {0.3f, 0.3f, 0.3f});
    ExpectRgbNear(HslToRgb({hue, -0.5, 0.8}), {0.8f, 0.8f, 0.8f});  // clamped to 0
  }
}

TEST(ColorSpaceRoundTrip, RgbSurvivesHslAndBack) {
  for (int r = 0; r <= 10; ++r)
    for (int g = 0; g <= 10; ++g)
      for (int b = 0; b <= 10; ++b) {
        const Vector3 rgb{r * 0.1f, g * 0.1f, b * 0.1f};
        SCOPED_TRACE(testing::Message() << rgb.x << "," << rgb.y << "," << rgb.z);
        ExpectRgbNear(HslToRgb(RgbToHsl(rgb)), rgb, 1e-5f);
      }
}

}  // namespace
}  // namespace Corvane
