#include "tools/makedemo/DemoMission.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tools/makedemo/DemoTerrain.h"
#include "tools/makedemo/DemoTextures.h"

namespace {

constexpr uint32_t SIDE = 65;
constexpr float POOL_DEPTH = 2.0f;
constexpr float PI = 3.14159265f;

}  // namespace

float DemoMissionHeight(uint32_t x, uint32_t z) {
  const float fx = static_cast<float>(x), fz = static_cast<float>(z);
  float h = 0.5f * std::sin(0.3f * fx) + 0.3f * std::sin(0.2f * fz);
  // The pool: a smooth bowl, deepest in its middle.
  const float r = std::hypot(fx - 32.0f - DEMO_POOL_X, fz - 32.0f - DEMO_POOL_Z);
  if (r < DEMO_POOL_RADIUS) h -= POOL_DEPTH * 0.5f * (1.0f + std::cos(PI * r / DEMO_POOL_RADIUS));
  return h;
}

bool WriteDemoMissionGround(const std::string& folder) {
  std::vector<float> heights(SIDE * SIDE), weights(SIDE * SIDE * 4, 0.0f);
  for (uint32_t z = 0; z < SIDE; ++z)
    for (uint32_t x = 0; x < SIDE; ++x) {
      heights[z * SIDE + x] = DemoMissionHeight(x, z);
      weights[(z * SIDE + x) * 4 + DemoTerrainZone(x, z)] = 1.0f;
    }
  std::vector<uint8_t> packed;
  std::filesystem::create_directories(folder + "/scenes");
  return PackHeightFile(SIDE, heights, weights, packed) && WriteBytes(folder + "/scenes/demo.hmap", packed) &&
         WriteRoadTexture(folder);
}

bool WriteRoadTexture(const std::string& folder) {
  // Grey-brown gravel, 32 x 32: a fixed speckle of lighter and darker stones.
  constexpr uint32_t side = 32;
  std::vector<uint8_t> rgb(side * side * 3);
  uint32_t seed = 12345u;
  for (uint32_t i = 0; i < side * side; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int shade = static_cast<int>((seed >> 16) % 41) - 20;
    const int base[3] = {128, 116, 98};
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<uint8_t>(std::clamp(base[c] + shade, 0, 255));
  }
  std::filesystem::create_directories(folder + "/textures");
  return WritePng(folder + "/textures/road.png", side, side, rgb);
}

namespace {

// A camera path file of 2 s at 30 frames a second: the camera circles the
// character (a quarter turn from `from` degrees) at radius cm and height cm,
// looking at its chest. The file's axes: x and y on the ground, z up.
bool WriteOrbitPath(const std::string& path, float from, float radius, float height) {
  std::string text = "Fps=30.000000\nDuration=60\naction_keys_time=#keys()\naction_keys_value=#()\n";
  char line[160];
  for (int frame = 0; frame < 60; ++frame) {
    const float a = (from + 90.0f * static_cast<float>(frame) / 59.0f) * PI / 180.0f;
    const float x = radius * std::cos(a), y = radius * std::sin(a);
    std::snprintf(line, sizeof(line), "cam_pos=[%f,%f,%f]\ncam_target_pos=[0.000000,0.000000,120.000000]\n", x, y,
                  height);
    text += line;
    std::snprintf(line, sizeof(line), "cam_up=[%f,%f,%f]\nfov=45.000000\n", x, y, height + 100.0f);
    text += line;
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

bool WriteDemoCameraPaths(const std::string& folder) {
  // Every player type's mission end and mission failure, and the boss's first stage change.
  for (const char* player : {"comunista", "americano", "ingles", "china"})
    if (!WriteOrbitPath(folder + "/models/" + player + "/missionend.cam", -90.0f, 450.0f, 250.0f) ||
        !WriteOrbitPath(folder + "/models/" + player + "/missionfail.cam", 90.0f, 350.0f, 450.0f))
      return false;
  return WriteOrbitPath(folder + "/models/boss_marte/change_stage_1.cam", 0.0f, 600.0f, 300.0f);
}
