// The whole game on the demo data in the test host: the start script's
// mission shows the loading screen, loads and is drawn through the game camera.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "engine/models/FiredHeightmap.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/HeightmapMaterial.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderManager.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Map.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Config.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/characters/CharacterServices.h"
#include "game/mapobjects/MapRoad.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/ShaderDX.h"
#include "platform/d3d9/GLBackend.h"
#include "game/menus/GUILoading.h"
#include "game/menus/GameGUI.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "menuframework/QuadTrim.h"

namespace CorvaneTest {
namespace GameHostTests {
namespace {

TEST(EngineHostGame, TheDemoMissionIsOnScreen) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  // Loads take wall time while frames on a busy machine are short; play ends the run.
  options.frames = kUntilTheTestEnds;
  const char* keep = std::getenv("CORVANE_KEEP_PNG");
  if (keep) options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-game.png").string();
  uint64_t playFrames = 0;
  BusyWatch busy;
  WaitLimit limit(std::chrono::seconds(90));
  options.onFrame = [&playFrames, &busy, &limit](uint64_t frame) {
    if (!limit.Waiting("the demo mission in play and the engine quiet")) return false;
    Game* game = Game::Get();
    if (game && game->GetState() == GS_GAME) ++playFrames;
    // On a slow machine shaders may still compile when play starts: the picture is read once they are done.
    const bool quiet = busy.QuietFor(frame, 5);
    return playFrames < 10 || !quiet;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_GE(playFrames, 10u) << "the demo mission did not start";
  ASSERT_FALSE(result.pixels.empty());
  // The clear colour stands where nothing is drawn; the level covers much of the view.
  const uint32_t clear = result.Pixel(0, 0);
  size_t drawn = 0;
  for (uint32_t pixel : result.pixels) drawn += pixel != clear;
  EXPECT_GT(drawn, result.pixels.size() / 20) << "the level is not in view of the game camera";
}

// The demo mission in play with the game's clock stopped (after setup(), when
// given, once play begins): its picture with
// shadow maps, then after change() (by default the shadow maps switched off), and the part of the picture
// (in thousandths: left, top, right, bottom) where each of the crates
// "crate01" and "crate02" and the ground it shades towards the camera lie.
struct MissionShadows {
  HostResult on, off;
  bool sunFound = false;
  std::vector<std::array<uint32_t, 4>> crates;
};

// The demo mission run until the test ends it, the ultra-shot demo and its crate left out.
HostOptions DemoMissionOptions() {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.frames = kUntilTheTestEnds;
  options.script = "DemoUltraOff = true";
  return options;
}

MissionShadows DrawDemoMission(const std::function<void()>& change = [] { Config::Get()->m_bEnableShadowmaps = false; },
                               const std::function<void()>& setup = nullptr) {
  MissionShadows run;
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.frames = kUntilTheTestEnds;
  options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-mission-flat.png").string();
  WaitLimit limit(std::chrono::seconds(90));

  // The crate's shadow is to be the one in view: the ultra-shot demo and its crate stay out.
  options.script = "DemoUltraOff = true";
  BusyWatch busy;
  enum Phase { LOADING, SHADOWS, FLAT } phase = LOADING;
  uint64_t phaseFrame = 0;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!limit.Waiting("the mission in play, its shadow maps and the engine quiet")) return false;
    if (!game || game->GetState() != GS_GAME) return true;
    if (phase == LOADING) {
      Corvane::Application::Get()->SetTimeFactor(0.0f);
      if (setup) setup();
      phase = SHADOWS, phaseFrame = frame;
      return true;
    }
    RendererTalvor* renderer = RendererTalvor::Get();
    for (uint32_t i = 0; phase == SHADOWS && i < 3; ++i)
      if (!renderer->GetShadowMap(i) || !renderer->GetShadowMap(i)->IsCreated()) return true;
    // The picture is read once compiles and loads have settled.
    if (!busy.QuietFor(frame, 5) || frame < phaseFrame + 10) return true;
    if (phase == FLAT) return false;
    Corvane::Scene* scene = Corvane::SceneManager::Get()->GetCurrentScene();
    auto* camera = dynamic_cast<Corvane::Camera*>(scene->GetActiveCamera());
    auto* terrain = dynamic_cast<Corvane::FiredHeightmap*>(Corvane::Map::GetCurrent()->GetTerrain());
    run.sunFound = scene->Find("SunLight") != nullptr;
    if (!camera || !terrain) return true;
    // A crate spans 2 m (turned, up to 1.5 m from its middle) and stands 1 m high; the sun
    // comes in from +z, so the ground up to 2.5 m on the crate's -z side lies in its shadow.
    run.crates.clear();
    for (const char* name : {"crate01", "crate02"}) {
      Corvane::Entity* crate = scene->Find(name);
      if (!crate) return true;
      const Corvane::Vector3 c = crate->GetPos();
      std::array<uint32_t, 4> box = {999, 999, 0, 0};
      for (float x : {c.x - 1.5f, c.x + 1.5f})
        for (float z : {c.z - 4.0f, c.z + 1.5f})
          for (float up : {0.0f, 1.0f}) {
            const Corvane::Vector3 p = Corvane::Vector3TransformCoord(
                Corvane::Vector3(x, terrain->GetHeight(x, z) + up, z), camera->GetViewProjectionMatrix());
            const auto px = uint32_t(std::clamp((p.x + 1.0f) * 500.0f, 0.0f, 999.0f));
            const auto py = uint32_t(std::clamp((1.0f - p.y) * 500.0f, 0.0f, 999.0f));
            box = {std::min(box[0], px), std::min(box[1], py), std::max(box[2], px), std::max(box[3], py)};
          }
      run.crates.push_back(box);
    }
    auto* device = dynamic_cast<Corvane::DX9::RendererDX*>(Corvane::Renderer::Get());
    run.on.pixels = ReadBackBufferPixels(device->GetDevice(), run.on.width, run.on.height);
    WritePNG((std::filesystem::temp_directory_path() / "corvane-host-mission.png").string(), run.on.width,
             run.on.height, run.on.pixels);
    change();
    phase = FLAT, phaseFrame = frame;
    return true;
  };
  run.off = RunHost(options);
  return run;
}

int Grey(uint32_t p) { return int((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) / 3; }

// The demo mission is lit by the sun the game renderer takes its shadows
// from: around the crates the ground their shadows fall on is darker than the
// same ground with the shadow maps switched off (the clock stopped), nothing
// is lighter with shadows than without, and the crates' shadows are the ones
// in view.
TEST(EngineHostGame, TheDemoMissionShowsTheSunsShadows) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const MissionShadows run = DrawDemoMission();
  EXPECT_EQ(run.off.exitStatus, 0);
  EXPECT_TRUE(run.sunFound);
  ASSERT_FALSE(run.on.pixels.empty()) << "the demo mission did not start";
  ASSERT_EQ(run.on.pixels.size(), run.off.pixels.size());
  const uint32_t W = run.on.width, H = run.on.height;
  ASSERT_EQ(run.crates.size(), 2u) << "the crates in the scene";
  auto nearACrate = [&](uint32_t x, uint32_t y) {
    for (const std::array<uint32_t, 4>& box : run.crates)
      if (x * 1000 >= box[0] * W && x * 1000 <= box[2] * W && y * 1000 >= box[1] * H && y * 1000 <= box[3] * H)
        return true;
    return false;
  };
  // Pixels darker with shadows than without, around the crates' shadows and elsewhere.
  size_t near = 0, elsewhere = 0, lighter = 0;
  int64_t shadedGrey = 0, litGrey = 0;
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      const uint32_t a = run.on.Pixel(x, y), b = run.off.Pixel(x, y);
      if (ColourDistance(a, b) <= 2) continue;
      if (Grey(a) >= Grey(b)) {
        ++lighter;
        continue;
      }
      if (nearACrate(x, y)) {
        ++near;
        shadedGrey += Grey(a);
        litGrey += Grey(b);
      } else {
        ++elsewhere;
      }
    }
  ASSERT_GT(near, 300u) << "no shadow in front of the crates";
  EXPECT_LT(shadedGrey * 10, litGrey * 8) << "in the shadow " << shadedGrey / int64_t(near) << ", lit "
                                          << litGrey / int64_t(near);
  EXPECT_LT(lighter, near / 10) << "pixels lighter with shadows than without";
  EXPECT_LT(elsewhere, near / 10) << "the crates' shadows are the ones the demo throws in view";
}

