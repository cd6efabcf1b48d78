// Quads cut to where their texture can show: which quads are cut, and that
// every pixel whose read of the texture shows is drawn by one part alone,
// with the texture coordinates the whole quad gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/render/TexelCoverage.h"
#include "menuframework/QuadTrim.h"

using namespace FennickFramework;
using Corvane::TexelCoverage;

namespace {

constexpr uint32_t kSide = 64;

// A 64 x 64 picture showing only a border two texels wide.
std::vector<uint8_t> FrameAlpha() {
  std::vector<uint8_t> alpha(kSide * kSide, 0);
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x)
      if (x < 2 || y < 2 || x >= kSide - 2 || y >= kSide - 2) alpha[y * kSide + x] = 255;
  return alpha;
}

SpriteQuad Quad(const float corners[4][2], float u0, float v0, float u1, float v1, uint32_t colour = 0xFF8040C0u) {
  SpriteQuad quad;
  const float uv[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
  for (int k = 0; k < 4; ++k) quad.v[k] = SpriteVertex{corners[k][0], corners[k][1], 0.5f, colour, uv[k][0], uv[k][1]};
  return quad;
}

SpriteQuad Rect(float x0, float y0, float x1, float y1, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
  const float corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  return Quad(corners, u0, v0, u1, v1);
}

// A 64 x 64 picture showing only a square of 20 texels from (20, 20).
std::vector<uint8_t> BlobAlpha() {
  std::vector<uint8_t> alpha(kSide * kSide, 0);
  for (uint32_t y = 20; y < 40; ++y)
    for (uint32_t x = 20; x < 40; ++x) alpha[y * kSide + x] = 90;
  return alpha;
}

// A 64 x 64 picture showing all but a clear square of 16 texels in each corner.
std::vector<uint8_t> CornersAlpha() {
  std::vector<uint8_t> alpha(kSide * kSide, 255);
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x)
      if ((x < 16 || x >= kSide - 16) && (y < 16 || y >= kSide - 16)) alpha[y * kSide + x] = 0;
  return alpha;
}

// A quad turned by degrees about its top left corner.
SpriteQuad Turned(float x, float y, float w, float h, float degrees) {
  const float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
  const float corners[4][2] = {{x, y}, {x + w * c, y + w * s}, {x - h * s, y + h * c}, {x + w * c - h * s, y + w * s + h * c}};
  return Quad(corners, 0, 0, 1, 1);
}

// Where the point lies in the quad's own terms (0..1 along its top side and its left side).
bool Locate(const SpriteQuad& q, float x, float y, float& s, float& t) {
  const float ex = q.v[1].x - q.v[0].x, ey = q.v[1].y - q.v[0].y, fx = q.v[2].x - q.v[0].x, fy = q.v[2].y - q.v[0].y;
  const float det = ex * fy - ey * fx, dx = x - q.v[0].x, dy = y - q.v[0].y;
  s = (dx * fy - dy * fx) / det;
  t = (ex * dy - ey * dx) / det;
  return s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f;
}

// Whether a bilinear read at (u, v) takes a texel of the picture that shows (edges clamped).
bool ReadShows(const std::vector<uint8_t>& alpha, float u, float v) {
  const int x0 = int(std::floor(u * kSide - 0.5f)), y0 = int(std::floor(v * kSide - 0.5f));
  for (int y = y0; y <= y0 + 1; ++y)
    for (int x = x0; x <= x0 + 1; ++x)
      if (alpha[size_t(std::clamp(y, 0, int(kSide) - 1)) * kSide + size_t(std::clamp(x, 0, int(kSide) - 1))])
        return true;
  return false;
}

