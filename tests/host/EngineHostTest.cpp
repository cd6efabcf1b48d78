// The engine test host: the program's lists on the demo data, a script, fixed
// frames at a fixed step, the back buffer read back and written as a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/foundation/Application.h"
#include "engine/foundation/Timer.h"
#include "host/BackBuffer.h"
#include "engine/models/MeshResource.h"
#include "engine/models/UserMesh.h"
#include "engine/render/BaseTexture.h"
#include "engine/models/SkinModelManager.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/render/Material.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "host/HostRuns.h"
#include "engine/foundation/LogCapture.h"
#include "engine/resources/Entity.h"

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
  options.script = "gRenderer.VerticalFogColor = Vector4(0.2, 0.4, 0.6, 1)";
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
  // The scene, mesh and material load in the background and the shaders
  // compile on first use.
  const HostResult result =
      RunUntilDrawn(options, "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('meshes')",
                    {"Demo/RedCube"}, {"Demo/Red"}, "corvane-host-redcube.png");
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

// Read back against its texture: the gradient picture has red = 255 x / 63 and
// green = 255 y / 63 for texel (x, y) of 64 x 64, from the top left.
TEST(EngineHostMeshes, ATexturedTwoMaterialOBJReadsBackAsItsTexture) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  const HostResult result =
      RunUntilDrawn(options, "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('panel')",
                    {"Demo/Panel"}, {"Demo/Pictured", "Demo/Red"}, "corvane-host-panel.png", {"Demo/Gradient"});
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(result.width, 16u);
  // The panel's extent on the middle row and column: whatever is not the clear colour.
  const uint32_t midY = result.height / 2;
  uint32_t left = result.width, right = 0, top = result.height, bottom = 0;
  for (uint32_t x = 0; x < result.width; ++x)
    if (ColourDistance(result.Pixel(x, midY), 0x0000FF) > 2) left = std::min(left, x), right = std::max(right, x);
  ASSERT_LT(left, right) << "the panel is drawn (" << options.pngPath << ")";
  const uint32_t pictureX = left + (right - left) / 4;
  for (uint32_t y = 0; y < result.height; ++y)
    if (ColourDistance(result.Pixel(pictureX, y), 0x0000FF) > 2) top = std::min(top, y), bottom = std::max(bottom, y);
  ASSERT_LT(top, bottom);
  const double halfWidth = (right - left + 1) / 2.0, height = bottom - top + 1;
  // The left half shows the picture upright, filtered between texel centres.
  for (double u : {0.15, 0.4, 0.6, 0.85})
    for (double v : {0.15, 0.5, 0.85}) {
      const uint32_t x = left + uint32_t(u * halfWidth), y = top + uint32_t(v * height);
      const uint32_t pixel = result.Pixel(x, y);
      const double texelX = std::clamp(u * 64.0 - 0.5, 0.0, 63.0), texelY = std::clamp(v * 64.0 - 0.5, 0.0, 63.0);
      EXPECT_NEAR(int((pixel >> 16) & 0xFF), 255.0 * texelX / 63.0, 12.0) << "red at u " << u << ", v " << v;
      EXPECT_NEAR(int((pixel >> 8) & 0xFF), 255.0 * texelY / 63.0, 12.0) << "green at u " << u << ", v " << v;
    }
  // The right half is the second material, plain red.
  EXPECT_LE(ColourDistance(result.Pixel(right - uint32_t(halfWidth / 2), midY), 0xFF0000), 2);
}

// The mesh demo through the program: imported OBJ meshes with their MTL
// material slots and generated primitives reach the frame.
TEST(EngineHostMeshes, TheMeshDemoDrawsItsImportedAndGeneratedMeshes) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  const HostResult result =
      RunUntilDrawn(options, "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('meshdemo')",
                    {"Demo/Crate", "Demo/Pedestal", "Demo/Floor", "Demo/RedCube"}, {}, "corvane-host-meshdemo.png");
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

