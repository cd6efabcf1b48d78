// Particles through the program's lists on the demo data: additive quads
// brighten what is behind them, soft particles only at the quality that
// enables them, a cloud of every GPU quad draws within its buffers, and the
// particle demo shows its fire, sparks and cloud.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "engine/models/Particle.h"
#include "engine/models/ShaderParticleDX.h"
#include "engine/render/Material.h"
#include "engine/render/ParticleMaterial.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/ShaderKey.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"
#include "platform/d3d9/GLBackend.h"

namespace CorvaneTest {
namespace {

// Runs prelude, loads scene (when given), looks through camera once the scene
// has made it, and reads the picture when the named particle systems are
// loaded, ready (when given) has answered true and the engine has settled.
HostResult RunParticles(bool openGL, const std::string& prelude, const char* scene, const char* camera,
                        std::vector<const char*> systems, const char* png, std::function<bool()> ready = nullptr,
                        const std::string& dataDir = HOST_DATA_DIR,
                        std::function<bool(uint64_t)> onFrame = nullptr) {
  HostOptions options;
  options.dataDir = dataDir;
  options.openGL = openGL;
  options.onFrame = std::move(onFrame);
  std::string script = prelude;
  if (scene) script += std::string("; gSceneManager.Load('") + scene + "')";
  auto loaded = [=]() {
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* current = scenes ? scenes->GetCurrentScene() : nullptr;
    if (scene && current && !current->GetActiveCamera())
      if (Corvane::Entity* eye = current->Find(camera)) current->SetActiveCamera(eye);
    Corvane::ParticleManager* particles = Corvane::ParticleManager::Get();
    bool all = current && current->GetActiveCamera() && particles;
    for (const char* name : systems) {
      Corvane::Resource* system = particles ? particles->Find(name) : nullptr;
      all = all && system && system->IsLoaded();
    }
    return all && (!ready || ready());
  };
  return RunUntilSettled(options, script, loaded, png ? png : "corvane-host-particles-null.png");
}

TEST(ParticleHost, AdditiveParticlesBrightenThePixelsBehindThem) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  // One red quad of half intensity, added (one, one) over a grey clear colour;
  // the picture is read once the glow's instance holds its one particle.
  auto glowing = []() {
    const Corvane::ParticleInstance* glow = AttachedTo<Corvane::ParticleInstance>("glow");
    return glow && glow->GetLiveCount() == 1;
  };
  const HostResult result = RunParticles(true, "gRenderer.VerticalFogColor = Vector4(0.2, 0.2, 0.2, 1)",
                                         "particle_glow.scene", "glowcam", {"Demo/Glow"}, "corvane-host-glow.png",
                                         glowing);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(result.width, 16u);
  const uint32_t centre = result.Pixel(result.width / 2, result.height / 2);
  EXPECT_LE(ColourDistance(centre, 0xB23333), 3) << std::hex << centre << ": grey plus half red";
  EXPECT_LE(ColourDistance(result.Pixel(1, 1), 0x333333), 1) << "outside the quad the clear colour stays";
}

struct SoftCase {
  int quality;
  bool sceneTarget;  // the game renderer's "PP/ColorDepth" exists
  bool soft;
};

class SoftParticleHost : public ::testing::TestWithParam<SoftCase> {};

// Each case in a run of its own: the configuration's quality, the target, and
// whether the smoke's pixel key carries SOFT_PARTICLES.
TEST_P(SoftParticleHost, SoftParticlesOnlyAtTheQualityThatEnablesThem) {
  const SoftCase c = GetParam();
  // Without the target: a copy of the demo data whose texture list lacks it.
  std::string dataDir = HOST_DATA_DIR;
  std::filesystem::path copy;
  if (!c.sceneTarget) {
    copy = std::filesystem::temp_directory_path() / ("corvane-no-colordepth-" + std::to_string(::getpid()));
    std::filesystem::remove_all(copy);
    std::filesystem::copy(HOST_DATA_DIR, copy, std::filesystem::copy_options::recursive);
    const std::filesystem::path list = copy / "resources" / "texture.xml";
    std::ifstream in(list);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t name = text.find("<Att Name=\"Name\" Val=\"PP/ColorDepth\"/>");
    ASSERT_NE(name, std::string::npos);
    const size_t begin = text.rfind("<Texture>", name), end = text.find("</Texture>", name);
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos);
    text.erase(begin, end + std::strlen("</Texture>") - begin);
    std::ofstream(list, std::ios::trunc) << text;
    dataDir = copy.string();
  }
  uint64_t softDraws = 0, draws = 0;
  int callsWithTarget = 0;
  auto watch = [&]() {
    Corvane::TextureManager* textures = Corvane::TextureManager::Get();
    if (c.sceneTarget && textures && !textures->Find("PP/ColorDepth"))
      textures->GetOrCreate("PP/ColorDepth", "RenderTexture");
    // Keys are read once the target has been there for a few frames.
    if (++callsWithTarget < 5) return false;
    Corvane::MaterialManager* materials = Corvane::MaterialManager::Get();
    auto* smoke = dynamic_cast<Corvane::ParticleMaterial*>(materials ? materials->Find("Demo/SmokeParticle") : nullptr);
    if (!smoke || smoke->GetLastPixelKey().defines == 0) return false;
    ++draws;
    softDraws += Corvane::IsShaderKeyBitSet(smoke->GetLastPixelKey(), Corvane::ParticleMaterial::PS_SOFT_PARTICLES);
    return draws >= 3;
  };
  const HostResult result = RunParticles(false, "gConfig.GfxQuality = " + std::to_string(c.quality),
                                         "demo_particles.scene", "fireside", {"Demo/Smoke"}, nullptr, watch, dataDir);
  if (!copy.empty()) {
    std::error_code error;
    std::filesystem::remove_all(copy, error);
  }
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(draws, 0u) << "the smoke was drawn at quality " << c.quality << " (" << result.framesRun << " frames)";
  EXPECT_EQ(softDraws > 0, c.soft) << "quality " << c.quality << (c.sceneTarget ? " with" : " without")
                                   << " the scene's colour-and-depth target";
}

