// The program's window in the test host: a resized window keeps drawing its
// picture at the new size, unstretched.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/foundation/Application.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"

namespace CorvaneTest {
namespace {

// A short run of fixed frames that resizes at its first: the read-back waits
// until the device's reset has been drawn over.
TEST(WindowResizeFixedFrames, TheClearColourFillsTheNewSize) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.width = options.height = 0;  // the program's size, so that the resize changes it
  options.dataDir = HOST_DATA_DIR;
  options.script = "gRenderer.VerticalFogColor = Vector4(0.2, 0.4, 0.6, 1)";
  options.frames = 2;
  options.onFrame = [](uint64_t frame) {
    if (frame == 1)
      if (Corvane::Application* app = Corvane::Application::Get()) app->ApplyWindowMode(640, 360);
    return true;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_EQ(result.width, 640u);
  ASSERT_EQ(result.height, 360u);
  for (uint32_t corner : {result.Pixel(0, 0), result.Pixel(result.width - 1, result.height - 1)})
    EXPECT_LE(ColourDistance(corner, 0x336699), 1) << std::hex << corner;
}

struct ResizeCase {
  const char* name;
  bool whileLoading;  // at the script's frame, else once the scene is drawn
  int32_t width, height;
};

class WindowResize : public ::testing::TestWithParam<ResizeCase> {};

// The red cube of the mesh demo, seen from the front, on blue.
TEST_P(WindowResize, TheResizedWindowReadsBackTheWholeSquareCube) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const ResizeCase c = GetParam();
  auto resize = [c]() {
    if (Corvane::Application* app = Corvane::Application::Get()) app->ApplyWindowMode(c.width, c.height);
  };
  HostOptions options;
  options.width = options.height = 0;  // the program's size, so that the resize changes it
  options.onFrame = [&](uint64_t frame) {
    if (frame == 1 && c.whileLoading) resize();
    return true;
  };
  bool resized = c.whileLoading;
  const HostResult result = RunUntilDrawn(
      options, "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); gScriptManager.Run('meshes')", {"Demo/RedCube"},
      {"Demo/Red"}, (std::string("corvane-host-resize-") + c.name + ".png").c_str(), {}, [&]() {
        if (!resized) resize();
        resized = true;
        return true;
      });
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_EQ(result.width, uint32_t(c.width));
  ASSERT_EQ(result.height, uint32_t(c.height));
  const uint32_t centre = result.Pixel(result.width / 2, result.height / 2);
  EXPECT_LE(ColourDistance(centre, 0xFF0000), 2) << std::hex << centre << " (" << options.pngPath << ")";
  for (uint32_t corner : {result.Pixel(1, 1), result.Pixel(result.width - 2, result.height - 2)})
    EXPECT_LE(ColourDistance(corner, 0x0000FF), 2) << std::hex << corner;
  // The cube's front is as wide as it is high: the projection follows the new aspect.
  uint32_t left = result.width, right = 0, top = result.height, bottom = 0;
  for (uint32_t y = 0; y < result.height; ++y)
    for (uint32_t x = 0; x < result.width; ++x)
      if (ColourDistance(result.Pixel(x, y), 0xFF0000) <= 2) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  ASSERT_LT(left, right);
  const double ratio = double(right - left + 1) / double(bottom - top + 1);
  EXPECT_NEAR(ratio, 1.0, 0.05) << (right - left + 1) << " x " << (bottom - top + 1);
}

INSTANTIATE_TEST_SUITE_P(Moments, WindowResize,
                         ::testing::Values(ResizeCase{"loading", true, 1024, 400},
                                           ResizeCase{"drawn", false, 400, 560}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace CorvaneTest
