// Decals and the post process, each against a plain reference in the same run.
//
// "gather_vs_plain": gathering a decal's triangles near a point of a
// 20,000-triangle grid (FiredDecal::GatherTriangles, as Generate runs it)
// against a plain loop testing every triangle with TriangleNearPoint (goal
// <= 1.2).
//
// In the demo mission on the null device, through the program's lists:
// "decals_vs_quads": 100 decals on a barrel drawn by FiredDecal::Render
// (their indices through the shoot manager's ring) against 100 plain quads
// of the same material in immediate batches, sharing the material's set-up
// as the decals' run shares it, each with what a decal needs of its own as
// well (a world matrix, and its alpha, colours, colour mask and box in the
// material's registers) (goal <= 1.3, the median of the rounds' ratios), main-thread time
// of the calls, measured once both sides reach the device ("decal_draws" and
// "quad_draws": the device's draws of a round's side, the fewest of any
// round; "decal_key_choices": the most shader-key choices of the decals'
// material in a round, drawn as the render scene walks them, so one per run of
// them; DECAL_BENCH_APPLY_RUNS=0 draws every decal with its whole set-up,
// for a comparison). "cc_vs_off": the whole frame with colour correction held on
// against the same frame with it off, in alternating blocks, in main-thread
// CPU time (the null device draws on the main thread) (goal
// <= 1.05: the lookup volume is rebuilt only on change; "lookup_builds" counts
// its fills over the on blocks, one per switch; "frames_as_asked" is the share
// of measured frames whose switch was still as the block set it;
// "cc_vs_off_wall" is the same by the wall clock, for information).
//
// On the OpenGL device (EGL surfaceless, llvmpipe), in the demo mission:
// "post_vs_off": the whole frame with bloom and colour correction on against
// the same frame with both off, in alternating blocks (goal <= 1.6).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/effects/BloodEffects.h"
#include "game/effects/FiredPostProcess.h"
#include "host/EngineHost.h"
#include "support/QuietCreatures.h"

