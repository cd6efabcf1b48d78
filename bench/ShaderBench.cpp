// Shader start-up: every permutation of the built-in shaders that a scene of
// basic and Blinn materials asks for, compiled cold (HLSL in the compile
// helper, then checked and translated on the worker) next to the same
// permutations loaded from the shader cache file (each entry's checksum and
// identities checked, its stored translation taken). Both end with the device shaders created: on the null device
// (argument 0) that is the layer's work alone, on OpenGL through EGL
// surfaceless (argument 1) it adds glCompileShader on the main thread, the
// same for both sides. Read "cold_over_warm" (goal: 20 or more) and
// "compile_ms" per permutation; absolute times depend on the machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/RenderScene.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "support/GraphicsEnvironment.h"
#include "support/UserFolders.h"

namespace {

using namespace Corvane;
using namespace Corvane::DX9;
using Platform::D3D9::D3D9Backend;
using Platform::D3D9::IDirect3DDevice9;
using CorvaneBench::Clock;
using CorvaneBench::Ms;

const char* const kBlinnNames[] = {"ALBEDO_MAP", "SPECULAR_MAP", "LIGHT0_DIRECTIONAL", "LIGHT1_POINT", "FOG",
                                   nullptr};

struct Permutation {
  const char* shader;
  ShaderKey key;
  const char* const* names;
};

std::vector<Permutation> Permutations() {
  std::vector<Permutation> list;
  for (uint16_t elements : {0x9, 0x23, 0x2B, 0x223})
    for (uint64_t defines : {0, 1})
      list.push_back({"internal/basicVS", ShaderKey{elements, 0, 0, defines}, ShaderManager::s_aBasicVertexDefines});
  for (uint64_t defines = 0; defines < 16; ++defines)
    list.push_back({"internal/basicPS", ShaderKey{0, 0, 0, defines}, ShaderManager::s_aBasicPixelDefines});
  for (uint64_t defines : {0x1, 0x5, 0xD, 0x1F}) {
    list.push_back({"internal/blinnVS", ShaderKey{0x27, 0, 0, defines}, kBlinnNames});
    list.push_back({"internal/blinnPS", ShaderKey{0x27, 0, 0, defines}, kBlinnNames});
  }
  return list;
}

class ShaderWorld {
 public:
  explicit ShaderWorld(RendererDX::BackendChoice backend) {
    Corvane::Test::UseOffscreenVideo();
    SetLogThreshold(LOG_FATAL_ERROR + 1);
    m_sRoot = (std::filesystem::temp_directory_path() / ("corvane-shader-bench-" + std::to_string(::getpid())))
                  .string() + "/";
    std::filesystem::create_directories(m_sRoot);
    m_pUserFolders = std::make_unique<Corvane::Test::ScopedUserFolders>(m_sRoot + "user");
    FileSystem::SetRootOverride(m_sRoot.c_str());
    RendererDX::SetBackendChoice(backend);
    RendererDX::SetWindowless(true);
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    RegisterPlugin<Application>(m_pRoot);
    RegisterPlugin<FileSystem>(m_pRoot);
    RegisterPlugin<JobManager>(m_pRoot);
    RegisterPlugin<ShaderConstantBuffer>(m_pRoot);
    m_pRenderer = RegisterPlugin<RendererDX>(m_pRoot);
    RegisterPlugin<RenderScene>(m_pRoot);
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pRoot->onAllPluginsInit();
    m_pManager = dynamic_cast<ShaderManagerDX*>(ShaderManager::Get());
    m_aPermutations = Permutations();
  }
  ~ShaderWorld() {
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->onAllPluginsUninit();
    m_pRoot->Delete();
    FileSystem::SetRootOverride(nullptr);
    m_pUserFolders.reset();
    std::error_code error;
    std::filesystem::remove_all(m_sRoot, error);
  }
  bool Ok(RendererDX::BackendChoice backend) const {
    const D3D9Backend kind = backend == RendererDX::BACKEND_OPENGL ? D3D9Backend::OpenGL : D3D9Backend::Null;
    IDirect3DDevice9* device = m_pManager ? m_pRenderer->GetDevice() : nullptr;
    return device && device->GetBackend() == kind;
  }

