// Reads arbitrary text as a colour curve, then evaluates it exactly and
// through its sample table across and beyond its time axis.
#include <cstdint>
#include <string>

#include "engine/foundation/Log.h"
#include "game/effects/ColorsCurve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ColorsCurve curve;
  curve.SetSampleCount(size > 0 ? data[0] + 16 : 0);
  curve.Parse(text);
  curve.Prepare();
  if (curve.GetKeyCount() == 0) return 0;
  const float end = curve.GetLastKey().time;
  float sum = 0.0f;
  for (int i = -2; i <= 18; ++i) {
    Corvane::Vector4 exact, sampled;
    curve.GetColor(end * static_cast<float>(i) / 16.0f, exact);
    curve.GetSampledColor(end * static_cast<float>(i) / 16.0f, sampled);
    sum += exact.x + sampled.w;
  }
  for (int i = 16; i >= 0; --i) {
    Corvane::Vector4 c;
    curve.GetSampledColor(end * static_cast<float>(i) / 16.0f, c);
    sum += c.y;
  }
  return sum == 12345.0f ? 0 : 0;
}
