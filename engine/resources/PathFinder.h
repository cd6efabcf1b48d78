// The path grid of the level: 512 x 512 bytes over the world, bit 7 set in a
// walkable cell and the low seven bits counting the weight of the characters
// standing in it. The level map lays it over its terrain (offset and scale
// 1.0) and reads it from "navmaps/<scene>.bin"; the path solver of the AI
// searches it. One grid per process, used on the main thread.
#pragma once
#include <cstdint>
#include <string>

namespace Corvane {

class PathFinder {
 public:
  static constexpr int32_t GRID_SIZE = 512;
  static constexpr int32_t CELL_COUNT = GRID_SIZE * GRID_SIZE;
  static constexpr uint8_t WALKABLE = 0x80;

  // Every cell 0 (nothing walkable).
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

  // Adds weight to a walkable cell while the sum stays within the walkable
  // range (128 to 255); answers the cell byte. Indices outside the grid
  // change nothing and answer 0.
  static uint8_t AddCellWeight(int32_t weight, int32_t index);
  static uint8_t GetCell(int32_t index);
  static void SetCell(int32_t index, uint8_t value);

  // Clears the grid and reads "navmaps/<sceneName>.bin" into it; false (grid
  // left clear) unless the file holds exactly CELL_COUNT bytes.
  static bool LoadNavMap(const std::string& sceneName);

  // The solver's per-frame state: the hook (the AI's node-pool reset, when it
  // installs one) runs and the two per-frame counters go back to 0.
  static void ResetFrame();
  static void SetFrameResetHook(void (*hook)()) { s_pFrameResetHook = hook; }
  static uint32_t s_uFrameSearches;
  static uint32_t s_uFrameExpansions;

 private:
  static uint8_t s_aGrid[CELL_COUNT];
  static float s_fWorldOffset;
  static float s_fWorldScale;
  static void (*s_pFrameResetHook)();
};

}  // namespace Corvane
