// Objectives in the program as wyx wires it, on the demo mission: the tests
// of the types decide as the table says (with nothing resolved, with a broken
// target, with time up), the activation fixes TargetCount by the spawners'
// limits, the minimap counts the targets' creatures, and a Protect primary
// whose target breaks loses the mission, whose end line follows 5 s later.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ObjectiveKit.h"
#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/resources/UserData.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/effects/EffectEntity.h"
#include "game/logic/AreaTrigger.h"
#include "support/QuietCreatures.h"

namespace ObjectiveRunTests {

using namespace Corvane;
using namespace ObjectiveKit;

namespace {

// Seconds per frame at the fixed step, used to turn counted frames into play time.
constexpr float kStep = 1.0f / 45.0f;

// One row of the decision table. A null target leaves the lists empty, a time of -1 sets no limit,
// and updates is an upper bound because Play stops once the objective is off.
struct TestCase {
  const char* name;
  int32_t type;
  const char* target;  // MapActors, Spawners or Areas element 0, by type
  float time;
  int32_t updates;
  bool completed, failed;
};

// Picks the list that the type reads its targets from. The comparison relies on the order of the
// enum: Hold area and whatever is numbered above it use Areas. Keep alive has no branch here, and
// its row passes no target.
void SetTarget(Objective* objective, int32_t type, const char* target) {
  if (!target) return;
  const char* list = "MapActors";
  if (type == Objective::KILL) list = "Spawners";
  if (type >= Objective::HOLD_AREA) list = "Areas";
  SetProperty(Variant(target), objective, list, 0);
}

// Runs Update (the objective's timer and its test) updates times while enabled.
void Play(Objective* objective, int32_t updates) {
  // Enabling takes up the references and starts the timer. The loop stops as soon as a decision
  // switches the objective off, so a decided objective gets no further Update.
  objective->SetEnabled(true);
  for (int32_t i = 0; i < updates && objective->IsEnabled(); ++i) objective->Update();
}

// The barrel is broken first, then all rows are played through in one frame by calling Update by
// hand. The objectives are not in the scene, so no other updates mix with the counted ones.
TEST(ObjectiveRun, TestsDecideAsTheTableSays) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, LOADING, DONE } phase = WAITING;
  MapActor* barrel = nullptr;
  CreatureSpawner* noLimits = nullptr;
  std::vector<CreatureSpawner*> counted;
  CorvaneTest::WaitLimit wait;
  bool broken = false;
  std::vector<std::string> failures;
  std::vector<int32_t> targetCounts;
  bool clearedStaysRunning = false, clearedNotEnded = false;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    if (phase == WAITING) {
      barrel = MakeBarrel("objBarrel", Vector3(-30, 0, -30));
      // -1 stands for no limit, here both in total and at once, which leaves a Kill objective
      // nothing to count by.
      noLimits = MakeSpawner("objNoLimits", Vector3(-40, 0, -40), -1, -1);
      counted = {MakeSpawner("objTen", Vector3(-44, 0, -40), 10, 3), MakeSpawner("objThree", Vector3(-48, 0, -40), -1, 3),
                 noLimits};
      phase = LOADING;
      return true;
    }
    if (!wait.Waiting("the objectives' phases")) return false;
    // Damage is dealt only after the mesh has its pieces; before that the barrel has nothing that
    // could break.
    if (!barrel->IsInPlay() || !noLimits->IsInScene() || barrel->GetBreaker(0).GetPieceCount() == 0) return true;
    // Ten times the barrel's 100 health, so one hit is enough.
    barrel->TakeDamage(1000.0f, barrel->GetPos(), 0.0f, 0, false, false);
    // Kept apart from the rows, since those on objBarrel mean nothing if it did not break.
    broken = barrel->AreAllPiecesBroken();
    // A time of 0.01 s is shorter than one frame of about 0.022 s, so a single Update already
    // takes these rows past their limit. The rows with both a broken target and time up show that
    // the target is decided first: Destroy completes, and Protect fails although its time alone
    // would complete it.
    const TestCase cases[] = {
        // Nothing resolved: Destroy and Keep alive complete (0 of 0).
        {"destroy, nothing resolved", Objective::DESTROY, "objMissing", -1.0f, 1, true, false},
        {"keep alive, nothing resolved", Objective::KEEP_ALIVE, nullptr, -1.0f, 1, true, false},
        // Protect with nothing that can break never fails by count; its time decides.
        {"protect, nothing resolved", Objective::PROTECT, "objMissing", -1.0f, 3, false, false},
        {"protect, nothing resolved, time up", Objective::PROTECT, "objMissing", 0.01f, 1, true, false},
        // No resolved area is not held.
        {"hold area, nothing resolved", Objective::HOLD_AREA, "objMissing", -1.0f, 3, false, false},
        // A count of 0 waits for the spawner to finalise.
        {"kill, no limits", Objective::KILL, "objNoLimits", -1.0f, 3, false, false},
        // The first decision ends the test: never both flags.
        {"destroy, broken, time up", Objective::DESTROY, "objBarrel", 0.01f, 1, true, false},
        {"protect, broken, time up", Objective::PROTECT, "objBarrel", 0.01f, 1, false, true},
        {"protect, broken", Objective::PROTECT, "objBarrel", -1.0f, 1, false, true},
    };
    for (const TestCase& c : cases) {
      // The name can be used again for each row because the objective before it has been deleted.
      Objective* objective = MakeObjective("objCase", c.type);
      SetTarget(objective, c.type, c.target);
      SetProperty(Variant(c.time), objective, "Time");
      Play(objective, c.updates);
      // Mismatches are collected as text, so one run shows every row that differs and not just the
      // first.
      if (objective->IsCompleted() != c.completed || objective->IsFailed() != c.failed)
        failures.push_back(std::string(c.name) + ": completed " + std::to_string(objective->IsCompleted()) +
                           ", failed " + std::to_string(objective->IsFailed()));
      // Rows that stay undecided are still running, so they are switched off before they are
      // deleted.
      objective->SetEnabled(false);
      objective->Delete();
    }
    // TargetCount by the spawners' limits: 10 to spawn, 3 at once, none.
    for (CreatureSpawner* spawner : counted) {
      Objective* objective = MakeObjective("objCount", Objective::KILL);
      SetProperty(Variant(spawner->GetName().c_str()), objective, "Spawners", 0);
      objective->SetEnabled(true);
      // Fixed at activation: a total to spawn comes first (10 with 3 at once gives 10), else the
      // number at once (3), else 0.
      targetCounts.push_back(objective->GetTargetCount());
      objective->SetEnabled(false);
      objective->Delete();
    }
    // False written into Completed only clears the flag.
    Objective* cleared = MakeObjective("objCleared", Objective::KILL);
    // The spawner without limits keeps a Kill objective undecided, so any end seen here could come
    // only from the writes below.
    SetProperty(Variant("objNoLimits"), cleared, "Spawners", 0);
    cleared->SetEnabled(true);
    // Writing false must not count as a result: the objective stays enabled and is not ended.
    cleared->SetCompleted(false);
    cleared->SetFailed(false);
    clearedStaysRunning = cleared->IsEnabled();
    clearedNotEnded = !cleared->IsEnded();
    cleared->SetEnabled(false);
    cleared->Delete();
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE) << "the demo's barrel mesh never loaded";
  ASSERT_TRUE(broken) << "the barrel did not break";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // In the order of counted: objTen, objThree and objNoLimits.
  EXPECT_EQ(targetCounts, (std::vector<int32_t>{10, 3, 0}));
  EXPECT_TRUE(clearedStaysRunning);
  EXPECT_TRUE(clearedNotEnded);
}

