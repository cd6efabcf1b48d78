// Characters in the demo mission as wyx runs it (null device): the creature
// resources the start script imports, spawning and the game's registries,
// walking over the ground, being held by a crate and wading in the pool;
// registering players in their slots.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "CharacterWorld.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/ScriptHost.h"
#include "host/Waits.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Map.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "support/QuietCreatures.h"
#include "game/app/Game.h"
#include "game/app/Billboards.h"
#include "game/app/RendererTalvor.h"
#include "engine/resources/Actor.h"
#include "engine/ui/GUIBase.h"
#include <algorithm>
#include "game/characters/CharacterResource.h"
#include "game/characters/Player.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/mapobjects/Turret.h"

namespace SpawnTests {

using namespace Corvane;
using CorvaneTest::RunWorld;

namespace {

// Runs the whole game; body gets each frame in play until it answers false.
int32_t RunInPlay(const std::function<bool(Game*, uint64_t)>& body) {
  // 0 stands for "not in play yet". The first frame in play is stored here, and body is given
  // numbers counted from it, so its first call sees frame 0 however long the loading took.
  uint64_t start = 0;
  return RunWorld(
      [&](uint64_t frame) {
        Game* game = Game::Get();
        // Answering true while the map loads keeps the run going without calling body.
        if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
        if (!start) start = frame;
        return body(game, frame - start);
      },
      "+map demo");
}

// A null actor gives null, so the result of a refused spawn can be passed in without a check of
// its own.
Character* AsCharacter(GameActor* actor) { return dynamic_cast<Character*>(actor); }

}  // namespace

// Frame 0 looks up the creature types, spawns five creatures and copies what can be read at once.
// Frame 5 counts the registered ones, when the spawns have entered the scene. The checks use the
// copies after the run.
TEST(CharacterSpawning, TheDemoMissionImportsTheTypesAndSpawnsOnTheTerrain) {
  Corvane::Test::ScopedLogCapture log;
  size_t resources = 0;
  std::string firstName, turretName;
  // The gap starts huge and the flags below start at the wrong answer, so a spawn that fails or a
  // missing terrain cannot pass by default.
  float health = 0, yaw = 0, groundGap = 1e9f;
  bool saveable = true, turretIsTurret = false, idSet = false;
  size_t enemies = 0, characters = 0;
  std::set<std::string> names;
  const int32_t status = RunInPlay([&](Game* game, uint64_t frame) {
    // The script's and these spawns enter the scene with the next frames.
    if (frame == 5) {
      // The demo's creature spawner adds creatures of its own on its timer.
      auto own = [](const std::vector<GameActor*>& list) {
        size_t count = 0;
        for (GameActor* actor : list)
          if (Character* c = AsCharacter(actor); c && !c->GetSpawnerLink()) ++count;
        // Creatures linked to a spawner are left out, since their number depends on when the
        // spawner's timer fires.
        return count;
      };
      enemies = own(game->GetEnemies());
      characters = own(game->GetCharacters());
      return false;
    }
    if (frame != 0) return true;
    // The creature types run from 0 to 35, which gives the 36 resources expected below.
    for (int32_t i = 0; i < 36; ++i)
      if (gCharacterManager && gCharacterManager->FindType(i)) ++resources;
    GameActor* made = game->SpawnCreature(Vector2(5.0f, 5.0f), 90.0f, 5, 0, 0);
    Character* creature = AsCharacter(made);
    if (!creature) return false;
    // Copied into a string, since the creature does not outlive the run.
    firstName = creature->GetName().c_str();
    health = creature->GetHealth();
    yaw = creature->GetHeading();
    saveable = creature->IsSaveable();
    idSet = creature->GetNetworkID() != 0;
    Map* map = game->GetMap();
    // The height is compared with the terrain's at the same 5, 5 the creature was spawned at. It
    // is read before the creature has had time to move.
    if (map && map->GetTerrain()) groundGap = std::fabs(creature->GetPos().y - map->GetTerrain()->GetHeight(5, 5));
    // The last argument packs two numbers into one value, 2 in the upper 16 bits and 1 in the
    // lower.
    GameActor* turret = game->SpawnCreature(Vector2(0.0f, 4.0f), 0.0f, 22, 0, (2 << 16) | 1);
    turretIsTurret = dynamic_cast<Turret*>(turret) != nullptr;
    turretName = turret ? turret->GetName().c_str() : "";
    // The names go into a set, where equal ones collapse, so a size of 3 proves that all three
    // differ.
    for (int32_t i = 0; i < 3; ++i)
      if (GameActor* another = game->SpawnCreature(Vector2(float(i), 0.0f), 0.0f, 6, 0, 0))
        names.insert(another->GetName().c_str());
    return true;
  });
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_EQ(resources, 36u) << "one resource per creature type after the import";
  EXPECT_EQ(firstName.rfind("ZTemp/creature_", 0), 0u) << firstName;
  EXPECT_FLOAT_EQ(health, 100.0f);
  EXPECT_NEAR(yaw, 90.0f, 0.01f);
  EXPECT_FALSE(saveable) << "spawned creatures are never saved";
  EXPECT_TRUE(idSet);
  EXPECT_LT(groundGap, 1e-3f) << "the creature stands on the terrain";
  EXPECT_TRUE(turretIsTurret);
  EXPECT_EQ(turretName.rfind("ZTemp/turret_", 0), 0u) << turretName;
  EXPECT_EQ(names.size(), 3u) << "every spawned creature has a name of its own";
  // The scene's guard, the start script's six creatures, the ultra shot's
  // shooter and its three targets, and the five spawned here are enemies; the
  // local player is a character too.
  EXPECT_EQ(characters, 17u);
  // 1 guard + 6 from the script + 1 shooter + 3 targets + 5 spawned here = 16. The local player
  // makes the 17 characters above.
  EXPECT_EQ(enemies, 16u);
  std::vector<std::string> luaErrors;
  // Script errors do not stop the run, so they are searched for in the captured log.
  for (const std::string& line : log.Texts())
    if (line.find("LUA") != std::string::npos) luaErrors.push_back(line);
  EXPECT_TRUE(luaErrors.empty()) << "the demo's creature scripts run cleanly: " << ::testing::PrintToString(luaErrors);
}

// Tries each refusal in the first frame in play, from C++ and from script. A refused spawn gives
// null and the run goes on.
TEST(CharacterSpawning, BadSpawnsAndDropsAreRefused) {
  Corvane::Test::ScopedLogCapture log;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::string> failures;
  // Starts at -1 so that the 0 expected later must have been read from a real drop.
  float dropY = -1.0f;
  int32_t powerUp = -1, grenade = -1;
  RunInPlay([&](Game* game, uint64_t) {
    struct Case {
      Vector2 ground;
      float yaw;
      int32_t type;
    };
    // Each row is bad in one respect only: a NaN or infinite place, a NaN yaw, or a type just
    // outside 0 to 35. These five rows account for the five logged errors counted at the end.
    const Case cases[] = {{{nan, 0}, 0, 5}, {{0, inf}, 0, 5}, {{0, 0}, nan, 5}, {{0, 0}, 0, 36}, {{0, 0}, 0, -1}};
    for (const Case& c : cases)
      if (game->SpawnCreature(c.ground, c.yaw, c.type, 0, 0))
        failures.push_back("spawned type " + std::to_string(c.type));
    if (game->SpawnPickup(0, 15, 1, Vector2(0, 0), 0)) failures.push_back("item type 15");
    if (game->SpawnPickup(0, 1, 1, Vector2(nan, 0), 0)) failures.push_back("NaN drop");
    // Far off the level: the ray finds no ground.
    if (GameActor* drop = game->SpawnPickup(0, 1, 1, Vector2(900.0f, 900.0f), 0)) dropY = drop->GetPos().y;
    // The results are kept in script globals so that the loop below can fetch the objects by name.
    CorvaneTest::RunLine("DemoDrop1 = gGame.SpawnDrop(Vector3(900, 55, 900), 'PowerUp', 'ARMOR', 2)");
    CorvaneTest::RunLine("DemoDrop2 = gGame.SpawnDrop(Vector3(901, 0, 900), 'Grenade', 'Burn/1_Throwable')");
    for (const char* global : {"DemoDrop1", "DemoDrop2"}) {
      Variant value;
      ScriptManager::Get()->Evaluate(value, global, nullptr);
      // A script value that holds no object, or an object of another class, gives null here and is
      // reported as a missing pick-up.
      auto* pickup = dynamic_cast<PickupeableActor*>(value.ToObject());
      if (!pickup) {
        failures.push_back(std::string(global) + " made no pick-up");
        continue;
      }
      // The item type tells which field the weapon name was turned into: 8 fills the power-up type
      // and 9 the grenade type.
      if (pickup->GetItemType() == 8) powerUp = pickup->GetPowerUpType();
      if (pickup->GetItemType() == 9) grenade = pickup->GetGrenadeType();
      if (pickup->GetWeaponType() != 0) failures.push_back(std::string(global) + " set its weapon type too");
      // The scripts asked for heights 55 and 0. Both must end at 0, so the height given is not
      // what places a drop where no ground is found.
      if (pickup->GetPos().y != 0.0f) failures.push_back("a drop off the level is not at height 0");
    }
    return false;
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(dropY, 0.0f);
  EXPECT_EQ(powerUp, 8) << "item 8 reads the weapon as a power-up name";
  EXPECT_EQ(grenade, 1) << "item 9 reads the weapon as a grenade name";
  EXPECT_EQ(log.CountContaining("Game::SpawnCreature->ERROR"), 5u);
}

// Adds three characters to the end of the enemy list and takes them out again, trying one double
// registration and one double removal on the way. Each of the two mistakes should be logged once.
TEST(CharacterSpawning, RegistriesWarnOnceAndRemoveBySwapping) {
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  std::vector<GameActor*> after;
  std::vector<GameActor*> made;
  RunInPlay([&](Game* game, uint64_t) {
    // Made directly and not spawned, so they are not in the enemy list until the test registers
    // them.
    for (int32_t i = 0; i < 3; ++i) made.push_back(dynamic_cast<GameActor*>(GetPluginByName("Character")));
    // A copy from before the registrations. Its size marks where the test's own entries begin.
    const std::vector<GameActor*> before = game->GetEnemies();
    for (GameActor* actor : made) EXPECT_TRUE(game->RegisterEnemy(actor));
    EXPECT_FALSE(game->RegisterEnemy(made[1]));
    // The tail is now 0, 1, 2. Removing 0 moves the last one into its place and leaves 2, 1, so
    // the order of the list is not kept.
    game->UnregisterEnemy(made[0]);
    const std::vector<GameActor*> now = game->GetEnemies();
    // Skips the mission's own enemies. The swap happened within the tail, so they still fill the
    // first before.size() places.
    after.assign(now.begin() + static_cast<std::ptrdiff_t>(before.size()), now.end());
    game->UnregisterEnemy(made[1]);
    game->UnregisterEnemy(made[2]);
    // The second removal of the same actor is deliberate: it has to be skipped with a warning.
    game->UnregisterEnemy(made[2]);
    // Deleted only after they have left the list, which holds plain pointers to them.
    for (GameActor* actor : made) actor->Delete();
    return false;
  });
  // Stops the test before made[1] and made[2] are read if the run ended without creating them.
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(after, (std::vector<GameActor*>{made[2], made[1]})) << "the last takes the removed one's place";
  EXPECT_EQ(log.CountContaining("Instance already registered from active enemies set. Skipping."), 1u);
  EXPECT_EQ(log.CountContaining("Unregistered instance in active enemies set. Skipping removal."), 1u);
}

// One run watches three creatures at once: the walker's distance over time, the blocked one's
// stuck time and whether the wader gets into the water. It ends when all three have shown their
// result or the time is up.
TEST(CharacterMovement, ACreatureWalksItsSpeedIsHeldByACrateAndWadesInThePool) {
  Character* walker = nullptr;
  Character* blocked = nullptr;
  Character* wader = nullptr;
  Vector3 from;
  uint64_t fromLife = 0;
  float covered = 0, seconds = 0, speed = 0, stuck = 0;
  bool wading = false;
  enum { SPAWN, SETTLE, WALK, DONE } phase = SPAWN;
  // The game runs on a fixed step, one physics step a frame: the position the
  // physics world gives and the creature's lifetime then advance together,
  // whatever the machine's load (measured frames drop or carry physics time).
  Application::SetFixedFrameStep(33334);
  RunInPlay([&](Game* game, uint64_t frame) {
    if (phase == SPAWN) {
      walker = AsCharacter(game->SpawnCreature(Vector2(-8.0f, 10.0f), 90.0f, 5, 0, 0));
      blocked = AsCharacter(game->SpawnCreature(Vector2(2.5f, 3.0f), 90.0f, 5, 0, 0));
      wader = AsCharacter(game->SpawnCreature(Vector2(4.6f, 14.0f), 90.0f, 5, 0, 0));
      if (!walker || !blocked || !wader) return false;
      // Held by the test, since the pointers are used over many frames and released after the run.
      for (Character* c : {walker, blocked, wader}) c->AddRef();
      phase = SETTLE;
      return true;
    }
    // Wait until the three have entered the scene and hold their physics characters.
    for (Character* c : {walker, blocked, wader})
      if (!c->IsInScene() || !c->GetPhysicBody()) return true;
    // Without an AI type their controllers leave the move vectors to the test.
    for (Character* c : {walker, blocked, wader}) SetProperty(Variant(int32_t(0)), c, "AIType");
    // Set again on each frame, so the three keep heading along +x whatever happened to the
    // direction since.
    for (Character* c : {walker, blocked, wader}) c->GetRunner().MoveDirection = Vector2(1.0f, 0.0f);
    blocked->GetRunner().RequestAction(Character::ACTION_MOVE);
    // Latched, since the wader keeps walking and may leave the pool before the other two are done.
    wading = wading || wader->IsWading();
    if (phase == SETTLE) {
      // The first 0.3 s are not measured, so that entering the scene and settling on the ground do
      // not count as walking.
      if (walker->GetLifeTime() < 300000) return true;
      from = walker->GetPos();
      fromLife = walker->GetLifeTime();
      phase = WALK;
      return true;
    }
    // Time comes from the walker's own lifetime in microseconds, which advances with the fixed
    // step, and not from a clock on the wall.
    seconds = float(walker->GetLifeTime() - fromLife) * 1e-6f;
    // Only x and z count. A change of height along the terrain is not distance walked.
    covered = std::sqrt((walker->GetPos().x - from.x) * (walker->GetPos().x - from.x) +
                        (walker->GetPos().z - from.z) * (walker->GetPos().z - from.z));
    speed = walker->GetSpeed();
    // Keeps the highest value seen, so a creature that comes free again still counts as having
    // been stuck.
    stuck = std::max(stuck, blocked->GetStuckTime());
    // Goes on while any of the three is outstanding, for at most 10 s. Giving up leaves the phase
    // at WALK, which the first check after the run reports.
    if (seconds < 1.0f || stuck <= 0.5f || !wading) return seconds < 10.0f;
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(phase, DONE);
  // The speed check divides by this, so a run that never reached the measurement stops here.
  ASSERT_GT(seconds, 0.0f);
  EXPECT_NEAR(covered / seconds, speed, 0.05f * speed) << covered << " in " << seconds << " s";
  EXPECT_GT(stuck, 0.5f) << "a creature held by the crate is stuck";
  EXPECT_TRUE(wading) << "a creature walking in the pool wades";
  for (Character* c : {walker, blocked, wader})
    if (c) c->Release();
}

// Each step changes something and the next one, at least a frame later, reads the effect, because
// the health bar and the removals are handled by the game's own updates in between.
TEST(CharacterLifeCycle, HealthBarChildSlotsAndLeavingTheScene) {
  bool barShown = false, barInRenderer = false, barGone = false, showOff = false;
  bool firstChildRemoved = false, secondChildKept = false, leftLists = false;
  Character* creature = nullptr;
  Entity* first = nullptr;
  Entity* second = nullptr;
  int32_t step = 0;
  RunInPlay([&](Game* game, uint64_t) {
    RendererTalvor* renderer = RendererTalvor::Get();
    // A null widget counts as not in the renderer, so barInRenderer is true only for a bar that
    // exists.
    auto inRenderer = [&](GUIBase* widget) {
      if (!renderer || !widget) return false;
      for (const RendererTalvor::WorldWidget& record : renderer->GetWorldWidgets())
        if (record.widget == widget) return true;
      return false;
    };
    switch (step) {
      case 0:
        creature = AsCharacter(game->SpawnCreature(Vector2(6.0f, 6.0f), 0.0f, 5, 0, 0));
        if (!creature) return false;
        creature->AddRef();
        first = SceneManager::Get()->Create<Actor>("child-one");
        second = SceneManager::Get()->Create<Actor>("child-two");
        ++step;
        return true;
      case 1:
        // All three have to be in the scene before the children are attached, so that the removal
        // of the first one can be observed.
        if (!creature->IsInScene() || !first->IsInScene() || !second->IsInScene()) return true;
        SetProperty(Variant(true), creature, "ShowHealth");
        {
          Variant result;
          // The first argument is the child slot and the second the entity. Both calls use slot 2,
          // so the second has to push the first child out.
          Variant args[2] = {Variant(int32_t(2)), Variant(static_cast<Scriptable*>(first))};
          creature->SetChildFN(&result, 2, args);
          args[1] = Variant(static_cast<Scriptable*>(second));
          creature->SetChildFN(&result, 2, args);
        }
        ++step;
        return true;
      case 2:
        barShown = creature->GetHealthWidget() != nullptr;
        barInRenderer = inRenderer(creature->GetHealthWidget());
        // Accepts a child that is marked as removed as well as one that has already left, since
        // the removal may not be finished yet.
        firstChildRemoved = first->IsRemoved() || !first->IsInScene();
        // Checks the pointer itself: the slot must hold the second child and not have been emptied
        // along with the first.
        secondChildKept = creature->GetChild(2) == second;
        // Health 0 should switch ShowHealth off and take the bar away by the next step.
        SetProperty(Variant(0.0f), creature, "Health");
        ++step;
        return true;
      case 3:
        showOff = !creature->GetShowHealth();
        barGone = creature->GetHealthWidget() == nullptr;
        SceneManager::Get()->Remove(creature);
        ++step;
        return true;
      default: {
        // The removal is carried out later, so the lists are read only once the creature has
        // really left.
        if (creature->IsInScene()) return true;
        const auto all = game->GetCharacters();
        const auto enemies = game->GetEnemies();
        // It has to be missing from both lists, since a spawned creature is entered among the
        // characters and the enemies.
        leftLists = std::find(all.begin(), all.end(), creature) == all.end() &&
                    std::find(enemies.begin(), enemies.end(), creature) == enemies.end();
        return false;
      }
    }
  });
  EXPECT_TRUE(barShown);
  EXPECT_TRUE(barInRenderer) << "the bar hangs over the creature in the game renderer";
  EXPECT_TRUE(firstChildRemoved) << "a new child in the slot removes the old one";
  EXPECT_TRUE(secondChildKept);
  EXPECT_TRUE(showOff) << "a dead creature's bar is switched off";
  EXPECT_TRUE(barGone);
  EXPECT_TRUE(leftLists) << "a creature that leaves the scene leaves the game's lists";
  // Null when the spawn failed, as the test then ended before taking its reference.
  if (creature) creature->Release();
}

// Places a hostage and a player character close together, makes both open to interaction and waits
// for the hostage to request action 28. The turret only serves the comparison of physics bodies.
TEST(CharacterLifeCycle, AHostagePairsOnceWithAPlayerInReachAndBodiesByType) {
  Character* hostage = nullptr;
  Character* player = nullptr;
  Character* turret = nullptr;
  uint32_t carriedBy = 0, playerId = 0;
  bool requested = false, hostageFree = true, playerFree = true, turretBodiless = false, zombieBody = false;
  int32_t step = 0;
  bool outOfTime = false;
  CorvaneTest::WaitLimit limit(std::chrono::seconds(20));
  RunInPlay([&](Game* game, uint64_t) {
    switch (step) {
      case 0:
        hostage = AsCharacter(game->SpawnCreature(Vector2(10.0f, 10.0f), 0.0f, 4, 0, 0));
        // 1.9 units from the hostage at x = 10, just inside the MeleeRange of 2 given to it below.
        player = AsCharacter(game->SpawnCreature(Vector2(11.9f, 10.0f), 0.0f, 0, 0, 0));
        turret = AsCharacter(game->SpawnCreature(Vector2(-10.0f, 10.0f), 0.0f, 22, 0, 0));
        if (!hostage || !player || !turret) return false;
        for (Character* c : {hostage, player, turret}) c->AddRef();
        ++step;
        return true;
      case 1: {
        if (!hostage->IsInScene() || !player->IsInScene() || !turret->IsInScene()) return true;
        // Read once all three are in the scene, since a missing body means something only after
        // that.
        turretBodiless = turret->GetPhysicBody() == nullptr;
        zombieBody = player->GetPhysicBody() != nullptr;
        SetProperty(Variant(true), hostage, "Interactuable");
        SetProperty(Variant(true), player, "Interactuable");
        SetProperty(Variant(2.0f), hostage, "MeleeRange");
        // The player's character stands in slot 0.
        PlayerSlot& slot = game->GetSlot(0);
        // The slot owns a reference to its character, so the old one is released and the new one
        // gets a reference for the slot, separate from the test's own.
        if (slot.pCharacter) slot.pCharacter->Release();
        player->AddRef();
        slot.pCharacter = player;
        ++step;
        return true;
      }
      default:
        // The request lives until the hostage's next tick takes it.
        if (hostage->GetRunner().IsRequested(28)) {
          requested = true;
          // The first parameter names the carrier. It is compared with the player's network id
          // after the run.
          hostage->GetRunner().GetRequestParams(28, &carriedBy, nullptr);
        }
        // Read on each frame, so the values kept come from the frame the request was seen. Both
        // must be taken then, or another hostage or player could pair with them.
        hostageFree = hostage->IsInteractuable();
        playerFree = player->IsInteractuable();
        playerId = static_cast<uint32_t>(player->GetNetworkID());
        if (requested) return false;
        // Ends the run after 20 s, so a hostage that does not ask makes the test fail and not
        // hang.
        outOfTime = !limit.Waiting("the hostage to ask to be carried");
        return !outOfTime;
    }
  });
  EXPECT_FALSE(outOfTime);
  EXPECT_TRUE(turretBodiless) << "a turret gets no physic body of its own";
  EXPECT_TRUE(zombieBody) << "other creatures get the body \"Player\"";
  EXPECT_TRUE(requested) << "the hostage asks to be carried";
  // Read while the run lasted: its end freed the characters.
  EXPECT_EQ(carriedBy, playerId);
  EXPECT_FALSE(hostageFree);
  EXPECT_FALSE(playerFree);
  for (Character* c : {hostage, player, turret})
    if (c) c->Release();
}

// Registers a player in slot 2, checks the slot and the lookups, and then tries bad values and
// zero lives on the free slot 3. It all happens within one frame.
TEST(PlayerSlots, RegisteringFillsTheSlotSpawnsItsPlayerAndBadValuesAreRefused) {
  Corvane::Test::ScopedLogCapture log;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::string> failures;
  int32_t id = 0, playerId = -1, typeOfSlot2 = -1, team = -1, count = 0, device = -1;
  bool targetRefused = false;
  bool isPlayer = false, localStays = false, noLivesSpawnsNothing = false, foundById = false, unknownId = false;
  int32_t slotIndex = -1, nullIndex = 0;
  std::vector<int32_t> teamIndices;
  uint8_t livesAfterZero = 99;
  RunInPlay([&](Game* game, uint64_t) {
    // Remembers who stands in slot 0, so that the test can show that filling slot 2 leaves the
    // local player alone.
    PlayerSlot* const local = game->GetSlot(0).pCharacter ? &game->GetSlot(0) : nullptr;
    PluginNode* const localCharacter = local ? local->GetCharacter() : nullptr;
    // A negative type takes the slot index's; in Coop every team is 1.
    id = game->RegisterPlayer(2, -1, 0, 2, 0, Vector3(3.0f, 0.0f, 3.0f), 3, 0, PeerGuid());
    PlayerSlot& slot = game->GetSlot(2);
    auto* player = dynamic_cast<Player*>(slot.GetCharacter());
    isPlayer = player && player->IsPlayer();
    // A target with a NaN is refused and the last one kept.
    if (player) {
      // A good target is set first so that there is something to keep. After the refused NaN the z
      // of 3 must still be there.
      player->SetTargetPos(Vector3(1.0f, 2.0f, 3.0f));
      targetRefused = !player->SetTargetPos(Vector3(nan, 0.0f, 0.0f)) && player->GetTargetPos().z == 3.0f;
    }
    playerId = player ? player->GetNetworkID() : -1;
    device = player ? player->GetInputDevice() : -1;
    // The type was given as -1, so the slot's own index 2 is expected here.
    typeOfSlot2 = slot.uCreatureType;
    team = slot.iTeam;
    count = game->GetPlayerCount();
    localStays = localCharacter && game->GetSlot(0).GetCharacter() == localCharacter;
    slotIndex = game->GetPlayerIndex(player);
    nullIndex = game->GetPlayerIndex(nullptr);
    foundById = game->FindPlayerSlotByNetworkID(id) == &slot;
    unknownId = game->FindPlayerSlotByNetworkID(987654) == nullptr;
    // Free slots count too: teams {1, 1, 2, 1} give 0, 1, 0, 2.
    int8_t saved[4];
    // Slot 3 is the third with team 1 and gets index 2, while slot 2 is the first with team 2 and
    // gets 0.
    const int8_t teams[4] = {1, 1, 2, 1};
    for (int32_t i = 0; i < 4; ++i) {
      saved[i] = game->GetSlot(i).iTeam;
      game->GetSlot(i).iTeam = teams[i];
    }
    for (int32_t i = 0; i < 4; ++i) teamIndices.push_back(game->GetPlayerTeamIndex(i));
    // The real teams are put back before anything else runs, since the registrations below work on
    // the same slots.
    for (int32_t i = 0; i < 4; ++i) game->GetSlot(i).iTeam = saved[i];
    struct Case {
      const char* name;
      int32_t slot, type, lives;
      Vector3 position;
    };
    // Each row has one bad value. 256 is the first number of lives that does not fit into eight
    // bits: cut down, it would read 0.
    const Case refused[] = {{"slot 4", 4, 0, 3, {0, 0, 0}},
                            {"creature type 36", 3, 36, 3, {0, 0, 0}},
                            {"NaN position", 3, 0, 3, {nan, 0, 0}},
                            {"256 lives", 3, 0, 256, {0, 0, 0}}};
    for (const Case& c : refused)
      if (game->RegisterPlayer(c.slot, c.type, 4, 1, 0, c.position, c.lives, 0, PeerGuid()) != 0)
        failures.push_back(c.name);
    // A refusal has to come before anything is written, so slot 3 must still be free after all
    // four.
    if (game->GetSlot(3).IsOccupied()) failures.push_back("a refused registration filled slot 3");
    // Zero lives is not an error: the slot is filled in, but no player is spawned and the result
    // is 0. The log therefore shows four errors and not five.
    noLivesSpawnsNothing = game->RegisterPlayer(3, 1, 4, 1, 0, Vector3(), 0, 0, PeerGuid()) == 0 &&
                           game->GetSlot(3).GetCharacter() == nullptr;
    livesAfterZero = game->GetSlot(3).uLives;
    return false;
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_NE(id, 0);
  EXPECT_TRUE(isPlayer) << "slot 2 holds a Player";
  EXPECT_TRUE(targetRefused) << "SetTargetPos refuses a NaN";
  EXPECT_EQ(playerId, id) << "the returned id is the player's network id";
  EXPECT_EQ(device, 0) << "the slot's input device drives it";
  EXPECT_EQ(typeOfSlot2, 2) << "creature type -1 in slot 2 gives type 2";
  EXPECT_EQ(team, 1) << "every team is 1 in Coop";
  EXPECT_EQ(count, 2) << "the local player and slot 2";
  EXPECT_TRUE(localStays) << "the local player is left as it was";
  EXPECT_EQ(slotIndex, 2);
  EXPECT_EQ(nullIndex, -1);
  EXPECT_TRUE(foundById);
  EXPECT_TRUE(unknownId);
  EXPECT_EQ(teamIndices, (std::vector<int32_t>{0, 1, 0, 2}));
  EXPECT_TRUE(noLivesSpawnsNothing);
  EXPECT_EQ(livesAfterZero, 0);
  EXPECT_EQ(log.CountContaining("Game::RegisterPlayer->ERROR"), 4u);
  EXPECT_EQ(log.CountContaining("Player::SetTargetPos->ERROR"), 1u);
}

// With the local player in the mission, a creature of an attacking AI type
// takes it as its target and walks to it; one whose AI type is then set to
// None holds still.
TEST(PlayerSlots, AnAttackingCreatureWalksToTheEnemyPlayer) {
  // Both creatures are spawned alike and differ in aiOff only, so the one that holds still shows
  // that the walking comes from the AI type.
  struct Case {
    const char* name;
    bool aiOff;
    Character* creature;
    Vector3 start;
  };
  Case cases[] = {{"attacking", false, nullptr, {}}, {"AI type None", true, nullptr, {}}};
  PluginNode* playerNode = nullptr;
  Vector3 playerAt;
  // closest keeps a minimum and starts huge, drift keeps a maximum and starts at 0. A creature
  // that walks away and returns still shows its drift.
  float closest[2] = {1e9f, 1e9f}, drift[2] = {0.0f, 0.0f};
  bool started = false;
  RunInPlay([&](Game* game, uint64_t) {
    auto* player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
    if (!player) return false;
    // Compared with null after the run and not dereferenced, so it needs no reference.
    playerNode = player;
    // The demo's own creatures would shoot the player and push it away: they stand by.
    CorvaneTest::HoldCreatures(game, cases[0].creature, cases[1].creature);
    if (!cases[0].creature) {
      // 10 units from the player, on open ground by the mission's start point.
      const Vector3 at = player->GetPos();
      // The offsets -6 or +6 in x and 8 in z each put a creature 10 units from the player, since
      // 36 + 64 = 100.
      for (int32_t i = 0; i < 2; ++i) {
        cases[i].creature = dynamic_cast<Character*>(
            game->SpawnCreature(Vector2(at.x + (i == 0 ? -6.0f : 6.0f), at.z + 8.0f), 0.0f, 5, 0, 0));
        if (!cases[i].creature) return false;
        cases[i].creature->AddRef();
      }
      return true;
    }
    for (const Case& c : cases)
      if (!c.creature->IsInScene()) return true;
    // Done once, on the first frame both are in the scene. The start is taken just as the AI is
    // switched off, so a move made before that does not count as drift.
    if (!started) {
      started = true;
      for (Case& c : cases) {
        c.start = c.creature->GetPos();
        if (c.aiOff) SetProperty(Variant(int32_t(0)), c.creature, "AIType");
      }
    }
    playerAt = player->GetPos();
    for (int32_t i = 0; i < 2; ++i) {
      const Vector3 p = cases[i].creature->GetPos();
      // Measured on the ground plane. A difference in height between creature and player does not
      // keep them apart.
      closest[i] = std::min(closest[i], std::hypot(p.x - playerAt.x, p.z - playerAt.z));
      drift[i] = std::max(drift[i], std::hypot(p.x - cases[i].start.x, p.z - cases[i].start.z));
    }
    // 8 s of its life at most.
    return closest[0] > 2.0f && cases[0].creature->GetLifeTime() < 8000000u;
  });
  ASSERT_NE(playerNode, nullptr) << "the local player stands in the mission";
  EXPECT_LT(closest[0], 2.0f) << cases[0].name << ": it closes in on the player";
  EXPECT_LT(drift[1], 0.1f) << cases[1].name << ": it holds still";
  for (Case& c : cases)
    if (c.creature) c.creature->Release();
}

// The local player's death takes a life; with lives left the next frames
// respawn it in slot 0 at the start checkpoint (no creature stands near it),
// with none the mission ends.
TEST(PlayerSlots, TheLocalPlayerRespawnsWhileItHasLivesAndTheMissionEndsWithout) {
  // The slot's lives are set by hand before each death, so the outcome depends on the number
  // written here and not on how the mission was set up.
  enum { FIRST_DEATH, RESPAWNING, LAST_DEATH, ENDING } phase = FIRST_DEATH;
  Player* first = nullptr;
  Player* second = nullptr;
  int32_t firstId = 0, secondId = 0, livesAfterRespawn = -1, localIdAfter = 0;
  Vector3 checkpoint, respawnedAt;
  float checkpointRadius = 0.0f;
  bool ended = false;
  RunWorld(
      [&](uint64_t) {
        Game* game = Game::Get();
        if (!game) return true;
        // Has to come before the check for GS_GAME below: ending the mission leaves that state,
        // and the callback would otherwise wait for ever.
        if (phase == ENDING) {
          ended = game->GetState() == GS_MENU;
          return !ended;
        }
        if (game->GetState() != GS_GAME || !game->IsMapReady()) return true;
        auto* player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
        if (phase == FIRST_DEATH) {
          if (!player || !player->IsInScene()) return true;
          first = player;
          // The reference also keeps the old player's address from being used again, so comparing
          // the new player with first stays valid.
          first->AddRef();
          firstId = player->GetNetworkID();
          game->GetSlot(0).uLives = 2;
          // Without a start point the radius stays 0, and the assertion after the run reports that
          // before the distance is judged.
          if (Corvane::Entity* start = Corvane::SceneManager::Get()->GetCurrentScene()->Find("startPoint")) {
            checkpoint = start->GetPos();
            checkpointRadius = Corvane::GetProperty(start, "Radius").ToFloat();
          }
          // The death is triggered directly, without any damage. It should take one of the two
          // lives and leave 1.
          player->OnDie();
          phase = RESPAWNING;
          return true;
        }
        if (phase == RESPAWNING) {
          // The slot may be empty for a while or still hold the dead player. Only another player
          // counts as the respawn.
          if (!player || player == first) return true;
          second = player;
          second->AddRef();
          secondId = player->GetNetworkID();
          localIdAfter = game->GetLocalPlayerId();
          livesAfterRespawn = game->GetSlot(0).uLives;
          respawnedAt = player->GetPos();
          phase = LAST_DEATH;
          return true;
        }
        // The respawned player is not killed before it has entered the scene, just as the first
        // one was not.
        if (!player->IsInScene()) return true;
        // One life is left, so this death takes the last and nothing is respawned.
        game->GetSlot(0).uLives = 1;
        player->OnDie();
        phase = ENDING;
        return true;
      },
      "+map demo");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr) << "the player came back";
  EXPECT_NE(secondId, firstId) << "under a new network id";
  EXPECT_EQ(localIdAfter, secondId) << "which is the local player's";
  EXPECT_EQ(livesAfterRespawn, 1) << "the death took one of two lives";
  ASSERT_GT(checkpointRadius, 0.0f) << "the demo's start checkpoint";
  // A round checkpoint's points are drawn in the square around it.
  EXPECT_LE(std::max(std::fabs(respawnedAt.x - checkpoint.x), std::fabs(respawnedAt.z - checkpoint.z)),
            checkpointRadius + 0.05f)
      << "at the start checkpoint";
  EXPECT_TRUE(ended) << "the last life lost ends the mission";
  for (Player* p : {first, second})
    if (p) p->Release();
}

// The script side of the slots: with slots 0 and 2 occupied GetPlayers gives
// two entries, the local player and slot 1's nothing; AddPlayer then fills
// slot 1, the first free one; the party lies among the players.
TEST(PlayerSlots, ScriptsSeeThePlayersTheLocalPlayerAndTheParty) {
  // The first frame fills the slots and asks the script for the players before and after
  // AddPlayer. The frames after it compare the party's position with the characters' extent.
  Corvane::Test::ScopedLogCapture log;
  std::string players, afterAdd, local, localName;
  int32_t added = -1, count = -1;
  bool partyAmong = false;
  int32_t frames = 0;
  RunInPlay([&](Game* game, uint64_t) {
    IScriptHost* host = GetScriptHost();
    auto* player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
    if (!host || !player) return false;
    auto eval = [&](const char* text) {
      Variant value;
      host->Evaluate(value, text, nullptr);
      return value;
    };
    // Builds one string from the player table: a name or '-' for each entry, followed by ';'. With
    // slots 0 and 2 taken the count is 2, so the loop reads slots 0 and 1 and gives a name and
    // then '-'.
    const char* describe =
        "(function() local t = gGame.GetPlayers(); local s = ''; for i = 1, gGame.GetPlayersCount() do "
        "local p = t[i]; s = s .. ((type(p) == 'table' or type(p) == 'userdata') and p.Name or '-') .. ';' end "
        "return s end)()";
    if (frames++ == 0) {
      // Slot 2 is taken on purpose and slot 1 left free, so that there is a gap for GetPlayers to
      // show and for AddPlayer to fill.
      game->RegisterPlayer(2, 1, 4, 1, 0, Vector3(4.0f, 0.0f, 4.0f), 3, 0, PeerGuid());
      players = eval(describe).ToStdString();
      added = eval("gGame.AddPlayer(4, 3)").ToInt();
      // With three players the loop reaches slot 2 as well, and no '-' may be left.
      afterAdd = eval(describe).ToStdString();
      count = eval("gGame.GetPlayersCount()").ToInt();
      local = eval("gGame.GetLocalPlayer().Name").ToStdString();
      localName = player->GetName().c_str();
      return true;
    }
    // The party record is updated with the next GAME step.
    const Vector3 party = eval("gGame.GetPartyPos()").ToVector3();
    // The limits start the wrong way round, so the first character found sets both ends.
    float lowX = 1e9f, highX = -1e9f, lowZ = 1e9f, highZ = -1e9f;
    for (int32_t i = 0; i < 4; ++i)
      if (auto* c = dynamic_cast<Character*>(game->GetSlot(i).GetCharacter())) {
        lowX = std::min(lowX, c->GetPos().x), highX = std::max(highX, c->GetPos().x);
        lowZ = std::min(lowZ, c->GetPos().z), highZ = std::max(highZ, c->GetPos().z);
      }
    // Written again on each frame, so the last one decides. The 0.01 allows for rounding and for a
    // party standing on one line.
    partyAmong = party.x >= lowX - 0.01f && party.x <= highX + 0.01f && party.z >= lowZ - 0.01f &&
                 party.z <= highZ + 0.01f && game->GetParty().bValid;
    // The counter has already been raised here, so the run ends with the fifth call, after four
    // looks at the party.
    return frames < 5;
  });
  EXPECT_EQ(players, localName + ";-;") << "slot 0's player, then slot 1's nothing";
  EXPECT_NE(added, 0) << "AddPlayer fills the first free slot";
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::count(afterAdd.begin(), afterAdd.end(), '-'), 0) << afterAdd;
  EXPECT_EQ(local, localName);
  EXPECT_TRUE(partyAmong);
}

// The local slot's counters: kills at 10, 11 and 12.5 s run a combo of 2 that,
// once its window has passed, scores 2 x 2 x ComboPointsFactor (10); another
// slot's kills are not counted here; an ultra charge of 95 + 10 stops at 100.
TEST(PlayerSlots, KillsRunCombosThatScoreAndTheUltraChargeStopsAtAHundred) {
  // These start at -1, which no counter reaches, so a value that was not read fails its check.
  int32_t kills = -1, combo = -1, shown = -1, scoreBefore = -1, scoreAfter = -1, comboAfter = -1;
  int32_t otherKills = -1;
  uint64_t first = 0;
  float charge = -1.0f, chargeAgain = -1.0f;
  int32_t texts = -1, textsAgain = -1;
  std::string ready;
  RendererTalvor::FloatingText shadow, blue;
  Vector3 at;
  RunInPlay([&](Game* game, uint64_t) {
    PlayerSlot& slot = game->GetSlot(game->GetLocalSlotIndex());
    if (!slot.GetCharacter()) return true;
    // The mission may already have counted something for this slot, so the counters and kill times
    // start from zero.
    slot.iKills = slot.iCombo = slot.iScore = 0;
    slot.uLastKillTime = slot.uFirstKillTime = 0;
    for (uint64_t at : {10000000u, 11000000u, 12500000u}) {
      // The match time is set by hand before each kill, so the gaps are exactly 1 s and 1.5 s. The
      // first kill opens the combo and the two after it raise it to 2.
      game->SetMatchTime(at);
      slot.AddKill();
    }
    kills = slot.iKills;
    combo = slot.iCombo;
    shown = slot.iShownCombo;
    first = slot.uFirstKillTime;
    // 15 s is 2.5 s after the last kill, and the combo must still be open. At 15.6 s it is 3.1 s,
    // and finishing it scores 2 x 2 x 10 = 40.
    game->SetMatchTime(15000000u);
    slot.FinishCombo();
    scoreBefore = slot.iScore;
    game->SetMatchTime(15600000u);
    slot.FinishCombo();
    scoreAfter = slot.iScore;
    comboAfter = slot.iCombo;
    game->RegisterPlayer(2, 1, 4, 1, 0, Vector3(4.0f, 0.0f, 4.0f), 3, 0, PeerGuid());
    game->GetSlot(2).AddKill();
    otherKills = game->GetSlot(2).iKills;
    // 95 + 10 says the ready text twice (a black shadow under the blue) and
    // stops at 100; 100 + 10 says nothing more.
    RendererTalvor* renderer = RendererTalvor::Get();
    ready = GetBillboardText("UltraAttackReady");
    // Reads the renderer's list afresh on each call and returns copies of the matching texts in
    // their order, so a result stays valid when more texts are added.
    auto readyTexts = [&] {
      std::vector<RendererTalvor::FloatingText> out;
      if (renderer)
        for (const RendererTalvor::FloatingText& t : renderer->GetFloatingTexts())
          if (t.text == ready) out.push_back(t);
      return out;
    };
    // Texts of the same wording that were already there are counted first, so only new ones are
    // judged.
    const size_t before = readyTexts().size();
    slot.fUltraCharge = 95.0f;
    slot.AddUltraCharge(10.0f);
    charge = slot.fUltraCharge;
    const std::vector<RendererTalvor::FloatingText> shown = readyTexts();
    // Guards the two indexes below. With fewer texts both copies keep their defaults and the
    // checks on them fail.
    if (shown.size() >= before + 2) {
      shadow = shown[before];
      blue = shown[before + 1];
    }
    texts = static_cast<int32_t>(shown.size() - before);
    // The character's own position, from which the offsets of the two texts are measured.
    at = dynamic_cast<Character*>(slot.GetCharacter())->GetPos();
    // The charge is already at 100, so this must change neither the number nor the count of texts.
    slot.AddUltraCharge(10.0f);
    textsAgain = static_cast<int32_t>(readyTexts().size() - before);
    chargeAgain = slot.fUltraCharge;
    return false;
  });
  EXPECT_NE(ready, "UltraAttackReady") << "the translated text, not its key";
  EXPECT_EQ(texts, 2);
  EXPECT_EQ(textsAgain, 2) << "a full charge says nothing more";
  EXPECT_FLOAT_EQ(chargeAgain, 100.0f);
  EXPECT_EQ(shadow.colour.x, 0.0f);
  EXPECT_EQ(shadow.colour.w, 1.0f);
  // The shadow lies 0.1 lower than the blue text, at 1.9 against 2.0 above the character, and 0.1
  // to the side.
  EXPECT_NEAR(shadow.position.y - at.y, 1.9f, 1e-4f);
  EXPECT_NEAR(shadow.position.x - at.x, 0.1f, 1e-4f);
  EXPECT_NEAR(blue.colour.x, 0.34f, 1e-6f);
  EXPECT_NEAR(blue.colour.z, 0.99f, 1e-6f);
  EXPECT_NEAR(blue.position.y - at.y, 2.0f, 1e-4f);
  EXPECT_EQ(blue.life, 3.0f);
  EXPECT_EQ(blue.size, 0.3f);
  EXPECT_EQ(kills, 3);
  EXPECT_EQ(combo, 2);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(first, 10000000u);
  EXPECT_EQ(scoreBefore, 0) << "2.5 s after the last kill the combo still runs";
  EXPECT_EQ(scoreAfter, 40);
  EXPECT_EQ(comboAfter, 0);
  EXPECT_EQ(otherKills, 0) << "kills are counted on their own player's peer";
  EXPECT_FLOAT_EQ(charge, 100.0f);
}

// A size that is not a finite, non-negative extent never reaches a physics
// shape: the character's Size and its body's Size refuse it with a logged
// error and keep what they had, and the physics goes on. A sound size applies.
TEST(CharacterMovement, SizesThatAreNotFiniteOrAreNegativeAreRefused) {
  // Each bad size is tried on the character and on its physics body within one frame, followed by
  // one sound size. The run then goes on for half a second, so a bad value that got through would
  // meet the physics steps.
  Corvane::Test::ScopedLogCapture log;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Covers NaN, infinity and negative numbers, with both the radius and the height being the
  // single bad part in some case.
  struct Case {
    const char* name;
    Vector2 size;
  } cases[] = {{"0/0", {nan, nan}},
               {"infinite radius", {inf, 1.8f}},
               {"not-a-number height", {0.5f, nan}},
               {"negative radius", {-1.0f, 1.8f}},
               {"negative height", {0.5f, -2.0f}}};
  Character* creature = nullptr;
  std::vector<std::string> failures;
  bool tried = false;
  Vector2 applied;
  uint64_t triedLife = 0;
  const int32_t status = RunInPlay([&](Game* game, uint64_t) {
    if (!creature) {
      creature = AsCharacter(game->SpawnCreature(Vector2(-6.0f, 14.0f), 0.0f, 5, 0, 0));
      if (!creature) return false;
      creature->AddRef();
      return true;
    }
    // The body's own Size is tested as well, so the test waits until the creature has one.
    if (!creature->IsInScene() || !creature->GetPhysicBody()) return true;
    if (!tried) {
      PluginNode* body = creature->GetPhysicBody();
      // The sizes in force before the first attempt. They must hold after each one, so they are
      // read only once.
      const Vector2 kept = creature->GetCharSize();
      const Vector3 bodyKept = GetProperty(body, "Size").ToVector3();
      for (const Case& c : cases) {
        const size_t errors = log.CountContaining("->ERROR", LOG_ERROR);
        Variant result, arg(c.size);
        creature->SizeFN(&result, 1, &arg);
        const Vector2 now = creature->GetCharSize();
        // A NaN is unequal to everything, so a NaN that was taken over also shows up here as a
        // difference.
        if (now.x != kept.x || now.y != kept.y) failures.push_back(std::string(c.name) + ": the character took it");
        // The body's Size has three parts. The third is a valid 1, so only the case's own numbers
        // can cause the refusal.
        SetProperty(Variant(Vector3(c.size.x, c.size.y, 1.0f)), body, "Size");
        const Vector3 bodyNow = GetProperty(body, "Size").ToVector3();
        if (bodyNow.x != bodyKept.x || bodyNow.y != bodyKept.y || bodyNow.z != bodyKept.z)
          failures.push_back(std::string(c.name) + ": the body took it");
        // Two more errors than before are needed, one from each setter. A setter that refused
        // silently would leave the count short.
        if (log.CountContaining("->ERROR", LOG_ERROR) < errors + 2)
          failures.push_back(std::string(c.name) + ": not logged by both setters");
      }
      // Tried after all the refusals, so it also shows that they did not leave the setter blocked.
      Variant result, sound(Vector2(0.8f, 2.0f));
      creature->SizeFN(&result, 1, &sound);
      applied = creature->GetCharSize();
      triedLife = creature->GetLifeTime();
      tried = true;
      return true;
    }
    // Half a second of the creature's life on with the physics stepping it.
    return creature->GetLifeTime() < triedLife + 500000;
  });
  // The physics has stepped on with the last size by now, and the run still has to end normally.
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(tried);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_FLOAT_EQ(applied.x, 0.8f);
  EXPECT_FLOAT_EQ(applied.y, 2.0f);
  if (creature) creature->Release();
}

}  // namespace SpawnTests
