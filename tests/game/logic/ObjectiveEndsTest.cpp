// How an objective ends, in the program as wyx wires it: its result runs
// once, whatever writes Completed or Failed again (its own result script
// too); the objective camera's time stands while the game is paused; the
// names and scripts it wrote into its spawners go at its end and at a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectiveKit.h"
#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/ScriptHost.h"
#include "game/app/Game.h"
#include "support/QuietCreatures.h"

namespace ObjectiveEndsTests {

using namespace Corvane;
using namespace ObjectiveKit;

namespace {

// Seconds per frame, matching the step of 1000000 / 45 microseconds that the tests set; it turns
// frame counts into play time.
constexpr float kStep = 1.0f / 45.0f;

// Without a host, or when the evaluation fails, the result is -1, which no run count can equal.
float LuaNumber(const std::string& expression) {
  Variant value;
  IScriptHost* host = GetScriptHost();
  return host && host->Evaluate(value, expression.c_str(), nullptr) ? value.ToFloat() : -1.0f;
}

// A spawner's dynamic property as text; "-" when it has none.
std::string Local(CreatureSpawner* spawner, const char* field) {
  // The field may be missing altogether, so the pointer is tested before it is read.
  const Variant* value = spawner->GetLocals().GetField(field);
  return value ? value->ToStdString() : "-";
}

// Each case makes an objective whose result script counts its own runs in a Lua table. All cases
// are set up and decided in one frame, and the counts are read ten frames later.
TEST(ObjectiveEnds, AResultRunsOnceWhateverWritesItAgain) {
  struct Case {
    const char* property;  // the result script's property
    const char* script;
    std::vector<bool> writes;  // true: Completed = true, false: Failed = true
    bool completed, failed;
  };
  // The first three cases write a flag again from inside the result script, the last two from
  // outside. In all of them the first write decides: with OnFail and "Completed = true" the
  // objective stays failed and does not become completed.
  const Case cases[] = {
      {"OnFail", "Failed = true", {false}, false, true},
      {"OnComplete", "Completed = true", {true}, true, false},
      {"OnFail", "Completed = true", {false}, false, true},
      {"OnComplete", "", {true, true, false}, true, false},
      {"OnFail", "", {false, true, false}, false, true},
  };
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  std::vector<Objective*> objectives;
  int32_t frames = 0;
  std::vector<float> runs;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    // The empty list marks the first usable frame; once it is filled the callback only counts
    // frames.
    if (objectives.empty()) {
      CorvaneTest::RunLine("objectiveResults = {}");
      for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        const std::string name = "objResult" + std::to_string(i);
        // Not added to the scene, so the test keeps the pointers and deletes the objectives itself
        // after the run.
        Objective* objective = MakeObjective(name.c_str(), Objective::NONE, false, 1, int32_t(7600 + i));
        // Lua tables count from 1, hence i + 1. For case 0 the script becomes "objectiveResults[1]
        // = (objectiveResults[1] or 0) + 1; Failed = true", so a second run would leave 2.
        const std::string count = "objectiveResults[" + std::to_string(i + 1) + "] = (objectiveResults[" +
                                  std::to_string(i + 1) + "] or 0) + 1; ";
        SetProperty(Variant((count + k.script).c_str()), objective, k.property);
        objective->SetEnabled(true);
        // The writes follow each other within one frame, so a repeated one arrives before any
        // queued script has had a frame to run in.
        for (bool completed : k.writes) {
          if (completed)
            objective->SetCompleted(true);
          else
            objective->SetFailed(true);
        }
        objectives.push_back(objective);
      }
      return true;
    }
    // What a result script queued has had its frames.
    if (++frames < 10) return true;
    // Read inside the run, while the script host still holds the table.
    for (size_t i = 0; i < std::size(cases); ++i)
      runs.push_back(LuaNumber("objectiveResults[" + std::to_string(i + 1) + "]"));
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  // Stops here when the run ended early, since the loop below indexes runs and objectives by case.
  ASSERT_EQ(runs.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    EXPECT_EQ(runs[i], 1.0f) << k.property << " " << k.script << ": the result script ran once";
    EXPECT_EQ(objectives[i]->IsCompleted(), k.completed) << i;
    EXPECT_EQ(objectives[i]->IsFailed(), k.failed) << i;
    EXPECT_TRUE(objectives[i]->IsEnded()) << i;
  }
  for (Objective* objective : objectives) objective->Delete();
}

// The camera is started and the game paused in the same frame, so practically the whole stay is
// still ahead when the pause begins. The frames after the pause are then counted against the stay.
TEST(ObjectiveEnds, TheCameraCutAwayWaitsWhileTheGameIsPaused) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, PAUSED, PLAYING, DONE } phase = WAITING;
  Objective* objective = nullptr;
  int32_t frames = 0;
  bool playedThroughThePause = false;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    ObjectiveSystem* system = ObjectiveSystem::Get();
    switch (phase) {
      case WAITING:
        CorvaneTest::HoldCreatures(game);
        objective = MakeObjective("objCutAway", Objective::NONE, false, 1, 7650);
        SetProperty(Variant("door01"), objective, "ObjectiveCamera");
        // Half a second is 22.5 frames at this step.
        SetProperty(Variant(0.5f), objective, "ObjectiveCameraStayTime");
        objective->SetEnabled(true);
        // A camera that does not start ends the run at once; phase is still WAITING and the ASSERT
        // fails.
        if (!system->IsCameraPlaying()) return false;
        game->SetPausedValue(true);
        phase = PAUSED;
        return true;
      case PAUSED:
        // Two seconds paused: four times the stay.
        if (++frames < 90) return true;
        // Taken before the pause is lifted: with its time standing, the camera must still be
        // playing here.
        playedThroughThePause = system->IsCameraPlaying();
        game->SetPausedValue(false);
        // The counter served the pause; from here it measures the stay alone.
        frames = 0;
        phase = PLAYING;
        return true;
      case PLAYING:
        ++frames;
        // Gives up after 225 frames, five seconds of play, with phase left at PLAYING so that a
        // camera that never ends fails the test.
        if (system->IsCameraPlaying()) return frames < 45 * 5;
        phase = DONE;
        return false;
      default:
        return false;
    }
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_TRUE(playedThroughThePause) << "still playing after a pause of four times its stay";
  // Three frames of tolerance, about 0.067 s, cover the frames at either end and the half frame in
  // 22.5.
  EXPECT_NEAR(frames * kStep, 0.5f, 3 * kStep) << "its stay runs once the game goes on";
  if (objective) objective->Delete();
}

