// The demo's game pictures under <folder>/gui: the window icon, the demo
// mission's loading and lobby pictures and the loading screen's turning icon.
#pragma once
#include <cstdint>
#include <string>

bool WriteDemoGui(const std::string& folder);

// The demo mission's loading picture: a sky above a sunlit ground, split at
// the middle line.
constexpr uint32_t DEMO_LOADING_WIDTH = 256, DEMO_LOADING_HEIGHT = 144;
constexpr uint8_t DEMO_LOADING_SKY[3] = {70, 110, 200};
constexpr uint8_t DEMO_LOADING_GROUND[3] = {210, 150, 60};
