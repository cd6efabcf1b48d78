// Burning map actors. The heat grid's cells; and in the program as wyx wires it, on the demo mission: a lit point heats its
// cell to 127, the cells around warm, jobs light the points near hot ground,
// an actor with only a burned material darkens on hot ground, points off the
// map burn without a cell, and a restart puts every fire out.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/LogCapture.h"
#include "engine/resources/Map.h"
#include "engine/resources/Path.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/render/Material.h"
#include "game/app/Game.h"
#include "game/mapobjects/MapActor.h"
#include "game/mapobjects/MapActorBurning.h"

using namespace Corvane;

namespace {

struct CellCase {
  float sizeX, sizeZ, x, z;
  int32_t cell;
};

TEST(BurnHeatGrid, CellsOfTheMapAndNoneOutsideIt) {
  const CellCase cases[] = {
      {100.0f, 100.0f, 0.0f, 0.0f, 50 * 1024 + 50},          // the middle of a 100 m map
      {100.0f, 100.0f, -50.4f, -50.4f, 0},                   // its first cell
      {100.0f, 60.0f, 3.7f, -2.2f, 28 * 1024 + 54},          // rows from Size.y, columns from Size.x
      {100.0f, 100.0f, 0.0f, -200.0f, BurnHeatGrid::NO_CELL},  // before the first row
      {100.0f, 100.0f, 0.0f, 2000.0f, BurnHeatGrid::NO_CELL},  // past the last row
      {100.0f, 100.0f, 1e30f, 0.0f, BurnHeatGrid::NO_CELL},    // far away, without an overflow
  };
  for (const CellCase& c : cases)
    EXPECT_EQ(BurnHeatGrid::CellIndex(c.sizeX, c.sizeZ, c.x, c.z), c.cell) << c.x << ", " << c.z;
}

MapActor* MakeActor(Scene* scene, const char* name, const Vector3& pos) {
  SceneManager* scenes = SceneManager::Get();
  auto* actor = scenes ? dynamic_cast<MapActor*>(scenes->CreateByTypeName("MapActor", name, "")) : nullptr;
  if (!actor) return nullptr;
  actor->SetPos(pos);
  actor->SetBoundingBoxType(Entity::BOUNDING_BOX_MANUAL);
  actor->SetBoundingBox(BoundingBox{Vector3(-0.4f, 0.0f, -0.4f), Vector3(0.4f, 1.0f, 0.4f)});
  (void)scene;
  return actor;
}

TEST(MapActorsRun, BurnPointsHeatTheGridAndSpreadThroughJobs) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  Corvane::Test::ScopedLogCapture log;
  enum Phase { WAITING, PLACED, LIT, SPREAD, DONE };
  Phase phase = WAITING;
  MapActor* shed = nullptr;
  MapActor* darkening = nullptr;
  MapActor* faraway = nullptr;
  Vector3 firePos;
  int32_t fireHeat = -1, neighbourHeat = -1, neighbourHeatAfter = -1, distantHeatAfter = -1, offMapCell = 0;
  bool lit = false, fireMade = false, offMapBurning = false, secondPointLit = false;
  float darkProgress = -1.0f;
  bool restartedEmpty = false, relit = false;
  int32_t frames = 0;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game) return true;
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    if (phase == WAITING) {
      if (game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady() || !scene) return true;
      PathManager* paths = PathManager::Get();
      Resource* path = paths ? paths->Find("shed") : nullptr;
      MaterialManager* materials = MaterialManager::Get();
      Resource* grey = materials ? materials->Find("Demo/Grey") : nullptr;
      if (!path || !grey) return false;
      shed = MakeActor(scene, "burnShed", Vector3(10.0f, 0.0f, -30.0f));
      darkening = MakeActor(scene, "burnDark", Vector3(8.0f, 0.0f, -31.5f));
      faraway = MakeActor(scene, "burnFar", Vector3(5000.0f, 0.0f, 5000.0f));
      if (!shed || !darkening || !faraway) return false;
      shed->SetBoundingBox(BoundingBox{Vector3(-2.5f, 0.0f, -2.0f), Vector3(2.5f, 3.0f, 2.0f)});
      SetProperty(Variant(static_cast<Scriptable*>(path)), shed, "BurnPath");
      SetProperty(Variant(static_cast<Scriptable*>(path)), faraway, "BurnPath");
      SetProperty(Variant(static_cast<Scriptable*>(grey)), darkening, "BurnedMaterial");
      phase = PLACED;
      return true;
    }
    if (phase == PLACED) {
      if (!shed->IsInScene() || !darkening->IsInScene() || !faraway->IsInScene()) return ++frames < 300;
      // Point 0 lies at (-2, -1.5) of the shed: right under the darkening actor.
      shed->IgniteBurnPoint(0);
      lit = shed->IsBurnPointBurning(0);
      Entity* fire = shed->GetBurnFire(0);
      fireMade = fire != nullptr;
      if (fire) firePos = fire->GetPos();
      fireHeat = MapActor::GetBurnCell(firePos.x, firePos.z);
      neighbourHeat = MapActor::GetBurnCell(firePos.x + 2.0f, firePos.z);
      // Its one walk point lies just beside the fire, inside its cell.
      darkening->SetPos(Vector3(firePos.x + 0.5f, 0.0f, firePos.z + 0.5f));
      faraway->IgniteBurnPoint(0);
      offMapBurning = faraway->IsBurnPointBurning(0);
      offMapCell = MapActor::GetBurnCell(5000.0f - 2.0f, 5000.0f - 1.5f);
      phase = LIT;
      frames = 0;
      return true;
    }
    if (phase == LIT) {
      // One update later.
      darkProgress = darkening->GetBurnProgress();
      neighbourHeatAfter = MapActor::GetBurnCell(firePos.x + 2.0f, firePos.z);
      distantHeatAfter = MapActor::GetBurnCell(firePos.x + 6.0f, firePos.z);
      phase = SPREAD;
      return true;
    }
    if (phase == SPREAD) {
      // The warming cells reach the next points; jobs light them.
      for (int32_t i = 1; i < 6; ++i) secondPointLit = secondPointLit || shed->IsBurnPointBurning(i);
      if (!secondPointLit) {
        // The cells near the next points are hot after 120 frames; the workers
        // may still be busy with other jobs then: wait for the queue to drain.
        if (frames > 150)
          if (JobManager* jobs = JobManager::Get()) jobs->WaitForGroup(0);
        return ++frames < 30 * 20;
      }
      shed->Restart();
      restartedEmpty = shed->GetBurnTableSize() == 0 && !shed->GetBurnFire(0) && !shed->IsBurnedOut();
      // A point burns again after a restart.
      shed->IgniteBurnPoint(0);
      relit = shed->IsBurnPointBurning(0);
      phase = DONE;
      return false;
    }
    return false;
  }, 120);
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_TRUE(lit);
  EXPECT_TRUE(fireMade) << "the fire effect comes from FX/MapActorFire";
  EXPECT_EQ(fireHeat, 127) << "the cell under a new fire";
  EXPECT_EQ(neighbourHeat, 0);
  EXPECT_GE(neighbourHeatAfter, 1) << "cells within two of a hot one warm each frame";
  EXPECT_EQ(distantHeatAfter, 0) << "and no further";
  EXPECT_FLOAT_EQ(darkProgress, 1.0f) << "only a burned material: hot ground gives progress 1 at once";
  EXPECT_TRUE(offMapBurning) << "a point off the map still burns";
  EXPECT_EQ(offMapCell, -1);
  EXPECT_TRUE(secondPointLit);
  EXPECT_TRUE(restartedEmpty);
  EXPECT_TRUE(relit);
}

