// Actions in the demo mission as wyx runs it (null device): the start script
// registers the creature types' actions, a creature asked to move walks by
// its Move action, the console demo shows the movement, reaction and status
// actions, a boss's spawn flies its camera path and a frozen creature stands.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "CharacterWorld.h"
#include "host/Waits.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/Map.h"
#include "engine/render/FiredMaterial.h"
#include "game/app/Game.h"
#include "game/characters/actions/ActionsManager.h"

using namespace Corvane;
using CorvaneTest::RunWorld;
using CorvaneTest::WaitLimit;

namespace {

int32_t RunInPlay(const std::function<bool(Game*, uint64_t)>& body) {
  uint64_t start = 0;
  return RunWorld(
      [&](uint64_t frame) {
        Game* game = Game::Get();
        if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
        if (!start) start = frame;
        return body(game, frame - start);
      },
      "+map demo");
}

}  // namespace

TEST(ActionsInPlay, TheStartScriptRegistersTheDemoTypesActions) {
  bool ready = false;
  int32_t moveAnimations = -1;
  size_t creatureActions = 0;
  int32_t idleEffects = 0;
  WaitLimit limit;
  RunInPlay([&](Game*, uint64_t) {
    ready = gActionsManager && gActionsManager->IsReady();
    if (!ready) return false;
    if (Actions::ActionData* move = gActionsManager->GetActionData(5, 1)) moveAnimations = move->AnimationCount;
    // The idles have launched their effect through the script's function.
    Variant launched;
    if (IScriptHost* host = GetScriptHost()) host->Evaluate(launched, "ActionFXCount[0] or 0", nullptr);
    idleEffects = launched.ToInt();
    for (int32_t type : {0, 1, 2, 3, 5, 6, 12})
      for (int32_t id : {0, 1, 31}) creatureActions += gActionsManager->GetActionData(type, id) ? 1 : 0;
    return idleEffects == 0 && limit.Waiting("the idles' effects") && (creatureActions = 0, true);
  });
  EXPECT_TRUE(ready);
  EXPECT_EQ(moveAnimations, 4);
  EXPECT_EQ(creatureActions, 21u);
  EXPECT_GT(idleEffects, 0) << "LaunchActionFX ran for the idles";
}

TEST(ActionsInPlay, ACreatureAskedToMoveWalksByItsMoveAction) {
  Character* walker = nullptr;
  uint64_t fromLife = 0;
  bool moveRan = false, walkPlayed = false, idleAfter = false;
  enum { SPAWN, SETTLE, WALK, STOP, DONE } phase = SPAWN;
  RunInPlay([&](Game* game, uint64_t) {
    if (phase == SPAWN) {
      walker = dynamic_cast<Character*>(game->SpawnCreature(Vector2(-8.0f, 10.0f), 90.0f, 5, 0, 0));
      if (!walker) return false;
      walker->AddRef();
      phase = SETTLE;
      return true;
    }
    if (!walker->IsInScene() || !walker->GetPhysicBody() || !walker->GetSkinModel()) return true;
    if (phase == SETTLE) {
      // Its type's AI would walk it to the enemy player: the test does the asking.
      SetProperty(Variant(int32_t(0)), walker, "AIType");
      fromLife = walker->GetLifeTime();
      phase = WALK;
    }
    const float seconds = float(walker->GetLifeTime() - fromLife) * 1e-6f;
    if (phase == WALK) {
      // As the scripts ask: RunAction(1).
      Variant result, id(int32_t(1));
      walker->GetRunner().MoveDirection = Vector2(1.0f, 0.0f);
      walker->RunActionFN(&result, 1, &id);
      moveRan = moveRan || walker->GetRunner().IsRunning(Character::ACTION_MOVE);
      walkPlayed = walkPlayed || walker->GetTrackedAnimation(0).iId == 1;
      if (seconds < 2.0f) return seconds < 20.0f;
      phase = STOP;
      fromLife = walker->GetLifeTime();
      return true;
    }
    if (phase == STOP) {
      // No longer asked: the idle takes over again.
      idleAfter = !walker->GetRunner().IsRunning(Character::ACTION_MOVE) && walker->GetTrackedAnimation(0).iId == 0;
      if (!idleAfter && seconds < 2.0f) return true;
      phase = DONE;
    }
    return false;
  });
  EXPECT_EQ(phase, DONE);
  EXPECT_TRUE(moveRan);
  EXPECT_TRUE(walkPlayed) << "the walk animation plays";
  // Where it walks is the AI's to say: it steers the move direction.
  EXPECT_TRUE(idleAfter);
  if (walker) walker->Release();
}

