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
};
const Offset kNeighbours[8] = {{1, 0, 10.0f},  {1, 1, kDiagonal},   {0, 1, 10.0f},  {-1, 1, kDiagonal},
                               {-1, 0, 10.0f}, {-1, -1, kDiagonal}, {0, -1, 10.0f}, {1, -1, kDiagonal}};

const int32_t kDirections[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

PathFinderGraph g_Graph;

}  // namespace

float PathFinderGraph::EstimateCost(uint32_t from, uint32_t to) {
  const int32_t dx = std::abs(int32_t(from % kSize) - int32_t(to % kSize));
  const int32_t dz = std::abs(int32_t(from / kSize) - int32_t(to / kSize));
  return (std::min(dx, dz) * 0.41421354f + std::max(dx, dz)) * 10.0f;
}

void PathFinderGraph::GetNeighbourCosts(uint32_t state, std::vector<micropather::StateCost>* neighbours) {
  const int32_t column = int32_t(state % kSize);
  const int32_t row = int32_t(state / kSize);
  for (const Offset& o : kNeighbours) {
    const int32_t c = column + o.dx, r = row + o.dz;
    if (c < 0 || c >= kSize || r < 0 || r >= kSize) continue;
    const int32_t index = r * kSize + c;
    neighbours->push_back({uint32_t(index), o.base + PathFinder::GetCellCost(index)});
  }
}

void PathFinderGraph::PrintState(uint32_t state) { std::printf("(%d,%d)", int(state % kSize), int(state / kSize)); }

uint32_t PathFinderGraph::GetStateCount() const { return PathFinder::CELL_COUNT; }

bool PathFinderGraph::LoadNavMap(const char* name) { return PathFinder::LoadNavMap(name ? name : ""); }

namespace micropather {

PathSolver& GetSolver() {
  static PathSolver solver(&g_Graph);
  return solver;
}

int32_t Solve(uint32_t start, uint32_t goal, std::vector<uint32_t>* path, float* cost) {
  return GetSolver().Solve(start, goal, path, cost);
}

void ClearNodePool() { GetSolver().ClearNodePool(); }

}  // namespace micropather

void PathDirectionToVector(int32_t direction, int32_t* x, int32_t* z) {
  const int32_t* v = kDirections[direction & 7];
  if (x) *x = v[0];
  if (z) *z = v[1];
}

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
  if (status != micropather::SOLVED || chain.empty()) return false;
  const float cell = PathFinder::GetWorldOffset();
  auto cornerX = [&](uint32_t index) { return (int32_t(index % kSize) - kSize / 2) * cell; };
  auto cornerZ = [&](uint32_t index) { return (int32_t(index / kSize) - kSize / 2) * cell; };
  result->fStartX = result->fEndX = cornerX(chain[0]) + cell * 0.5f;
  result->fStartZ = result->fEndZ = cornerZ(chain[0]) + cell * 0.5f;
  result->iStepCount = int32_t(std::min<size_t>(chain.size(), 64)) - 1;
  result->fLength = 0.0f;
  result->fStepLength = cell;
  for (int32_t i = 0; i < result->iStepCount; ++i) {
    const float dx = cornerX(chain[i + 1]) - cornerX(chain[i]);
    const float dz = cornerZ(chain[i + 1]) - cornerZ(chain[i]);
    int32_t d;
    if (dx * dz > 0.01f)
      d = dx > 0.01f ? 1 : 5;
    else if (dx * dz < -0.01f)
      d = dx > 0.01f ? 3 : 7;
    else
      d = dz > 0.01f ? 0 : dz < -0.01f ? 4 : dx > 0.01f ? 2 : 6;
    result->aDirections[i] = uint8_t(d);
    result->fLength += cell * ((d & 1) ? 1.4142135f : 1.0f);
    result->fEndX += kDirections[d][0] * cell;
    result->fEndZ += kDirections[d][1] * cell;
  }
  return true;
}
