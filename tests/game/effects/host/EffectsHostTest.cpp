// Effects drawn by the program on the OpenGL device: a red particle effect
// standing above the middle and a green trail drawn by a moving effect below
// it show where they are and nowhere else, and nothing of them is left once
// their lives have ended; an effect's fade dims its mesh by the life left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/models/Particle.h"
#include "engine/render/Material.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "game/effects/EffectEntity.h"
#include "game/effects/FiredParticle.h"
#include "game/effects/FiredTrails.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/Waits.h"

using namespace Corvane;

namespace {

struct Picture {
  std::vector<uint32_t> pixels;
  uint32_t width = 0, height = 0;
  // Pixels in the rows from top to bottom (fractions of the height) whose
  // channel at shift is bright and the other two dark.
  size_t Count(int shift, float top, float bottom) const {
    size_t n = 0;
    for (uint32_t y = uint32_t(top * float(height)); y < uint32_t(bottom * float(height)) && y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t p = pixels[size_t(y) * width + x];
        int others = 0;
        for (int s = 0; s < 24; s += 8)
          if (s != shift) others = std::max<int>(others, int((p >> s) & 0xFF));
        n += int((p >> shift) & 0xFF) > 80 && others < 40;
      }
    return n;
  }
  size_t Lit() const {
    size_t n = 0;
    for (uint32_t p : pixels) n += (p & 0xFFFFFF) != 0 && ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 60;
    return n;
  }
};

Picture Read() {
  Picture picture;
  auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
  if (renderer && renderer->GetDevice())
    picture.pixels = CorvaneTest::ReadBackBufferPixels(renderer->GetDevice(), picture.width, picture.height);
  return picture;
}

Resource* Make(ResourceManager* manager, const char* name, const char* typeName,
               const std::vector<std::pair<const char*, const char*>>& settings) {
  Resource* resource = manager ? manager->GetOrCreate(name, typeName) : nullptr;
  if (!resource) return nullptr;
  for (const auto& [property, value] : settings) SetProperty(Variant(value), resource, property);
  if (MaterialManager* materials = MaterialManager::Get())
    if (Resource* material = materials->Find("Demo/SparkParticle"))
      SetProperty(Variant(static_cast<Scriptable*>(material)), resource, "Material");
  return resource;
}

bool SlotsLoaded(EffectEntity* effect) {
  for (uint32_t k = 0; k < EffectEntity::RESOURCE_SLOTS; ++k)
    if (auto* r = dynamic_cast<ResourceInstance*>(effect->GetResource(k)); r && !r->IsLoaded()) return false;
  return true;
}

// The effects' scene on the OpenGL device, on black.
CorvaneTest::HostOptions EffectsScene() {
  CorvaneTest::HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = true;
  options.frames = CorvaneTest::kUntilTheTestEnds;
  options.script = "gRenderer.VerticalFogColor = Vector4(0, 0, 0, 1); gSceneManager.Load('fired_effects.scene')";
  return options;
}

// Once the scene is in: its camera made the active one.
bool LookThroughEffectsCamera(Scene* scene) {
  Entity* eye = scene ? scene->Find("fxcam") : nullptr;
  if (eye) scene->SetActiveCamera(eye);
  return eye != nullptr;
}

}  // namespace

