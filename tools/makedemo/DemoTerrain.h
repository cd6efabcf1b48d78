// The demo terrain: a 65 x 65 vertex height file (a slope with a ripple and
// four weight zones, one per quarter) as <folder>/scenes/terrain.hmap (also
// water.hmap and groundmarks.hmap), and under <folder>/textures the four layer
// pictures, the grass blade and the water's ripple normal map.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Layer k's colour (0xRRGGBB) in the pictures the demo writes.
uint32_t DemoTerrainLayerColor(uint32_t layer);
// The demo file's height at vertex (x, z) and its zone (layer) there.
float DemoTerrainHeight(uint32_t x, uint32_t z);
uint32_t DemoTerrainZone(uint32_t x, uint32_t z);

bool WriteDemoTerrain(const std::string& folder);

// A side x side height file (heights, then four weights per vertex) in its compressed form.
bool PackHeightFile(uint32_t side, const std::vector<float>& heights, const std::vector<float>& weights,
                    std::vector<uint8_t>& packed);
