// The behaviours in the demo mission as wyx runs it (null device, fixed 1/60 s
// frames, the data's scripts/ai.lua): a script that waits and then runs an
// action, a ranged creature's shooting, strafing and backing off, a Goto
// that arrives, and script texts that try to break out into Lua.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "AIWorld.h"
#include "support/QuietCreatures.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"
#include "game/ai/Behaviors.h"
#include "wyx/ProgramRun.h"

using namespace Corvane;
using CorvaneTest::Distance;
using CorvaneTest::RunInPlay;

namespace {

constexpr float kFrame = 1.0f / 60.0f;

// A creature of the type at (x, z), held for the test.
Character* Spawn(Game* game, float x, float z, float yaw, int32_t type) {
  auto* c = dynamic_cast<Character*>(game->SpawnCreature(Vector2(x, z), yaw, type, 0, 0));
  if (c) c->AddRef();
  return c;
}

bool Ready(Character* c) { return c && c->IsInScene() && c->GetAIController(); }

AIController* ControllerOf(Character* c) { return AIManager::Get()->FindController(c); }

Variant LuaValue(const char* expression) {
  Variant result;
  if (IScriptHost* host = GetScriptHost()) host->Evaluate(result, expression, nullptr);
  return result;
}

}  // namespace

TEST(AIBehaviorsInTheDemoMission, AScriptWaitsThenRunsItsActionOnce) {
  Character* c = nullptr;
  float seconds = -1.0f, firstRequest = -1.0f, scriptGone = -1.0f;
  int32_t edges = 0;
  bool was = false, movedWhileWaiting = false;
  RunInPlay([&](Game* game, uint64_t) {
    if (!c) return (c = Spawn(game, -10.0f, 12.0f, 0.0f, 5)) != nullptr;
    if (!Ready(c)) return true;
    AIController* ai = ControllerOf(c);
    if (seconds < 0.0f) {
      EXPECT_TRUE(ai->ChangeBehavior("FollowScript", "WAIT 2.5, ACTION 5"));
      seconds = 0.0f;
      return true;
    }
    seconds += kFrame;
    const bool now = c->GetRunner().IsRequested(5) || c->GetRunner().IsRunning(5);
    if (now && !was) {
      ++edges;
      if (firstRequest < 0.0f) firstRequest = seconds;
    }
    was = now;
    if (seconds < 2.4f && c->GetRunner().IsRequested(Character::ACTION_MOVE)) movedWhileWaiting = true;
    if (scriptGone < 0.0f && (!ai->GetTopBehavior() || ai->GetTopBehavior()->GetName() != "FollowScript"))
      scriptGone = seconds;
    return seconds < 4.0f;
  });
  EXPECT_GE(firstRequest, 2.5f) << "it stands 2.5 s first";
  EXPECT_LT(firstRequest, 2.5f + 3 * kFrame);
  EXPECT_EQ(edges, 1) << "action 5 is requested once";
  EXPECT_FALSE(movedWhileWaiting);
  EXPECT_GT(scriptGone, firstRequest) << "the script ends on the step after";
  EXPECT_LT(scriptGone, firstRequest + 3 * kFrame);
  if (c) c->Release();
}

