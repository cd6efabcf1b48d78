// The creature spawner in the program as wyx wires it, on the demo mission:
// the demo's spawner fills its at-once count with creatures that get AI
// controllers and its spawn script's values, refills after a kill, and once
// its quota is spent and the last creature is gone it finalises and runs its
// end script.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/mapobjects/CreatureSpawner.h"

using namespace Corvane;

namespace {

// Null when there is no scene manager, no current scene or no entity of that name, so callers need
// a single null check.
Entity* FindInScene(const char* name) {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  return scene ? scene->Find(name) : nullptr;
}

// Creatures that stand in the scene (they join it on the scene's next update).
size_t InScene(const CreatureSpawner* spawner) {
  // A spawner lists a creature before it has joined the scene, so this count can lag behind
  // GetCreatureCount().
  size_t count = 0;
  for (Character* creature : spawner->GetCreatures()) count += creature->IsInScene() ? 1 : 0;
  return count;
}

// The callback is a state machine: each call handles one phase, returning true to keep the game
// running and false to end it. Findings go into locals and are checked after the run, because
// gtest's ASSERT macros can't be used in a lambda that returns a value.
TEST(CreatureSpawnerRun, TheDemoSpawnerFillsRefillsAndFinalises) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  Corvane::Test::ScopedLogCapture log;
  // The order matters: the checks after the run compare phases with >= to tell how far the run
  // got.
  enum Phase { WAITING, FILLING, REFILLING, FINISHING, ENDING, DONE };
  Phase phase = WAITING;
  CreatureSpawner* spawner = nullptr;
  Character* guard = nullptr;
  CorvaneTest::WaitLimit wait;
  // Of the filled spawner.
  size_t filled = 0;
  // Starting values are chosen so that a value never read fails its check, as with saveable and
  // enabledAfter. effectAtEach starts true because it is narrowed with && for each creature.
  bool controllers = false, linked = false, saveable = true, inRadius = false, oneMesh = false;
  bool effectAtEach = true, hasSpawnFX = false;
  size_t effectsAtFill = 0;
  uint32_t guardMeshes = 0;
  float creatureHealth = 0.0f, guardHealth = 0.0f;
  uint32_t spawnedAtRefill = 0, removedAtRefill = 0;
  bool finalized = false, enabledAfter = true;
  int32_t teamAtFinal = 0, teamLater = 0;
  std::map<Character*, Vector3> placed;
  // The spawn effects seen (the scene's SpawnFX), by serial: where each stood.
  std::map<uint32_t, Vector3> spawnEffects;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game) return true;
    Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
    // This runs before the switch in every phase, so effects that appear while still WAITING are
    // recorded too. Keying by serial counts an effect that lasts several frames once, at the
    // position where it was first seen.
    if (IGameEffects* effects = GetGameEffects(); scene && effects)
      for (Entity* object : scene->GetVolatileObjects()) {
        PluginNode* master = effects->GetTemplateMaster(object);
        if (master && master->GetName() == "FX/Spawn/Rise" && !spawnEffects.count(object->GetSerial()))
          spawnEffects[object->GetSerial()] = object->GetPos();
      }
    // The spawned creatures load on the loader's threads.
    if (phase != WAITING && !wait.Waiting("the spawner's fill, refill and end")) return false;
    switch (phase) {
      case WAITING:
        if (game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
        spawner = dynamic_cast<CreatureSpawner*>(FindInScene("spawner01"));
        guard = dynamic_cast<Character*>(FindInScene("guard"));
        // Ends the run at once; the ASSERT_NE on spawner below then reports it. A missing guard is
        // tolerated until its own check.
        if (!spawner) return false;
        phase = FILLING;
        return true;
      case FILLING:
        // Where each creature was placed: once in play its AI walks it off.
        for (Character* creature : spawner->GetCreatures())
          if (!placed.count(creature)) placed[creature] = creature->GetPos();
        // Both counts are needed: the first says the spawner has made two, the second that both
        // have joined the scene. Positions are recorded above this return, so they are caught on
        // the earliest call that lists a creature.
        if (spawner->GetCreatureCount() < 2 || InScene(spawner) < 2) return true;
        filled = spawner->GetCreatureCount();
        controllers = linked = inRadius = oneMesh = true;
        // A missing guard or model gives 0, which fails the all-bits-set check later.
        guardMeshes = guard && guard->GetSkinModel() ? guard->GetSkinModel()->GetMeshRenderFlags() : 0u;
        saveable = false;
        for (Character* creature : spawner->GetCreatures()) {
          controllers = controllers && creature->GetAIController() != nullptr;
          linked = linked && creature->GetSpawnerLink() == spawner;
          saveable = saveable || creature->IsSaveable();
          oneMesh = oneMesh && creature->GetSkinModel() && creature->GetSkinModel()->GetMeshRenderFlags() == 1u;
          const float dx = placed[creature].x - spawner->GetPos().x;
          const float dz = placed[creature].z - spawner->GetPos().z;
          // Distance is measured on the ground plane, ignoring height: offsets of 1.8 and 2.4 give
          // exactly 3.0 and pass. The small margin absorbs float rounding.
          inRadius = inRadius && std::sqrt(dx * dx + dz * dz) <= 3.0f + 1e-3f;
        }
        // Each spawn point showed the spawner's effect.
        for (Character* creature : spawner->GetCreatures()) {
          // Any recorded effect at the creature's first position will do, so two creatures could
          // match the same one. Comparing effectsAtFill with filled covers the number of effects.
          bool shown = false;
          for (const auto& seen : spawnEffects)
            shown = shown || (std::fabs(seen.second.x - placed[creature].x) < 1e-3f &&
                              std::fabs(seen.second.z - placed[creature].z) < 1e-3f);
          effectAtEach = effectAtEach && shown;
        }
        effectsAtFill = spawnEffects.size();
        hasSpawnFX = spawner->GetSpawnFX() != nullptr;
        creatureHealth = spawner->GetCreatures()[0]->GetHealth();
        guardHealth = guard ? guard->GetHealth() : 0.0f;
        // Health has to be read before this kill, which frees one of the two places and so prompts
        // the refill.
        spawner->GetCreatures()[0]->Kill();
        phase = REFILLING;
        return true;
      case REFILLING:
        if (spawner->GetCreatureCount() < 2 || InScene(spawner) < 2) return true;
        spawnedAtRefill = spawner->GetSpawnedCount();
        removedAtRefill = spawner->GetRemovedCount();
        // The quota is now spent: the last creature's removal finalises.
        SetProperty(Variant(int32_t(3)), spawner, "MaxCreaturesToSpawn");
        // The script's only job is to leave a visible mark: TeamID on the spawner turns 9 once it
        // has run.
        SetProperty(Variant("TeamID = 9"), spawner, "EndScript");
        // Iterates over a copy because a killed creature leaves the spawner's own list, which
        // would upset a loop running over it.
        for (Character* creature : std::vector<Character*>(spawner->GetCreatures())) creature->Kill();
        phase = FINISHING;
        return true;
      case FINISHING:
        // Read on the first call after the kills. One frame is about 0.022 s, well inside the
        // script's 0.1 s delay, so TeamID must still hold its old value here.
        finalized = spawner->IsFinalized();
        enabledAfter = spawner->IsEnabled();
        teamAtFinal = GetProperty(spawner, "TeamID").ToInt();
        phase = ENDING;
        return true;
      case ENDING:
        teamLater = GetProperty(spawner, "TeamID").ToInt();
        // Polls until the mark appears. If it never does, the wait limit ends the run with phase
        // still ENDING, and the check for DONE fails.
        if (teamLater != 9) return true;
        phase = DONE;
        return false;
      default:
        return false;
    }
  });
  // Restored before any ASSERT, since a failing one returns from the test and would leave the
  // fixed step set for later tests.
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_NE(spawner, nullptr) << "the demo mission holds spawner01";
  ASSERT_GE(phase, REFILLING) << "the spawner never filled its count of 2";
  EXPECT_EQ(filled, 2u) << "no more than the at-once limit";
  EXPECT_TRUE(controllers) << "each creature has an AI controller";
  EXPECT_TRUE(linked);
  EXPECT_FALSE(saveable) << "spawned creatures are not saved";
  EXPECT_TRUE(oneMesh) << "a spawned creature draws only its model's first mesh";
  EXPECT_EQ(guardMeshes, 0xFFFFFFFFu) << "a placed creature draws all of its meshes";
  EXPECT_TRUE(inRadius) << "Radial places within SpawnRadius";
  EXPECT_TRUE(hasSpawnFX) << "the scene's SpawnFX";
  EXPECT_EQ(effectsAtFill, filled) << "one spawn effect a creature";
  EXPECT_TRUE(effectAtEach) << "the effect stands on each spawn point";
  ASSERT_NE(guard, nullptr);
  EXPECT_FLOAT_EQ(creatureHealth, 2.0f * guardHealth) << "the spawn script applied HealthFactor 2";
  ASSERT_GE(phase, FINISHING) << "no refill after the kill";
  // Two from the first fill plus one replacement; only the first kill had happened by then.
  EXPECT_EQ(spawnedAtRefill, 3u);
  EXPECT_EQ(removedAtRefill, 1u);
  EXPECT_TRUE(finalized);
  EXPECT_FALSE(enabledAfter);
  EXPECT_EQ(teamAtFinal, -1) << "the end script waits 0.1 s";
  EXPECT_EQ(phase, DONE) << "the end script never ran";
  // Only lines of error level or above count; warnings during the run are allowed.
  std::vector<std::string> errors;
  for (const Corvane::Test::CapturedLogLine& line : log.Lines())
    if (line.iLevel >= LOG_ERROR) errors.push_back(line.sText);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

}  // namespace

