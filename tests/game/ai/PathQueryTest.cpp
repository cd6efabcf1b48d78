// Path queries over the path grid: cells of world points, the step
// directions, the 63-step cut, blocked cells, character weights, points
// outside the grid and the navigation map's size check.
#include "game/ai/PathQuery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/LogCapture.h"
#include "engine/resources/PathFinder.h"
#include "support/MemoryFileAccess.h"

using Corvane::PathFinder;

namespace {

class PathQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PathFinder::ClearGrid();
    PathFinder::SetWorldTransform(1.0f, 1.0f);
    micropather::ClearNodePool();
  }
  void TearDown() override { PathFinder::ClearGrid(); }
  // The world centre of cell (column, row).
  static float X(int32_t column) { return column - 256 + 0.5f; }
  static float Z(int32_t row) { return row - 256 + 0.5f; }
  static int32_t Index(int32_t column, int32_t row) { return row * 512 + column; }
};

TEST_F(PathQueryTest, StepDirectionsAndLengths) {
  struct Case {
    int32_t fromColumn, fromRow, toColumn, toRow;
    int32_t direction;
    float length;
  };
  const Case cases[] = {
      {10, 10, 10, 11, 0, 1.0f},       {10, 10, 11, 11, 1, 1.4142135f}, {10, 10, 11, 10, 2, 1.0f},
      {10, 10, 11, 9, 3, 1.4142135f},  {11, 11, 11, 10, 4, 1.0f},       {10, 10, 9, 9, 5, 1.4142135f},
      {10, 10, 9, 10, 6, 1.0f},        {10, 10, 9, 11, 7, 1.4142135f},
  };
  for (const Case& c : cases) {
    PathResult result;
    ASSERT_TRUE(FindPath(X(c.fromColumn), Z(c.fromRow), X(c.toColumn), Z(c.toRow), &result));
    ASSERT_EQ(result.iStepCount, 1);
    EXPECT_EQ(result.aDirections[0], c.direction);
    EXPECT_FLOAT_EQ(result.fLength, c.length);
    EXPECT_FLOAT_EQ(result.fStartX, X(c.fromColumn));
    EXPECT_FLOAT_EQ(result.fStartZ, Z(c.fromRow));
    EXPECT_FLOAT_EQ(result.fEndX, X(c.toColumn));
    EXPECT_FLOAT_EQ(result.fEndZ, Z(c.toRow));
    int32_t x = 0, z = 0;
    PathDirectionToVector(c.direction, &x, &z);
    EXPECT_EQ(x, c.toColumn - c.fromColumn);
    EXPECT_EQ(z, c.toRow - c.fromRow);
  }
}

TEST_F(PathQueryTest, TwoCellsApartFromTheStartCellsCentre) {
  PathResult result;
  ASSERT_TRUE(FindPath(0.1f, 0.9f, 2.3f, 0.2f, &result));
  EXPECT_EQ(result.iStepCount, 2);
  EXPECT_FLOAT_EQ(result.fStartX, 0.5f);
  EXPECT_FLOAT_EQ(result.fStartZ, 0.5f);
  EXPECT_FLOAT_EQ(result.fLength, 2.0f);
}

TEST_F(PathQueryTest, AHundredCellChainKeepsItsFirst63Steps) {
  // A walled corridor keeps the search on the row, so the chain is found.
  for (int32_t c = 99; c <= 200; ++c) {
    PathFinder::SetCell(Index(c, 199), PathFinder::BLOCKED);
    PathFinder::SetCell(Index(c, 201), PathFinder::BLOCKED);
  }
  PathFinder::SetCell(Index(99, 200), PathFinder::BLOCKED);
  PathResult result;
  ASSERT_TRUE(FindPath(X(100), Z(200), X(199), Z(200), &result));
  EXPECT_EQ(result.iStepCount, 63);
  for (int32_t i = 0; i < 63; ++i) EXPECT_EQ(result.aDirections[i], 2) << i;
  EXPECT_FLOAT_EQ(result.fLength, 63.0f);
  EXPECT_FLOAT_EQ(result.fEndX, X(163));
  EXPECT_FLOAT_EQ(result.fEndZ, Z(200));
}

TEST_F(PathQueryTest, NoPathInOneCellOrOutsideTheGrid) {
  struct Case {
    float sx, sz, gx, gz;
  };
  const Case cases[] = {
      {0.1f, 0.1f, 0.9f, 0.9f},      // one cell
      {255.5f, 0.5f, 256.5f, 0.5f},  // the goal's column is past the edge: no wrap into the next row
      {256.5f, 0.5f, 250.5f, 0.5f},  // the start's likewise
      {0.5f, -300.0f, 0.5f, 0.5f},   // a row before the first
      {0.5f, 0.5f, 0.5f, 1e30f},
  };
  for (const Case& c : cases) {
    PathResult result;
    result.iStepCount = 17;
    EXPECT_FALSE(FindPath(c.sx, c.sz, c.gx, c.gz, &result)) << c.sx << "," << c.sz << " to " << c.gx << "," << c.gz;
    EXPECT_EQ(result.iStepCount, 17) << "the result stays as it was";
  }
}

