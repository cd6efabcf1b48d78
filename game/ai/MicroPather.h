// A* over an abstract graph of 32-bit states. Nodes come from blocks of 4096
// and live until the pool is cleared (once a frame): a node met again in a
// later search of the same frame is re-initialised through its search stamp,
// and its neighbour list is asked of the graph only once. The open list is a
// heap ordered by total cost, equal totals in insertion order; a node whose
// total falls goes ahead of the entries of its new total.
#pragma once
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace micropather {

// The open list: a four-way heap of 64-bit keys, by total cost, then by an
// order number that keeps equal totals in insertion order; an item pushed
// again for a lowered total takes a number below all others, so it goes
// ahead of equal totals. The entry it replaces stays behind and is skipped
// by the caller when it comes up (its node is closed by then). The order
// number also finds the item, kept in a list by push.
template <class T>
class OpenHeap {
 public:
  void Reserve(size_t count) {
    m_aKeys.reserve(count);
    m_aInserted.reserve(count);
  }
  void Clear() {
    m_aKeys.clear();
    m_aInserted.clear();
    m_aAhead.clear();
  }
  bool Empty() const { return m_aKeys.empty(); }
  size_t Size() const { return m_aKeys.size(); }
  void Push(float total, T item) {
    m_aInserted.push_back(item);
    Add(Bits(total) | (uint32_t(m_aInserted.size() - 1) ^ 0x80000000u));
  }
  void PushAhead(float total, T item) {
    m_aAhead.push_back(item);
    Add(Bits(total) | (0x7FFFFFFFu - uint32_t(m_aAhead.size() - 1)));
  }

  T Pop() {
    const uint32_t order = uint32_t(m_aKeys.front());
    const T top = order >= 0x80000000u ? m_aInserted[order - 0x80000000u] : m_aAhead[0x7FFFFFFFu - order];
    const uint64_t last = m_aKeys.back();
    m_aKeys.pop_back();
    const size_t size = m_aKeys.size();
    if (size == 0) return top;
    // The hole at the top goes down along the smallest children to a leaf,
    // and the last key comes up from there: fewer comparisons than sifting
    // it down.
    // Keys are all different (their order numbers are), so the smallest of
    // four is found by pairs, without branches.
    uint64_t* const k = m_aKeys.data();
    size_t at = 0;
    size_t child = 1;
    for (; child + 4 <= size; child = 4 * at + 1) {
      const uint64_t a = k[child], b = k[child + 1], c = k[child + 2], d = k[child + 3];
      const bool ab = b < a, cd = d < c;
      const uint64_t left = ab ? b : a, right = cd ? d : c;
      const size_t leftAt = child + (ab ? 1 : 0), rightAt = child + (cd ? 3 : 2);
      const bool lr = right < left;
      k[at] = lr ? right : left;
      at = lr ? rightAt : leftAt;
    }
    if (child < size) {
      size_t best = child;
      for (size_t c = child + 1; c < size; ++c)
        if (k[c] < k[best]) best = c;
      k[at] = k[best];
      at = best;
    }
    SiftUp(at, last);
    return top;
  }

 private:
  static uint64_t Bits(float total) {
    uint32_t bits;  // totals are never negative: their bits order as they do
    std::memcpy(&bits, &total, sizeof(bits));
    return uint64_t(bits) << 32;
  }
  void Add(uint64_t key) {
    m_aKeys.push_back(key);
    SiftUp(m_aKeys.size() - 1, key);
  }
  void SiftUp(size_t at, uint64_t key) {
    uint64_t* const k = m_aKeys.data();
    while (at > 0) {
      const size_t up = (at - 1) >> 2;
      if (k[up] <= key) break;
      k[at] = k[up];
      at = up;
    }
    k[at] = key;
  }

  std::vector<uint64_t> m_aKeys;
  std::vector<T> m_aInserted;  // by insertion number
  std::vector<T> m_aAhead;     // pushed again, by number
};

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

// A search from a state to itself: cost 0, nothing searched.
inline bool StartIsGoal(uint32_t start, uint32_t goal, float* cost) {
  if (start != goal) return false;
  if (cost) *cost = 0.0f;
  return true;
}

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
  struct IndexSlot {
    uint32_t generation;
    uint32_t node;
  };

  SolverNode* FetchNode(uint32_t state, float costFromStart, float estimate);
  SolverNode* NewNode();
  void Reinit(SolverNode* node, float costFromStart, float estimate);
  const NodeCost* ListNeighbours(SolverNode* node, int32_t* count);
  void BuildPath(SolverNode* goal, std::vector<uint32_t>* path);

  Graph* m_pGraph;
  std::vector<std::unique_ptr<SolverNode[]>> m_aBlocks;
  uint32_t m_uNodesInUse = 0;
  std::vector<SolverNode*> m_aBuckets;  // hash of trees, for graphs without a state count
  std::vector<IndexSlot> m_aIndex;      // by state, for graphs with one
  uint32_t m_uGeneration = 1;
  std::vector<NodeCost> m_aCache;
  std::vector<StateCost> m_aScratch;
  std::vector<NodeCost> m_aNodeCosts;
  OpenHeap<SolverNode*> m_Open;
  uint32_t m_uSearch = 0;
  uint32_t m_uLastExpansions = 0;
};

}  // namespace micropather
