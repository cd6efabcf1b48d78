// Menu framework benchmarks in the program on the null device, on the demo
// main menu loaded through the menus' registries, then shown by the console
// demo "menusprite". The null device does no drawing, so the times are ours.
//
// Batch: 1,000 quads of the main menu's atlas through the sprite batch and
// one flush, against the same 1,000 quads drawn one at a time through the
// screen drawing (IScreenDraw, the GUI's immediate quads).
// "screen_draws_vs_batch": their median round over the batch's (goal >= 5).
//
// Load: the demo main menu asked of the menus' registry as the menus ask for
// it, the sprite file read and parsed and its atlas PNG loaded into its
// texture through the image registry, against a plain read of the sprite
// file's lines. Each load starts from empty registries and an unloaded atlas
// texture (made so over the frames before it); medians of the loads by the
// wall clock. The menus' host waits for the atlas, so it decodes it on its own
// thread rather than handing it to a loading thread. "load_vs_lines" (goal <= 3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/Texture.h"
#include "engine/render/Renderer.h"
#include "engine/render/TextureManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/script/ScriptManager.h"
#include "engine/ui/GUI.h"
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
using CorvaneBench::Median;
using CorvaneBench::Ms;
using Platform::D3D9::D3D9Call;

constexpr int kQuads = 1000;
constexpr size_t kLoads = 30;
constexpr const char* kSprite = "gui/Flash/MainMenu";
// The texture the menus' host loads the atlas PNG into.
constexpr const char* kAtlasTexture = "_gui/gui/Flash/MainMenu.png";
Image* g_pImage = nullptr;
const std::string g_sSpriteFile = std::string(MENU_BENCH_DATA_DIR) + "/gui/flash/mainmenu.ttr2";
// Per load, in ms: the registry load and the plain read of the lines.
std::vector<double> g_aLoadMs, g_aLinesMs;
// The atlas's part of each load.
std::vector<double> g_aAtlasMs;
size_t g_uLines = 0;
uint32_t g_uItems = 0;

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
  // Each side's time in every round, which side goes first alternating: a
  // stall of the shared machine lands in one round, not in the ratio.
  std::vector<double> batchRounds, screenRounds;
  uint64_t batchDraws = 0, screenDraws = 0;
  const auto drawBatch = [&] {
    const uint64_t before = DrawCalls(device);
    const Clock::time_point start = Clock::now();
    for (const SpriteQuad& quad : quads) {
      batch->AddToBatch(BLEND_DEFAULT, g_pImage->m_iTextureId);
      batch->AddQuad(quad, false, Color());
    }
    batch->Flush();
    batchRounds.push_back(Ms(start));
    batchDraws = DrawCalls(device) - before;
  };
  const auto drawScreen = [&] {
    const uint64_t before = DrawCalls(device);
    const Clock::time_point start = Clock::now();
    for (const SpriteQuad& quad : quads) {
      draw->SelectShader(true);
      draw->SetTexture(texture);
      draw->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
      draw->Begin(IScreenDraw::TRIANGLE_STRIP);
      for (const SpriteVertex& v : quad.v) draw->Vertex(v.x, v.y, v.z, v.u, v.v);
      draw->End();
    }
    screenRounds.push_back(Ms(start));
    screenDraws = DrawCalls(device) - before;
  };
  for (auto _ : state) {
    renderer->ResetStates(false);
    device->BeginScene();
    if (batchRounds.size() % 2 == 0) {
      drawBatch();
      drawScreen();
    } else {
      drawScreen();
      drawBatch();
    }
    device->EndScene();
  }
  // The device takes every draw (inside its scene); the batch's one flush of
  // one atlas is one draw, the screen drawing's one a quad.
  CorvaneBench::AtMost(state, "batch_draws", double(batchDraws), 1.0);
  CorvaneBench::AtLeast(state, "screen_draws", double(screenDraws), double(quads.size()));
  const double batchMedian = Median(batchRounds), screenMedian = Median(screenRounds);
  CorvaneBench::ForScale(state, "screen_draws_ms", screenMedian, " ms");
  CorvaneBench::AtLeast(state, "screen_draws_vs_batch", batchMedian > 0.0 ? screenMedian / batchMedian : 0.0, 5.0);
}
BENCHMARK(BM_SpriteBatchVsScreenDraws)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_MainMenuLoadVsLines(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_aLoadMs.size());
  if (g_aLoadMs.size() < kLoads) {
    state.SkipWithError("the loads did not all run");
    return;
  }
  const double load = Median(g_aLoadMs), lines = Median(g_aLinesMs);
  CorvaneBench::ForScale(state, "loads", double(g_aLoadMs.size()));
  CorvaneBench::ForScale(state, "items", double(g_uItems));
  CorvaneBench::ForScale(state, "lines", double(g_uLines));
  CorvaneBench::ForScale(state, "load_ms", load, " ms");
  CorvaneBench::ForScale(state, "atlas_ms", Median(g_aAtlasMs), " ms");
  CorvaneBench::ForScale(state, "lines_ms", lines, " ms");
  CorvaneBench::AtMost(state, "load_vs_lines", lines > 0.0 ? load / lines : 0.0, 3.0);
}
BENCHMARK(BM_MainMenuLoadVsLines)->Iterations(1);

