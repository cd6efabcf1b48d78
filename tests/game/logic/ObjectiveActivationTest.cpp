// Switching an objective on, in the program as wyx wires it: the start
// dialogue is the value of Texts[key] handed to ShowDialog and the objective
// text the value of ObjectiveTexts[key] (keys looked up, never compiled); a
// Protect objective's spawner aims its creatures at the map actor of its slot
// by name; each target name that finds nothing is warned about once at
// activation; the objective camera holds the AI and gives its switch back.
#include <gtest/gtest.h>

#include <string>

#include "ObjectiveKit.h"
#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterServices.h"
#include "support/QuietCreatures.h"

using namespace Corvane;
using namespace ObjectiveKit;

namespace {

// One Protect objective is switched on three times in a single run: first for the dialogue, texts
// and warnings, then to count the warnings again, then for the camera. The callback returns true
// to go on to another frame and false to end the run, and phase carries the progress between
// frames.
TEST(ObjectiveActivation, DialoguesTextsAimingWarningsAndTheCamera) {
  RestoreLifetimes restore;
  // The step is in microseconds: 1000000 / 45 is 22222, one forty-fifth of a second of play per
  // frame.
  Application::SetFixedFrameStep(1000000 / 45);
  Corvane::Test::ScopedLogCapture log;
  enum Phase { WAITING, LOADING, SPAWNING, CAMERA, DONE } phase = WAITING;
  // Pasted between the quotes of Texts['...'] this key would close the index and run an assignment
  // to injected. As a plain lookup it is a key that no table holds.
  const char* hostile = "x']; injected = true; y = Texts['";
  CreatureSpawner* attackers = nullptr;
  MapActor* guarded = nullptr;
  Objective* protect = nullptr;
  std::string dialog, text, hostileText, plainText;
  // Starts at the failing value; only a global found void after the hostile lookup turns it false.
  bool injected = true;
  GameActor* aimedAt = nullptr;
  size_t missingWarnings = 0, warningsAfterSecondStart = 0;
  bool warningLine = false;
  bool aiHeld = false, aiBack = false;
  CorvaneTest::WaitLimit wait;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    SetLogThreshold(LOG_INFO);
    // The aimed creature keeps its AI until its target is read.
    if (phase != SPAWNING) CorvaneTest::HoldCreatures(game);
    // Running out of time ends the run with phase short of DONE, which the ASSERT after it
    // reports.
    if (!wait.Waiting("the objectives' phases")) return false;
    PluginNode* ai = GetPluginNodeByName("AIManager");
    switch (phase) {
      case WAITING:
        // ShowDialog is replaced by a function that keeps its argument in the global shownDialog,
        // which the next phase reads back.
        CorvaneTest::RunLine(
            "Texts = { start = 'Guard the barrel' }; ObjectiveTexts = { guard = 'Keep it whole' };"
            "function ShowDialog(t) shownDialog = t end");
        // One creature at once, so creature 0 is the one whose target is read later.
        attackers = MakeSpawner("objAttackers", Vector3(-40, 0, -40), -1, 1);
        guarded = MakeBarrel("objGuardedToo", Vector3(-30, 0, -30));
        protect = MakeObjective("objAimed", Objective::PROTECT, false, 1, 7501, true);
        SetProperty(Variant("objGuardedToo"), protect, "MapActors", 0);
        SetProperty(Variant("objAttackers"), protect, "Spawners", 0);
        // Nothing carries this name, so each activation has exactly one reference to warn about.
        SetProperty(Variant("objNowhere"), protect, "Areas", 2);
        SetProperty(Variant("start"), protect, "StartDialog");
        SetProperty(Variant("guard"), protect, "DisplayTextId");
        phase = LOADING;
        return true;
      case LOADING: {
        if (!attackers->IsInPlay() || !guarded->IsInPlay() || !protect->IsInScene()) return true;
        // Drops what was logged before the activation, so that the counts below start from zero.
        log.Clear();
        // The dialogue, the text and the warnings are all read in this same frame, so the
        // activation has to do its work inside this call.
        protect->SetEnabled(true);
        Variant shown;
        GetScriptHost()->Evaluate(shown, "shownDialog", nullptr);
        dialog = shown.ToStdString();
        text = ObjectiveSystem::GetObjectiveText(protect);
        SetProperty(Variant(hostile), protect, "DisplayTextId");
        hostileText = ObjectiveSystem::GetObjectiveText(protect);
        // With no text key the objective falls back to its DisplayName with a marker behind it:
        // "Guard" gives "Guard(no localizado)" and a line end.
        SetProperty(Variant(""), protect, "DisplayTextId");
        SetProperty(Variant("Guard"), protect, "DisplayName");
        plainText = ObjectiveSystem::GetObjectiveText(protect);
        Variant flag;
        GetScriptHost()->Evaluate(flag, "injected", nullptr);
        injected = !flag.IsVoid();
        missingWarnings = log.CountContaining("no target named objNowhere", LOG_WARNING);
        warningLine = log.Contains("Objective::SetEnabledCB->Warning: objAimed: no target named objNowhere");
        // Spawned while the objective is active, so the creature comes out of a spawner that has
        // already been given its target.
        attackers->SpawnCreature();
        phase = SPAWNING;
        return true;
      }
      case SPAWNING: {
        if (attackers->GetCreatureCount() == 0 || !attackers->GetCreatures()[0]->IsInScene()) return true;
        // Read before HoldCreatures is called again, because the target belongs to the creature's
        // running AI.
        if (ICharacterAI* characters = GetCharacterAI()) aimedAt = characters->GetTarget(attackers->GetCreatures()[0]);
        CorvaneTest::HoldCreatures(game);
        // The log is not cleared before this second activation, so its warning adds to the first
        // and the total becomes 2.
        protect->SetEnabled(false);
        protect->SetEnabled(true);
        warningsAfterSecondStart = log.CountContaining("no target named objNowhere", LOG_WARNING);
        protect->SetEnabled(false);
        // Gives the switch a known value. If it were already off, the check for a held AI would
        // pass without the camera doing anything.
        SetProperty(Variant(true), ai, "Enabled");
        SetProperty(Variant("objGuardedToo"), protect, "ObjectiveCamera");
        SetProperty(Variant(0.5f), protect, "ObjectiveCameraStayTime");
        protect->SetEnabled(true);
        // Both are read in the frame of the activation: the camera plays and the AI switch is off.
        aiHeld = ObjectiveSystem::Get()->IsCameraPlaying() && !GetProperty(ai, "Enabled").ToBool();
        phase = CAMERA;
        return true;
      }
      case CAMERA:
        // The camera's end is waited for by the clock limit above; only then is the switch read
        // again.
        if (ObjectiveSystem::Get()->IsCameraPlaying()) return true;
        aiBack = GetProperty(ai, "Enabled").ToBool();
        protect->SetEnabled(false);
        phase = DONE;
        return false;
      default:
        return false;
    }
  });
  // Undoes the fixed step, which would otherwise stay set for tests run later in the same process.
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_EQ(dialog, "Guard the barrel");
  EXPECT_EQ(text, "Keep it whole\n");
  EXPECT_EQ(hostileText, "\n") << "an unknown key gives no text";
  EXPECT_EQ(plainText, "Guard(no localizado)\n");
  EXPECT_FALSE(injected);
  EXPECT_EQ(aimedAt, guarded) << "the spawner's creature attacks the map actor of its slot";
  EXPECT_EQ(missingWarnings, 1u);
  EXPECT_TRUE(warningLine) << "the level written as the engine writes it";
  EXPECT_EQ(warningsAfterSecondStart, 2u) << "once per activation";
  EXPECT_TRUE(aiHeld);
  EXPECT_TRUE(aiBack);
}

}  // namespace
