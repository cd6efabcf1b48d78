/*
 * Holds two arrays over one square grid, a byte per cell read from a navmap file and a running
 * weight per cell, and turns world positions into cell indices. Both arrays share the index row *
 * GRID_SIZE + column, and the accessors answer 0 or do nothing for an index outside it. Loading
 * clears both arrays first, so after a failed load the grid is all zero and not the previous
 * scene's.
 */
#include "engine/resources/PathFinder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"

namespace Corvane {

uint8_t PathFinder::s_aGrid[CELL_COUNT] = {};
uint16_t PathFinder::s_aWeights[CELL_COUNT] = {};
float PathFinder::s_fWorldOffset = 1.0f;
float PathFinder::s_fWorldScale = 1.0f;
std::atomic<uint32_t> PathFinder::s_uFrameSearches{0};
std::atomic<uint32_t> PathFinder::s_uFrameExpansions{0};

void PathFinder::ClearGrid() {
  std::memset(s_aGrid, 0, sizeof(s_aGrid));
  std::memset(s_aWeights, 0, sizeof(s_aWeights));
}

void PathFinder::SetWorldTransform(float offset, float scale) {
  s_fWorldOffset = offset;
  s_fWorldScale = scale;
}

void PathFinder::WorldToCell(float x, float z, int32_t* column, int32_t* row) {
  // Shifts the world origin to the middle of the grid: with offset and scale at their initial 1, x
  // = 0 gives column GRID_SIZE / 2.
  const float half = 0.5f * GRID_SIZE * s_fWorldOffset;
  // Truncation towards zero; values far outside any grid are held where an
  // int still represents them.
  auto cell = [](float v) -> int32_t {
    // NaN and infinity become -1, which WorldToCellIndex turns down as outside the grid.
    if (!std::isfinite(v)) return -1;
    // 2147483520 is the largest float below 2^31; converting a larger one to int32_t would be
    // undefined.
    if (v >= 2147483520.0f) return 2147483520;
    if (v <= -2147483520.0f) return -2147483520;
    return static_cast<int32_t>(v);
  };
  if (column) *column = cell((half + x) * s_fWorldScale);
  if (row) *row = cell((half + z) * s_fWorldScale);
}

int32_t PathFinder::WorldToCellIndex(float x, float z) {
  int32_t column = 0, row = 0;
  WorldToCell(x, z, &column, &row);
  if (column < 0 || column >= GRID_SIZE || row < 0 || row >= GRID_SIZE) return -1;
  return row * GRID_SIZE + column;
}

int32_t PathFinder::AddCellWeight(int32_t weight, int32_t index) {
  if (index < 0 || index >= CELL_COUNT) return 0;
  // Added up in 32 bits and then held to what a uint16_t can store, so the weight cannot wrap: 5
  // with -8 gives 0, not 65533. What the limit cuts off is lost, so 65530 with +10 and then -10
  // ends at 65525.
  const int32_t sum = std::clamp<int32_t>(static_cast<int32_t>(s_aWeights[index]) + weight, 0, 0xFFFF);
  s_aWeights[index] = static_cast<uint16_t>(sum);
  return sum;
}

int32_t PathFinder::GetCellWeight(int32_t index) {
  return index >= 0 && index < CELL_COUNT ? s_aWeights[index] : 0;
}

uint8_t PathFinder::GetCell(int32_t index) { return index >= 0 && index < CELL_COUNT ? s_aGrid[index] : 0; }

void PathFinder::SetCell(int32_t index, uint8_t value) {
  if (index >= 0 && index < CELL_COUNT) s_aGrid[index] = value;
}

bool PathFinder::LoadNavMap(const std::string& sceneName) {
  ClearGrid();
  IFileAccess* files = GetFileAccess();
  if (!files || sceneName.empty()) return false;
  std::string data;
  if (!files->ReadWholeFile(("navmaps/" + sceneName + ".bin").c_str(), data)) {
    // A warning: levels without creatures (the engine's demo scenes) have no map to read.
    CV_LOG(LOG_WARNING, "PathFinderGraph::LoadNavMap->WARNING: %s",
           "navmaps/%s.bin cannot be read; creatures find their paths on an open grid", sceneName.c_str());
    return false;
  }
  // The size has to match exactly, because the copy below reads a full grid from the data whatever
  // its length.
  if (data.size() != static_cast<size_t>(CELL_COUNT)) {
    CV_LOG(LOG_ERROR, "PathFinderGraph::LoadNavMap->ERROR: %s", "navmaps/%s.bin holds %u bytes, not %d",
           sceneName.c_str(), static_cast<uint32_t>(data.size()), CELL_COUNT);
    return false;
  }
  std::memcpy(s_aGrid, data.data(), sizeof(s_aGrid));
  return true;
}

void PathFinder::ResetFrame() {
  if (IPathSolverFrame* solver = GetPathSolverFrame()) solver->ClearNodePool();
  s_uFrameSearches = 0;
  s_uFrameExpansions = 0;
}

}  // namespace Corvane
