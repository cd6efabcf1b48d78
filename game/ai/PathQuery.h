// Grid path finding: the graph of the path grid that the solver searches, and
// FindPath, which turns a world start and goal into the first 63 moves of the
// cheapest cell chain.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/Locks.h"
#include "game/ai/MicroPather.h"
#include "game/ai/PathResult.h"

// The path grid as a graph: a state is the cell index row x 512 + column.
class PathFinderGraph : public micropather::Graph {
 public:
  // The remaining cost in step-cost units (octile distance x 10).
  float EstimateCost(uint32_t from, uint32_t to) override;
  // The eight neighbours inside the grid, (+1,0) first and counter-clockwise,
  // blocked cells included (1000 extra).
  void GetNeighbourCosts(uint32_t state, std::vector<micropather::StateCost>* neighbours) override;
  void PrintState(uint32_t state) override;
  uint32_t GetStateCount() const override;

  static bool LoadNavMap(const char* name);
};

// The grid step (x, z) of a direction 0..7.
void PathDirectionToVector(int32_t direction, int32_t* x, int32_t* z);

// Serialises the solver, whose nodes are shared by every search.
Corvane::ICriticalSection& GetPathLock();

// Searches from start to goal (world x, z) and writes the path into result;
// false (result untouched) when start and goal share a cell, either lies
// outside the grid, or no path was found within the solver's limits.
bool FindPath(float startX, float startZ, float goalX, float goalZ, PathResult* result);
