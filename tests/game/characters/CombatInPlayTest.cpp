// Fighting in the demo mission as wyx runs it (null device): a creature's
// melee swing and its shots, requested through its runner, hurt another.
#include <gtest/gtest.h>


#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "CharacterWorld.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/actions/ActionsManager.h"
#include "game/characters/Player.h"
#include "game/characters/CombatServices.h"
#include "game/effects/BloodEffects.h"
#include "game/menus/GUIInGame.h"
#include "game/menus/GameGUI.h"
#include "game/net/NetworkManager.h"
#include "game/weapons/ShotRecords.h"
#include "engine/models/Particle.h"
#include "engine/resources/SceneManager.h"
#include "game/mapobjects/MapActor.h"
#include "game/weapons/Inventory.h"
#include "game/characters/PowerUp.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"
#include "support/QuietCreatures.h"

namespace CombatInPlayTests {

using namespace Corvane;
using CorvaneTest::RunWorld;

namespace {

// Runs body each frame of the mission; with quiet, the creatures' AI is kept
// off and body starts once the mission's creatures stand still.
int32_t RunInPlay(const std::function<bool(Game*)>& body, bool quiet = true) {
  // The step is in millionths of a second, and integer division gives 16666, so 60 frames make up
  // almost exactly one second of game time. The frame counts in the tests below rest on this: 30
  // frames are half a second, however fast the null device runs.
  Application::SetFixedFrameStep(1000000 / 60);
  // Latches at the first frame on which body may run. Without quiet it starts out true, so body
  // gets its first call as soon as the map and the actions are ready.
  bool begun = !quiet;
  const int32_t status = RunWorld(
      [&](uint64_t) {
        Game* game = Game::Get();
        // Answering true here only means "go on to the next frame": body is not called and none of
        // its own frame counters move until the demo map is up.
        if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
        if (!gActionsManager || !gActionsManager->IsReady()) return true;
        // Asked before begun is looked at, so with quiet the call is made on every ready frame,
        // also after body has started. Moved behind the begun test, it would stop with the first
        // call of body.
        const bool still = quiet && CorvaneTest::StillCreatures(game);
        if (!begun && !still) return true;
        begun = true;
        return body(game);
      },
      "+map demo");
  // The step is set on Application and not on this run, so it is put back to 0 for whatever runs
  // next in the same process.
  Application::SetFixedFrameStep(0);
  return status;
}

// Actions take their parameters as raw 32-bit words, so a float travels as its bit pattern and not
// as a converted number: 90.0f becomes 0x42B40000, where a cast would give 90. The memcpy reads
// the bits without breaking the aliasing rules.
uint32_t Word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof(w));
  return w;
}

// Two creatures of other teams, a at (0, 0) facing +z and b ahead at distance.
bool SpawnPair(Game* game, float distance, Character** a, Character** b) {
  *a = dynamic_cast<Character*>(game->SpawnCreature(Vector2(0.0f, 0.0f), 0.0f, 5, 0, 0));
  *b = dynamic_cast<Character*>(game->SpawnCreature(Vector2(0.0f, distance), 180.0f, 5, 0, 0));
  if (!*a || !*b) return false;
  Resource* body = PhysicManager::Get() ? PhysicManager::Get()->Find("Player") : nullptr;
  // The reference keeps both pointers usable after a creature has left the scene and after the run
  // has ended; the tests give it back with Release at their end.
  for (Character* c : {*a, *b}) {
    c->AddRef();
    c->SetPhysicBodyValue(body);
    SetProperty(Variant(int32_t(0)), c, "AIType");
  }
  // The teams must differ, or the two would not be enemies to each other. Both are spawned with
  // the same arguments apart from place and heading, so the difference has to be made here.
  SetProperty(Variant(int32_t(1)), *a, "TeamID");
  SetProperty(Variant(int32_t(2)), *b, "TeamID");
  return true;
}

// In the scene with its body and model, and done getting up: a creature still
// spawning cannot be struck down.
bool Ready(Character* c) {
  // Both the running and the requested state are checked, since a spawn action that is requested
  // but not yet started would otherwise pass for one that is over. Callers also rely on the null
  // checks: after true, the body and the skin model can be used.
  const Actions::ActionRunner& r = c->GetRunner();
  return c->IsInScene() && c->GetPhysicBody() && c->GetSkinModel() && !r.IsRunning(Character::ACTION_SPAWN) &&
         !r.IsRequested(Character::ACTION_SPAWN);
}

}  // namespace