namespace {

// A spawner outside the scene: its attempts are made by the test alone.
CreatureSpawner* MakeSpawner(const Vector3& pos) {
  auto* spawner = dynamic_cast<CreatureSpawner*>(GetPluginByName("CreatureSpawner"));
  if (spawner) spawner->SetPos(pos);
  return spawner;
}

// Kills from the front of a copied list, as each kill shortens the spawner's own. A count above
// the number alive kills them all.
void KillCreatures(CreatureSpawner* spawner, size_t count) {
  const std::vector<Character*> creatures = spawner->GetCreatures();
  for (size_t i = 0; i < count && i < creatures.size(); ++i) creatures[i]->Kill();
}

// Everything happens within one callback once the map is ready, so no frame passes between steps
// and only the explicit calls to TrySpawn, SpawnCreature and Step drive these spawners.
TEST(CreatureSpawnerRun, LimitsTimerAndDistributions) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  Corvane::Test::ScopedLogCapture log;
  bool ran = false;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    ran = true;
    const Vector3 centre(20.0f, 0.0f, -24.0f);

    // Four at once, refill threshold 1 set afterwards: the fifth only after three have gone.
    CreatureSpawner* four = MakeSpawner(centre);
    EXPECT_NE(four, nullptr);
    if (!four) return false;
    SetProperty(Variant(int32_t(4)), four, "MaxCreaturesAtOnce");
    SetProperty(Variant(int32_t(1)), four, "MinSpawnedThreshold");
    std::vector<bool> attempts;
    // The third and fourth attempts succeed with two and three alive, already above the threshold
    // of 1. The threshold therefore holds spawning back only once the limit of 4 has been reached.
    for (int32_t i = 0; i < 6; ++i) attempts.push_back(four->TrySpawn(false));
    EXPECT_EQ(attempts, (std::vector<bool>{true, true, true, true, false, false}));
    EXPECT_EQ(four->GetCreatureCount(), 4u);
    KillCreatures(four, 2);
    EXPECT_FALSE(four->TrySpawn(false)) << "two alive is above the threshold";
    KillCreatures(four, 1);
    EXPECT_TRUE(four->TrySpawn(false)) << "one alive reaches the threshold";
    EXPECT_EQ(four->GetRemovedCount(), 3u);
    EXPECT_EQ(four->GetSpawnedCount(), 5u);
    four->Reset();
    EXPECT_EQ(four->GetSpawnedCount(), 0u);

