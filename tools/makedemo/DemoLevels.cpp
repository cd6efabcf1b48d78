#include "tools/makedemo/DemoLevels.h"

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/makedemo/DemoTerrain.h"
#include "tools/makedemo/DemoTextures.h"

namespace {

constexpr uint32_t SIDE = 32;
constexpr uint32_t FLAT_SIDE = 129;
// The navigation map's cells: 512 x 512 bytes, row-major by z; bit 7 blocked,
// else the low bits an extra step cost. Cell (c, r) covers world x from
// c - 256 and z from r - 256, one unit each.
constexpr size_t NAV_CELLS = 512 * 512;
constexpr int32_t NAV_SIDE = 512;

// The demo mission's court wall (static boxes 2 thick in demo.scene): along
// z -20..-18 from x 8 to 32 with a doorway from x 16 to 20, and along x 8..10
// from z -32 to -20, closing the court (x > 10, z < -20) against the level's
// edges. Its cells are blocked with one cell of margin so that paths keep
// clear of the boxes' corners; the doorway keeps two open cells (x 17, 18).
void BlockWorldRect(std::vector<uint8_t>& cells, int32_t x0, int32_t z0, int32_t x1, int32_t z1) {
  for (int32_t z = z0 - 1; z < z1 + 1; ++z)
    for (int32_t x = x0 - 1; x < x1 + 1; ++x) cells[size_t(z + NAV_SIDE / 2) * NAV_SIDE + size_t(x + NAV_SIDE / 2)] = 0x80;
}

// zoned: the demo height file's four layer zones; else all layer 0 (a level without a height file).
bool WriteMinimap(const std::string& path, bool zoned) {
  std::vector<uint8_t> rgba(SIDE * SIDE * 4);
  for (uint32_t y = 0; y < SIDE; ++y)
    for (uint32_t x = 0; x < SIDE; ++x) {
      // Rows from the top are the far side of the level (high z).
      const uint32_t layer = zoned ? DemoTerrainZone(x * 2, (SIDE - 1 - y) * 2) : 0;
      const uint32_t color = DemoTerrainLayerColor(layer);
      uint8_t* t = &rgba[(y * SIDE + x) * 4];
      t[0] = uint8_t(color >> 16), t[1] = uint8_t(color >> 8), t[2] = uint8_t(color), t[3] = 255;
    }
  return WriteTga(path, SIDE, SIDE, rgba);
}

}  // namespace

bool WriteDemoLevels(const std::string& folder) {
  std::vector<float> heights(FLAT_SIDE * FLAT_SIDE, 0.0f), weights(FLAT_SIDE * FLAT_SIDE * 4, 0.0f);
  for (size_t vertex = 0; vertex < heights.size(); ++vertex) weights[vertex * 4] = 1.0f;
  std::vector<uint8_t> packed;
  std::filesystem::create_directories(folder + "/scenes");
  std::filesystem::create_directories(folder + "/minimaps");
  std::filesystem::create_directories(folder + "/navmaps");
  // The demo mission: open ground at no extra cost but for the court wall.
  std::vector<uint8_t> nav(NAV_CELLS, 0);
  BlockWorldRect(nav, 8, -20, 16, -18);
  BlockWorldRect(nav, 20, -20, 32, -18);
  BlockWorldRect(nav, 8, -32, 10, -20);
  if (!WriteBytes(folder + "/navmaps/demo.bin", nav)) return false;
  return PackHeightFile(FLAT_SIDE, heights, weights, packed) && WriteBytes(folder + "/scenes/mapfog.hmap", packed) &&
         WriteMinimap(folder + "/minimaps/terrain.tga", true) && WriteMinimap(folder + "/minimaps/demo.tga", true) &&
         WriteMinimap(folder + "/minimaps/water.tga", true) && WriteMinimap(folder + "/minimaps/mapfog.tga", false) &&
         WriteMinimap(folder + "/minimaps/groundmarks.tga", true);
}
