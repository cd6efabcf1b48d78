/*
 * Converts colours to hue, saturation and lightness and back, working in doubles between the float
 * channels. Both directions share one hue convention: RgbToHsl may return a negative hue, and
 * HslToRgb accepts it without normalising first.
 */
#include "engine/foundation/ColorSpace.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Math.h"

namespace Corvane {

HSL RgbToHsl(const Vector3& rgb) {
  const double r = Clamp(rgb.x, 0.0f, 1.0f);
  const double g = Clamp(rgb.y, 0.0f, 1.0f);
  const double b = Clamp(rgb.z, 0.0f, 1.0f);
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double d = max - min;

  HSL out;
  // Greys have no hue, and black or white would make the saturation divisor zero, so hue and
  // saturation stay 0.
  if (d == 0.0) {
    out.l = max;
    return out;
  }
  out.l = (max + min) * 0.5;
  out.s = d / (out.l <= 0.5 ? 2.0 * out.l : 2.0 - 2.0 * out.l);
  // Exact comparison works because max is a copy of one channel. On a tie red wins, then green.
  // For (1, 0, 0.5) the hue is (0 - 0.5) / 1 x 60 = -30.
  if (max == r) {
    out.h = (g - b) / d * 60.0;
  } else if (max == g) {
    out.h = (b - r) / d * 60.0 + 120.0;
  } else {
    out.h = (r - g) / d * 60.0 + 240.0;
  }
  // fmod keeps the sign: magenta-ish reds stay negative.
  out.h = std::fmod(out.h, 360.0);
  out.s = Clamp(out.s, 0.0, 1.0);
  out.l = Clamp(out.l, 0.0, 1.0);
  return out;
}

namespace {
double HueChannel(double m1, double m2, double t) {
  // One turn is enough for hues from -180 to 360, since t then stays above -1 and below 1.
  if (t < 0.0) t += 1.0;
  if (t < 1.0 / 6.0) return m1 + (m2 - m1) * 6.0 * t;
  if (t < 0.5) return m2;
  if (t < 2.0 / 3.0) return m1 + (m2 - m1) * (2.0 / 3.0 - t) * 6.0;
  return m1;
}
}  // namespace

Vector3 HslToRgb(const HSL& hsl) {
  const double s = Clamp(hsl.s, 0.0, 1.0);
  const double l = hsl.l;  // not clamped; the channels are
  const double m2 = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
  const double m1 = 2.0 * l - m2;
  // Hues above 180 map to -0.5..0.
  const double h = hsl.h <= 180.0 ? hsl.h / 360.0 : (hsl.h - 360.0) / 360.0;
  const double r = Clamp(HueChannel(m1, m2, h + 1.0 / 3.0), 0.0, 1.0);
  const double g = Clamp(HueChannel(m1, m2, h), 0.0, 1.0);
  const double b = Clamp(HueChannel(m1, m2, h - 1.0 / 3.0), 0.0, 1.0);
  return {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
}

}  // namespace Corvane
