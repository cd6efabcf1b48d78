// The game renderer's frame on the null device, through the program's lists
// on the demo data: the shadow demo scene (its floor and box with the game
// material, "SunLight" and camera) at the highest graphics quality.
// The null device does no drawing, so the time is the engine's and the game's.
//
// Read, all in the same run:
//  - "game_vs_engine": the game frame (shadow maps, depth pre-pass, the
//    stencil passes, billboards) over the engine's default frame of the same
//    scene, frames alternating, the median of the pairs' ratios;
//  - "shadow_share": the median share of the game frame spent drawing the
//    shadow maps.
// Both are timed by the main thread's CPU clock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/app/RendererTalvor.h"
#include "host/EngineHost.h"

namespace {

using namespace Corvane;
using CorvaneBench::ThreadCpuMs;

RendererTalvor* g_pRenderer = nullptr;

// One frame's drawing between the device's scene calls: the game frame or the engine's.
void DrawFrame(bool game) {
  Platform::D3D9::IDirect3DDevice9* device = g_pRenderer->GetDevice();
  g_pRenderer->ResetStates(false);
  device->BeginScene();
  if (game)
    g_pRenderer->RenderFrame();
  else
    g_pRenderer->Renderer::RenderFrame();
  device->EndScene();
}

void BM_GameFrameVsEngineFrame(benchmark::State& state) {
  CorvaneBench::SideBySide sides;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    DrawFrame(true);
    const double game = ThreadCpuMs() - start;
    start = ThreadCpuMs();
    DrawFrame(false);
    sides.Add(game, ThreadCpuMs() - start);
  }
  CorvaneBench::ForScale(state, "engine_frame_ms", CorvaneBench::Median(sides.second), " ms");
  // The game frame draws the scene about five times (three shadow maps, the
  // depth pre-pass, the colour pass); six leaves one more for the rest.
  CorvaneBench::AtMost(state, "game_vs_engine", sides.Ratio(), 6.0);
}

void BM_ShadowShareOfTheGameFrame(benchmark::State& state) {
  std::vector<double> shares;
  Platform::D3D9::IDirect3DDevice9* device = g_pRenderer->GetDevice();
  for (auto _ : state) {
    double start = ThreadCpuMs();
    DrawFrame(true);
    const double frame = ThreadCpuMs() - start;
    g_pRenderer->ResetStates(false);
    device->BeginScene();
    start = ThreadCpuMs();
    g_pRenderer->RenderShadowmaps();
    const double shadow = ThreadCpuMs() - start;
    device->EndScene();
    if (frame > 0.0) shares.push_back(shadow / frame);
  }
  // Three shadow maps of about five scene passes.
  CorvaneBench::AtMost(state, "shadow_share", CorvaneBench::Median(shares), 0.7);
}

BENCHMARK(BM_GameFrameVsEngineFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ShadowShareOfTheGameFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);

const char* kScript = "gConfig.GfxQuality = 4; gScriptManager.Run('shadows')";

bool SceneReady() {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  Entity* camera = scene ? scene->GetActiveCamera() : nullptr;
  RendererTalvor* renderer = RendererTalvor::Get();
  if (!camera || std::strcmp(camera->GetName().c_str(), "shadowEye") != 0 || !renderer) return false;
  for (uint32_t i = 0; i < 3; ++i)
    if (!renderer->GetShadowMap(i) || !renderer->GetShadowMap(i)->IsCreated()) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options;
  options.dataDir = GAME_BENCH_DATA_DIR;
  options.openGL = false;
  options.frames = 20000;
  options.script = kScript;
  uint64_t readyFrame = 0, busyFrame = 0;
  bool ran = false;
  options.onFrame = [&](uint64_t frame) {
    if (!readyFrame && SceneReady()) readyFrame = frame;
    if (CorvaneTest::EngineBusy()) busyFrame = frame;
    if (!readyFrame || frame < readyFrame + 10 || frame < busyFrame + 5) return true;
    g_pRenderer = RendererTalvor::Get();
    benchmark::RunSpecifiedBenchmarks();
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "the shadow demo never became ready\n");
    return 1;
  }
  return 0;
}
