// The A* solver on small graphs of its own: the statuses, the expansion limit,
// ties in insertion order, node lookup by index and by hash, and the pool
// cleared between frames.
#include "game/ai/MicroPather.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using micropather::PathSolver;
using micropather::StateCost;

namespace {

// Edges given by a table; the estimate is 0 (Dijkstra) unless a table gives one.
class TableGraph : public micropather::Graph {
 public:
  // Some tests run once with a count of 0 and once with one above their highest state, and expect
  // the same result from both.
  explicit TableGraph(uint32_t stateCount = 0) : m_uStateCount(stateCount) {}
  // The goal is ignored: an estimate belongs to the state alone, so a table fits one goal per
  // test.
  float EstimateCost(uint32_t from, uint32_t) override {
    auto it = estimates.find(from);
    return it == estimates.end() ? 0.0f : it->second;
  }
  void GetNeighbourCosts(uint32_t state, std::vector<StateCost>* out) override {
    // Noted before the table is searched, so states without edges count too. The tests read this
    // list as the order of expansion; a list the solver takes from its cache leaves no entry here.
    asked.push_back(state);
    auto it = edges.find(state);
    // Appends in table order, which fixes the insertion order that the tie tests rely on.
    if (it != edges.end()) out->insert(out->end(), it->second.begin(), it->second.end());
  }
  void PrintState(uint32_t) override {}
  uint32_t GetStateCount() const override { return m_uStateCount; }

  std::map<uint32_t, std::vector<StateCost>> edges;
  std::map<uint32_t, float> estimates;
  std::vector<uint32_t> asked;

 private:
  uint32_t m_uStateCount;
};

// 0 -> 1 -> 2 -> ... with cost 1 a step.
class LineGraph : public micropather::Graph {
 public:
  explicit LineGraph(uint32_t stateCount) : m_uStateCount(stateCount) {}
  float EstimateCost(uint32_t, uint32_t) override { return 0.0f; }
  void GetNeighbourCosts(uint32_t state, std::vector<StateCost>* out) override {
    ++asked;
    // The line has no end, so a search for a goal too far away stops only at the solver's own
    // limit.
    out->push_back({state + 1, 1.0f});
  }
  void PrintState(uint32_t) override {}
  uint32_t GetStateCount() const override { return m_uStateCount; }
  int asked = 0;