// The body is called once a frame and works as a small state machine: spawn the pair, wait until
// both are ready, request the swing, then watch it. State lives in the captured locals, which the
// expectations read after the run.
TEST(CombatInPlay, ACreaturesMeleeSwingHurtsTheEnemyInFrontOnce) {
  Character *attacker = nullptr, *target = nullptr;
  float before = 0.0f, after = 0.0f, damage = 0.0f;
  bool swung = false;
  int32_t frames = 0;
  CorvaneTest::WaitLimit loading;
  RunInPlay([&](Game* game) {
    // The result of the spawn is the answer for this frame: true goes on with attacker set, so
    // this line is passed from then on; false ends the run with swung still false, which the first
    // assertion reports.
    if (!attacker) return SpawnPair(game, 1.2f, &attacker, &target);
    if (!Ready(attacker) || !Ready(target)) return loading.Waiting("the pair loaded and in play");
    if (!swung) {
      // Entering the scene gave them their type's AI, which would move or strike.
      for (Character* c : {attacker, target}) SetProperty(Variant(int32_t(0)), c, "AIType");
      // Creature type 5 and its melee action 5 share the number here. The expected damage is read
      // from the action's own data, so retuning the swing does not break the test.
      Actions::ActionData* melee = gActionsManager->GetActionData(5, 5);
      if (!melee) return false;
      damage = melee->Params[3];
      // Taken in the same frame as the request and before it, so nothing the swing does can
      // already be in the starting value.
      before = target->GetHealth();
      const uint32_t params[2] = {Word(0.0f), 0u};
      attacker->GetRunner().RequestAction(5, params);
      swung = true;
      frames = 0;
      return true;
    }
    // Wait for the swing to start and end.
    const bool running = attacker->GetRunner().IsRunning(5);
    // The || skips the increment while the action runs, so frames counts only frames without a
    // swing, before and after it together. With 10 idle frames before the start, the health is
    // read on the 20th idle frame after the end, which leaves time for a second, unwanted hit to
    // show.
    if (running || ++frames < 30) return frames < 600;
    after = target->GetHealth();
    return false;
  });
  ASSERT_TRUE(swung);
  ASSERT_GT(damage, 0.0f);
  // Equality and not just "less" is what proves a single hit: a swing that struck on two frames
  // would leave before - 2 * damage.
  EXPECT_FLOAT_EQ(after, before - damage) << "one hit of the swing's damage";
  if (attacker) attacker->Release();
  if (target) target->Release();
}

// All the cases run within one frame, then later frames time the one pause that took effect. A bad
// time must be logged and change nothing, while "0" changes nothing and is not logged either.
TEST(CombatInPlay, PauseCreaturesTakesOnlyATimeThatRunsOut) {
  struct Case {
    const char* time;
    bool pauses;
    bool logged;
  };
  // The time that runs out last: the bad ones after it must change nothing.
  const Case cases[] = {
      {"0", false, false}, {"-1", false, true}, {"0/0", false, true}, {"0.5", true, false}, {"-2", false, true},
  };
  bool checked = false;
  int32_t creatures = 0, frames = 0, resumedAt = -1;
  RunInPlay([&](Game* game) {
    // Built anew on each frame, so a creature that has died or gone is no longer asked. The player
    // is left out, as the call is expected to pause creatures only.
    std::vector<Character*> list;
    for (GameActor* actor : game->GetCharacters())
      if (auto* c = dynamic_cast<Character*>(actor); c && !c->IsPlayer() && !c->IsDead()) list.push_back(c);
    if (!checked) {
      creatures = int32_t(list.size());
      bool paused = false;
      for (const Case& k : cases) {
        // The snapshot is taken again for each case, not once for all. For "-2" it therefore holds
        // the 0.5 timer and the 0 factor set by the case before, and the check shows that a bad
        // time does not cut short a pause already running.
        std::vector<float> timers, factors;
        for (Character* c : list) {
          timers.push_back(c->GetRunner().PauseTimer);
          factors.push_back(c->GetRunner().TranslationFactor);
        }
        // Lives for one case only, so an error logged for "-1" cannot satisfy or spoil the check
        // of "0.5".
        Corvane::Test::ScopedLogCapture log;
        const std::string text = std::string("gGame.PauseCreatures(") + k.time + ")";
        // Goes through the script host, so the script binding is tested along with the call. The
        // checks follow in the same frame, before any timer is stepped, which is why the timers
        // can be compared without a tolerance.
        if (IScriptHost* host = GetScriptHost()) host->RunString(text.c_str(), nullptr, 0, 0.0f);
        EXPECT_EQ(log.Contains("Game::PauseCreatures", LOG_ERROR), k.logged) << k.time;
        for (size_t i = 0; i < list.size(); ++i) {
          const Actions::ActionRunner& runner = list[i]->GetRunner();
          if (k.pauses) {
            EXPECT_FLOAT_EQ(runner.PauseTimer, 0.5f) << k.time;
            EXPECT_EQ(runner.TranslationFactor, 0.0f) << k.time;
          } else {
            EXPECT_EQ(runner.PauseTimer, timers[i]) << k.time << ": nothing changes";
            EXPECT_EQ(runner.TranslationFactor, factors[i]) << k.time << ": nothing changes";
          }
        }
        paused = paused || k.pauses;
      }
      checked = paused;
      return checked;
    }
    // The pause runs out after half a second, bad times or not.
    ++frames;
    bool still = false;
    // Here still means "yet": it stays true as long as at least one creature has time left, so the
    // frame noted below is the one on which the last of them resumed.
    for (Character* c : list) still = still || c->GetRunner().PauseTimer > 0.0f;
    if (!still) {
      resumedAt = frames;
      return false;
    }
    return frames < 120;
  });
  ASSERT_TRUE(checked);
  EXPECT_GT(creatures, 0) << "the mission's creatures";
  // Half a second is 30 frames, and the tolerance allows about 27 to 33. If the pause had not
  // ended within 120 frames, resumedAt would still be -1, about -0.017 seconds, and fail here as
  // well.
  EXPECT_NEAR(float(resumedAt) / 60.0f, 0.5f, 3.0f / 60.0f) << "frames " << resumedAt;
}