// A destroyable map actor with neither a mesh to break nor a body is
// destroyed when its health is gone, not at its first hit: a Destroy objective
// on it completes, and a Protect objective fails, only then.
TEST(ObjectiveRun, AnActorWithNothingToBreakIsDestroyedOnlyWhenItsHealthIsGone) {
  // Four actors take one hit each in the same frame, and an objective on each gets a single
  // Update.
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  // With 100 health a hit of 10 leaves 90 and must decide nothing, while 1000 takes it all.
  struct Case {
    const char* name;
    int32_t type;
    float damage;
    bool completed, failed;
  } cases[] = {
      {"destroy, a first hit", Objective::DESTROY, 10.0f, false, false},
      {"protect, a first hit", Objective::PROTECT, 10.0f, false, false},
      {"destroy, its health gone", Objective::DESTROY, 1000.0f, true, false},
      {"protect, its health gone", Objective::PROTECT, 1000.0f, false, true},
  };
  std::vector<MapActor*> crates;
  // Set after the last case; a run that stops early leaves it false and the ASSERT says so.
  bool ran = false;
  std::vector<std::string> failures;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    if (crates.empty()) {
      // One bare destroyable actor per case: no mesh, no body.
      for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // Made here and not with MakeBarrel, which would give the actor a mesh to break.
        auto* crate = dynamic_cast<MapActor*>(GetPluginByName("MapActor"));
        if (!crate) return false;
        crate->SetName(("objBare" + std::to_string(i)).c_str());
        // Two metres apart along x: -34, -36, -38 and -40.
        crate->SetPos(Vector3(-34.0f - 2.0f * static_cast<float>(i), 0, -30));
        SetProperty(Variant(true), crate, "Destroyable");
        SetProperty(Variant(100.0f), crate, "InitialHealth");
        AddToScene(crate);
        crates.push_back(crate);
      }
      return true;
    }
    for (MapActor* crate : crates)
      if (!crate->IsInPlay()) return true;
    for (size_t i = 0; i < crates.size(); ++i) {
      const Case& c = cases[i];
      crates[i]->TakeDamage(c.damage, crates[i]->GetPos(), 0.0f, 0, false, false);
      // An actor should be destroyed in exactly the rows that expect a decision, so either flag
      // gives the expected state.
      if (crates[i]->AreAllPiecesBroken() != (c.completed || c.failed))
        failures.push_back(std::string(c.name) + ": destroyed " + std::to_string(crates[i]->AreAllPiecesBroken()));
      Objective* objective = MakeObjective("objBareCase", c.type);
      SetTarget(objective, c.type, crates[i]->GetName().c_str());
      // One Update is enough, since the hit has already been dealt and the test of the type only
      // reads its result.
      Play(objective, 1);
      if (objective->IsCompleted() != c.completed || objective->IsFailed() != c.failed)
        failures.push_back(std::string(c.name) + ": completed " + std::to_string(objective->IsCompleted()) +
                           ", failed " + std::to_string(objective->IsFailed()));
      objective->SetEnabled(false);
      objective->Delete();
    }
    ran = true;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_TRUE(ran) << "out of time waiting for the bare actors in play";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// A Kill objective with 3 creatures to kill and 2 to keep: 5 markers, the