Texture* AtlasTexture() {
  TextureManager* textures = TextureManager::Get();
  return textures ? ptr_cast<Texture>(textures->Find(kAtlasTexture)) : nullptr;
}

// Empties the registries and unloads the atlas's texture, so that the next
// load reads and decodes its PNG again; true once it is unloaded.
bool Unloaded() {
  ClearRegistries();
  g_pImage = nullptr;
  Texture* texture = AtlasTexture();
  if (!texture) return true;
  if (texture->GetLoadingState() == LS_LOADED) {
    // Kept loaded, the texture manager would load it again by itself.
    texture->SetKeepLoaded(false);
    texture->Unload();
  }
  return texture->GetLoadingState() == LS_NONE;
}

// One timed load and read of the lines; false (and a message) when the load failed.
bool LoadOnce() {
  // The sprite's load asks the image registry for its atlas first: the two
  // asked for one after the other are the same load, timed in two parts.
  Clock::time_point start = Clock::now();
  GetResource(GetImageRegistry(), "IMAGE", kSprite);
  const double atlasMs = Ms(start);
  start = Clock::now();
  auto* sprite = dynamic_cast<SpriteFL2*>(GetResource(GetResourceMap(), "SPRITEFL2", kSprite));
  const double spriteMs = Ms(start);
  Image* image = sprite ? sprite->GetImage() : nullptr;
  if (!sprite || !sprite->GetError().empty() || !image || image->m_iTextureId < 0) {
    std::fprintf(stderr, "the demo main menu did not load: %s\n", sprite ? sprite->GetError().c_str() : "no sprite");
    return false;
  }
  g_uItems = sprite->GetItemCount();
  g_pImage = image;
  start = Clock::now();
  {
    std::ifstream in(g_sSpriteFile);
    std::string line;
    g_uLines = 0;
    while (std::getline(in, line)) g_uLines += line.empty() ? 0 : 1;
  }
  g_aLinesMs.push_back(Ms(start));
  g_aAtlasMs.push_back(atlasMs);
  g_aLoadMs.push_back(atlasMs + spriteMs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options;
  options.dataDir = MENU_BENCH_DATA_DIR;
  options.openGL = false;
  options.frames = 200000;
  CorvaneTest::BusyWatch busy;
  const LoadLimit load;
  bool ran = false, failed = false, unloading = true, demo = false;
  options.onFrame = [&](uint64_t frame) {
    const bool quiet = busy.QuietFor(frame, 5);
    if (g_aLoadMs.size() < kLoads) {
      // Each load from an unloaded atlas, once nothing else loads.
      if (unloading) {
        if (Unloaded() && quiet) unloading = false;
        return load.Waiting();
      }
      if (!LoadOnce()) {
        failed = true;
        return false;
      }
      unloading = g_aLoadMs.size() < kLoads;
      return load.Waiting();
    }
    // Then the console demo draws the loaded menu, so that the atlas and the
    // menus' shaders reach the device before the batch is timed.
    if (!demo) {
      demo = true;
      busy.lastBusy = frame;
      if (ScriptManager* scripts = ScriptManager::Get())
        scripts->RunString("gScriptManager.Run('menusprite')", nullptr, 0, 0.0f);
      return load.Waiting();
    }
    GUI* gui = GUI::Get();
    const bool shown = gui && gui->GetRootScreen() && gui->GetRootScreen()->FindChild("menusprite", false);
    if (!shown || !g_pImage || g_pImage->m_iTextureId < 0 || !quiet) return load.Waiting();
    benchmark::RunSpecifiedBenchmarks();
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, failed ? "the benchmarks did not run\n" : "the demo main menu never loaded\n");
    return 1;
  }
  return 0;
}
