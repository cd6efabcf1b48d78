// The HUD's frame in the demo mission on the null device (started with the
// switch); the null device does no drawing, so the times are ours.
//
// A HUD frame: the four player panels (the three teammates' slots filled),
// the minimap with 100 edge markers (its own drawing, then its edge markers
// for 100 targets round the player) and the objectives panel, against the
// same quads, recorded from one such frame, pushed straight into the sprite
// batch and flushed. "hud_vs_batch" (goal <= 1.3); "allocations_per_frame"
// of the HUD frame (goal 0).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "AllocationCount.h"
#include "BenchClock.h"
#include "engine/foundation/Math.h"
#include "engine/render/BaseTexture.h"
#include "engine/resources/GameCamera.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/characters/Character.h"
#include "game/menus/GUIMinimap.h"
#include "game/menus/GUIObjectives.h"
#include "game/menus/GUIPlayer.h"
#include "game/menus/GameGUI.h"
#include "host/EngineHost.h"
#include "menuframework/SpriteBatch.h"

namespace {

using namespace Corvane;
using namespace FennickFramework;
using CorvaneBench::Clock;
using CorvaneBench::LoadLimit;
using CorvaneBench::Ms;

constexpr int kMarkers = 100;

// The quads a frame draws, with their texture and colour: triangle pairs and
// strips of four corners (top-left, top-right, bottom-left, bottom-right).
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
  void SetTexture(BaseTexture* texture) override { m_iTexture = texture ? texture->GetSerial() : -1; }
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
    if (m_iPrimitive == TRIANGLE_STRIP && n >= 4 && n % 2 == 0) Add(n - 4, n - 3, n - 2, n - 1);
  }
  void End() override {}
  std::vector<Quad> quads;

 private:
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

// One HUD frame as GameGUI draws its panels, with the minimap's 100 markers.
void HudFrame(GameGUI* gui, Game* game) {
  for (uint32_t k = 0; k < 4; ++k) gui->GetPlayerHud(k)->Render();
  gui->GetMinimap()->Render();
  GameCamera* camera = game->GetGameCamera();
  Character* local = LocalCharacter(game);
  if (camera && local) {
    const Matrix viewProjection = MatrixMultiply(camera->GetViewMatrix(), camera->GetProjectionMatrix());
    GUIMinimap::Minimap::DrawEdgeMarkers(viewProjection, local->GetPos(), g_aMarkers, 48.0f, 64.0f);
  }
  gui->GetObjectivesPanel()->Render();
}

void BM_HudFrameVsBatch(benchmark::State& state) {
  Game* game = Game::Get();
  GameGUI* gui = GameGUI::Get();
  Character* local = game ? LocalCharacter(game) : nullptr;
  if (!gui || !local) {
    state.SkipWithError("no HUD in play");
    return;
  }
  MakeMarkers(local->GetPos());
  // A first frame fills the caches (glyphs, layouts), the second is recorded.
  HudFrame(gui, game);
  std::vector<QuadRecorder::Quad> quads;
  {
    QuadRecorder recorder;
    HudFrame(gui, game);
    quads = recorder.quads;
  }
  SpriteBatch* batch = SpriteBatch::GetInstance();
  double hudMs = 0.0, batchMs = 0.0;
  uint64_t allocations = 0, frames = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const uint64_t before = g_uThreadNewCount;
    HudFrame(gui, game);
    allocations += g_uThreadNewCount - before;
    hudMs += Ms(start);
    ++frames;
    start = Clock::now();
    for (const QuadRecorder::Quad& q : quads) {
      batch->AddToBatch(BLEND_DEFAULT, q.texture);
      batch->AddQuad(q.quad, false, q.color);
    }
    batch->Flush();
    batchMs += Ms(start);
  }
  state.counters["quads"] = double(quads.size());
  state.counters["hud_vs_batch"] = batchMs > 0.0 ? hudMs / batchMs : 0.0;
  state.counters["allocations_per_frame"] =
      kAllocationsCounted && frames ? double(allocations) / double(frames) : 0.0;
}
BENCHMARK(BM_HudFrameVsBatch)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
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
    if (frame < readyFrame + 30) return true;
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
  return 0;
}
