// The demo mission's frame as a player without a graphics card meets it:
// OpenGL through Mesa's software rasterizer (EGL surfaceless, with the
// rasterizer threads the program chooses for the cores it may run on unless
// LP_NUM_THREADS is given: "rasterizer_threads") at the settings' 1280 x 720,
// through the program's lists, on the wall clock (no fixed frame step).
//
// Two runs of the program, each from a cold start (empty shader caches, as a
// first-time player's):
//  - the first minutes: the mission played (its creatures held still, so the
//    scene stays the same) for --minutes=N minutes (default 5; 0 skips it).
//    Read "first_vs_last": the median frame of the first minute over the
//    median frame of the last (goal: at most 1.2), with "first_ms" and
//    "last_ms"; the medians of every 30 s go to stderr.
//  - the settled frame: 200 creatures stand in the mission; once the engine
//    is quiet, --frames=N frames (default 600) are timed. Read "frame_ms" (the
//    median frame; goal: at most 16.7; "frame_cpu_ms" the process's CPU time
//    in it) and "<step>_ms", the median time of each step of the game
//    renderer's frame, with "<step>_draws" and "<step>_prims" (the device's
//    draw calls and primitives). Steps are timed in every third frame, which
//    starts with the device idle (the previous frame finished before the
//    first step's clock starts), each step finished on the device before the
//    next is timed, so their sum is above the frame; those frames and the
//    ones after them are left out of frame_ms. The first step, "start", is
//    the work before the renderer's frame (the previous frame's present, the
//    render tasks and jobs waited for, the scene's update). "frame_main_cpu_ms" and "<step>_main_ms" are the main thread's
//    CPU time in the frame and in each step (the rest of a step is the wait
//    for the rasterizer's threads, which finish the step's draws before the
//    next step starts). "refraction_copies" are the copies of the scene made
//    per frame, "decals_out_of_view" the decal draws per frame found out of view
//    (--decals=N places N blood decals that outlive the run on what the
//    mission's ultra-shot demo shoots at, out of view, as the settling starts).
//    With --variant='<Lua>' and --restore='<Lua>', blocks of 48 frames
//    alternate between the frame as it is and the frame after the variant's
//    Lua (say, a pass switched off), in the order frame, variant, variant,
//    frame, frame, ..., and "variant_vs_frame" compares them: where
//    a pass's time goes ("variant_cpu_vs_frame" compares their CPU time, which
//    other work on a busy machine sways less than the wall clock,
//    "variant_main_cpu_vs_frame" the main thread's). --variant=@same switches
//    nothing: its ratios read the bench's own noise (1 within it).
//    --variant=@rim-all-layers, @refraction-always,
//    @lit-per-pixel (the terrain lit per pixel: sun, rims and fog),
//    @weights-everywhere (terrain tiles at one layer's full weight read the weight texture),
//    @tiles-unseen (terrain tiles out of view at the ends of their runs drawn),
//    @grass-unseen (grass blocks whose tufts lie out of view drawn),
//    @depth-apart (the scene clears the pre-pass's depth and draws its own),
//    @prepass-everywhere (the pre-pass draws the whole scene, not only what
//    lies under the later passes' reads of its depth), @prepass-unread (the
//    pre-pass run, clearing its targets, where nothing reads them),
//    @stencil-as-asked (GL's stencil test on even where it changes nothing),
//    @roads-over-terrain (opaque roads drawn over the shaded terrain, not
//    laid before it), @widgets-unseen (world widgets wholly out of view
//    drawn), @copy-converting (the refraction copy into a texture stored with alpha,
//    through the rasterizer's shader pass), @shadows-blended (four shadow
//    map texels compared and blended per tap), @flush-late (draws flushed
//    to the rasterizer only where the targets change, a copy or the frame's
//    end flush them), @present-own-format (the back buffer stored in its
//    own format, not the window's byte order: the present's flipped copy
//    through the rasterizer's shader pass) and @discard-orphans (dynamic
//    buffers given new storage, allocated and zeroed, at every discarding
//    lock, not one their finished frames gave up) each compare against the frame
//    without one of its savings;
//    @draw-empty (decals whose triangles lie out of view drawn all the same)
//    compares against the frame without the draws that cover no pixel;
//    @hide-creatures and @hide-props take the skinned models, and the meshes
//    and models, out of the opaque pass (where the opaque pass's time goes);
//    @hide-gui leaves the GUI out of the frame (what the whole GUI step costs);
//    @gui-depth draws the GUI with the depth buffer bound, against the frame
//    whose GUI draws into the back buffer alone.
//    @quads-whole draws the sprite batch's quads whole, not trimmed to where
//    their textures show ("trimmed_quads": the quads drawn as parts per frame).
//    @shadow-clears clears the shadow maps at every drawing, not once every
//    few with each drawing in a nearer slice of the depth range
//    ("shadow_clears": the shadow maps' clears per frame, the mean).
//    "opaque_copies" counts the copies made without the converting pass,
//    "early_flushes" the draws flushed early per frame (the median),
//    "grass_out_of_view" the grass draws per frame left out with their tufts out of view,
//    "near_tap_draws" and "far_tap_draws" the terrain draws per frame that took
//    one shadow tap (their tiles wholly inside, or outside, the near shadow
//    map's box). @darker-shadow (every terrain pixel takes the darker of both
//    shadow maps' taps) compares against the frame whose pixels take the near
//    map inside its box and the far one elsewhere, with one tap per run of
//    tiles on one side; @shadow-per-pixel against the same frame choosing the
//    tap per pixel everywhere (both taps taken).
//    "poses_made" and "poses_unmade" count the skinned models' poses per frame
//    that were made (drawn or read) and that were left due and replaced unmade;
//    @pose-every-update poses every skinned model in its update, as it steps;
//    @held-pose-set has bodies at rest write the pose their owners hold again,
//    marking the owners' transforms changed.
// Pin it to two cores (taskset -c 6,7) as a player's machine would have them.
// --limit=seconds bounds the load and the settling (default 180; more on a busy machine).
// --png=path writes the last frame measured as it is; --storage=blocks keeps
// compressed textures as blocks, as a device that samples them in hardware would.
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "BenchCreatures.h"
#include "BenchGoals.h"
#include "engine/models/FiredHeightmap.h"
#include "engine/models/MeshResource.h"
#include "engine/models/Model.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/physics/PhysicEntityInstance.h"
#include "engine/render/HeightmapMaterial.h"
#include "engine/render/Material.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/characters/CharacterServices.h"
#include "game/effects/BloodEffects.h"
#include "game/mapobjects/MapRoad.h"
#include "host/BackBuffer.h"
#include "menuframework/QuadTrim.h"
#include "platform/d3d9/GLBackend.h"
#include "host/EngineHost.h"
#include "support/QuietCreatures.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::LoadLimit;
using CorvaneBench::Median;
using CorvaneBench::Ms;

