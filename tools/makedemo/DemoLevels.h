// The level maps' files beside the demo terrain: the minimap pictures
// <folder>/minimaps/<scene>.tga (32 x 32, each level's ground seen from above
// in its layer colours) and the flat ground of the fog level
// (<folder>/scenes/mapfog.hmap, 129 x 129 vertices at height 0, all layer 0)
// and the demo mission's navigation map (<folder>/navmaps/demo.bin: open
// ground with an L-shaped wall of blocked cells under the scene's wall boxes).
#pragma once
#include <string>

bool WriteDemoLevels(const std::string& folder);