// last two without actor, at the origin, with icon cell 7; its icons are the
// keep-alive ones unless ShowInGUI. A Destroy objective's markers skip an
// empty name.
TEST(ObjectiveRun, TheMinimapCountsTheTargetsCreatures) {
  // Creatures are spawned by hand in one frame and counted in the next. The Kill objective is read
  // through its marker and icon methods without ever being enabled.
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, SPAWNING, DONE } phase = WAITING;
  CreatureSpawner* targets = nullptr;
  CreatureSpawner* keepers = nullptr;
  MapActor* barrel = nullptr;
  CorvaneTest::WaitLimit wait;
  // The starting values match no expected result, so a run that ends before the reads cannot pass.
  int32_t markers = -1, iconsHidden = -1, iconsShown = -1, destroyMarkers = -1;
  bool actorsMatch = false, lastNone = false, lastAtOrigin = false;
  // The two first icons start out different, -1 and -2, because they are compared with each other.
  int32_t lastIcon = -1, firstIcon = -1, expectedFirstIcon = -2;
  Vector4 colour;
  GameActor* destroyMarker = nullptr;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    if (!wait.Waiting("the objectives' phases")) return false;
    if (phase == WAITING) {
      // Up to five at once, which leaves room for the three and two creatures spawned below.
      targets = MakeSpawner("objMarkTargets", Vector3(-40, 0, -40), -1, 5);
      keepers = MakeSpawner("objMarkKeepers", Vector3(-48, 0, -40), -1, 5);
      barrel = MakeBarrel("objMarkBarrel", Vector3(-30, 0, -30));
      phase = SPAWNING;
      return true;
    }
    if (!targets->IsInPlay() || !keepers->IsInPlay() || !barrel->IsInPlay()) return true;
    if (phase == SPAWNING) {
      for (int i = 0; i < 3; ++i) targets->SpawnCreature();
      for (int i = 0; i < 2; ++i) keepers->SpawnCreature();
      // DONE is set when the spawning is finished; the reads follow in the next frame that gets
      // past the checks above.
      phase = DONE;
      return true;
    }
    Objective* kill = MakeObjective("objMarkKill", Objective::KILL);
    SetProperty(Variant("objMarkTargets"), kill, "Spawners", 0);
    SetProperty(Variant("objMarkKeepers"), kill, "KeepAliveSpawners", 0);
    kill->Restart();  // the references take their objects
    markers = kill->GetMarkerCount();
    // The count is confirmed before the loop, which indexes the creatures 0 to 2.
    actorsMatch = targets->GetCreatureCount() == 3;
    for (int32_t n = 0; n < 3 && actorsMatch; ++n)
      actorsMatch = kill->GetMarkerActor(n) == targets->GetCreatures()[n];
    // Markers 3 and 4 belong to the two creatures to keep: they add to the count but name no
    // actor.
    lastNone = kill->GetMarkerActor(4) == nullptr && kill->GetMarkerActor(3) == nullptr;
    lastAtOrigin = kill->GetMarkerPosition(4).x == 0.0f && kill->GetMarkerPosition(4).z == 0.0f;
    lastIcon = kill->GetIconIndex(4);
    colour = kill->GetMarkerColor(0);
    // Still without ShowInGUI, so the icons are those of the two keep-alive creatures; switched
    // on, the three targets join them and make five.
    iconsHidden = kill->GetIconCount();
    SetProperty(Variant(true), kill, "ShowInGUI");
    iconsShown = kill->GetIconCount();
    firstIcon = kill->GetIconIndex(0);
    // Worked out from the spawner's own CreatureType, so the check holds for whichever type a new
    // spawner has.
    expectedFirstIcon = GetProperty(targets, "CreatureType").ToInt() + 27;
    kill->Delete();
    Objective* destroy = MakeObjective("objMarkDestroy", Objective::DESTROY);
    // Only element 1 is filled. The empty element 0 must take no marker, so the barrel is marker 0
    // and the count is 1.
    SetProperty(Variant("objMarkBarrel"), destroy, "MapActors", 1);
    destroy->Restart();
    destroyMarkers = destroy->GetMarkerCount();
    destroyMarker = destroy->GetMarkerActor(0);
    destroy->Delete();
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_EQ(markers, 5);
  EXPECT_TRUE(actorsMatch) << "markers 0 to 2 are the target spawner's creatures";
  EXPECT_TRUE(lastNone) << "keep-alive creatures are counted only";
  EXPECT_TRUE(lastAtOrigin);
  EXPECT_EQ(lastIcon, 7);
  // Red is told by a full x and an empty y component.
  EXPECT_EQ(colour.x, 1.0f);
  EXPECT_EQ(colour.y, 0.0f) << "Kill marks in red";
  EXPECT_EQ(iconsHidden, 2);
  EXPECT_EQ(iconsShown, 5);
  EXPECT_EQ(firstIcon, expectedFirstIcon);
  EXPECT_EQ(destroyMarkers, 1);
  EXPECT_EQ(destroyMarker, barrel);
}