constexpr int kCreatures = 200;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The process's CPU time in milliseconds (every thread: the rasterizer's too).
double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
}

// Empty caches of the program and of Mesa, in a folder of this run's own.
std::string ColdCaches(const char* name) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "mesa");
  setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  setenv("MESA_SHADER_CACHE_DIR", (folder / "mesa").c_str(), 1);
  return folder.string();
}

bool InPlay() {
  Game* game = Game::Get();
  return game && game->GetState() == GS_GAME && game->IsMapReady();
}

CorvaneTest::HostOptions MissionOnOpenGL() {
  CorvaneTest::HostOptions options;
  // CORVANE_BENCH_DATA names another data folder (say, a copy with one shader changed).
  const char* data = std::getenv("CORVANE_BENCH_DATA");
  options.dataDir = data && *data ? data : SOFTWARE_BENCH_DATA_DIR;
  options.commandLine = "+map demo";
  options.openGL = true;
  // The configuration's window size (1280 x 720), not the test host's smaller default.
  options.width = options.height = 0;
  options.frames = 100000000;
  options.frameStepUs = 0;  // the wall clock, as the program runs
  options.shaderCache = true;
  return options;
}

// ---- the first minutes ----

struct Sample {
  double at;  // seconds since play began
  double ms;
  double cpuMs;
};
std::vector<Sample> g_aMinutes;
double g_fMinutes = 5.0;
// How long the mission may take to load and settle (--limit=seconds; a busy machine needs more).
double g_fLimitSeconds = 180.0;
// Blood decals placed out of view when the measuring starts (--decals).
uint32_t g_uDecals = 0;

double MedianBetween(double from, double to, bool cpu) {
  std::vector<double> frames;
  for (const Sample& s : g_aMinutes)
    if (s.at >= from && s.at < to) frames.push_back(cpu ? s.cpuMs : s.ms);
  return Median(frames);
}

