/*
 * Builds a model from boxes as OBJ text and saves it. DemoPistolObj appends the boxes one by one,
 * moving the index base on by the eight corners each adds.
 */
#include "tools/makedemo/DemoWeapons.h"

#include <cstdio>
#include <fstream>

void AppendBox(std::string& out, const Box& b, int base) {
  char line[128];
  // Bits 0, 1 and 2 of i pick the far x, y and z: corner 5 is (x1, y0, z1). The faces rely on this
  // order to wind outwards.
  for (int i = 0; i < 8; ++i) {
    std::snprintf(line, sizeof(line), "v %g %g %g\n", (i & 1) ? b.x1 : b.x0, (i & 2) ? b.y1 : b.y0,
                  (i & 4) ? b.z1 : b.z0);
    out += line;
  }
  static const int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : kFaces) {
    std::snprintf(line, sizeof(line), "f %d %d %d %d\n", base + f[0], base + f[1], base + f[2], base + f[3]);
    out += line;
  }
}

std::string DemoPistolObj() {
  std::string out = "# Demo pistol: barrel, slide and grip.\n";
  const Box boxes[] = {
      {-0.02f, 0.06f, 0.0f, 0.02f, 0.10f, 0.30f},    // barrel
      {-0.025f, 0.09f, -0.02f, 0.025f, 0.13f, 0.22f},  // slide
      {-0.02f, -0.08f, -0.03f, 0.02f, 0.09f, 0.04f},   // grip
  };
  int base = 1;
  for (const Box& b : boxes) {
    AppendBox(out, b, base);
    base += 8;
  }
  return out;
}

bool WriteDemoWeapons(const std::string& folder) {
  const std::string path = folder + "/models/pistol.obj";
  // ofstream makes no folders, so models must already exist.
  std::ofstream file(path, std::ios::binary);
  file << DemoPistolObj();
  if (!file) {
    std::fprintf(stderr, "makedemo: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}