// Every case uses the same two spawners one after another. Each reads their dynamic properties
// while its objective is active and again after it has ended in the given way, all within one
// frame.
TEST(ObjectiveEnds, WhatAnObjectiveWroteIntoItsSpawnersGoesAtItsEndAndAtARestart) {
  enum End { COMPLETED, FAILED, RESTART, DISABLED };
  struct Case {
    int32_t type;
    End end;
    bool overwritten;  // something else writes the attackers' target meanwhile
  };
  // Protect aims the attackers at a map actor and leaves the keeper's script alone. The other two
  // types aim them at the keeper spawner and also write into its LocalScript.
  const Case cases[] = {
      {Objective::PROTECT, FAILED, false},      {Objective::PROTECT, RESTART, false},
      {Objective::PROTECT, DISABLED, true},     {Objective::KEEP_ALIVE, COMPLETED, false},
      {Objective::KEEP_ALIVE, RESTART, false},  {Objective::SAFEKEEP_CREATURES, FAILED, false},
  };
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, LOADING, DONE } phase = WAITING;
  CreatureSpawner* attackers = nullptr;
  CreatureSpawner* keeper = nullptr;
  MapActor* barrel = nullptr;
  struct Seen {
    std::string targetDuring, scriptDuring, targetAfter, scriptAfter;
  };
  std::vector<Seen> seen;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    if (phase == WAITING) {
      // Both limits are 0, as the test needs no creatures: it looks at the spawners' properties
      // only.
      attackers = MakeSpawner("objEndAttackers", Vector3(-40, 0, -40), 0, 0);
      keeper = MakeSpawner("objEndKeeper", Vector3(-44, 0, -40), 0, 0);
      barrel = MakeBarrel("objEndBarrel", Vector3(-30, 0, -30));
      // The level's own script for the keeper's creatures.
      keeper->GetLocals().SetField("LocalScript", Variant("Speed=2"));
      phase = LOADING;
      return true;
    }
    if (phase != LOADING) return false;
    // The objectives refer to these three by name, so none is made before all of them are there.
    if (!barrel->IsInPlay() || !attackers->IsInScene() || !keeper->IsInScene()) return true;
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& k = cases[i];
      const std::string name = "objEnds" + std::to_string(i);
      Objective* objective = MakeObjective(name.c_str(), k.type, false, 1, int32_t(7700 + i));
      SetProperty(Variant("objEndAttackers"), objective, "Spawners", 0);
      if (k.type == Objective::PROTECT)
        SetProperty(Variant("objEndBarrel"), objective, "MapActors", 0);
      else
        SetProperty(Variant("objEndKeeper"), objective, "KeepAliveSpawners", 0);
      // Enabling writes the names and scripts into the spawners, which the two reads below see at
      // once.
      objective->SetEnabled(true);
      Seen s;
      s.targetDuring = Local(attackers, "TargetName");
      s.scriptDuring = Local(keeper, "LocalScript");
      // Stands for another writer. The end of the objective may take back only the value it wrote
      // itself, so this name has to survive.
      if (k.overwritten) attackers->GetLocals().SetField("TargetName", Variant("objElsewhere"));
      if (k.end == COMPLETED) objective->SetCompleted(true);
      if (k.end == FAILED) objective->SetFailed(true);
      if (k.end == RESTART) objective->Restart();
      if (k.end == DISABLED) objective->SetEnabled(false);
      s.targetAfter = Local(attackers, "TargetName");
      s.scriptAfter = Local(keeper, "LocalScript");
      seen.push_back(s);
      // Removes a name left standing by the overwritten case, so that the next case starts with an
      // attacker spawner without a target.
      attackers->GetLocals().SetField("TargetName", Variant());
      objective->Delete();
    }
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    const Seen& s = seen[i];
    // True for Keep alive and Safekeep creatures, the types that guard a spawner's creatures
    // instead of a map actor.
    const bool keeps = k.type != Objective::PROTECT;
    EXPECT_EQ(s.targetDuring, keeps ? "objEndKeeper" : "objEndBarrel") << i;
    // rfind with position 0 finds the text only at the very start, so this checks that the
    // objective's ShowHealth part stands in front; what follows it is not compared.
    if (keeps)
      EXPECT_EQ(s.scriptDuring.rfind(k.type == Objective::KEEP_ALIVE ? "ShowHealth=1;" : "ShowHealth=0;", 0), 0u)
          << i << ": " << s.scriptDuring;
    else
      EXPECT_EQ(s.scriptDuring, "Speed=2") << i;
    // An objective that ends removes its target name, giving "-", unless something else has
    // replaced it meanwhile.
    EXPECT_EQ(s.targetAfter, k.overwritten ? "objElsewhere" : "-") << i;
    EXPECT_EQ(s.scriptAfter, "Speed=2") << i << ": the level's own script is back";
  }
}

}  // namespace

}  // namespace ObjectiveEndsTests
