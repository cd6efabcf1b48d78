// The demo pictures: small PNG, TGA (run-length, bottom origin), JPEG and DDS
// (DXT1 with its mip chain, DX10 RGBA) files under <folder>/textures.
#pragma once
#include <string>

bool WriteDemoTextures(const std::string& folder);
