// Reads arbitrary bytes as the terrain's compressed height file and places
// what reads into a 64-cell grid, as the terrain's load does.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/models/FiredHeightmap.h"
#include "engine/models/HeightFile.h"
#include "engine/resources/filesystem/Compression.h"

float g_fSink = 0.0f;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
  uint8_t* out = nullptr;
  uint32_t length = 0;
  // Both the decompressed form and the raw bytes as the file's content.
  const bool decoded = Corvane::DecodeCompressedFile(data, size, &out, &length, "fuzz");
  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t* bytes = pass == 0 ? data : out;
    const size_t count = pass == 0 ? size : length;
    if (pass == 1 && !decoded) break;
    Corvane::HeightFile file;
    if (!Corvane::HeightFile::Read(bytes, count, file, nullptr)) {
      if (!file.aHeights.empty() || !file.aWeights.empty()) std::abort();
      continue;
    }
    if (file.aHeights.size() != size_t(file.uColumns) * file.uRows || file.aWeights.size() != file.aHeights.size() * 4)
      std::abort();
    constexpr uint32_t grid = 64;
    std::vector<float> heights(size_t(grid + 1) * (grid + 1), 0.0f), weights(heights.size() * 4, 0.0f);
    Corvane::FiredHeightmap::PlaceFile(file, grid, grid, heights, weights);
    for (float h : heights) g_fSink += h;
  }
  std::free(out);
  return 0;
}