// A Blinn cube turned 45 degrees, lit from the left by one directional light:
// its left face is much brighter than its right face, which has the ambient only.
TEST(EngineHostMeshes, ABlinnCubeIsBrighterOnTheFaceItsLightFaces) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  const HostResult result =
      RunUntilDrawn(options, "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('blinn')",
                    {"Demo/LitCube"}, {"Demo/Lit"}, "corvane-host-blinncube.png");
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(result.width, 16u);
  const uint32_t left = result.Pixel(result.width / 2 - result.width / 16, result.height / 2);
  const uint32_t right = result.Pixel(result.width / 2 + result.width / 16, result.height / 2);
  auto grey = [](uint32_t pixel) { return int((pixel & 0xFF) + ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF)) / 3; };
  // Diffuse 0.8 times cos 45 times the light, plus 0.1 ambient; the right face has the ambient alone.
  EXPECT_NEAR(ColourDistance(right, 0x1A1A1A), 0, 6) << std::hex << right << " (" << options.pngPath << ")";
  EXPECT_GT(grey(left), 3 * grey(right)) << std::hex << left << " against " << right;
  EXPECT_GT(grey(left), 110) << std::hex << left;
  EXPECT_LE(ColourDistance(result.Pixel(1, 1), 0x0000FF), 2) << "corners keep the clear colour";
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

size_t CountColour(const HostResult& result, uint32_t colour) {
  size_t n = 0;
  for (uint32_t pixel : result.pixels) n += ColourDistance(pixel, colour) <= 2;
  return n;
}

Corvane::MeshResourceInstance* PanelInstance() { return AttachedTo<Corvane::MeshResourceInstance>("panel"); }

