// The physics demo through the program's own lists and life cycle: the script
// "physics" loads the demo scene and switches physics on; the boxes fall onto
// the static ground (and one onto a static body of shape Mesh) and come to rest
// at their half height, the character's circle stands in the 2D world and a
// ray finds the ghost target.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/foundation/Engine.h"
#include "engine/physics/PhysicCharacterInstance.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "wyx/ProgramRun.h"

using namespace Corvane;

namespace {

constexpr int BOXES = 5;

struct PhysicsRun {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool bBullet = false;
  bool bEnabled = false;
  bool bTimedOut = false;
  float aBoxY[BOXES] = {};
  float fHighestStart = 0.0f;
  bool bCharacterCircle = false;
  Entity* pTarget = nullptr;
  Entity* pRayHit = nullptr;
  bool bGroundHit = false;
  float fGroundY = -1.0f;
  float fRockBoxY = 0.0f;
  Entity* pRock = nullptr;
  Entity* pRockHit = nullptr;
  float fRockTopY = -1.0f;
  size_t uObjectsBeforeClear = 0;
  size_t uObjectsAfterClear = 1;
};

Entity* Box(Scene* scene, int i) {
  const std::string name = "box0" + std::to_string(i + 1);
  return scene->Find(name.c_str());
}

bool OnPhysicsFrame(uint64_t frame, void* user) {
  PhysicsRun& run = *static_cast<PhysicsRun*>(user);
  if (frame == 1)
    if (ScriptManager* scripts = ScriptManager::Get()) scripts->RunString("gScriptManager.Run('physics')", nullptr, 0, 0.0f);
  if (std::chrono::steady_clock::now() - run.start > std::chrono::seconds(30)) {
    run.bTimedOut = true;
    return false;
  }
  auto* physics = dynamic_cast<PhysicManagerBullet*>(PhysicManager::Get());
  run.bBullet = physics != nullptr;
  SceneManager* manager = SceneManager::Get();
  Scene* scene = manager ? manager->GetCurrentScene() : nullptr;
  if (!physics || !scene || !physics->IsEnabled()) return true;
  run.bEnabled = true;
  bool resting = true;
  for (int i = 0; i < BOXES; ++i) {
    Entity* box = Box(scene, i);
    if (!box) return true;
    run.aBoxY[i] = box->GetPos().y;
    resting = resting && std::fabs(box->GetPos().y - 0.5f) < 0.05f;
  }
  // A box dropped onto the rock, a static body of shape Mesh (a 2 m cube mesh from y = 0).
  Entity* rockBox = scene->Find("rockbox");
  if (!rockBox) return true;
  run.fRockBoxY = rockBox->GetPos().y;
  resting = resting && std::fabs(run.fRockBoxY - 2.5f) < 0.05f;
  if (!resting) return true;
  run.pRock = scene->Find("rock");
  PhysicManager::RaycastResult top;
  run.pRockHit = physics->RaycastClosest(Vector3(-5.2f, 10, 5.2f), Vector3(-5.2f, -10, 5.2f), 0xFFFF, 128, &top, nullptr);
  run.fRockTopY = top.point.y;
  // Resting for good: look at the rest of the scene, then end.
  if (auto* hero = dynamic_cast<Actor*>(scene->Find("hero")))
    if (auto* character = dynamic_cast<PhysicCharacterBulletInstance*>(hero->GetResource(0)))
      run.bCharacterCircle = character->GetBody2D() != nullptr;
  run.pTarget = scene->Find("target");
  run.pRayHit = physics->RaycastClosest(Vector3(-5, 1, -20), Vector3(-5, 1, 20), 32, 16, nullptr, nullptr);
  PhysicManager::RaycastResult ground;
  physics->RaycastClosest(Vector3(3, 100, 3), Vector3(3, -100, 3), 0xFFFF, 128, &ground, nullptr);
  run.bGroundHit = ground.hit;
  run.fGroundY = ground.point.y;
  // Clearing the scene takes every body out of the worlds.
  run.uObjectsBeforeClear = physics->GetObjectCount();
  scene->Clear();
  run.uObjectsAfterClear = physics->GetObjectCount();
  return false;
}

TEST(WyxPhysicsDemo, BoxesFallOntoTheGroundAndRest) {
  PhysicsRun run;
  EXPECT_EQ(CorvaneTest::RunProgram(&OnPhysicsFrame, &run), EXIT_CLEAN);

  EXPECT_TRUE(run.bBullet) << "the game's lists file the Bullet manager";
  EXPECT_TRUE(run.bEnabled) << "the script did not switch physics on";
  ASSERT_FALSE(run.bTimedOut) << "boxes at " << run.aBoxY[0] << " " << run.aBoxY[1] << " " << run.aBoxY[2] << " "
                              << run.aBoxY[3] << " " << run.aBoxY[4] << ", on the rock " << run.fRockBoxY;
  for (float y : run.aBoxY) EXPECT_NEAR(y, 0.5f, 0.05f);
  EXPECT_TRUE(run.bCharacterCircle);
  ASSERT_NE(run.pTarget, nullptr);
  EXPECT_EQ(run.pRayHit, run.pTarget) << "a weapon ray finds the ghost target";
  EXPECT_TRUE(run.bGroundHit);
  EXPECT_NEAR(run.fGroundY, 0.0f, 1e-3f);
  ASSERT_NE(run.pRock, nullptr);
  EXPECT_EQ(run.pRockHit, run.pRock) << "the mesh body is a ray target";
  EXPECT_NEAR(run.fRockTopY, 2.0f, 1e-3f);
  EXPECT_GE(run.uObjectsBeforeClear, 9u);
  EXPECT_EQ(run.uObjectsAfterClear, 0u);
}

}  // namespace
