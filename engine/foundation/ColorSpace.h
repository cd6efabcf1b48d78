// Conversions between RGB (floats 0 to 1) and HSL (hue in degrees,
// saturation and lightness 0 to 1), for editing colour corrections.
#pragma once
#include "engine/foundation/MathTypes.h"

namespace Corvane {

struct HSL {
  double h = 0.0;  // degrees; red-dominant colours with more blue than green come out negative
  double s = 0.0;
  double l = 0.0;
};

HSL RgbToHsl(const Vector3& rgb);
Vector3 HslToRgb(const HSL& hsl);

}  // namespace Corvane
