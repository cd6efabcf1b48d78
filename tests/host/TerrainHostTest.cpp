// The terrain demo through the program's lists: the level map loads its
// terrain from the demo height file, the physics boxes come to rest on it, and
// the terrain is drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/models/FiredHeightmap.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/resources/Map.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "tools/makedemo/DemoTerrain.h"

namespace CorvaneTest {
namespace {

Corvane::FiredHeightmap* CurrentTerrain() {
  Corvane::Map* map = Corvane::Map::GetCurrent();
  return map ? dynamic_cast<Corvane::FiredHeightmap*>(map->GetTerrain()) : nullptr;
}

struct TerrainRun {
  HostResult result;
  bool loaded = false;
  bool physicsReady = false;
  float heightAtCorner = NAN, heightInside = NAN;
  Corvane::Vector2 size;
  uint32_t visibleBlocks = 0;
  std::vector<float> boxGaps;  // box centre above the terrain under it
};

TerrainRun RunTerrainDemo(bool openGL, const char* png) {
  TerrainRun run;
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = openGL;
  options.script = "gRenderer.ClearColor = Vector4(0, 0, 0, 1); gScriptManager.Run('terrain')";
  options.frames = 5000;
  options.pngPath = (std::filesystem::temp_directory_path() / png).string();
  options.onFrame = [&run, readyFrame = uint64_t(0), busyFrame = uint64_t(0)](uint64_t frame) mutable {
    Corvane::FiredHeightmap* terrain = CurrentTerrain();
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    const bool ready = terrain && terrain->IsLoaded() && terrain->IsPhysicsReady() && scene &&
                       scene->GetActiveCamera() && scene->Find("box05");
    if (ready && !readyFrame) readyFrame = frame;
    if (EngineBusy()) busyFrame = frame;
    // Three seconds of play at the fixed step let the boxes settle.
    if (readyFrame && frame >= readyFrame + 180 && frame >= busyFrame + 5) {
      run.loaded = true;
      run.physicsReady = terrain->IsPhysicsReady();
      run.heightAtCorner = terrain->GetHeight(-32.0f, -32.0f);
      run.heightInside = terrain->GetHeight(-32.0f + 10.0f, -32.0f + 20.0f);
      run.size = Corvane::Map::GetCurrent()->GetMapSize();
      run.visibleBlocks = terrain->GetVisibleBlockCount();
      for (const char* name : {"box01", "box02", "box03", "box04", "box05"}) {
        Corvane::Entity* box = scene->Find(name);
        if (!box) continue;
        const Corvane::Vector3 at = box->GetPos();
        run.boxGaps.push_back(at.y - terrain->GetHeight(at.x, at.z));
      }
      return false;
    }
    return frame < 4000;
  };
  run.result = RunHost(options);
  return run;
}

TEST(TerrainHost, TheDemoTerrainLoadsCarriesTheBoxesAndIsDrawn) {
  const bool openGL = OpenGLAvailable();
  const TerrainRun run = RunTerrainDemo(openGL, "corvane-host-terrain.png");
  EXPECT_EQ(run.result.exitStatus, 0);
  ASSERT_TRUE(run.result.error.empty()) << run.result.error;
  ASSERT_TRUE(run.loaded) << "the terrain did not load with its physics";
  EXPECT_FLOAT_EQ(run.size.x, 64.0f);
  EXPECT_FLOAT_EQ(run.size.y, 64.0f);
  EXPECT_NEAR(run.heightAtCorner, DemoTerrainHeight(0, 0), 1e-5f);
  EXPECT_NEAR(run.heightInside, DemoTerrainHeight(10, 20), 1e-5f);
  EXPECT_GT(run.visibleBlocks, 0u);
  ASSERT_EQ(run.boxGaps.size(), 5u);
  // A unit box at rest has its centre between 0.5 (flat) and 0.71 (on an edge) above the ground.
  for (float gap : run.boxGaps) {
    EXPECT_GT(gap, 0.3f);
    EXPECT_LT(gap, 0.9f);
  }
  if (!openGL) return;
  // The terrain fills the lower middle of the picture; the black clear colour shows above its far edge.
  const uint32_t ground = run.result.Pixel(run.result.width / 2, run.result.height * 3 / 4);
  EXPECT_GT(ColourDistance(ground, 0x000000), 20) << std::hex << ground;
  EXPECT_LE(ColourDistance(run.result.Pixel(run.result.width / 2, 2), 0x000000), 2);
}

}  // namespace
}  // namespace CorvaneTest