// The shooter gets a gun, the target is moved into the line of fire, and only then is the shot
// requested. Each stage has its own flag and takes at least one frame, because models load and
// bones move between frames.
TEST(CombatInPlay, ACreaturesShootActionFiresItsWeaponAtTheEnemyAhead) {
  Character *shooter = nullptr, *target = nullptr;
  float before = 0.0f, lowest = 0.0f;
  bool requested = false, ran = false;
  int32_t frames = 0;
  bool placed = false, gunSeen = false;
  Vector3 muzzle(0.0f, 0.0f, 0.0f), aimed(0.0f, 0.0f, 0.0f);
  CorvaneTest::WaitLimit loading;
  RunInPlay([&](Game* game) {
    if (!shooter) {
      if (!SpawnPair(game, 6.0f, &shooter, &target)) return false;
      Weapon* eagle = WeaponManager::Get() ? WeaponManager::Get()->FindWeapon("Desert_Eagle") : nullptr;
      if (!eagle) return false;
      SetProperty(Variant(0.0f), eagle, "RepelForce");
      shooter->SetWeaponValue(eagle);
      return true;
    }
    // Ready only asks whether there is a skin model, not whether it has loaded. It has to come
    // first, since the || then guarantees a model to call IsLoaded on.
    if (!Ready(shooter) || !Ready(target) || !shooter->GetSkinModel()->IsLoaded())
      return loading.Waiting("the pair loaded and in play, the shooter's model too");
    if (!placed) {
      // Shots without a target fly straight ahead from the weapon in the
      // hand: the enemy stands ahead of it. The muzzle sits on the gun's
      // own bone once its model has loaded, a frame after that.
      auto* held = dynamic_cast<WeaponInstance*>(shooter->GetWeapon());
      if (!held) return false;
      // A weapon model that is missing or is not loadable gives null here and counts as nothing to
      // wait for.
      auto* gun = dynamic_cast<ILoadable*>(held->GetWeaponModel());
      if (gun && !gun->IsLoaded()) return loading.Waiting("the shooter's gun model loaded");
      // Lets exactly one more frame pass after the model is there, so that the muzzle read below
      // is the one on the gun's bone.
      if (!gunSeen) {
        gunSeen = true;
        return true;
      }
      // Only x changes. The shooter faces along +z, so a shot keeps the x of the muzzle, and a
      // target left at x = 0 could be missed by the hand's offset to the side. Its height and its
      // distance of about 6 stay as they are.
      target->SetPos(Vector3(held->GetMuzzle().x, target->GetPos().y, target->GetPos().z));
      muzzle = held->GetMuzzle();
      placed = true;
      return true;
    }
    if (!requested) {
      before = lowest = target->GetHealth();
      const uint32_t params[2] = {Word(0.0f), 0u};
      shooter->GetRunner().RequestAction(7, params);
      requested = true;
      frames = 0;
      return true;
    }
    // Latched, because the action may be over by the frame on which the damage is seen.
    ran = ran || shooter->GetRunner().IsRunning(7);
    // Keeps the lowest health of all frames, so a hit still counts if the health rises again
    // afterwards.
    lowest = std::fmin(lowest, target->GetHealth());
    aimed = target->GetPos();
    if (ran && lowest < before) return false;
    // As with the melee swing, frames grows only while the action is not running: 60 such frames,
    // one second, are given for the action to start and for a shot still under way to land.
    return (shooter->GetRunner().IsRunning(7) || ++frames < 60) && frames < 900;
  });
  ASSERT_TRUE(requested);
  EXPECT_TRUE(ran);
  EXPECT_LT(lowest, before) << "the shots struck the target; muzzle " << muzzle.x << "," << muzzle.y << ","
                            << muzzle.z << ", target at " << aimed.x << "," << aimed.y << "," << aimed.z;
  if (shooter) shooter->Release();
  if (target) target->Release();
}