namespace {

using namespace Corvane;
using CorvaneBench::AtLeast;
using CorvaneBench::AtMost;
using CorvaneBench::Clock;
using CorvaneBench::ForScale;
using CorvaneBench::ThreadCpuMs;
using CorvaneBench::LoadLimit;
using CorvaneBench::Median;
using CorvaneBench::Ms;

// ---------------------------------------------------------------- gathering

// A flat grid of 100 x 100 cells, two triangles each (20,000 triangles).
struct Grid {
  std::vector<Vector3> positions;
  std::vector<uint16_t> indices;
};

Grid MakeGrid() {
  Grid grid;
  constexpr uint32_t kCells = 100;
  for (uint32_t z = 0; z <= kCells; ++z)
    for (uint32_t x = 0; x <= kCells; ++x) grid.positions.push_back(Vector3(float(x) * 0.1f, 0.0f, float(z) * 0.1f));
  for (uint32_t z = 0; z < kCells; ++z)
    for (uint32_t x = 0; x < kCells; ++x) {
      const uint16_t a = uint16_t(z * (kCells + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + kCells + 1),
                     d = uint16_t(c + 1);
      grid.indices.insert(grid.indices.end(), {a, b, c, b, d, c});
    }
  return grid;
}

void BM_GatherVsPlainLoop(benchmark::State& state) {
  const Grid grid = MakeGrid();
  const uint32_t count = uint32_t(grid.indices.size());
  std::vector<uint16_t> out(3 * FiredDecal::SKIN_LIMIT);
  // A radius that takes a few hundred triangles, under the whole-mesh limit.
  const Vector3 centre(5.02f, 0.1f, 4.97f);
  const float radius = 0.6f;
  double gatherMs = 0.0, plainMs = 0.0;
  uint32_t gathered = 0, plain = 0;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    gathered = 0;
    FiredDecal::GatherTriangles(centre, radius, grid.positions.data(), uint32_t(grid.positions.size()),
                                grid.indices.data(), 0, count, FiredDecal::MESH_LIMIT, out.data(), gathered);
    benchmark::DoNotOptimize(out.data());
    gatherMs += ThreadCpuMs() - start;
    start = ThreadCpuMs();
    plain = 0;
    for (uint32_t i = 0; i + 2 < count; i += 3) {
      const uint16_t* t = &grid.indices[i];
      if (TriangleNearPoint(centre, grid.positions[t[0]], grid.positions[t[1]], grid.positions[t[2]], radius)) {
        out[3 * plain] = t[0], out[3 * plain + 1] = t[1], out[3 * plain + 2] = t[2];
        ++plain;
      }
    }
    benchmark::DoNotOptimize(out.data());
    plainMs += ThreadCpuMs() - start;
  }
  ForScale(state, "grid_triangles", double(count / 3));
  ForScale(state, "gathered", double(gathered));
  ForScale(state, "plain_found", double(plain));
  AtMost(state, "gather_vs_plain", plainMs > 0.0 ? gatherMs / plainMs : 0.0, 1.2);
}
BENCHMARK(BM_GatherVsPlainLoop)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// ---------------------------------------------------------------- in the program

constexpr int kDecals = 100;
// The decal material's per-object registers: vertex alpha and box, pixel colours, colour mask and box.
constexpr int32_t kVsAlpha = 26, kVsBox = 29, kPsColours = 6, kPsColourMask = 17, kPsBox = 16;
constexpr const char* kMaterial = "FX/Decals/Scorch";
constexpr int kDrawRounds = 400;
constexpr uint64_t kBlockFrames = 60;
constexpr int kBlocks = 20;  // half of them with colour correction on

struct ProgramResults {
  std::vector<double> decalsMs, quadsMs, ccOnMs, ccOffMs, ccOnWallMs, ccOffWallMs, postOnMs, postOffMs;
  uint32_t lookupBuilds = 0;
  uint32_t blockFramesHeld = 0;
  uint32_t triangles = 0;
  uint64_t decalDraws = ~uint64_t(0), quadDraws = ~uint64_t(0);
  uint64_t decalKeyChoices = 0;
} g_Results;

std::vector<FiredDecal*> g_aDecals;

bool PlaceDecals(Entity* barrel) {
  SceneManager* scenes = SceneManager::Get();
  Resource* material = MaterialManager::Get() ? MaterialManager::Get()->Find(kMaterial) : nullptr;
  if (!scenes || !material) return false;
  for (int i = 0; i < kDecals; ++i) {
    const std::string name = "ZTemp/_decal/bench_" + std::to_string(i);
    auto* decal = scenes->Create<FiredDecal>(name.c_str(), "");
    if (!decal) return false;
    decal->AddRef();
    decal->SetMaterial(material);
    SetProperty(Variant(0.5f), decal, "Radius");
    const float a = float(i) * 0.0628f;
    decal->SetPos(barrel->GetPos() + Vector3(0.5f * std::cos(a), 0.5f + 0.005f * float(i), 0.5f * std::sin(a)));
    // Past its fade-in, long before its fade-out: drawn at full alpha.
    decal->SetLifeTimes(1000.0f, 2000.0f, false);
    decal->SetProjectionTarget(barrel);
    g_aDecals.push_back(decal);
  }
  return true;
}

bool DecalsReady() {
  for (FiredDecal* decal : g_aDecals)
    if (!decal->IsInScene() || !decal->GetTriangleCount()) return false;
  auto* material = dynamic_cast<FiredMaterial*>(MaterialManager::Get()->Find(kMaterial));
  if (!material) return false;
  Resource::Touch(material);
  return material->isReady();
}

// The device's draws of each side of a round.
struct RoundDraws {
  uint64_t decals = 0, quads = 0;
  uint64_t keyChoices = 0;
};

// One round: the 100 decals, then 100 quads of the same material; their times
// are kept when measured.
RoundDraws DrawRound(Platform::D3D9::IDirect3DDevice9* device, bool measured) {
  auto* material = dynamic_cast<Material*>(MaterialManager::Get()->Find(kMaterial));
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  RendererTalvor* renderer = RendererTalvor::Get();
  renderer->ResetStates(false);
  // The decals' render pass, as the renderer sets it for them.
  const int32_t mask = renderer->GetPassMask();
  renderer->SetPassMask(int32_t(FiredDecal::RENDER_MASK));
  device->BeginScene();
  // Both sides inside a walk, as the render scene draws its renderables.
  renderer->SetInSceneWalk(true);
  static const bool runs = !std::getenv("DECAL_BENCH_APPLY_RUNS") || std::atoi(std::getenv("DECAL_BENCH_APPLY_RUNS")) != 0;
  renderer->SetApplyRuns(runs);
  RoundDraws draws;
  auto* fired = dynamic_cast<FiredMaterial*>(material);
  const uint64_t choices = fired ? fired->GetKeyChoiceCount() : 0;
  const uint64_t before = device->GetDrawCallCount();
  auto start = Clock::now();
  for (FiredDecal* decal : g_aDecals) decal->Render();
  if (measured) g_Results.decalsMs.push_back(Ms(start));
  draws.decals = device->GetDrawCallCount() - before;
  draws.keyChoices = fired ? fired->GetKeyChoiceCount() - choices : 0;
  start = Clock::now();
  // The quads share their set-up as the decals' run does: the material is
  // applied once for the run, or for each quad when the decals' runs are off.
  Resource::Touch(material);
  const bool shared = runs && material->Apply(nullptr);
  const FiredMaterial::ColorBlock block = fired ? fired->GetColorBlock() : FiredMaterial::ColorBlock();
  for (FiredDecal* decal : g_aDecals) {
    if (!shared && (Resource::Touch(material), !material->Apply(nullptr))) continue;
    const Vector3 p = decal->GetPos();
    // What any object drawn on its own needs, as each decal does: its world
    // matrix, and its own values in the material's per-object registers
    // (alpha, colours, colour mask, and its box, which differs from quad to quad).
    renderer->SetMatrix(Renderer::MATRIX_WORLD, MatrixFromRotationTranslation(Quaternion(), p));
    const float alpha[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float mask[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float box[4] = {p.x, p.y, p.z, 0.5f};
    renderer->SetShaderConstants(0, kVsAlpha, alpha, 1);
    renderer->SetShaderConstants(1, kPsColours, reinterpret_cast<const float*>(&block), 7);
    renderer->SetShaderConstants(1, kPsColourMask, mask, 1);
    renderer->SetShaderConstants(0, kVsBox, box, 1);
    renderer->SetShaderConstants(1, kPsBox, box, 1);
    immediate->Begin(3);
    immediate->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    const float corners[6][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (const auto& c : corners) {
      immediate->SetTexCoord(c[0] + 0.5f, c[1] + 0.5f);
      immediate->AddVertex(Vector3(c[0], c[1], 0.0f));
    }
    immediate->End();
  }
  if (measured) g_Results.quadsMs.push_back(Ms(start));
  draws.quads = device->GetDrawCallCount() - before - draws.decals;
  renderer->SetInSceneWalk(false);
  renderer->SetApplyRuns(true);
  device->EndScene();
  renderer->SetPassMask(mask);
  return draws;
}

// Plays measured samples back as the iterations (manual time) and reports
// both sides' medians under their names and, against its goal, their ratio:
// the median of the pairs' ratios where sample k of each side was measured
// together (paired), else the ratio of the medians.
void ReportSides(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& reference,
                 const char* oursName, const char* referenceName, const char* ratioName, double goal,
                 bool paired = false) {
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(ours[i++ % ours.size()] * 1e-3);
  const double a = Median(ours), b = Median(reference);
  ForScale(state, oursName, a, " ms");
  ForScale(state, referenceName, b, " ms");
  double ratio = b > 0.0 ? a / b : 0.0;
  if (paired && ours.size() == reference.size()) {
    std::vector<double> ratios;
    for (size_t k = 0; k < ours.size(); ++k)
      if (reference[k] > 0.0) ratios.push_back(ours[k] / reference[k]);
    if (!ratios.empty()) ratio = Median(ratios);
  }
  AtMost(state, ratioName, ratio, goal);
}

void BM_DecalsVsPlainQuads(benchmark::State& state) {
  ReportSides(state, g_Results.decalsMs, g_Results.quadsMs, "decals_ms", "quads_ms", "decals_vs_quads", 1.3, true);
  ForScale(state, "decal_triangles", double(g_Results.triangles));
  AtLeast(state, "decal_draws", double(g_Results.decalDraws), double(kDecals));
  AtLeast(state, "quad_draws", double(g_Results.quadDraws), double(kDecals));
  ForScale(state, "decal_key_choices", double(g_Results.decalKeyChoices));
}
BENCHMARK(BM_DecalsVsPlainQuads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_ColorCorrectionSteadyVsOff(benchmark::State& state) {
  ReportSides(state, g_Results.ccOnMs, g_Results.ccOffMs, "cc_ms", "off_ms", "cc_vs_off", 1.05);
  // The same frames by the wall clock, for information: it also counts the
  // time other processes held the core.
  const double onWall = Median(g_Results.ccOnWallMs), offWall = Median(g_Results.ccOffWallMs);
  ForScale(state, "cc_vs_off_wall", offWall > 0.0 ? onWall / offWall : 0.0);
  // One fill of the lookup volume per switch to on.
  AtMost(state, "lookup_builds", double(g_Results.lookupBuilds), double(kBlocks / 2));
  ForScale(state, "switches_on", double(kBlocks / 2));
  const size_t frames = g_Results.ccOnMs.size() + g_Results.ccOffMs.size();
  AtLeast(state, "frames_as_asked", frames ? double(g_Results.blockFramesHeld) / double(frames) : 0.0, 1.0);
}
BENCHMARK(BM_ColorCorrectionSteadyVsOff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_BloomAndGradeVsOffOnOpenGL(benchmark::State& state) {
  if (g_Results.postOnMs.empty() || g_Results.postOffMs.empty()) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  ReportSides(state, g_Results.postOnMs, g_Results.postOffMs, "post_ms", "off_ms", "post_vs_off", 1.6);
}
BENCHMARK(BM_BloomAndGradeVsOffOnOpenGL)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// The demo mission on llvmpipe: blocks of frames with bloom and colour
// correction on, then off, after the engine has settled.
constexpr uint64_t kPostBlockFrames = 30;
constexpr int kPostBlocks = 12;

bool RunPostOnOpenGL() {
  if (!CorvaneTest::OpenGLAvailable()) return false;
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(DECAL_BENCH_DATA_DIR, 100000000);
  options.openGL = true;
  // Every shader compiles afresh on llvmpipe: a busy machine takes longer than the usual limit.
  LoadLimit load;
  load.deadline = Clock::now() + std::chrono::seconds(600);
  CorvaneTest::BusyWatch busy;
  uint64_t blockStart = 0;
  bool settled = false;
  Clock::time_point last;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return load.Waiting();
    CorvaneTest::HoldCreatures(game);
    FiredPostProcess* post = FiredPostProcess::Get();
    if (!post) return load.Waiting();
    if (!settled) {
      // Both sides' shaders compile first: a block of each before the measured ones.
      if (!busy.QuietFor(frame, 30)) {
        post->EnableBloom(frame % 60 < 30);
        post->SetColorCorrectionEnabled(frame % 60 < 30);
        return load.Waiting();
      }
      settled = true;
      blockStart = frame;
    }
    const uint64_t played = frame - blockStart;
    const uint64_t block = played / kPostBlockFrames, inBlock = played % kPostBlockFrames;
    if (block >= uint64_t(kPostBlocks)) return false;
    const bool on = block % 2 == 0;
    // A block's first frames after the switch are left out.
    if (inBlock > 2) (on ? g_Results.postOnMs : g_Results.postOffMs).push_back(Ms(last));
    if (inBlock == 0) {
      post->EnableBloom(on);
      post->SetColorCorrectionEnabled(on);
    }
    last = Clock::now();
    return true;
  };
  CorvaneTest::RunHost(options);
  return !g_Results.postOnMs.empty();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(DECAL_BENCH_DATA_DIR, 100000000);
  const LoadLimit load;
  enum Phase { LOADING, PLACING, DRAWING, FRAMES, DONE } phase = LOADING;
  uint64_t blockStart = 0;
  uint32_t buildsBefore = 0;
  Clock::time_point last;
  double lastCpu = CorvaneBench::ThreadCpuMs();
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return phase == LOADING && load.Waiting();
    CorvaneTest::HoldCreatures(game);
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    FiredPostProcess* post = FiredPostProcess::Get();
    switch (phase) {
      case LOADING: {
        Entity* barrel = scene ? scene->Find("barrel01") : nullptr;
        if (!barrel || !post) return load.Waiting();
        if (!PlaceDecals(barrel)) return false;
        phase = PLACING;
        return true;
      }
      case PLACING:
        if (!DecalsReady()) return load.Waiting();
        if (g_aDecals.front()->GetDrawAlpha() < 1.0f) return load.Waiting();
        // Until their shaders are built, both sides stop before the device: a trial round a frame.
        if (const RoundDraws trial = DrawRound(RendererTalvor::Get()->GetDevice(), false);
            trial.decals < uint64_t(kDecals) || trial.quads < uint64_t(kDecals))
          return load.Waiting();
        for (FiredDecal* decal : g_aDecals) g_Results.triangles += decal->GetTriangleCount();
        phase = DRAWING;
        return true;
      case DRAWING: {
        Platform::D3D9::IDirect3DDevice9* device = RendererTalvor::Get()->GetDevice();
        for (int i = 0; i < kDrawRounds; ++i) {
          const RoundDraws draws = DrawRound(device, true);
          g_Results.decalDraws = std::min(g_Results.decalDraws, draws.decals);
          g_Results.quadDraws = std::min(g_Results.quadDraws, draws.quads);
          g_Results.decalKeyChoices = std::max(g_Results.decalKeyChoices, draws.keyChoices);
        }
        // The decals stay for the frames: both sides of the colour-correction blocks draw them.
        // The first block begins with the next frame, which switches it on.
        phase = FRAMES;
        blockStart = frame + 1;
        return true;
      }
      case FRAMES: {
        const uint64_t played = frame - blockStart;
        const uint64_t block = played / kBlockFrames, inBlock = played % kBlockFrames;
        const bool on = block % 2 == 0;
        if (block >= uint64_t(kBlocks)) {
          post->SetColorCorrectionEnabled(false);
          phase = DONE;
          return false;
        }
        // A block's first frames after the switch (and its rebuild) are left out.
        if (inBlock > 1) {
          (on ? g_Results.ccOnMs : g_Results.ccOffMs).push_back(CorvaneBench::ThreadCpuMs() - lastCpu);
          (on ? g_Results.ccOnWallMs : g_Results.ccOffWallMs).push_back(Ms(last));
        }
        // Whether the last frame was drawn as its block asks (the chain may switch itself off).
        if (inBlock > 1) g_Results.blockFramesHeld += post->IsColorCorrectionEnabled() == on;
        if (inBlock == 0) {
          if (on) buildsBefore = post->GetLookupBuilds();
          post->SetColorCorrectionEnabled(on);
        }
        if (on && inBlock == kBlockFrames - 1) g_Results.lookupBuilds += post->GetLookupBuilds() - buildsBefore;
        last = Clock::now();
        lastCpu = CorvaneBench::ThreadCpuMs();
        return true;
      }
      case DONE:
        return false;
    }
    return false;
  };
  CorvaneTest::RunHost(options);
  for (FiredDecal* decal : g_aDecals) decal->Release();
  if (phase != DONE || g_Results.decalsMs.empty() || g_Results.ccOnMs.empty() || g_Results.ccOffMs.empty()) {
    std::fprintf(stderr, "the demo mission never ran its decals and frames\n");
    benchmark::Shutdown();
    return 1;
  }
  if (!RunPostOnOpenGL()) std::fprintf(stderr, "no OpenGL device: the post process on llvmpipe is not measured\n");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