    // The at-once setter also sets the threshold; scaling by players.
    CreatureSpawner* scaled = MakeSpawner(centre);
    // Set in the opposite order to the spawner above: the 1 is overwritten when the at-once limit
    // becomes 5.
    SetProperty(Variant(int32_t(1)), scaled, "MinSpawnedThreshold");
    SetProperty(Variant(int32_t(5)), scaled, "MaxCreaturesAtOnce");
    EXPECT_EQ(GetProperty(scaled, "MinSpawnedThreshold").ToInt(), 5);
    SetProperty(Variant(int32_t(3)), scaled, "MaxCreaturesToSpawn");
    SetProperty(Variant(0.5f), scaled, "MaxCreaturesMultiplier");
    SetProperty(Variant(0.5f), scaled, "MaxAtOnceMultiplier");
    // Each player beyond the first adds the multiplier's share of the base: 3 * (1 + 0.5 * 2) = 6
    // for three players, and 5 * (1 + 0.5 * 3) = 12.5 for four. The result is not rounded.
    EXPECT_FLOAT_EQ(scaled->GetMaxCreaturesToSpawn(3.0f), 6.0f);
    EXPECT_FLOAT_EQ(scaled->GetMaxCreaturesAtOnce(4.0f), 12.5f);
    SetProperty(Variant(int32_t(-1)), scaled, "MaxCreaturesAtOnce");
    EXPECT_FLOAT_EQ(scaled->GetMaxCreaturesAtOnce(3.0f), 6.0f) << "no at-once limit: the quota";