  ShaderDX* Get(const char* name) { return dynamic_cast<ShaderDX*>(m_pManager->Find(name)); }
  void Drop() {
    for (const char* name : {"internal/basicVS", "internal/basicPS", "internal/blinnVS", "internal/blinnPS"})
      Get(name)->ReleaseVariants();
  }
  // Runs the main thread's side until every permutation is built; false if one failed.
  bool WaitAll(size_t first, size_t count) {
    for (;;) {
      m_pRenderer->ExecuteNotifies(true);
      size_t done = 0;
      for (size_t i = first; i < first + count; ++i) {
        const Permutation& p = m_aPermutations[i];
        const ShaderDX::VariantState state = Get(p.shader)->GetVariant(p.key, p.names, nullptr);
        if (state.bFinished && !state.pObject) return false;
        done += state.bFinished;
      }
      if (done == count) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  bool Cold() {
    Drop();
    for (const Permutation& p : m_aPermutations) Get(p.shader)->RequestVariant(p.key, p.names, nullptr);
    return WaitAll(0, m_aPermutations.size());
  }
  bool Warm() {
    Drop();
    const auto start = Clock::now();
    m_pManager->LoadShaderCache();
    m_fLoadMs += Ms(start);
    m_pRenderer->ExecuteNotifies(true);
    return m_pManager->GetLoadedCount() == static_cast<int32_t>(m_aPermutations.size()) &&
           WaitAll(0, m_aPermutations.size());
  }
  void Save() { m_pManager->SaveShaderCache(); }

  std::string m_sRoot;
  std::unique_ptr<Corvane::Test::ScopedUserFolders> m_pUserFolders;  // the cache file goes there
  Plugins* m_pRoot = nullptr;
  RendererDX* m_pRenderer = nullptr;
  ShaderManagerDX* m_pManager = nullptr;
  std::vector<Permutation> m_aPermutations;
  double m_fLoadMs = 0.0;  // of which reading and checking the file
};

// One world at a time: the plug-in tree is process-wide. main ends it before
// the process's statics (the file system's root override among them) go.
std::unique_ptr<ShaderWorld>& WorldSlot() {
  static std::unique_ptr<ShaderWorld> world;
  return world;
}

ShaderWorld& World(RendererDX::BackendChoice backend) {
  std::unique_ptr<ShaderWorld>& world = WorldSlot();
  static RendererDX::BackendChoice current = RendererDX::BACKEND_AUTO;
  if (!world || current != backend) {
    world.reset();
    world = std::make_unique<ShaderWorld>(backend);
    current = backend;
  }
  return *world;
}

RendererDX::BackendChoice BackendOf(const benchmark::State& state) {
  return state.range(0) == 1 ? RendererDX::BACKEND_OPENGL : RendererDX::BACKEND_NULL;
}

// Cold and warm start-up of all permutations, alternately, in one run.
void BM_ShaderStartup_ColdVersusWarmCache(benchmark::State& state) {
  ShaderWorld& world = World(BackendOf(state));
  if (!world.Ok(BackendOf(state))) {
    state.SkipWithError("no device of that kind");
    return;
  }
  if (!world.Cold()) {
    state.SkipWithError("a built-in permutation does not compile");
    return;
  }
  world.Save();
  world.m_fLoadMs = 0.0;  // this run's own, not the sum over repetitions
  double cold = 0.0, warm = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!world.Cold()) state.SkipWithError("cold start-up failed");
    cold += Ms(start);
    start = Clock::now();
    if (!world.Warm()) state.SkipWithError("the cache did not load every permutation");
    warm += Ms(start);
  }
  const double n = static_cast<double>(state.iterations());
  CorvaneBench::ForScale(state, "permutations", static_cast<double>(world.m_aPermutations.size()));
  CorvaneBench::ForScale(state, "cold_ms", cold / n, " ms");
  CorvaneBench::ForScale(state, "warm_ms", warm / n, " ms");
  CorvaneBench::ForScale(state, "warm_check_ms", world.m_fLoadMs / n, " ms");
  CorvaneBench::AtLeast(state, "cold_over_warm", warm > 0.0 ? cold / warm : 0.0, 20.0);
}
BENCHMARK(BM_ShaderStartup_ColdVersusWarmCache)
    ->ArgName("opengl")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// One permutation from request to built object, one at a time (no overlap).
void BM_ShaderPermutation_CompileLatency(benchmark::State& state) {
  ShaderWorld& world = World(RendererDX::BACKEND_NULL);
  if (!world.Ok(RendererDX::BACKEND_NULL)) {
    state.SkipWithError("no device");
    return;
  }
  const size_t index = static_cast<size_t>(state.range(0));
  const Permutation& p = world.m_aPermutations[index];
  double total = 0.0;
  for (auto _ : state) {
    world.Get(p.shader)->ReleaseVariants();
    const auto start = Clock::now();
    world.Get(p.shader)->RequestVariant(p.key, p.names, nullptr);
    if (!world.WaitAll(index, 1)) state.SkipWithError("compile failed");
    total += Ms(start);
  }
  state.SetLabel(p.shader);
  CorvaneBench::ForScale(state, "compile_ms", total / static_cast<double>(state.iterations()), " ms");
}
BENCHMARK(BM_ShaderPermutation_CompileLatency)->Arg(0)->Arg(8)->Arg(24)->Arg(25)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  WorldSlot().reset();
  return 0;
}
