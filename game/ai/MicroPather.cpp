/*
 * Finds cheapest paths over a graph of numbered states with an A* search. Solve takes nodes from
 * an open heap, asks the graph for neighbours and follows parent links back to build the path.
 * Nodes, their index and the neighbour lists outlive a single search; a search stamp on each node
 * tells whether its costs and flags belong to the current one. ClearNodePool drops them together,
 * after which neighbours are asked of the graph again.
 */
#include "game/ai/MicroPather.h"

namespace micropather {

namespace {

constexpr uint32_t kBucketCount = PathSolver::BLOCK_SIZE;  // the smallest power of two >= 16 not below the block

inline float Total(float costFromStart, float estimate) {
  // FLT_MAX stands for not known, and adding to it could overflow to infinity, so it is passed
  // through unchanged.
  return (costFromStart == FLT_MAX || estimate == FLT_MAX) ? FLT_MAX : costFromStart + estimate;
}

}  // namespace

PathSolver::PathSolver(Graph* graph) : m_pGraph(graph) {
  m_aBlocks.emplace_back(new SolverNode[BLOCK_SIZE]);
  m_aBuckets.assign(kBucketCount, nullptr);
  const uint32_t states = graph ? graph->GetStateCount() : 0;
  // With a known state count, one slot per state gives a direct lookup; otherwise nodes are found
  // through the buckets.
  if (states) m_aIndex.assign(states, IndexSlot{0, 0});
  // ListNeighbours keeps the cache within this size, so its storage does not move while pointers
  // into it are in use.
  m_aCache.reserve(CACHE_SIZE);
  m_Open.Reserve(BLOCK_SIZE);
}

PathSolver::~PathSolver() = default;

void PathSolver::ClearNodePool() {
  // A few blocks stay for the next frame's searches; a search that went
  // wide gives the rest back.
  if (m_aBlocks.size() > KEPT_BLOCKS) m_aBlocks.resize(KEPT_BLOCKS);
  if (m_uNodesInUse) {
    if (m_aIndex.empty()) {
      // Raising the generation makes the slots stale in one step instead of refilling the index.
      // Generation 0 marks an empty slot, so the count skips it when it wraps.
      std::fill(m_aBuckets.begin(), m_aBuckets.end(), nullptr);
    } else if (++m_uGeneration == 0) {
      // The generations went round: forget the index the long way.
      std::fill(m_aIndex.begin(), m_aIndex.end(), IndexSlot{0, 0});
      m_uGeneration = 1;
    }
  }
  m_uNodesInUse = 0;
  // The cached lists point at pool nodes and must go together with them.
  m_aCache.clear();
  m_uSearch = 0;
}

// Nodes are numbered in order of creation, and the number alone gives block and place. Adding a
// block does not move existing nodes, so pointers to them hold until the pool is cleared.
SolverNode* PathSolver::NewNode() {
  const uint32_t n = m_uNodesInUse++;
  const uint32_t block = n / BLOCK_SIZE;
  if (block >= m_aBlocks.size()) m_aBlocks.emplace_back(new SolverNode[BLOCK_SIZE]);
  return &m_aBlocks[block][n % BLOCK_SIZE];
}

void PathSolver::Reinit(SolverNode* node, float costFromStart, float estimate) {
  node->costFromStart = costFromStart;
  node->estimate = estimate;
  node->total = Total(costFromStart, estimate);
  node->parent = nullptr;
  node->inOpen = node->inClosed = 0;
  node->stamp = m_uSearch;
}

// Returns the one node for a state, creating it if needed. The costs passed in apply only to a
// node new to this search; one already touched keeps its own.
inline SolverNode* PathSolver::FetchNode(uint32_t state, float costFromStart, float estimate) {
  SolverNode** link = nullptr;
  if (!m_aIndex.empty() && state < m_aIndex.size()) {
    IndexSlot& slot = m_aIndex[state];
    if (slot.generation == m_uGeneration) {
      SolverNode* node = &m_aBlocks[slot.node / BLOCK_SIZE][slot.node % BLOCK_SIZE];
      if (node->stamp != m_uSearch) Reinit(node, costFromStart, estimate);
      return node;
    }
    slot.generation = m_uGeneration;
    // This is the number NewNode hands out next, so it must be read before that call.
    slot.node = m_uNodesInUse;
  } else {
    // Each bucket holds a binary tree ordered by state. The divisor is one below a power of two,
    // so high bits count too: with 16 buckets, state 32 would land in 2 rather than 0.
    link = &m_aBuckets[state % (kBucketCount - 1)];
    while (SolverNode* node = *link) {
      if (node->state == state) {
        if (node->stamp != m_uSearch) Reinit(node, costFromStart, estimate);
        return node;
      }
      link = &node->child[state < node->state ? 0 : 1];
    }
  }
  SolverNode* node = NewNode();
  node->child[0] = node->child[1] = nullptr;
  node->state = state;
  // -1 means the graph has not been asked yet, while 0 is a known dead end that ListNeighbours
  // answers at once.
  node->neighbourCount = -1;
  node->cacheIndex = -1;
  Reinit(node, costFromStart, estimate);
  if (link) *link = node;
  return node;
}

// The first call asks the graph; later ones reuse the cached list. A list that did not fit is
// asked for again, and its scratch copy lasts only until the next such call.
const PathSolver::NodeCost* PathSolver::ListNeighbours(SolverNode* node, int32_t* count) {
  if (node->neighbourCount == 0) {
    *count = 0;
    return nullptr;
  }
  if (node->cacheIndex < 0) {
    m_aScratch.clear();
    m_pGraph->GetNeighbourCosts(node->state, &m_aScratch);
    const int32_t n = static_cast<int32_t>(m_aScratch.size());
    node->neighbourCount = n;
    // Straight into the cache while it has room, else into the scratch list.
    const bool fits = m_aCache.size() + n <= CACHE_SIZE;
    const size_t first = fits ? m_aCache.size() : 0;
    std::vector<NodeCost>& out = fits ? m_aCache : m_aNodeCosts;
    out.resize(first + n);
    for (int32_t i = 0; i < n; ++i) {
      SolverNode* neighbour = FetchNode(m_aScratch[i].state, FLT_MAX, FLT_MAX);
      out[first + i] = {neighbour, m_aScratch[i].cost};
    }
    if (fits) node->cacheIndex = static_cast<int32_t>(first);
    *count = n;
    return out.data() + first;
  }
  const NodeCost* cached = &m_aCache[node->cacheIndex];
  // Cached neighbours may carry costs and flags from an earlier search, so stale ones are reset
  // before Solve reads them.
  for (int32_t i = 0; i < node->neighbourCount; ++i)
    if (cached[i].node->stamp != m_uSearch) Reinit(cached[i].node, FLT_MAX, FLT_MAX);
  *count = node->neighbourCount;
  return cached;
}

void PathSolver::BuildPath(SolverNode* goal, std::vector<uint32_t>* path) {
  if (!path) return;
  size_t count = 0;
  for (SolverNode* n = goal; n; n = n->parent) ++count;
  // Counting first allows filling from the back, which turns the goal-to-start chain into a path
  // from start to goal, both included.
  path->resize(count);
  size_t at = count;
  for (SolverNode* n = goal; n; n = n->parent) (*path)[--at] = n->state;
}

// ---------------------------------------------------------------- search

int32_t PathSolver::Solve(uint32_t start, uint32_t goal, std::vector<uint32_t>* path, float* cost) {
  m_uLastExpansions = 0;
  if (StartIsGoal(start, goal, cost)) return START_END_SAME;
  // A new stamp outdates the costs and flags of earlier searches without visiting the nodes, so it
  // must come before the first FetchNode.
  ++m_uSearch;
  m_Open.Clear();
  SolverNode* first = FetchNode(start, 0.0f, m_pGraph->EstimateCost(start, goal));
  first->inOpen = 1;
  m_Open.Push(first->total, first);
  uint32_t expansions = 0;
  while (!m_Open.Empty()) {
    SolverNode* node = m_Open.Pop();
    if (node->inClosed) continue;  // left behind by a lowered total
    // Running out of the expansion limit also ends in NO_SOLUTION, so that result does not prove
    // there is no path.
    if (expansions >= MAX_EXPANSIONS) break;
    ++expansions;
    node->inOpen = 0;
    // The goal is tested when taken from the heap, not when first reached, so a cheaper way found
    // meanwhile still counts.
    if (node->state == goal) {
      m_uLastExpansions = expansions;
      BuildPath(node, path);
      if (cost) *cost = node->costFromStart;
      return SOLVED;
    }
    node->inClosed = 1;
    int32_t count = 0;
    const NodeCost* neighbours = ListNeighbours(node, &count);
    for (int32_t i = 0; i < count; ++i) {
      const float step = neighbours[i].cost;
      // A step of FLT_MAX marks a neighbour that cannot be entered.
      if (step == FLT_MAX) continue;
      SolverNode* next = neighbours[i].node;
      const float newCost = node->costFromStart + step;
      if (!next->inOpen && !next->inClosed) {
        next->parent = node;
        next->costFromStart = newCost;
        next->estimate = m_pGraph->EstimateCost(next->state, goal);
        next->total = Total(newCost, next->estimate);
        next->inOpen = 1;
        m_Open.Push(next->total, next);
      } else if (newCost < next->costFromStart) {
        next->parent = node;
        next->costFromStart = newCost;
        next->estimate = m_pGraph->EstimateCost(next->state, goal);
        next->total = Total(newCost, next->estimate);
        // An open node is pushed a second time and its older entry is skipped on popping. A closed
        // node takes the lower cost and new parent but is not expanded again.
        if (next->inOpen) m_Open.PushAhead(next->total, next);
      }
    }
  }
  m_uLastExpansions = expansions;
  return NO_SOLUTION;
}

}  // namespace micropather
