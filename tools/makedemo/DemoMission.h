// The demo mission's own ground (scenes/demo.hmap): the demo terrain's ripple
// over level ground, dry everywhere above the mission's water level but for
// one pool north of the start, where the wading creatures stand.
#pragma once
#include <cstdint>
#include <string>

// The mission's water level (the map's "WaterLevel" in scenes/demo.scene).
constexpr float DEMO_MISSION_WATER_LEVEL = -1.2f;
// The pool's middle in world x and z, and its radius.
constexpr float DEMO_POOL_X = 4.6f, DEMO_POOL_Z = 14.0f, DEMO_POOL_RADIUS = 6.0f;

// The mission ground's height at vertex (x, z) (world x - 32, z - 32).
float DemoMissionHeight(uint32_t x, uint32_t z);

// The ground and the road's gravel texture (textures/road.png).
bool WriteDemoMissionGround(const std::string& folder);
bool WriteRoadTexture(const std::string& folder);

// The camera paths the mission asks for: the first player type's mission end
// and failure (models/comunista) and the boss's first stage change.
bool WriteDemoCameraPaths(const std::string& folder);
