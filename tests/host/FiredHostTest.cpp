// The game material through the program's lists: a cube drawn with it and lit
// by one directional light.
#include <gtest/gtest.h>

#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "host/BackBuffer.h"
#include "host/HostRuns.h"

namespace CorvaneTest {
namespace {

int Grey(uint32_t pixel) { return int((pixel & 0xFF) + ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF)) / 3; }

// The cube turned 45 degrees, lit from the left: its left face takes the sun,
// its right face only the ambient.
TEST(EngineHostFired, AGameMaterialCubeIsBrighterOnTheSideItsLightFaces) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  const HostResult result =
      RunUntilDrawn(options, "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('fired')",
                    {"Demo/FiredCube"}, {"Demo/Fired"}, "corvane-host-firedcube.png");
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(result.width, 16u);
  const uint32_t left = result.Pixel(result.width / 2 - result.width / 16, result.height / 2);
  const uint32_t right = result.Pixel(result.width / 2 + result.width / 16, result.height / 2);
  // Diffuse 0.8 times (cos 45 times the light plus the ambient 0.1 of the light manager's white).
  EXPECT_GT(Grey(left), 3 * Grey(right)) << std::hex << left << " against " << right << " (" << options.pngPath
                                         << ")";
  EXPECT_GT(Grey(left), 110) << std::hex << left;
  EXPECT_NEAR(Grey(right), 20, 8) << std::hex << right;
  EXPECT_LE(ColourDistance(result.Pixel(1, 1), 0x0000FF), 2) << "corners keep the clear colour";
}

// The demo rig, held in one pose of its walk and lit by the sun, is drawn
// skinned by the vertex shader and then skinned on the processor: the two
// pictures agree within 4 of 255 per channel, but for a few edge pixels.
TEST(EngineHostFired, HardwareAndSoftwareSkinningGiveTheSamePicture) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  HostResult hardware;
  int phase = 0, quiet = 0;
  auto ready = [&]() {
    Corvane::SkinModelManager* skins = Corvane::SkinModelManager::Get();
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    auto* rig = scene && scene->GetActiveCamera() ? AttachedTo<Corvane::SkinModelInstanceCal>("rig") : nullptr;
    if (!skins || !rig || !rig->IsLoaded() || !rig->IsSkinningReady()) return false;
    if (phase == 0) {
      rig->SetTimeFactor(0.0f);  // the pose stays where the walk is now
      skins->SetForceSoftwareSkinning(false);
      phase = 1;
      return false;
    }
    quiet = EngineBusy() ? 0 : quiet + 1;
    if (quiet < 5) return false;
    auto* renderer = dynamic_cast<Corvane::DX9::RendererDX*>(Corvane::Renderer::Get());
    if (renderer && renderer->GetDevice())
      hardware.pixels = ReadBackBufferPixels(renderer->GetDevice(), hardware.width, hardware.height);
    skins->SetForceSoftwareSkinning(true);
    return true;
  };
  const HostResult software = RunUntilSettled(
      options, "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('skins')", ready, "corvane-host-rig-sw.png");
  ASSERT_EQ(software.exitStatus, 0);
  ASSERT_TRUE(software.error.empty()) << software.error;
  ASSERT_EQ(hardware.width, software.width);
  ASSERT_EQ(hardware.height, software.height);
  WritePNG((std::filesystem::temp_directory_path() / "corvane-host-rig-hw.png").string(), hardware.width,
           hardware.height, hardware.pixels);
  size_t rig = 0, lit = 0, differ = 0;
  for (uint32_t y = 0; y < software.height; ++y)
    for (uint32_t x = 0; x < software.width; ++x) {
      const uint32_t a = hardware.Pixel(x, y), b = software.Pixel(x, y);
      if (ColourDistance(a, 0x0000FF) <= 2 && ColourDistance(b, 0x0000FF) <= 2) continue;
      ++rig;
      lit += Grey(b) > 60;
      differ += ColourDistance(a, b) > 4;
    }
  EXPECT_GT(rig, 1000u) << "the rig is drawn (" << options.pngPath << ")";
  EXPECT_GT(lit, rig / 4) << "and lit";
  EXPECT_LT(differ, rig / 50) << differ << " of " << rig << " pixels differ";
}

}  // namespace
}  // namespace CorvaneTest
