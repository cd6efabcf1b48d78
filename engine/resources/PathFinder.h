// The path grid of the level: 512 x 512 bytes over the world, bit 7 set in a
// blocked cell, the low seven bits of an open cell the extra cost of stepping
// into it. Beside the bytes, a weight per cell counts the characters standing
// in it; it raises the cost of open cells only and never touches the bytes,
// so a cell is its file's byte again once its characters have left. The level
// map lays the grid over its terrain (offset and scale 1.0) and reads it from
// "navmaps/<scene>.bin"; the path solver of the AI searches it. One grid per
// process, changed on the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class PathFinder {
 public:
  static constexpr int32_t GRID_SIZE = 512;
  static constexpr int32_t CELL_COUNT = GRID_SIZE * GRID_SIZE;
  static constexpr uint8_t BLOCKED = 0x80;
  // Extra cost of stepping into a blocked cell.
  static constexpr float BLOCKED_COST = 1000.0f;

  // Every cell 0 (open everywhere) and no weights.
  static void ClearGrid();
  static void SetWorldTransform(float offset, float scale);
  static float GetWorldOffset() { return s_fWorldOffset; }
  static float GetWorldScale() { return s_fWorldScale; }

  // Column and row of a world point: trunc((256 x offset + x) x scale), the
  // same for z; either may lie outside the grid.
  static void WorldToCell(float x, float z, int32_t* column, int32_t* row);
  // The cell index of a world point; -1 when its column or row lies outside
  // the grid (a row overflow never wraps into the next row).
  static int32_t WorldToCellIndex(float x, float z);

  // Adds to the characters' weight of a cell (never below 0); answers the
  // new weight. Indices outside the grid change nothing and answer 0.
  static int32_t AddCellWeight(int32_t weight, int32_t index);
  static int32_t GetCellWeight(int32_t index);
  static uint8_t GetCell(int32_t index);
  static void SetCell(int32_t index, uint8_t value);
  // Extra cost of stepping into a cell inside the grid: 1000 when blocked,
  // else its byte plus its characters' weight.
  static float GetCellCost(int32_t index) {
    const uint8_t b = s_aGrid[index];
    return (b & BLOCKED) ? BLOCKED_COST : static_cast<float>(b + s_aWeights[index]);
  }

  // Clears the grid and reads "navmaps/<sceneName>.bin" into it; false (grid
  // left clear) unless the file holds exactly CELL_COUNT bytes.
  static bool LoadNavMap(const std::string& sceneName);

  // The solver's per-frame state: the installed solver (the AI's) forgets
  // its nodes and the two per-frame counters go back to 0.
  static void ResetFrame();
  static std::atomic<uint32_t> s_uFrameSearches;
  static std::atomic<uint32_t> s_uFrameExpansions;

 private:
  static uint8_t s_aGrid[CELL_COUNT];
  static uint16_t s_aWeights[CELL_COUNT];
  static float s_fWorldOffset;
  static float s_fWorldScale;
};

// The searcher of the grid, installed by whoever provides it (the AI): the
// level map has it forget its per-frame state once a frame, and its restart
// takes back the searches granted for the current frame.
class IPathSolverFrame {
 public:
  virtual ~IPathSolverFrame() = default;
  virtual void ClearNodePool() = 0;
  virtual void ResetFrameSearches() = 0;
};
inline IPathSolverFrame* GetPathSolverFrame() { return ServiceSlot<IPathSolverFrame>::Get(); }

}  // namespace Corvane
