// Menu framework benchmarks in the program on the null device, the demo main
// menu opened by the console demo "menusprite". The null device does no
// drawing, so the times are ours.
//
// Batch: 1,000 quads of the main menu's atlas through the sprite batch and
// one flush, against the same 1,000 quads drawn one at a time through the
// screen drawing (IScreenDraw, the GUI's immediate quads).
// "screen_draws_vs_batch": their time over the batch's (goal >= 5).
//
// Load: the demo main menu's sprite file read and parsed (SpriteFL2) against
// a plain read of the same file's lines. "load_vs_lines" (goal <= 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/Renderer.h"
#include "engine/render/TextureManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/ui/ScreenDraw.h"
#include "host/EngineHost.h"
#include "menuframework/MenuResource.h"
#include "menuframework/SpriteBatch.h"
#include "menuframework/SpriteFL2.h"

namespace {

using namespace Corvane;
using namespace FennickFramework;
using CorvaneBench::Clock;
using CorvaneBench::LoadLimit;
using CorvaneBench::Ms;
using Platform::D3D9::D3D9Call;

constexpr int kQuads = 1000;
Image* g_pImage = nullptr;
const std::string g_sSpriteFile = std::string(MENU_BENCH_DATA_DIR) + "/gui/flash/mainmenu.ttr2";

// 1,000 quads of 16 x 12 pixels in rows of 40, each showing a cell of the atlas.
std::vector<SpriteQuad> Quads() {
  std::vector<SpriteQuad> quads(kQuads);
  for (int i = 0; i < kQuads; ++i) {
    const float x = float(i % 40) * 18.0f, y = float(i / 40) * 14.0f;
    const float u = float(i % 8) / 8.0f, v = float(i / 8 % 8) / 8.0f;
    SpriteQuad& q = quads[size_t(i)];
    q.v[0] = {x, y, 0.5f, 0xFFFFFFFFu, u, v};
    q.v[1] = {x + 16.0f, y, 0.5f, 0xFFFFFFFFu, u + 0.125f, v};
    q.v[2] = {x, y + 12.0f, 0.5f, 0xFFFFFFFFu, u, v + 0.125f};
    q.v[3] = {x + 16.0f, y + 12.0f, 0.5f, 0xFFFFFFFFu, u + 0.125f, v + 0.125f};
  }
  return quads;
}

uint64_t DrawCalls(Platform::D3D9::IDirect3DDevice9* device) {
  return device->GetCallCount(D3D9Call::DrawPrimitive) + device->GetCallCount(D3D9Call::DrawIndexedPrimitive);
}

void BM_SpriteBatchVsScreenDraws(benchmark::State& state) {
  auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
  Platform::D3D9::IDirect3DDevice9* device = renderer ? renderer->GetDevice() : nullptr;
  TextureManager* textures = TextureManager::Get();
  BaseTexture* texture = textures ? ptr_cast<BaseTexture>(textures->FindById(g_pImage->m_iTextureId)) : nullptr;
  if (!device || !texture) {
    state.SkipWithError("no device or no atlas texture");
    return;
  }
  const std::vector<SpriteQuad> quads = Quads();
  SpriteBatch* batch = SpriteBatch::GetInstance();
  IScreenDraw* draw = GetScreenDraw();
  double batchMs = 0.0, screenMs = 0.0;
  uint64_t batchDraws = 0, screenDraws = 0;
  for (auto _ : state) {
    renderer->ResetStates(false);
    device->BeginScene();
    const uint64_t before = DrawCalls(device);
    Clock::time_point start = Clock::now();
    for (const SpriteQuad& quad : quads) {
      batch->AddToBatch(BLEND_DEFAULT, g_pImage->m_iTextureId);
      batch->AddQuad(quad, false, Color());
    }
    batch->Flush();
    batchMs += Ms(start);
    const uint64_t between = DrawCalls(device);
    start = Clock::now();
    for (const SpriteQuad& quad : quads) {
      draw->SelectShader(true);
      draw->SetTexture(texture);
      draw->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
      draw->Begin(IScreenDraw::TRIANGLE_STRIP);
      for (const SpriteVertex& v : quad.v) draw->Vertex(v.x, v.y, v.z, v.u, v.v);
      draw->End();
    }
    screenMs += Ms(start);
    batchDraws = between - before;
    screenDraws = DrawCalls(device) - between;
    device->EndScene();
  }
  state.counters["batch_draws"] = double(batchDraws);
  state.counters["screen_draws"] = double(screenDraws);
  state.counters["screen_draws_vs_batch"] = batchMs > 0.0 ? screenMs / batchMs : 0.0;
}
BENCHMARK(BM_SpriteBatchVsScreenDraws)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_MainMenuLoadVsLines(benchmark::State& state) {
  double loadMs = 0.0, linesMs = 0.0;
  size_t lines = 0;
  uint32_t items = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    {
      std::ifstream in(g_sSpriteFile, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SpriteFL2 sprite;
      if (!sprite.LoadFromMemory(bytes, g_sSpriteFile)) state.SkipWithError(sprite.GetError().c_str());
      items = sprite.GetItemCount();
    }
    loadMs += Ms(start);
    start = Clock::now();
    {
      std::ifstream in(g_sSpriteFile);
      std::string line;
      lines = 0;
      while (std::getline(in, line)) lines += line.empty() ? 0 : 1;
    }
    linesMs += Ms(start);
  }
  state.counters["items"] = double(items);
  state.counters["lines"] = double(lines);
  state.counters["load_vs_lines"] = linesMs > 0.0 ? loadMs / linesMs : 0.0;
}
BENCHMARK(BM_MainMenuLoadVsLines)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options;
  options.dataDir = MENU_BENCH_DATA_DIR;
  options.openGL = false;
  options.frames = 20000;
  options.script = "gScriptManager.Run('menusprite')";
  CorvaneTest::BusyWatch busy;
  const LoadLimit load;
  bool ran = false;
  options.onFrame = [&](uint64_t frame) {
    auto found = GetImageRegistry().find("gui/Flash/MainMenu");
    g_pImage = found == GetImageRegistry().end() ? nullptr : dynamic_cast<Image*>(found->second);
    // The atlas reaches the device a few frames after its load.
    const bool quiet = busy.QuietFor(frame, 5);
    if (!g_pImage || g_pImage->m_iTextureId < 0 || !quiet) return load.Waiting();
    benchmark::RunSpecifiedBenchmarks();
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "the demo main menu never loaded\n");
    return 1;
  }
  return 0;
}