bool RunFirstMinutes() {
  const std::string caches = ColdCaches("corvane-bench-first-minutes");
  CorvaneTest::HostOptions options = MissionOnOpenGL();
  LoadLimit load;
  load.deadline = Clock::now() + std::chrono::seconds(int(g_fLimitSeconds));
  Clock::time_point played, last;
  double lastCpu = 0.0;
  bool playing = false;
  options.onFrame = [&](uint64_t) {
    if (!InPlay()) return !playing && load.Waiting();
    CorvaneTest::HoldCreatures(Game::Get());
    const double cpu = CpuMs();
    if (!playing) {
      playing = true;
      played = Clock::now();
    } else {
      g_aMinutes.push_back({Seconds(played), Ms(last), cpu - lastCpu});
    }
    last = Clock::now();
    lastCpu = cpu;
    return Seconds(played) < g_fMinutes * 60.0;
  };
  CorvaneTest::RunHost(options);
  std::filesystem::remove_all(caches);
  for (double from = 0.0; from < g_fMinutes * 60.0; from += 30.0)
    std::fprintf(stderr, "first minutes: %3.0f-%3.0f s: median frame %.1f ms (CPU %.1f ms)\n", from, from + 30.0,
                 MedianBetween(from, from + 30.0, false), MedianBetween(from, from + 30.0, true));
  return !g_aMinutes.empty() && g_aMinutes.back().at >= g_fMinutes * 60.0 - 1.0;
}

void BM_FirstMinuteVsLast(benchmark::State& state) {
  const double end = g_fMinutes * 60.0;
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(g_aMinutes[i++ % g_aMinutes.size()].ms * 1e-3);
  const double first = MedianBetween(0.0, 60.0, false), last = MedianBetween(end - 60.0, end, false);
  CorvaneBench::ForScale(state, "first_ms", first, " ms");
  CorvaneBench::ForScale(state, "last_ms", last, " ms");
  // The first minute's compiles and uploads cost at most a fifth over the settled frame.
  CorvaneBench::AtMost(state, "first_vs_last", last > 0.0 ? first / last : 0.0, 1.2);
  CorvaneBench::ForScale(state, "first_cpu_ms", MedianBetween(0.0, 60.0, true), " ms");
  CorvaneBench::ForScale(state, "last_cpu_ms", MedianBetween(end - 60.0, end, true), " ms");
}

// ---- the settled frame, step by step ----

std::vector<double> g_aFrames, g_aVariantFrames, g_aFrameCpu, g_aVariantFrameCpu, g_aFrameMainCpu,
    g_aVariantFrameMainCpu;
std::map<std::string, std::vector<double>> g_aSteps, g_aVariantSteps, g_aStepsMainCpu, g_aVariantStepsMainCpu;
// Each step's draw calls and primitives in the last frame measured as it is.
std::map<std::string, std::pair<uint64_t, uint64_t>> g_aStepCounts;
uint64_t g_uFramesWanted = 600;
std::string g_sVariant, g_sRestore;
// --png=path: the last frame measured as it is, written as a picture.
std::string g_sPicture;
// The frames of a block of one side: a multiple of the three-frame pattern of
// observed frames and of the shadow maps' clearing cycle (the frame that
// clears them is slower), so both sides' measured frames meet each phase of
// both cycles equally often.
constexpr uint64_t kVariantBlock = 48;
static_assert(kVariantBlock % 3 == 0 && kVariantBlock % RendererTalvor::SHADOW_SLICES == 0);
// Whether block (from 0) is the variant's. Frame, variant, variant, frame,
// frame, ...: a drift of the machine's load over the run weighs on both alike.
bool VariantBlock(uint64_t block) { return (block + 1) / 2 % 2 == 1; }
uint64_t g_uCopiesBefore = 0;
uint64_t g_uDecalsOutBefore = 0;
double g_fDecalsOutPerFrame = 0.0;
// The back buffer's size and samples per pixel (0: not multisampled).
uint32_t g_uWidth = 0, g_uHeight = 0, g_uSamples = 0;
double g_fCopiesPerFrame = 0.0;
// The early flushes in the frames measured as they are (frame_ms's frames).
std::vector<double> g_aEarlyFlushes;
std::vector<double> g_aCulledGrass;
std::vector<double> g_aNearTapDraws, g_aFarTapDraws;
std::vector<double> g_aTrimmedQuads;
std::vector<double> g_aShadowClears;
std::vector<double> g_aPosesMade, g_aPosesUnmade;

void RunLua(const std::string& text) {
  if (ScriptManager* scripts = ScriptManager::Get(); scripts && !text.empty())
    scripts->RunString(text.c_str(), nullptr, 0, 0.0f);
}

