/*
 * Builds small demo assets in memory and writes them under a given folder: Wavefront OBJ meshes as
 * text and point paths as raw binary. Each generator returns a whole file as a string and touches
 * no disk, so the generators share no state and can run in any order. WriteDemoMapObjects makes
 * the directories first, then hands each string to one writing helper.
 */
#include "tools/makedemo/DemoMapObjects.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/makedemo/DemoWeapons.h"

namespace {

// OBJ vertex numbers start at 1 and run on through the whole file, so box i, with eight corners,
// starts at 1 + 8 * i: the third part begins at vertex 17.
std::string Objects(const char* title, const Box* boxes, int count) {
  std::string out = title;
  char line[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof(line), "o part%d\n", i);
    out += line;
    AppendBox(out, boxes[i], 1 + 8 * i);
  }
  return out;
}

bool WriteText(const std::string& path, const std::string& text) {
  // Binary mode matters for the path files: text mode on Windows would turn a 10 byte inside a
  // float into two bytes.
  std::ofstream file(path, std::ios::binary);
  file << text;
  // A failed open also shows here, since inserting into an unopened stream leaves it failed.
  if (!file) {
    std::fprintf(stderr, "makedemo: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

void Put(std::string& out, const void* bytes, size_t size) { out.append(static_cast<const char*>(bytes), size); }

}  // namespace

std::string DemoBarrelObj() {
  // Staves on the four sides, two rings high; the centre left hollow.
  Box boxes[8];
  for (int ring = 0; ring < 2; ++ring) {
    const float y0 = 0.6f * ring, y1 = y0 + 0.6f;
    // The first two staves span the full width in x; the other two fit between them, from z = -0.3
    // to 0.3, so they meet without overlapping.
    boxes[ring * 4 + 0] = {-0.4f, y0, -0.4f, 0.4f, y1, -0.3f};
    boxes[ring * 4 + 1] = {-0.4f, y0, 0.3f, 0.4f, y1, 0.4f};
    boxes[ring * 4 + 2] = {-0.4f, y0, -0.3f, -0.3f, y1, 0.3f};
    boxes[ring * 4 + 3] = {0.3f, y0, -0.3f, 0.4f, y1, 0.3f};
  }
  return Objects("# Demo barrel: eight staves, each its own part.\n", boxes, 8);
}

std::string DemoCratePartsObj() {
  Box boxes[8];
  for (int i = 0; i < 8; ++i) {
    // Each bit of i picks a half along one axis: i = 5 sets x and z to 0 and leaves y at 0, giving
    // the block from (0, 0, 0) to (0.5, 0.5, 0.5).
    const float x = (i & 1) ? 0.0f : -0.5f, y = (i & 2) ? 0.5f : 0.0f, z = (i & 4) ? 0.0f : -0.5f;
    boxes[i] = {x, y, z, x + 0.5f, y + 0.5f, z + 0.5f};
  }
  return Objects("# Demo crate: eight blocks, each its own part.\n", boxes, 8);
}

namespace {

// A path file: version 1, the count, then x, y, z per point.
std::string PathFile(const float (*points)[3], int32_t count) {
  std::string out;
  const int32_t version = 1;
  Put(out, &version, 4);
  Put(out, &count, 4);
  // Twelve bytes are the three floats of a point, in the host's byte order; five points make a
  // file of 8 + 60 = 68 bytes.
  for (int32_t i = 0; i < count; ++i) Put(out, points[i], 12);
  return out;
}

}  // namespace

std::string DemoRoadPath() {
  // A bend across the demo mission's ground.
  const float points[][3] = {{-20.0f, 0.0f, -6.0f}, {-10.0f, 0.0f, -9.0f}, {0.0f, 0.0f, -10.0f},
                             {10.0f, 0.0f, -8.0f},  {20.0f, 0.0f, -3.0f}};
  // The count is passed by hand and must match the array when points are added or removed.
  return PathFile(points, 5);
}

std::string DemoShedBurnPath() {
  // The burn points of the demo shed: its corners and the middle of each long wall, half a metre up.
  const float points[][3] = {{-2.0f, 0.5f, -1.5f}, {0.0f, 0.5f, -1.5f}, {2.0f, 0.5f, -1.5f},
                             {2.0f, 0.5f, 1.5f},   {0.0f, 0.5f, 1.5f},  {-2.0f, 0.5f, 1.5f}};
  return PathFile(points, 6);
}

std::string DemoFloorGridObj() {
  // 40 x 40 cells of 0.3 over 12 x 12, facing up, for lights and decals lit per vertex.
  constexpr int cells = 40;
  constexpr float side = 12.0f;
  std::string out = "# Demo floor: a flat grid of 40 x 40 cells, 12 on a side.\no floor\n";
  char line[96];
  for (int z = 0; z <= cells; ++z)
    for (int x = 0; x <= cells; ++x) {
      std::snprintf(line, sizeof(line), "v %g 0 %g\n", -side / 2 + side * x / cells, -side / 2 + side * z / cells);
      out += line;
    }
  for (int z = 0; z <= cells; ++z)
    for (int x = 0; x <= cells; ++x) {
      // Same order as the positions, so one number serves as both indices in the faces.
      std::snprintf(line, sizeof(line), "vt %g %g\n", double(x) / cells, double(z) / cells);
      out += line;
    }
  out += "vn 0 1 0\n";
  for (int z = 0; z < cells; ++z)
    for (int x = 0; x < cells; ++x) {
      // A row holds 41 vertices, so the first cell has a = 1, b = 2, c = 42, d = 43. The order a,
      // c, d, b turns the face up, in line with the normal.
      const int a = z * (cells + 1) + x + 1, b = a + 1, c = a + cells + 1, d = c + 1;
      std::snprintf(line, sizeof(line), "f %d/%d/1 %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, c, c, d, d, b, b);
      out += line;
    }
  return out;
}

std::string DemoSpotConeObj() {
  // The apex at the origin, opening along +y to a rim of radius 0.5 at y = 1; no cap.
  constexpr int segments = 16;
  std::string out = "# Spot light cone: apex at the origin, rim of radius 0.5 at y = 1.\no cone\nv 0 0 0\n";
  char line[96];
  for (int i = 0; i < segments; ++i) {
    const double a = 6.283185307179586 * i / segments;
    std::snprintf(line, sizeof(line), "v %.5f 1 %.5f\n", 0.5 * std::cos(a), 0.5 * std::sin(a));
    out += line;
  }
  for (int i = 0; i < segments; ++i) {
    // The modulo closes the cone: the last face, i = 15, is 1 2 17.
    std::snprintf(line, sizeof(line), "f 1 %d %d\n", 2 + (i + 1) % segments, 2 + i);
    out += line;
  }
  return out;
}

bool WriteDemoMapObjects(const std::string& folder) {
  std::filesystem::create_directories(folder + "/models/pickup_box_1");
  std::filesystem::create_directories(folder + "/scenes/demo");
  std::filesystem::create_directories(folder + "/resources/paths");
  // The && chain stops at the first failure, leaving the files already written in place.
  return WriteText(folder + "/models/barrel.obj", DemoBarrelObj()) &&
         WriteText(folder + "/models/crate_parts.obj", DemoCratePartsObj()) &&
         WriteText(folder + "/models/floor_grid.obj", DemoFloorGridObj()) &&
         WriteText(folder + "/models/spot_cone.obj", DemoSpotConeObj()) &&
         WriteText(folder + "/models/pickup_box_1/pickup_box_destroy.obj", DemoCratePartsObj()) &&
         WriteText(folder + "/scenes/demo/road.path", DemoRoadPath()) &&
         WriteText(folder + "/resources/paths/shed.path", DemoShedBurnPath());
}