// Run without quiet, since here the creatures must act by their own AI; the test requests no
// action itself and only watches the runners after starting the demo script.
TEST(CombatInPlay, TheConsoleDemoShootsSwingsAndCharges) {
  bool started = false, turretShot = false, swung = false, charged = false, swept = false, bossAttacked = false;
  CorvaneTest::WaitLimit loading;
  RunInPlay([&](Game* game) {
    if (!started) {
      if (IScriptHost* host = GetScriptHost()) host->RunString("gScriptManager.Run('combat')", nullptr, 0, 0.0f);
      started = true;
      return true;
    }
    for (GameActor* actor : game->GetCharacters()) {
      auto* c = dynamic_cast<Character*>(actor);
      if (!c) continue;
      const int32_t type = c->GetCreatureTypeValue();
      Actions::ActionRunner& r = c->GetRunner();
      // Each flag latches on its own, as the actions happen at different times and need never
      // overlap. The type is part of each test because action 7 is used by types 22 and 6 alike.
      turretShot = turretShot || (type == 22 && r.IsRunning(7));
      swept = swept || (type == 6 && r.IsRunning(7));
      swung = swung || (type == 5 && r.IsRunning(5));
      charged = charged || (type == 6 && r.IsRunning(6));
      bossAttacked = bossAttacked || (type == 28 && r.IsRunning(48));
    }
    // The demo's creatures load on the loader's threads.
    return !(turretShot && swung && charged && swept && bossAttacked) &&
           loading.Waiting("the demo's creatures shooting, swinging, charging and the boss attacking");
  }, false);
  // The run also ends when the waiting gives up, so the flags are checked one by one to show which
  // of the actions was not seen.
  EXPECT_TRUE(turretShot);
  EXPECT_TRUE(swept);
  EXPECT_TRUE(swung);
  EXPECT_TRUE(charged);
  EXPECT_TRUE(bossAttacked) << "the boss runs its attack sequence";
}

// Follows a killing blow through to its end: the Die action, the body leaving the scene and the
// script's drop. The dying flag has to be caught on the way, as the creature no longer plays its
// death once it is gone.
TEST(CombatInPlay, ACreatureStruckDownPlaysItsDeathDropsItsLootAndLeaves) {
  Character *attacker = nullptr, *target = nullptr;
  bool struck = false, dying = false, gone = false;
  int32_t drops = -1, frames = 0;
  CorvaneTest::WaitLimit loading;
  const int32_t status = RunInPlay([&](Game* game) {
    if (!attacker) return SpawnPair(game, 1.2f, &attacker, &target);
    if (!struck) {
      if (!Ready(attacker) || !Ready(target)) return loading.Waiting("the pair loaded and in play");
      // The health is lowered to 5 so that a single swing is enough to kill. It is set through the
      // function scripts call, which takes a result, a count and the arguments.
      Variant health(5.0f), result;
      target->SetHealthFN(&result, 1, &health);
      const uint32_t params[2] = {Word(0.0f), 0u};
      attacker->GetRunner().RequestAction(5, params);
      struck = true;
      frames = 0;
      return true;
    }
    dying = dying || target->GetRunner().IsRunning(Character::ACTION_DIE);
    // The target is still asked after it has left the scene, which relies on the reference
    // SpawnPair took.
    gone = !target->IsInScene();
    if (gone) {
      Variant count;
      // The count is kept by the script side, so it is fetched by evaluating the name there.
      // Reading it only after the body has left gives the drop the whole death to happen in; drops
      // stays -1 if that never comes.
      if (IScriptHost* host = GetScriptHost()) host->Evaluate(count, "DropCount", nullptr);
      drops = count.ToInt();
      return false;
    }
    // Counted from the request of the swing: 900 frames are 15 seconds for the blow, the death and
    // the leaving together.
    return ++frames < 900;
  });
  EXPECT_TRUE(struck);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(dying) << "the Die action plays the death";
  EXPECT_TRUE(gone) << "and the body leaves";
  EXPECT_GE(drops, 1) << "Drop() ran";
  if (attacker) attacker->Release();
  if (target) target->Release();
}

