// Script binding benchmarks. Each case runs a Lua loop through the binding and
// the same loop against plain references (rawget, a plain table field, rawset,
// a bare C function), alternating within every iteration. Loops are timed by
// the thread's CPU clock (the machine is shared, and a loop is short enough
// for one preemption to double it); a ratio is the median over the iterations
// of the binding's time over the reference's in the same iteration. The ratio
// counters are what to read, and a summary of them over all repetitions
// against the goals ends the run. Method calls also count what they allocate
// (Lua and C++ heaps). The engine's own calls of a Lua function with a
// context (BM_Script_HostCall) are timed against plain lua_pcall calls (goal
// <= 3, with at most one Lua allocation a call).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"

#include "AllocationCount.h"
#include "BenchClock.h"

namespace {

using namespace Corvane;

class BenchActor : public PluginNode {
  CV_CLASS(BenchActor, PluginNode)
  CV_TYPE_NAME("BenchActor")
  CV_MASTER(BenchActor)

 public:
  void RegisterProperties(const char* typeName) override {
    PluginNode::RegisterProperties(typeName);
    RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Speed", CV_OFFSET(m_fSpeed), 1));
    RegisterFunction(typeName, FunctionInfo("(INT, INT)", "Add", "INT", 2, MakeHandler(&BenchActor::AddFN)));
  }
  Variant* AddFN(Variant* result, uint32_t argc, Variant* argv) {
    *result = Variant(argc >= 2 ? argv[0].ToInt() + argv[1].ToInt() : 0);
    return result;
  }
  float m_fSpeed = 1.0f;
};

int BenchAdd(lua_State* L) {
  lua_pushinteger(L, lua_tointeger(L, 1) + lua_tointeger(L, 2));
  return 1;
}

constexpr int kLoop = 1000;

const char* const kFunctions = R"(
function readBinding(o, n) local s = 0 for i = 1, n do s = s + o.Speed end return s end
function readRawget(t, n) local s = 0 for i = 1, n do s = s + rawget(t, 'Speed') end return s end
function readField(t, n) local s = 0 for i = 1, n do s = s + t.Speed end return s end
function writeBinding(o, n) for i = 1, n do o.Speed = i end end
function writeRawset(t, n) for i = 1, n do rawset(t, 'Speed', i) end end
function callBinding(o, n) local s = 0 for i = 1, n do s = s + o.Add(i, 1) end return s end
function callFunction(t, n) local s = 0 for i = 1, n do s = s + benchAdd(i, 1) end return s end
hostCalls = 0
function hostEffect(id, bone, slot, duration) hostCalls = hostCalls + 1 end
)";

struct Tree {
  Plugins* pRoot = nullptr;
  ScriptManagerLUA* pManager = nullptr;
  BenchActor* pActor = nullptr;
};

Tree g_Tree;

// Allocations through the Lua state's allocator.
lua_Alloc g_pLuaAlloc = nullptr;
std::atomic<uint64_t> g_uLuaAllocCount{0};

void* CountingAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  if (nsize > osize) g_uLuaAllocCount.fetch_add(1, std::memory_order_relaxed);
  return g_pLuaAlloc(ud, ptr, osize, nsize);
}

void BuildTree() {
  ResetTypeRegistry();
  g_Tree.pRoot = new Plugins();
  RegisterPlugin<ScriptKernel>(g_Tree.pRoot);
  g_Tree.pManager = RegisterPlugin<ScriptManagerLUA>(g_Tree.pRoot);
  RegisterPlugin<BenchActor>(g_Tree.pRoot);
  BuildTypeMatrix();
  g_Tree.pRoot->CollectPlugins();
  g_Tree.pRoot->Init();
  g_Tree.pManager->onAllPluginsInit();
  g_Tree.pActor = GetPlugin<BenchActor>();
  lua_State* L = g_Tree.pManager->GetLuaState();
  void* ud = nullptr;
  g_pLuaAlloc = lua_getallocf(L, &ud);
  lua_setallocf(L, CountingAlloc, ud);
  lua_pushcfunction(L, BenchAdd);
  lua_setglobal(L, "benchAdd");
  g_Tree.pManager->ExecuteString(kFunctions, nullptr);
  g_Tree.pManager->ExecuteString("obj = this; plain = { Speed = 1 }", g_Tree.pActor);
}

