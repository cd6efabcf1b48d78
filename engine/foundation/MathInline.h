// Inline forms of the colour and half-float conversions of Math.h, for loops
// that run them per element (particles, trails). Math.cpp's functions are these.
#pragma once
#include <array>
#include <bit>
#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

Half FloatToHalfSlow(float f);

namespace Inline {

namespace Detail {
// Indexed by the top 9 bits of a float (sign and biased exponent): the half's
// sign and exponent when the exponent fits a normal half, else 0.
constexpr std::array<uint16_t, 512> MakeHalfTable() {
  std::array<uint16_t, 512> table{};
  for (int i = 0; i < 512; ++i) {
    int sign = i >> 8;
    int e = (i & 0xFF) - 112;
    table[i] = (e >= 1 && e <= 29) ? static_cast<uint16_t>((sign << 15) | (e << 10)) : 0;
  }
  return table;
}
inline constexpr std::array<uint16_t, 512> kHalfTable = MakeHalfTable();

inline uint32_t ColourByte(float c) {
  // Written so that a NaN channel becomes 0 rather than an undefined conversion.
  float v = (c > 0.0f ? c : 0.0f) * 254.0f;
  if (!(v < 254.0f)) v = 254.0f;
  return static_cast<uint32_t>(v);
}

float HalfToFloatSlow(Half h);
}  // namespace Detail

// Each channel scaled to 0..254; red in the lowest byte.
inline uint32_t ColorToRGBA32(const Vector4& colour) {
  return Detail::ColourByte(colour.x) | (Detail::ColourByte(colour.y) << 8) |
         (Detail::ColourByte(colour.z) << 16) | (Detail::ColourByte(colour.w) << 24);
}

inline Half FloatToHalf(float f) {
  if (f == 0.0f) return Half{0};
  const uint32_t b = std::bit_cast<uint32_t>(f);
  const uint16_t entry = Detail::kHalfTable[b >> 23];
  // Round half up; a carry out of the mantissa moves into the exponent.
  if (entry != 0) return Half{static_cast<uint16_t>(entry + (((b & 0x007FFFFFu) + 0x1000u) >> 13))};
  return FloatToHalfSlow(f);
}

inline float HalfToFloat(Half h) {
  const uint32_t exponent = (h.bits >> 10) & 0x1Fu;
  // Normal halves; zeros, denormals, infinities and NaNs go the long way.
  if (exponent == 0 || exponent == 0x1F) return Detail::HalfToFloatSlow(h);
  const uint32_t sign = static_cast<uint32_t>(h.bits & 0x8000u) << 16;
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (static_cast<uint32_t>(h.bits & 0x03FFu) << 13));
}

}  // namespace Inline
}  // namespace Corvane
