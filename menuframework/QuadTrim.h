// Quads cut to the parts of their texture that can show. A quad blended by
// its source alpha changes no pixel where its texture has zero alpha; a
// large one over a picture that is mostly clear (a frame, a ring, an arrow)
// is drawn as the few quads that hold what can show, so the rasterizer
// shades and blends only those (TexelCoverage says where they are).
#pragma once
#include <cstdint>
#include <vector>

#include "menuframework/Display.h"

namespace Corvane {
class TexelCoverage;
}

namespace FennickFramework {

// Quads smaller than this (square pixels) are drawn whole.
constexpr float TRIM_MIN_AREA = 1024.0f;
// Parts of a rectangle at most; a turned quad gets one.
constexpr uint32_t TRIM_MAX_PARTS = 16;
// What a quad costs the rasterizer, in pixels: its area, the pixels shaded
// for nothing in the blocks along its sides (so many per pixel of side) and
// its set-up. Parts are drawn when they cost at most this share of the quad.
constexpr float TRIM_SIDE_COST = 2.0f;
constexpr float TRIM_SETUP_COST = 64.0f;
constexpr float TRIM_MAX_SHARE = 0.85f;

// Appends to parts the quads that draw what quad draws wherever its texture
// can show (none when nothing can); false, with nothing appended, when the
// quad is to be drawn whole: its corners are not a parallelogram whose
// texture coordinates run along its sides inside 0..1, its corners differ
// in colour or depth, it is small, or its parts would cost nearly as much.
bool TrimQuad(const SpriteQuad& quad, const Corvane::TexelCoverage& coverage, std::vector<SpriteQuad>& parts);

// On by default; off, the renderer's sink draws every quad whole.
void SetQuadTrimming(bool on);
bool IsQuadTrimming();
// Quads the renderer's sink drew as parts, and parts drawn, since the start.
uint64_t GetTrimmedQuadCount();
uint64_t GetTrimmedPartCount();
void CountTrimmedQuad(uint32_t parts);

}  // namespace FennickFramework
