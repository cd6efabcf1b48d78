// The engine test host: the program's lists on the demo data, a script, fixed
// frames at a fixed step, the back buffer read back and written as a PNG.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/foundation/Application.h"
#include "engine/foundation/Timer.h"
#include "host/BackBuffer.h"
#include "engine/models/MeshResource.h"
#include "engine/models/SkinModelManager.h"
#include "engine/render/Material.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "host/EngineHost.h"

namespace CorvaneTest {
namespace {

TEST(EngineHost, StepsTheAskedFramesAtTheFixedStepOnTheNullDevice) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = false;
  options.frames = 5;
  options.frameStepUs = 12345;
  std::vector<int64_t> steps;
  options.onFrame = [&steps](uint64_t) {
    Corvane::Application* app = Corvane::Application::Get();
    steps.push_back(app && app->GetTimer() ? app->GetTimer()->GetDelta() : -1);
    return true;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.framesRun, 6u) << "the script's frame and five more";
  ASSERT_EQ(steps.size(), 6u);
  for (int64_t step : steps) EXPECT_EQ(step, 12345);
  EXPECT_TRUE(result.error.empty()) << result.error;
  EXPECT_EQ(result.pixels.size(), size_t(result.width) * result.height);
  EXPECT_GT(result.width, 0u) << "the back buffer reads back on the null device too";
}

TEST(EngineHost, TheScriptsClearColourReadsBackAndGoesThroughThePNG) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const std::string png = (std::filesystem::temp_directory_path() / "corvane-host-clear.png").string();
  std::filesystem::remove(png);
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.script = "gRenderer.ClearColor = Vector4(0.2, 0.4, 0.6, 1)";
  options.frames = 3;
  options.pngPath = png;
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(result.width, 0u);
  ASSERT_EQ(result.pixels.size(), size_t(result.width) * result.height);
  for (uint32_t corner : {result.Pixel(0, 0), result.Pixel(result.width - 1, result.height - 1)})
    EXPECT_LE(ColourDistance(corner, 0x336699), 1) << std::hex << corner;

  uint32_t width = 0, height = 0;
  std::vector<uint32_t> read;
  ASSERT_TRUE(ReadPNG(png, width, height, read));
  EXPECT_EQ(width, result.width);
  EXPECT_EQ(height, result.height);
  EXPECT_EQ(read.size(), result.pixels.size());
  EXPECT_EQ(read[0] & 0xFFFFFF, result.pixels[0] & 0xFFFFFF);
  std::filesystem::remove(png);
}

