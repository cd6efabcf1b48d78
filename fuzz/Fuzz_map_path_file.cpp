// Reads arbitrary bytes as a map path's ".path" file, as the path checks it,
// and when it reads, builds the map path's curve and asks it for points and
// directions along its length.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/resources/Path.h"
#include "game/mapobjects/MapPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
  std::vector<Corvane::Vector3> points;
  if (!Corvane::Path::ParseFile(std::string(reinterpret_cast<const char*>(data), size), "fuzz.path", points))
    return 0;
  static MapPath* s_pPath = new MapPath();
  s_pPath->SetPoints(points);
  float sum = 0.0f;
  for (int i = 0; i <= 16; ++i) {
    const float t = i / 16.0f;
    const Corvane::Vector3 p = s_pPath->GetPoint(t);
    const Corvane::Vector3 d = s_pPath->GetTangent(t);
    sum += p.x + d.z;
  }
  return sum == 12345.0f ? 0 : 0;
}