TEST_F(PathQueryTest, BlockedCellsAreEnteredOnlyWhenEveryOtherWayCostsMore) {
  // A wall across column 20 from row 0 up to row 30; the way round costs
  // less than 1000 extra, so the path goes round without entering it.
  for (int32_t row = 0; row <= 30; ++row) PathFinder::SetCell(Index(20, row), PathFinder::BLOCKED);
  PathResult result;
  ASSERT_TRUE(FindPath(X(15), Z(10), X(25), Z(10), &result));
  int32_t column = 15, row = 10;
  for (int32_t i = 0; i < result.iStepCount; ++i) {
    int32_t x = 0, z = 0;
    PathDirectionToVector(result.aDirections[i], &x, &z);
    column += x;
    row += z;
    EXPECT_EQ(PathFinder::GetCell(Index(column, row)), 0) << "step " << i;
  }
  EXPECT_EQ(column, 25);
  EXPECT_EQ(row, 10);
  EXPECT_GT(result.fLength, 40.0f);
  // Walled in on every side (a ring round the start): the cheapest way
  // crosses one blocked cell.
  PathFinder::ClearGrid();
  for (int32_t c = 98; c <= 102; ++c)
    for (int32_t r = 297; r <= 301; ++r)
      if (c == 98 || c == 102 || r == 297 || r == 301) PathFinder::SetCell(Index(c, r), PathFinder::BLOCKED);
  ASSERT_TRUE(FindPath(X(100), Z(299), X(100), Z(302), &result));
  EXPECT_EQ(result.iStepCount, 3);
  int32_t blocked = 0;
  column = 100;
  row = 299;
  for (int32_t i = 0; i < result.iStepCount; ++i) {
    int32_t x = 0, z = 0;
    PathDirectionToVector(result.aDirections[i], &x, &z);
    column += x;
    row += z;
    blocked += PathFinder::GetCell(Index(column, row)) == PathFinder::BLOCKED;
  }
  EXPECT_EQ(blocked, 1);
  // Walled off by a whole row, the same crossing lies beyond the expansion
  // limit: the search gives up.
  PathFinder::ClearGrid();
  for (int32_t c = 0; c < 512; ++c) PathFinder::SetCell(Index(c, 300), PathFinder::BLOCKED);
  EXPECT_FALSE(FindPath(X(100), Z(299), X(100), Z(301), &result));
  EXPECT_EQ(micropather::GetSolver().GetLastExpansions(), micropather::PathSolver::MAX_EXPANSIONS);
}

TEST_F(PathQueryTest, CharacterWeightsTurnPathsAsideAndGoAgain) {
  // A straight row of 10 cells; a crowd of characters on the middle cells
  // makes the way round cheaper; once they leave the straight way is back.
  PathResult straight, aside, again;
  ASSERT_TRUE(FindPath(X(50), Z(50), X(60), Z(50), &straight));
  for (int32_t c = 53; c <= 57; ++c) PathFinder::AddCellWeight(14, Index(c, 50));
  micropather::ClearNodePool();
  ASSERT_TRUE(FindPath(X(50), Z(50), X(60), Z(50), &aside));
  EXPECT_GT(aside.fLength, straight.fLength);
  for (int32_t c = 53; c <= 57; ++c) PathFinder::AddCellWeight(-14, Index(c, 50));
  micropather::ClearNodePool();
  ASSERT_TRUE(FindPath(X(50), Z(50), X(60), Z(50), &again));
  EXPECT_FLOAT_EQ(again.fLength, straight.fLength);
  EXPECT_EQ(again.iStepCount, 10);
  for (int32_t c = 53; c <= 57; ++c) EXPECT_EQ(PathFinder::GetCell(Index(c, 50)), 0);
}

TEST_F(PathQueryTest, TheEstimateCountsCellsSoLongOpenWaysEndAtTheLimit) {
  // The estimate is the octile distance in cells, while every step costs 10
  // or more: the search widens round its start and gives up after 4097
  // expansions on long ways over open ground.
  struct Estimate {
    int32_t fc, fr, tc, tr;
    float expected;
  };
  const Estimate estimates[] = {
      {10, 10, 10, 10, 0.0f},        {10, 10, 11, 11, 0.41421354f + 1.0f}, {10, 10, 20, 10, 10.0f},
      {10, 10, 13, 17, 8.24264062f}, {40, 3, 0, 0, 41.2426406f},           {0, 511, 511, 0, 511.0f * 1.41421354f},
  };
  PathFinderGraph graph;
  for (const Estimate& e : estimates)
    EXPECT_FLOAT_EQ(graph.EstimateCost(uint32_t(Index(e.fc, e.fr)), uint32_t(Index(e.tc, e.tr))), e.expected)
        << e.fc << "," << e.fr << " to " << e.tc << "," << e.tr;
  struct Way {
    int32_t dc, dr;
    bool found;
  };
  const Way ways[] = {{20, 0, true}, {30, 0, true}, {20, 20, true}, {60, 0, false}, {40, 40, false}, {-45, 30, false}};
  for (const Way& w : ways) {
    PathResult result;
    micropather::ClearNodePool();
    EXPECT_EQ(FindPath(X(200), Z(200), X(200 + w.dc), Z(200 + w.dr), &result), w.found) << w.dc << "," << w.dr;
    if (w.found)
      EXPECT_LT(micropather::GetSolver().GetLastExpansions(), micropather::PathSolver::MAX_EXPANSIONS);
    else
      EXPECT_EQ(micropather::GetSolver().GetLastExpansions(), micropather::PathSolver::MAX_EXPANSIONS)
          << w.dc << "," << w.dr << " ends at the limit";
  }
}

