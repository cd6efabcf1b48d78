// Models, height maps, the shader material and colour corrections through the
// program's lists on the demo data: drawn on EGL and read back, or followed
// through their managers on the null device.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "engine/foundation/LogCapture.h"
#include "engine/models/Heightmap.h"
#include "engine/models/Model.h"
#include "engine/render/ColorCorrection.h"
#include "engine/render/Material.h"
#include "engine/render/PostProcess.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/ShaderMaterialDX.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "engine/script/ScriptManager.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

bool CameraActive() {
  Scene* scene = CurrentScene();
  return scene && scene->GetActiveCamera();
}

// The first instance attached to the named entity of the current scene.
template <class T>
T* AttachedTo(const char* entityName) {
  Scene* scene = CurrentScene();
  Entity* entity = scene ? scene->Find(entityName) : nullptr;
  if (!entity) return nullptr;
  for (EntityResourceInstance* instance : entity->CopyAttached())
    if (T* found = dynamic_cast<T*>(instance)) return found;
  return nullptr;
}

bool MaterialLoaded(const char* name) {
  MaterialManager* materials = MaterialManager::Get();
  Resource* material = materials ? materials->Find(name) : nullptr;
  return material && material->IsLoaded();
}

using Clock = std::chrono::steady_clock;

// Null-device frames take no time while loads take real time: runs on the
// null device are bounded by the clock, not by a frame count.
constexpr uint32_t UNBOUNDED_FRAMES = 100000000;
bool Since(Clock::time_point start, double seconds) {
  return std::chrono::duration<double>(Clock::now() - start).count() >= seconds;
}

void RunLua(const char* text) {
  if (ScriptManager* scripts = ScriptManager::Get()) scripts->RunString(text, nullptr, 0, 0.0f);
}

void ExpectRedCrateInTheMiddle(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                               const char* when) {
  ASSERT_GT(width, 8u) << when;
  ASSERT_EQ(pixels.size(), size_t(width) * height) << when;
  const uint32_t centre = pixels[size_t(height / 2) * width + width / 2];
  EXPECT_LE(ColourDistance(centre, 0xFF0000), 2) << std::hex << centre << " " << when;
  for (uint32_t corner : {pixels[size_t(1) * width + 1], pixels[size_t(height - 2) * width + width - 2]})
    EXPECT_LE(ColourDistance(corner, 0x0000FF), 2) << std::hex << corner << " " << when;
}

// The model list's crate (the cube file, the red basic material) in the middle
// of the frame; a reload asked from a script through its Reload switch runs
// once, ends loaded and the crate draws again.
TEST(EngineHostModels, TheCrateModelDrawsAndDrawsAgainAfterAReloadFromAScript) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  Model* model = nullptr;
  uint32_t loadsBefore = 0, loadsAfter = 0, settledFrames = 0;
  bool reloadAsked = false, reloadStillSet = true;
  std::vector<uint32_t> before;
  uint32_t width = 0, height = 0;
  auto ready = [&]() {
    ModelManager* models = ModelManager::Get();
    model = models ? dynamic_cast<Model*>(models->Find("Demo/CrateModel")) : nullptr;
    auto* instance = AttachedTo<ModelInstance>("crateModel");
    const bool drawn = CameraActive() && model && model->IsLoaded() && instance && instance->IsLoaded() &&
                       MaterialLoaded("Demo/Red");
    if (!reloadAsked) {
      settledFrames = drawn && !EngineBusy() ? settledFrames + 1 : 0;
      if (settledFrames < 10) return false;
      auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
      before = ReadBackBufferPixels(renderer ? renderer->GetDevice() : nullptr, width, height);
      loadsBefore = model->GetLoadCount();
      RunLua("gModelManager.Find('Demo/CrateModel').Reload = true");
      reloadAsked = true;
      return false;
    }
    loadsAfter = model ? model->GetLoadCount() : 0;
    reloadStillSet = model && model->IsReloadSet();
    return drawn && loadsAfter > loadsBefore;
  };
  const HostResult result = RunUntilSettled(
      options, "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('models')", ready,
      "corvane-host-model.png");
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_TRUE(reloadAsked) << "the crate never drew";
  ExpectRedCrateInTheMiddle(before, width, height, "before the reload");
  ExpectRedCrateInTheMiddle(result.pixels, result.width, result.height, "after the reload");
  EXPECT_EQ(loadsAfter, loadsBefore + 1) << "exactly one reload";
  EXPECT_FALSE(reloadStillSet);
}

