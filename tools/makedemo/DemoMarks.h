// The ground marks under the players: the selection ring (white, so the
// player's colour tints it), the turret placement's quarter wedge and the
// outlines of round and square trigger areas, all clear outside their shapes,
// under <folder>/textures.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A white ring of size x size RGBA texels: opaque between the radii (fractions
// of half the size), clear inside and outside, a texel of soft edge each side.
std::vector<uint8_t> DemoRing(uint32_t size, float inner, float outer);

bool WriteDemoMarks(const std::string& folder);
