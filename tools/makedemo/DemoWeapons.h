// The demo weapons' models: <folder>/models/pistol.obj, a pistol of three
// boxes (barrel, slide, grip) about 0.3 units long along +z, its grip at the origin.
#pragma once
#include <string>

// The OBJ text of the pistol.
std::string DemoPistolObj();
bool WriteDemoWeapons(const std::string& folder);
