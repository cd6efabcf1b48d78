// The whole game on the demo data in the test host: the start script's
// mission loads and is drawn through the game camera.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "game/app/Game.h"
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
  options.onFrame = [&playFrames](uint64_t) {
    Game* game = Game::Get();
    if (game && game->GetState() == GS_GAME) ++playFrames;
    return playFrames < 10;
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