// The renderables of the current scene that kind picks, left out of the
// opaque pass while the variant is on and put back when it is off.
std::vector<IRenderable*> g_aHidden;
template <class Kind>
void HideKind(bool variant, Kind kind) {
  RenderScene* scene = Renderer::Get() ? Renderer::Get()->GetCurrentRenderScene() : nullptr;
  if (!scene) return;
  const std::vector<IRenderable*> listed = scene->CopyRenderables();
  if (variant) {
    for (IRenderable* r : listed)
      if ((r->m_uRenderMask & DEFAULT_PASS) && kind(r)) {
        r->m_uRenderMask &= ~DEFAULT_PASS;
        g_aHidden.push_back(r);
      }
    return;
  }
  // Only those still listed: one that left the scene meanwhile may be gone.
  for (IRenderable* r : g_aHidden)
    if (std::find(listed.begin(), listed.end(), r) != listed.end()) r->m_uRenderMask |= DEFAULT_PASS;
  g_aHidden.clear();
}

// A variant of the engine's own: "@same" changes nothing (the noise of the
// comparison itself), "@rim-all-layers" draws every terrain layer's
// rim in every block, "@refraction-always" makes both refraction copies,
// "@depth-apart" draws the pre-pass into a depth buffer of its own,
// "@prepass-everywhere" draws the whole scene in the pre-pass,
// "@prepass-unread" runs the pre-pass where nothing reads its target,
// "@stencil-as-asked" keeps GL's stencil test on wherever the states enable it,
// "@flush-late" flushes draws only where the device must, "@water-unseen"
// draws the water blocks whose water cannot be seen, "@tiles-unseen" the
// terrain tiles out of view at the ends of their runs, "@grass-unseen" the
// grass blocks whose tufts lie out of view, "@draw-empty" the
// decals whose triangles lie out of view, "@discard-orphans" gives dynamic
// buffers new storage at every discarding lock.
bool RunNativeVariant(bool variant) {
  using Platform::D3D9::GLBackend;
  // Each native variant: what it switches, given whether the variant is on.
  static const std::map<std::string, void (*)(bool)> kVariants = {
      {"@same", [](bool) {}},
      {"@draw-empty", [](bool on) { FiredDecal::SetDrawnOutOfView(on); }},
      {"@hide-creatures",
       [](bool on) { HideKind(on, [](IRenderable* r) { return dynamic_cast<SkinModelInstance*>(r) != nullptr; }); }},
      {"@hide-props",
       [](bool on) {
         HideKind(on, [](IRenderable* r) {
           return dynamic_cast<MeshResourceInstance*>(r) != nullptr || dynamic_cast<ModelInstance*>(r) != nullptr;
         });
       }},
      {"@hide-gui",
       [](bool on) {
         static IGuiDrawer* s_pGui = nullptr;
         Renderer* renderer = Renderer::Get();
         if (!renderer) return;
         if (on && renderer->GetGuiDrawer()) s_pGui = renderer->GetGuiDrawer();
         renderer->SetGuiDrawer(on ? nullptr : s_pGui);
       }},
      {"@quads-whole", [](bool on) { FennickFramework::SetQuadTrimming(!on); }},
      {"@rim-all-layers", [](bool on) { HeightmapMaterial::SetRimByLayer(!on); }},
      {"@weights-everywhere", [](bool on) { FiredHeightmap::SetFullWeightRuns(!on); }},
      {"@grass-unseen", [](bool on) { FiredHeightmap::SetGrassBoxesCulled(!on); }},
      {"@tiles-unseen", [](bool on) { FiredHeightmap::SetTileRunsCulled(!on); }},
      {"@lit-per-pixel", [](bool on) { HeightmapMaterial::SetLitPerPixel(on); }},
      {"@stencil-as-asked", [](bool on) { GLBackend::SetStencilAsAsked(on); }},
      {"@depth-apart", [](bool on) { RendererTalvor::SetPrepassDepthApart(on); }},
      {"@prepass-unread", [](bool on) { RendererTalvor::SetPrepassWhenUnread(on); }},
      {"@prepass-everywhere", [](bool on) { RendererTalvor::SetPrepassEverywhere(on); }},
      {"@refraction-always", [](bool on) { RendererTalvor::SetCopyRefractionAlways(on); }},
      {"@shadows-blended",
       [](bool on) {
         GLBackend::SetShadowFiltering(on ? GLBackend::ShadowFiltering::Linear : GLBackend::ShadowFiltering::Automatic);
       }},
      {"@flush-late",
       [](bool on) { GLBackend::SetEarlyFlush(on ? GLBackend::EarlyFlush::Off : GLBackend::EarlyFlush::Automatic); }},
      {"@water-unseen", [](bool on) { FiredHeightmap::SetUnseenWaterDrawn(on); }},
      {"@present-own-format",
       [](bool on) {
         GLBackend::SetBackBufferStorage(on ? GLBackend::BackBufferStorage::OwnFormat
                                            : GLBackend::BackBufferStorage::WindowOrder);
       }},
      {"@copy-converting", [](bool on) { GLBackend::SetOpaqueCopiesAllowed(!on); }},
      {"@discard-orphans",
       [](bool on) {
         GLBackend::SetDiscardStorage(on ? GLBackend::DiscardStorage::Orphan : GLBackend::DiscardStorage::Reuse);
       }},
      {"@roads-over-terrain", [](bool on) { MapRoad::SetLaidBeforeTerrain(!on); }},
      {"@widgets-unseen", [](bool on) { RendererTalvor::SetWorldWidgetsOutOfViewDrawn(on); }},
      {"@gui-depth", [](bool on) { RendererTalvor::SetGuiDepthBound(on); }},
      {"@shadow-clears",
       [](bool on) {
         RendererTalvor::SetShadowClears(on ? RendererTalvor::ShadowClears::EveryFrame
                                            : RendererTalvor::ShadowClears::Automatic);
       }},
      {"@darker-shadow",
       [](bool on) {
         HeightmapMaterial::SetSplitRule(on ? HeightmapMaterial::SplitRule::Darker
                                            : HeightmapMaterial::SplitRule::PerRun);
       }},
      {"@pose-every-update", [](bool on) { SkinModelInstanceCal::SetPoseOnDemand(!on); }},
      {"@held-pose-set", [](bool on) { PhysicEntityInstance::SetHeldPoseKept(!on); }},
      {"@shadow-per-pixel",
       [](bool on) {
         HeightmapMaterial::SetSplitRule(on ? HeightmapMaterial::SplitRule::PerPixel
                                            : HeightmapMaterial::SplitRule::PerRun);
       }},
  };
  const auto found = kVariants.find(g_sVariant);
  if (found == kVariants.end()) return false;
  found->second(variant);
  return true;
}

