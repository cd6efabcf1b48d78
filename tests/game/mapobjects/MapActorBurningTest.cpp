// Burning map actors. The heat grid's cells; and in the program as wyx wires it, on the demo mission: a lit point heats its
// cell to 127, the cells around warm, jobs light the points near hot ground,
// an actor with only a burned material darkens on hot ground, points off the
// map burn without a cell, and a restart puts every fire out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "engine/models/MeshResource.h"
#include "engine/render/FiredMaterial.h"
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
  CorvaneTest::WaitLimit wait;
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
      if (!shed->IsInScene() || !darkening->IsInScene() || !faraway->IsInScene())
        return wait.Waiting("the three actors in the scene");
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
      wait = CorvaneTest::WaitLimit();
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
        // The heating is game time; the lighting jobs' is the clock's.
        return ++frames <= 150 || wait.Waiting("a next burn point lit");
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

// The burned look on the real managers: a shed's mesh with a fired material
// blends towards the burned material by the share of its points alight, its
// factor easing a twentieth of the way each update; an actor with only a
// burned material on hot ground eases towards 1; a restart takes the blend
// off. Every value is read back from the material instances.
struct LookStep {
  int32_t burning;  // points alight after the update
  float factor;     // "Factor" read back after it
  bool blended;     // "BlendMaterial" holds an instance of the burned material
};

FiredMaterialInstance* FiredOf(MapActor* actor) {
  auto* mesh = dynamic_cast<MeshResourceInstance*>(actor ? actor->GetResource(0) : nullptr);
  return mesh ? dynamic_cast<FiredMaterialInstance*>(GetProperty(mesh, "Material").ToObject()) : nullptr;
}

bool BlendsWith(FiredMaterialInstance* material, Resource* burned) {
  auto* blend = material ? dynamic_cast<ResourceInstance*>(GetProperty(material, "BlendMaterial").ToObject()) : nullptr;
  return blend && blend->GetMaster() == burned;
}

