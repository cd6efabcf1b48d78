// The engine's frame on the null device with 1,000 model instances of the
// demo cube, drawn with 4 basic materials (250 instances each), through the
// model, material, shader and renderer classes as the program wires them. The
// null device does no drawing, so the time is the engine's.
//
// Read, all in the same run:
//  - "engine_vs_raw": the engine's frame over a reference frame that makes
//    the same draws straight on a null device (per material its shaders and
//    constants, per instance its world matrix and the draw), in main-thread
//    CPU time, the median of the frames' ratios (goal <= 3; "engine_vs_raw_wall"
//    the same by the wall clock, for scale);
//  - "draws_per_frame" (goal >= 1,000, every instance drawn) and
//    "calls_per_frame" of the engine's frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/models/Model.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/RenderScene.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/dx9/RendererDX.h"
#include "BenchClock.h"
#include "BenchGoals.h"
#include "BenchView.h"
#include "NullDevice.h"
#include "support/GraphicsEnvironment.h"
#include "support/MemoryFileAccess.h"

namespace {

using namespace Corvane;
using namespace Platform::D3D9;
using CorvaneBench::AtLeast;
using CorvaneBench::AtMost;
using CorvaneBench::BenchCamera;
using CorvaneBench::Clock;
using CorvaneBench::ForScale;
using CorvaneBench::Median;
using CorvaneBench::Ms;
using CorvaneBench::ThreadCpuMs;

constexpr int INSTANCES = 1000;
constexpr int MATERIALS = 4;
constexpr int WARM_UP_FRAMES = 3;
// The engine's frame may cost this many times the bare draws.
constexpr double kEngineVsRawGoal = 3.0;

// A model instance at a place of its own (the bench has no entities).
class PlacedModelInstance : public ModelInstance {
 public:
  void Place(float x, float z) {
    m_mWorld.m[3][0] = x;
    m_mWorld.m[3][2] = z;
    UpdateBoundingBox();
  }
};

std::string ReadDemoFile(const char* name) {
  std::ifstream in(std::string(CORVANE_DATA_DIR "/base/") + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The engine with its Direct3D 9 renderer on the null device, 4 cube models
// each with its own basic material, and 250 placed instances of each.
class EngineModels {
 public:
  EngineModels() {
    m_Files.Put("models/cube.obj", ReadDemoFile("models/cube.obj"));
    m_Files.Put("models/cube.mtl", ReadDemoFile("models/cube.mtl"));
    SetFileAccess(&m_Files);
    Corvane::Test::UseOffscreenVideo();
    DX9::RendererDX::SetBackendChoice(DX9::RendererDX::BACKEND_NULL);
    DX9::RendererDX::SetWindowless(true);
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    RegisterPlugin<Application>(m_pRoot);
    RegisterPlugin<JobManager>(m_pRoot);
    RegisterPlugin<ShaderConstantBuffer>(m_pRoot);
    if (MaterialManager* materials = RegisterPlugin<MaterialManager>(m_pRoot))
      RegisterPlugin<BasicMaterial>(materials);
    RegisterPlugin<ModelManager>(m_pRoot);
    m_pRenderer = RegisterPlugin<DX9::RendererDX>(m_pRoot);
    RegisterPlugin<RenderScene>(m_pRoot);
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pRoot->onAllPluginsInit();
    // Sixty units back, with a projection that keeps w = z.
    m_Camera.m_mView.m[3][2] = 60.0f;
    m_Camera.m_mProjection.m[2][3] = 1.0f;
    SetRenderView(&m_Camera);
    for (int m = 0; m < MATERIALS; ++m) {
      auto* material = dynamic_cast<BasicMaterial*>(GetPlugin<BasicMaterial>());
      const Variant colour(Vector4(0.25f * float(m + 1), 0.5f, 1.0f - 0.2f * float(m), 1.0f));
      material->SetDiffuseCB(&colour, 0);
      material->onLoad();
      m_aMaterials.push_back(material);
      auto* model = dynamic_cast<Model*>(GetPlugin<Model>());
      SetProperty(Variant("models/cube.obj"), model, "File");
      const Variant materialValue(static_cast<Scriptable*>(material));
      model->SetMaterialCB(&materialValue, 0);
      model->onLoad();
      m_aModels.push_back(model);
    }
    m_pRenderer->ExecuteNotifies(true);
    for (int i = 0; i < INSTANCES; ++i) {
      auto* instance = new PlacedModelInstance();
      instance->Init();
      m_aModels[i % MATERIALS]->InitInstance(instance);
      instance->onLoad();
      instance->Place(float(i % 40) - 20.0f, float(i / 40));
      instance->onAttach(nullptr);
      m_aInstances.push_back(instance);
    }
  }
  ~EngineModels() {
    for (PlacedModelInstance* instance : m_aInstances) {
      instance->onDetach(nullptr);
      instance->onUnload();
    }
    // An unloaded master destroys its instances with itself.
    for (Model* model : m_aModels) model->onUnload();
    for (Model* model : m_aModels) model->Delete();
    for (BasicMaterial* material : m_aMaterials) {
      material->onUnload();
      material->Delete();
    }
    SetRenderView(nullptr);
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->onAllPluginsUninit();
    m_pRoot->Delete();
    SetFileAccess(nullptr);
  }
  bool Ok() const { return m_pRenderer && m_pRenderer->GetDevice(); }
  void Frame() { m_pRenderer->Update(); }
  uint64_t Calls() const { return m_pRenderer->GetDevice()->GetTotalCallCount(); }
  uint64_t Draws() const { return m_pRenderer->GetDevice()->GetDrawCallCount(); }
  // Frames until every instance draws: the shader permutations compile on
  // the job workers first (at most a minute).
  bool WarmUp() {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
      const uint64_t before = Draws();
      Frame();
      if (Draws() - before >= uint64_t(INSTANCES)) return true;
    }
    return false;
  }

 private:
  Corvane::Test::MemoryFileAccess m_Files;
  Plugins* m_pRoot = nullptr;
  DX9::RendererDX* m_pRenderer = nullptr;
  BenchCamera m_Camera;
  std::vector<BasicMaterial*> m_aMaterials;
  std::vector<Model*> m_aModels;
  std::vector<PlacedModelInstance*> m_aInstances;
};

// The same draws made straight on a null device: per material its two
// shaders' constants, per instance its world matrix and the draw.
class RawModels {
 public:
  RawModels() {
    m_pDevice = CorvaneBench::CreateNullDevice(&m_pD3D);
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0}, D3DDECL_END()};
    m_pDevice->CreateVertexDeclaration(elements, &m_pDecl);
    m_pDevice->CreateVertexBuffer(24 * 48, 0, 0, D3DPOOL_MANAGED, &m_pVB, nullptr);
    m_pDevice->CreateIndexBuffer(36 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &m_pIB, nullptr);
  }
  ~RawModels() {
    m_pIB->Release();
    m_pVB->Release();
    m_pDecl->Release();
    m_pDevice->Release();
    m_pD3D->Release();
  }
  void Frame() {
    m_pDevice->BeginScene();
    m_pDevice->SetVertexDeclaration(m_pDecl);
    m_pDevice->SetStreamSource(0, m_pVB, 0, 48);
    m_pDevice->SetIndices(m_pIB);
    Matrix world;
    float material[8] = {0, 0, 1, 1, 1, 1, 1, 1};
    // Instances of one material after another, as the render scene sorts them.
    for (int m = 0; m < MATERIALS; ++m) {
      material[4] = 0.25f * float(m + 1);
      m_pDevice->SetVertexShaderConstantF(44, material, 2);
      for (int i = m; i < INSTANCES; i += MATERIALS) {
        world.m[3][0] = float(i % 40) - 20.0f;
        world.m[3][2] = float(i / 40);
        m_pDevice->SetVertexShaderConstantF(13, world.Data(), 4);
        m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12);
      }
    }
    m_pDevice->EndScene();
    m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
  }

 private:
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DVertexDeclaration9* m_pDecl = nullptr;
  IDirect3DVertexBuffer9* m_pVB = nullptr;
  IDirect3DIndexBuffer9* m_pIB = nullptr;
};