// The demo mission in play with the clock stopped, drawn at the highest
// quality: the scene keeps the depth its pre-pass drew, so a pixel behind
// nearer opaque geometry is not shaded twice. The same frame drawn with the
// pre-pass in a depth buffer of its own and the scene's depth cleared again
// looks the same: nothing is lost where the two passes meet.
TEST(EngineHostGame, TheSceneKeepsThePrepassDepthAndLooksTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  struct Side {
    bool apart;
    HostResult picture;
    uint64_t keptFrames = 0;
  } sides[] = {{false, {}}, {true, {}}};
  HostOptions options = DemoMissionOptions();
  WaitLimit limit(std::chrono::seconds(90));
  BusyWatch busy;
  size_t next = 0;
  uint64_t sideFrame = 0, keptBefore = 0;
  bool still = false;
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the mission in play, drawn both ways")) return false;
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME) return true;
    if (!still) {
      Corvane::Application::Get()->SetTimeFactor(0.0f);
      Config::Get()->SetGfxQuality(4);
      RendererTalvor::SetPrepassDepthApart(sides[0].apart);
      keptBefore = RendererTalvor::GetPrepassDepthKeptFrames();
      still = true, sideFrame = frame;
      return true;
    }
    if (!busy.QuietFor(frame, 5) || frame < sideFrame + 10) return true;
    Side& side = sides[next++];
    side.keptFrames = RendererTalvor::GetPrepassDepthKeptFrames() - keptBefore;
    auto* device = dynamic_cast<Corvane::DX9::RendererDX*>(Corvane::Renderer::Get());
    side.picture.pixels = ReadBackBufferPixels(device->GetDevice(), side.picture.width, side.picture.height);
    if (next == 2) return false;
    RendererTalvor::SetPrepassDepthApart(sides[next].apart);
    keptBefore = RendererTalvor::GetPrepassDepthKeptFrames();
    sideFrame = frame;
    return true;
  };
  const HostResult result = RunHost(options);
  RendererTalvor::SetPrepassDepthApart(false);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(next, 2u) << "the frame was not drawn both ways";
  EXPECT_GE(sides[0].keptFrames, 10u) << "frames whose scene kept the pre-pass's depth";
  EXPECT_EQ(sides[1].keptFrames, 0u);
  const char* names[] = {"corvane-host-depth-kept.png", "corvane-host-depth-apart.png"};
  for (size_t i = 0; i < 2; ++i)
    WritePNG((std::filesystem::temp_directory_path() / names[i]).string(), sides[i].picture.width,
             sides[i].picture.height, sides[i].picture.pixels);
  ASSERT_FALSE(sides[0].picture.pixels.empty());
  EXPECT_LE(ChangedPixelShare(sides[0].picture.pixels, sides[1].picture.pixels, 3), 0.002f)
      << "see " << names[0] << " and " << names[1] << " in the temporary folder";
}

