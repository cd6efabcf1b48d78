// The game material through the program's lists: a cube drawn with it and lit
// by one directional light.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace CorvaneTest