// Frames of the engine and of the raw reference alternate, so that other load
// on the machine falls on both alike. Each side is timed by the main thread's
// CPU clock (the null device draws on it), and the ratio is the median of the
// frames' ratios: a frame another process interrupted decides nothing.
void BM_ModelsEngineVsRawDraws(benchmark::State& state) {
  EngineModels engine;
  RawModels raw;
  if (!engine.Ok() || !engine.WarmUp()) {
    state.SkipWithError("no null device, or the shaders never compiled");
    return;
  }
  for (int i = 0; i < WARM_UP_FRAMES; ++i) {
    engine.Frame();
    raw.Frame();
  }
  std::vector<double> engineMs, rawMs, ratios, wallRatios;
  uint64_t calls = 0, draws = 0, frames = 0;
  for (auto _ : state) {
    const uint64_t callsBefore = engine.Calls(), drawsBefore = engine.Draws();
    double cpu = ThreadCpuMs();
    auto start = Clock::now();
    engine.Frame();
    const double engineWall = Ms(start);
    const double engineCpu = ThreadCpuMs() - cpu;
    calls += engine.Calls() - callsBefore;
    draws += engine.Draws() - drawsBefore;
    ++frames;
    cpu = ThreadCpuMs();
    start = Clock::now();
    raw.Frame();
    const double rawWall = Ms(start);
    const double rawCpu = ThreadCpuMs() - cpu;
    engineMs.push_back(engineCpu);
    rawMs.push_back(rawCpu);
    if (rawCpu > 0.0) ratios.push_back(engineCpu / rawCpu);
    if (rawWall > 0.0) wallRatios.push_back(engineWall / rawWall);
  }
  AtMost(state, "engine_vs_raw", Median(ratios), kEngineVsRawGoal);
  ForScale(state, "engine_vs_raw_wall", Median(wallRatios));
  ForScale(state, "engine_cpu_ms", Median(engineMs), " ms");
  ForScale(state, "raw_cpu_ms", Median(rawMs), " ms");
  AtLeast(state, "draws_per_frame", double(draws) / double(frames), double(INSTANCES));
  ForScale(state, "calls_per_frame", double(calls) / double(frames));
}

BENCHMARK(BM_ModelsEngineVsRawDraws)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