// The demo player holds the fire bomb as its grenade: a throw takes one from
// its inventory and turns it to the throw; with none left it only clicks.
TEST(CombatInPlay, APlayerThrowsWhileItHasGrenadesAndOtherwiseOnlyClicks) {
  Player* player = nullptr;
  Inventory* inventory = nullptr;
  // FIND waits for the player and requests the first throw, THROW watches it and then empties the
  // inventory, EMPTY watches the second request come to nothing. A run that stops early leaves the
  // later values at -1.
  enum { FIND, THROW, EMPTY, DONE } step = FIND;
  int32_t before = -1, afterThrow = -1, afterClick = -1, frames = 0;
  bool threw = false, ranEmpty = false;
  float thrownHeading = 0.0f, emptyHeading = 0.0f;
  CorvaneTest::WaitLimit loading;
  RunInPlay([&](Game* game) {
    switch (step) {
      case FIND:
        player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
        if (!player || !Ready(player) || !GetProperty(player, "Grenade").ToObject())
          return loading.Waiting("the player loaded and in play with a grenade");
        inventory = dynamic_cast<Inventory*>(player->GetInventory());
        if (!inventory) return false;
        player->AddRef();
        before = inventory->GetGrenadeCount();
        {
          const uint32_t params[2] = {Word(90.0f), 0u};
          player->GetRunner().RequestAction(Player::ACTION_GRENADE, params);
        }
        step = THROW;
        frames = 0;
        return true;
      case THROW:
        // Taken on the first running frame only; later frames could show a heading that has
        // already moved back toward the aim.
        if (player->GetRunner().IsRunning(Player::ACTION_GRENADE) && !threw) {
          // The throw turns the player at its start (its own turning may follow the aim after).
          threw = true;
          thrownHeading = player->GetHeading();
        }
        // Once the throw is seen, this waits until it ends, so the count is read after the grenade
        // is taken. If it never starts, the tenth frame moves on anyway and the threw check fails.
        if ((threw && player->GetRunner().IsRunning(Player::ACTION_GRENADE)) || ++frames < 10) return frames < 600;
        afterThrow = inventory->GetGrenadeCount();
        // Takes grenades until none is left, so the loop needs no body.
        while (inventory->TakeGrenade()) {
        }
        {
          // A heading other than the 90 of the first throw, so that a turn made by mistake could
          // not be confused with the one already done.
          const uint32_t params[2] = {Word(180.0f), 0u};
          player->GetRunner().RequestAction(Player::ACTION_GRENADE, params);
        }
        step = EMPTY;
        frames = 0;
        return true;
      case EMPTY:
        // Watched over 30 frames and latched, since a throw that ran for only a few of them would
        // be missed by a single look at the end.
        ranEmpty = ranEmpty || player->GetRunner().IsRunning(Player::ACTION_GRENADE);
        emptyHeading = player->GetHeading();
        if (++frames < 30) return true;
        afterClick = inventory->GetGrenadeCount();
        step = DONE;
        return false;
      default:
        return false;
    }
  });
  ASSERT_NE(player, nullptr);
  EXPECT_GT(before, 0);
  EXPECT_TRUE(threw);
  EXPECT_EQ(afterThrow, before - 1) << "one grenade fewer";
  // Within a frame's turn: the movement step still turns the player toward its aim.
  EXPECT_NEAR(thrownHeading, 90.0f, 6.0f) << "the player turns to the throw";
  EXPECT_FALSE(ranEmpty) << "without grenades nothing is thrown";
  EXPECT_EQ(afterClick, 0);
  // 180 and -180 are the same direction, hence the inner fabs: a heading of -179.5 gives 0.5 and
  // fails as a turn, while one still at 90 gives 90 and passes.
  EXPECT_GT(std::fabs(std::fabs(emptyHeading) - 180.0f), 1.0f) << "and the player does not turn";
  player->Release();
}