// The pixels of the two pictures whose colours differ by more than near
// levels, and those by more than far levels.
std::pair<size_t, size_t> ChangedPixels(const MissionShadows& run, int near, int far) {
  std::pair<size_t, size_t> counts{0, 0};
  for (size_t i = 0; i < run.on.pixels.size() && i < run.off.pixels.size(); ++i) {
    const int distance = ColourDistance(run.on.pixels[i], run.off.pixels[i]);
    counts.first += distance > near;
    counts.second += distance > far;
  }
  return counts;
}

// The shadow maps compared at the nearest texel instead of four blended ones
// (as on Mesa's software rasteriser): the same frame of the demo mission with
// the clock stopped looks the same but for a few pixels along the shadows' edges.
TEST(EngineHostGame, NearestShadowComparisonsLookAsBlendedOnesDo) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  using Platform::D3D9::GLBackend;
  GLBackend::SetShadowFiltering(GLBackend::ShadowFiltering::Linear);
  const MissionShadows run =
      DrawDemoMission([] { GLBackend::SetShadowFiltering(GLBackend::ShadowFiltering::Nearest); });
  GLBackend::SetShadowFiltering(GLBackend::ShadowFiltering::Automatic);
  ASSERT_FALSE(run.on.pixels.empty()) << "the demo mission did not start";
  ASSERT_EQ(run.on.pixels.size(), run.off.pixels.size());
  const auto [changed, far] = ChangedPixels(run, 2, 48);
  const double n = double(run.on.pixels.size());
  EXPECT_GT(changed, 0u) << "the comparisons were blended both times";
  EXPECT_LT(changed / n, 0.005) << "see corvane-host-mission.png and corvane-host-mission-flat.png";
  EXPECT_LT(far / n, 0.0005) << far << " pixels changed by more than 48 levels";
}

// The terrain's pixels take the near shadow map's tap inside its box and the
// far map's elsewhere, and a run of tiles wholly inside (or outside) the box
// takes that one tap alone. The same frame of the demo mission (the clock
// stopped) drawn with the tap chosen per pixel everywhere looks the same; with
// the darker of both taps everywhere, as before, it differs only where the far
// map's coarser texels shade a pixel the near map lights, along the shadows'
// edges: 15 of the 230,400 pixels, 13 of them by more than 96 levels (from
// full light to half), measured.
TEST(EngineHostGame, TerrainShadowTapsChosenByRunLookAsBefore) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  using Corvane::HeightmapMaterial;
  const struct {
    const char* name;
    HeightmapMaterial::SplitRule rule;
    double changed;  // the share of pixels that may change by more than 2 levels
  } cases[] = {
      {"the tap chosen per pixel", HeightmapMaterial::SplitRule::PerPixel, 0.0002},
      {"the darker of both taps", HeightmapMaterial::SplitRule::Darker, 0.0005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t before = 0, nearTaps = 0, switched = 0;
    const MissionShadows run = DrawDemoMission(
        [&] {
          nearTaps = HeightmapMaterial::GetNearTapDraws() - before;
          switched = HeightmapMaterial::GetNearTapDraws() + HeightmapMaterial::GetFarTapDraws();
          HeightmapMaterial::SetSplitRule(c.rule);
        },
        [&] { before = HeightmapMaterial::GetNearTapDraws(); });
    HeightmapMaterial::SetSplitRule(HeightmapMaterial::SplitRule::PerRun);
    ASSERT_FALSE(run.on.pixels.empty()) << "the demo mission did not start";
    ASSERT_EQ(run.on.pixels.size(), run.off.pixels.size());
    EXPECT_GT(nearTaps, 0u) << "no run of tiles took the near tap alone";
    EXPECT_EQ(HeightmapMaterial::GetNearTapDraws() + HeightmapMaterial::GetFarTapDraws(), switched)
        << "runs took one tap under another rule";
    const auto [changed, far] = ChangedPixels(run, 2, 8);
    EXPECT_LT(double(changed) / double(run.on.pixels.size()), c.changed)
        << changed << " pixels changed; see corvane-host-mission.png and corvane-host-mission-flat.png";
  }
}

// The demo mission (the clock stopped, setup() run once it is quiet) drawn
// over the same frames once with the shadow maps cleared each of the ways
// asked for, while the sun turns a little from frame to frame, so that what
// an earlier drawing left in a map lies elsewhere than this one's shadows.
struct ShadowClearRuns {
  struct Side {
    RendererTalvor::ShadowClears mode;
    std::vector<std::vector<uint32_t>> pictures;
    uint64_t clears = 0;  // the shadow maps' clears over the side's frames
  };
  static constexpr uint32_t kSlices = RendererTalvor::SHADOW_SLICES;
  // Every slice drawn and read, the last frames after a clear of their own.
  static constexpr uint32_t kFrames = 2 * kSlices + 1;
  // The back buffer read after a frame holds the picture of the one two frames earlier.
  static constexpr uint32_t kLag = 2;
  std::vector<Side> sides;
  size_t drawn = 0;  // the sides drawn
  uint32_t width = 0, height = 0;
  bool hardware = true;
  int exitStatus = -1;
};