 private:
  uint32_t m_uStateCount;
};

TEST(PathSolver, StartEqualToGoalLeavesTheListAlone) {
  TableGraph graph;
  PathSolver solver(&graph);
  // Filled beforehand so that a cleared or overwritten list would show; the cost, unlike the list,
  // is set.
  std::vector<uint32_t> path = {7, 8, 9};
  float cost = -1.0f;
  EXPECT_EQ(solver.Solve(5, 5, &path, &cost), micropather::START_END_SAME);
  EXPECT_EQ(cost, 0.0f);
  EXPECT_EQ(path, (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_TRUE(graph.asked.empty());
}

TEST(PathSolver, NeighboursGiveStartAndGoalWithTheStepCost) {
  TableGraph graph;
  graph.edges[1] = {{2, 14.5f}};
  PathSolver solver(&graph);
  std::vector<uint32_t> path;
  float cost = 0.0f;
  EXPECT_EQ(solver.Solve(1, 2, &path, &cost), micropather::SOLVED);
  EXPECT_EQ(path, (std::vector<uint32_t>{1, 2}));
  EXPECT_FLOAT_EQ(cost, 14.5f);
}

TEST(PathSolver, CheapestChainAndUnreachableGoal) {
  TableGraph graph;
  // State 2 is first reached at 4, then at 1 + 1 = 2 through state 1, which makes the goal cost 3.
  // The other ways cost 5 (0, 2, 3) and 8 (0, 1, 3).
  graph.edges[0] = {{1, 1.0f}, {2, 4.0f}, {9, FLT_MAX}};
  graph.edges[1] = {{2, 1.0f}, {3, 7.0f}};
  graph.edges[2] = {{3, 1.0f}};
  PathSolver solver(&graph);
  std::vector<uint32_t> path;
  float cost = 0.0f;
  EXPECT_EQ(solver.Solve(0, 3, &path, &cost), micropather::SOLVED);
  EXPECT_EQ(path, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_FLOAT_EQ(cost, 3.0f);
  path = {42};
  EXPECT_EQ(solver.Solve(0, 9, &path, &cost), micropather::NO_SOLUTION) << "a step of the largest cost is no step";
  // Edges run one way and state 3 has none, so the search runs dry at once.
  EXPECT_EQ(solver.Solve(3, 0, &path, &cost), micropather::NO_SOLUTION);
  EXPECT_EQ(path, (std::vector<uint32_t>{42}));
}

TEST(PathSolver, EqualTotalsAreExpandedInInsertionOrder) {
  // Eight middle states of equal total; the first inserted is expanded first
  // and is the one the goal's path goes through.
  for (uint32_t stateCount : {0u, 64u}) {
    TableGraph graph(stateCount);
    for (uint32_t i = 0; i < 8; ++i) {
      // The order is 10, 15, 12, 17, 14, 11, 16, 13, so a solver that broke ties by state number
      // would fail.
      graph.edges[0].push_back({10 + (i * 5) % 8, 1.0f});
      // Each middle state offers the goal at 1 + 5 = 6. The first offer stays, as an equal one
      // does not replace it.
      graph.edges[10 + (i * 5) % 8] = {{30, 5.0f}};
    }
    PathSolver solver(&graph);
    std::vector<uint32_t> path;
    float cost = 0.0f;
    ASSERT_EQ(solver.Solve(0, 30, &path, &cost), micropather::SOLVED);
    std::vector<uint32_t> expected = {0};
    // The goal is missing from the list: at total 6 it comes after all the middle states at 1, and
    // it is never asked for neighbours.
    for (uint32_t i = 0; i < 8; ++i) expected.push_back(10 + (i * 5) % 8);
    EXPECT_EQ(graph.asked, expected) << "state count " << stateCount;
    EXPECT_EQ(path, (std::vector<uint32_t>{0, 10, 30}));
    EXPECT_FLOAT_EQ(cost, 6.0f);
  }
}

TEST(PathSolver, ALoweredTotalGoesAheadOfEqualTotals) {
  // 1 and 2 are open at total 3 (1 first); expanding 3 lowers 2's total to
  // 3 by a cheaper way, so 2 is repositioned ahead of 1.
  TableGraph graph;
  graph.edges[0] = {{3, 1.0f}, {1, 3.0f}, {2, 5.0f}};
  // Expanding 0 leaves 3 at 1 + 2 = 3, 1 at 3 + 0 = 3 and 2 at 5. State 3 was inserted before 1,
  // so it goes first and brings 2 down to 1 + 2 = 3.
  graph.estimates = {{2, 0.0f}, {3, 2.0f}};
  graph.edges[3] = {{2, 2.0f}};
  // The cost of 100 keeps the goal behind state 1, so both states are expanded before the search
  // ends. Both offer the goal at 103, and the path shows which came first.
  graph.edges[1] = {{9, 100.0f}};
  graph.edges[2] = {{9, 100.0f}};
  PathSolver solver(&graph);
  std::vector<uint32_t> path;
  float cost = 0.0f;
  ASSERT_EQ(solver.Solve(0, 9, &path, &cost), micropather::SOLVED);
  EXPECT_EQ(graph.asked, (std::vector<uint32_t>{0, 3, 2, 1}));
  EXPECT_EQ(path, (std::vector<uint32_t>{0, 3, 2, 9}));
}

TEST(PathSolver, AtMost4097Expansions) {
  struct Case {
    uint32_t goal;
    int32_t status;
  };
  // Counted from 0, state 4096 is the 4097th on the line and the last within the limit; one step
  // more fails.
  const Case cases[] = {{4096, micropather::SOLVED}, {4097, micropather::NO_SOLUTION}, {50000, micropather::NO_SOLUTION}};
  for (uint32_t stateCount : {0u, 100000u}) {
    for (const Case& c : cases) {
      LineGraph graph(stateCount);
      PathSolver solver(&graph);
      std::vector<uint32_t> path;
      float cost = 0.0f;
      EXPECT_EQ(solver.Solve(0, c.goal, &path, &cost), c.status) << c.goal << " of " << stateCount;
      EXPECT_LE(solver.GetLastExpansions(), PathSolver::MAX_EXPANSIONS);
      if (c.status == micropather::SOLVED) {
        EXPECT_EQ(path.size(), c.goal + 1);
        EXPECT_FLOAT_EQ(cost, float(c.goal));
      }
    }
  }
}

TEST(PathSolver, SearchesOfOneFrameShareNodesUntilThePoolIsCleared) {
  for (uint32_t stateCount : {0u, 100000u}) {
    LineGraph graph(stateCount);
    PathSolver solver(&graph);
    std::vector<uint32_t> first, second, third;
    float cost = 0.0f;
    // Fails at the limit, but only after passing state 3000, so the next search starts with a used
    // pool.
    ASSERT_EQ(solver.Solve(0, 6000 - 1, &first, &cost), micropather::NO_SOLUTION);
    ASSERT_EQ(solver.Solve(0, 3000, &first, &cost), micropather::SOLVED);
    // Taken after two searches, so the check below measures the repeated one alone.
    const int asked = graph.asked;
    EXPECT_GT(solver.GetBlockCount(), 1u) << "more than one block of nodes";
    ASSERT_EQ(solver.Solve(0, 3000, &second, &cost), micropather::SOLVED);
    EXPECT_EQ(graph.asked, asked) << "neighbour lists come from the cache";
    EXPECT_EQ(first, second);
    solver.ClearNodePool();
    EXPECT_LE(solver.GetBlockCount(), PathSolver::KEPT_BLOCKS);
    EXPECT_EQ(solver.GetNodesInUse(), 0u);
    EXPECT_EQ(solver.GetCacheUsed(), 0u);
    EXPECT_EQ(solver.GetSearchCounter(), 0u);
    ASSERT_EQ(solver.Solve(0, 3000, &third, &cost), micropather::SOLVED);
    // A higher count shows that the cached lists are gone, and the equal path that the result did
    // not depend on them.
    EXPECT_GT(graph.asked, asked) << "the graph is asked afresh";
    EXPECT_EQ(first, third);
  }
}

}  // namespace