// Every pixel centre of the quad that reads a texel that shows lies in one
// part, which gives it the quad's texture coordinates, colour and depth.
void ExpectShownPixelsDrawnOnce(const SpriteQuad& quad, const std::vector<SpriteQuad>& parts,
                                const std::vector<uint8_t>& alpha, const char* name) {
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (const SpriteVertex& v : quad.v) x0 = std::min(x0, v.x), y0 = std::min(y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
  size_t shown = 0;
  for (float y = std::floor(y0) + 0.5f; y < y1; y += 1.0f)
    for (float x = std::floor(x0) + 0.5f; x < x1; x += 1.0f) {
      float s, t;
      if (!Locate(quad, x, y, s, t)) continue;
      const float u = quad.v[0].u + s * (quad.v[1].u - quad.v[0].u), v = quad.v[0].v + t * (quad.v[2].v - quad.v[0].v);
      if (!ReadShows(alpha, u, v)) continue;
      ++shown;
      int in = 0;
      for (const SpriteQuad& part : parts) {
        float ps, pt;
        if (!Locate(part, x, y, ps, pt)) continue;
        ++in;
        const float pu = part.v[0].u + ps * (part.v[1].u - part.v[0].u);
        const float pv = part.v[0].v + pt * (part.v[2].v - part.v[0].v);
        EXPECT_NEAR(u, pu, 1e-4f) << name << " at " << x << "," << y;
        EXPECT_NEAR(v, pv, 1e-4f) << name << " at " << x << "," << y;
      }
      ASSERT_EQ(1, in) << name << ": pixel " << x << "," << y << " shows";
    }
  EXPECT_GT(shown, 0u) << name;
  for (const SpriteQuad& part : parts)
    for (const SpriteVertex& v : part.v) {
      EXPECT_EQ(quad.v[0].color, v.color) << name;
      EXPECT_EQ(quad.v[0].z, v.z) << name;
      // Each corner stands where the whole quad gives its texture coordinates...
      float s, t;
      Locate(quad, v.x, v.y, s, t);
      EXPECT_NEAR(quad.v[0].u + s * (quad.v[1].u - quad.v[0].u), v.u, 2e-6f) << name;
      EXPECT_NEAR(quad.v[0].v + t * (quad.v[2].v - quad.v[0].v), v.v, 2e-6f) << name;
      // ...and one on a side of the quad on it exactly.
      for (const SpriteVertex& corner : quad.v) {
        if (std::fabs(v.x - corner.x) < 0.01f) { EXPECT_EQ(corner.x, v.x) << name; }
        if (std::fabs(v.y - corner.y) < 0.01f) { EXPECT_EQ(corner.y, v.y) << name; }
      }
    }
}

TEST(MenuQuadTrim, QuadsOverMostlyClearTexelsAreCutToWhereTheyShow) {
  const std::vector<uint8_t> alpha = FrameAlpha(), blob = BlobAlpha();
  const TexelCoverage coverage(alpha.data(), kSide, kSide), blobCoverage(blob.data(), kSide, kSide);
  const float quarter[4][2] = {{300, 40}, {300, 168}, {172, 40}, {172, 168}};
  struct Case {
    const char* name;
    SpriteQuad quad;
    bool blob;
    size_t parts;
  };
  const Case cases[] = {
      {"twice the picture's size", Rect(100, 50, 228, 178), false, 4},
      {"at its size, between pixels", Rect(10.25f, 20.75f, 74.25f, 84.75f), false, 4},
      {"mirrored", Rect(100, 50, 228, 178, 1, 0, 0, 1), false, 4},
      {"upside down", Rect(100, 50, 228, 178, 0, 1, 1, 0), false, 4},
      {"its left half", Rect(0, 0, 64, 128, 0, 0, 0.5f, 1), false, 3},
      {"turned a quarter", Quad(quarter, 0, 0, 1, 1), false, 4},
      {"a square in the middle", Rect(100, 50, 228, 178), true, 1},
      {"a square in the middle, turned", Turned(300, 40, 128, 128, 30.0f), true, 1},
  };
  for (const Case& c : cases) {
    std::vector<SpriteQuad> parts = {Rect(0, 0, 1, 1)};
    ASSERT_TRUE(TrimQuad(c.quad, c.blob ? blobCoverage : coverage, parts)) << c.name;
    parts.erase(parts.begin());
    EXPECT_EQ(c.parts, parts.size()) << c.name;
    ExpectShownPixelsDrawnOnce(c.quad, parts, c.blob ? blob : alpha, c.name);
  }
  // A quad over the clear middle alone has nothing to draw.
  std::vector<SpriteQuad> parts;
  EXPECT_TRUE(TrimQuad(Rect(0, 0, 64, 64, 0.25f, 0.25f, 0.75f, 0.75f), coverage, parts));
  EXPECT_TRUE(parts.empty());
}

TEST(MenuQuadTrim, QuadsThatCannotBeCutExactlyOrGainNothingAreDrawnWhole) {
  const std::vector<uint8_t> alpha = FrameAlpha();
  const TexelCoverage coverage(alpha.data(), kSide, kSide);
  auto withColour = [](SpriteQuad q, int k, uint32_t colour) {
    q.v[k].color = colour;
    return q;
  };
  auto withDepth = [](SpriteQuad q, float z) {
    q.v[3].z = z;
    return q;
  };
  auto moved = [](SpriteQuad q, float dx) {
    q.v[3].x += dx;
    return q;
  };
  auto swappedU = [](SpriteQuad q) {
    std::swap(q.v[1].u, q.v[2].u);
    return q;
  };
  struct Case {
    const char* name;
    SpriteQuad quad;
  };
  const Case cases[] = {
      {"corners of two colours", withColour(Rect(0, 0, 128, 128), 2, 0xFFFFFFFFu)},
      {"corners at two depths", withDepth(Rect(0, 0, 128, 128), 0.25f)},
      {"small", Rect(0, 0, 30, 30)},
      {"not a parallelogram", moved(Rect(0, 0, 128, 128), 3.0f)},
      {"u down its sides", swappedU(Rect(0, 0, 128, 128))},
      {"the picture repeated", Rect(0, 0, 128, 128, 0, 0, 2, 2)},
      {"no texture extent", Rect(0, 0, 128, 128, 0.5f, 0, 0.5f, 1)},
      {"mostly shown: its top band", Rect(0, 0, 256, 16, 0, 0, 1, 0.0625f)},
      {"not a number", Rect(0, 0, NAN, 128)},
  };
  for (const Case& c : cases) {
    std::vector<SpriteQuad> parts = {Rect(1, 2, 3, 4)};
    EXPECT_FALSE(TrimQuad(c.quad, coverage, parts)) << c.name;
    EXPECT_EQ(1u, parts.size()) << c.name;
  }
  // Clear corners leave out too little for the parts' extra sides.
  const std::vector<uint8_t> corners = CornersAlpha();
  const TexelCoverage cornerCoverage(corners.data(), kSide, kSide);
  std::vector<SpriteQuad> parts;
  EXPECT_FALSE(TrimQuad(Rect(100, 50, 228, 178), cornerCoverage, parts)) << "clear corners";
  EXPECT_TRUE(parts.empty()) << "clear corners";
}

TEST(MenuQuadTrim, TheSwitchIsOnByDefaultAndCounts) {
  EXPECT_TRUE(IsQuadTrimming());
  SetQuadTrimming(false);
  EXPECT_FALSE(IsQuadTrimming());
  SetQuadTrimming(true);
  const uint64_t quads = GetTrimmedQuadCount(), parts = GetTrimmedPartCount();
  CountTrimmedQuad(3);
  EXPECT_EQ(quads + 1, GetTrimmedQuadCount());
  EXPECT_EQ(parts + 3, GetTrimmedPartCount());
}

}  // namespace