ShadowClearRuns DrawWithShadowClears(const std::vector<RendererTalvor::ShadowClears>& modes,
                                     const std::function<void()>& setup = nullptr) {
  constexpr uint32_t kFrames = ShadowClearRuns::kFrames, kLag = ShadowClearRuns::kLag;
  ShadowClearRuns run;
  for (RendererTalvor::ShadowClears mode : modes) run.sides.push_back({mode, {}, 0});
  HostOptions options = DemoMissionOptions();
  WaitLimit limit(std::chrono::seconds(90));
  BusyWatch busy;
  Corvane::Entity* sun = nullptr;
  Corvane::Quaternion sunRotation;
  uint32_t step = 0;
  uint64_t startFrame = 0, clearsBefore = 0;
  enum Phase { LOADING, SETTLING, DRAWING } phase = LOADING;
  // The sun for the frame to come: turned a degree and a half further each frame.
  auto turnSun = [&] {
    const float degrees = 1.5f * float(step);
    sun->SetRot(Corvane::QuaternionMultiply(sunRotation, Corvane::QuaternionFromEulerDegrees(degrees, degrees, 0.0f)));
  };
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the mission in play, drawn both ways")) return false;
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME) return true;
    RendererTalvor* renderer = RendererTalvor::Get();
    if (phase == LOADING) {
      Corvane::Application::Get()->SetTimeFactor(0.0f);
      RendererTalvor::SetShadowClears(run.sides[0].mode);
      phase = SETTLING, startFrame = frame;
      return true;
    }
    if (phase == SETTLING) {
      for (uint32_t i = 0; i < 3; ++i)
        if (!renderer->GetShadowMap(i) || !renderer->GetShadowMap(i)->IsCreated()) return true;
      if (!busy.QuietFor(frame, 5) || frame < startFrame + 10) return true;
      sun = Corvane::SceneManager::Get()->GetCurrentScene()->Find("SunLight");
      if (!sun) return false;
      sunRotation = sun->GetRot();
      run.hardware = renderer->GetCaps() && renderer->GetCaps()->HardwareRasterization;
      if (setup) setup();
      phase = DRAWING, step = 0;
      turnSun();
      clearsBefore = RendererTalvor::GetShadowMapClears();
      return true;
    }
    // The frame just drawn had the sun of the last step.
    auto* device = dynamic_cast<Corvane::DX9::RendererDX*>(Corvane::Renderer::Get());
    run.sides[run.drawn].pictures.push_back(ReadBackBufferPixels(device->GetDevice(), run.width, run.height));
    if (++step == kFrames + kLag) {
      run.sides[run.drawn].clears = RendererTalvor::GetShadowMapClears() - clearsBefore;
      if (++run.drawn == run.sides.size()) {
        sun->SetRot(sunRotation);
        return false;
      }
      RendererTalvor::SetShadowClears(run.sides[run.drawn].mode);
      step = 0;
      clearsBefore = RendererTalvor::GetShadowMapClears();
    }
    turnSun();
    return true;
  };
  run.exitStatus = RunHost(options).exitStatus;
  RendererTalvor::SetShadowClears(RendererTalvor::ShadowClears::Automatic);
  return run;
}

// Frame by frame, the pictures of side k match side 0's but for fewer than a
// share of the pixels (by more than 2 levels).
void ExpectFramesAlike(const ShadowClearRuns& run, size_t k, const char* name, double share) {
  constexpr uint32_t kFrames = ShadowClearRuns::kFrames, kLag = ShadowClearRuns::kLag;
  const size_t n = size_t(run.width) * run.height;
  ASSERT_GT(n, 0u);
  for (uint32_t i = kLag; i < kFrames + kLag; ++i) {
    SCOPED_TRACE(name);
    const std::vector<uint32_t>& a = run.sides[0].pictures[i];
    const std::vector<uint32_t>& b = run.sides[k].pictures[i];
    ASSERT_EQ(a.size(), n);
    ASSERT_EQ(b.size(), n);
    size_t changed = 0, far = 0;
    for (size_t p = 0; p < n; ++p) {
      const int distance = ColourDistance(a[p], b[p]);
      changed += distance > 2;
      far += distance > 8;
    }
    if (changed > 0) {
      const std::filesystem::path folder = std::filesystem::temp_directory_path();
      WritePNG((folder / "corvane-host-shadows-cleared.png").string(), run.width, run.height, a);
      WritePNG((folder / "corvane-host-shadows-sliced.png").string(), run.width, run.height, b);
    }
    std::printf("frame %u: %zu pixels changed by more than 2 levels, %zu by more than 8\n", i, changed, far);
    EXPECT_LT(double(changed) / double(n), share)
        << "frame " << i << ": " << changed << " pixels changed; see corvane-host-shadows-cleared.png and -sliced.png";
  }
}

