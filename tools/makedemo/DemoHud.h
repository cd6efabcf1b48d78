// The HUD's demo pictures: the player panels on their grids (portraits,
// frames, bars, the ultra flash, grenades), the edge-marker arrow and health
// bar strip, the objective gradient, the timer and boss-bar frames, the pause
// picture and the five help pictures with their texts drawn through FreeType,
// and the minimap's frame and icon strip. They replace the front end's plain
// placeholders of the same names, so this runs after WriteDemoFrontEnd.
#pragma once
#include <string>

// The minimap frame's size: the minimap is 20 pixels smaller each way.
constexpr unsigned DEMO_MINIMAP_FRAME_W = 153;
constexpr unsigned DEMO_MINIMAP_FRAME_H = 152;

bool WriteDemoHud(const std::string& folder);
