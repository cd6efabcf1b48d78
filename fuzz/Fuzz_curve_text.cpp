// Reads arbitrary text as the "Data" of a map path's "Curve" element: the
// triples that read become the points of a curve that is then walked.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Log.h"
#include "game/mapobjects/MapPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
  std::vector<Corvane::Vector3> points;
  if (!MapPath::ParseCurveText(std::string(reinterpret_cast<const char*>(data), size), &points)) return 0;
  static MapPath* s_pPath = new MapPath();
  s_pPath->SetPoints(points);
  float sum = 0.0f;
  for (int i = 0; i <= 8; ++i) sum += s_pPath->GetPoint(i / 8.0f).y + s_pPath->GetTangent(i / 8.0f).x;
  return sum == 12345.0f ? 0 : 0;
}