// A Protect primary whose target breaks: the objective fails, the mission is
// lost at once, and "YOU LOOSE!" comes 5 s of play later, when the game
// leaves GAME.
TEST(ObjectiveRun, AProtectPrimaryWhoseTargetBreaksLosesTheMission) {
  // Follows the mission from the restart through the broken target to the frame in which the game
  // leaves GAME, counting the frames in between.
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  Corvane::Test::ScopedLogCapture log;
  enum Phase { WAITING, LOADING, RUNNING, ENDING, DONE } phase = WAITING;
  MapActor* guarded = nullptr;
  Objective* protect = nullptr;
  int32_t endFrames = 0;
  CorvaneTest::WaitLimit wait;
  // Each starts at its failing value, so only a read made in the ending phase can satisfy the
  // checks.
  bool lostAtOnce = false, wonAtEnd = true;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    // The game's state is tested in the first phase only. The last phase has to see the frame in
    // which the state is no longer GAME, so a general test up here would hide it.
    if (!game) return true;
    SetLogThreshold(LOG_INFO);
    if (phase != WAITING && !wait.Waiting("the guarded barrel and the mission's end")) return false;
    ObjectiveSystem* system = ObjectiveSystem::Get();
    switch (phase) {
      case WAITING:
        if (game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
        CorvaneTest::HoldCreatures(game);
        guarded = MakeBarrel("objGuarded", Vector3(-30, 0, -30));
        // A primary, in the scene, so that the system can take it into its run.
        protect = MakeObjective("objProtect", Objective::PROTECT, true, 1, 7100, true);
        SetProperty(Variant("objGuarded"), protect, "MapActors", 0);
        phase = LOADING;
        return true;
      case LOADING:
        CorvaneTest::HoldCreatures(game);
        // Breaking needs the mesh's pieces, and the restart needs the objective in the scene, so
        // all three are waited for.
        if (!guarded->IsInPlay() || !protect->IsInScene() || guarded->GetBreaker(0).GetPieceCount() == 0)
          return true;
        // The map's own objectives would otherwise take part in the run that the restart begins.
        SetOthersAside({protect});
        system->Restart();
        phase = RUNNING;
        return true;
      case RUNNING:
        CorvaneTest::HoldCreatures(game);
        // The restart does not leave the objective enabled at once, so the barrel is hit only
        // after its start.
        if (!protect->IsEnabled()) return true;
        guarded->TakeDamage(1000.0f, guarded->GetPos(), 0.0f, 0, false, false);
        phase = ENDING;
        return true;
      case ENDING:
        // The failure switches the objective off. The first frame that sees it off is where the
        // five seconds start.
        if (protect->IsEnabled()) return true;
        // Read in that first frame only: the loss has to be known long before the end line is due.
        if (endFrames == 0) lostAtOnce = protect->IsFailed() && system->IsMissionLost();
        ++endFrames;
        if (game->GetState() == GS_GAME) return true;
        // The win flag is read after the game has left GAME, when the mission's result stands.
        wonAtEnd = system->IsMissionWon();
        phase = DONE;
        return false;
      default:
        return false;
    }
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE) << "the mission did not end";
  EXPECT_TRUE(lostAtOnce);
  EXPECT_FALSE(wonAtEnd);
  EXPECT_TRUE(log.Contains("YOU LOOSE!"));
  EXPECT_FALSE(log.Contains("YOU WIN!"));
  // 5 s of 45 frames, counted from the frame after the failure.
  EXPECT_NEAR(endFrames * kStep, 5.0f, 3 * kStep);
}