    // Quota 0: never an automatic spawn, a forced one still, and no finalising.
    CreatureSpawner* none = MakeSpawner(centre);
    SetProperty(Variant(int32_t(0)), none, "MaxCreaturesToSpawn");
    EXPECT_FALSE(none->TrySpawn(false));
    EXPECT_TRUE(none->SpawnCreature());
    EXPECT_EQ(none->GetCreatureCount(), 1u);
    KillCreatures(none, 1);
    EXPECT_FALSE(none->IsFinalized());

    // The timer: the first attempt a full period after Enabled, then one per period.
    CreatureSpawner* timed = MakeSpawner(centre);
    // The default period is one second, so the two half-second steps below reach it exactly on the
    // second.
    SetProperty(Variant(true), timed, "Enabled");
    timed->Step(0.5f);
    EXPECT_EQ(timed->GetCreatureCount(), 0u);
    timed->Step(0.5f);
    EXPECT_EQ(timed->GetCreatureCount(), 1u);
    KillCreatures(timed, 1);
    timed->Step(1.0f);
    EXPECT_EQ(timed->GetCreatureCount(), 1u) << "replaced within a period";
    // Switched off first so that enabling is a real change again; StartInmediately then preloads
    // the timer with a full period, one second in microseconds.
    SetProperty(Variant(false), timed, "Enabled");
    SetProperty(Variant(true), timed, "StartInmediately");
    SetProperty(Variant(true), timed, "Enabled");
    EXPECT_EQ(timed->GetSpawnTimer(), 1000000) << "the next update makes the attempt";

    // Granularity is stored as a perfect square; distributions onto the centre.
    CreatureSpawner* square = MakeSpawner(centre);
    // The square root is rounded down and squared again: 10 gives 3 and so 9, 20 gives 4 and so
    // 16, 3 gives 1.
    const float granularity[][2] = {{10.0f, 9.0f}, {16.0f, 16.0f}, {20.0f, 16.0f}, {3.0f, 1.0f}};
    for (const auto& row : granularity) {
      SetProperty(Variant(row[0]), square, "Granularity");
      EXPECT_FLOAT_EQ(GetProperty(square, "Granularity").ToFloat(), row[1]) << row[0];
    }
    // The last row above left Granularity at 1, hence the single cell.
    SetProperty(Variant("Square"), square, "DistributionType");
    const Vector3 onCentre = square->PickSpawnPosition();
    EXPECT_FLOAT_EQ(onCentre.x, centre.x) << "one cell: the centre";
    SetProperty(Variant(int32_t(16)), square, "Granularity");
    SetProperty(Variant(16.0f), square, "AreaSize");
    for (int32_t i = 0; i < 20; ++i) {
      const Vector3 p = square->PickSpawnPosition();
      // Cell centres lie at -1.5, -0.5, 0.5 and 1.5 from the middle, so adding 1.5 turns them into
      // the whole numbers 0 to 3.
      const float cx = p.x - centre.x + 1.5f, cz = p.z - centre.z + 1.5f;
      EXPECT_NEAR(cx, std::round(cx), 1e-4f) << "a cell centre of the 4 x 4 grid of 1 m cells";
      EXPECT_NEAR(cz, std::round(cz), 1e-4f);
    }
    SetProperty(Variant("Point"), square, "DistributionType");
    EXPECT_FLOAT_EQ(square->PickSpawnPosition().z, centre.z);
    const size_t errorsBefore = log.Lines().size();
    SetProperty(Variant(int32_t(7)), square, "DistributionType");
    EXPECT_EQ(square->GetDistributionType(), CreatureSpawner::POINT) << "out of range changes nothing";
    EXPECT_GT(log.Lines().size(), errorsBefore) << "and is logged";

    // Creatures still listed are unlinked before their spawner is deleted, so none keeps a pointer
    // to it.
    for (CreatureSpawner* spawner : {four, scaled, none, timed, square}) {
      spawner->Reset();
      for (Character* creature : spawner->GetCreatures()) creature->SetSpawner(nullptr);
      spawner->Delete();
    }
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  // Without this, a run that ended before the map was ready would skip every check in the callback
  // and still pass.
  EXPECT_TRUE(ran);
}

}  // namespace
