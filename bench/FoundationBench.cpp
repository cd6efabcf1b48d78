// Foundation benchmarks. Each engine case sits next to a standard-library
// reference measured in the same run, so the ratio is what to read: the
// reference's benchmark reports "engine_vs_reference", the engine's time per
// operation (the median over its repetitions) over the reference's, on the
// first thread's loop by the wall clock. Only rounds the library reports count
// on either side: its warm-up rounds of 1, 10, 100 ... iterations, which end
// before the minimum time, are dominated by the loop's start. The locks' two
// sides, and a job's hand-off and its reference, take turns inside one
// benchmark instead (below).
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/String.h"

namespace {

constexpr double kMinTime = 0.05;

using Clock = std::chrono::steady_clock;

// The case's name with the thread count: "lock shared 8 threads".
std::string CaseName(const char* name, const benchmark::State& state) {
  return std::string(name) + " " + std::to_string(state.threads()) + (state.threads() > 1 ? " threads" : " thread");
}

// The round's time per iteration, or 0 for a warm-up round (shorter than the
// minimum time, so not reported by the library either).
double NsPerIteration(const benchmark::State& state, Clock::time_point start) {
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (ns < kMinTime * 1e9 || state.iterations() == 0) return 0.0;
  return ns / static_cast<double>(state.iterations());
}

std::mutex g_EngineLock;
std::map<std::string, std::vector<double>> g_aEngineNs;

// The engine side's time per operation, kept for its reference.
void NoteEngine(const benchmark::State& state, const char* name, Clock::time_point start) {
  if (state.thread_index() != 0) return;
  const double ns = NsPerIteration(state, start);
  if (ns == 0.0) return;
  std::lock_guard<std::mutex> hold(g_EngineLock);
  g_aEngineNs[CaseName(name, state)].push_back(ns);
}

// The reference's time and the engine's over it, against the goal.
void NoteReference(benchmark::State& state, const char* name, Clock::time_point start, double goal) {
  if (state.thread_index() != 0) return;
  const double ns = NsPerIteration(state, start);
  if (ns == 0.0) return;
  const std::string group = CaseName(name, state);
  double engine = 0.0;
  {
    std::lock_guard<std::mutex> hold(g_EngineLock);
    engine = CorvaneBench::Median(g_aEngineNs[group]);
  }
  CorvaneBench::ForScale(state, "reference_ns", ns, " ns", group.c_str());
  if (engine > 0.0 && ns > 0.0) CorvaneBench::AtMost(state, "engine_vs_reference", engine / ns, goal, "", group.c_str());
}

// ---------------------------------------------------------------------------
// Locks: ICriticalSection against std::shared_mutex (goal: at most a fifth
// slower). The two sides take turns inside each iteration: every thread takes
// kLockHolds holds of one lock, then, once all have, of the other (which goes
// first alternates). A turn lasts from the first thread's start to the last
// one's finish, by the wall clock; the figure is the median of the
// iterations' ratios, so a turn another process interrupted decides nothing.

constexpr int kLockHolds = 2000;

Corvane::ICriticalSection g_Section;
std::shared_mutex g_SharedMutex;

// What the benchmark's threads share for one thread count: the barrier
// between turns and the turn's first start and last finish.
struct Turns {
  explicit Turns(int threads) : barrier(threads) {}
  std::barrier<> barrier;
  std::atomic<int64_t> firstStart{INT64_MAX};
  std::atomic<int64_t> lastFinish{0};
};

Turns& TurnsFor(int threads) {
  static std::mutex s_Lock;
  static std::map<int, std::unique_ptr<Turns>> s_aTurns;
  std::lock_guard<std::mutex> hold(s_Lock);
  std::unique_ptr<Turns>& turns = s_aTurns[threads];
  if (!turns) turns = std::make_unique<Turns>(threads);
  return *turns;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

template <class EngineHold, class ReferenceHold>
void LockTurns(benchmark::State& state, const char* name, EngineHold engine, ReferenceHold reference) {
  Turns& turns = TurnsFor(state.threads());
  const bool first = state.thread_index() == 0;
  CorvaneBench::SideBySide sides;
  bool engineFirst = true;
  const auto start = Clock::now();
  for (auto _ : state) {
    double ns[2] = {0.0, 0.0};  // engine, reference
    for (int side = 0; side < 2; ++side) {
      const bool isEngine = (side == 0) == engineFirst;
      turns.barrier.arrive_and_wait();
      const int64_t from = NowNs();
      for (int64_t seen = turns.firstStart.load(); from < seen && !turns.firstStart.compare_exchange_weak(seen, from);) {
      }
      for (int i = 0; i < kLockHolds; ++i) isEngine ? engine() : reference();
      const int64_t to = NowNs();
      for (int64_t seen = turns.lastFinish.load(); to > seen && !turns.lastFinish.compare_exchange_weak(seen, to);) {
      }
      turns.barrier.arrive_and_wait();
      // The next turn's barrier waits for the first thread, which resets the turn.
      if (!first) continue;
      ns[isEngine ? 0 : 1] = static_cast<double>(turns.lastFinish.load() - turns.firstStart.load()) / kLockHolds;
      turns.firstStart.store(INT64_MAX);
      turns.lastFinish.store(0);
    }
    engineFirst = !engineFirst;
    sides.Add(ns[0], ns[1]);
  }
  // Only a round the library reports (not its short warm-up rounds) gives a figure.
  if (!first || NsPerIteration(state, start) == 0.0) return;
  const std::string group = CaseName(name, state);
  CorvaneBench::ForScale(state, "engine_ns", CorvaneBench::Median(sides.first), " ns", group.c_str());
  CorvaneBench::ForScale(state, "reference_ns", CorvaneBench::Median(sides.second), " ns", group.c_str());
  CorvaneBench::AtMost(state, "engine_vs_reference", sides.Ratio(), 1.2, "", group.c_str());
}

void BM_Lock_Shared(benchmark::State& state) {
  LockTurns(
      state, "lock shared",
      [] {
        g_Section.EnterShared();
        benchmark::ClobberMemory();
        g_Section.LeaveShared();
      },
      [] {
        g_SharedMutex.lock_shared();
        benchmark::ClobberMemory();
        g_SharedMutex.unlock_shared();
      });
}

void BM_Lock_Exclusive(benchmark::State& state) {
  LockTurns(
      state, "lock exclusive",
      [] {
        g_Section.Enter();
        benchmark::ClobberMemory();
        g_Section.Leave();
      },
      [] {
        g_SharedMutex.lock();
        benchmark::ClobberMemory();
        g_SharedMutex.unlock();
      });
}

BENCHMARK(BM_Lock_Shared)->Threads(1)->Threads(8)->MinTime(kMinTime)->UseRealTime();
BENCHMARK(BM_Lock_Exclusive)->Threads(1)->Threads(8)->MinTime(kMinTime)->UseRealTime();

// ---------------------------------------------------------------------------
// Lookups by type name: a singleton under the root (direct lookup) and one
// filed three levels deep (served from the root's cache after the first walk),
// against an unlocked std::unordered_map.

class BenchDirect : public Corvane::PluginNode {
  CV_CLASS(BenchDirect, Corvane::PluginNode)
  CV_TYPE_NAME("BenchDirect")
  CV_SINGLETON()
};

class BenchManager : public Corvane::PluginNode {
  CV_CLASS(BenchManager, Corvane::PluginNode)
  CV_TYPE_NAME("BenchManager")
  CV_SINGLETON()
};

class BenchGroup : public Corvane::PluginNode {
  CV_CLASS(BenchGroup, Corvane::PluginNode)
  CV_TYPE_NAME("BenchGroup")
  CV_SINGLETON()
};

class BenchDeep : public Corvane::PluginNode {
  CV_CLASS(BenchDeep, Corvane::PluginNode)
  CV_TYPE_NAME("BenchDeep")
  CV_SINGLETON()
};

class BenchEntity : public Corvane::PluginNode {
  CV_CLASS(BenchEntity, Corvane::PluginNode)
  CV_TYPE_NAME("BenchEntity")
  CV_MASTER(BenchEntity)
};

class BenchOther : public Corvane::PluginNode {
  CV_CLASS(BenchOther, Corvane::PluginNode)
  CV_TYPE_NAME("BenchOther")
  CV_SINGLETON()
};

struct BenchTree {
  Corvane::Plugins* pRoot = nullptr;
  std::unordered_map<std::string, void*> map;
};

// Built once for the process: root -> BenchManager -> BenchGroup -> BenchDeep.
const BenchTree& GetBenchTree() {
  static const BenchTree* s_pTree = [] {
    Corvane::ResetTypeRegistry();
    auto* tree = new BenchTree();
    tree->pRoot = new Corvane::Plugins();
    std::vector<Corvane::PluginNode*> nodes;
    nodes.push_back(Corvane::RegisterPlugin<BenchDirect>(tree->pRoot));
    nodes.push_back(Corvane::RegisterPlugin<BenchOther>(tree->pRoot));
    auto* manager = Corvane::RegisterPlugin<BenchManager>(tree->pRoot);
    nodes.push_back(manager);
    auto* group = Corvane::RegisterPlugin<BenchGroup>(manager);
    nodes.push_back(group);
    nodes.push_back(Corvane::RegisterPlugin<BenchEntity>(group));
    nodes.push_back(Corvane::RegisterPlugin<BenchDeep>(group));
    for (Corvane::PluginNode* node : nodes)
      if (node) tree->map[node->GetTypeName()] = node;
    return tree;
  }();
  return *s_pTree;
}

void LookupEngine(benchmark::State& state, const char* typeName) {
  const std::string key = typeName;
  const BenchTree& tree = GetBenchTree();
  if (Corvane::GetPluginByName(key) != tree.map.at(key)) {
    state.SkipWithError("lookup returned the wrong node");
    return;
  }
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(Corvane::GetPluginByName(key));
  NoteEngine(state, typeName, start);
}

void LookupMap(benchmark::State& state, const char* typeName) {
  const std::string key = typeName;
  const BenchTree& tree = GetBenchTree();
  const auto start = Clock::now();
  for (auto _ : state) {
    auto it = tree.map.find(key);
    benchmark::DoNotOptimize(it == tree.map.end() ? nullptr : it->second);
  }
  // The registry's lock and cache cost at most twice the unlocked map.
  NoteReference(state, typeName, start, 2.0);
}

void BM_Lookup_Direct_GetPluginByName(benchmark::State& state) { LookupEngine(state, "BenchDirect"); }
void BM_Lookup_Direct_UnorderedMap(benchmark::State& state) { LookupMap(state, "BenchDirect"); }
void BM_Lookup_Deep_GetPluginByName(benchmark::State& state) { LookupEngine(state, "BenchDeep"); }
void BM_Lookup_Deep_UnorderedMap(benchmark::State& state) { LookupMap(state, "BenchDeep"); }

BENCHMARK(BM_Lookup_Direct_GetPluginByName)->Threads(1)->Threads(8)->MinTime(kMinTime)->UseRealTime();
BENCHMARK(BM_Lookup_Direct_UnorderedMap)->Threads(1)->Threads(8)->MinTime(kMinTime)->UseRealTime();
BENCHMARK(BM_Lookup_Deep_GetPluginByName)->Threads(1)->Threads(8)->MinTime(kMinTime)->UseRealTime();
BENCHMARK(BM_Lookup_Deep_UnorderedMap)->Threads(1)->Threads(8)->MinTime(kMinTime)->UseRealTime();

// ---------------------------------------------------------------------------
// Engine string hash and compare against std::string (goal: no slower)

const char* const kNames[] = {
    "BloodParticle",  "FileSystem",          "ScriptManager",        "ResourceManager",
    "GameCameraNode", "UltraCameraNode",     "ShaderConstantBuffer", "PickupeableActor",
    "ZTemp/turret_7", "ZTemp/turret_8",      "data/models/characters/soldier_01.mesh",
    "Map",            "data/models/characters/soldier_02.mesh",
};
constexpr size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

void BM_String_Hash_Corvane(benchmark::State& state) {
  std::vector<std::string> texts(kNames, kNames + kNameCount);
  const auto start = Clock::now();
  for (auto _ : state)
    for (const std::string& t : texts) benchmark::DoNotOptimize(Corvane::String::Hash(t.data(), t.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNameCount));
  NoteEngine(state, "string hash", start);
}

void BM_String_Hash_StdHash(benchmark::State& state) {
  std::vector<std::string> texts(kNames, kNames + kNameCount);
  const std::hash<std::string> hash;
  const auto start = Clock::now();
  for (auto _ : state)
    for (const std::string& t : texts) benchmark::DoNotOptimize(hash(t));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNameCount));
  NoteReference(state, "string hash", start, 1.0);
}

