/*
 * Finds the cheapest chain of grid cells between two world points and turns it into moves the AI
 * can follow. FindPath converts both points to cell indices, runs the process-wide solver under
 * the path lock and rewrites the resulting chain as directions after releasing it. The solver is
 * A* over one fixed record per cell, whose mark packs search stamp, closed bit and arrival
 * direction, so raising the stamp makes older records count as untouched. The graph class
 * describes the same grid through the abstract interface, sharing the neighbour table and
 * estimate.
 */
#include "game/ai/PathQuery.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/resources/PathFinder.h"

using Corvane::PathFinder;

namespace {

constexpr int32_t kSize = PathFinder::GRID_SIZE;
constexpr float kDiagonal = 14.142136f;

struct Offset {
  int32_t dx, dz;
  float base;
  int32_t step;  // index offset
};
// With 512 columns, the move (-1,1) shifts the index by 512 - 1 = 511.
constexpr Offset Neighbour(int32_t dx, int32_t dz, float base) { return {dx, dz, base, dz * kSize + dx}; }
// An entry's position here is the direction kept in a record's three low bits, so reordering
// changes both what is stored and which of equal totals is pushed first.
constexpr Offset kNeighbours[8] = {Neighbour(1, 0, 10.0f),  Neighbour(1, 1, kDiagonal),   Neighbour(0, 1, 10.0f),
                                   Neighbour(-1, 1, kDiagonal), Neighbour(-1, 0, 10.0f), Neighbour(-1, -1, kDiagonal),
                                   Neighbour(0, -1, 10.0f), Neighbour(1, -1, kDiagonal)};

// Octile distance in cells over column and row differences. The steps cost
// ten times more per cell, so a search widens round its start and a long way
// over open ground ends at the expansion limit (the steering then walks straight).
inline float Estimate(int32_t dx, int32_t dz) {
  dx = std::abs(dx);
  dz = std::abs(dz);
  // Differences of 3 and 5 are three diagonals and two straight steps: 3 x 0.41421354 + 5 = 6.243.
  return std::min(dx, dz) * 0.41421354f + std::max(dx, dz);
}

}  // namespace

float PathFinderGraph::EstimateCost(uint32_t from, uint32_t to) {
  return Estimate(int32_t(from % kSize) - int32_t(to % kSize), int32_t(from / kSize) - int32_t(to / kSize));
}

void PathFinderGraph::GetNeighbourCosts(uint32_t state, std::vector<micropather::StateCost>* neighbours) {
  const int32_t column = int32_t(state % kSize);
  const int32_t row = int32_t(state / kSize);
  for (const Offset& o : kNeighbours) {
    const int32_t c = column + o.dx, r = row + o.dz;
    // Tested before the index is formed: column 512 of row 0 would otherwise become the first cell
    // of row 1.
    if (c < 0 || c >= kSize || r < 0 || r >= kSize) continue;
    const int32_t index = r * kSize + c;
    neighbours->push_back({uint32_t(index), o.base + PathFinder::GetCellCost(index)});
  }
}

void PathFinderGraph::PrintState(uint32_t state) { std::printf("(%d,%d)", int(state % kSize), int(state / kSize)); }

uint32_t PathFinderGraph::GetStateCount() const { return PathFinder::CELL_COUNT; }

bool PathFinderGraph::LoadNavMap(const char* name) { return PathFinder::LoadNavMap(name ? name : ""); }

