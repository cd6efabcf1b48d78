// The demo's game pictures under <folder>/gui: the window icon, the demo
// mission's loading and lobby pictures, the loading screen's turning icon and
// the player's reticle.
#pragma once
#include <cstdint>
#include <string>

bool WriteDemoGui(const std::string& folder);

// The demo mission's loading picture: a sky above a sunlit ground, split at
// the middle line.
constexpr uint32_t DEMO_LOADING_WIDTH = 256, DEMO_LOADING_HEIGHT = 144;
constexpr uint8_t DEMO_LOADING_SKY[3] = {70, 110, 200};
constexpr uint8_t DEMO_LOADING_GROUND[3] = {210, 150, 60};

// The colour of the player's reticle.
constexpr uint8_t DEMO_RETICLE[3] = {255, 40, 230};