TEST(ActionsInPlay, TheConsoleDemoWalksTurnsAndFadesOut) {
  bool started = false, walked = false, turned = false, faded = false;
  WaitLimit limit;
  RunInPlay([&](Game* game, uint64_t) {
    if (!started) {
      if (IScriptHost* host = GetScriptHost()) host->RunString("gScriptManager.Run('actions')", nullptr, 0, 0.0f);
      started = true;
      return true;
    }
    for (GameActor* actor : game->GetCharacters()) {
      auto* c = dynamic_cast<Character*>(actor);
      if (!c) continue;
      walked = walked || (c->GetCreatureTypeValue() == 5 && c->GetRunner().IsRunning(Character::ACTION_MOVE));
      turned = turned || c->GetRunner().IsRunning(31);
      faded = faded || c->GetRunner().IsRunning(Character::ACTION_FADE_OUT);
    }
    return !(walked && turned && faded) && limit.Waiting("the console demo's walk, turn and fade out");
  });
  EXPECT_TRUE(walked);
  EXPECT_TRUE(turned);
  EXPECT_TRUE(faded);
}

namespace {

Character* FindRunning(Game* game, int32_t id) {
  for (GameActor* actor : game->GetCharacters())
    if (auto* c = dynamic_cast<Character*>(actor))
      if (!c->IsDeleted() && c->GetRunner().IsRunning(id)) return c;
  return nullptr;
}

}  // namespace

TEST(ActionsInPlay, TheConsoleDemoDashesEvadesFlinchesKnocksBackBurnsFreezesAndShocks) {
  bool started = false;
  std::map<int32_t, bool> seen;
  bool frozenPhase = false, burnHurt = false, shockShown = false;
  WaitLimit limit;
  RunInPlay([&](Game* game, uint64_t) {
    if (!started) {
      if (IScriptHost* host = GetScriptHost()) host->RunString("gScriptManager.Run('actions')", nullptr, 0, 0.0f);
      started = true;
      return true;
    }
    for (int32_t id : {2, 3, 11, 14, 18, 20, 30}) seen[id] = seen[id] || FindRunning(game, id) != nullptr;
    for (GameActor* actor : game->GetCharacters()) {
      auto* c = dynamic_cast<Character*>(actor);
      if (!c || c->IsDeleted()) continue;
      if (Actions::RunningAction* heat = c->GetRunner().FindRunningAction(18)) {
        frozenPhase = frozenPhase || heat->Phase == 22;
        burnHurt = burnHurt || (heat->Phase == 23 && c->GetHealth() < c->GetMaxHealth());
      }
      if (c->GetRunner().IsRunning(20)) {
        auto* material = dynamic_cast<FiredMaterialInstance*>(GetProperty(c->GetSkinModel(), "Material").ToObject());
        shockShown = shockShown || (!c->CopyAttachments().empty() && material && material->GetBlendMaterial());
      }
    }
    const bool all = seen[2] && seen[3] && seen[11] && seen[14] && seen[18] && seen[20] && seen[30] && frozenPhase &&
                     burnHurt && shockShown;
    return !all && limit.Waiting("every action of the console demo");
  });
  for (int32_t id : {2, 3, 11, 14, 18, 20, 30}) EXPECT_TRUE(seen[id]) << "action " << id;
  EXPECT_TRUE(frozenPhase) << "the frozen creature froze";
  EXPECT_TRUE(burnHurt) << "the burning creature took damage";
  EXPECT_TRUE(shockShown) << "the electrified creature wears its effect";
}

TEST(ActionsInPlay, ABossSpawnTakesTheGameCameraAndALowerTypesDoesNot) {
  Character* boss = nullptr;
  Character* lower = nullptr;
  bool bossFlies = false, lowerRefused = false, blendedBack = false;
  WaitLimit limit;
  RunInPlay([&](Game* game, uint64_t) {
    if (!boss) {
      boss = dynamic_cast<Character*>(game->SpawnCreature(Vector2(0.0f, 12.0f), 180.0f, 35, 0, 0));
      if (!boss) return false;
      boss->AddRef();
      return true;
    }
    ActorCameraPaths& paths = game->GetCameraPaths();
    if (!bossFlies) {
      bossFlies = paths.GetPlayingInstance() && paths.GetTrackedActor() == boss;
      return limit.Waiting("the boss's spawn path");
    }
    if (!lower) {
      lower = dynamic_cast<Character*>(game->SpawnCreature(Vector2(4.0f, 12.0f), 180.0f, 28, 0, 0));
      if (!lower) return false;
      lower->AddRef();
      return true;
    }
    if (lower->GetRunner().IsRunning(Character::ACTION_SPAWN))
      lowerRefused = lowerRefused || (paths.GetTrackedActor() == boss);
    if (paths.GetTrackedActor() == lower) lowerRefused = false;
    blendedBack = !paths.GetPlayingInstance() && !boss->GetRunner().IsRunning(Character::ACTION_SPAWN) &&
                  !lower->GetRunner().IsRunning(Character::ACTION_SPAWN);
    return !blendedBack && limit.Waiting("both spawns' end and the camera back");
  });
  EXPECT_TRUE(bossFlies) << "the boss's spawn path plays as the game's actor path";
  EXPECT_TRUE(lowerRefused) << "the lower type's path leaves the boss's alone";
  EXPECT_TRUE(blendedBack) << "both spawns ended and the camera came back";
  if (boss) boss->Release();
  if (lower) lower->Release();
}