TEST(MapActorsRun, TheBurnedLookBlendsTowardsTheBurnedMaterial) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  constexpr int32_t kUpdates = 12;
  MapActor* shed = nullptr;
  MapActor* darkening = nullptr;
  Resource* grey = nullptr;
  bool placed = false, measured = false, firedMade = false;
  std::vector<LookStep> shedSteps, darkSteps;
  size_t points = 0;
  float factorAfterRestart = -1.0f;
  bool blendAfterRestart = true, nonFiredUntouched = false;
  CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game) return true;
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    if (!placed) {
      if (game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady() || !scene) return true;
      Resource* path = PathManager::Get() ? PathManager::Get()->Find("shed") : nullptr;
      MaterialManager* materials = MaterialManager::Get();
      grey = materials ? materials->Find("Demo/Grey") : nullptr;
      Resource* fired = materials ? materials->Find("Demo/Fired") : nullptr;
      Resource* parts = MeshResourceManager::Get() ? MeshResourceManager::Get()->Find("Demo/CrateParts") : nullptr;
      if (!path || !grey || !fired || !parts) return false;
      shed = MakeActor(scene, "lookShed", Vector3(20.0f, 0.0f, -20.0f));
      darkening = MakeActor(scene, "lookDark", Vector3(40.0f, 0.0f, -20.0f));
      if (!shed || !darkening) return false;
      shed->SetBoundingBox(BoundingBox{Vector3(-2.5f, 0.0f, -2.0f), Vector3(2.5f, 3.0f, 2.0f)});
      for (MapActor* actor : {shed, darkening}) {
        SetProperty(Variant(static_cast<Scriptable*>(parts)), actor, "Resource");
        SetProperty(Variant(static_cast<Scriptable*>(fired)), actor->GetResource(0), "Material");
        SetProperty(Variant(static_cast<Scriptable*>(grey)), actor, "BurnedMaterial");
      }
      SetProperty(Variant(static_cast<Scriptable*>(path)), shed, "BurnPath");
      placed = true;
      return true;
    }
    if (!shed->IsInPlay() || !darkening->IsInPlay()) return true;
    FiredMaterialInstance* shedLook = FiredOf(shed);
    FiredMaterialInstance* darkLook = FiredOf(darkening);
    firedMade = shedLook && darkLook;
    if (!firedMade) return false;
    // Within this step no frame runs: only these updates change the look.
    points = shed->GetBurnPoints() ? shed->GetBurnPoints()->size() : 0;
    shedSteps.push_back({0, GetProperty(shedLook, "Factor").ToFloat(), BlendsWith(shedLook, grey)});
    shed->IgniteBurnPoint(0);
    for (int32_t update = 0; update < kUpdates; ++update) {
      shed->UpdateBurning();
      int32_t burning = 0;
      for (size_t i = 0; i < points; ++i) burning += shed->IsBurnPointBurning(static_cast<int32_t>(i)) ? 1 : 0;
      shedSteps.push_back({burning, GetProperty(shedLook, "Factor").ToFloat(), BlendsWith(shedLook, grey)});
    }
    // Only a burned material, on the cell the shed's fire made hot.
    const Vector3 fire = shed->GetBurnFire(0) ? shed->GetBurnFire(0)->GetPos() : Vector3();
    // Its box walk starts at (-0.4, -0.4): right on the fire.
    darkening->SetPos(Vector3(fire.x + 0.4f, 0.0f, fire.z + 0.4f));
    darkening->Update();
    darkSteps.push_back({0, GetProperty(darkLook, "Factor").ToFloat(), BlendsWith(darkLook, grey)});
    for (int32_t update = 0; update < kUpdates; ++update) {
      darkening->UpdateBurning();
      darkSteps.push_back({0, GetProperty(darkLook, "Factor").ToFloat(), BlendsWith(darkLook, grey)});
    }
    shed->Restart();
    factorAfterRestart = GetProperty(shedLook, "Factor").ToFloat();
    blendAfterRestart = BlendsWith(shedLook, grey) || GetProperty(shedLook, "BlendMaterial").ToObject();
    // A mesh whose material is not a fired one keeps it as it is.
    SetProperty(Variant(static_cast<Scriptable*>(grey)), darkening->GetResource(0), "Material");
    darkening->ApplyBurnedLook(1.0f);
    nonFiredUntouched = !FiredOf(darkening);
    measured = true;
    return false;
  }, 90);
  Application::SetFixedFrameStep(0);
  ASSERT_TRUE(measured) << "the actors never came into play";
  ASSERT_TRUE(firedMade);
  ASSERT_EQ(points, 6u) << "the demo shed's burn path";
  ASSERT_EQ(shedSteps.size(), size_t(kUpdates + 1));
  EXPECT_FLOAT_EQ(shedSteps[0].factor, 0.0f) << "nothing burnt yet";
  EXPECT_FALSE(shedSteps[0].blended);
  for (size_t k = 1; k < shedSteps.size(); ++k) {
    const float weight = float(shedSteps[k].burning) / float(points);
    EXPECT_GE(shedSteps[k].burning, 1);
    EXPECT_TRUE(shedSteps[k].blended) << "update " << k;
    EXPECT_NEAR(shedSteps[k].factor, weight + 0.95f * (shedSteps[k - 1].factor - weight), 1e-6f) << "update " << k;
    EXPECT_LT(shedSteps[k].factor, weight) << "it eases, never jumps, to the share alight";
  }
  EXPECT_NEAR(shedSteps[1].factor, 0.05f / 6.0f, 1e-6f) << "one point of six, first update";
  ASSERT_EQ(darkSteps.size(), size_t(kUpdates + 1));
  for (size_t k = 1; k < darkSteps.size(); ++k) {
    EXPECT_TRUE(darkSteps[k].blended) << "update " << k;
    EXPECT_NEAR(darkSteps[k].factor, 1.0f - (1.0f - darkSteps[0].factor) * std::pow(0.95f, float(k)), 1e-5f)
        << "hot ground: the weight is 1 from the first update on (update " << k << ")";
  }
  EXPECT_FLOAT_EQ(factorAfterRestart, 0.0f) << "a restart takes the burned look off";
  EXPECT_FALSE(blendAfterRestart);
  EXPECT_TRUE(nonFiredUntouched);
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