// A primary that completes sets the completion effect where each player
// stands; a secondary that completes sets none.
TEST(ObjectiveRun, APrimarysCompletionSetsItsEffectAtThePlayer) {
  // The secondary is completed first and the effects are counted before the primary runs, so that
  // neither count can contain the other's effect.
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, LOADING, CHECKING, DONE } phase = WAITING;
  Resource* effectTemplate = nullptr;
  Objective* secondary = nullptr;
  Objective* primary = nullptr;
  size_t afterSecondary = 0, afterPrimary = 0;
  bool primaryCompleted = false;
  float distance = -1.0f;
  CorvaneTest::WaitLimit wait;
  // The effects made from the template so far, in the scene or on their way.
  auto effects = [&]() {
    // Effects from other templates may be in the scene too, so only those whose master is the very
    // template fetched in the first phase are taken.
    std::vector<EffectEntity*> found;
    for (Entity* entity : SceneManager::Get()->GetCurrentScene()->GetVolatileObjects())
      if (auto* effect = dynamic_cast<EffectEntity*>(entity); effect && effect->GetTemplateMaster() == effectTemplate)
        found.push_back(effect);
    return found;
  };
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    if (!wait.Waiting("the objectives' phases")) return false;
    // Looked up anew each frame, as the character may not exist yet in the first ones.
    auto* player = dynamic_cast<Entity*>(game->GetSlot(game->GetLocalSlotIndex()).GetCharacter());
    switch (phase) {
      case WAITING:
        if (!player) return true;
        // Fetched by name, so that the effects made from it can be told by pointer.
        effectTemplate = UserDataManager::Get()->GetOrCreate("FX/Misc/Player_objective_complete_fx",
                                                              "EffectEntityTemplate");
        // Destroy objectives without targets: they complete on their first running frame.
        secondary = MakeObjective("objFxSecondary", Objective::DESTROY, false, 1, 0, true);
        // Differs from the secondary in the primary flag alone, so the flag is what accounts for
        // an effect.
        primary = MakeObjective("objFxPrimary", Objective::DESTROY, true, 1, 0, true);
        phase = LOADING;
        return true;
      case LOADING:
        if (!secondary->IsInScene() || !primary->IsInScene()) return true;
        secondary->SetEnabled(true);
        // The Update right after enabling completes it, without waiting for the game's own.
        secondary->Update();
        afterSecondary = effects().size();
        primary->SetEnabled(true);
        primary->Update();
        primaryCompleted = primary->IsCompleted();
        // The primary's effects are counted a frame later than they were made, and a count of
        // exactly one still has to hold then.
        phase = CHECKING;
        return true;
      case CHECKING: {
        const std::vector<EffectEntity*> made = effects();
        afterPrimary = made.size();
        // With no effect, or more than one, distance keeps its -1 and the check for at least 0
        // fails as well.
        if (made.size() == 1) {
          const Vector3 at = made.front()->GetPos(), stands = player->GetPos();
          distance = std::hypot(at.x - stands.x, at.y - stands.y, at.z - stands.z);
        }
        phase = DONE;
        return false;
      }
      default:
        return false;
    }
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  ASSERT_NE(effectTemplate, nullptr);
  EXPECT_TRUE(primaryCompleted);
  EXPECT_EQ(afterSecondary, 0u) << "a secondary's completion sets no effect";
  EXPECT_EQ(afterPrimary, 1u) << "one effect for the one player";
  EXPECT_GE(distance, 0.0f);
  EXPECT_LT(distance, 0.01f) << "the effect stands where the player stands";
}

}  // namespace