// Every name against every name: mostly unequal pairs, one equal pair per row
// (separate buffers, so the bytes are really compared).
template <class S>
void CompareAll(benchmark::State& state, bool engine) {
  std::vector<S> left;
  std::vector<S> right;
  for (const char* name : kNames) {
    left.emplace_back(name);
    right.emplace_back(name);
  }
  const auto start = Clock::now();
  for (auto _ : state) {
    int equal = 0;
    for (const S& a : left)
      for (const S& b : right) equal += (a == b) ? 1 : 0;
    benchmark::DoNotOptimize(equal);
  }
  if (engine)
    NoteEngine(state, "string compare", start);
  else
    NoteReference(state, "string compare", start, 1.0);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kNameCount * kNameCount));
}

void BM_String_Compare_Corvane(benchmark::State& state) { CompareAll<Corvane::String>(state, true); }
void BM_String_Compare_StdString(benchmark::State& state) { CompareAll<std::string>(state, false); }

BENCHMARK(BM_String_Hash_Corvane)->MinTime(kMinTime);
BENCHMARK(BM_String_Hash_StdHash)->MinTime(kMinTime);
BENCHMARK(BM_String_Compare_Corvane)->MinTime(kMinTime);
BENCHMARK(BM_String_Compare_StdString)->MinTime(kMinTime);

