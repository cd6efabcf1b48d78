// Script binding benchmarks. Each case runs a Lua loop through the binding and
// the same loop against a plain reference (rawget, rawset, a bare C function)
// in the same iteration; the ratio counter is what to read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <lua.hpp>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"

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
function readReference(t, n) local s = 0 for i = 1, n do s = s + rawget(t, 'Speed') end return s end
function writeBinding(o, n) for i = 1, n do o.Speed = i end end
function writeReference(t, n) for i = 1, n do rawset(t, 'Speed', i) end end
function callBinding(o, n) local s = 0 for i = 1, n do s = s + o.Add(i, 1) end return s end
function callReference(t, n) local s = 0 for i = 1, n do s = s + benchAdd(i, 1) end return s end
)";

struct Tree {
  Plugins* pRoot = nullptr;
  ScriptManagerLUA* pManager = nullptr;
  BenchActor* pActor = nullptr;
};

Tree g_Tree;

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

// Calls the global function name(global argument, kLoop); answers the seconds taken.
double TimeLoop(lua_State* L, const char* function, const char* argument) {
  lua_getglobal(L, function);
  lua_getglobal(L, argument);
  lua_pushinteger(L, kLoop);
  const auto start = std::chrono::steady_clock::now();
  const int status = lua_pcall(L, 2, 0, 0);
  const auto end = std::chrono::steady_clock::now();
  if (status != 0) {
    std::fprintf(stderr, "%s: %s\n", function, lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  return std::chrono::duration<double>(end - start).count();
}

void RunPair(benchmark::State& state, const char* binding, const char* reference) {
  lua_State* L = g_Tree.pManager->GetLuaState();
  double bindingTime = 0.0;
  double referenceTime = 0.0;
  for (auto _ : state) {
    const double b = TimeLoop(L, binding, "obj");
    const double r = TimeLoop(L, reference, "plain");
    bindingTime += b;
    referenceTime += r;
    state.SetIterationTime(b);
  }
  const double operations = static_cast<double>(state.iterations()) * kLoop;
  state.counters["binding_ns"] = bindingTime / operations * 1e9;
  state.counters["reference_ns"] = referenceTime / operations * 1e9;
  state.counters["ratio"] = referenceTime > 0.0 ? bindingTime / referenceTime : 0.0;
  state.SetItemsProcessed(static_cast<int64_t>(operations));
}

void BM_Script_PropertyRead_vs_RawGet(benchmark::State& state) { RunPair(state, "readBinding", "readReference"); }
void BM_Script_PropertyWrite_vs_RawSet(benchmark::State& state) { RunPair(state, "writeBinding", "writeReference"); }
void BM_Script_MethodCall_vs_CFunction(benchmark::State& state) { RunPair(state, "callBinding", "callReference"); }

BENCHMARK(BM_Script_PropertyRead_vs_RawGet)->UseManualTime();
BENCHMARK(BM_Script_PropertyWrite_vs_RawSet)->UseManualTime();
BENCHMARK(BM_Script_MethodCall_vs_CFunction)->UseManualTime();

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