TEST(ActionsInPlay, AFrozenCreatureDropsItsMoveRequests) {
  Character* creature = nullptr;
  bool frozen = false, movedWhileFrozen = false;
  float frozenAt = -1.0f;
  int32_t frozenFrames = 0;
  WaitLimit loading, running;
  RunInPlay([&](Game* game, uint64_t) {
    if (!creature) {
      creature = dynamic_cast<Character*>(game->SpawnCreature(Vector2(-6.0f, 10.0f), 0.0f, 5, 0, 0));
      if (!creature) return false;
      creature->AddRef();
      return true;
    }
    if (!creature->GetSkinModel()) return loading.Waiting("the creature's model");
    Actions::ActionRunner& runner = creature->GetRunner();
    // Its type's AI would walk it to the enemy player: the test does the asking,
    // and freezes it once a walk begun before has ended.
    if (GetProperty(creature, "AIType").ToInt() != 0) SetProperty(Variant(int32_t(0)), creature, "AIType");
    if (!frozen && runner.IsRunning(Character::ACTION_MOVE)) return running.Waiting("the creature's walk to end");
    if (!runner.IsRunning(Character::ACTION_TEMPERATURE)) {
      Variant result, args[1] = {Variant(-100.0f)};
      SetProperty(args[0], creature, "BodyHeat");
      Variant id(int32_t(Character::ACTION_TEMPERATURE));
      creature->RunActionFN(&result, 1, &id);
      return running.Waiting("the creature's temperature action");
    }
    Actions::RunningAction* heat = runner.FindRunningAction(Character::ACTION_TEMPERATURE);
    // The step that turns the heat to frozen does not drop requests yet; every
    // step in the frozen phase does, from the next tick on.
    if (!heat || heat->Phase != 22) {
      frozenAt = -1.0f;
    } else if (frozenAt < 0.0f) {
      frozenAt = heat->Time;
    }
    frozen = heat && heat->Phase == 22 && heat->Time > frozenAt;
    if (frozen) {
      ++frozenFrames;
      runner.MoveDirection = Vector2(1.0f, 0.0f);
      Variant result, id(int32_t(Character::ACTION_MOVE));
      creature->RunActionFN(&result, 1, &id);
      movedWhileFrozen = movedWhileFrozen || runner.IsRunning(Character::ACTION_MOVE);
    }
    // Once frozen, 60 frames at the game's step.
    return frozenFrames < 60 && running.Waiting("the creature frozen");
  });
  EXPECT_GE(frozenFrames, 60);
  EXPECT_FALSE(movedWhileFrozen);
  if (creature) creature->Release();
}

namespace {

float EvalFloat(const char* expression) {
  Variant value;
  if (IScriptHost* host = GetScriptHost()) host->Evaluate(value, expression, nullptr);
  return value.IsVoid() ? -1000.0f : value.ToFloat();
}

// Spawns a type-5 creature held still (no AI) once the game runs, then hands
// it to body each frame until body says it is done.
int32_t WithCreature(const Vector2& at, const std::function<bool(Character*, uint64_t)>& body) {
  Character* creature = nullptr;
  // The model loads on the loader's threads and the game's clock here is the
  // wall clock (short frames on the null device): both are waited for by the clock.
  CorvaneTest::WaitLimit loading(std::chrono::seconds(60)), running(std::chrono::seconds(60));
  const int32_t result = RunInPlay([&](Game* game, uint64_t frame) {
    if (!creature) {
      creature = dynamic_cast<Character*>(game->SpawnCreature(at, 0.0f, 5, 0, 0));
      if (!creature) return false;
      creature->AddRef();
      return true;
    }
    if (!creature->GetSkinModel() || !creature->IsInScene())
      return loading.Waiting("the creature's model and its place in the scene");
    if (GetProperty(creature, "AIType").ToInt() != 0) SetProperty(Variant(int32_t(0)), creature, "AIType");
    return body(creature, frame) && running.Waiting("the steps the test takes with its creature");
  });
  if (creature) creature->Release();
  return result;
}

}  // namespace

