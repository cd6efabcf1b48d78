// Script binding benchmarks. Each case runs a Lua loop through the binding and
// the same loop against plain references (rawget, a plain table field, rawset,
// a bare C function), alternating within every iteration. Loops are timed by
// the thread's CPU clock (the machine is shared, and a loop is short enough
// for one preemption to double it); a ratio is the median over the iterations
// of the binding's time over the reference's in the same iteration. The ratio
// counters are what to read, and the summary of the figures against their
// goals ends the run. Method calls also count what they allocate
// (Lua and C++ heaps). The engine's own calls of a Lua function with a
// context (BM_Script_HostCall) are timed against plain lua_pcall calls (goal
// <= 3, with at most one Lua allocation a call).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"

#include "AllocationCount.h"
#include "BenchClock.h"
#include "BenchGoals.h"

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
  const char* label;     // of its counter
  double goal;           // the ratio's bound; 0: a reference shown for scale only
};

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
  CorvaneBench::ForScale(state, "binding_ns", Median(bindingTimes) / kLoop * 1e9, " ns", name);
  for (size_t i = 0; i < references.size(); ++i) {
    const std::string label = references[i].label;
    CorvaneBench::ForScale(state, label + "_ns", Median(referenceTimes[i]) / kLoop * 1e9, " ns", name);
    if (references[i].goal > 0.0)
      CorvaneBench::AtMost(state, "ratio_" + label, Median(ratios[i]), references[i].goal, "", name);
    else
      CorvaneBench::ForScale(state, "ratio_" + label, Median(ratios[i]), "", name);
  }
  // Reading, writing and calling through the binding allocate nothing.
  CorvaneBench::AtMost(state, "allocs_per_op", static_cast<double>(bindingLua + bindingNew) / operations, 0.0, "", name);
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
  CorvaneBench::ForScale(state, "host_ns", Median(hostTimes) / kLoop * 1e9, " ns", "host");
  CorvaneBench::ForScale(state, "pcall_ns", Median(bareTimes) / kLoop * 1e9, " ns", "host");
  CorvaneBench::AtMost(state, "ratio_pcall", Median(ratios), kHostCallGoal, "", "host");
  const double allocations = static_cast<double>(luaAllocations) / (static_cast<double>(state.iterations()) * kLoop);
  CorvaneBench::AtMost(state, "lua_allocs_per_call", allocations, kHostCallAllocsGoal, "", "host");
}

BENCHMARK(BM_Script_PropertyRead)->UseManualTime();
BENCHMARK(BM_Script_PropertyWrite)->UseManualTime();
BENCHMARK(BM_Script_MethodCall)->UseManualTime();
BENCHMARK(BM_Script_HostCall)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BuildTree();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DestroyTree();
  return 0;
}