// The same OBJ with per-part matrices: untouched it draws as the plain mesh;
// enabled, one part moves alone, in the frame and for ray tests; part ids past
// the parts are refused with a logged error.
TEST(EngineHostMeshes, MeshMatricesDrawAsThePlainMeshAndMoveOnePartAlone) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const char* clear = "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); ";
  HostOptions plainOptions, partsOptions, movedOptions;
  const HostResult plain = RunUntilDrawn(plainOptions, std::string(clear) + "gScriptManager.Run('panel')",
                                         {"Demo/Panel"}, {"Demo/Pictured", "Demo/Red"}, "corvane-host-plain.png",
                                         {"Demo/Gradient"});
  const HostResult parts = RunUntilDrawn(partsOptions, std::string(clear) + "gScriptManager.Run('panelparts')",
                                         {"Demo/PanelParts"}, {"Demo/Pictured", "Demo/Red"},
                                         "corvane-host-parts.png", {"Demo/Gradient"});
  ASSERT_TRUE(plain.error.empty() && parts.error.empty()) << plain.error << parts.error;
  ASSERT_EQ(plain.pixels.size(), parts.pixels.size());
  size_t differing = 0;
  for (size_t i = 0; i < plain.pixels.size(); ++i) differing += ColourDistance(plain.pixels[i], parts.pixels[i]) > 3;
  EXPECT_LT(differing, plain.pixels.size() / 1000) << "centred parts at their centres draw as before";
  const size_t redBefore = CountColour(parts, 0xFF0000);
  EXPECT_GT(redBefore, 1000u);

  bool checked = false;
  auto moveThePlainHalf = [&checked]() {
    Corvane::MeshResourceInstance* instance = PanelInstance();
    // An instance loaded while its master still loads builds its block at
    // its first draw.
    if (!instance || !instance->IsLoaded() || instance->GetMatrixCount() == 0) return false;
    checked = true;
    Corvane::MeshResource* mesh = instance->GetMesh();
    EXPECT_EQ(instance->GetMatrixCount(), 2u);
    if (!mesh || instance->GetMatrixCount() != 2) return true;
    const float* entry = instance->GetMeshMatrix(1);
    EXPECT_FLOAT_EQ(entry[3], 0.5f) << "the plain half's box centre";
    EXPECT_FLOAT_EQ(entry[7], 0.0f);
    const Corvane::Vector3 start(0.7f, 0.3f, -5.0f), end(0.7f, 0.3f, 5.0f);  // off the diagonal
    const Corvane::Vector3 highStart(0.7f, 10.3f, -5.0f), highEnd(0.7f, 10.3f, 5.0f);
    float t = 0.0f;
    EXPECT_TRUE(mesh->IntersectRay(instance, start, end, &t));
    EXPECT_NEAR(t, 0.5f, 1e-4f);
    const float up[12] = {1, 0, 0, 0.5f, 0, 1, 0, 10.0f, 0, 0, 1, 0};
    Corvane::Test::ScopedLogCapture log;
    instance->SetMeshMatrix(up, 1);  // disabled: nothing happens
    EXPECT_FLOAT_EQ(instance->GetMeshMatrix(1)[7], 0.0f);
    instance->EnableMeshMatrices(true);
    instance->SetMeshMatrix(up, 2);
    instance->SetMeshMatrix(up, 1);
    EXPECT_EQ(log.Lines().size(), 1u);
    if (log.Lines().size() == 1) {
      EXPECT_NE(log.Lines()[0].sText.find("meshId > meshCount"), std::string::npos) << log.Lines()[0].sText;
    }
    EXPECT_FLOAT_EQ(instance->GetMeshMatrix(1)[7], 10.0f);
    EXPECT_FALSE(mesh->IntersectRay(instance, start, end, &t)) << "the half has moved away";
    EXPECT_TRUE(mesh->IntersectRay(instance, highStart, highEnd, &t)) << "it is hit where it went";
    instance->EnableMeshMatrices(true);  // enabling again keeps the matrices
    EXPECT_FLOAT_EQ(instance->GetMeshMatrix(1)[7], 10.0f);
    return true;
  };
  const HostResult moved = RunUntilDrawn(movedOptions, std::string(clear) + "gScriptManager.Run('panelparts')",
                                         {"Demo/PanelParts"}, {"Demo/Pictured", "Demo/Red"},
                                         "corvane-host-moved.png", {"Demo/Gradient"}, moveThePlainHalf);
  ASSERT_TRUE(checked);
  ASSERT_TRUE(moved.error.empty()) << moved.error;
  EXPECT_EQ(CountColour(moved, 0xFF0000), 0u) << "the plain half left the view (" << movedOptions.pngPath << ")";
  EXPECT_GT(CountColour(moved, 0x0000FF), CountColour(parts, 0x0000FF) + redBefore / 2);
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

int g_iUserMeshLoads = 0;
int g_iUserMeshUnloads = 0;