// All actions stopping at once (a kill, leaving the scene, a new model) drops
// the entries without their last step: the irradiation's effect goes with them.
TEST(ActionsInPlay, IrradiationsEffectEndsWhenAllActionsStop) {
  enum { ASK, RUNNING, STOPPED } step = ASK;
  float launched = 0.0f, afterStop = 0.0f;
  WithCreature(Vector2(-6.0f, 12.0f), [&](Character* creature, uint64_t) {
    Actions::ActionRunner& runner = creature->GetRunner();
    if (step == ASK) {
      Variant result, args[2] = {Variant(int32_t(Character::ACTION_IRRADIATED)), Variant(0.0f)};
      creature->RunActionFN(&result, 2, args);
      if (!runner.IsRunning(Character::ACTION_IRRADIATED)) return true;
      launched = EvalFloat("ActionFXCount[25] or 0");
      step = RUNNING;
      return true;
    }
    if (step == RUNNING) {
      runner.StopAllActions();
      afterStop = EvalFloat("ActionFXCount[25] or 0");
      step = STOPPED;
    }
    return false;
  });
  EXPECT_EQ(step, STOPPED);
  EXPECT_GT(launched, 0.0f) << "the effect was launched";
  EXPECT_EQ(afterStop, 0.0f) << "StopActionFX ran for it";
}

// The hit reaction's script sees where the hit came from as the values _pos
// and _rot: half the radius back along the hit, turned to face it.
TEST(ActionsInPlay, AHitReactionsScriptGetsItsPlaceAsValues) {
  bool ran = false;
  Vector3 at, expected;
  Quaternion turn, expectedTurn = QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f);
  WithCreature(Vector2(6.0f, 12.0f), [&](Character* creature, uint64_t) {
    Actions::ActionData* flinch = gActionsManager ? gActionsManager->GetActionData(5, Character::ACTION_HIT) : nullptr;
    if (!flinch) return false;
    if (flinch->Script.IsEmpty()) flinch->Script = "HitPos = _pos; HitRot = _rot; HitHealth = Health";
    // Where it stands when its flinch starts (it ticks within the next frames).
    expected = creature->GetPos() + Vector3(-0.5f * creature->GetCharSize().x, 0.0f, 0.0f);
    Variant result, args[3] = {Variant(int32_t(Character::ACTION_HIT)), Variant(1.0f), Variant(0.0f)};
    creature->RunActionFN(&result, 3, args);
    ran = EvalFloat("HitHealth") > 0.0f;
    if (!ran) return true;
    at = Vector3(EvalFloat("HitPos.x"), EvalFloat("HitPos.y"), EvalFloat("HitPos.z"));
    turn = Quaternion(EvalFloat("HitRot.x"), EvalFloat("HitRot.y"), EvalFloat("HitRot.z"), EvalFloat("HitRot.w"));
    return false;
  });
  ASSERT_TRUE(ran) << "the flinch's script ran with the creature as this";
  EXPECT_NEAR(at.x, expected.x, 0.05f);
  EXPECT_NEAR(at.y, expected.y, 0.05f);
  EXPECT_NEAR(at.z, expected.z, 0.05f);
  EXPECT_NEAR(turn.y, expectedTurn.y, 1e-4f);
  EXPECT_NEAR(turn.w, expectedTurn.w, 1e-4f);
}