// The shadow maps cleared once every few drawings, each drawing into a nearer
// slice of the depth range, look as when they are cleared at every drawing.
// Frame by frame the pictures match but for a few pixels where a sunlit ridge
// meets the shadow it throws (receiver and caster at the same depth, which
// a slice's coarser steps may decide the other way): 6 to 12 of the 230,400
// pixels, measured.
TEST(EngineHostGame, ShadowMapsClearedEveryFewDrawingsLookAsClearedEachTime) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  using Clears = RendererTalvor::ShadowClears;
  constexpr uint32_t kSlices = ShadowClearRuns::kSlices, kFrames = ShadowClearRuns::kFrames;
  constexpr uint32_t kLag = ShadowClearRuns::kLag;
  const ShadowClearRuns run = DrawWithShadowClears({Clears::EveryFrame, Clears::Sliced, Clears::Automatic});
  EXPECT_EQ(run.exitStatus, 0);
  ASSERT_EQ(run.drawn, run.sides.size()) << "the frames were not drawn every way";
  // Both maps drawn in every frame; sliced, each map cleared at its first
  // drawing and again after every kSlices drawings; automatically, sliced
  // where the device does not rasterise in hardware (Mesa's llvmpipe).
  const uint64_t everyTime = 2u * (kFrames + kLag), sliced = 2u * ((kFrames + kLag + kSlices - 1) / kSlices);
  EXPECT_EQ(run.sides[0].clears, everyTime);
  EXPECT_EQ(run.sides[1].clears, sliced);
  EXPECT_EQ(run.sides[2].clears, run.hardware ? everyTime : sliced);
  const std::vector<uint32_t>& first = run.sides[0].pictures[kLag];
  const std::vector<uint32_t>& last = run.sides[0].pictures.back();
  ASSERT_FALSE(first.empty());
  EXPECT_GT(ChangedPixelShare(first, last, 8), 0.01f) << "the turning sun hardly changed the picture";
  ExpectFramesAlike(run, 1, "sliced", 0.0002);
  ExpectFramesAlike(run, 2, "automatic", 0.0002);
}

// A terrain pixel beyond the near shadow map's box in depth takes the far
// map's tap, in a nearer slice of the depth range as over the whole range,
// where its depth mapped into the slice still lies in 0..1. With the near
// camera's far plane short of the ground in view (everything the crates
// shade lies beyond it) and every terrain pixel choosing its tap, the frames
// drawn with the maps cleared once every few drawings look as those cleared
// at every drawing: the crates' shadows, which only the far map holds, show
// in every slice.
TEST(EngineHostGame, TerrainBeyondTheNearShadowBoxTakesTheFarTapInEverySlice) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  using Clears = RendererTalvor::ShadowClears;
  using Corvane::HeightmapMaterial;
  HeightmapMaterial::SetSplitRule(HeightmapMaterial::SplitRule::PerPixel);
  const ShadowClearRuns run = DrawWithShadowClears({Clears::EveryFrame, Clears::Sliced}, [] {
    // The camera stands SHADOW_CAMERA_DISTANCE short of the middle of what it covers.
    Corvane::Camera* nearCamera = RendererTalvor::Get()->GetShadowmapCamera(0);
    if (nearCamera) nearCamera->SetZFar(0.75f * RendererTalvor::SHADOW_CAMERA_DISTANCE);
  });
  HeightmapMaterial::SetSplitRule(HeightmapMaterial::SplitRule::PerRun);
  EXPECT_EQ(run.exitStatus, 0);
  ASSERT_EQ(run.drawn, run.sides.size()) << "the frames were not drawn both ways";
  ExpectFramesAlike(run, 1, "sliced", 0.0002);
}

// The fogs a picture is compared under: the level's own (too far off to
// show), and a near distance fog with a vertical fog over the ground.
struct FogCase {
  const char* name;
  std::function<void()> setup;
};
std::vector<FogCase> FogCases() {
  using Corvane::Variant;
  using Corvane::Vector2;
  using Corvane::Vector3;
  return {{"the level's fog", nullptr},
          {"near fogs", [] {
             Corvane::Map* map = Corvane::Map::GetCurrent();
             Corvane::SetProperty(Variant(Vector2(10.0f, 40.0f)), map, "FogParams");
             Corvane::SetProperty(Variant(Vector3(0.9f, 0.5f, 0.2f)), map, "FogColor");
             Corvane::SetProperty(Variant(true), map, "VerticalFogEnabled");
             Corvane::SetProperty(Variant(Vector3(0.2f, 0.3f, 0.8f)), map, "VerticalFogColor");
             Corvane::SetProperty(Variant(Vector2(-1.0f, 2.0f)), map, "VerticalFogParams");
           }}};
}

// The two pictures of a run alike: few pixels changed by more than 2 levels, hardly any by more than 8.
void ExpectAlike(const MissionShadows& run, const char* name) {
  const auto [changed, far] = ChangedPixels(run, 2, 8);
  const double n = double(run.on.pixels.size());
  EXPECT_LT(changed / n, 0.002) << name << ": see corvane-host-mission.png and corvane-host-mission-flat.png";
  EXPECT_LT(far / n, 0.0005) << name << ": " << far << " pixels changed by more than 8 levels";
}