// The program's mesh list files a user mesh: its box comes from the list, its
// hooks run inside its load and unload, and without geometry it loads empty.
TEST(EngineHostMeshes, AUserMeshFromTheListRunsItsHooksAndLoadsEmpty) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = false;
  options.frames = kUntilTheTestEnds;
  g_iUserMeshLoads = g_iUserMeshUnloads = 0;
  Corvane::UserMesh* mesh = nullptr;
  bool requested = false, unloaded = false;
  WaitLimit limit(std::chrono::seconds(90));
  options.onFrame = [&](uint64_t) {
    if (!limit.Waiting("the user mesh listed, loaded and unloaded")) return false;
    Corvane::MeshResourceManager* meshes = Corvane::MeshResourceManager::Get();
    if (!mesh) {
      mesh = dynamic_cast<Corvane::UserMesh*>(meshes ? meshes->Find("Demo/UserBox") : nullptr);
      if (!mesh) return true;
      const Corvane::BoundingBox box = mesh->GetBoundingBox();
      EXPECT_FLOAT_EQ(box.vMin.y, -2.0f);
      EXPECT_FLOAT_EQ(box.vMax.z, 3.0f);
      EXPECT_STREQ(mesh->GetUserType().c_str(), "Box");
      mesh->SetHooks([](Corvane::UserMesh* m) { ++g_iUserMeshLoads; m->SetGeometry(nullptr, nullptr, 0); },
                     [](Corvane::UserMesh*) { ++g_iUserMeshUnloads; });
    }
    if (!requested) {
      mesh->Load();
      requested = true;
      return true;
    }
    if (!mesh->IsLoaded()) return true;
    if (!unloaded) {
      EXPECT_EQ(g_iUserMeshLoads, 1);
      EXPECT_EQ(mesh->GetTriangleCount(), 0u);
      EXPECT_EQ(mesh->GetVertexBuffer(), nullptr);
      mesh->Unload();
      unloaded = true;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(mesh, nullptr) << "the list files Demo/UserBox as a UserMesh";
  EXPECT_TRUE(unloaded);
  EXPECT_EQ(g_iUserMeshLoads, 1);
  EXPECT_EQ(g_iUserMeshUnloads, 1);
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

// The skinned demo: the rig, drawn with the game material, walks in front of
// its camera; two moments of the walk give two different pictures. The walk
// swings the arm from -40 to 40 degrees and back within its second, so each
// picture is taken at its own time of the walk (not a frame count after the
// load, whose pose would hang on how long the shader compiles took).
TEST(EngineHostSkins, TheDemoRigWalksOnScreen) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostResult pictures[2];
  const float walkTimes[2] = {0.1f, 0.5f};
  for (int run = 0; run < 2; ++run) {
    HostOptions options;
    options.dataDir = HOST_DATA_DIR;
    options.script = "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('skins')";
    options.frames = kUntilTheTestEnds;
    uint64_t readyFrame = 0;
    BusyWatch busy;
    WaitLimit limit(std::chrono::seconds(90));
    float walkTime = -1.0f, shotTime = -1.0f;
    options.onFrame = [&](uint64_t frame) {
      Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
      Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
      Corvane::SkinModelManager* skins = Corvane::SkinModelManager::Get();
      Corvane::Resource* rig = skins ? skins->Find("Demo/Rig") : nullptr;
      auto* walker = AttachedTo<Corvane::SkinModelInstance>("rig");
      if (!readyFrame && scene && scene->GetActiveCamera() && rig && rig->IsLoaded() && walker && walker->IsLoaded())
        readyFrame = frame;
      const bool quiet = busy.QuietFor(frame, 5);
      const float previous = walkTime;
      walkTime = walker ? walker->GetAnimationTime(walker->GetAnimationId("walk")) : -1.0f;
      const bool settled = readyFrame && frame >= readyFrame + 10 && quiet;
      // The walk loops: this frame is the first at or past the run's time.
      if (settled && previous < walkTimes[run] && walkTime >= walkTimes[run]) {
        shotTime = walkTime;
        return false;
      }
      return limit.Waiting("the rig loaded, the engine quiet and the walk at its time");
    };
    options.pngPath = (std::filesystem::temp_directory_path() /
                       ("corvane-host-rig" + std::to_string(run) + ".png")).string();
    pictures[run] = RunHost(options);
    ASSERT_EQ(pictures[run].exitStatus, 0);
    ASSERT_TRUE(pictures[run].error.empty()) << pictures[run].error;
    ASSERT_GT(pictures[run].width, 8u);
    ASSERT_GE(shotTime, walkTimes[run]) << "the picture is taken at its time of the walk";
    ASSERT_LT(shotTime, walkTimes[run] + 0.05f);
  }
  size_t rig[2] = {0, 0}, differ = 0;
  for (uint32_t y = 0; y < pictures[0].height; ++y)
    for (uint32_t x = 0; x < pictures[0].width; ++x) {
      const uint32_t a = pictures[0].Pixel(x, y), b = pictures[1].Pixel(x, y);
      rig[0] += ColourDistance(a, 0x0000FF) > 2;
      rig[1] += ColourDistance(b, 0x0000FF) > 2;
      differ += ColourDistance(a, b) > 2;
    }
  EXPECT_GT(rig[0], 50u) << "the rig is drawn";
  EXPECT_GT(rig[1], 50u);
  EXPECT_GT(differ, 20u) << "the arm has moved";
}

}  // namespace
}  // namespace CorvaneTest
