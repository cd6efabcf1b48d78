// The HUD's frame in the demo mission on the null device (started with the
// switch); the null device does no drawing, so the times are ours.
//
// A HUD frame: the four player panels (the three teammates' slots filled),
// the minimap with 100 edge markers (its own drawing, then its edge markers
// for 100 targets round the player) and the objectives panel, against the
// same quads, recorded from one such frame, pushed straight into the sprite
// batch and flushed, each inside the device's scene. "hud_vs_batch", the
// ratio of the two sides' median frames (goal <= 1.3); "allocations_per_frame"
// of the HUD frame (goal 0); "hud_flushes", the HUD's batch flushes a frame;
// "hud_device_draws" and "batch_device_draws", the device's draws a frame of
// either side (both must draw).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "AllocationCount.h"
#include "BenchClock.h"
#include "engine/foundation/Math.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/TextureManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/GameCamera.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/characters/Character.h"
#include "game/menus/GUIMinimap.h"
#include "game/menus/GUIObjectives.h"
#include "game/menus/GUIPlayer.h"
#include "game/menus/GameGUI.h"
#include "game/menus/HudBatch.h"
#include "host/EngineHost.h"
#include "menuframework/SpriteBatch.h"

namespace {

using namespace Corvane;
using namespace FennickFramework;
using CorvaneBench::Clock;
using CorvaneBench::LoadLimit;
using CorvaneBench::Median;
using CorvaneBench::Ms;

constexpr int kMarkers = 100;
constexpr double kRatioGoal = 1.3;
constexpr double kAllocationsGoal = 0.0;
// The last run's figures, printed beside their goals at the end.
double g_fRatio = -1.0, g_fAllocations = -1.0;

// The quads a frame draws, with their texture and colour, in the sprite
// batch's corner order (top-left, top-right, bottom-left, bottom-right): each
// six vertices of a triangle list, and each four of a strip that make two
// whole triangles (the degenerate joins of a strip are no quads).
class QuadRecorder : public IScreenDraw {
 public:
  struct Quad {
    int32_t texture;
    Color color;
    SpriteQuad quad;
  };
  QuadRecorder() { m_pPrevious = SetScreenDraw(this); }
  ~QuadRecorder() override { SetScreenDraw(m_pPrevious); }
  void SelectShader(bool) override {}
  void SetTexture(BaseTexture* texture) override {
    const int32_t serial = texture ? texture->GetSerial() : -1;
    if (serial != m_iTexture) ++binds;
    m_iTexture = serial;
  }
  void SetColor(float r, float g, float b, float a) override { m_Color = Color(a, r, g, b); }
  void Begin(int32_t primitive) override {
    m_iPrimitive = primitive;
    m_aVertices.clear();
  }
  void Vertex(float x, float y, float z, float u, float v) override {
    SpriteVertex vertex;
    vertex.x = x, vertex.y = y, vertex.z = z, vertex.u = u, vertex.v = v;
    m_aVertices.push_back(vertex);
    const size_t n = m_aVertices.size();
    if (m_iPrimitive == TRIANGLES && n % 6 == 0) Add(n - 6, n - 5, n - 4, n - 1);
  }
  void End() override {
    if (m_iPrimitive != TRIANGLE_STRIP) return;
    for (size_t i = 0; i + 4 <= m_aVertices.size();) {
      if (Distinct(i, i + 1, i + 2) && Distinct(i + 1, i + 2, i + 3)) {
        Add(i, i + 1, i + 2, i + 3);
        i += 4;
      } else {
        ++i;
      }
    }
  }
  std::vector<Quad> quads;
  // Changes of the bound texture.
  uint32_t binds = 0;