// Both pictures as alike as two frames drawn the same way, which differ in
// about ten pixels.
void ExpectSamePicture(const MissionShadows& run) {
  ASSERT_FALSE(run.on.pixels.empty()) << "the demo mission did not start";
  ASSERT_EQ(run.on.pixels.size(), run.off.pixels.size());
  const auto [changed, far] = ChangedPixels(run, 1, 8);
  const double n = double(run.on.pixels.size());
  EXPECT_LT(changed / n, 0.0002) << "see corvane-host-mission.png and corvane-host-mission-flat.png";
  EXPECT_LT(far / n, 0.0001) << far << " pixels changed by more than 8 levels";
}

// Two health bars as the renderer places world widgets: one over the start
// point, in view, and one as far behind the eye as the start lies ahead of it.
std::vector<Corvane::GUIBase*> AddHealthBars() {
  std::vector<Corvane::GUIBase*> bars;
  IHealthBars* maker = GetHealthBars();
  RendererTalvor* renderer = RendererTalvor::Get();
  Corvane::Scene* scene = Corvane::SceneManager::Get()->GetCurrentScene();
  Corvane::Entity* eye = scene ? scene->GetActiveCamera() : nullptr;
  Corvane::Entity* start = scene ? scene->Find("startPoint") : nullptr;
  if (!maker || !renderer || !eye || !start) return bars;
  const Corvane::Vector3 ahead = start->GetPos() + Corvane::Vector3(0.0f, 2.0f, 0.0f);
  const Corvane::Vector3 e = eye->GetPos();
  for (const Corvane::Vector3& at : {ahead, e + (e - ahead)}) {
    bars.push_back(maker->CreateHealthBar(nullptr, 128.0f, nullptr));
    renderer->AddWorldWidget(bars.back(), at);
  }
  return bars;
}

// Pixels shaded for nothing left out of the demo mission's frame, each drawn
// as before in the same frame with the clock stopped: the picture is the same
// (few pixels changed by more than 2 levels, hardly any by more than 8).
//  - The road replaces what lies under it: laid before the terrain, writing
//    its depth, the terrain under it is not shaded (the road's pieces under a
//    ground mark, the player's circle, are drawn over the terrain as before).
//  - World widgets whose quads lie wholly out of view are not drawn: two
//    health bars, one in view and one behind the eye.
TEST(EngineHostGame, PixelsShadedForNothingLeftOutLookTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  struct Saving {
    const char* name;
    std::function<void(bool)> asBefore;
    std::function<uint64_t()> count;
  };
  const Saving savings[] = {
      {"the road laid before the terrain", [](bool on) { MapRoad::SetLaidBeforeTerrain(!on); },
       [] { return MapRoad::GetLaidCount(); }},
      {"world widgets out of view left out", [](bool on) { RendererTalvor::SetWorldWidgetsOutOfViewDrawn(on); },
       [] { return RendererTalvor::GetWorldWidgetsOutOfView(); }},
  };
  for (const Saving& saving : savings) {
    SCOPED_TRACE(saving.name);
    std::vector<Corvane::GUIBase*> bars;
    uint64_t before = 0, counted = 0;
    const MissionShadows run = DrawDemoMission(
        [&] {
          counted = saving.count() - before;
          saving.asBefore(true);
        },
        [&] {
          bars = AddHealthBars();
          before = saving.count();
        });
    saving.asBefore(false);
    for (Corvane::GUIBase* bar : bars) delete bar;
    ASSERT_FALSE(run.on.pixels.empty()) << "the demo mission did not start";
    ASSERT_EQ(run.on.pixels.size(), run.off.pixels.size());
    EXPECT_EQ(bars.size(), 2u) << "the health bars placed";
    EXPECT_GT(counted, 0u) << "the saving made in the frames before the first picture";
    ExpectAlike(run, saving.name);
  }
}

// The back buffer kept in the window's byte order (its present a plain copy
// on a software rasteriser) or in its own format: the same frame of the demo
// mission with the clock stopped shows the same pixels.
TEST(EngineHostGame, TheBackBufferInTheWindowsOrderLooksAsInItsOwnFormat) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  using Platform::D3D9::GLBackend;
  bool windowed = false;
  GLBackend::SetBackBufferStorage(GLBackend::BackBufferStorage::WindowOrder);
  const MissionShadows run = DrawDemoMission([&] {
    // The present moves the pixels into the other storage: only on a window.
    windowed = SDL_GL_GetCurrentWindow() != nullptr;
    GLBackend::SetBackBufferStorage(GLBackend::BackBufferStorage::OwnFormat);
  });
  GLBackend::SetBackBufferStorage(GLBackend::BackBufferStorage::WindowOrder);
  EXPECT_TRUE(windowed) << "the device presents into no window";
  ExpectSamePicture(run);
}

// The sprite batch's quads cut to where their textures can show (the HUD's
// frame round the player's panel, the minimap's ring): the same frame of the
// demo mission with the clock stopped, drawn with every quad whole, shows the
// same pixels.
TEST(EngineHostGame, QuadsCutToWhereTheirTexturesShowLookAsDrawnWhole) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const uint64_t before = FennickFramework::GetTrimmedQuadCount();
  uint64_t trimmed = 0;
  const MissionShadows run = DrawDemoMission([&] {
    trimmed = FennickFramework::GetTrimmedQuadCount() - before;
    FennickFramework::SetQuadTrimming(false);
  });
  FennickFramework::SetQuadTrimming(true);
  EXPECT_GT(trimmed, 0u) << "no quad was drawn as parts";
  ExpectSamePicture(run);
}

