// The boss's ranged attack in the demo mission, through the program's
// managers: the demo's action data for the boss (type 28) winds up, fires its
// pistol sweeping 40 degrees past its heading and recovers, and its Lua script hears the four
// stages in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicManager.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionsManager.h"
#include "game/weapons/Weapon.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

std::string LuaString(const char* expression) {
  ScriptManager* scripts = ScriptManager::Get();
  Variant value;
  if (!scripts || !scripts->Evaluate(value, expression, nullptr) || value.GetType() != PT_STRING) return "";
  return value.ToStdString();
}

bool Ready(Character* c) {
  const Actions::ActionRunner& r = c->GetRunner();
  return c->IsInScene() && c->GetPhysicBody() && c->GetSkinModel() && !r.IsRunning(Character::ACTION_SPAWN) &&
         !r.IsRequested(Character::ACTION_SPAWN);
}

TEST(EngineHostBossAttack, TheBossWindsUpFiresSweepingAndRecoversTellingItsScript) {
  // Loads take wall time while null-device frames are short: the waits for
  // play and for the boss are bounded by the clock (the whole program starts
  // within it), the attack by frames.
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  WaitLimit limit(std::chrono::seconds(90));
  Character* boss = nullptr;
  bool requested = false, ran = false, ended = false;
  uint32_t shots = 0;
  float lowHeading = 1e9f, highHeading = -1e9f;
  std::string states;
  int32_t frames = 0;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady() || !gActionsManager ||
        !gActionsManager->IsReady())
      return limit.Waiting("the mission in play");
    HoldCreatures(game);
    if (!boss) {
      if (!StillCreatures(game)) return limit.Waiting("the mission's creatures in the scene and still");
      boss = dynamic_cast<Character*>(game->SpawnCreature(Vector2(0.0f, 0.0f), 0.0f, 28, 0, 0));
      Weapon* eagle = WeaponManager::Get() ? WeaponManager::Get()->FindWeapon("Desert_Eagle") : nullptr;
      if (!boss || !eagle) {
        boss = nullptr;
        return false;
      }
      boss->AddRef();
      SetProperty(Variant(int32_t(2)), boss, "TeamID");
      if (PhysicManager* physics = PhysicManager::Get())
        SetProperty(Variant(static_cast<Scriptable*>(physics->Find("Player"))), boss, "PhysicBody");
      boss->SetWeaponValue(eagle);
      return true;
    }
    if (!requested) {
      if (!Ready(boss)) return limit.Waiting("the boss loaded and in play");
      if (IScriptHost* host = GetScriptHost()) host->RunString("BossAttackStates = ''", nullptr, 0, 0.0f);
      float heading = 0.0f;
      uint32_t words[2] = {0, 0};
      std::memcpy(&words[0], &heading, sizeof(heading));
      boss->GetRunner().RequestAction(7, words);
      requested = true;
      return true;
    }
    Actions::ActionRunner& runner = boss->GetRunner();
    if (Actions::RunningAction* e = runner.FindRunningAction(7)) {
      ran = true;
      shots = std::max(shots, e->Scratch0);
      if (e->Phase == 21) {
        const float h = std::atan2(runner.AimDirection.x, runner.AimDirection.y) * 57.29578f;
        lowHeading = std::min(lowHeading, h);
        highHeading = std::max(highHeading, h);
      }
    }
    states = LuaString("BossAttackStates");
    ended = ran && !runner.IsRunning(7);
    if (!ended && ++frames < 1200) return true;
    boss->Release();
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0) << result.error;
  ASSERT_TRUE(requested) << "the boss came into play";
  EXPECT_TRUE(ran);
  EXPECT_TRUE(ended) << "the attack ends after its recovery";
  EXPECT_EQ(states, "0123") << "wind-up, firing, recovery and end, in order";
  EXPECT_GT(shots, 0u) << "the pistol fired";
  // Aiming at its target, the sweep turns one way: from the heading to 40 degrees past it.
  EXPECT_GT(lowHeading, -1.0f);
  EXPECT_LT(lowHeading, 5.0f);
  EXPECT_GT(highHeading, 30.0f);
}

}  // namespace
}  // namespace CorvaneTest