// The map objects' answers reach the combat actions as wyx installs them: the
// demo's barrel is a destroyable map actor (no box of pick-ups), and a
// creature's melee swing in front of it takes its damage off the barrel.
TEST(CombatInPlay, AMeleeSwingStrikesADestroyableMapActor) {
  Character* attacker = nullptr;
  MapActor* barrel = nullptr;
  Actions::TargetInfo info;
  bool described = false, swung = false;
  float before = 0.0f, after = 0.0f, damage = 0.0f;
  int32_t frames = 0;
  CorvaneTest::WaitLimit loading;
  RunInPlay([&](Game* game) {
    if (!barrel) {
      SceneManager* scenes = SceneManager::Get();
      barrel = dynamic_cast<MapActor*>(scenes && scenes->GetCurrentScene() ? scenes->GetCurrentScene()->Find("barrel01")
                                                                         : nullptr);
      if (!barrel) return false;
      barrel->AddRef();
      // The attacker is placed 1.3 short of the barrel along z with heading 0, which faces +z, so
      // the barrel stands straight ahead of it within the swing's reach.
      const Vector3 p = barrel->GetPos();
      attacker = dynamic_cast<Character*>(game->SpawnCreature(Vector2(p.x, p.z - 1.3f), 0.0f, 5, 0, 0));
      if (!attacker) return false;
      attacker->AddRef();
      if (PhysicManager* physics = PhysicManager::Get())
        SetProperty(Variant(static_cast<Scriptable*>(physics->Find("Player"))), attacker, "PhysicBody");
      return true;
    }
    if (!Ready(attacker)) return loading.Waiting("the attacker loaded and in play");
    // Repeated on every frame once the attacker is ready, because entering the scene gives it its
    // type's AI, which could move it away from the barrel.
    SetProperty(Variant(int32_t(0)), attacker, "AIType");
    if (!swung) {
      // Described before the blow, so the flags checked after the run are those of the untouched
      // barrel.
      described = attacker->DescribeCombatTarget(barrel, &info);
      Actions::ActionData* melee = gActionsManager->GetActionData(5, 5);
      if (!melee) return false;
      damage = melee->Params[3];
      before = barrel->GetHealth();
      const uint32_t params[2] = {Word(0.0f), 0u};
      attacker->GetRunner().RequestAction(5, params);
      swung = true;
      frames = 0;
      return true;
    }
    if (attacker->GetRunner().IsRunning(5) || ++frames < 30) return frames < 600;
    after = barrel->GetHealth();
    return false;
  });
  ASSERT_NE(GetCombatMapActors(), nullptr) << "wyx installs the map objects' combat answers";
  ASSERT_TRUE(described);
  EXPECT_TRUE(info.bMapActor);
  EXPECT_TRUE(info.bDestroyable);
  EXPECT_FALSE(info.bPickupsBox);
  EXPECT_FALSE(info.bCharacter);
  ASSERT_TRUE(swung);
  EXPECT_FLOAT_EQ(after, before - damage) << "one blow of the swing's damage";
  if (attacker) attacker->Release();
  if (barrel) barrel->Release();
}

// A blow's blood is the struck character's own: the combat actions' blood
// call bleeds the target, not the attacker.
TEST(CombatInPlay, ABlowsBloodBleedsTheStruckCharacter) {
  Character *attacker = nullptr, *target = nullptr;
  bool struck = false;
  int32_t onTarget = 0, onAttacker = 0;
  CorvaneTest::WaitLimit loading;
  RunInPlay([&](Game* game) {
    if (!attacker) return SpawnPair(game, 1.2f, &attacker, &target);
    if (!Ready(attacker) || !Ready(target)) return loading.Waiting("the pair loaded and in play");
    if (!struck) {
      // Calls the blood step directly, with no swing or damage, so any blood found comes from this
      // call and its owner depends on the call alone.
      attacker->CombatBlood(target, Vector3(0.0f, 0.0f, 1.0f));
      struck = true;
      return true;
    }
    // Counts start at zero on each frame. They tell how many blood objects are in the scene now
    // and do not add up the same one over several frames.
    onTarget = onAttacker = 0;
    for (Entity* object : SceneManager::Get()->GetCurrentScene()->GetVolatileObjects()) {
      auto* blood = dynamic_cast<BloodParticle*>(object);
      Entity* on = blood ? blood->GetAttached() : nullptr;
      onTarget += on == target ? 1 : 0;
      onAttacker += on == attacker ? 1 : 0;
    }
    // The blood enters the scene once its particles have loaded.
    return onTarget == 0 && loading.Waiting("the blood on the target in the scene");
  });
  ASSERT_TRUE(struck);
  EXPECT_GT(onTarget, 0) << "the target bleeds";
  EXPECT_EQ(onAttacker, 0);
  if (attacker) attacker->Release();
  if (target) target->Release();
}