// ---------------------------------------------------------------------------
// Post-to-run latency of a job on idle workers, against one std::thread fed
// through a condition variable, posts to the two alternating: the median of
// the pairs' ratios, and each side's median latency in microseconds (a post
// the machine interrupts decides nothing).
// Each post comes a fixed pause after the last job ran on either side, so that
// both hand over to a worker that has gone to sleep: a post right after the
// last job may find its worker still on its way to sleep, a hand-off of
// another kind, which the side with the shorter post would meet more often.

struct LatencySlot {
  Clock::time_point posted;
  std::atomic<int64_t> latencyNs{0};
  std::atomic<bool> done{false};

  void Record() {
    latencyNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count(),
                    std::memory_order_relaxed);
    done.store(true, std::memory_order_release);
  }
  int64_t AwaitLatency() {
    while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
    return latencyNs.load(std::memory_order_relaxed);
  }
};

class LatencyJob : public Corvane::IThreadJob {
 public:
  explicit LatencyJob(LatencySlot* slot) : m_pSlot(slot) {}
  void Run() override { m_pSlot->Record(); }

 private:
  LatencySlot* m_pSlot;
};

// The reference: one thread waiting on a condition variable for the next task.
class HandOffThread {
 public:
  HandOffThread() : m_Thread([this] { Loop(); }) {}
  ~HandOffThread() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_bStop = true;
    }
    m_Cv.notify_one();
    m_Thread.join();
  }
  void Post(LatencySlot* slot) {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_pTask = slot;
    }
    m_Cv.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
      m_Cv.wait(lock, [this] { return m_bStop || m_pTask; });
      if (!m_pTask) return;
      LatencySlot* slot = m_pTask;
      m_pTask = nullptr;
      lock.unlock();
      slot->Record();
      lock.lock();
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Cv;
  LatencySlot* m_pTask = nullptr;
  bool m_bStop = false;
  std::thread m_Thread;
};

