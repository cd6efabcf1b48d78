#include "tools/makedemo/DemoMarks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tools/makedemo/DemoTextures.h"

namespace {

// Coverage of a band [a, b] at distance d, with a texel of ramp at each side.
float Band(float d, float a, float b, float texel) {
  const float in = std::clamp((d - a) / texel + 0.5f, 0.0f, 1.0f);
  const float out = std::clamp((b - d) / texel + 0.5f, 0.0f, 1.0f);
  return std::min(in, out);
}

// A quarter wedge pointing up the picture (the turret's 90 degree arc), white,
// fading out towards its rim.
std::vector<uint8_t> Wedge(uint32_t size) {
  std::vector<uint8_t> texels(size_t(size) * size * 4, 0);
  const float half = float(size) * 0.5f;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const float dx = (float(x) + 0.5f - half) / half, dy = (half - float(y) - 0.5f) / half;
      const float d = std::sqrt(dx * dx + dy * dy);
      const bool inArc = dy > 0.0f && std::fabs(dx) <= dy;
      const float a = inArc ? Band(d, 0.0f, 0.95f, 1.0f / half) * (1.0f - 0.6f * d) : 0.0f;
      uint8_t* t = &texels[(size_t(y) * size + x) * 4];
      t[0] = t[1] = t[2] = 255;
      t[3] = uint8_t(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f));
    }
  return texels;
}

// A white band of size x size RGBA texels between two distances from the
// centre (fractions of half the size, measured by distance(dx, dy)), clear
// elsewhere, a texel of soft edge each side.
template <typename Distance>
std::vector<uint8_t> Outline(uint32_t size, float inner, float outer, Distance distance) {
  std::vector<uint8_t> texels(size_t(size) * size * 4, 0);
  const float half = float(size) * 0.5f;
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const float dx = (float(x) + 0.5f - half) / half, dy = (float(y) + 0.5f - half) / half;
      const float a = Band(distance(dx, dy), inner, outer, 1.0f / half);
      uint8_t* t = &texels[(size_t(y) * size + x) * 4];
      t[0] = t[1] = t[2] = 255;
      t[3] = uint8_t(std::lround(a * 255.0f));
    }
  return texels;
}

// A white square frame: opaque in a band along the edges, clear inside (the
// outline of a square area).
std::vector<uint8_t> Frame(uint32_t size, float inner, float outer) {
  return Outline(size, inner, outer, [](float dx, float dy) { return std::max(std::fabs(dx), std::fabs(dy)); });
}

}  // namespace

std::vector<uint8_t> DemoRing(uint32_t size, float inner, float outer) {
  return Outline(size, inner, outer, [](float dx, float dy) { return std::sqrt(dx * dx + dy * dy); });
}

bool WriteDemoMarks(const std::string& folder) {
  const std::string dir = folder + "/textures/";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  bool ok = WritePng(dir + "player_circle.png", 64, 64, DemoRing(64, 0.7f, 0.95f), 4);
  ok = WritePng(dir + "turret_place_90.png", 64, 64, Wedge(64), 4) && ok;
  ok = WritePng(dir + "area_round.png", 64, 64, DemoRing(64, 0.86f, 0.98f), 4) && ok;
  ok = WritePng(dir + "area_square.png", 64, 64, Frame(64, 0.88f, 0.98f), 4) && ok;
  if (!ok) std::fprintf(stderr, "makedemo: the ground marks could not all be written\n");
  return ok;
}