namespace {

// The run's first objective starts with the secondaries behind it; a map
// whose objectives are all set aside declares no win.
TEST(ObjectiveRun, TheFirstObjectiveStartsWithItsSecondariesAndNoRunIsNoWin) {
  // Two restarts are made: one with a primary and a secondary, where both must start, and one with
  // every objective set aside, where two seconds of play must bring no win.
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  Corvane::Test::ScopedLogCapture log;
  enum Phase { WAITING, LOADING, EMPTY, DONE } phase = WAITING;
  Objective* primary = nullptr;
  Objective* secondary = nullptr;
  bool secondaryCounting = false, primaryCounting = false, secondaryStarted = false;
  // Starts true, so only a frame after the second restart can clear it.
  bool wonWithoutRun = true;
  // Counts to 90 frames; the callback ends the run on the 91st.
  int32_t doneFrames = 0;
  CorvaneTest::WaitLimit wait;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    SetLogThreshold(LOG_INFO);
    CorvaneTest::HoldCreatures(game);
    // Two seconds of play after the restart; the loads before it by the clock.
    if (phase == DONE ? ++doneFrames > 45 * 2 : !wait.Waiting("the objectives' phases")) return false;
    ObjectiveSystem* system = ObjectiveSystem::Get();
    switch (phase) {
      case WAITING:
        primary = MakeObjective("objFirst", Objective::KILL, true, 1, 7301, true);
        secondary = MakeObjective("objBeside", Objective::KILL, false, 1, 7302, true);
        SetProperty(Variant("objNoSuchSpawner"), primary, "Spawners", 0);
        SetProperty(Variant("objNoSuchSpawner"), secondary, "Spawners", 0);
        phase = LOADING;
        return true;
      case LOADING:
        if (!primary->IsInScene() || !secondary->IsInScene()) return true;
        SetOthersAside({primary, secondary});
        // Kill with an unresolved spawner would complete at once: these wait.
        SetProperty(Variant(int32_t(Objective::PROTECT)), primary, "ObjectiveType");
        SetProperty(Variant(int32_t(Objective::PROTECT)), secondary, "ObjectiveType");
        system->Restart();
        // Read straight after the restart, which must already have set both countdowns going and
        // not only the primary's.
        primaryCounting = primary->GetStartCountdown() > 0.0f;
        secondaryCounting = secondary->GetStartCountdown() > 0.0f;
        phase = EMPTY;
        return true;
      case EMPTY:
        if (!secondary->IsEnabled()) return true;
        // By the time the secondary is on, the primary must be on too.
        secondaryStarted = primary->IsEnabled();
        // An empty list spares nobody, so these two objectives are set to NONE as well.
        SetOthersAside({});
        system->Restart();
        // Cleared after the restart, so the log checked at the end holds only the run without
        // objectives.
        log.Clear();
        phase = DONE;
        return true;
      default:
        wonWithoutRun = system->IsMissionWon();
        // Goes on while there is no win and stops at the first one, leaving the flag true for the
        // check below.
        return !wonWithoutRun;
    }
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  EXPECT_TRUE(primaryCounting);
  EXPECT_TRUE(secondaryCounting) << "the secondary behind the first objective starts with it";
  EXPECT_TRUE(secondaryStarted);
  EXPECT_FALSE(wonWithoutRun);
  EXPECT_FALSE(log.Contains("Mission end in 5 seconds"));
}

}  // namespace

