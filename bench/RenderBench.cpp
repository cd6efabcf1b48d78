// The engine's frame on the null device: 1,000 renderables in the render
// scene, each setting a material's worth of state (blend mode, cull mode,
// format, buffers) and drawing 12 triangles, sorted by state as materials
// sort them. The null device does no drawing, so the time is the engine's.
//
// Read, all in the same run:
//  - "engine_vs_raw": the engine's frame time over a reference frame that
//    makes the same draws straight on the device with no state management:
//    both frames run on this thread, timed by its CPU clock (the machine is
//    shared), the ratio the median of the iterations' ratios (goal <= 2);
//  - "calls_per_frame" with the state cache on and off, and "cache_saves",
//    the share of device calls the cache avoids.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/StateCacheDX.h"
#include "BenchClock.h"
#include "BenchGoals.h"
#include "BenchView.h"
#include "NullDevice.h"
#include "support/GraphicsEnvironment.h"

namespace {

using namespace Corvane;
using namespace Platform::D3D9;
using CorvaneBench::Median;
using CorvaneBench::ThreadCpuMs;
using CorvaneBench::BenchCamera;

constexpr int RENDERABLES = 1000;
constexpr uint32_t INDICES = 36;

// A drawable with a material's state: what a mesh instance sets per draw.
class BenchRenderable : public IRenderable {
 public:
  BenchRenderable(Renderer* renderer, RenderBuffer* vb, RenderBuffer* ib, int index)
      : m_pRenderer(renderer), m_pVB(vb), m_pIB(ib) {
    m_iBlend = (index % 3 == 0) ? 2 : 1;
    m_iCull = index % 2;
    m_uSortKey = uint64_t(m_iBlend * 2 + m_iCull) << 32 | uint64_t(index);
    m_mWorld.m[3][0] = float(index % 50);
    for (Vector3& corner : m_aCorners) corner = Vector3(float(index % 50), 0.0f, 0.0f);
  }
  const Matrix& GetWorldMatrix(Matrix&) override { return m_mWorld; }
  void Render() override {
    m_pRenderer->SetBlendMode(m_iBlend);
    m_pRenderer->SetCullMode(m_iCull);
    m_pRenderer->SetDepthWrite(1);
    m_pRenderer->SetPrimitiveType(3);
    m_pRenderer->SetVertexFormat(2, 0, 0);
    m_pRenderer->SetVertexBuffer(m_pVB, 0);
    m_pRenderer->SetIndexBuffer(m_pIB);
    m_pRenderer->DrawIndexed(INDICES, 0, 0, 0);
  }
  void DrawSubset(uint32_t) override {}
  const Vector3* GetBoundingCorners() override { return m_aCorners; }

 private:
  Renderer* m_pRenderer;
  RenderBuffer* m_pVB;
  RenderBuffer* m_pIB;
  int m_iBlend;
  int m_iCull;
  Matrix m_mWorld;
  Vector3 m_aCorners[8];
};

// The engine with its renderer on the null device and the scene above.
class EngineScene {
 public:
  EngineScene() {
    Corvane::Test::UseOffscreenVideo();
    DX9::RendererDX::SetBackendChoice(DX9::RendererDX::BACKEND_NULL);
    DX9::RendererDX::SetWindowless(true);
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    RegisterPlugin<Application>(m_pRoot);
    m_pRenderer = RegisterPlugin<DX9::RendererDX>(m_pRoot);
    RegisterPlugin<RenderScene>(m_pRoot);
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pRoot->onAllPluginsInit();
    SetRenderView(&m_Camera);
    std::vector<float> vertices(24 * 4, 0.5f);
    std::vector<uint16_t> indices(INDICES);
    for (uint32_t i = 0; i < INDICES; ++i) indices[i] = uint16_t(i % 24);
    m_pVB = m_pRenderer->CreateVertexBuffer(24, 2, 0, vertices.data());
    m_pIB = m_pRenderer->CreateIndexBuffer(INDICES, 0, indices.data());
    m_pRenderer->ExecuteNotifies(true);
    for (int i = 0; i < RENDERABLES; ++i) {
      m_aRenderables.push_back(new BenchRenderable(m_pRenderer, m_pVB, m_pIB, i));
      m_pRenderer->GetDefaultRenderScene()->AddRenderable(m_aRenderables.back());
    }
  }
  ~EngineScene() {
    for (BenchRenderable* r : m_aRenderables) {
      if (r->m_pRenderScene) r->m_pRenderScene->RemoveRenderable(r);
      delete r;
    }
    m_pVB->Delete();
    m_pIB->Delete();
    SetRenderView(nullptr);
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->onAllPluginsUninit();
    m_pRoot->Delete();
  }
  bool Ok() const { return m_pRenderer && m_pRenderer->GetDevice(); }
  void Frame() { m_pRenderer->Update(); }
  uint64_t Calls() const { return m_pRenderer->GetDevice()->GetTotalCallCount(); }
  void SetCache(bool on) { m_pRenderer->GetStateCache()->SetEnabled(on); }

