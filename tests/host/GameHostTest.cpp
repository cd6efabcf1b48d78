// The whole game on the demo data in the test host: the start script's
// mission shows the loading screen, loads and is drawn through the game camera.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/foundation/LogCapture.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/BaseTexture.h"
#include "game/app/Game.h"
#include "game/menus/GUILoading.h"
#include "game/menus/GameGUI.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"

namespace CorvaneTest {
namespace {

TEST(EngineHostGame, TheDemoMissionIsOnScreen) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "";
  // Loads take wall time while frames on a busy machine are short; play ends the run.
  options.frames = 5000;
  const char* keep = std::getenv("CORVANE_KEEP_PNG");
  if (keep) options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-game.png").string();
  uint64_t playFrames = 0;
  BusyWatch busy;
  options.onFrame = [&playFrames, &busy](uint64_t frame) {
    Game* game = Game::Get();
    if (game && game->GetState() == GS_GAME) ++playFrames;
    // On a slow machine shaders may still compile when play starts: the picture is read once they are done.
    const bool quiet = busy.QuietFor(frame, 5);
    return playFrames < 10 || !quiet;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_GE(playFrames, 10u) << "the demo mission did not start";
  ASSERT_FALSE(result.pixels.empty());
  // The clear colour stands where nothing is drawn; the level covers much of the view.
  const uint32_t clear = result.Pixel(0, 0);
  size_t drawn = 0;
  for (uint32_t pixel : result.pixels) drawn += pixel != clear;
  EXPECT_GT(drawn, result.pixels.size() / 20) << "the level is not in view of the game camera";
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

// Near-white pixels inside a rectangle of the picture.
size_t WhitePixels(const HostResult& r, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  size_t count = 0;
  for (uint32_t y = y0; y < y1 && y < r.height; ++y)
    for (uint32_t x = x0; x < x1 && x < r.width; ++x) count += ColourDistance(r.Pixel(x, y), 0xFFFFFF) <= 24;
  return count;
}

// While the demo mission loads, the loading screen shows the map's picture
// (sky over ground) with its title at the top, its text at the bottom and
// the turning icon at the bottom left. Physics is kept off each frame, so the
// load waits until the picture has been drawn.
TEST(EngineHostGame, TheLoadingScreenShowsTheMapsPictureTitleTextAndIcon) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "";
  options.frames = 5000;
  options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-loading.png").string();
  uint64_t shownFrame = 0;
  BusyWatch busy;
  bool loading = false;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    loading = game && game->GetState() == GS_LOADING;
    if (!loading) return !shownFrame && frame < 4000;
    if (Corvane::PhysicManager* physics = Corvane::PhysicManager::Get()) physics->SetEnabled(false);
    auto* picture = dynamic_cast<Corvane::BaseTexture*>(Corvane::GUILoading::LoadingImage);
    GameGUI* gui = game->GetGameGUI();
    Corvane::BaseTexture* icon = gui ? gui->GetTexture(GameGUI::TEXTURE_LOADING_ICON) : nullptr;
    // What the first drawn frames ask for (shaders, the render script) is done before the picture is read.
    const bool quiet = busy.QuietFor(frame, 3);
    if (!shownFrame && picture && picture->IsCreated() && icon && icon->IsCreated() && busy.lastBusy != frame)
      shownFrame = frame;
    return !shownFrame || frame < shownFrame + 3 || !quiet;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(loading && shownFrame) << "the loading state ended before its picture was shown";
  ASSERT_FALSE(result.pixels.empty());
  const uint32_t W = result.width, H = result.height;
  // Plain halves of the picture, away from the texts and the icon.
  for (uint32_t x : {W / 8, W * 7 / 8}) {
    EXPECT_LE(ColourDistance(result.Pixel(x, H / 4), 0x466EC8), 8) << std::hex << result.Pixel(x, H / 4);
    EXPECT_LE(ColourDistance(result.Pixel(x, H * 3 / 4), 0xD2963C), 8) << std::hex << result.Pixel(x, H * 3 / 4);
  }
  EXPECT_GT(WhitePixels(result, W / 4, 0, W * 3 / 4, H / 6), 50u) << "the title at the top";
  EXPECT_GT(WhitePixels(result, W / 4, H * 5 / 6, W * 3 / 4, H), 50u) << "the loading text at the bottom";
  EXPECT_GT(WhitePixels(result, 0, H - 64, 64, H), 20u) << "the loading icon at the bottom left";
  EXPECT_EQ(WhitePixels(result, W / 2 - 32, H / 2 - 32, W / 2 + 32, H / 2 + 32), 0u) << "nothing over the middle";
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

// Stopped at any point of the start and the mission's load (as by SIGTERM),
// the game leaves no glyph atlas referenced at exit, however early it stops
// (a font still loading then made an atlas texture after the texture manager
// had let its textures go).
TEST(EngineHostGame, StoppedWhileTheMissionLoadsNoGlyphAtlasStaysReferenced) {
  // Frames of the mission's load before the stop; -1: the first frame, before it began.
  for (const int loadingFrames : {-1, 0, 1, 2, 3, 5, 8}) {
    SCOPED_TRACE(loadingFrames);
    HostOptions options;
    options.dataDir = HOST_DATA_DIR;
    options.commandLine = "";
    options.openGL = false;
    options.frames = 5000;
    int loading = 0;
    options.onFrame = [loadingFrames, &loading](uint64_t) {
      Game* game = Game::Get();
      const int32_t state = game ? game->GetState() : -1;
      if (state == GS_LOADING) ++loading;
      return loadingFrames >= 0 && loading <= loadingFrames && state != GS_GAME;
    };
    Corvane::Test::ScopedDebugOutputCapture debug;
    const HostResult result = RunHost(options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_LT(result.framesRun, 5000u) << "the stop point was never reached";
    const std::string report = debug.All();
    const size_t at = report.find("Objects still has references");
    EXPECT_EQ(report.find("_int/fnts/", at == std::string::npos ? report.size() : at), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace CorvaneTest