namespace {

// A Hold area objective switches its area trigger on with its condition and
// outline, completes once the player has stood inside longer than StayTime,
// and switches the trigger off again.
TEST(ObjectiveRun, HoldAreaCompletesOnceThePlayerStaysLongEnough) {
  // Here the objective is in the scene and the test never calls Update: the running game brings it
  // to completion, as in play.
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, LOADING, HOLDING, DONE } phase = WAITING;
  AreaTrigger* area = nullptr;
  Objective* hold = nullptr;
  int32_t heldFrames = 0;
  CorvaneTest::WaitLimit wait;
  int32_t condition = -1;
  bool outline = false, onWhileRunning = false, offAfter = false;
  float heldTime = 0.0f;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    if (!wait.Waiting("the objectives' phases")) return false;
    auto* player = dynamic_cast<Entity*>(game->GetSlot(game->GetLocalSlotIndex()).GetCharacter());
    switch (phase) {
      case WAITING:
        if (!player) return true;
        area = dynamic_cast<AreaTrigger*>(GetPluginByName("AreaTrigger"));
        area->SetName("objHoldArea");
        // Centred on the player with a radius of 50, so they stand inside from the start without
        // being moved.
        area->SetPos(player->GetPos());
        SetProperty(Variant(50.0f), area, "Radius");
        AddToScene(area);
        hold = MakeObjective("objHold", Objective::HOLD_AREA, false, 1, 0, true);
        SetProperty(Variant("objHoldArea"), hold, "Areas", 0);
        // 0.2 s is nine frames at this step.
        SetProperty(Variant(0.2f), hold, "StayTime");
        phase = LOADING;
        return true;
      case LOADING:
        if (!area->IsInScene() || !hold->IsInScene()) return true;
        // Switching the objective on sets up the trigger within this call, so its condition,
        // outline and switch are read right behind it.
        hold->SetEnabled(true);
        condition = area->GetConditionToCheck();
        outline = area->GetEnableGroundMesh();
        onWhileRunning = area->IsEnabled();
        phase = HOLDING;
        return true;
      case HOLDING:
        ++heldFrames;
        if (!hold->IsCompleted()) return true;
        // The held time can still be read after the completion, which does not set it back to
        // zero.
        heldTime = hold->GetHeldTime();
        // Seen in the same frame as the completion: the trigger is off again together with its
        // objective.
        offAfter = !area->IsEnabled();
        phase = DONE;
        return false;
      default:
        return false;
    }
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE) << "the objective never completed";
  EXPECT_EQ(condition, 8) << "RequiredCreatures: all players alive";
  EXPECT_TRUE(outline);
  EXPECT_TRUE(onWhileRunning);
  EXPECT_TRUE(offAfter);
  // Strictly greater, as the objective completes only once the stay has been exceeded.
  EXPECT_GT(heldTime, 0.2f);
  // Four frames of slack make the limit about 0.289 s, 13 frames. A hold that began late would
  // overrun it.
  EXPECT_LE(heldFrames * kStep, 0.2f + 4 * kStep) << "held from the first frames on";
}

}  // namespace

