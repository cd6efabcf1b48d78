/*
 * Cuts a textured quad down to the areas its texture coverage reports, or refuses so that the
 * caller draws it whole. TrimQuad checks the quad's shape, asks for the areas in texture space,
 * maps each back onto the quad and compares their summed cost with the original's. The switch and
 * the counters do not influence it: the renderer's sink reads the one and feeds the others.
 */
#include "menuframework/QuadTrim.h"

#include <algorithm>
#include <cmath>

#include "engine/render/TexelCoverage.h"

using Corvane::TexelCoverage;

namespace FennickFramework {

namespace {

bool g_bTrimming = true;
uint64_t g_uTrimmedQuads = 0, g_uTrimmedParts = 0;

// Exact at both ends, so parts meet the quad's own sides where they reach them.
float Lerp(float a, float b, float s) { return s == 1.0f ? b : a + s * (b - a); }

float Length(const SpriteVertex& a, const SpriteVertex& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Corner 3 is not read, so the quad must be a parallelogram. A 100 by 100 quad costs 10000 + 2 * 2
// * 200 + 64 = 10864.
float Cost(const SpriteQuad& q) {
  const float area = std::fabs((q.v[1].x - q.v[0].x) * (q.v[2].y - q.v[0].y) - (q.v[1].y - q.v[0].y) * (q.v[2].x - q.v[0].x));
  return area + TRIM_SIDE_COST * 2.0f * (Length(q.v[0], q.v[1]) + Length(q.v[0], q.v[2])) + TRIM_SETUP_COST;
}

}  // namespace

bool TrimQuad(const SpriteQuad& quad, const TexelCoverage& coverage, std::vector<SpriteQuad>& parts) {
  const SpriteVertex* c = quad.v;
  for (int k = 1; k < 4; ++k)
    if (c[k].color != c[0].color || c[k].z != c[0].z) return false;
  // u runs along the top and bottom sides, v along the left and right ones.
  if (c[0].u != c[2].u || c[1].u != c[3].u || c[0].v != c[1].v || c[2].v != c[3].v || c[0].u == c[1].u ||
      c[0].v == c[2].v)
    return false;
  const float ex = c[1].x - c[0].x, ey = c[1].y - c[0].y, fx = c[2].x - c[0].x, fy = c[2].y - c[0].y;
  // Negating >= refuses NaN corners too.
  if (!(std::fabs(ex * fy - ey * fx) >= TRIM_MIN_AREA)) return false;
  const float tolerance = 1e-4f * (std::fabs(ex) + std::fabs(ey) + std::fabs(fx) + std::fabs(fy));
  if (!(std::fabs(c[3].x - c[1].x - fx) <= tolerance && std::fabs(c[3].y - c[1].y - fy) <= tolerance)) return false;
  // Sides along the pixel grid's axes meet exactly wherever parts meet;
  // a turned quad gets one part, so none meet.
  const bool upright = (ey == 0.0f && fx == 0.0f && c[3].x == c[1].x && c[3].y == c[2].y) ||
                       (ex == 0.0f && fy == 0.0f && c[3].x == c[2].x && c[3].y == c[1].y);
  const float ua = c[0].u, ub = c[1].u, va = c[0].v, vb = c[2].v;
  const TexelCoverage::Area area{std::min(ua, ub), std::min(va, vb), std::max(ua, ub), std::max(va, vb)};
  static thread_local std::vector<TexelCoverage::Area> pieces;
  if (!coverage.Cover(area, upright ? TRIM_MAX_PARTS : 1, pieces)) return false;
  const size_t first = parts.size();
  float cost = 0.0f;
  for (const TexelCoverage::Area& p : pieces) {
    SpriteQuad part;
    for (int k = 0; k < 4; ++k) {
      const bool right = (k & 1) != 0, bottom = (k & 2) != 0;
      // A mirrored texture swaps the edges: with u from 1 to 0, an area 0.25..0.5 puts 0.5 on the
      // left (s = 0.5) and 0.25 on the right (s = 0.75).
      const float u = right == (ua < ub) ? p.u1 : p.u0, v = bottom == (va < vb) ? p.v1 : p.v0;
      const float s = (u - ua) / (ub - ua), t = (v - va) / (vb - va);
      SpriteVertex& out = part.v[k];
      out = c[0];
      out.x = Lerp(Lerp(c[0].x, c[1].x, s), Lerp(c[2].x, c[3].x, s), t);
      out.y = Lerp(Lerp(c[0].y, c[1].y, s), Lerp(c[2].y, c[3].y, s), t);
      out.u = u;
      out.v = v;
    }
    parts.push_back(part);
    cost += Cost(part);
  }
  // For a 100 by 100 quad the limit is 9234.4: one 90 by 90 part (8884) is kept, one 95 by 95
  // (9849) is not. No areas cost 0, so the call succeeds with nothing appended.
  if (cost > TRIM_MAX_SHARE * Cost(quad)) {
    // The vector may already hold parts of earlier quads, so only this call's are dropped.
    parts.resize(first);
    return false;
  }
  return true;
}

void SetQuadTrimming(bool on) { g_bTrimming = on; }
bool IsQuadTrimming() { return g_bTrimming; }
uint64_t GetTrimmedQuadCount() { return g_uTrimmedQuads; }
uint64_t GetTrimmedPartCount() { return g_uTrimmedParts; }
void CountTrimmedQuad(uint32_t parts) {
  ++g_uTrimmedQuads;
  g_uTrimmedParts += parts;
}

}  // namespace FennickFramework