// The GUI drawn into the back buffer alone (no depth buffer bound, as
// nothing reads the depth it writes) or with the depth buffer bound: the same
// frame of the demo mission with the clock stopped shows the same pixels.
TEST(EngineHostGame, TheGuiWithoutTheDepthBufferLooksAsWithIt) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  RendererTalvor::SetGuiDepthBound(false);
  const MissionShadows run = DrawDemoMission([] { RendererTalvor::SetGuiDepthBound(true); });
  RendererTalvor::SetGuiDepthBound(false);
  ExpectSamePicture(run);
}

// Where no layer bends the normal, the terrain's pixels take the sun's light,
// the rims and the fog's shares from the vertices: the same frame of the demo
// mission (the clock stopped) with every pixel working them out itself looks
// the same, with the level's own fog (too far off to show) and with a near
// distance fog and a vertical fog over the ground.
TEST(EngineHostGame, TerrainLitFromItsVerticesLooksAsLitPerPixel) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  using Corvane::HeightmapMaterial;
  for (const FogCase& c : FogCases()) {
    const uint64_t before = HeightmapMaterial::GetVertexLitBlocks();
    uint64_t fromVertices = 0, switched = 0;
    const MissionShadows run = DrawDemoMission(
        [&] {
          fromVertices = HeightmapMaterial::GetVertexLitBlocks() - before;
          switched = HeightmapMaterial::GetVertexLitBlocks();
          HeightmapMaterial::SetLitPerPixel(true);
        },
        c.setup);
    HeightmapMaterial::SetLitPerPixel(false);
    ASSERT_FALSE(run.on.pixels.empty()) << c.name << ": the demo mission did not start";
    ASSERT_EQ(run.on.pixels.size(), run.off.pixels.size());
    EXPECT_GT(fromVertices, 0u) << c.name << ": no terrain block was lit from its vertices";
    EXPECT_EQ(HeightmapMaterial::GetVertexLitBlocks(), switched) << c.name << ": lit from the vertices once switched";
    ExpectAlike(run, c.name);
  }
}

// Has the grass's shaders work the fogs out per pixel: their text read again
// with GRASS_FOG_PER_PIXEL defined in front of it. The shaders whose text it
// took, their compiled permutations dropped.
int FogGrassPerPixel() {
  std::ifstream file(std::string(HOST_DATA_DIR) + "/shaders/grass.cgfx");
  std::stringstream text;
  text << "#define GRASS_FOG_PER_PIXEL\n" << file.rdbuf();
  int taken = 0;
  for (const char* name : {"Fired/Grass/VS", "Fired/Grass/PS"})
    if (auto* shader = dynamic_cast<Corvane::DX9::ShaderDX*>(Corvane::ShaderManager::Get()->Find(name))) {
      shader->SetFile("");
      shader->SetSourceText(text.str().c_str());
      taken += shader->GetSourceText().find("#define GRASS_FOG_PER_PIXEL") != std::string::npos &&
               shader->GetVariantCount() == 0;
    }
  return taken;
}

// The grass takes the fogs' shares and the shadow map's coordinates from its
// vertices: the same frame of the demo mission (the clock stopped) with its
// pixels working the fogs out themselves looks the same, with the level's
// own fog and with a near distance fog and a vertical fog over the ground.
TEST(EngineHostGame, GrassFoggedFromItsVerticesLooksAsFoggedPerPixel) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  for (const FogCase& c : FogCases()) {
    uint32_t tufts = 0;
    int perPixel = 0;
    const MissionShadows run = DrawDemoMission(
        [&] {
          auto* terrain = dynamic_cast<Corvane::FiredHeightmap*>(Corvane::Map::GetCurrent()->GetTerrain());
          tufts = terrain ? terrain->GetGrassDrawn() : 0;
          perPixel = FogGrassPerPixel();
        },
        c.setup);
    ASSERT_FALSE(run.on.pixels.empty()) << c.name << ": the demo mission did not start";
    ASSERT_EQ(run.on.pixels.size(), run.off.pixels.size());
    EXPECT_GT(tufts, 0u) << c.name << ": no grass drawn";
    EXPECT_EQ(perPixel, 2) << c.name << ": the grass's shaders that took the text fogged per pixel";
    ExpectAlike(run, c.name);
  }
}

