// A* over an abstract graph of 32-bit states. Nodes come from blocks of 4096
// and live until the pool is cleared (once a frame): a node met again in a
// later search of the same frame is re-initialised through its search stamp,
// and its neighbour list is asked of the graph only once. The open list is a
// binary heap ordered by total cost, equal totals in insertion order; a node
// whose total falls goes ahead of the entries of its new total.
#pragma once
#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

namespace micropather {

struct StateCost {
  uint32_t state;
  float cost;
};

class Graph {
 public:
  virtual ~Graph() = default;
  virtual float EstimateCost(uint32_t from, uint32_t to) = 0;
  virtual void GetNeighbourCosts(uint32_t state, std::vector<StateCost>* neighbours) = 0;
  virtual void PrintState(uint32_t state) = 0;
  // All states lie below this count (0: any 32-bit value); lets the solver
  // find its nodes by index instead of through its hash.
  virtual uint32_t GetStateCount() const { return 0; }
};

enum SolveStatus : int32_t { SOLVED = 0, NO_SOLUTION = 1, START_END_SAME = 2 };

struct SolverNode {
  uint32_t state;
  float costFromStart;
  float estimate;
  float total;
  SolverNode* parent;
  uint32_t stamp;
  int32_t neighbourCount;
  int32_t cacheIndex;
  SolverNode* child[2];  // the hash bucket's tree: smaller states left
  int32_t heapIndex;     // position in the open heap
  uint8_t inOpen;
  uint8_t inClosed;
};

class PathSolver {
 public:
  static constexpr uint32_t BLOCK_SIZE = 4096;
  static constexpr uint32_t MAX_EXPANSIONS = 4097;
  static constexpr uint32_t CACHE_SIZE = BLOCK_SIZE * 8;
  // Blocks kept by a clearing (a wide search takes up to about eight).
  static constexpr uint32_t KEPT_BLOCKS = 8;

  explicit PathSolver(Graph* graph);
  ~PathSolver();
  PathSolver(const PathSolver&) = delete;
  PathSolver& operator=(const PathSolver&) = delete;

  // 0 solved (path holds start .. goal, cost its total), 1 no solution (or
  // the expansion limit), 2 start equals goal (cost 0, path untouched).
  int32_t Solve(uint32_t start, uint32_t goal, std::vector<uint32_t>* path, float* cost);
  // Forgets every node and cached neighbour list; the search counter restarts.
  void ClearNodePool();

  uint32_t GetLastExpansions() const { return m_uLastExpansions; }
  uint32_t GetNodesInUse() const { return m_uNodesInUse; }
  uint32_t GetBlockCount() const { return static_cast<uint32_t>(m_aBlocks.size()); }
  uint32_t GetSearchCounter() const { return m_uSearch; }
  uint32_t GetCacheUsed() const { return static_cast<uint32_t>(m_aCache.size()); }

 private:
  struct NodeCost {
    SolverNode* node;
    float cost;
  };
  struct HeapEntry {
    uint64_t key;  // total's bits (totals are never negative), then the order
    SolverNode* node;
  };
  struct IndexSlot {
    uint32_t generation;
    uint32_t node;
  };

  SolverNode* FetchNode(uint32_t state, float costFromStart, float estimate);
  SolverNode* NewNode();
  void Reinit(SolverNode* node, float costFromStart, float estimate);
  const NodeCost* ListNeighbours(SolverNode* node, int32_t* count);
  void BuildPath(SolverNode* goal, std::vector<uint32_t>* path);

  void HeapPush(SolverNode* node);
  SolverNode* HeapPop();
  void HeapReposition(SolverNode* node);
  void SiftUp(int32_t at);

  Graph* m_pGraph;
  std::vector<std::unique_ptr<SolverNode[]>> m_aBlocks;
  uint32_t m_uNodesInUse = 0;
  std::vector<SolverNode*> m_aBuckets;  // hash of trees, for graphs without a state count
  std::vector<IndexSlot> m_aIndex;      // by state, for graphs with one
  uint32_t m_uGeneration = 1;
  std::vector<NodeCost> m_aCache;
  std::vector<StateCost> m_aScratch;
  std::vector<NodeCost> m_aNodeCosts;
  std::vector<HeapEntry> m_aHeap;
  int32_t m_iInsertOrder = 0;
  int32_t m_iRepositionOrder = 0;
  uint32_t m_uSearch = 0;
  uint32_t m_uLastExpansions = 0;
};

// The process's solver over the path grid (under the path lock).
PathSolver& GetSolver();
int32_t Solve(uint32_t start, uint32_t goal, std::vector<uint32_t>* path, float* cost);
void ClearNodePool();

}  // namespace micropather