// On the null device: the crate's instance has the model's box where it
// stands; a reload set on the model from a script, while its instance is in
// the scene, ends with the model and its instance loaded, and it reloads once
// however long it runs afterwards.
TEST(EngineHostModels, AReloadSetFromAScriptCompletesOnTheNullDevice) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = false;
  options.script = "gScriptManager.Run('models')";
  options.frames = UNBOUNDED_FRAMES;
  uint32_t loadsBefore = 0;
  uint32_t loadsAtEnd = 0, loadedFrames = 0;
  int32_t stateSeen = -1, instanceStateSeen = -1;
  Vector3 corners[8];
  bool asked = false, loadedAtEnd = false, reloadStillSet = true;
  Clock::time_point start = Clock::now(), reloaded{};
  options.onFrame = [&](uint64_t) {
    ModelManager* models = ModelManager::Get();
    Model* model = models ? dynamic_cast<Model*>(models->Find("Demo/CrateModel")) : nullptr;
    auto* instance = AttachedTo<ModelInstance>("crateModel");
    const bool loaded = model && model->IsLoaded() && instance && instance->IsLoaded();
    if (!asked) {
      // The corners follow at the instance's next updates, which the scene
      // runs only once its camera is active.
      loadedFrames = loaded && CameraActive() ? loadedFrames + 1 : 0;
      if (loadedFrames < 5) return !Since(start, 30.0);
      loadsBefore = model->GetLoadCount();
      instance->CopyBoundingCorners(corners);
      RunLua("gModelManager.Find('Demo/CrateModel').Reload = true");
      asked = true;
      start = Clock::now();
      return true;
    }
    if (reloaded == Clock::time_point{}) {
      if (loaded && model->GetLoadCount() > loadsBefore) reloaded = Clock::now();
      stateSeen = model ? model->GetLoadingState() : -1;
      instanceStateSeen = instance ? instance->GetLoadingState() : -1;
      loadsAtEnd = model ? model->GetLoadCount() : 0;
      reloadStillSet = model && model->IsReloadSet();
      return !Since(start, 30.0);
    }
    // Half a second more: time for a second load, were one asked for.
    loadedAtEnd = loaded;
    loadsAtEnd = model ? model->GetLoadCount() : 0;
    reloadStillSet = model && model->IsReloadSet();
    return !Since(reloaded, 0.5);
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(asked) << "the crate model and its instance never loaded";
  // The unit cube at twice its size: the instance's box is the geometry's, not a point.
  EXPECT_FLOAT_EQ(corners[0].x, -1.0f);
  EXPECT_FLOAT_EQ(corners[0].y, -1.0f);
  EXPECT_FLOAT_EQ(corners[7].x, 1.0f);
  EXPECT_FLOAT_EQ(corners[7].z, 1.0f);
  ASSERT_NE(reloaded, Clock::time_point{}) << "no reload within 30 s: model " << stateSeen << ", instance "
                                           << instanceStateSeen << ", loads " << loadsAtEnd - loadsBefore
                                           << ", Reload " << reloadStillSet;
  EXPECT_EQ(loadsAtEnd, loadsBefore + 1);
  EXPECT_FALSE(reloadStillSet);
  EXPECT_TRUE(loadedAtEnd) << "the model and its instance stay loaded";
}

// A cube with the shader material: the list names its shaders and constants;
// the flat one draws exactly its first constant, green, in the middle.
TEST(EngineHostShaderMaterial, ACubeDrawsTheMaterialsFirstConstant) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  bool deviceForm = false;
  auto ready = [&]() {
    MaterialManager* materials = MaterialManager::Get();
    auto* material = materials ? dynamic_cast<ShaderMaterial*>(materials->Find("Demo/ShaderFlat")) : nullptr;
    deviceForm = dynamic_cast<DX9::ShaderMaterialDX*>(material) != nullptr;
    auto* cube = AttachedTo<RenderableEntityResourceInstance>("shaderCube");
    return CameraActive() && material && material->IsLoaded() && cube && cube->IsLoaded();
  };
  const HostResult result = RunUntilSettled(
      options, "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('shadermat')", ready,
      "corvane-host-shadermat.png");
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  EXPECT_TRUE(deviceForm) << "the list makes the device form";
  ASSERT_GT(result.width, 8u);
  const uint32_t centre = result.Pixel(result.width / 2, result.height / 2);
  EXPECT_LE(ColourDistance(centre, 0x00FF00), 2) << std::hex << centre << " (" << options.pngPath << ")";
  EXPECT_LE(ColourDistance(result.Pixel(1, 1), 0x0000FF), 2) << std::hex << result.Pixel(1, 1);
}

// The hill height map from the list, lit by the sun from the south (the
// camera's side) and seen from above: its near slope, turned to the sun, is
// brighter than the flat ground in front of it, which takes the sun at a
// slant; the sky above its far edge is the clear colour.
TEST(EngineHostHeightmaps, TheHillDrawsLitFromTheSun) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  auto ready = [&]() {
    HeightmapManager* maps = HeightmapManager::Get();
    Resource* hill = maps ? maps->Find("Demo/Hill") : nullptr;
    auto* instance = AttachedTo<HeightmapInstance>("hill");
    return CameraActive() && hill && hill->IsLoaded() && instance && instance->IsLoaded() &&
           MaterialLoaded("Demo/Lit");
  };
  const HostResult result =
      RunUntilSettled(options, "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('hill')", ready,
                      "corvane-host-hill.png");
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(result.width, 8u);
  auto brightness = [](uint32_t c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF); };
  const uint32_t nearSlope = result.Pixel(result.width / 2, result.height * 6 / 10);
  const uint32_t ground = result.Pixel(result.width / 2, result.height * 85 / 100);
  EXPECT_GT(ColourDistance(nearSlope, 0x0000FF), 40) << std::hex << nearSlope << " (" << options.pngPath << ")";
  EXPECT_GT(ColourDistance(ground, 0x0000FF), 40) << std::hex << ground;
  EXPECT_GT(brightness(nearSlope), brightness(ground) + 30) << std::hex << nearSlope << " " << ground;
  EXPECT_LE(ColourDistance(result.Pixel(result.width / 2, 1), 0x0000FF), 2) << "the sky above the far edge";
}