void DestroyTree() {
  g_Tree.pActor->Delete();
  g_Tree.pRoot->Uninit();
  g_Tree.pRoot->Delete();
}

using CorvaneBench::Median;

double ThreadSeconds() { return CorvaneBench::ThreadCpuMs() * 1e-3; }

// Calls the global function name(global argument, kLoop); answers the thread's
// CPU seconds taken.
double TimeLoop(lua_State* L, const char* function, const char* argument) {
  lua_getglobal(L, function);
  lua_getglobal(L, argument);
  lua_pushinteger(L, kLoop);
  const double start = ThreadSeconds();
  const int status = lua_pcall(L, 2, 0, 0);
  const double end = ThreadSeconds();
  if (status != 0) {
    std::fprintf(stderr, "%s: %s\n", function, lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  return end - start;
}

struct Reference {
  const char* function;  // run on the global "plain"
  const char* label;     // of its counter and summary line
  double goal;           // the ratio's bound; 0: a reference shown for scale only
};

// Per reference, the ratio of every iteration.
struct Ratios {
  std::vector<std::vector<double>> references;
};

// Ratios of every iteration and repetition, by benchmark, for the summary.
std::map<std::string, Ratios> g_Ratios;
// The host call's Lua allocations per call, one per repetition.
std::vector<double> g_HostAllocations;

void RunGroup(benchmark::State& state, const char* name, const char* binding,
              const std::vector<Reference>& references) {
  lua_State* L = g_Tree.pManager->GetLuaState();
  std::vector<double> bindingTimes;
  std::vector<std::vector<double>> referenceTimes(references.size()), ratios(references.size());
  uint64_t bindingLua = 0, bindingNew = 0;
  for (auto _ : state) {
    const uint64_t lua0 = g_uLuaAllocCount.load(), new0 = g_uNewCount.load();
    const double b = TimeLoop(L, binding, "obj");
    bindingLua += g_uLuaAllocCount.load() - lua0;
    bindingNew += g_uNewCount.load() - new0;
    bindingTimes.push_back(b);
    for (size_t i = 0; i < references.size(); ++i) {
      const double r = TimeLoop(L, references[i].function, "plain");
      referenceTimes[i].push_back(r);
      if (r > 0.0) ratios[i].push_back(b / r);
    }
    state.SetIterationTime(b);
  }
  const double operations = static_cast<double>(state.iterations()) * kLoop;
  state.counters["binding_ns"] = Median(bindingTimes) / kLoop * 1e9;
  Ratios& all = g_Ratios[name];
  all.references.resize(references.size());
  for (size_t i = 0; i < references.size(); ++i) {
    const std::string label = references[i].label;
    state.counters[label + "_ns"] = Median(referenceTimes[i]) / kLoop * 1e9;
    state.counters["ratio_" + label] = Median(ratios[i]);
    if (references[i].goal > 0.0) state.counters["ratio_" + label + "_goal"] = references[i].goal;
    all.references[i].insert(all.references[i].end(), ratios[i].begin(), ratios[i].end());
  }
  state.counters["allocs_per_op"] = static_cast<double>(bindingLua + bindingNew) / operations;
  state.SetItemsProcessed(static_cast<int64_t>(operations));
}

const std::vector<Reference> kReadReferences = {{"readRawget", "rawget", 2.0}, {"readField", "field", 0.0}};
const std::vector<Reference> kWriteReferences = {{"writeRawset", "rawset", 3.0}};
const std::vector<Reference> kCallReferences = {{"callFunction", "cfunction", 2.5}};
// The engine's call of a Lua function with a context against lua_pcall, and
// the Lua allocations it may make per call.
constexpr double kHostCallGoal = 3.0;
constexpr double kHostCallAllocsGoal = 1.0;

void BM_Script_PropertyRead(benchmark::State& state) { RunGroup(state, "read", "readBinding", kReadReferences); }
void BM_Script_PropertyWrite(benchmark::State& state) { RunGroup(state, "write", "writeBinding", kWriteReferences); }
void BM_Script_MethodCall(benchmark::State& state) { RunGroup(state, "call", "callBinding", kCallReferences); }

// The engine calling a global Lua function with a context and four values,
// as the characters' action effects do every frame (the function looked up
// in a protected call, `this` set and restored around the call), against the
// same function called straight through lua_pcall; with the Lua allocations
// per call (the context's fresh binding table is the call's own).
void BM_Script_HostCall(benchmark::State& state) {
  lua_State* L = g_Tree.pManager->GetLuaState();
  const Variant args[4] = {Variant(int32_t(7)), Variant("Bip01 Spine1"), Variant(int32_t(-1)), Variant(10.0f)};
  std::vector<double> hostTimes, bareTimes, ratios;
  uint64_t luaAllocations = 0;
  for (auto _ : state) {
    const uint64_t lua0 = g_uLuaAllocCount.load();
    double start = ThreadSeconds();
    for (int i = 0; i < kLoop; ++i) g_Tree.pManager->CallFunction("hostEffect", g_Tree.pActor, args, 4, nullptr);
    const double host = ThreadSeconds() - start;
    luaAllocations += g_uLuaAllocCount.load() - lua0;
    start = ThreadSeconds();
    for (int i = 0; i < kLoop; ++i) {
      lua_getglobal(L, "hostEffect");
      lua_pushinteger(L, 7);
      lua_pushstring(L, "Bip01 Spine1");
      lua_pushinteger(L, -1);
      lua_pushnumber(L, 10.0);
      lua_pcall(L, 4, 0, 0);
    }
    const double bare = ThreadSeconds() - start;
    hostTimes.push_back(host);
    bareTimes.push_back(bare);
    if (bare > 0.0) ratios.push_back(host / bare);
    state.SetIterationTime(host);
  }
  state.counters["host_ns"] = Median(hostTimes) / kLoop * 1e9;
  state.counters["pcall_ns"] = Median(bareTimes) / kLoop * 1e9;
  state.counters["ratio_pcall"] = Median(ratios);
  state.counters["ratio_pcall_goal"] = kHostCallGoal;
  const double allocations = static_cast<double>(luaAllocations) / (static_cast<double>(state.iterations()) * kLoop);
  state.counters["lua_allocs_per_call"] = allocations;
  state.counters["lua_allocs_per_call_goal"] = kHostCallAllocsGoal;
  Ratios& all = g_Ratios["host"];
  all.references.resize(1);
  all.references[0].insert(all.references[0].end(), ratios.begin(), ratios.end());
  g_HostAllocations.push_back(allocations);
}

BENCHMARK(BM_Script_PropertyRead)->UseManualTime();
BENCHMARK(BM_Script_PropertyWrite)->UseManualTime();
BENCHMARK(BM_Script_MethodCall)->UseManualTime();
BENCHMARK(BM_Script_HostCall)->UseManualTime();

// One line per goal: the median ratio of the binding to its reference over
// every iteration of the run.
void PrintSummary() {
  struct Line {
    const char* name;
    size_t reference;
    const char* text;
    double goal;  // 0: a reference shown for scale only
  };
  const Line lines[] = {
      {"read", 0, "property read  / rawget            ", 2.0},
      {"read", 1, "property read  / plain table field ", 0.0},
      {"write", 0, "property write / rawset            ", 3.0},
      {"call", 0, "method call    / bare C function   ", 2.5},
      {"host", 0, "engine Lua call / bare lua_pcall   ", kHostCallGoal},
  };
  std::printf("\nScript binding against its references (same run):\n");
  bool allMet = true;
  for (const Line& line : lines) {
    auto it = g_Ratios.find(line.name);
    if (it == g_Ratios.end() || it->second.references.size() <= line.reference ||
        it->second.references[line.reference].empty()) {
      if (line.goal > 0.0) allMet = false;  // a goal not measured is not met
      continue;
    }
    const double ratio = Median(it->second.references[line.reference]);
    if (line.goal > 0.0) {
      const bool met = ratio <= line.goal;
      allMet = allMet && met;
      std::printf("  %s %5.2fx  (goal <= %.1fx: %s)\n", line.text, ratio, line.goal, met ? "met" : "NOT met");
    } else {
      std::printf("  %s %5.2fx\n", line.text, ratio);
    }
  }
  if (!g_HostAllocations.empty()) {
    const double allocations = Median(g_HostAllocations);
    const bool met = allocations <= kHostCallAllocsGoal;
    allMet = allMet && met;
    std::printf("  engine Lua call: Lua allocations  %5.2f   (goal <= %.1f: %s)\n", allocations, kHostCallAllocsGoal,
                met ? "met" : "NOT met");
  } else {
    allMet = false;
  }
  std::printf("  %s\n", allMet ? "all goals met" : "goals NOT all met");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BuildTree();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  DestroyTree();
  return 0;
}