// The calling thread's CPU time in milliseconds.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

struct StepClock {
  Clock::time_point last = Clock::now();
  std::map<std::string, double> frame;
  // The main thread's CPU time in each step, and when the last step ended.
  std::map<std::string, double> mainCpu;
  double lastCpu = ThreadCpuMs();
  // The device's draw calls and primitives when the last step ended, and each step's.
  uint64_t draws = 0, primitives = 0;
  std::map<std::string, std::pair<uint64_t, uint64_t>> counts;
};

Platform::D3D9::IDirect3DDevice9* Device() {
  RendererTalvor* renderer = RendererTalvor::Get();
  return renderer ? renderer->GetDevice() : nullptr;
}

void OnStep(const char* step, void* user) {
  auto& clock = *static_cast<StepClock*>(user);
  glFinish();
  clock.frame[step] += Ms(clock.last);
  const double cpu = ThreadCpuMs();
  clock.mainCpu[step] += cpu - clock.lastCpu;
  if (Platform::D3D9::IDirect3DDevice9* device = Device()) {
    auto& [draws, primitives] = clock.counts[step];
    draws = device->GetDrawCallCount() - clock.draws;
    primitives = device->GetDrawnPrimitiveCount() - clock.primitives;
    clock.draws = device->GetDrawCallCount();
    clock.primitives = device->GetDrawnPrimitiveCount();
  }
  clock.lastCpu = ThreadCpuMs();
  clock.last = Clock::now();
}

void StartStepCounts(StepClock& clock) {
  if (Platform::D3D9::IDirect3DDevice9* device = Device()) {
    clock.draws = device->GetDrawCallCount();
    clock.primitives = device->GetDrawnPrimitiveCount();
  }
}