TEST(EngineHost, AMissingPNGIsAFailedRead) {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  EXPECT_FALSE(ReadPNG("/nonexistent/none.png", width, height, pixels));
  EXPECT_FALSE(WritePNG("/nonexistent/none.png", 1, 1, {0xFF0000FFu}));
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

// The demo's red cube: a generated box with the basic material, through the
// program's managers, in the middle of a cleared frame.
TEST(EngineHostMeshes, ARedBasicMaterialCubeInTheMiddleOfAClearedFrame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.script = "gRenderer.ClearColor = Vector4(0, 0, 1, 1); gScriptManager.Run('meshes')";
  // The scene, mesh and material load in the background and the shaders
  // compile on first use: the run goes on until the camera is active, the cube
  // and its material are loaded and the compiles have been done for a few frames.
  options.frames = 5000;
  uint64_t readyFrame = 0, compilingFrame = 0;
  options.onFrame = [&](uint64_t frame) {
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    Corvane::MeshResourceManager* meshes = Corvane::MeshResourceManager::Get();
    Corvane::Resource* cube = meshes ? meshes->Find("Demo/RedCube") : nullptr;
    Corvane::MaterialManager* materials = Corvane::MaterialManager::Get();
    Corvane::Resource* red = materials ? materials->Find("Demo/Red") : nullptr;
    if (!readyFrame && scene && scene->GetActiveCamera() && cube && cube->IsLoaded() && red && red->IsLoaded())
      readyFrame = frame;
    if (ShadersCompiling()) compilingFrame = frame;
    return !readyFrame || frame < readyFrame + 10 || frame < compilingFrame + 5;
  };
  options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-redcube.png").string();
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(result.width, 8u);
  const uint32_t centre = result.Pixel(result.width / 2, result.height / 2);
  EXPECT_LE(ColourDistance(centre, 0xFF0000), 2) << std::hex << centre << " (" << options.pngPath << ")";
  for (uint32_t corner : {result.Pixel(1, 1), result.Pixel(result.width - 2, 1), result.Pixel(1, result.height - 2),
                          result.Pixel(result.width - 2, result.height - 2)})
    EXPECT_LE(ColourDistance(corner, 0x0000FF), 2) << std::hex << corner;
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

// The mesh demo through the program: imported OBJ meshes with their MTL
// material slots and generated primitives reach the frame.
TEST(EngineHostMeshes, TheMeshDemoDrawsItsImportedAndGeneratedMeshes) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.script = "gRenderer.ClearColor = Vector4(0, 0, 1, 1); gScriptManager.Run('meshdemo')";
  options.frames = 5000;
  options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-meshdemo.png").string();
  uint64_t readyFrame = 0, compilingFrame = 0;
  options.onFrame = [&](uint64_t frame) {
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    Corvane::MeshResourceManager* meshes = Corvane::MeshResourceManager::Get();
    bool loaded = scene && scene->GetActiveCamera() && meshes;
    for (const char* name : {"Demo/Crate", "Demo/Pedestal", "Demo/Floor", "Demo/RedCube"}) {
      Corvane::Resource* mesh = meshes ? meshes->Find(name) : nullptr;
      loaded = loaded && mesh && mesh->IsLoaded();
    }
    if (!readyFrame && loaded) readyFrame = frame;
    if (ShadersCompiling()) compilingFrame = frame;
    return !readyFrame || frame < readyFrame + 10 || frame < compilingFrame + 5;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  EXPECT_GT(result.framesRun, 0u);
  size_t red = 0, grey = 0, clear = 0;
  for (uint32_t pixel : result.pixels) {
    red += ColourDistance(pixel, 0xFF0000) <= 2;
    grey += ColourDistance(pixel, 0x999999) <= 2;  // Demo/Grey: 0.6
    clear += ColourDistance(pixel, 0x0000FF) <= 2;
  }
  EXPECT_GT(red, 100u) << "the red cube and the pedestal's second material (" << options.pngPath << ")";
  EXPECT_GT(grey, 1000u) << "the floor, crates and the pedestal's base";
  EXPECT_GT(clear, 100u) << "the sky stays clear";
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

// The skinned demo: the rig, skinned on the processor and drawn with the red
// basic material, walks in front of its camera; two moments of the walk give
// two different pictures.
TEST(EngineHostSkins, TheDemoRigWalksOnScreen) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostResult pictures[2];
  for (int run = 0; run < 2; ++run) {
    HostOptions options;
    options.dataDir = HOST_DATA_DIR;
    options.script = "gRenderer.ClearColor = Vector4(0, 0, 1, 1); gScriptManager.Run('skins')";
    options.frames = 5000;
    uint64_t readyFrame = 0, compilingFrame = 0;
    const uint64_t extra = run == 0 ? 10 : 25;
    options.onFrame = [&](uint64_t frame) {
      Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
      Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
      Corvane::SkinModelManager* skins = Corvane::SkinModelManager::Get();
      Corvane::Resource* rig = skins ? skins->Find("Demo/Rig") : nullptr;
      if (!readyFrame && scene && scene->GetActiveCamera() && rig && rig->IsLoaded()) readyFrame = frame;
      if (ShadersCompiling()) compilingFrame = frame;
      return !readyFrame || frame < readyFrame + extra || frame < compilingFrame + 5;
    };
    options.pngPath = (std::filesystem::temp_directory_path() /
                       ("corvane-host-rig" + std::to_string(run) + ".png")).string();
    pictures[run] = RunHost(options);
    ASSERT_EQ(pictures[run].exitStatus, 0);
    ASSERT_TRUE(pictures[run].error.empty()) << pictures[run].error;
    ASSERT_GT(pictures[run].width, 8u);
  }
  size_t red[2] = {0, 0}, differ = 0;
  for (uint32_t y = 0; y < pictures[0].height; ++y)
    for (uint32_t x = 0; x < pictures[0].width; ++x) {
      const uint32_t a = pictures[0].Pixel(x, y), b = pictures[1].Pixel(x, y);
      red[0] += ColourDistance(a, 0xFF0000) <= 2;
      red[1] += ColourDistance(b, 0xFF0000) <= 2;
      differ += ColourDistance(a, b) > 2;
    }
  EXPECT_GT(red[0], 50u) << "the rig is drawn";
  EXPECT_GT(red[1], 50u);
  EXPECT_GT(differ, 20u) << "the arm has moved";
}

}  // namespace
}  // namespace CorvaneTest