// The hill's geometry through the program's managers on the null device:
// a 33 x 33 picture is 32 x 32 cells of two triangles, its box runs half a
// side each way, and the instance's corners are that box where it stands.
TEST(EngineHostHeightmaps, TheHillFromTheListHasItsGridAndBox) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = false;
  options.script = "gScriptManager.Run('hill')";
  options.frames = UNBOUNDED_FRAMES;
  bool checked = false;
  uint32_t loadedFrames = 0;
  const Clock::time_point start = Clock::now();
  options.onFrame = [&](uint64_t) {
    HeightmapManager* maps = HeightmapManager::Get();
    auto* hill = maps ? dynamic_cast<Heightmap*>(maps->Find("Demo/Hill")) : nullptr;
    auto* instance = AttachedTo<HeightmapInstance>("hill");
    // The corners follow at the instance's next updates, which the scene runs
    // only once its camera is active.
    loadedFrames =
        hill && hill->IsLoaded() && instance && instance->IsLoaded() && CameraActive() ? loadedFrames + 1 : 0;
    if (loadedFrames < 5) return !Since(start, 30.0);
    EXPECT_EQ(hill->GetTriangleCount(), 32u * 32u * 2u);
    EXPECT_NE(hill->GetVertexBuffer(), nullptr);
    const BoundingBox box = hill->GetBoundingBox();
    EXPECT_FLOAT_EQ(box.vMin.x, -16.5f);
    EXPECT_FLOAT_EQ(box.vMax.z, 16.5f);
    EXPECT_FLOAT_EQ(box.vMin.y, -128.0f);
    float top = -1000.0f;
    for (const MeshVertex& v : hill->GetMesh()->vertices) top = std::max(top, v.position.y);
    EXPECT_FLOAT_EQ(top, 6.0f) << "the picture's peak";
    Vector3 corners[8];
    instance->CopyBoundingCorners(corners);
    EXPECT_FLOAT_EQ(corners[0].x, -16.5f);
    EXPECT_FLOAT_EQ(corners[7].x, 16.5f);
    EXPECT_FLOAT_EQ(corners[7].y, 128.0f);
    checked = true;
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(checked) << "the hill never loaded";
}

// The user data list's colour correction, changed by the demo script: its
// values arrive, the untouched gammas keep their defaults, and the script's
// changes land. The post process is set up by then, so each change reaches it.
TEST(EngineHostColorCorrection, TheDemoGradeLoadsFromTheListAndTheScriptChangesIt) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = false;
  options.frames = UNBOUNDED_FRAMES;
  const Clock::time_point start = Clock::now();
  // Installed once the engine runs (its start-up takes the log over).
  std::unique_ptr<Corvane::Test::ScopedLogCapture> log;
  bool found = false, postReady = false;
  ColorCorrection::Bloom bloom;
  ColorCorrection::Layer layers[ColorCorrection::LAYERS];
  options.onFrame = [&](uint64_t frame) {
    if (frame == 1) {
      log = std::make_unique<Corvane::Test::ScopedLogCapture>();
      RunLua("gScriptManager.Run('grade')");
    }
    UserDataManager* userData = UserDataManager::Get();
    auto* grade = userData ? dynamic_cast<ColorCorrection*>(userData->Find("Demo/Grade")) : nullptr;
    postReady = PostProcess::Get() && PostProcess::Get()->IsInitialised();
    if (!grade) return !Since(start, 30.0);
    found = true;
    bloom = grade->GetBloom();
    for (uint32_t i = 0; i < ColorCorrection::LAYERS; ++i) layers[i] = grade->GetLayer(i);
    return !layers[2].enabled && !Since(start, 30.0);
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(found) << "the user data list files Demo/Grade as a ColorCorrection";
  EXPECT_TRUE(postReady);
  EXPECT_FLOAT_EQ(bloom.intensity, 0.8f);
  EXPECT_FLOAT_EQ(bloom.size, 1.5f);
  EXPECT_TRUE(layers[0].enabled);
  EXPECT_FLOAT_EQ(layers[0].contrast, 1.2f);
  EXPECT_FLOAT_EQ(layers[0].saturation, -0.3f);
  EXPECT_FLOAT_EQ(layers[0].gamma, 0.0f);
  EXPECT_FLOAT_EQ(layers[1].gamma, 1.0f);
  EXPECT_TRUE(layers[2].enabled);
  EXPECT_FLOAT_EQ(layers[2].opacity, 0.25f);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->Count(), 0u) << (log->Count() ? log->Texts()[0] : "");
  log.reset();
}

}  // namespace
}  // namespace CorvaneTest