// Places count blood decals that outlive the run on what the ultra-shot demo
// shoots at, out of view of the settled frame: its crate and the creatures
// round (-10, 23), in turn. False when none of them is there.
bool PlaceDecalsOutOfView(Game* game, uint32_t count) {
  Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
  IBloodEffects* bloods = GetBloodEffects();
  MaterialManager* materials = MaterialManager::Get();
  Resource* blood = materials ? materials->Find("FX/Decals/Blood") : nullptr;
  if (!count) return true;
  if (!scene || !bloods || !blood) return false;
  std::vector<Entity*> targets;
  if (Entity* crate = scene->Find("UltraCrate")) targets.push_back(crate);
  for (GameActor* actor : game->GetCharacters()) {
    auto* c = dynamic_cast<Character*>(actor);
    if (c && c->IsInScene() && std::hypot(c->GetPos().x + 10.0f, c->GetPos().z - 23.0f) < 2.5f) targets.push_back(c);
  }
  if (targets.empty()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Entity* target = targets[i % targets.size()];
    const std::string name = "ZTemp/_decal/bench_" + std::to_string(i);
    // Past its fade in and far from its fade out for the whole run.
    bloods->CreateDecal(name.c_str(), blood, 1.0f, target->GetPos() + Vector3(0.0f, 1.0f, -1.0f), target, 1e5f,
                        1e5f + 1.0f);
  }
  return true;
}

bool RunSettledFrame() {
  const std::string caches = ColdCaches("corvane-bench-settled-frame");
  CorvaneTest::HostOptions options = MissionOnOpenGL();
  LoadLimit load;
  load.deadline = Clock::now() + std::chrono::seconds(int(g_fLimitSeconds));
  std::vector<Character*> creatures;
  CorvaneTest::BusyWatch busy;
  StepClock steps;
  Clock::time_point last;
  bool measuring = false, variant = false;
  // Every third frame is observed step by step; it and the frame after it
  // (which starts with the device idle) are left out of the frame times.
  bool observed = false, afterObserved = false;
  uint64_t measured = 0;
  double lastCpu = 0.0, lastMainCpu = 0.0;
  uint64_t lastFlushes = 0;
  uint64_t lastCulledGrass = 0;
  uint64_t lastNearTaps = 0, lastFarTaps = 0;
  uint64_t lastTrimmed = 0;
  uint64_t lastShadowClears = 0;
  uint64_t lastPosesMade = 0, lastPosesUnmade = 0;
  options.onFrame = [&](uint64_t frame) {
    if (!InPlay()) return creatures.empty() && load.Waiting();
    Game* game = Game::Get();
    // The creatures in rows north of the pool, as the characters benchmark stands them.
    if (!CorvaneBench::SpawnCreaturesUpTo(game, creatures, kCreatures, 0, [](int i) {
          return Vector2(-14.0f + 1.5f * float(i % 20), 1.0f + 1.5f * float(i / 20));
        }))
      return false;
    CorvaneTest::HoldCreatures(game);
    const bool quiet = busy.QuietFor(frame, 30) && CorvaneBench::CreaturesIn(creatures);
    if (!measuring) {
      if (!quiet) return load.Waiting();
      if (!PlaceDecalsOutOfView(game, g_uDecals)) {
        std::fprintf(stderr, "no target for the decals out of view\n");
        return false;
      }
      measuring = true;
      g_uCopiesBefore = RendererTalvor::GetRefractionCopies();
      g_uDecalsOutBefore = FiredDecal::GetOutOfViewCount();
      Platform::D3D9::IDirect3DSurface9* back = nullptr;
      if (Device() && Platform::D3D9::SUCCEEDED(Device()->GetBackBuffer(0, 0, Platform::D3D9::D3DBACKBUFFER_TYPE_MONO, &back))) {
        Platform::D3D9::D3DSURFACE_DESC desc{};
        back->GetDesc(&desc);
        g_uWidth = desc.Width;
        g_uHeight = desc.Height;
        g_uSamples = uint32_t(desc.MultiSampleType);
        back->Release();
      }
      std::fprintf(stderr, "settled frame: measuring from frame %llu\n", static_cast<unsigned long long>(frame));
    } else if (measured++ % kVariantBlock != 0) {  // a block's first frame is left out
      if (observed) {
        for (auto& [name, ms] : steps.frame) (variant ? g_aVariantSteps : g_aSteps)[name].push_back(ms);
        for (auto& [name, ms] : steps.mainCpu) (variant ? g_aVariantStepsMainCpu : g_aStepsMainCpu)[name].push_back(ms);
        if (!variant) g_aStepCounts = steps.counts;
      } else if (!afterObserved) {
        (variant ? g_aVariantFrames : g_aFrames).push_back(Ms(last));
        (variant ? g_aVariantFrameCpu : g_aFrameCpu).push_back(CpuMs() - lastCpu);
        (variant ? g_aVariantFrameMainCpu : g_aFrameMainCpu).push_back(ThreadCpuMs() - lastMainCpu);
        if (!variant) {
          g_aEarlyFlushes.push_back(double(Platform::D3D9::GLBackend::GetEarlyFlushes() - lastFlushes));
          g_aCulledGrass.push_back(double(FiredHeightmap::GetCulledGrassDraws() - lastCulledGrass));
          g_aNearTapDraws.push_back(double(HeightmapMaterial::GetNearTapDraws() - lastNearTaps));
          g_aFarTapDraws.push_back(double(HeightmapMaterial::GetFarTapDraws() - lastFarTaps));
          g_aTrimmedQuads.push_back(double(FennickFramework::GetTrimmedQuadCount() - lastTrimmed));
          g_aShadowClears.push_back(double(RendererTalvor::GetShadowMapClears() - lastShadowClears));
          g_aPosesMade.push_back(double(SkinModelInstanceCal::GetPosesMade() - lastPosesMade));
          g_aPosesUnmade.push_back(double(SkinModelInstanceCal::GetPosesUnmade() - lastPosesUnmade));
        }
      }
    }
    if (!g_sVariant.empty() && measured % kVariantBlock == 0 && VariantBlock(measured / kVariantBlock) != variant) {
      variant = !variant;
      if (!RunNativeVariant(variant)) RunLua(variant ? g_sVariant : g_sRestore);
    }
    afterObserved = observed;
    observed = measured % 3 == 1;
    RendererTalvor::SetStepObserver(observed ? &OnStep : nullptr, &steps);
    steps.frame.clear();
    steps.mainCpu.clear();
    steps.counts.clear();
    StartStepCounts(steps);
    // An observed frame starts with the device idle: the previous frame's last
    // draws (the present only flushes them) are not timed in its first step.
    if (observed) glFinish();
    lastCpu = CpuMs();
    lastMainCpu = steps.lastCpu = ThreadCpuMs();
    lastFlushes = Platform::D3D9::GLBackend::GetEarlyFlushes();
    lastCulledGrass = FiredHeightmap::GetCulledGrassDraws();
    lastNearTaps = HeightmapMaterial::GetNearTapDraws();
    lastFarTaps = HeightmapMaterial::GetFarTapDraws();
    lastTrimmed = FennickFramework::GetTrimmedQuadCount();
    lastShadowClears = RendererTalvor::GetShadowMapClears();
    lastPosesMade = SkinModelInstanceCal::GetPosesMade();
    lastPosesUnmade = SkinModelInstanceCal::GetPosesUnmade();
    last = steps.last = Clock::now();
    const bool more = g_aFrames.size() < g_uFramesWanted;
    if (!more && !g_sPicture.empty() && !variant) {
      uint32_t width = 0, height = 0;
      const std::vector<uint32_t> pixels = CorvaneTest::ReadBackBufferPixels(Device(), width, height);
      if (pixels.empty() || !CorvaneTest::WritePNG(g_sPicture, width, height, pixels))
        std::fprintf(stderr, "cannot write %s\n", g_sPicture.c_str());
    }
    return more;
  };
  CorvaneTest::RunHost(options);
  g_fCopiesPerFrame = measured > 0 ? double(RendererTalvor::GetRefractionCopies() - g_uCopiesBefore) / double(measured) : 0.0;
  g_fDecalsOutPerFrame =
      measured > 0 ? double(FiredDecal::GetOutOfViewCount() - g_uDecalsOutBefore) / double(measured) : 0.0;
  RendererTalvor::SetStepObserver(nullptr, nullptr);
  for (Character* creature : creatures) creature->Release();
  std::filesystem::remove_all(caches);
  return g_aFrames.size() >= g_uFramesWanted;
}