TEST(AIBehaviorsInTheDemoMission, ARangedCreatureShootsStrafesAndBacksOff) {
  Character* shooter = nullptr;
  Character* player = nullptr;
  float seconds = 0.0f, shootStart = -1.0f, strafeStart = -1.0f, strafeEnd = -1.0f;
  float strafeAlign = -2.0f, farthest = 0.0f, backOffFrom = 0.0f;
  bool shot = false, movedCloser = false;
  enum { SPAWN, WAIT, BACK_OFF, DONE } phase = SPAWN;
  // The attack's start and phases are waited for by the clock.
  CorvaneTest::WaitLimit wait;
  RunInPlay([&](Game* game, uint64_t) {
    if (phase == SPAWN) {
      // The player of another team 14 ahead (ShootRange set to 15: backing off inside 13).
      // Both inside the level (it ends 1 m short of its edges at +-32).
      shooter = Spawn(game, -20.0f, 8.0f, 0.0f, 6);
      player = Spawn(game, -20.0f, 22.0f, 180.0f, 5);
      if (!shooter || !player) return false;
      player->AddRef();
      game->GetSlot(0).pCharacter = player;
      phase = WAIT;
      return true;
    }
    if (!Ready(shooter) || !Ready(player)) return true;
    if (player->GetTeamID() != 1) {
      SetProperty(Variant(int32_t(1)), player, "TeamID");
      SetProperty(Variant(0.0f), player, "Speed");
      SetProperty(Variant(true), player, "Invulnerable");
      SetProperty(Variant(15.0f), shooter, "ShootRange");
      ControllerOf(player)->ChangeBehavior(nullptr, nullptr);
      return true;
    }
    seconds += kFrame;
    auto* ranged = dynamic_cast<BehaviorAttackRanged*>(ControllerOf(shooter)->GetTopBehavior());
    if (phase == WAIT) {
      if (!ranged) return wait.Waiting("the ranged attack");
      if (ranged->m_iPhase == 1 && shootStart < 0.0f) shootStart = seconds;
      if (ranged->m_iPhase == 1 && shooter->GetRunner().IsRequested(7)) shot = true;
      if (ranged->m_iPhase == 3 && strafeStart < 0.0f) {
        strafeStart = seconds;
      } else if (ranged->m_iPhase == 3 && strafeAlign < -1.0f) {
        // The strafe (its first move comes the frame after the switch): 5 sideways
        // from where the shooter stands, across the player's line of fire.
        const float s = (shooter->GetNetworkID() & 1) ? 1.0f : -1.0f;
        const Vector2 t = player->GetForward();
        const float gx = 5.0f * s * t.y;
        const float gz = -5.0f * s * t.x;
        const Vector2 m = shooter->GetRunner().MoveDirection;
        const float lm = std::sqrt(m.x * m.x + m.y * m.y), lg = std::sqrt(gx * gx + gz * gz);
        if (lm > 0.0f && lg > 0.0f) strafeAlign = (m.x * gx + m.y * gz) / (lm * lg);
      }
      if (ranged->m_iPhase == 0 && strafeStart >= 0.0f) {
        strafeEnd = seconds;
        // Now the player steps inside 75 % of the squared range.
        player->SetPos(Vector3(shooter->GetPos().x, player->GetPos().y, shooter->GetPos().z + 8.0f));
        backOffFrom = Distance(shooter, player->GetPos().x, player->GetPos().z);
        phase = BACK_OFF;
      }
      return wait.Waiting("the shooting, strafing and its end");
    }
    const float d = Distance(shooter, player->GetPos().x, player->GetPos().z);
    farthest = std::max(farthest, d);
    if (d < backOffFrom - 0.5f) movedCloser = true;
    if (seconds - strafeEnd < 1.0f) return true;
    phase = DONE;
    return false;
  });
  EXPECT_EQ(phase, DONE);
  EXPECT_TRUE(shot) << "action 7 while shooting";
  EXPECT_NEAR(strafeStart - shootStart, 1.0f, 2.5f * kFrame) << "1 s of shooting";
  EXPECT_NEAR(strafeEnd - strafeStart, 1.5f, 2.5f * kFrame) << "1.5 s of strafing";
  EXPECT_GT(strafeAlign, 0.99f) << "toward the strafe point";
  EXPECT_GT(farthest, backOffFrom + 1.0f) << "it backs off";
  EXPECT_FALSE(movedCloser);
  if (Game* game = Game::Get()) game->GetSlot(0).pCharacter = nullptr;
  if (player) {
    player->Release();
    player->Release();
  }
  if (shooter) shooter->Release();
}