 private:
  Plugins* m_pRoot = nullptr;
  DX9::RendererDX* m_pRenderer = nullptr;
  RenderBuffer* m_pVB = nullptr;
  RenderBuffer* m_pIB = nullptr;
  BenchCamera m_Camera;
  std::vector<BenchRenderable*> m_aRenderables;
};

// The same draws made straight on a null device: the floor of device work.
class RawScene {
 public:
  RawScene() {
    m_pDevice = CorvaneBench::CreateNullDevice(&m_pD3D);
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()};
    m_pDevice->CreateVertexDeclaration(elements, &m_pDecl);
    m_pDevice->CreateVertexBuffer(24 * 16, 0, 0, D3DPOOL_MANAGED, &m_pVB, nullptr);
    m_pDevice->CreateIndexBuffer(INDICES * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &m_pIB, nullptr);
    void* data = nullptr;
    m_pIB->Lock(0, 0, &data, 0);
    for (uint32_t i = 0; i < INDICES; ++i) static_cast<uint16_t*>(data)[i] = uint16_t(i % 24);
    m_pIB->Unlock();
  }
  ~RawScene() {
    m_pIB->Release();
    m_pVB->Release();
    m_pDecl->Release();
    m_pDevice->Release();
    m_pD3D->Release();
  }
  void Frame() {
    m_pDevice->BeginScene();
    m_pDevice->SetVertexDeclaration(m_pDecl);
    m_pDevice->SetStreamSource(0, m_pVB, 0, 16);
    m_pDevice->SetIndices(m_pIB);
    Matrix world;
    for (int i = 0; i < RENDERABLES; ++i) {
      world.m[3][0] = float(i % 50);
      m_pDevice->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(world.Data()));
      m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, INDICES / 3);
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

constexpr int WARM_UP_FRAMES = 3;

void BM_EngineFrame_1000Renderables(benchmark::State& state) {
  EngineScene scene;
  if (!scene.Ok()) {
    state.SkipWithError("no null device");
    return;
  }
  for (int i = 0; i < WARM_UP_FRAMES; ++i) scene.Frame();
  const uint64_t calls = scene.Calls();
  int64_t frames = 0;
  for (auto _ : state) {
    scene.Frame();
    ++frames;
  }
  CorvaneBench::ForScale(state, "calls_per_frame", double(scene.Calls() - calls) / double(frames));
}

// Frames of the engine and of the raw reference alternate, so that other load
// on the machine falls on both alike.
void BM_EngineVsRawDraws(benchmark::State& state) {
  EngineScene engine;
  RawScene raw;
  if (!engine.Ok()) {
    state.SkipWithError("no null device");
    return;
  }
  for (int i = 0; i < WARM_UP_FRAMES; ++i) {
    engine.Frame();
    raw.Frame();
  }
  std::vector<double> engineMs, rawMs, ratios;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    engine.Frame();
    engineMs.push_back(ThreadCpuMs() - start);
    start = ThreadCpuMs();
    raw.Frame();
    rawMs.push_back(ThreadCpuMs() - start);
    if (rawMs.back() > 0.0) ratios.push_back(engineMs.back() / rawMs.back());
  }
  CorvaneBench::ForScale(state, "engine_ms", Median(engineMs), " ms");
  CorvaneBench::ForScale(state, "raw_ms", Median(rawMs), " ms");
  CorvaneBench::AtMost(state, "engine_vs_raw", Median(ratios), 2.0);
}

// Device calls of one frame with the state cache and without it.
void BM_DeviceCallsWithAndWithoutCache(benchmark::State& state) {
  EngineScene scene;
  if (!scene.Ok()) {
    state.SkipWithError("no null device");
    return;
  }
  for (int i = 0; i < WARM_UP_FRAMES; ++i) scene.Frame();
  uint64_t cached = 0, uncached = 0;
  double cachedMs = 0.0, uncachedMs = 0.0;
  int64_t frames = 0;
  for (auto _ : state) {
    scene.SetCache(true);
    uint64_t before = scene.Calls();
    double start = ThreadCpuMs();
    scene.Frame();
    cachedMs += ThreadCpuMs() - start;
    cached += scene.Calls() - before;
    scene.SetCache(false);
    before = scene.Calls();
    start = ThreadCpuMs();
    scene.Frame();
    uncachedMs += ThreadCpuMs() - start;
    uncached += scene.Calls() - before;
    ++frames;
  }
  scene.SetCache(true);
  CorvaneBench::ForScale(state, "calls_per_frame_cached", double(cached) / double(frames));
  CorvaneBench::ForScale(state, "calls_per_frame_uncached", double(uncached) / double(frames));
  // The state cache avoids at least a quarter of the device calls, and pays
  // for its own checks.
  CorvaneBench::AtLeast(state, "cache_saves", 1.0 - double(cached) / double(uncached), 0.25);
  CorvaneBench::AtLeast(state, "uncached_vs_cached_time", uncachedMs / cachedMs, 1.0);
}

BENCHMARK(BM_EngineFrame_1000Renderables)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EngineVsRawDraws)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DeviceCallsWithAndWithoutCache)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