namespace micropather {

// The records start zeroed, with stamp 0, which no search uses because Solve raises the stamp
// first.
GridPathSolver::GridPathSolver()
    : m_aRecords(new Record[PathFinder::CELL_COUNT]()) {
  m_Open.Reserve(PathSolver::BLOCK_SIZE * 2);
}

int32_t GridPathSolver::Solve(uint32_t start, uint32_t goal, std::vector<uint32_t>* path, float* cost) {
  m_uLastExpansions = 0;
  if (StartIsGoal(start, goal, cost)) return START_END_SAME;
  ++m_uSearch;
  if (start >= uint32_t(PathFinder::CELL_COUNT) || goal >= uint32_t(PathFinder::CELL_COUNT)) return NO_SOLUTION;
  // The stamp is shifted up by four bits, so it must stay below 2^28 to fit the mark.
  if (++m_uStamp >= Record::LAST_STAMP) {
    // The stamps went round: forget every record the long way.
    std::fill(m_aRecords.get(), m_aRecords.get() + PathFinder::CELL_COUNT, Record{0, 0.0f});
    m_uStamp = 1;
  }
  // Stamp 5 gives reached 0x50 and closed 0x58; a closed cell entered by direction 3 reads 0x5B.
  const uint32_t reached = m_uStamp << 4, closed = reached | Record::CLOSED;
  Record* const records = m_aRecords.get();
  const int32_t goalColumn = int32_t(goal % kSize), goalRow = int32_t(goal / kSize);
  auto estimate = [&](uint32_t cell) { return Estimate(int32_t(cell % kSize) - goalColumn, int32_t(cell / kSize) - goalRow); };

  m_Open.Clear();
  records[start] = {reached, 0.0f};
  m_Open.Push(estimate(start), start);
  uint32_t expansions = 0;
  while (!m_Open.Empty()) {
    const uint32_t cell = m_Open.Pop();
    Record& record = records[cell];
    if ((record.mark & ~Record::PARENT) == closed) continue;  // left behind by a lowered total
    // Checked before the goal test, so a goal that comes up after 4097 expansions still counts as
    // not found.
    if (expansions >= PathSolver::MAX_EXPANSIONS) break;
    ++expansions;
    if (cell == goal) {
      m_uLastExpansions = expansions;
      BuildPath(start, goal, path);
      if (cost) *cost = record.cost;
      return SOLVED;
    }
    record.mark |= Record::CLOSED;
    const float from = record.cost;
    const int32_t column = int32_t(cell % kSize), row = int32_t(cell / kSize);
    // Cells off the edge are bounds-checked; the rest have all eight.
    const bool edge = uint32_t(column - 1) >= uint32_t(kSize - 2) || uint32_t(row - 1) >= uint32_t(kSize - 2);
    for (uint32_t d = 0; d < 8; ++d) {
      const Offset& o = kNeighbours[d];
      // As unsigned, column -1 becomes a huge number, so one comparison catches both edges.
      if (edge && (uint32_t(column + o.dx) >= uint32_t(kSize) || uint32_t(row + o.dz) >= uint32_t(kSize))) continue;
      const uint32_t next = uint32_t(int32_t(cell) + o.step);
      // The bracketed sum is formed first, as in GetNeighbourCosts, so both round alike.
      const float newCost = from + (o.base + PathFinder::GetCellCost(int32_t(next)));
      Record& n = records[next];
      const uint32_t stamp = n.mark & ~(Record::CLOSED | Record::PARENT);
      // A stamp from an earlier search means the cell is new to this one, whatever its old cost
      // and closed bit say.
      if (stamp != reached) {
        n = {reached | d, newCost};
        m_Open.Push(newCost + estimate(next), next);
      } else if (newCost < n.cost) {
        // A closed cell is updated but not opened again.
        n.cost = newCost;
        n.mark = (n.mark & ~Record::PARENT) | d;
        // The older heap entry stays; once this one has closed the cell, the check after Pop skips
        // it.
        if (!(n.mark & Record::CLOSED)) m_Open.PushAhead(newCost + estimate(next), next);
      }
    }
  }
  m_uLastExpansions = expansions;
  return NO_SOLUTION;
}

// Walks back from the goal by subtracting the step each cell was entered by, once to count and
// once to fill from the end. From 1000 to 1001 the goal's direction is 0, step 1, so the chain is
// two cells long. The goal must have been reached from start in the current search, or the walk
// has no end.
void GridPathSolver::BuildPath(uint32_t start, uint32_t goal, std::vector<uint32_t>* path) const {
  if (!path) return;
  size_t count = 1;
  const Record* const records = m_aRecords.get();
  for (uint32_t cell = goal; cell != start; cell -= kNeighbours[records[cell].mark & Record::PARENT].step) ++count;
  path->resize(count);
  uint32_t cell = goal;
  for (size_t at = count; at-- > 0; cell -= kNeighbours[records[cell].mark & Record::PARENT].step) (*path)[at] = cell;
}

GridPathSolver& GetSolver() {
  static GridPathSolver solver;
  return solver;
}

int32_t Solve(uint32_t start, uint32_t goal, std::vector<uint32_t>* path, float* cost) {
  return GetSolver().Solve(start, goal, path, cost);
}

void ClearNodePool() { GetSolver().ClearNodePool(); }

}  // namespace micropather