TEST(AIBehaviorsInTheDemoMission, GotoArrivesOrStopsAtItsLimit) {
  Character* c = nullptr;
  float seconds = -1.0f, ended = -1.0f;
  bool arrived = false;
  RunInPlay([&](Game* game, uint64_t) {
    if (!c) return (c = Spawn(game, 3.0f, -2.0f, 90.0f, 5)) != nullptr;
    if (!Ready(c)) return true;
    AIController* ai = ControllerOf(c);
    if (seconds < 0.0f) {
      EXPECT_TRUE(ai->ChangeBehavior("Goto", "3,4,0,10"));
      seconds = 0.0f;
      return true;
    }
    seconds += kFrame;
    if (!ai->GetTopBehavior() || ai->GetTopBehavior()->GetName() != "Goto") {
      ended = seconds;
      // Read while the run lasts: its end frees the creature.
      arrived = Distance(c, 3.0f, 4.0f) < 0.8f + 0.05f;
      return false;
    }
    return seconds < 12.0f;
  });
  ASSERT_GT(ended, 0.0f) << "it ended";
  EXPECT_TRUE(arrived || ended >= 10.0f - kFrame) << "at " << ended << " s";
  EXPECT_LE(ended, 10.0f + 2 * kFrame);
  EXPECT_TRUE(arrived) << "6 m of open ground at Speed 2.5";
  if (c) c->Release();
}

TEST(AIBehaviorsInTheDemoMission, ScriptTextIsDataNotLua) {
  Character* c = nullptr;
  int32_t step = 0;
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  RunInPlay([&](Game* game, uint64_t) {
    if (!c) return (c = Spawn(game, -12.0f, 14.0f, 0.0f, 5)) != nullptr;
    if (!Ready(c)) return true;
    AIController* ai = ControllerOf(c);
    auto script = [&]() { return dynamic_cast<BehaviorFollowScript*>(ai->GetTopBehavior()); };
    switch (step++) {
      case 0:
        // Quoted: a line of dialog holding the brackets and the call.
        EXPECT_TRUE(ai->ChangeBehavior("FollowScript", "SAY \"]] AIInjected = 1 --\", WAIT 1"));
        EXPECT_EQ(script()->m_aInstructions.size(), 2u);
        return true;
      case 1:
        EXPECT_EQ(LuaValue("AI.Dialog[#AI.Dialog]").ToStdString(), "]] AIInjected = 1 --");
        // Bare: no instruction at all, so an empty list that ends at once.
        EXPECT_TRUE(ai->ChangeBehavior("FollowScript", "]] AIInjected = 2 [["));
        EXPECT_TRUE(script()->m_aInstructions.empty());
        return true;
      default:
        EXPECT_EQ(ai->GetTopBehavior(), nullptr) << "the empty script ended";
        return false;
    }
  });
  EXPECT_EQ(step, 3);
  EXPECT_TRUE(LuaValue("AIInjected").IsVoid()) << "no text ran as Lua";
  EXPECT_TRUE(log.Contains("is no instruction"));
  if (c) c->Release();
}

TEST(AIBehaviorsInTheDemoMission, TheScriptedChickenPatrols) {
  Character* c = nullptr;
  float seconds = 0.0f, farthest = 0.0f;
  Vector3 start;
  bool scripted = false;
  RunInPlay([&](Game* game, uint64_t) {
    if (!c) {
      c = Spawn(game, -14.0f, 18.0f, 0.0f, 12);
      return c != nullptr;
    }
    if (!Ready(c)) return true;
    if (seconds == 0.0f) start = c->GetPos();
    seconds += kFrame;
    AIController* ai = ControllerOf(c);
    IBehavior* top = ai ? ai->GetTopBehavior() : nullptr;
    if (top && (top->GetName() == "FollowScript" || top->GetName() == "Goto")) scripted = true;
    farthest = std::max(farthest, Distance(c, start.x, start.z));
    return seconds < 4.0f;
  });
  EXPECT_TRUE(scripted) << "AI.Script[12] runs for the \"Scripted\" type";
  EXPECT_GT(farthest, 2.0f) << "toward the first patrol point, 4 m away";
  if (c) c->Release();
}