// Long enough for a worker that ran its job to be asleep again.
constexpr std::chrono::microseconds kIdleBeforePost(25);

// Posts once after the pause, by the clock, and answers the latency in microseconds.
template <class PostFn>
double TimedPost(LatencySlot& slot, PostFn&& post) {
  const Clock::time_point until = Clock::now() + kIdleBeforePost;
  while (Clock::now() < until) {
  }
  slot.done.store(false);
  slot.posted = Clock::now();
  post();
  return static_cast<double>(slot.AwaitLatency()) * 1e-3;
}

void BM_JobLatencyVsCondVar(benchmark::State& state) {
  auto jobs = std::make_unique<Corvane::JobManager>();
  HandOffThread worker;
  LatencySlot slot;
  CorvaneBench::SideBySide sides;
  for (auto _ : state) {
    const double ours = TimedPost(slot, [&] { jobs->AddJob(new LatencyJob(&slot)); });
    sides.Add(ours, TimedPost(slot, [&] { worker.Post(&slot); }));
  }
  jobs->Shutdown();
  CorvaneBench::ForScale(state, "job_latency_us", CorvaneBench::Median(sides.first), " us");
  CorvaneBench::ForScale(state, "condvar_latency_us", CorvaneBench::Median(sides.second), " us");
  // The job queue hands a job over at most half as slowly again as a bare
  // condition variable (the median of the pairs' ratios).
  if (!sides.ratios.empty()) CorvaneBench::AtMost(state, "job_vs_condvar", sides.Ratio(), 1.5);
}

BENCHMARK(BM_JobLatencyVsCondVar)->MinTime(0.2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