 private:
  bool Same(size_t a, size_t b) const {
    return m_aVertices[a].x == m_aVertices[b].x && m_aVertices[a].y == m_aVertices[b].y;
  }
  bool Distinct(size_t a, size_t b, size_t c) const { return !Same(a, b) && !Same(b, c) && !Same(a, c); }
  void Add(size_t tl, size_t tr, size_t bl, size_t br) {
    Quad q{m_iTexture, m_Color, {}};
    q.quad.v[0] = m_aVertices[tl], q.quad.v[1] = m_aVertices[tr], q.quad.v[2] = m_aVertices[bl];
    q.quad.v[3] = m_aVertices[br];
    quads.push_back(q);
  }
  IScreenDraw* m_pPrevious = nullptr;
  int32_t m_iTexture = -1;
  Color m_Color;
  int32_t m_iPrimitive = TRIANGLES;
  std::vector<SpriteVertex> m_aVertices;
};

// 100 targets on a ring round the player, most of them out of view.
std::vector<MinimapMarker> g_aMarkers;
void MakeMarkers(const Vector3& around) {
  g_aMarkers.clear();
  for (int i = 0; i < kMarkers; ++i) {
    MinimapMarker marker;
    const float angle = float(i) * 6.2831853f / kMarkers;
    const float distance = 20.0f + float(i % 5) * 40.0f;
    marker.kind = uint32_t(i % 4 + (i % 3 == 0 ? 32 : 0));
    marker.position = Vector3(around.x + std::cos(angle) * distance, around.y, around.z + std::sin(angle) * distance);
    marker.colour = Vector4(1, i % 2 ? 1.0f : 0.0f, 0, 1);
    marker.progress = i % 2 ? float(i) / kMarkers : -1.0f;
    g_aMarkers.push_back(marker);
  }
}

Character* LocalCharacter(Game* game) {
  return dynamic_cast<Character*>(game->GetSlot(game->GetLocalSlotIndex()).GetCharacter());
}

// One HUD frame as GameGUI draws its panels (one after another, in one HUD
// batch), with the minimap's 100 markers drawn with the minimap, as the
// minimap draws its own.
void HudFrame(GameGUI* gui, Game* game) {
  const HudBatch panels;
  for (uint32_t k = 0; k < 4; ++k) gui->GetPlayerHud(k)->Render();
  {
    const HudBatch minimap;
    gui->GetMinimap()->Render();
    GameCamera* camera = game->GetGameCamera();
    Character* local = LocalCharacter(game);
    if (camera && local) {
      const Matrix viewProjection = MatrixMultiply(camera->GetViewMatrix(), camera->GetProjectionMatrix());
      GUIMinimap::Minimap::DrawEdgeMarkers(viewProjection, local->GetPos(), g_aMarkers, 48.0f, 64.0f);
    }
  }
  gui->GetObjectivesPanel()->Render();
}

// The device's scene round what it draws: a draw outside one is refused (and logged).
template <class Draw>
double InScene(Platform::D3D9::IDirect3DDevice9* device, Draw draw) {
  if (device) device->BeginScene();
  const Clock::time_point start = Clock::now();
  draw();
  const double ms = Ms(start);
  if (device) device->EndScene();
  return ms;
}

void BM_HudFrameVsBatch(benchmark::State& state) {
  Game* game = Game::Get();
  GameGUI* gui = GameGUI::Get();
  Character* local = game ? LocalCharacter(game) : nullptr;
  auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
  Platform::D3D9::IDirect3DDevice9* device = renderer ? renderer->GetDevice() : nullptr;
  if (!gui || !local || !device) {
    state.SkipWithError("no HUD in play");
    return;
  }
  MakeMarkers(local->GetPos());
  // A first frame fills the caches (glyphs, layouts), the second is recorded.
  InScene(device, [&] { HudFrame(gui, game); });
  std::vector<QuadRecorder::Quad> quads;
  uint32_t hudBinds = 0;
  {
    QuadRecorder recorder;
    InScene(device, [&] { HudFrame(gui, game); });
    quads = recorder.quads;
    hudBinds = recorder.binds;
  }
  // The reference binds the same textures: every one the HUD drew with is filed.
  TextureManager* textures = TextureManager::Get();
  for (const QuadRecorder::Quad& q : quads)
    if (q.texture >= 0 && !(textures && textures->FindById(q.texture))) {
      state.SkipWithError("a texture the HUD drew with is not in the texture manager");
      return;
    }
  SpriteBatch* batch = SpriteBatch::GetInstance();
  std::vector<double> hudMs, batchMs;
  uint64_t allocations = 0, frames = 0, hudFlushes = 0, hudDeviceDraws = 0, batchDeviceDraws = 0;
  uint32_t batchDraws = 0;
  for (auto _ : state) {
    const uint64_t before = g_uThreadNewCount;
    const uint64_t flushes = HudBatch::GetFlushCount();
    const uint64_t draws = device->GetDrawCallCount();
    const double ms = InScene(device, [&] { HudFrame(gui, game); });
    // Counted before the list of times grows.
    allocations += g_uThreadNewCount - before;
    hudMs.push_back(ms);
    hudFlushes += HudBatch::GetFlushCount() - flushes;
    hudDeviceDraws += device->GetDrawCallCount() - draws;
    ++frames;
    const uint64_t batchDrawsBefore = device->GetDrawCallCount();
    batchMs.push_back(InScene(device, [&] {
      for (const QuadRecorder::Quad& q : quads) {
        batch->AddToBatch(BLEND_DEFAULT, q.texture);
        batch->AddQuad(q.quad, false, q.color);
      }
      batch->Flush();
    }));
    batchDraws = batch->GetLastFlushDraws();
    batchDeviceDraws += device->GetDrawCallCount() - batchDrawsBefore;
  }
  if (frames && (!hudDeviceDraws || !batchDeviceDraws)) {
    state.SkipWithError("a side drew nothing on the device");
    return;
  }
  // Medians of the frames: the machine is shared, so a few frames stall on either side.
  const double hud = Median(hudMs), reference = Median(batchMs);
  state.counters["quads"] = double(quads.size());
  state.counters["hud_binds"] = double(hudBinds);
  state.counters["batch_draws"] = double(batchDraws);
  state.counters["hud_us"] = hud * 1e3;
  state.counters["batch_us"] = reference * 1e3;
  state.counters["hud_vs_batch"] = reference > 0.0 ? hud / reference : 0.0;
  state.counters["hud_device_draws"] = frames ? double(hudDeviceDraws) / double(frames) : 0.0;
  state.counters["batch_device_draws"] = frames ? double(batchDeviceDraws) / double(frames) : 0.0;
  state.counters["hud_flushes"] = frames ? double(hudFlushes) / double(frames) : 0.0;
  state.counters["allocations_per_frame"] =
      kAllocationsCounted && frames ? double(allocations) / double(frames) : 0.0;
  g_fRatio = reference > 0.0 ? hud / reference : -1.0;
  g_fAllocations = kAllocationsCounted && frames ? double(allocations) / double(frames) : -1.0;
}
BENCHMARK(BM_HudFrameVsBatch)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // With HUD_BENCH_UNBATCHED set the HUD draws vertex by vertex, for comparison.
  if (std::getenv("HUD_BENCH_UNBATCHED")) HudBatch::SetEnabled(false);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(HUD_BENCH_DATA_DIR, 200000);
  const LoadLimit load;
  uint64_t readyFrame = 0;
  bool ran = false;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    GameGUI* gui = GameGUI::Get();
    if (!game || !gui || game->GetState() != GS_GAME || !game->IsMapReady() || !LocalCharacter(game))
      return load.Waiting();
    if (!readyFrame) {
      readyFrame = frame;
      // The three other slots of the local player's team: four panels.
      for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
        if (i == game->GetLocalSlotIndex()) continue;
        game->GetSlot(i).uCreatureType = uint8_t(i % 4);
        game->GetSlot(i).iTeam = game->GetSlot(game->GetLocalSlotIndex()).iTeam;
      }
    }
    // The panels attach in the next GUI update; the mission settles a moment.
    // The sprite batch's buffers are made by the renderer between frames: a
    // quad flushed in these frames has them ready for the reference.
    if (frame < readyFrame + 30) {
      auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
      if (Platform::D3D9::IDirect3DDevice9* device = renderer ? renderer->GetDevice() : nullptr) {
        SpriteBatch* batch = SpriteBatch::GetInstance();
        InScene(device, [&] {
          batch->AddToBatch(BLEND_DEFAULT, -1);
          batch->AddQuad(SpriteQuad(), false, Color());
          batch->Flush();
        });
      }
      return true;
    }
    benchmark::RunSpecifiedBenchmarks();
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "the demo mission never came into play\n");
    return 1;
  }
  if (g_fRatio >= 0.0)
    std::printf("  HUD frame / the same quads into the batch: %.2fx (goal <= %.1fx: %s)\n", g_fRatio, kRatioGoal,
                g_fRatio <= kRatioGoal ? "met" : "NOT met");
  if (g_fAllocations >= 0.0)
    std::printf("  allocations per HUD frame: %.4f (goal %.0f: %s)\n", g_fAllocations, kAllocationsGoal,
                g_fAllocations <= kAllocationsGoal ? "met" : "NOT met");
  else
    std::printf("  allocations per HUD frame: not counted in this build (goal %.0f)\n", kAllocationsGoal);
  return 0;
}
