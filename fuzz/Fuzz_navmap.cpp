// Reads arbitrary bytes as a level's nav map and searches paths over it. The
// first byte picks the file: the rest tiled over the whole grid, the rest as
// the whole file (refused unless it has the grid's size), or the demo's nav
// map with the rest written over it at an offset. Then four searches between
// cells (some outside the grid) from 32 bytes that follow the mode byte.
// A loaded grid must hold the file's bytes, a refused one must be clear, and
// a found path must stay inside the grid and cover its length.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/resources/PathFinder.h"
#include "game/ai/PathQuery.h"

using Corvane::PathFinder;

namespace {

constexpr size_t kSearches = 4;
constexpr size_t kHeader = 1 + kSearches * 8;

// The one nav map file of the input.
class InputFile : public Corvane::IFileAccess {
 public:
  bool ReadWholeFile(const char* name, std::string& out) override {
    if (!name || std::strcmp(name, "navmaps/fuzz.bin") != 0) return false;
    out = m_sData;
    return true;
  }
  bool WriteWholeFile(const char*, const std::string&) override { return false; }
  std::string m_sData;
};

InputFile& File() {
  static InputFile* s_pFile = [] {
    Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1);
    PathFinder::SetWorldTransform(1.0f, 1.0f);
    auto* file = new InputFile();
    Corvane::SetFileAccess(file);
    return file;
  }();
  return *s_pFile;
}

const std::string& DemoNavMap() {
  static const std::string s_sDemo = [] {
    std::ifstream in(CORVANE_DATA_DIR "/base/navmaps/demo.bin", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return s_sDemo;
}

// A world coordinate from two bytes: cell centres and edges from 44 cells
// before the grid to 44 after it.
float Coordinate(const uint8_t* p) {
  const uint32_t v = p[0] | (uint32_t(p[1]) << 8);
  return static_cast<float>(v % 600) - 300.0f + static_cast<float>((v / 600) % 4) * 0.25f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string& file = File().m_sData;
  if (size < kHeader) return 0;
  const uint8_t* rest = data + kHeader;
  const size_t restSize = size - kHeader;
  switch (data[0] % 3) {
    case 0: {
      if (restSize == 0) return 0;
      // The rest, then what is there so far, until the grid is full.
      file.resize(PathFinder::CELL_COUNT);
      size_t filled = std::min(restSize, file.size());
      std::memcpy(file.data(), rest, filled);
      for (; filled < file.size(); filled *= 2)
        std::memcpy(file.data() + filled, file.data(), std::min(filled, file.size() - filled));
      break;
    }
    case 1:
      file.assign(reinterpret_cast<const char*>(rest), restSize);
      break;
    default: {
      file = DemoNavMap();
      if (file.size() != static_cast<size_t>(PathFinder::CELL_COUNT) || restSize < 4) return 0;
      uint32_t at = 0;
      std::memcpy(&at, rest, 4);
      at %= PathFinder::CELL_COUNT;
      const size_t count = std::min(restSize - 4, file.size() - at);
      std::memcpy(file.data() + at, rest + 4, count);
    }
  }
  const bool loaded = PathFinderGraph::LoadNavMap("fuzz");
  if (loaded != (file.size() == static_cast<size_t>(PathFinder::CELL_COUNT))) std::abort();
  for (int32_t i = 0; i < PathFinder::CELL_COUNT; i += 97)
    if (PathFinder::GetCell(i) != (loaded ? static_cast<uint8_t>(file[i]) : 0)) std::abort();

  {
    // As at a frame's start.
    Corvane::ScopedLock hold(GetPathLock());
    micropather::ClearNodePool();
  }
  for (size_t s = 0; s < kSearches; ++s) {
    const uint8_t* p = data + 1 + s * 8;
    const float x0 = Coordinate(p), z0 = Coordinate(p + 2), x1 = Coordinate(p + 4), z1 = Coordinate(p + 6);
    PathResult result;
    if (!FindPath(x0, z0, x1, z1, &result)) continue;
    if (result.iStepCount < 1 || result.iStepCount > PathResult::MAX_STEPS) std::abort();
    int32_t column = 0, row = 0;
    PathFinder::WorldToCell(x0, z0, &column, &row);
    if (PathFinder::WorldToCellIndex(x0, z0) < 0) std::abort();
    float length = 0.0f;
    for (int32_t i = 0; i < result.iStepCount; ++i) {
      int32_t dx = 0, dz = 0;
      if (result.aDirections[i] > 7) std::abort();
      PathDirectionToVector(result.aDirections[i], &dx, &dz);
      column += dx;
      row += dz;
      if (column < 0 || column >= PathFinder::GRID_SIZE || row < 0 || row >= PathFinder::GRID_SIZE) std::abort();
      length += (dx && dz) ? std::sqrt(2.0f) : 1.0f;
    }
    if (std::fabs(length - result.fLength) > 0.01f * length + 0.01f) std::abort();
  }
  return 0;
}
