// The demo weapons' models: <folder>/models/pistol.obj, a pistol of three
// boxes (barrel, slide, grip) about 0.3 units long along +z, its grip at the origin.
#pragma once
#include <string>

struct Box {
  float x0, y0, z0, x1, y1, z1;
};

// Eight corners and six quads of the box, as OBJ lines; faces index from base.
void AppendBox(std::string& out, const Box& b, int base);

// The OBJ text of the pistol.
std::string DemoPistolObj();
bool WriteDemoWeapons(const std::string& folder);