// A shot on a creature as wyx wires it: the damage and hit messages reach the
// network manager, the creature bleeds through the particle system, and a
// blow on the local player's character shows the HUD's damage marker.
TEST(CombatInPlay, AHitReachesTheNetworkTheBloodFlowAndTheMarker) {
  Character *shooter = nullptr, *target = nullptr;
  bool shot = false, hitSent = false, damageSent = false, marked = false;
  uint32_t drops = 0;
  CorvaneTest::WaitLimit loading;
  RunInPlay([&](Game* game) {
    if (!shooter) return SpawnPair(game, 3.0f, &shooter, &target);
    if (!Ready(shooter) || !Ready(target)) return loading.Waiting("the pair loaded and in play");
    // The combat code sees the network through an interface; the cast to the concrete manager
    // gives access to its send counters and last messages, and fails the test if something else is
    // installed.
    auto* network = dynamic_cast<NetworkManager*>(GetCharacterNetwork());
    if (!network) return false;
    if (!shot) {
      Weapon* gun = WeaponManager::Get() ? WeaponManager::Get()->FindWeapon("Demo/UltraGun") : nullptr;
      if (!gun) return false;
      BulletRecord bullet;
      bullet.pWeapon = gun;
      bullet.vPosition = target->GetPos();
      bullet.vDirection = Vector3(0.0f, 0.0f, 1.0f);
      bullet.iOwnerId = shooter->GetNetworkID();
      // Counted before the hit, so that the comparison below asks for exactly one message of each
      // kind from this one OnHit, whatever was sent earlier.
      const uint32_t hitsBefore = network->GetCharacterHitSends();
      const uint32_t damageBefore = network->GetCharacterDamageSends();
      target->OnHit(HIT_SHOT, &bullet, 0);
      // The record goes out of scope at the end of this block; by then it no longer refers to the
      // gun.
      bullet.pWeapon = nullptr;
      shot = true;
      const uint32_t id = static_cast<uint32_t>(target->GetNetworkID());
      // The character's id goes in 16 bits.
      auto ForTarget = [id](const std::vector<uint8_t>& m, uint8_t kind) {
        // The id follows the kind byte with its high byte first: id 258 is stored as 1, 2 and read
        // back as 1 << 8 | 2. The size is tested first, so an empty message is never indexed, and
        // the mask cuts the expected id to the 16 bits sent.
        return m.size() >= 3 && m[0] == kind && (uint32_t(m[1]) << 8 | m[2]) == (id & 0xFFFFu);
      };
      // Checked before the player is struck below, since that blow could send messages of its own
      // and replace the last ones kept.
      hitSent = network->GetCharacterHitSends() == hitsBefore + 1 &&
                ForTarget(network->GetLastCharacterHit(), NetworkManager::ID_CHARACTER_HIT);
      damageSent = network->GetCharacterDamageSends() == damageBefore + 1 &&
                   ForTarget(network->GetLastCharacterDamage(), NetworkManager::ID_CHARACTER_DAMAGE);
      // The local player is struck by the shooter.
      if (Character* player = dynamic_cast<Character*>(game->GetSlot(0).pCharacter))
        if (player->GetNetworkID() == game->GetLocalPlayerId())
          player->ApplyDamage(0, 1.0f, 90.0f, nullptr, shooter->GetNetworkID(), false, false, true, 0.0f);
      GameGUI* gui = GameGUI::Get();
      marked = gui && gui->GetInGame() && gui->GetInGame()->IsShown();
      return true;
    }
    for (Entity* object : SceneManager::Get()->GetCurrentScene()->GetVolatileObjects())
      if (auto* blood = dynamic_cast<BloodParticle*>(object); blood && blood->GetAttached() == target)
        if (ParticleInstance* flow = blood->GetParticleInstance()) drops = std::max(drops, flow->GetLiveCount());
    // The blood enters the scene once its particles have loaded.
    return drops == 0 && loading.Waiting("the blood's particles flowing");
  });
  ASSERT_TRUE(shot);
  EXPECT_TRUE(hitSent) << "message 121 kept for the target";
  EXPECT_TRUE(damageSent) << "message 120 kept for the target";
  EXPECT_GT(drops, 0u) << "the blood flows as particles";
  EXPECT_TRUE(marked) << "the local player's damage marker shows";
  if (shooter) shooter->Release();
  if (target) target->Release();
}

