/*
 * Builds a height field with one ground layer per quarter and draws the small pictures that go
 * with it. WriteDemoTerrain fills the heights and weights from DemoTerrainHeight and
 * DemoTerrainZone, packs them once through PackHeightFile and writes the same bytes under three
 * scene names. The layer, grass and ripple pictures follow. A failed write returns false at once
 * and leaves the files already written.
 */
#include "tools/makedemo/DemoTerrain.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "engine/models/HeightFile.h"
#include "engine/resources/filesystem/Compression.h"
#include "tools/makedemo/DemoTextures.h"

namespace {

constexpr uint32_t SIDE = 65;
// Green, sand, clay, ice.
constexpr uint32_t LAYER_COLORS[4] = {0x28A028, 0xD2BE5A, 0xAA3C28, 0xC8D2FA};

}  // namespace

// The mask wraps larger numbers round the four layers: layer 5 gives the colour of layer 1.
uint32_t DemoTerrainLayerColor(uint32_t layer) { return LAYER_COLORS[layer & 3]; }

float DemoTerrainHeight(uint32_t x, uint32_t z) {
  return 0.1f * (static_cast<float>(z) - 32.0f) + 0.5f * std::sin(0.3f * static_cast<float>(x));
}

// SIDE / 2 is 32, so vertex 32 already belongs to the upper half: (31, 0) is in zone 0, (32, 0) in
// zone 1, (40, 50) in zone 3.
uint32_t DemoTerrainZone(uint32_t x, uint32_t z) { return (x >= SIDE / 2 ? 1u : 0u) + (z >= SIDE / 2 ? 2u : 0u); }

bool PackHeightFile(uint32_t side, const std::vector<float>& heights, const std::vector<float>& weights,
                    std::vector<uint8_t>& packed) {
  const std::vector<uint8_t> bytes = Corvane::HeightFile::Write(side, side, heights, weights);
  if (Corvane::EncodeCompressedFile(bytes.data(), bytes.size(), 9, packed)) return true;
  std::fprintf(stderr, "makedemo: cannot compress a height file\n");
  return false;
}

bool WriteDemoTerrain(const std::string& folder) {
  std::vector<float> heights(SIDE * SIDE), weights(SIDE * SIDE * 4, 0.0f);
  for (uint32_t z = 0; z < SIDE; ++z)
    for (uint32_t x = 0; x < SIDE; ++x) {
      heights[z * SIDE + x] = DemoTerrainHeight(x, z);
      // The four weights of a vertex lie together and only its zone's is set, so they sum to 1.
      weights[(z * SIDE + x) * 4 + DemoTerrainZone(x, z)] = 1.0f;
    }
  std::vector<uint8_t> packed;
  if (!PackHeightFile(SIDE, heights, weights, packed)) return false;
  // WriteBytes makes no folders, so both must exist before the first write.
  std::filesystem::create_directories(folder + "/scenes");
  std::filesystem::create_directories(folder + "/textures");
  // The terrain, water and ground-mark demos stand on the same ground (the mission has its own).
  for (const char* scene : {"terrain", "water", "groundmarks"})
    if (!WriteBytes(folder + "/scenes/" + scene + ".hmap", packed)) return false;
  // Each layer: its colour with a faint checker, 16 x 16.
  for (uint32_t layer = 0; layer < 4; ++layer) {
    std::vector<uint8_t> rgb(16 * 16 * 3);
    const uint32_t color = LAYER_COLORS[layer];
    for (uint32_t i = 0; i < 16 * 16; ++i) {
      // i / 64 is the row divided by 4, so the squares are 4 x 4 texels: texel 0 gets -6, texels 4
      // and 64 get +6.
      const int shade = ((i % 16) / 4 + (i / 64)) % 2 ? 6 : -6;
      for (int c = 0; c < 3; ++c) {
        const int value = static_cast<int>((color >> (16 - 8 * c)) & 0xFF) + shade;
        // The clamp matters for the last layer: its blue is 250, and 250 + 6 would wrap to 0 in a
        // byte.
        rgb[i * 3 + c] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
    char name[64];
    std::snprintf(name, sizeof(name), "/textures/terrain_layer%u.png", layer);
    if (!WritePng(folder + name, 16, 16, rgb)) return false;
  }
  // The grass blade: three pale-yellow-green tapering blades on transparent ground, 16 x 16.
  std::vector<uint8_t> blade(16 * 16 * 4, 0);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      // Whole division gives 0 for rows 0-4, 1 for rows 5-10 and 2 for rows 11-15, so a blade is
      // 1, 3, then 5 texels wide.
      const uint32_t half = (y + 1) / 6;  // narrower towards the top (y = 0)
      bool on = false;
      for (uint32_t centre : {3u, 8u, 13u}) on = on || (x + half >= centre && x <= centre + half);
      if (!on) continue;
      uint8_t* t = &blade[(y * 16 + x) * 4];
      t[0] = 170, t[1] = 230, t[2] = 60, t[3] = 255;
    }
  if (!WriteTga(folder + "/textures/grass_blade.tga", 16, 16, blade)) return false;
  // The water's ripples: a normal map of crossing waves that tiles, 64 x 64.
  constexpr uint32_t WAVES = 64;
  constexpr float TAU = 6.2831853f;
  std::vector<uint8_t> ripples(WAVES * WAVES * 3);
  for (uint32_t y = 0; y < WAVES; ++y)
    for (uint32_t x = 0; x < WAVES; ++x) {
      // Dividing by WAVES, not WAVES - 1, makes column 64 equal column 0, which the tiling needs.
      const float u = TAU * static_cast<float>(x) / WAVES, v = TAU * static_cast<float>(y) / WAVES;
      // Slopes of h = 0.3 sin(2u) + 0.2 sin(3v) + 0.15 sin(u + 2v).
      const float dx = 0.6f * std::cos(2.0f * u) + 0.15f * std::cos(u + 2.0f * v);
      const float dy = 0.6f * std::cos(3.0f * v) + 0.3f * std::cos(u + 2.0f * v);
      const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
      const float n[3] = {-dx / length, -dy / length, 1.0f / length};
      // Maps -1..1 to 0..255, so a component of 0 is stored as 128.
      for (int c = 0; c < 3; ++c)
        ripples[(y * WAVES + x) * 3 + c] = static_cast<uint8_t>(std::lround((n[c] * 0.5f + 0.5f) * 255.0f));
    }
  return WritePng(folder + "/textures/water_normal.png", WAVES, WAVES, ripples);
}