TEST_F(PathQueryTest, GridSolverSearchesAsTheGraphSolverDoes) {
  // Walls, weighted cells and character weights; starts and goals in the
  // middle, along the edges and in the corners, a goal walled in beyond the
  // expansion limit: the grid's own solver gives the same status, cells,
  // cost and expansions as the general solver on the grid's graph, search
  // after search without a clearing and again after one.
  std::mt19937 random(31);
  std::uniform_int_distribution<int32_t> byte(0, 99), extra(0, 19), cell(0, 511), near(-40, 40);
  for (int32_t i = 0; i < PathFinder::CELL_COUNT; ++i) {
    const int32_t b = byte(random);
    if (b < 13) PathFinder::SetCell(i, PathFinder::BLOCKED);
    else if (b < 23) PathFinder::SetCell(i, uint8_t(extra(random)));
    else if (b < 25) PathFinder::AddCellWeight(14, i);
  }
  for (int32_t c = 395; c <= 405; ++c)
    for (int32_t r = 395; r <= 405; ++r)
      if (c == 395 || c == 405 || r == 395 || r == 405) PathFinder::SetCell(Index(c, r), PathFinder::BLOCKED);
  struct Query {
    int32_t sc, sr, gc, gr;
  };
  std::vector<Query> queries = {{0, 0, 30, 12},  {511, 511, 480, 500}, {0, 511, 25, 470}, {511, 3, 511, 90},
                                {5, 0, 5, 0},    {256, 256, 400, 400}, {100, 100, 101, 101}};
  for (int i = 0; i < 40; ++i) {
    const int32_t sc = cell(random), sr = cell(random);
    queries.push_back({sc, sr, std::clamp(sc + near(random), 0, 511), std::clamp(sr + near(random), 0, 511)});
  }
  PathFinderGraph graph;
  micropather::PathSolver general(&graph);
  micropather::GridPathSolver& grid = micropather::GetSolver();
  int32_t solved = 0, capped = 0;
  for (bool clearing : {false, true}) {
    for (const Query& q : queries) {
      if (clearing) grid.ClearNodePool();
      const uint32_t start = uint32_t(Index(q.sc, q.sr)), goal = uint32_t(Index(q.gc, q.gr));
      std::vector<uint32_t> expected = {1}, found = {1};
      float expectedCost = -1.0f, foundCost = -1.0f;
      const int32_t status = general.Solve(start, goal, &expected, &expectedCost);
      ASSERT_EQ(grid.Solve(start, goal, &found, &foundCost), status) << q.sc << "," << q.sr << " to " << q.gc << "," << q.gr;
      EXPECT_EQ(found, expected) << q.sc << "," << q.sr << " to " << q.gc << "," << q.gr;
      EXPECT_EQ(foundCost, expectedCost);
      EXPECT_EQ(grid.GetLastExpansions(), general.GetLastExpansions());
      solved += status == micropather::SOLVED;
      capped += grid.GetLastExpansions() == micropather::PathSolver::MAX_EXPANSIONS;
    }
  }
  EXPECT_GT(solved, 60);
  EXPECT_GE(capped, 2) << "the walled-in goal ends at the limit";
}

TEST_F(PathQueryTest, NavigationMapsOfTheExactSizeOnly) {
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  Corvane::Test::MemoryFileAccess files;
  std::string bytes(PathFinder::CELL_COUNT, '\0');
  bytes[Index(7, 3)] = char(0x80);
  files.Put("navmaps/level.bin", bytes);
  files.Put("navmaps/short.bin", std::string(PathFinder::CELL_COUNT - 1, '\x80'));
  Corvane::SetFileAccess(&files);
  EXPECT_TRUE(PathFinderGraph::LoadNavMap("level"));
  EXPECT_EQ(PathFinder::GetCell(Index(7, 3)), 0x80);
  EXPECT_FALSE(PathFinderGraph::LoadNavMap("short"));
  EXPECT_EQ(PathFinder::GetCell(Index(7, 3)), 0) << "a refused file leaves an open grid";
  EXPECT_TRUE(log.Contains("navmaps/short.bin holds 262143 bytes"));
  // A map that cannot be read (deleted, say) is named too.
  EXPECT_FALSE(PathFinderGraph::LoadNavMap("gone"));
  EXPECT_TRUE(log.Contains("navmaps/gone.bin cannot be read", Corvane::LOG_WARNING));
  Corvane::SetFileAccess(nullptr);
}

}  // namespace
