// Area triggers in the program as wyx wires it, on the demo mission: which
// conditions hold for the live players inside, OnEnter and OnLeave with the
// trigger's own names, the cooldown, and the creatures of a spawner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TriggersRun.h"
#include "engine/foundation/Application.h"
#include "game/characters/Character.h"
#include "game/logic/AreaTrigger.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/mapobjects/RestoreLifetimes.h"
#include "support/QuietCreatures.h"

using namespace Corvane;
using CorvaneTest::LuaNumber;

namespace {

// The trigger stands at kCentre with Radius 5. kIn lies about 1.1 from it and kOut 20, so neither
// is near the rim.
const Vector3 kCentre(40.0f, 0.0f, 40.0f);
const Vector3 kIn(41.0f, 0.0f, 40.5f);
const Vector3 kOut(60.0f, 0.0f, 40.0f);

// Who stands in a slot: P the player, A to C live characters, D a dead one,
// Z one with no health left who is not dead yet; '-' nobody. Lower case: outside.
struct ConditionCase {
  // One character for each game slot, read by index up to Game::SLOT_COUNT, so a row must not be
  // shorter than that.
  const char* slots;
  int32_t condition;
  // Compared with IsEntered after a single step; inside is compared with GetCreaturesWithin, which
  // can be above zero while the condition fails.
  bool holds;
  int32_t inside;
};

// In the row PD-- both stand at kIn, but the dead one counts for nothing: one alive, one inside,
// so condition 8 holds. In PZ-- the second is still alive but not counted inside, one of two, so
// it fails.
const ConditionCase kConditions[] = {
    {"P---", 0, true, 1},  {"p---", 0, false, 0}, {"PA--", 1, true, 2},  {"Pa--", 1, false, 1},
    {"PABC", 3, true, 4},  {"PABC", 4, false, 4}, {"PA--", 8, true, 2},  {"Pa--", 8, false, 1},
    {"PD--", 8, true, 1},   // the dead are neither alive nor inside
    {"PZ--", 8, false, 1},  // no health yet not dead: alive, never inside
    {"----", 8, false, 0},  // nobody alive: all of nobody is no reason to fire
    {"D---", 8, false, 0},  {"-Z--", 8, false, 0},
};

struct World {
  // Holds one reference on each character made here, released at the end of the run once the slots
  // no longer point to them.
  std::vector<Character*> made;
  Character* Make(const char* name) {
    // Characters start outside the area, so they count only once a check moves them in.
    auto* c = CorvaneTest::MakeInScene<Character>("Character", name, kOut);
    if (!c) return nullptr;
    c->AddRef();
    SetProperty(Variant(100.0f), c, "Health");
    made.push_back(c);
    return c;
  }
};

// The frame callback creates the objects, waits until they are all in the scene, then makes every
// check within one frame by stepping the trigger by hand. Failures are gathered as text and
// reported after the run. Returning true keeps the game running, false ends it.
TEST(AreaTriggerRun, ConditionsCooldownAndSpawnerCreatures) {
  RestoreLifetimes restore;
  // Microseconds: 45 frames make a second, which the frame limit on the wait below relies on.
  Application::SetFixedFrameStep(1000000 / 45);
  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) { failures.push_back(what); };
  World world;
  PluginNode* before[Game::SLOT_COUNT] = {};
  Character *player = nullptr, *dead = nullptr, *zero = nullptr;
  Character* live[3] = {};
  Character* pawns[2] = {};
  AreaTrigger* trigger = nullptr;
  CreatureSpawner* spawner = nullptr;
  int32_t waited = 0;
  bool ran = false;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = CorvaneTest::GameInPlay();
    if (!game) return true;
    CorvaneTest::HoldCreatures(game);
    if (!trigger) {
      player = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter());
      if (!player) return false;
      // The slots' own characters are kept, because the checks overwrite these pointers directly.
      for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) before[i] = game->GetSlot(i).pCharacter;
      for (int i = 0; i < 3; ++i) live[i] = world.Make(("testLive" + std::to_string(i)).c_str());
      dead = world.Make("testDead");
      zero = world.Make("testNoHealth");
      for (int i = 0; i < 2; ++i) pawns[i] = world.Make(("testPawn" + std::to_string(i)).c_str());
      spawner = CorvaneTest::MakeInScene<CreatureSpawner>("CreatureSpawner", "testAreaSpawner", kOut);
      trigger = CorvaneTest::MakeInScene<AreaTrigger>("AreaTrigger", "testArea", kCentre);
      if (!trigger || !spawner) return false;
      SetProperty(Variant(5.0f), trigger, "Radius");
      return true;
    }
    bool inScene = trigger->IsInScene() && spawner->IsInScene();
    for (Character* c : world.made) inScene = inScene && c->IsInScene();
    // Gives up after 450 frames, about ten seconds; ran then stays false and fails the test.
    if (!inScene) return ++waited < 45 * 10;
    if (ran) return false;
    ran = true;
    dead->SetKilled();
    // Health goes to zero without SetKilled, which gives the state of no health but not dead.
    SetProperty(Variant(0.0f), zero, "Health");
    for (Character* c : world.made) SetProperty(Variant(int32_t(0)), c, "AIType");

    // Conditions over the players' slots.
    auto put = [&](const char* slots) {
      for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
        const char k = slots[i];
        // Clearing bit 0x20 turns 'a' into 'A'. It turns '-' into a code that matches no letter,
        // so that slot becomes null.
        const char u = static_cast<char>(k & ~0x20);
        Character* c = u == 'P' ? player : u == 'A' ? live[0] : u == 'B' ? live[1] : u == 'C' ? live[2]
                       : u == 'D' ? dead : u == 'Z' ? zero : nullptr;
        game->GetSlot(i).pCharacter = c;
        // Slots stand 0.3 apart on x, so the fourth is at 41.9, still well inside. Characters that
        // no slot names stay where they were, so the row ---- also shows that bystanders are not
        // counted.
        if (c) c->SetPos(k >= 'a' ? kOut : kIn + Vector3(0.3f * float(i), 0.0f, 0.0f));
      }
    };
    for (const ConditionCase& c : kConditions) {
      put(c.slots);
      // Each row starts afresh, so the entered state of the row before cannot decide this one.
      trigger->Restart();
      SetProperty(Variant(c.condition), trigger, "ConditionToCheck");
      trigger->Step(16667);
      const std::string name = std::string(c.slots) + " condition " + std::to_string(c.condition);
      if (trigger->IsEntered() != c.holds) fail(name + ": holds " + std::to_string(!c.holds));
      if (trigger->GetCreaturesWithin() != c.inside)
        fail(name + ": inside " + std::to_string(trigger->GetCreaturesWithin()));
    }

    // OnEnter and OnLeave run with the trigger as this; Player is the last
    // player found inside; with Cooldown 2 a player staying inside enters
    // every 2 s and leaves once, when he goes.
    put("pA--");
    trigger->Restart();
    SetProperty(Variant(int32_t(0)), trigger, "ConditionToCheck");
    SetProperty(Variant(2.0f), trigger, "Cooldown");
    // The player in slot 0 is outside and live[0] in slot 1 inside, so the 77 must land on
    // live[0]. Radius has no prefix and must resolve to the trigger's 5.
    SetProperty(Variant("Enters = (Enters or 0) + 1; Player.Health = 77; EnterRadius = Radius"), trigger, "OnEnter");
    SetProperty(Variant("Leaves = (Leaves or 0) + 1"), trigger, "OnLeave");
    // Fifty steps of 0.1 s make 5 s: entries near 0, 2 and 4 s, three in all.
    for (int i = 0; i < 50; ++i) trigger->Step(100000);
    if (LuaNumber("Enters") != 3.0f) fail("5 s inside with cooldown 2: enters " + std::to_string(LuaNumber("Enters")));
    // LuaNumber gives -1 here because Leaves has not been assigned yet.
    if (LuaNumber("Leaves") != -1.0f) fail("the cooldown runs no OnLeave");
    if (GetProperty(live[0], "Health").ToFloat() != 77.0f) fail("Player is the slot found inside");
    if (LuaNumber("EnterRadius") != 5.0f) fail("the trigger's own properties by bare name");
    live[0]->SetPos(kOut);
    trigger->Step(100000);
    if (LuaNumber("Leaves") != 1.0f || trigger->IsEntered()) fail("leaving runs OnLeave once");
    // Three seconds is longer than the cooldown, so a wrong repeat would show.
    for (int i = 0; i < 30; ++i) trigger->Step(100000);
    if (LuaNumber("Enters") != 3.0f || LuaNumber("Leaves") != 1.0f) fail("nothing more while nobody is inside");
    SetProperty(Variant(0.0f), trigger, "Cooldown");
    SetProperty(Variant(""), trigger, "OnEnter");
    SetProperty(Variant(""), trigger, "OnLeave");

    // The spawner's creatures: naming the spawner selects condition 9.
    put("P---");
    // The player stands inside too, yet the counts expected below are 1 and then 2: only the
    // spawner's creatures count.
    for (Character* pawn : pawns) spawner->AddCreature(pawn);
    trigger->Restart();
    SetProperty(Variant("testAreaSpawner"), trigger, "Spawner");
    if (trigger->GetConditionToCheck() != AreaTrigger::CONDITION_SPAWNER_PAWNS) fail("Spawner selects condition 9");
    pawns[0]->SetPos(kIn);
    pawns[1]->SetPos(kOut);
    trigger->Step(16667);
    if (trigger->IsEntered() || trigger->GetCreaturesWithin() != 1) fail("one pawn of two inside");
    pawns[1]->SetPos(kIn + Vector3(-1.0f, 0.0f, 0.0f));
    trigger->Step(16667);
    if (!trigger->IsEntered() || trigger->GetCreaturesWithin() != 2) fail("both pawns inside");
    // Choosing another condition drops the spawner, and going back to 9 by number does not bring
    // it back. Both pawns are still inside, so a count of 0 proves it.
    SetProperty(Variant(int32_t(0)), trigger, "ConditionToCheck");
    trigger->Step(16667);
    SetProperty(Variant(int32_t(9)), trigger, "ConditionToCheck");
    trigger->Restart();
    trigger->Step(16667);
    if (trigger->IsEntered() || trigger->GetCreaturesWithin() != 0) fail("another condition dropped the spawner");
    // The pawns have not moved, so binding the spawner again is enough for the condition to hold.
    SetProperty(Variant(static_cast<Scriptable*>(spawner)), trigger, "Spawner");
    trigger->Step(16667);
    if (!trigger->IsEntered()) fail("the spawner given as an object");
    SetProperty(Variant(""), trigger, "Spawner");
    if (trigger->GetConditionToCheck() != AreaTrigger::CONDITION_SPAWNER_PAWNS) fail("an empty name keeps the condition");
    trigger->Restart();
    trigger->Step(16667);
    if (trigger->IsEntered()) fail("no spawner: the condition never holds");

    // The slots get their own characters back before the references go, so that no slot is left
    // pointing to a released one.
    for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) game->GetSlot(i).pCharacter = before[i];
    for (Character* c : world.made) c->Release();
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  // Without this, a run that ended before the checks would pass with an empty failure list.
  EXPECT_TRUE(ran);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