INSTANTIATE_TEST_SUITE_P(Qualities, SoftParticleHost,
                         ::testing::Values(SoftCase{3, true, false}, SoftCase{4, true, true},
                                           SoftCase{4, false, false}, SoftCase{2, false, false}),
                         [](const ::testing::TestParamInfo<SoftCase>& info) {
                           return "quality" + std::to_string(info.param.quality) +
                                  (info.param.sceneTarget ? "WithTarget" : "WithoutTarget");
                         });

TEST(ParticleHost, ACloudOfEveryGPUQuadDrawsWithinItsBuffers) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  uint32_t drawn = 0, indexCapacity = 0;
  auto inspect = [&]() {
    Corvane::ParticleManager* particles = Corvane::ParticleManager::Get();
    auto* cloud = dynamic_cast<Corvane::DX9::ShaderParticleDX*>(particles->Find("Demo/FullCloud"));
    if (cloud) drawn = cloud->GetDrawnQuads();
    if (particles->GetQuadIndexBuffer()) indexCapacity = particles->GetQuadIndexBuffer()->GetCount();
    return cloud != nullptr;
  };
  const HostResult result = RunParticles(true, "gRenderer.VerticalFogColor = Vector4(0, 0, 0, 1)", "particle_cloud.scene",
                                         "cloudcam", {"Demo/FullCloud"}, "corvane-host-fullcloud.png", inspect);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  EXPECT_EQ(drawn, 131072u);
  EXPECT_GE(indexCapacity, 6u * drawn) << "every quad drawn has its six indices";
  size_t green = 0, other = 0;
  for (uint32_t pixel : result.pixels) {
    green += ((pixel >> 8) & 0xFF) >= 5;
    other += ((pixel >> 16) & 0xFF) > 2 || (pixel & 0xFF) > 2;
  }
  EXPECT_GT(green, result.pixels.size() / 20) << "the cloud covers the middle of the frame";
  EXPECT_EQ(other, 0u) << "only the cloud's green is added";
}