namespace {

// Held time grows with the frame time while every resolved area holds and
// decays at twice the rate when one does not: 3 s held, 1 s not, 1 s left.
TEST(ObjectiveRun, HeldTimeDecaysAtTwiceTheRate) {
  // Both stretches of time are played inside a single frame by calling Update in loops, each call
  // advancing the objective by one fixed step.
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, LOADING, DONE } phase = WAITING;
  AreaTrigger* area = nullptr;
  float afterHeld = 0.0f, afterLeft = 0.0f;
  CorvaneTest::WaitLimit wait;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    if (!wait.Waiting("the objectives' phases")) return false;
    if (phase == WAITING) {
      area = dynamic_cast<AreaTrigger*>(GetPluginByName("AreaTrigger"));
      area->SetName("objFarArea");
      // No player has to come here, since the test marks the area as entered by hand.
      area->SetPos(Vector3(-200, 0, -200));
      AddToScene(area);
      phase = LOADING;
      return true;
    }
    if (!area->IsInScene()) return true;
    // Kept out of the scene, so that the updates counted below are the only ones it gets.
    Objective* hold = MakeObjective("objDecay", Objective::HOLD_AREA);
    SetProperty(Variant("objFarArea"), hold, "Areas", 0);
    // Far above the three seconds held; a shorter stay would complete the objective and end the
    // counting.
    SetProperty(Variant(100.0f), hold, "StayTime");
    hold->SetEnabled(true);
    // 135 updates of 1/45 s make 3 s. The area is marked as entered before each of them, so none
    // finds it empty.
    for (int32_t i = 0; i < 3 * 45; ++i) {
      area->SetAsActivated(false);
      hold->Update();
    }
    afterHeld = hold->GetHeldTime();
    area->Restart();  // no longer entered
    // 45 updates are 1 s without a hold, which costs 2 s: 3 - 2 leaves 1.
    for (int32_t i = 0; i < 45; ++i) hold->Update();
    afterLeft = hold->GetHeldTime();
    hold->SetEnabled(false);
    hold->Delete();
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  // The step is cut to 22222 microseconds, so 135 of them give 2.99997 s, well within the
  // tolerance.
  EXPECT_NEAR(afterHeld, 3.0f, 1e-3f);
  EXPECT_NEAR(afterLeft, 1.0f, 1e-3f);
}

}  // namespace

}  // namespace ObjectiveRunTests