// The draws flushed to the rasteriser early, whenever it has finished the
// work before them: the same frame of the demo mission with the clock stopped
// looks as it does with the draws flushed only where the targets change.
TEST(EngineHostGame, EarlyFlushesLeaveTheFrameAsItWas) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  using Platform::D3D9::GLBackend;
  GLBackend::SetEarlyFlush(GLBackend::EarlyFlush::Off);
  const uint64_t before = GLBackend::GetEarlyFlushes();
  uint64_t flushedWhenOff = 0;
  const MissionShadows run = DrawDemoMission([&] {
    flushedWhenOff = GLBackend::GetEarlyFlushes() - before;
    GLBackend::SetEarlyFlush(GLBackend::EarlyFlush::On);
  });
  const uint64_t flushedWhenOn = GLBackend::GetEarlyFlushes() - before - flushedWhenOff;
  GLBackend::SetEarlyFlush(GLBackend::EarlyFlush::Automatic);
  ASSERT_FALSE(run.on.pixels.empty()) << "the demo mission did not start";
  ASSERT_EQ(run.on.pixels.size(), run.off.pixels.size());
  EXPECT_EQ(flushedWhenOff, 0u);
  EXPECT_GT(flushedWhenOn, 0u) << "no draws were flushed early";
  EXPECT_LE(ChangedPixelShare(run.on.pixels, run.off.pixels, 2), 0.001f)
      << "see corvane-host-mission.png (flushed at target changes) and corvane-host-mission-flat.png (early)";
}

}  // namespace
}  // namespace GameHostTests
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace GameHostTests {
namespace {

// Near-white pixels inside a rectangle of the picture.
size_t WhitePixels(const HostResult& r, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  size_t count = 0;
  for (uint32_t y = y0; y < y1 && y < r.height; ++y)
    for (uint32_t x = x0; x < x1 && x < r.width; ++x) count += ColourDistance(r.Pixel(x, y), 0xFFFFFF) <= 24;
  return count;
}

// While the demo mission loads, the loading screen shows the map's picture
// (sky over ground) with its title at the top, its text at the bottom and
// the turning icon at the bottom left. Physics is kept off each frame, so the
// load waits until the picture has been drawn.
TEST(EngineHostGame, TheLoadingScreenShowsTheMapsPictureTitleTextAndIcon) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.frames = kUntilTheTestEnds;
  options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-loading.png").string();
  WaitLimit limit(std::chrono::seconds(90));

  uint64_t shownFrame = 0;
  BusyWatch busy;
  bool loading = false;
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the loading screen drawn")) return false;
    Game* game = Game::Get();
    loading = game && game->GetState() == GS_LOADING;
    if (!loading) return !shownFrame;
    if (Corvane::PhysicManager* physics = Corvane::PhysicManager::Get()) physics->SetEnabled(false);
    auto* picture = dynamic_cast<Corvane::BaseTexture*>(Corvane::GUILoading::LoadingImage);
    GameGUI* gui = GameGUI::Get();
    Corvane::BaseTexture* icon = gui ? gui->GetTexture(GameGUI::TEXTURE_LOADING_ICON) : nullptr;
    // What the first drawn frames ask for (shaders, the render script) is done before the picture is read.
    const bool quiet = busy.QuietFor(frame, 3);
    if (!shownFrame && picture && picture->IsCreated() && icon && icon->IsCreated() && busy.lastBusy != frame)
      shownFrame = frame;
    return !shownFrame || frame < shownFrame + 3 || !quiet;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(loading && shownFrame) << "the loading state ended before its picture was shown";
  ASSERT_FALSE(result.pixels.empty());
  const uint32_t W = result.width, H = result.height;
  // Plain halves of the picture, away from the texts and the icon.
  for (uint32_t x : {W / 8, W * 7 / 8}) {
    EXPECT_LE(ColourDistance(result.Pixel(x, H / 4), 0x466EC8), 8) << std::hex << result.Pixel(x, H / 4);
    EXPECT_LE(ColourDistance(result.Pixel(x, H * 3 / 4), 0xD2963C), 8) << std::hex << result.Pixel(x, H * 3 / 4);
  }
  EXPECT_GT(WhitePixels(result, W / 4, 0, W * 3 / 4, H / 6), 50u) << "the title at the top";
  EXPECT_GT(WhitePixels(result, W / 4, H * 5 / 6, W * 3 / 4, H), 50u) << "the loading text at the bottom";
  EXPECT_GT(WhitePixels(result, 0, H - 64, 64, H), 20u) << "the loading icon at the bottom left";
  EXPECT_EQ(WhitePixels(result, W / 2 - 32, H / 2 - 32, W / 2 + 32, H / 2 + 32), 0u) << "nothing over the middle";
}

}  // namespace
}  // namespace GameHostTests
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace GameHostTests {
namespace {

// Stopped at any point of the start and the mission's load (as by SIGTERM),
// the game leaves no glyph atlas referenced at exit, however early it stops
// (a font still loading then made an atlas texture after the texture manager
// had let its textures go).
TEST(EngineHostGame, StoppedWhileTheMissionLoadsNoGlyphAtlasStaysReferenced) {
  // Frames of the mission's load before the stop; -1: the first frame, before it began.
  for (const int loadingFrames : {-1, 0, 1, 2, 3, 5, 8}) {
    SCOPED_TRACE(loadingFrames);
    HostOptions options;
    options.dataDir = HOST_DATA_DIR;
    options.commandLine = "+map demo";
    options.openGL = false;
    options.frames = kUntilTheTestEnds;
    int loading = 0;
    bool stopped = false;
    WaitLimit limit(std::chrono::seconds(90));
    options.onFrame = [loadingFrames, &loading, &stopped, &limit](uint64_t) {
      if (!limit.Waiting("the stop point in the mission's load")) return false;
      Game* game = Game::Get();
      const int32_t state = game ? game->GetState() : -1;
      if (state == GS_LOADING) ++loading;
      stopped = !(loadingFrames >= 0 && loading <= loadingFrames && state != GS_GAME);
      return !stopped;
    };
    Corvane::Test::ScopedDebugOutputCapture debug;
    const HostResult result = RunHost(options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(stopped) << "the stop point was never reached";
    const std::string report = debug.All();
    const size_t at = report.find("Objects still has references");
    EXPECT_EQ(report.find("_int/fnts/", at == std::string::npos ? report.size() : at), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace GameHostTests
}  // namespace CorvaneTest
