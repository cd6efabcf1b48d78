// The game renderer's depth pre-pass at graphics quality 4 through the
// program's lists on OpenGL: "PP/ColorDepth" keeps the view depth over the far
// plane in red for the terrain, its grass and game-material geometry alike
// (where a later pass reads it); the terrain's picture is the one of quality
// 3; and soft particles fade where the scene lies just behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "engine/models/FiredHeightmap.h"
#include "engine/models/MeshResource.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Map.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/RendererTalvor.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"
#include "tools/makedemo/DemoTerrain.h"

namespace CorvaneTest {
namespace DepthPassHostTests {
namespace {

using namespace Corvane;

FiredHeightmap* CurrentTerrain() {
  Map* map = Map::GetCurrent();
  return map ? dynamic_cast<FiredHeightmap*>(map->GetTerrain()) : nullptr;
}

// Puts an actor drawing the named mesh into the current scene at pos.
Actor* PlaceMesh(const char* name, const char* mesh, const Vector3& pos) {
  SceneManager* scenes = SceneManager::Get();
  MeshResourceManager* meshes = MeshResourceManager::Get();
  Resource* master = meshes ? meshes->Find(mesh) : nullptr;
  Actor* actor = scenes && master ? scenes->Create<Actor>(name) : nullptr;
  if (!actor) return nullptr;
  actor->SetPos(pos);
  SetProperty(Variant(int32_t(2)), actor, "ActivationType");
  SetProperty(Variant(static_cast<Scriptable*>(master)), actor, "Resource", 0);
  return actor;
}

bool MeshShown(const char* name) {
  Scene* scene = CurrentScene();
  Entity* entity = scene ? scene->Find(name) : nullptr;
  if (!entity) return false;
  for (EntityResourceInstance* attached : entity->CopyAttached())
    if (!attached->IsLoaded()) return false;
  return !entity->CopyAttached().empty();
}

// The scene's colour-and-depth target as the last frame left it.
struct DepthTarget {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows from the top

  bool Read() {
    TextureManager* textures = TextureManager::Get();
    auto* target = dynamic_cast<RenderTexture*>(textures ? textures->Find("PP/ColorDepth") : nullptr);
    if (!target || !target->IsCreated()) return false;
    // A read can fail while the device is busy: the last good one stays.
    std::vector<uint32_t> read(size_t(target->GetWidth()) * target->GetHeight(), 0);
    if (target->ReadPixels(0, 0, target->GetWidth(), target->GetHeight(), read.data()) != RenderTexture::READ_OK)
      return false;
    width = target->GetWidth();
    height = target->GetHeight();
    pixels = std::move(read);
    return true;
  }
  // The red channel as a fraction, under a point whose place in clip space is p (x and y).
  bool RedAt(const Vector3& p, float& red) const {
    if (p.x <= -1.0f || p.x >= 1.0f || p.y <= -1.0f || p.y >= 1.0f || pixels.empty()) return false;
    const uint32_t x = std::min(uint32_t((p.x + 1.0f) * 0.5f * float(width)), width - 1);
    const uint32_t y = std::min(uint32_t((1.0f - p.y) * 0.5f * float(height)), height - 1);
    red = float((pixels[size_t(y) * width + x] >> 16) & 0xFF) / 255.0f;
    return true;
  }
};

// What one world point looks like from the camera: its view depth and what the
// pre-pass left in red there, times the far plane.
struct Seen {
  bool inView = false;
  float depth = 0.0f, stored = 0.0f;
};

struct Eye {
  Matrix view, viewProjection;
  Vector3 pos;
  float zFar = 1.0f;