// A player who dies holding the revenge power-up (kept for its slot, as the
// pick-ups grant it) sets off "Player/RevengeExplosion" where it falls: the
// creature beside it is hurt, the one further off is not, and a creature it
// kills is the player's kill. Without the power-up the death sets nothing off.
TEST(CombatInPlay, APlayerDyingWithTheRevengePowerUpExplodesWhereItFalls) {
  // Each pass runs the whole program anew, and all the state is declared inside the loop, so
  // nothing from the run without the power-up reaches the one with it.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "holding the revenge power-up" : "without it");
    Player* player = nullptr;
    Character *nearby = nullptr, *distant = nullptr, *frail = nullptr;
    Weapon* revenge = nullptr;
    int32_t killsBefore = 0, kills = 0;
    enum { FIND, KILL, DYING, DONE } step = FIND;
    uint32_t detonationsBefore = 0, detonations = 0;
    float nearBefore = 0.0f, farBefore = 0.0f, nearAfter = 0.0f, farAfter = 0.0f;
    int32_t frames = 0;
    CorvaneTest::WaitLimit loading;
    RunInPlay([&](Game* game) {
      switch (step) {
        case FIND: {
          if (!player) {
            player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
            if (!player || !Ready(player)) {
              // A player that is set marks the creatures as spawned, so one that is not ready yet
              // must be forgotten again, or the next frame would skip the spawning.
              player = nullptr;
              return loading.Waiting("the player loaded and in play");
            }
            player->AddRef();
            revenge = WeaponManager::Get() ? WeaponManager::Get()->FindWeapon("Player/RevengeExplosion") : nullptr;
            if (!revenge) return false;
            const Vector3 at = player->GetPos();
            // The three stand at 1.5 on one side, 8 on the same side and 1.5 on the other, so two
            // are close to the explosion and one is well away from it.
            nearby = dynamic_cast<Character*>(game->SpawnCreature(Vector2(at.x + 1.5f, at.z), 0.0f, 5, 0, 0));
            distant = dynamic_cast<Character*>(game->SpawnCreature(Vector2(at.x + 8.0f, at.z), 0.0f, 5, 0, 0));
            frail = dynamic_cast<Character*>(game->SpawnCreature(Vector2(at.x - 1.5f, at.z), 0.0f, 5, 0, 0));
            if (!nearby || !distant || !frail) return false;
            for (Character* c : {nearby, distant, frail}) c->AddRef();
            return true;
          }
          if (!Ready(nearby) || !Ready(distant) || !Ready(frail))
            return loading.Waiting("the three creatures loaded and in play");
          for (Character* c : {nearby, distant, frail}) SetProperty(Variant(int32_t(0)), c, "AIType");
          // One point of health makes this creature the one the explosion kills, while the other
          // near one keeps its full health and should only be hurt.
          SetProperty(Variant(1.0f), frail, "Health");
          if (held && !PowerUp::Of(player)->AddPowerUp(PowerUp::REVENGE_EXPLOSION)) return false;
          step = KILL;
          return true;
        }
        case KILL:
          // All the starting values are taken in the frame of the death and just before it, so the
          // differences hold nothing from the loading time.
          detonationsBefore = revenge->GetEffectCounts().uDetonate;
          nearBefore = nearby->GetHealth();
          farBefore = distant->GetHealth();
          killsBefore = game->GetSlot(0).iKills;
          // Far more damage than any health here, so one call kills. The -1 stands where other
          // calls pass the attacker's network id, so no creature of the test is named as the
          // killer.
          player->ApplyDamage(DT_NORMAL, 1.0e6f, 0.0f, nullptr, -1, false, false, true, 0.0f);
          step = DYING;
          frames = 0;
          return true;
        case DYING:
          // Up to 300 frames, 5 seconds, are given for the Die action to start. Running out leaves
          // step at DYING, which the assertion on DONE reports.
          if (!player->GetRunner().IsRunning(Character::ACTION_DIE)) return ++frames < 300;
          // The explosion is set off as the death starts; its blows land at once.
          if (++frames < 5) return true;
          detonations = revenge->GetEffectCounts().uDetonate - detonationsBefore;
          nearAfter = nearby->GetHealth();
          farAfter = distant->GetHealth();
          kills = game->GetSlot(0).iKills - killsBefore;
          step = DONE;
          return false;
        default:
          return false;
      }
    });
    ASSERT_NE(revenge, nullptr) << "the demo data has the revenge explosion";
    ASSERT_EQ(step, DONE) << "the player died";
    // Tells "no explosion" apart from "an explosion that hurt nobody", which the health values
    // alone could not.
    EXPECT_EQ(detonations, held ? 1u : 0u);
    if (held)
      EXPECT_LT(nearAfter, nearBefore) << "the creature beside the player is hurt";
    else
      EXPECT_FLOAT_EQ(nearAfter, nearBefore);
    EXPECT_FLOAT_EQ(farAfter, farBefore) << "beyond the explosion's range";
    // Exactly one kill also means that the nearby creature lived through the explosion, since its
    // death would have counted as a second.
    EXPECT_EQ(kills, held ? 1 : 0) << "the frail creature's death is credited to the player's slot";
    // The cast gives all four entries one type, without which the braced list would not compile in
    // this loop.
    for (Character* c : {static_cast<Character*>(player), nearby, distant, frail})
      if (c) c->Release();
  }
}

}  // namespace CombatInPlayTests