void BM_SettledFrameByStep(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(g_aFrames[i++ % g_aFrames.size()] * 1e-3);
  using CorvaneBench::ForScale;
  // A 60 Hz frame without a graphics card.
  CorvaneBench::AtMost(state, "frame_ms", Median(g_aFrames), 16.7, " ms");
  ForScale(state, "frame_cpu_ms", Median(g_aFrameCpu), " ms");
  ForScale(state, "frame_main_cpu_ms", Median(g_aFrameMainCpu), " ms");
  // The device is made by now: the program's choice, or the caller's.
  const char* rasterizerThreads = std::getenv("LP_NUM_THREADS");
  ForScale(state, "rasterizer_threads", rasterizerThreads ? std::atof(rasterizerThreads) : 0.0);
  ForScale(state, "refraction_copies", g_fCopiesPerFrame);
  // Decals out of view are not drawn.
  CorvaneBench::AtMost(state, "decals_out_of_view", g_fDecalsOutPerFrame, 0.0);
  ForScale(state, "early_flushes", Median(g_aEarlyFlushes));
  ForScale(state, "grass_out_of_view", Median(g_aCulledGrass));
  ForScale(state, "near_tap_draws", Median(g_aNearTapDraws));
  ForScale(state, "far_tap_draws", Median(g_aFarTapDraws));
  ForScale(state, "trimmed_quads", Median(g_aTrimmedQuads));
  double shadowClears = 0.0;
  for (double clears : g_aShadowClears) shadowClears += clears;
  ForScale(state, "shadow_clears", g_aShadowClears.empty() ? 0.0 : shadowClears / double(g_aShadowClears.size()));
  ForScale(state, "poses_made", Median(g_aPosesMade));
  ForScale(state, "poses_unmade", Median(g_aPosesUnmade));
  ForScale(state, "width", g_uWidth);
  ForScale(state, "height", g_uHeight);
  ForScale(state, "samples", g_uSamples);
  ForScale(state, "decoded_uploads", double(Platform::D3D9::GLBackend::GetDecodedUploads()));
  ForScale(state, "opaque_copies", double(Platform::D3D9::GLBackend::GetOpaqueCopies()));
  // The steps' parts of the frame, shown beside it.
  for (const auto& [name, ms] : g_aSteps) ForScale(state, name + "_ms", Median(ms), " ms");
  for (const auto& [name, ms] : g_aStepsMainCpu) ForScale(state, name + "_main_ms", Median(ms), " ms");
  for (const auto& [name, counts] : g_aStepCounts) {
    ForScale(state, name + "_draws", double(counts.first));
    ForScale(state, name + "_prims", double(counts.second));
  }
  if (g_aVariantFrames.empty()) return;
  // A variant is a question asked of the frame (where a pass's time goes):
  // its answers are shown for scale.
  ForScale(state, "variant_vs_frame", Median(g_aVariantFrames) / Median(g_aFrames));
  ForScale(state, "variant_cpu_vs_frame", Median(g_aVariantFrameCpu) / Median(g_aFrameCpu));
  ForScale(state, "variant_main_cpu_vs_frame", Median(g_aVariantFrameMainCpu) / Median(g_aFrameMainCpu));
  for (const auto& [name, ms] : g_aVariantSteps) ForScale(state, "variant_" + name + "_ms", Median(ms), " ms");
  for (const auto& [name, ms] : g_aVariantStepsMainCpu)
    ForScale(state, "variant_" + name + "_main_ms", Median(ms), " ms");
}