// A warp goes only to a destination on the map, which spans its Size centred
// on the origin: one off it is refused with a logged error and the creature
// stays where it is; one on it moves the creature there.
TEST(ActionsInPlay, AWarpTakesOnlyADestinationOnTheMap) {
  Corvane::Test::ScopedLogCapture log;
  struct Case {
    const char* name;
    float x, z;  // in halves of the map's size past its edge, or from the creature when beside
    bool beside;
  } cases[] = {
      {"9,000 units off", 0.0f, 9000.0f, false},
      {"just past the right edge", 1.0f, 0.0f, false},
      {"just past the near edge", 0.0f, -1.0f, false},
      {"three units beside it", 3.0f, 0.0f, true},
  };
  constexpr size_t kCases = sizeof(cases) / sizeof(cases[0]);
  size_t index = 0;
  bool asked = false;
  uint64_t askedAt = 0;
  Vector3 before, target;
  size_t errors = 0;
  std::vector<std::string> failures;
  WithCreature(Vector2(-6.0f, 12.0f), [&](Character* creature, uint64_t) {
    Map* map = Map::GetCurrent();
    if (!map) return true;
    const Case& c = cases[index];
    if (!asked) {
      const Vector2 half = map->GetMapSize() * 0.5f;
      before = creature->GetPos();
      if (c.beside) {
        target = Vector3(before.x + c.x, before.y, before.z + c.z);
      } else {
        // Past the edge by the case's amount on the axis it names.
        target = Vector3(c.x != 0.0f ? half.x + c.x : 0.0f, before.y,
                         c.z > 0.0f ? half.y + c.z : (c.z < 0.0f ? -half.y + c.z : 0.0f));
      }
      errors = log.CountContaining("WarpAction->ERROR", LOG_ERROR);
      Variant result, args[3] = {Variant(int32_t(26)), Variant(target.x), Variant(target.z)};
      creature->RunActionFN(&result, 3, args);
      askedAt = creature->GetLifeTime();
      asked = true;
      return true;
    }
    // The request is taken at the creature's next tick; a warp then runs 1.5 s.
    if (creature->GetLifeTime() < askedAt + 500000 || creature->GetRunner().IsRunning(26)) return true;
    const Vector3 now = creature->GetPos();
    const float moved = std::hypot(now.x - before.x, now.z - before.z);
    const float off = std::hypot(now.x - target.x, now.z - target.z);
    const bool logged = log.CountContaining("WarpAction->ERROR", LOG_ERROR) > errors;
    if (c.beside && (off > 0.5f || logged)) failures.push_back(std::string(c.name) + ": not warped there");
    if (!c.beside && (moved > 0.5f || !logged))
      failures.push_back(std::string(c.name) + ": moved " + std::to_string(moved) + (logged ? "" : ", not logged"));
    asked = false;
    return ++index < kCases;
  });
  EXPECT_EQ(index, kCases) << "out of time at " << (index < kCases ? cases[index].name : "the end");
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// A fade out ends the creature from inside its action step, and the creature
// leaving the scene stops every action: that stop waits for the step to
// return, so the irradiation running beside the fade lets its effect go.
TEST(ActionsInPlay, AnIrradiationBesideAFadeOutEndsWithTheCreature) {
  Character* creature = nullptr;
  enum { SPAWN, IRRADIATE, FADE, DONE } step = SPAWN;
  float during = 0.0f, after = -1.0f;
  bool fading = false;
  // One frame is 1/45 s of the game's time, whatever the machine's load.
  Application::SetFixedFrameStep(1000000 / 45);
  RunInPlay([&](Game* game, uint64_t) {
    switch (step) {
      case SPAWN:
        creature = dynamic_cast<Character*>(game->SpawnCreature(Vector2(-6.0f, 16.0f), 0.0f, 5, 0, 0));
        if (!creature) return false;
        creature->AddRef();
        step = IRRADIATE;
        return true;
      case IRRADIATE: {
        Actions::ActionRunner& runner = creature->GetRunner();
        if (!creature->GetSkinModel() || !creature->IsInScene() || runner.IsRunning(Character::ACTION_SPAWN))
          return true;
        if (GetProperty(creature, "AIType").ToInt() != 0) SetProperty(Variant(int32_t(0)), creature, "AIType");
        Variant result, args[2] = {Variant(int32_t(Character::ACTION_IRRADIATED)), Variant(0.0f)};
        if (!runner.IsRunning(Character::ACTION_IRRADIATED)) {
          creature->RunActionFN(&result, 2, args);
          return true;
        }
        during = EvalFloat("ActionFXCount[25] or 0");
        step = FADE;
        return true;
      }
      case FADE:
        // The fade lasts 2 s, the irradiation 3 s: it still runs when the creature goes.
        if (creature->IsInScene()) {
          fading = fading || creature->GetRunner().IsRunning(Character::ACTION_FADE_OUT);
          if (!fading) {
            Variant result, fade(int32_t(Character::ACTION_FADE_OUT));
            creature->RunActionFN(&result, 1, &fade);
          }
          return true;
        }
        after = EvalFloat("ActionFXCount[25] or 0");
        step = DONE;
        return false;
      default:
        return false;
    }
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(step, DONE);
  EXPECT_TRUE(fading);
  EXPECT_GT(during, 0.0f) << "the irradiation's effect was launched";
  EXPECT_EQ(after, 0.0f) << "StopActionFX ran for it as the creature left";
  if (creature) creature->Release();
}