// The console demo "shed": the template makes the shed, a scorch mark lies
// by it, and a creature's flame spray lights it without a script error.
TEST(MapActorsRun, TheShedDemoIsLitByAFlameSpray) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  bool started = false, templated = false, marked = false, lit = false;
  CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!started) {
      if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
      CorvaneTest::RunLine("gScriptManager.Run('shed')");
      started = true;
      return true;
    }
    Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
    auto* shed = scene ? dynamic_cast<MapActor*>(scene->Find("demoShed")) : nullptr;
    marked = marked || (scene && scene->Find("demoScorch"));
    if (!shed) return true;
    templated = shed->IsDestroyable() && shed->GetBurnPoints() && shed->GetBurnPoints()->size() == 6;
    for (int32_t i = 0; i < 6; ++i) lit = lit || shed->IsBurnPointBurning(i);
    return !lit;
  }, 60);
  Application::SetFixedFrameStep(0);
  ASSERT_TRUE(started);
  EXPECT_TRUE(templated) << "the template gave the shed its burn path";
  EXPECT_TRUE(marked) << "the scorch mark lies by it";
  EXPECT_TRUE(lit) << "the flame spray lit a burn point";
  for (const std::string& text : log.Texts())
    EXPECT_FALSE(text.find("LUA") != std::string::npos && text.find("shed") != std::string::npos) << text;
}

}  // namespace