// The text of --name=text among the arguments, taken out of them; empty without it.
std::string FlagText(int& argc, char** argv, const char* name) {
  const size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
      std::string value = argv[i] + length + 1;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      return value;
    }
  return std::string();
}

double FlagValue(int& argc, char** argv, const char* name, double fallback) {
  const std::string text = FlagText(argc, argv, name);
  return text.empty() ? fallback : std::atof(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  g_fMinutes = FlagValue(argc, argv, "--minutes", 5.0);
  g_fLimitSeconds = FlagValue(argc, argv, "--limit", 180.0);
  g_uDecals = uint32_t(std::max(0.0, FlagValue(argc, argv, "--decals", 0.0)));
  g_uFramesWanted = uint64_t(std::max(1.0, FlagValue(argc, argv, "--frames", 600.0)));
  g_sVariant = FlagText(argc, argv, "--variant");
  g_sRestore = FlagText(argc, argv, "--restore");
  g_sPicture = FlagText(argc, argv, "--png");
  if (FlagText(argc, argv, "--storage") == "blocks")
    Platform::D3D9::GLBackend::SetCompressedStorage(Platform::D3D9::GLBackend::CompressedStorage::Blocks);
  benchmark::Initialize(&argc, argv);
  if (!CorvaneTest::OpenGLAvailable()) {
    std::fprintf(stderr, "no OpenGL device (EGL surfaceless)\n");
    return 1;
  }
  if (g_fMinutes > 0.0) {
    if (!RunFirstMinutes()) {
      std::fprintf(stderr, "the demo mission never played its minutes\n");
      return 1;
    }
    benchmark::RegisterBenchmark("BM_FirstMinuteVsLast", BM_FirstMinuteVsLast)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(int64_t(g_aMinutes.size()));
  }
  if (!RunSettledFrame()) {
    std::fprintf(stderr, "the demo mission with %d creatures never settled\n", kCreatures);
    return 1;
  }
  benchmark::RegisterBenchmark("BM_SettledFrameByStep", BM_SettledFrameByStep)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(int64_t(g_aFrames.size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
