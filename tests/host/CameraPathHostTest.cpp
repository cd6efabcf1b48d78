// Cut-scene fly-throughs in the whole game on the demo data: the ultra camera
// node plays an instance every frame, so an instance that ends with the
// mission or goes with every other one on entering play must leave the node
// first.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/resources/CameraPath.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "host/EngineHost.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

// Plays a fly-through of the demo path around the mission's crate, waits
// until the ultra camera node has advanced it, and ends it: first by loading
// the mission again (entering play deletes every instance), then by ending
// the mission. Frames run on after each end.
TEST(EngineHostGame, AnEndedFlyThroughLeavesTheUltraCameraNothingToPlay) {
  enum Phase { FIRST_PLAY, RELOADING, SECOND_PLAY, IN_MENU, DONE } phase = FIRST_PLAY;
  Corvane::CameraPath path;
  Corvane::CameraPathInstance* playing = nullptr;
  bool pathRead = false, advancedBeforeReload = false, advancedBeforeEnd = false;
  bool nodeClearInPlay = false, nodeClearInMenu = false;
  int menuFrames = 0;
  std::string scene;

  // Starts a fly-through of the crate; false when there is nothing to film yet.
  auto play = [&](Game* game) {
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Entity* crate = scenes && scenes->GetCurrentScene() ? scenes->GetCurrentScene()->Find("crate01") : nullptr;
    if (!crate) return false;
    playing = Corvane::CameraPath::CreateCameraPathInstance(&path, nullptr);
    return game->GetCameraPaths().PlayActorCameraPath(crate, playing);
  };
  // The node plays the instance and has moved it on.
  auto advanced = [&](Game* game) {
    Corvane::UltraCameraNode* node = game->GetUltraCameraNode();
    return node && node->GetPath() == playing && playing->m_fTime > 0.05f;
  };

  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.openGL = false;
  // Null-device frames are short and loads take wall time: the run is bounded by a minute.
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(60));
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!limit.Waiting("the path played, the mission reloaded and the menu")) return false;
    if (!game) return true;
    const int32_t state = game->GetState();
    Corvane::UltraCameraNode* node = game->GetUltraCameraNode();
    switch (phase) {
      case FIRST_PLAY:
        if (state != GS_GAME) return true;
        if (!playing) {
          pathRead = Corvane::CameraPath::LoadCameraPath(&path, "cam/demo.cam");
          if (!pathRead || !play(game)) return false;
          return true;
        }
        if (!advanced(game)) return true;
        advancedBeforeReload = true;
        scene = game->GetSceneName();
        game->Load(scene.c_str());
        phase = RELOADING;
        return true;
      case RELOADING:
        // The instance plays on while the mission loads and goes on entering play.
        if (state != GS_GAME) return true;
        nodeClearInPlay = node && node->GetPath() == nullptr;
        if (!play(game)) return false;
        phase = SECOND_PLAY;
        return true;
      case SECOND_PLAY:
        if (!advanced(game)) return true;
        advancedBeforeEnd = true;
        game->EndMission();
        phase = IN_MENU;
        return true;
      case IN_MENU:
        if (state != GS_MENU) return false;
        nodeClearInMenu = node && node->GetPath() == nullptr;
        if (++menuFrames < 5) return true;
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(pathRead) << "the demo camera path";
  EXPECT_TRUE(advancedBeforeReload) << "the node played the first fly-through";
  EXPECT_TRUE(nodeClearInPlay) << "entering play again left the node an instance";
  EXPECT_TRUE(advancedBeforeEnd) << "the node played the second fly-through";
  EXPECT_TRUE(nodeClearInMenu) << "the mission's end left the node an instance";
  EXPECT_EQ(phase, DONE);
  EXPECT_TRUE(Corvane::CameraPath::GetInstances().empty());
}

}  // namespace
}  // namespace CorvaneTest