// Particles start on a line and fall with acceleration 1 for up to 2 seconds:
// half a t cubed puts the lowest 4 units down, well over half of the 6.93
// units the camera sees at that distance (with t squared they would fall half
// as far).
TEST(ParticleHost, GPUParticlesFallHalfTheAccelerationTimesTimeCubed) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const HostResult result = RunParticles(true, "gRenderer.VerticalFogColor = Vector4(0, 0, 0, 1)", "particle_fall.scene",
                                         "fallcam", {"Demo/FallingCloud"}, "corvane-host-fall.png");
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(result.height, 16u);
  int top = -1, bottom = -1;
  for (uint32_t y = 0; y < result.height; ++y)
    for (uint32_t x = 0; x < result.width; ++x)
      if (((result.Pixel(x, y) >> 8) & 0xFF) > 100) {
        if (top < 0) top = int(y);
        bottom = int(y);
      }
  ASSERT_GE(top, 0) << "the cloud is drawn";
  const double extent = double(bottom - top) / double(result.height);
  EXPECT_NEAR(extent, 4.0 / 6.93, 0.05) << "rows " << top << " to " << bottom << " (" << result.height << ")";
}

TEST(ParticleHost, TheParticleDemoShowsFireSparksAndTheCloud) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const HostResult result =
      RunParticles(true, "gScriptManager.Run('particles')", nullptr, nullptr,
                   {"Demo/Fire", "Demo/Smoke", "Demo/Sparks", "Demo/Cloud"}, "corvane-host-particles.png");
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  size_t warm = 0, blue = 0;
  for (uint32_t pixel : result.pixels) {
    const int r = (pixel >> 16) & 0xFF, b = pixel & 0xFF;
    warm += r > 150 && r > b + 80;
    blue += b > 60 && b > r + 30;
  }
  EXPECT_GT(warm, 100u) << "fire and sparks";
  EXPECT_GT(blue, 20u) << "the cloud";
}

// The particles' vertex buffer is discarded at the first particle draw of
// every frame (orphaning makes new storage each time): in the settled frames
// of the particle demo its storage comes back from the frames before, and the
// demo looks the same both ways.
TEST(ParticleHost, TheBufferDiscardedEveryFrameTakesBackItsStorage) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  using Platform::D3D9::GLBackend;
  constexpr size_t kSettledFrames = 8;
  const struct {
    GLBackend::DiscardStorage mode;
    bool storageComesBack;
  } cases[] = {{GLBackend::DiscardStorage::Orphan, false}, {GLBackend::DiscardStorage::Reuse, true}};
  std::vector<uint32_t> pictures[2];
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].storageComesBack ? "reuse" : "orphan");
    GLBackend::SetDiscardStorage(cases[i].mode);
    // The storages made so far, frame by frame.
    std::vector<uint64_t> made;
    auto count = [&](uint64_t) {
      made.push_back(GLBackend::GetDiscardAllocations());
      return true;
    };
    const HostResult result =
        RunParticles(true, "gScriptManager.Run('particles')", nullptr, nullptr,
                     {"Demo/Fire", "Demo/Smoke", "Demo/Sparks", "Demo/Cloud"}, "corvane-host-particles.png", nullptr,
                     HOST_DATA_DIR, count);
    GLBackend::SetDiscardStorage(GLBackend::DiscardStorage::Reuse);
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_TRUE(result.error.empty()) << result.error;
    ASSERT_GT(made.size(), kSettledFrames);
    size_t warm = 0;
    for (uint32_t pixel : result.pixels) warm += ((pixel >> 16) & 0xFF) > 150 && ((pixel >> 16) & 0xFF) > (pixel & 0xFF) + 80;
    EXPECT_GT(warm, 100u) << "fire and sparks";
    const uint64_t settled = made.back() - made[made.size() - 1 - kSettledFrames];
    if (cases[i].storageComesBack)
      EXPECT_EQ(settled, 0u);
    else
      EXPECT_GE(settled, kSettledFrames) << "a discard a frame at least";
    pictures[i] = result.pixels;
  }
  ASSERT_EQ(pictures[0].size(), pictures[1].size());
  // The particles move with the clock: the pictures are alike, not the same.
  size_t far = 0;
  for (size_t p = 0; p < pictures[0].size(); ++p) far += ColourDistance(pictures[0][p], pictures[1][p]) > 96;
  EXPECT_LT(double(far) / double(pictures[0].size()), 0.05);
}

}  // namespace
}  // namespace CorvaneTest
