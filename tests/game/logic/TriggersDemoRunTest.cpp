// The console demo "triggers" in the demo mission: its area trigger turns
// entered when the player stands in it and its OnEnter spawns a zombie; its
// timer and condition triggers are switched on.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "TriggersRun.h"
#include "engine/foundation/Application.h"
#include "game/characters/Character.h"
#include "game/logic/AreaTrigger.h"
#include "game/logic/ConditionTrigger.h"
#include "game/logic/TimerTrigger.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/RestoreLifetimes.h"
#include "support/QuietCreatures.h"

using namespace Corvane;

namespace {

TEST(TriggersDemoRun, TheAreaTriggerSpawnsAZombieWhenThePlayerWalksIn) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  AreaTrigger* area = nullptr;
  bool timerOn = false, watchOn = false, entered = false;
  // Counted at the area's far corner only: the mission's spawners add creatures of their own meanwhile.
  std::set<GameActor*> before;
  int32_t spawned = 0;
  int32_t phase = 0;
  CorvaneTest::WaitLimit wait;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = CorvaneTest::GameInPlay();
    if (!game || !game->GetSlot(0).GetCharacter()) return true;
    CorvaneTest::HoldCreatures(game);
    if (!wait.Waiting("the triggers demo's steps")) return false;
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    auto* player = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter());
    switch (phase) {
      case 0:
        CorvaneTest::RunLine("gScriptManager.Run('triggers')");
        phase = 1;
        return true;
      case 1: {
        area = dynamic_cast<AreaTrigger*>(scene->Find("demoArea"));
        auto* timer = dynamic_cast<TimerTrigger*>(scene->Find("demoTimer"));
        auto* watch = dynamic_cast<ConditionTrigger*>(scene->Find("demoWatch"));
        if (!area || !area->IsInScene() || !timer || !watch) return true;
        timerOn = timer->IsEnabled();
        watchOn = watch->IsEnabled();
        for (GameActor* actor : game->GetCharacters()) before.insert(actor);
        phase = 2;
        return true;
      }
      case 2: {
        // The player steps in, onto the ground there.
        const Vector3 at = area->GetPos();
        player->SetPos(Vector3(at.x, GroundMesh::TerrainHeight(at.x, at.z), at.z));
        phase = 3;
        return true;
      }
      case 3:
        if (!area->IsEntered()) return true;
        entered = true;
        phase = 4;
        return true;
      default: {
        const Vector3 corner = area->GetPos() + Vector3(3.0f, 0.0f, 3.0f);
        spawned = 0;
        for (GameActor* actor : game->GetCharacters()) {
          const Vector3 at = actor->GetPos();
          if (!before.count(actor) && std::hypot(at.x - corner.x, at.z - corner.z) < 1.5f) ++spawned;
        }
        return spawned == 0;
      }
    }
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(timerOn);
  EXPECT_TRUE(watchOn);
  EXPECT_TRUE(entered);
  EXPECT_EQ(spawned, 1) << "OnEnter spawned one zombie at the area's far corner";
}

}  // namespace
