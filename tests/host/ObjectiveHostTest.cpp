// A Kill objective in the demo mission, through the program's managers: the
// map's restart chooses the run, the objective starts itself, its spawner's
// creatures are killed, the objective completes, the mission is won ("Mission
// end in 5 seconds") and the game leaves GAME within 5 s + EndDelay + 1 s,
// with the objective's and the mission's events recorded in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Map.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/characters/Character.h"
#include "game/logic/ObjectiveKit.h"
#include "game/menus/GameGUI.h"
#include "game/menus/GUIObjectives.h"
#include "support/RecordingObjectiveMessages.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"
#include "host/Steering.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;
using namespace ObjectiveKit;

// The frame callback is a small state machine: it does one phase's work per frame and returns true
// to keep running. The locals it captures by reference carry what it saw out to the checks, which
// run after RunHost returns.
TEST(EngineHostObjectives, AKillObjectiveWinsTheMissionAndTheGameLeavesPlay) {
  // Bounded by RunBound: null-device frames are short while the mission loads.
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  // The fixed step, 22222 microseconds after integer division, lets a frame count be turned into
  // seconds by dividing by 45 below.
  options.frameStepUs = 1000000 / 45;
  RunBound bound;
  Corvane::Test::ScopedLogCapture log;
  enum Phase { WAITING, LOADING, RUNNING, ENDING, DONE } phase = WAITING;
  CreatureSpawner* spawner = nullptr;
  Objective* kill = nullptr;
  uint64_t wonFrame = 0, endFrame = 0;
  bool wonLogged = false;
  std::string runningLine, endWord, completeWord;
  auto panelText = []() -> std::string {
    GameGUI* gui = GameGUI::Get();
    Corvane::GUIObjectives* panel = gui ? gui->GetObjectivesPanel() : nullptr;
    return panel ? panel->GetText() : std::string("(no panel)");
  };
  std::vector<std::vector<uint8_t>> sent;
  RecordingObjectiveMessages recorder;
  options.onFrame = [&](uint64_t frame) {
    if (!recorder.IsAttached()) recorder.Attach();
    Game* game = Game::Get();
    // Running out of bound ends the run with phase short of DONE, which the ASSERT after the run
    // reports.
    if (!bound.Within(game, 5800)) return false;
    SetLogThreshold(LOG_INFO);
    if (!game) return true;
    ObjectiveSystem* system = ObjectiveSystem::Get();
    switch (phase) {
      case WAITING:
        if (game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
        HoldCreatures(game);
        spawner = MakeSpawner("objHostSpawner", Vector3(-40, 0, -40), 2, 2);
        kill = MakeObjective("objHostKill", Objective::KILL, true, 1, 7401, true);
        // The spawner is given by its name, so this string must match the one passed to
        // MakeSpawner.
        SetProperty(Variant("objHostSpawner"), kill, "Spawners", 0);
        SetProperty(Variant("Clear the yard"), kill, "DisplayName");
        phase = LOADING;
        return true;
      case LOADING:
        HoldCreatures(game);
        if (!spawner->IsInPlay() || !kill->IsInScene()) return true;
        SetOthersAside({kill});
        // Cleared after the others are set aside and before the restart, so that the exact
        // comparison at the end sees only events sent from here on.
        recorder.sent.clear();
        Map::GetCurrent()->Restart();
        phase = RUNNING;
        return true;
      case RUNNING:
        HoldCreatures(game);
        // Walks a copy, so the loop stays valid even if a kill changes the spawner's own list.
        for (Character* creature : std::vector<Character*>(spawner->GetCreatures()))
          if (creature->IsInScene() && !creature->IsDead()) creature->Kill();
        if (kill->IsEnabled()) runningLine = panelText();
        if (!kill->IsCompleted()) return true;
        wonFrame = frame;
        // Sampled in the first frame that sees the objective completed, so the message and the win
        // must both be there by then.
        wonLogged = log.Contains("Mission end in 5 seconds") && system->IsMissionWon();
        phase = ENDING;
        return true;
      case ENDING:
        if (game->GetState() == GS_GAME) {
          // Overwritten each frame, so the word from the last frame still in GS_GAME is the one
          // checked.
          endWord = GetMenuText(panelText().c_str());  // the word drawn for the panel's text
          if (Corvane::IScriptHost* host = Corvane::GetScriptHost(); host && completeWord.empty()) {
            Corvane::Variant complete;
            if (host->GetGlobalField("MenuTexts", "MissionComplete", complete)) completeWord = complete.ToStdString();
          }
          return true;
        }
        endFrame = frame;
        sent = recorder.sent;
        phase = DONE;
        return false;
      default:
        return false;
    }
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE) << "the mission did not end";
  EXPECT_TRUE(wonLogged);
  EXPECT_TRUE(log.Contains("YOU WIN!"));
  // Searching backwards from position 0 can match only there, which makes this a starts-with test.
  EXPECT_EQ(runningLine.rfind("Clear the yard(no localizado)\n", 0), 0u) << runningLine;
  EXPECT_EQ(endWord, completeWord);
  EXPECT_NE(endWord, "MissionComplete") << "the end word in words, not its key";
  // For example, 225 frames give 5.0 s; the bounds below accept 221 to 270 frames.
  const float seconds = static_cast<float>(endFrame - wonFrame) / 45.0f;
  EXPECT_LE(seconds, 5.0f + 0.0f + 1.0f);
  EXPECT_GE(seconds, 5.0f - 0.1f);
  // The shift binds before the OR: the first value is 65536 + 7401 = 72937. The low half is the
  // number given to MakeObjective, and zero for the mission's own event. Order and count must
  // match exactly.
  const std::vector<std::vector<uint8_t>> expected = {
      ObjectiveMessages::PackObjectiveEvent(1u << 16 | 7401u, 0),
      ObjectiveMessages::PackObjectiveEvent(2u << 16 | 7401u, 0),
      ObjectiveMessages::PackObjectiveEvent(4u << 16, 0),
  };
  EXPECT_EQ(sent, expected) << "enabled, completed, won";
}

}  // namespace
}  // namespace CorvaneTest
