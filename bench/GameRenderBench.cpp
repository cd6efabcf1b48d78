// The game renderer's frame on the null device, through the program's lists
// on the demo data: the shadow demo scene (its floor and box with the game
// material, "SunLight" and camera) at the highest graphics quality.
// The null device does no drawing, so the time is the engine's and the game's.
//
// Read, all in the same run:
//  - "game_vs_engine": the game frame (shadow maps, depth pre-pass, the
//    stencil passes, billboards) over the engine's default frame of the same
//    scene, frames alternating;
//  - "shadow_share": the share of the game frame spent drawing the shadow maps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "BenchClock.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/app/RendererTalvor.h"
#include "host/EngineHost.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::Ms;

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
  double gameMs = 0.0, engineMs = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    DrawFrame(true);
    gameMs += Ms(start);
    start = Clock::now();
    DrawFrame(false);
    engineMs += Ms(start);
  }
  state.counters["game_vs_engine"] = gameMs / engineMs;
}

void BM_ShadowShareOfTheGameFrame(benchmark::State& state) {
  double frameMs = 0.0, shadowMs = 0.0;
  Platform::D3D9::IDirect3DDevice9* device = g_pRenderer->GetDevice();
  for (auto _ : state) {
    auto start = Clock::now();
    DrawFrame(true);
    frameMs += Ms(start);
    g_pRenderer->ResetStates(false);
    device->BeginScene();
    start = Clock::now();
    g_pRenderer->RenderShadowmaps();
    shadowMs += Ms(start);
    device->EndScene();
  }
  state.counters["shadow_share"] = shadowMs / frameMs;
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