TEST(AIBehaviorsInTheDemoMission, AScriptThatPopsReplacesOrKillsItselfLetsTheGameGoOn) {
  struct Case {
    const char* script;
    const char* top;  // the top behaviour after, or "" for none
    bool alive;
  };
  const Case cases[] = {
      {"LUA \"GetAI().PopBehavior()\", WAIT 1", "", true},
      {"LUA \"GetAI().SetBehavior('Idle')\", WAIT 1", "Idle", true},
      {"LUA \"Kill()\", WAIT 1", "", false},
  };
  constexpr int32_t kCount = 3;
  Character* cs[kCount] = {};
  bool started = false, ended = false;
  float seconds = 0.0f;
  RunInPlay([&](Game* game, uint64_t) {
    if (!cs[0]) {
      for (int32_t i = 0; i < kCount; ++i) cs[i] = Spawn(game, -10.0f + 3.0f * float(i), 12.0f, 0.0f, 5);
      return cs[0] && cs[1] && cs[2];
    }
    if (!started) {
      for (Character* c : cs)
        if (!Ready(c)) return true;
      for (int32_t i = 0; i < kCount; ++i)
        EXPECT_TRUE(ControllerOf(cs[i])->ChangeBehavior("FollowScript", cases[i].script));
      started = true;
      return true;
    }
    seconds += kFrame;
    if (seconds < 1.0f) return true;
    // A second on: what each line left.
    for (int32_t i = 0; i < kCount; ++i) {
      const Case& k = cases[i];
      AIController* controller = ControllerOf(cs[i]);
      EXPECT_EQ(controller != nullptr, k.alive) << k.script;
      EXPECT_EQ(cs[i]->IsDead(), !k.alive) << k.script;
      IBehavior* top = controller ? controller->GetTopBehavior() : nullptr;
      EXPECT_EQ(top ? top->GetName() : std::string(), k.top) << k.script;
    }
    ended = true;
    return false;
  });
  EXPECT_TRUE(started);
  EXPECT_TRUE(ended) << "the game went on for a second";
  for (Character* c : cs)
    if (c) c->Release();
}

// The demo's guard ("Hold ground ranged", armed by the mission's AI script),
// planted 4 m before the local player, fights from its guard state: it
// charges (the player is in its reach), then shoots, and its shot hurts him.
TEST(AIBehaviorsInTheDemoMission, AGuardHoldingItsGroundChargesAndShootsAPlayerInRange) {
  Character* guard = nullptr;
  Character* player = nullptr;
  float atShot = -1.0f, after = -1.0f;
  bool guarded = false, charged = false, armed = false;
  int32_t aiType = -1;
  // The charge and the shot that hurts are waited for by the clock.
  CorvaneTest::WaitLimit wait;
  RunInPlay([&](Game* game, uint64_t) {
    CorvaneTest::HoldCreatures(game, guard);
    if (!player) {
      auto* local = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter());
      if (!local || !local->IsInScene() || !local->GetPhysicBody()) return true;
      player = local;
      player->AddRef();
      const Vector2 f = player->GetForward();
      const Vector3 p = player->GetPos();
      const float x = p.x + 4.0f * f.x, z = p.z + 4.0f * f.y;
      guard = Spawn(game, x, z, std::atan2(p.x - x, p.z - z) * 57.29578f, 5);
      return guard != nullptr;
    }
    // The mission's script arms the guards it finds in the scene half a second later.
    if (!Ready(guard)) return true;
    if (!guarded) GetScriptHost()->RunString("AI.Guard(this)", guard, 0, 0.0f);
    guarded = true;
    // Armed by the script in its time: waited for by the run's clock.
    aiType = GetProperty(guard, "AIType").ToInt();
    if (aiType != 14) return true;
    if (!armed) {
      // Planted: it keeps its ground instead of walking up to the player.
      SetProperty(Variant(0.0f), guard, "Speed");
      armed = true;
    }
    charged = charged || guard->GetRunner().IsRunning(6);
    if (atShot < 0.0f && guard->GetRunner().IsRunning(7)) atShot = player->GetHealth();
    after = player->GetHealth();
    if (atShot >= 0.0f && after < atShot) return false;
    return wait.Waiting("the guard's shot hurting the player");
  });
  ASSERT_NE(guard, nullptr);
  // Read in play: once the program has ended its classes' properties are gone.
  EXPECT_EQ(aiType, 14) << "the mission's script made it a guard";
  EXPECT_TRUE(charged) << "it charges from its guard state";
  EXPECT_GT(atShot, 0.0f) << "it shoots from its guard state";
  EXPECT_LT(after, atShot) << "and its shot hurts the player";
  guard->Release();
  player->Release();
}