Corvane::ICriticalSection& GetPathLock() {
  static Corvane::ICriticalSection lock;
  return lock;
}

bool FindPath(float startX, float startZ, float goalX, float goalZ, PathResult* result) {
  if (!result) return false;
  // Outside the grid there is no cell to search from or to (a column past the
  // edge would otherwise land in the next row).
  const int32_t start = PathFinder::WorldToCellIndex(startX, startZ);
  const int32_t goal = PathFinder::WorldToCellIndex(goalX, goalZ);
  if (start < 0 || goal < 0) return false;
  // Read after the lock is released, so each thread needs its own; it also keeps its capacity
  // between calls.
  thread_local std::vector<uint32_t> chain;
  int32_t status;
  {
    Corvane::ScopedLock hold(GetPathLock());
    float cost = 0.0f;
    status = micropather::Solve(uint32_t(start), uint32_t(goal), &chain, &cost);
    PathFinder::s_uFrameSearches.fetch_add(1, std::memory_order_relaxed);
    PathFinder::s_uFrameExpansions.fetch_add(micropather::GetSolver().GetLastExpansions(),
                                             std::memory_order_relaxed);
  }
  // A start equal to the goal leaves chain with the cells of an earlier search, so the status has
  // to be checked, not just the size.
  if (status != micropather::SOLVED || chain.empty()) return false;
  const float cell = PathFinder::GetWorldOffset();
  auto cornerX = [&](uint32_t index) { return (int32_t(index % kSize) - kSize / 2) * cell; };
  auto cornerZ = [&](uint32_t index) { return (int32_t(index / kSize) - kSize / 2) * cell; };
  result->fStartX = result->fEndX = cornerX(chain[0]) + cell * 0.5f;
  result->fStartZ = result->fEndZ = cornerZ(chain[0]) + cell * 0.5f;
  // 64 cells make 63 moves; a chain of 100 cells is cut there, and the end point is then the
  // centre of its 64th cell, not the goal.
  result->iStepCount = int32_t(std::min<size_t>(chain.size(), 64)) - 1;
  result->fLength = 0.0f;
  result->fStepLength = cell;
  for (int32_t i = 0; i < result->iStepCount; ++i) {
    const float dx = cornerX(chain[i + 1]) - cornerX(chain[i]);
    const float dz = cornerZ(chain[i + 1]) - cornerZ(chain[i]);
    int32_t d;
    // The solver's direction numbers cannot be copied, as its 0 is (1,0) while kPathDirections
    // starts with (0,1). The signs choose instead: dx and dz both negative give 5. A diagonal's
    // product is the cell size squared, so the 0.01 threshold needs cells wider than 0.1.
    if (dx * dz > 0.01f)
      d = dx > 0.01f ? 1 : 5;
    else if (dx * dz < -0.01f)
      d = dx > 0.01f ? 3 : 7;
    else
      d = dz > 0.01f ? 0 : dz < -0.01f ? 4 : dx > 0.01f ? 2 : 6;
    result->aDirections[i] = uint8_t(d);
    // Odd directions are the diagonals.
    result->fLength += cell * ((d & 1) ? 1.4142135f : 1.0f);
    result->fEndX += kPathDirections[d][0] * cell;
    result->fEndZ += kPathDirections[d][1] * cell;
  }
  return true;
}