TEST(EffectsHost, ParticlesAndTrailsShowWhereTheyAreAndGoWithTheirEffects) {
  if (!CorvaneTest::OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  CorvaneTest::HostOptions options = EffectsScene();
  EffectEntity *glow = nullptr, *streak = nullptr;
  Picture during, after;
  bool glowInScene = true, streakInScene = true;
  int phase = 0, frame = 0;
  CorvaneTest::BusyWatch busy;
  CorvaneTest::WaitLimit limit(std::chrono::seconds(90));
  options.onFrame = [&](uint64_t f) -> bool {
    Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
    if (phase == 0) {
      if (!LookThroughEffectsCamera(scene)) return limit.Waiting("the effects' scene");
      ParticleManager* particles = ParticleManager::Get();
      Make(particles, "Test/Host/Glow", "FiredParticle",
           {{"MaxParticles", "48"}, {"EmitRate", "0"}, {"LifeTime", "(30,30)"}, {"Size", "(0.8,0.8)"},
            {"EmitterSize", "(1,0.5,0)"}, {"StartColor", "(1,0,0,1)"}, {"MidColor", "(1,0,0,1)"},
            {"EndColor", "(1,0,0,1)"}});
      Make(particles, "Test/Host/Streak", "FiredTrails",
           {{"MaxPoints", "128"}, {"LifeTime", "30"}, {"Size", "(0.8,0.8)"}, {"StartColor", "(0,1,0,1)"},
            {"MidColor", "(0,1,0,1)"}, {"EndColor", "(0,1,0,1)"}});
      UserDataManager* userData = UserDataManager::Get();
      auto* glowTemplate = userData->GetOrCreate("Test/Host/GlowFX", "EffectEntityTemplate");
      auto* streakTemplate = userData->GetOrCreate("Test/Host/StreakFX", "EffectEntityTemplate");
      SetProperty(Variant(static_cast<Scriptable*>(particles->Find("Test/Host/Glow"))), glowTemplate, "Resource", 0);
      SetProperty(Variant(static_cast<Scriptable*>(particles->Find("Test/Host/Streak"))), streakTemplate, "Resource", 0);
      glow = EffectEntity::CreateFromTemplate(glowTemplate, "Test/Glow");
      streak = EffectEntity::CreateFromTemplate(streakTemplate, "Test/Streak");
      if (!glow || !streak) return false;
      glow->AddRef();
      streak->AddRef();
      glow->SetPos(Vector3(0.0f, 1.2f, 0.0f));
      streak->SetPos(Vector3(-3.0f, -1.8f, 0.0f));
      // Long lives while the resources load; the clocks start once they have.
      glow->SetKeepAfterEnd(true);
      streak->SetKeepAfterEnd(true);
      phase = 1;
      return true;
    }
    if (phase == 1) {
      if (!SlotsLoaded(glow) || !SlotsLoaded(streak) || !glow->IsInScene() || !streak->IsInScene())
        return limit.Waiting("the effects' resources");
      glow->SetKeepAfterEnd(false);
      streak->SetKeepAfterEnd(false);
      SetProperty(Variant(false), glow, "FadeDeath");
      SetProperty(Variant(false), streak, "FadeDeath");
      // Lives longer than any wait for the picture; stopped once it is read.
      glow->StartWithLifeTime(60.0f);
      streak->StartWithLifeTime(60.0f);
      glow->SetTestValue(true);
      streak->SetTestValue(true);
      phase = 2;
      frame = 0;
      return true;
    }
    ++frame;
    if (phase == 2) {
      // The streak crosses from x = -3 to 3 in half a second.
      if (frame <= 30) streak->SetPos(Vector3(-3.0f + 0.2f * float(frame), -1.8f, 0.0f));
      if (frame < 45) return true;
      // Shaders compile on their first draws: the picture waits for a quiet engine.
      if (!busy.QuietFor(f, 10)) return limit.Waiting("the effects drawn");
      during = Read();
      glow->StopEffect(0.5f);
      streak->StopEffect(0.5f);
      phase = 3;
      frame = 0;
      return true;
    }
    // Half a second of fade at 60 frames a second, then a few frames more.
    if (frame < 45) return true;
    after = Read();
    glowInScene = glow->IsInScene();
    streakInScene = streak->IsInScene();
    return false;
  };
  const CorvaneTest::HostResult result = CorvaneTest::RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(during.width, 16u);
  // Red above the middle, green in the lower band, neither where the other is.
  EXPECT_GT(during.Count(16, 0.15f, 0.5f), 200u) << "the particles above the middle";
  EXPECT_GT(during.Count(8, 0.6f, 0.85f), 200u) << "the trail below it";
  EXPECT_EQ(during.Count(16, 0.6f, 1.0f), 0u) << "no particle where the trail is";
  EXPECT_EQ(during.Count(8, 0.0f, 0.5f), 0u) << "no trail where the particles are";
  EXPECT_EQ(during.Count(16, 0.0f, 0.08f) + during.Count(8, 0.92f, 1.0f), 0u) << "nothing at the edges";
  ASSERT_EQ(after.width, during.width);
  EXPECT_EQ(after.Lit(), 0u) << "nothing is left after the effects' lives";
  // Read while the run lasted: its end freed the effects.
  EXPECT_TRUE(glow && !glowInScene);
  EXPECT_TRUE(streak && !streakInScene);
  for (EffectEntity* e : {glow, streak})
    if (e) e->Release();
}

// How a box's effect ends: its life runs out, or a stop with a fade of a
// second comes half a second before the late picture.
struct BoxEnd {
  const char* name;
  bool stopped;
};

class EffectsEnd : public ::testing::TestWithParam<BoxEnd> {};

// A red box carried by an effect that fades its death: its material's alpha
// follows the life left in the last second, so half a second before the end
// the box's pixels hold about half the red they held half a second in. A
// stopped effect's box fades the same way over its fade; it does not vanish
// at the stop.
TEST_P(EffectsEnd, FadeDeathHalvesTheAlphaHalfASecondBeforeTheEnd) {
  if (!CorvaneTest::OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  CorvaneTest::HostOptions options = EffectsScene();
  const bool stopped = GetParam().stopped;
  // Unlimited when the stop ends it.
  const float kLife = stopped ? -1.0f : 3.0f;
  // Frames of the host's fixed 1/60 s step.
  constexpr int kEarly = 30, kLate = 150, kStop = 120;
  bool activeAfterStop = false;
  EffectEntity* box = nullptr;
  Picture early, late;
  float alphaEarly = -1.0f, alphaLate = -1.0f;
  int phase = 0, frame = 0;
  CorvaneTest::BusyWatch busy;
  CorvaneTest::WaitLimit limit(std::chrono::seconds(90));
  auto boxAlpha = [&]() {
    auto* mesh = dynamic_cast<MeshResourceInstance*>(box->GetResource(0));
    auto* material = mesh ? dynamic_cast<MaterialInstance*>(mesh->GetMaterialObject()) : nullptr;
    return material ? material->GetAlpha() : 1.0f;
  };
  options.onFrame = [&](uint64_t f) -> bool {
    Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
    if (phase == 0) {
      if (!LookThroughEffectsCamera(scene)) return limit.Waiting("the effects' scene");
      MaterialManager* materials = MaterialManager::Get();
      Resource* red = materials ? materials->GetOrCreate("Test/Host/FadeRed", "FiredMaterial") : nullptr;
      MeshResourceManager* meshes = MeshResourceManager::Get();
      Resource* shape = meshes ? meshes->GetOrCreate("Test/Host/FadeBox", "MeshPrimitive") : nullptr;
      if (!red || !shape) return false;
      for (const auto& [property, value] :
           std::vector<std::pair<const char*, const char*>>{{"AlphaBlend", "1"},
                                                            {"DepthWrite", "0"},
                                                            {"Diffuse", "(0.5,0,0,1)"},
                                                            {"Ambient", "(1,1,1)"},
                                                            {"Specular", "(0,0,0,16)"},
                                                            {"RimColor", "(0,0,0)"},
                                                            {"HemiSphereFactor", "0"},
                                                            {"Fog", "0"}})
        SetProperty(Variant(value), red, property);
      SetProperty(Variant("Box"), shape, "Shape");
      SetProperty(Variant("(2,2,2)"), shape, "Size");
      SetProperty(Variant(static_cast<Scriptable*>(red)), shape, "Material", 0);
      UserDataManager* userData = UserDataManager::Get();
      auto* boxTemplate = userData->GetOrCreate("Test/Host/FadeBoxFX", "EffectEntityTemplate");
      SetProperty(Variant(static_cast<Scriptable*>(shape)), boxTemplate, "Resource", 0);
      box = EffectEntity::CreateFromTemplate(boxTemplate, "Test/FadeBox");
      if (!box) return false;
      box->AddRef();
      box->SetPos(Vector3(0.0f, 0.0f, 0.0f));
      box->SetKeepAfterEnd(true);
      phase = 1;
      return true;
    }
    if (phase == 1) {
      // Loaded and drawn once its shaders are in: the clock starts from a quiet engine.
      if (!SlotsLoaded(box) || !box->IsInScene() || !busy.QuietFor(f, 10)) return limit.Waiting("the box drawn");
      box->SetKeepAfterEnd(false);
      SetProperty(Variant(true), box, "FadeDeath");
      box->StartWithLifeTime(kLife);
      box->SetTestValue(true);
      phase = 2;
      frame = 0;
      return true;
    }
    ++frame;
    if (frame == kEarly) {
      early = Read();
      alphaEarly = boxAlpha();
    }
    if (stopped && frame == kStop) {
      box->StopEffect(1.0f);
      auto* mesh = dynamic_cast<MeshResourceInstance*>(box->GetResource(0));
      activeAfterStop = mesh && mesh->IsActive();
    }
    if (frame < kLate) return true;
    late = Read();
    alphaLate = boxAlpha();
    return false;
  };
  const CorvaneTest::HostResult result = CorvaneTest::RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(early.width, 16u);
  ASSERT_EQ(late.width, early.width);
  if (stopped) { EXPECT_TRUE(activeAfterStop) << "the stop leaves the box drawn, to fade"; }
  EXPECT_FLOAT_EQ(alphaEarly, 1.0f) << "no fade before the last second";
  EXPECT_NEAR(alphaLate, 0.5f, 0.02f) << "the material's alpha is the life left";
  // The box's pixels: red in the early picture.
  double redEarly = 0.0, redLate = 0.0;
  size_t boxPixels = 0;
  for (size_t i = 0; i < early.pixels.size(); ++i) {
    const int r = int((early.pixels[i] >> 16) & 0xFF);
    if (r < 24) continue;
    ++boxPixels;
    redEarly += r;
    redLate += int((late.pixels[i] >> 16) & 0xFF);
  }
  ASSERT_GT(boxPixels, 500u) << "the box is in the picture";
  const double ratio = redLate / redEarly;
  EXPECT_GT(ratio, 0.38) << "mean red early " << redEarly / boxPixels << ", late " << redLate / boxPixels;
  EXPECT_LT(ratio, 0.62) << "mean red early " << redEarly / boxPixels << ", late " << redLate / boxPixels;
  if (box) box->Release();
}

INSTANTIATE_TEST_SUITE_P(Ends, EffectsEnd,
                         ::testing::Values(BoxEnd{"LifeRunsOut", false}, BoxEnd{"Stopped", true}),
                         [](const ::testing::TestParamInfo<BoxEnd>& info) { return info.param.name; });
