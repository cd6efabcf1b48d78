// The gameplay camera and the level map through the program's lists: scenes
// get the game's scene grid, and the demo script "gamecam" loads the terrain
// scene with its map and makes "GameCam" the active camera, which then looks
// down on the walking game actor through the game camera node; the map eases
// the camera's far distance and the renderer's fog follows it, makes the sun
// and the sky and enables the grid once its terrain is ready, whose block
// lists then hold the scene's entities; a script line turning the camera
// reaches the node.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/SceneTree.h"
#include "wyx/ProgramRun.h"

namespace GameCameraRunTests {

using namespace Corvane;

namespace {

using CorvaneTest::RunLine;
using CorvaneTest::RunProgram;

struct CameraRun {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool sceneHasGrid = false;
  uint64_t activeFrame = 0;
  bool followed = false;
  float distance = 0.0f;
  float rotation = 0.0f;
  float zFar = 0.0f;
  Vector4 fog;
  bool sunAndSky = false;
  bool gridEnabled = false;
  size_t inScene = 0, listed = 0;
  bool listsMatchCells = false;
  uint64_t readyFrame = 0;
  bool timedOut = false;
};

bool OnFrame(uint64_t frame, void* user) {
  CameraRun& run = *static_cast<CameraRun*>(user);
  SceneManager* manager = SceneManager::Get();
  Scene* scene = manager ? manager->GetCurrentScene() : nullptr;
  if (frame == 1) {
    run.sceneHasGrid = scene && dynamic_cast<FiredSceneGrid*>(scene->GetSceneTree()) != nullptr;
    RunLine("gScriptManager.Run('gamecam')");
  }
  auto* camera = scene ? dynamic_cast<GameCamera*>(scene->GetActiveCamera()) : nullptr;
  if (camera && !run.activeFrame) run.activeFrame = frame;
  if (run.activeFrame && frame == run.activeFrame + 30) {
    auto* node = dynamic_cast<GameCameraNode*>(camera->GetNode());
    GameActor* walker = MapRegistry::FindGameActor(1);
    if (node && walker) {
      // Looked at from 15 up and 15 back of where the walker stands.
      run.distance = Vector3Length(camera->GetPos() - walker->GetPos());
      run.followed = Vector3Length(node->GetFocus() - walker->GetPos()) < 0.5f;
    }
    RunLine("gSceneManager.GameCam.Rotation = 45");
  }
  // Checked a frame after the map's terrain is ready (and no earlier than 4 s of game time).
  Map* map = Map::GetCurrent();
  const bool terrainReady = map && map->GetTerrain() && map->GetTerrain()->IsReady();
  if (terrainReady && !run.readyFrame) run.readyFrame = frame;
  if (run.activeFrame && run.readyFrame && frame > run.readyFrame && frame >= run.activeFrame + 120) {
    if (auto* node = dynamic_cast<GameCameraNode*>(camera->GetNode())) run.rotation = node->GetRotation();
    run.zFar = camera->GetZFar();
    if (PluginNode* renderer = GetPluginNodeByName("Renderer")) run.fog = GetProperty(renderer, "FogOptions").ToVector4();
    run.sunAndSky = scene->Find("SunLight") && scene->Find("Sky");
    if (auto* grid = dynamic_cast<FiredSceneGrid*>(scene->GetSceneTree())) {
      run.gridEnabled = grid->IsEnabled();
      // Listed: every entity of the scene (camera nodes too, which never run
      // the entity's scene-add step) once; those of shown blocks (or beyond
      // them) are what culling without a view finds.
      std::vector<Entity*> shown, found;
      for (const std::vector<Entity*>& list : {scene->GetObjects(), scene->GetVolatileObjects()})
        for (Entity* entity : list) {
          ++run.inScene;
          if (grid->IsCellVisible(entity->GetGridCell())) shown.push_back(entity);
        }
      run.listed = grid->GetListedCount();
      grid->CollectVisible(nullptr, &found);
      std::sort(shown.begin(), shown.end());
      std::sort(found.begin(), found.end());
      run.listsMatchCells = !shown.empty() && shown == found;
    }
    return false;
  }
  if (std::chrono::steady_clock::now() - run.start > std::chrono::seconds(30)) {
    run.timedOut = true;
    return false;
  }
  return true;
}

TEST(WyxGameCamera, TheDemoScriptFollowsTheWalkerThroughTheGameCameraNode) {
  CameraRun run;
  // 30 frames a second of game time, whatever the machine.
  Application::SetFixedFrameStep(33333);
  EXPECT_EQ(RunProgram(&OnFrame, &run), EXIT_CLEAN);
  Application::SetFixedFrameStep(0);
  EXPECT_TRUE(run.sceneHasGrid) << "the main scene's index is the game's grid";
  ASSERT_FALSE(run.timedOut) << "\"GameCam\" never became the active camera";
  EXPECT_TRUE(run.followed) << "the node's focus is not on the walker";
  EXPECT_NEAR(run.distance, std::sqrt(450.0f), 1.5f);
  EXPECT_FLOAT_EQ(run.rotation, 45.0f) << "the script's turn reached the node";
  // From 1000 towards the map's 400, 10 % of the way each 1/30 s.
  EXPECT_GE(run.zFar, 400.0f);
  EXPECT_LT(run.zFar, 401.0f);
  // Fog end 0.9 x far until it reaches "FogParams".y (400); start in the same proportion as 200 to 400.
  EXPECT_NEAR(run.fog.y, std::min(0.9f * run.zFar, 400.0f), 0.5f);
  EXPECT_NEAR(run.fog.x, run.fog.y * 0.5f, 0.5f);
  EXPECT_TRUE(run.sunAndSky);
  EXPECT_TRUE(run.gridEnabled) << "the map enables the scene grid once its terrain is ready";
  EXPECT_GT(run.inScene, 0u);
  EXPECT_EQ(run.listed, run.inScene) << "the grid lists every entity of the scene";
  EXPECT_TRUE(run.listsMatchCells) << "the block lists agree with the entities' cells";
}

}  // namespace

}  // namespace GameCameraRunTests