  Seen Look(const DepthTarget& target, const Vector3& world) const {
    Seen seen;
    seen.depth = Vector3TransformCoord(world, view).z;
    float red = 0.0f;
    seen.inView = seen.depth > 1.0f && target.RedAt(Vector3TransformCoord(world, viewProjection), red);
    seen.stored = red * zFar;
    return seen;
  }
};

// Whether the segment from a to b passes within radius of centre.
bool PassesNear(const Vector3& a, const Vector3& b, const Vector3& centre, float radius) {
  const Vector3 ab(b.x - a.x, b.y - a.y, b.z - a.z), ac(centre.x - a.x, centre.y - a.y, centre.z - a.z);
  const float length2 = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
  const float t = std::clamp((ab.x * ac.x + ab.y * ac.y + ab.z * ac.z) / std::max(length2, 1e-6f), 0.0f, 1.0f);
  const Vector3 d(a.x + ab.x * t - centre.x, a.y + ab.y * t - centre.y, a.z + ab.z * t - centre.z);
  return d.x * d.x + d.y * d.y + d.z * d.z < radius * radius;
}

// The terrain demo at a graphics quality without shadow maps (with or without
// its grass), seen low over its near edge (12 degrees down, far plane 100) with
// a game-material box of 2 units standing on the ground at (10, -20).
struct TerrainDepthRun {
  HostResult result;
  DepthTarget target;
  Eye eye;
  std::vector<Vector3> boxes;  // the demo's falling boxes
  Vector3 probe;               // the game-material box's centre
  std::vector<Vector3> tufts;  // planted grass feet
  uint32_t reads = 0;          // frames whose target was read back
};

constexpr float kProbeX = 10.0f, kProbeZ = -20.0f;

std::unique_ptr<TerrainDepthRun> RunTerrainDepth(int quality, bool grass, const char* png) {
  auto run = std::make_unique<TerrainDepthRun>();
  TerrainDepthRun* r = run.get();
  auto placed = std::make_shared<bool>(false);
  auto ready = std::make_shared<bool>(false);
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.onFrame = [r, placed, ready, grass](uint64_t) {
    Scene* scene = CurrentScene();
    FiredHeightmap* terrain = CurrentTerrain();
    auto* eye = dynamic_cast<Camera*>(scene ? scene->Find("eye") : nullptr);
    if (!eye || !terrain || !terrain->IsReady() || scene->GetActiveCamera() != eye) return true;
    if (!*placed) {
      eye->SetPos(Vector3(0.0f, 3.0f, -40.0f));
      eye->SetRot(Quaternion(0.104528f, 0.0f, 0.0f, 0.994522f));  // 12 degrees about x
      eye->SetZFar(100.0f);
      r->probe = Vector3(kProbeX, terrain->GetHeight(kProbeX, kProbeZ) + 1.0f, kProbeZ);
      *placed = PlaceMesh("depthProbe", "Demo/ShadowCaster", r->probe) != nullptr;
      if (!grass) SetProperty(Variant(static_cast<Scriptable*>(nullptr)), Map::GetCurrent(), "GrassMaterial");
    }
    if (*ready) {
      // What the last frame drew, kept until the run ends.
      r->reads += r->target.Read() ? 1 : 0;
      r->eye = {eye->GetViewMatrix(), eye->GetViewProjectionMatrix(), eye->GetPos(), eye->GetZFar()};
      r->boxes.clear();
      for (const char* name : {"box01", "box02", "box03", "box04", "box05"})
        if (Entity* box = scene->Find(name)) r->boxes.push_back(box->GetPos());
      r->tufts.clear();
      for (uint32_t block = 0; block < terrain->GetBlockCount(); ++block)
        for (const FiredHeightmap::GrassInstance& tuft : terrain->GetPlantedGrass(block))
          r->tufts.push_back(Vector3(tuft.x, tuft.y, tuft.z));
    }
    return true;
  };
  const std::string script = "gConfig.GfxQuality = " + std::to_string(quality) +
                             "; gConfig.EnableShadowmaps = false; gRenderer.VerticalFogColor = Vector4(0, 0, 0, 1); "
                             "gScriptManager.Run('terrain')";
  run->result = RunUntilSettled(
      options, script,
      [placed, ready, grass]() {
        FiredHeightmap* terrain = CurrentTerrain();
        *ready = *placed && MeshShown("depthProbe") && terrain && (!grass || terrain->GetGrassDrawn() > 0);
        return *ready;
      },
      png);
  return run;
}

// Whether the sight line to a point passes one of the demo's boxes or the probe.
bool Hidden(const TerrainDepthRun& run, const Vector3& world) {
  if (PassesNear(run.eye.pos, world, run.probe, 1.9f)) return true;
  for (const Vector3& box : run.boxes)
    if (PassesNear(run.eye.pos, world, box, 1.0f)) return true;
  return false;
}

// The whole scene drawn in the pre-pass (everywhere), or only what lies under
// the later passes' reads of its depth (here nothing reads it, so the
// pre-pass is left out: it neither clears nor draws its target).
void CheckTerrainDepth(bool everywhere) {
  ::RendererTalvor::SetPrepassEverywhere(everywhere);
  DepthPrepasses prepasses;
  ::RendererTalvor::SetStepObserver(&DepthPrepasses::Observe, &prepasses);
  const std::unique_ptr<TerrainDepthRun> run =
      RunTerrainDepth(4, true, everywhere ? "corvane-host-depthpass.png" : "corvane-host-depthpass-read.png");
  ::RendererTalvor::SetStepObserver(nullptr, nullptr);
  ::RendererTalvor::SetPrepassEverywhere(false);
  EXPECT_EQ(run->result.exitStatus, 0);
  ASSERT_TRUE(run->result.error.empty()) << run->result.error;
  if (!everywhere) {
    EXPECT_FALSE(prepasses.lastFrame) << "a pre-pass run though nothing reads its target";
    return;
  }
  EXPECT_TRUE(prepasses.lastFrame);
  ASSERT_GT(run->reads, 0u) << "\"PP/ColorDepth\" was not read";
  const float step = run->eye.zFar / 255.0f;  // one step of the 8-bit target
  // Left out of the pre-pass, a point reads as the far plane.
  const auto left = [&](const Seen& seen) { return seen.stored >= run->eye.zFar - step; };

  // The game-material box: the middle of its face towards the camera.
  const Seen face = run->eye.Look(run->target, Vector3(run->probe.x, run->probe.y, run->probe.z - 1.0f));
  ASSERT_TRUE(face.inView);
  EXPECT_NEAR(face.stored, face.depth, 1.5f * step) << "game-material box";

  // The ground on a grid of vertices up to 40 units away: nothing lies behind
  // it, and only grass (a unit high, so a few units along these low sight
  // lines) in front of it.
  uint32_t ground = 0, kept = 0, grassInFront = 0, far = 0;
  for (int32_t z = 4; z <= 60; z += 3)
    for (int32_t x = 4; x <= 60; x += 3) {
      const Vector3 point(float(x) - 32.0f, DemoTerrainHeight(uint32_t(x), uint32_t(z)), float(z) - 32.0f);
      const Seen seen = run->eye.Look(run->target, point);
      if (!seen.inView || seen.depth > 40.0f || Hidden(*run, point)) continue;
      ++ground;
      // A pixel along these low sight lines spans up to a unit of ground.
      if (seen.stored <= seen.depth + 1.0f + step && seen.stored >= seen.depth - 8.0f) ++kept;
      if (seen.stored < seen.depth - 1.0f) ++grassInFront;
      if (left(seen)) ++far;
    }
  ASSERT_GT(ground, 60u);
  EXPECT_GE(kept, ground * 95 / 100) << kept << " of " << ground << " ground points hold their depth";
  EXPECT_GT(grassInFront, 0u) << "grass stands in front of some ground";
  EXPECT_EQ(far, 0u) << "ground points read as the far plane";

  // Grass: half way up a tuft, where its three blades cross, the depth is the
  // tuft's unless another tuft stands in front; the ground seen past that
  // point lies well behind it.
  uint32_t tufts = 0, onTuft = 0;
  for (const Vector3& foot : run->tufts) {
    const Vector3 middle(foot.x, foot.y + 0.5f, foot.z);
    const Seen seen = run->eye.Look(run->target, middle);
    if (!seen.inView || seen.depth < 8.0f || seen.depth > 40.0f || Hidden(*run, middle)) continue;
    ++tufts;
    if (std::fabs(seen.stored - seen.depth) <= 2.0f * step) ++onTuft;
  }
  ASSERT_GT(tufts, 50u);
  EXPECT_GE(onTuft, tufts * 7 / 10) << onTuft << " of " << tufts << " tufts hold their own depth";
}

TEST(DepthPrePass, TerrainGrassAndGameMaterialKeepTheirViewDepthInRed) { CheckTerrainDepth(true); }

// Nothing after the pre-pass reads its depth here: it is left out, and the
// scene draws everything as without it.
TEST(DepthPrePass, WhatNobodyReadsIsLeftOutOfThePrepass) { CheckTerrainDepth(false); }

// Nothing after the pre-pass reads its target in the terrain demo: it is left
// out and the scene clears its own depth. The same frame (the clock and the
// physics stopped) with the pre-pass run as before, clearing its targets and
// drawing nothing, looks exactly the same.
TEST(DepthPrePass, LeftOutWhereNothingReadsItTheFrameLooksTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  DepthPrepasses prepasses;
  bool prepassed[2] = {};
  HostResult pictures[2];
  size_t drawn = 0;
  uint64_t calls = 0, stillCall = 0;
  bool still = false;
  BusyWatch busy;
  ::RendererTalvor::SetStepObserver(&DepthPrepasses::Observe, &prepasses);
  HostOptions options;
  const HostResult run = RunUntilDrawn(
      options, "gConfig.GfxQuality = 4; gConfig.EnableShadowmaps = false; gScriptManager.Run('terrain')", {}, {},
      "corvane-host-depthpass-unread.png", {}, [&]() {
        ++calls;
        if (!still) {
          if (!busy.QuietFor(calls, 5)) return false;
          // The demo's boxes may still be falling: they stop, and the next
          // frames draw them where they stopped.
          PhysicManager::Get()->SetPaused(true);
          Application::SetFixedFrameStep(1);
          still = true, stillCall = calls;
          return false;
        }
        if (calls < stillCall + 3) {
          ::RendererTalvor::SetPrepassWhenUnread(calls == stillCall + 2);
          return false;
        }
        // The frame just drawn is the side set after the one before.
        const size_t side = drawn++;
        prepassed[side] = prepasses.lastFrame;
        pictures[side].pixels =
            ReadBackBufferPixels(::RendererTalvor::Get()->GetDevice(), pictures[side].width, pictures[side].height);
        ::RendererTalvor::SetPrepassWhenUnread(false);
        return drawn == 2;
      });
  Application::SetFixedFrameStep(16667);
  ::RendererTalvor::SetStepObserver(nullptr, nullptr);
  ::RendererTalvor::SetPrepassWhenUnread(false);
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(drawn, 2u) << "the frame was not drawn both ways";
  EXPECT_TRUE(prepassed[0]) << "the pre-pass asked for was left out";
  EXPECT_FALSE(prepassed[1]) << "a pre-pass run though nothing reads its target";
  ASSERT_FALSE(pictures[0].pixels.empty());
  EXPECT_EQ(ChangedPixelShare(pictures[0].pixels, pictures[1].pixels, 0), 0.0f);
}

// The pre-pass leaves the picture alone: the terrain at quality 4 looks as at
// quality 3 (no shadow maps in either, so the qualities draw alike; no grass,
// which is planted at random places in each run).
TEST(DepthPrePass, TheTerrainAtQualityFourLooksAsAtQualityThree) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const std::unique_ptr<TerrainDepthRun> three = RunTerrainDepth(3, false, "corvane-host-terrain-q3.png");
  const std::unique_ptr<TerrainDepthRun> four = RunTerrainDepth(4, false, "corvane-host-terrain-q4.png");
  ASSERT_TRUE(three->result.error.empty()) << three->result.error;
  ASSERT_TRUE(four->result.error.empty()) << four->result.error;
  ASSERT_EQ(three->result.width, four->result.width);
  ASSERT_EQ(three->result.height, four->result.height);
  ASSERT_GT(three->result.width, 16u);
  size_t alike = 0, drawn = 0;
  const size_t all = three->result.pixels.size();
  for (size_t i = 0; i < all; ++i) {
    if (ColourDistance(three->result.pixels[i], four->result.pixels[i]) <= 6) ++alike;
    if (ColourDistance(four->result.pixels[i], 0x000000) > 20) ++drawn;
  }
  EXPECT_GT(drawn, all / 2) << "the picture is drawn";
  // The demo's boxes fall for a few frames more or less in one run than in the other.
  EXPECT_GE(alike, all * 98 / 100) << alike << " of " << all << " pixels alike";
}

// The glow demo's added red quad (3 units, at the origin, seen from 8 units)
// made soft, over a game-material box whose face lies 0.3 behind the quad on
// its right; the clear colour black.
HostResult RunSoftGlow(int quality, const char* png) {
  auto placed = std::make_shared<bool>(false);
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.onFrame = [placed](uint64_t) {
    Scene* scene = CurrentScene();
    MaterialManager* materials = MaterialManager::Get();
    Resource* glow = materials ? materials->Find("Demo/GlowParticle") : nullptr;
    if (!*placed && scene && scene->Find("glowcam") && glow) {
      scene->SetActiveCamera(scene->Find("glowcam"));
      SetProperty(Variant(true), glow, "SoftParticles");
      *placed = PlaceMesh("wall", "Demo/ShadowCaster", Vector3(1.5f, 0.0f, 1.3f)) != nullptr;
    }
    return true;
  };
  const std::string script = "gConfig.GfxQuality = " + std::to_string(quality) +
                             "; gConfig.EnableShadowmaps = false; gRenderer.VerticalFogColor = Vector4(0, 0, 0, 1); "
                             "gSceneManager.Load('particle_glow.scene')";
  return RunUntilSettled(options, script, [placed]() { return *placed && MeshShown("wall") && MeshShown("glow"); },
                         png);
}

int Red(uint32_t pixel) { return int((pixel >> 16) & 0xFF); }

TEST(DepthPrePass, ASoftParticleFadesWhereTheSceneLiesJustBehindIt) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const HostResult hard = RunSoftGlow(3, "corvane-host-softglow-q3.png");
  const HostResult soft = RunSoftGlow(4, "corvane-host-softglow-q4.png");
  ASSERT_TRUE(hard.error.empty()) << hard.error;
  ASSERT_TRUE(soft.error.empty()) << soft.error;
  ASSERT_EQ(hard.width, soft.width);
  ASSERT_GT(hard.width, 16u);
  // The quad spans 3 units at 8 units' distance: a fifth of the picture's height either side of the middle.
  const uint32_t cy = hard.height / 2;
  const uint32_t clear = hard.width / 2 - hard.height / 10;  // left of the middle: nothing behind the quad
  const uint32_t wall = hard.width / 2 + hard.height / 10;   // right of it: the box 0.3 behind
  EXPECT_GE(Red(hard.Pixel(clear, cy)), 120) << std::hex << hard.Pixel(clear, cy);
  EXPECT_LE(ColourDistance(soft.Pixel(clear, cy), hard.Pixel(clear, cy)), 3)
      << "with nothing behind, the soft quad adds as much as the hard one";
  EXPECT_GT(Red(hard.Pixel(wall, cy)) - Red(soft.Pixel(wall, cy)), 60)
      << std::hex << hard.Pixel(wall, cy) << " hard against " << soft.Pixel(wall, cy) << " soft, just before the box";
}

}  // namespace
}  // namespace DepthPassHostTests
}  // namespace CorvaneTest
