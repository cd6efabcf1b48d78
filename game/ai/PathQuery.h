// Grid path finding: the graph of the path grid that the solver searches, and
// FindPath, which turns a world start and goal into the first 63 moves of the
// cheapest cell chain.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/Locks.h"
#include "game/ai/MicroPather.h"
#include "game/ai/PathResult.h"

// The path grid as a graph: a state is the cell index row x 512 + column.
class PathFinderGraph : public micropather::Graph {
 public:
  // The remaining cost as the octile distance in cells (a step costs 10 or more).
  float EstimateCost(uint32_t from, uint32_t to) override;
  // The eight neighbours inside the grid, (+1,0) first and counter-clockwise,
  // blocked cells included (1000 extra).
  void GetNeighbourCosts(uint32_t state, std::vector<micropather::StateCost>* neighbours) override;
  void PrintState(uint32_t state) override;
  uint32_t GetStateCount() const override;

  static bool LoadNavMap(const char* name);
};

namespace micropather {

// The process's solver over the path grid, searched as PathFinderGraph
// describes it (same neighbours in the same order, step costs, estimate,
// expansion limit and open-list order as PathSolver on that graph). Each
// cell has a fixed record holding its cost from the start and the number of
// the search that last reached it, so nothing is cleared or allocated per
// search; neighbours are reached by fixed index offsets.
class GridPathSolver {
 public:
  GridPathSolver();
  int32_t Solve(uint32_t start, uint32_t goal, std::vector<uint32_t>* path, float* cost);
  // The frame's start: the search counter restarts (the records stay, their
  // stamps tell old searches from the next).
  void ClearNodePool() { m_uSearch = 0; }
  uint32_t GetLastExpansions() const { return m_uLastExpansions; }
  uint32_t GetSearchCounter() const { return m_uSearch; }

 private:
  struct Record {
    // The search that last reached the cell (above bit 4), the closed bit,
    // and the direction it was reached by.
    static constexpr uint32_t PARENT = 7, CLOSED = 8, LAST_STAMP = 1u << 28;
    uint32_t mark;
    float cost;  // from the start
  };
  void BuildPath(uint32_t start, uint32_t goal, std::vector<uint32_t>* path) const;

  std::unique_ptr<Record[]> m_aRecords;
  OpenHeap<uint32_t> m_Open;
  uint32_t m_uStamp = 0;
  uint32_t m_uSearch = 0;
  uint32_t m_uLastExpansions = 0;
};

// Under the path lock.
GridPathSolver& GetSolver();
int32_t Solve(uint32_t start, uint32_t goal, std::vector<uint32_t>* path, float* cost);
void ClearNodePool();

}  // namespace micropather

// The grid step (x, z) of each direction 0..7.
inline constexpr int32_t kPathDirections[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

// The grid step (x, z) of a direction 0..7.
inline void PathDirectionToVector(int32_t direction, int32_t* x, int32_t* z) {
  const int32_t* v = kPathDirections[direction & 7];
  if (x) *x = v[0];
  if (z) *z = v[1];
}

// Serialises the solver, whose nodes are shared by every search.
Corvane::ICriticalSection& GetPathLock();

// Searches from start to goal (world x, z) and writes the path into result;
// false (result untouched) when start and goal share a cell, either lies
// outside the grid, or no path was found within the solver's limits.
bool FindPath(float startX, float startZ, float goalX, float goalZ, PathResult* result);
