// The damage model on characters made from the master the program registers:
// the side rule, the damage formula and its reactions, death once, and the
// cause and fall of a death.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CharacterWorld.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "game/app/Game.h"
#include "game/app/PlayerSlot.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/Damage.h"
#include "game/characters/Player.h"
#include "game/characters/PowerUp.h"

using namespace Corvane;
using CorvaneTest::RunOnce;
using CorvaneTest::TestCharacter;

namespace {

// Builds the common target: full health, 100 of 100, and a hit factor of 1, so the damage a case
// expects can be read straight off the health that is left. The caller owns the character and has
// to Delete it.
TestCharacter* MakeTarget(int32_t creatureType = 5) {
  auto* character = new TestCharacter();
  character->Init();
  // The setter takes the types 0..35; the unhittable 36 is written directly.
  if (creatureType >= 0 && creatureType < 36)
    SetProperty(Variant(creatureType), character, "CreatureType");
  else
    character->UseCreatureType(creatureType);
  // The current health comes first and the maximum second; the healing test relies on this when it
  // starts at 80 of 100.
  character->UseHealth(100.0f, 100.0f);
  // The hit factor gates every blow: at 0 a weapon does nothing, as the hit factor 0 row below
  // shows. The helper therefore sets 1 and lets a case lower it afterwards.
  character->GetRunner().HitFactor = 1.0f;
  return character;
}

// No repel force, so a blow adds no push of its own, and configuration 0, which hurts only the
// other team. Tests that need a push or another side rule overwrite these fields after the call.
DamageWeapon Gun(float damage = 25.0f) {
  DamageWeapon w;
  w.fDamage = damage;
  w.fRepelForce = 0.0f;
  w.iFireConfiguration = 0;
  return w;
}

// Counts how often a creature reports its removal, which is how the tests see that a death is
// announced exactly once. The tests keep it on the stack, so a character must have lost its link
// to it before the spawner goes out of scope.
class CountingSpawner : public ICreatureSpawner {
 public:
  Corvane::GameActor* AsActor() override { return nullptr; }
  void AddCreature(Character* creature) override { creature->SetSpawner(this); }
  void OnCreatureRemoved(Character*) override { ++removed; }
  const char* GetSpawnScript() override { return ""; }
  int32_t GetDistributionType() override { return 0; }
  int32_t removed = 0;
};

}  // namespace

// Asks for the factor alone, without dealing damage. The friendly fire factor is 0.5, so the three
// outcomes stay apart: 0 for refused, 0.5 for friendly fire and 1 for a full hit.
TEST(DamageModel, TheSideRuleFactor) {
  struct Case {
    const char* label;
    int32_t fireConfiguration;
    bool withAttacker;
    int32_t attackerTeam, targetTeam, targetType;
    float expected;
  };
  // Configuration 0 hurts the other team, 1 hurts everybody and 2 hurts only the own team; a
  // same-team hit that is let through is scaled by the friendly factor. Without an attacker the
  // target's type decides: under configuration 0 a type 5 counts as on the shooter's side and gets
  // 0, a type 2 gets 1.
  const Case cases[] = {
      {"enemies only, other team", 0, true, 1, 2, 5, 1.0f},
      {"enemies only, same team", 0, true, 1, 1, 5, 0.0f},
      {"everybody, same team: friendly factor", 1, true, 1, 1, 5, 0.5f},
      {"everybody, other team", 1, true, 1, 2, 5, 1.0f},
      {"allies only, same team", 2, true, 3, 3, 5, 0.5f},
      {"allies only, other team", 2, true, 3, 4, 5, 0.0f},
      {"anonymous at a creature: its side", 0, false, 0, 0, 5, 0.0f},
      {"anonymous at a player character", 0, false, 0, 0, 2, 1.0f},
      {"unknown configuration", 7, true, 1, 2, 5, 0.0f},
  };
  // Mismatches are collected by label and reported after the loop, so one run names each row that
  // is wrong instead of stopping at the first.
  std::vector<std::string> failures;
  RunOnce([&] {
    for (const Case& c : cases) {
      TestCharacter* attacker = MakeTarget();
      TestCharacter* target = MakeTarget(c.targetType);
      SetProperty(Variant(c.attackerTeam), attacker, "TeamID");
      SetProperty(Variant(c.targetTeam), target, "TeamID");
      DamageWeapon w = Gun();
      w.iFireConfiguration = c.fireConfiguration;
      w.fFriendlyFireFactor = 0.5f;
      // The attacker is made for each row but passed as null in the anonymous ones, so the two
      // kinds of row differ in nothing but that argument.
      const float factor = Character::GetDamageFactor(c.withAttacker ? attacker : nullptr, target, &w);
      if (factor != c.expected) failures.push_back(std::string(c.label) + ": " + std::to_string(factor));
      attacker->Delete();
      target->Delete();
    }
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // With no target and no weapon the answer is 0, no damage, and asking needs no running program,
  // hence the call outside RunOnce.
  EXPECT_EQ(Character::GetDamageFactor(nullptr, nullptr, nullptr), 0.0f);
}

TEST(DamageModel, WeaponHitsByTypeTriggerAndState) {
  struct Case {
    const char* label;
    int32_t targetType;
    int32_t damageType;
    bool continuous;
    float hitFactor;
    bool spawning;
    float typeFactor;
    float expectedDamage;
    bool hitReaction;
    int32_t reaction;  // the reaction action requested, -1 for none
  };
  // The weapon starts at 25 in each row. A continuous trigger takes a quarter, 25 x 0.25 = 6.25,
  // and a type factor of 0.5 gives 12.5. Fire does no direct damage to type 5 but the full 25 to
  // type 31, and both request the temperature reaction.
  const Case cases[] = {
      {"normal", 5, DT_NORMAL, false, 1.0f, false, 1.0f, 25.0f, true, -1},
      {"continuous: a quarter", 5, DT_NORMAL, true, 1.0f, false, 1.0f, 6.25f, true, -1},
      {"type factor", 5, DT_NORMAL, false, 1.0f, false, 0.5f, 12.5f, true, -1},
      {"fire on a type 5 heats only", 5, DT_FIRE, false, 1.0f, false, 1.0f, 0.0f, false,
       Character::ACTION_TEMPERATURE},
      {"fire on type 31 hurts", 31, DT_FIRE, false, 1.0f, false, 1.0f, 25.0f, true, Character::ACTION_TEMPERATURE},
      {"bleeding", 5, DT_BLEEDING, false, 1.0f, false, 1.0f, 25.0f, true, Character::ACTION_DAMAGE_OVER_TIME},
      {"electric", 5, DT_ELECTRIC, false, 1.0f, false, 1.0f, 25.0f, true, Character::ACTION_ELECTRIFIED},
      {"hit factor 0", 5, DT_NORMAL, false, 0.0f, false, 1.0f, 0.0f, false, -1},
      {"unhittable type 36", 36, DT_NORMAL, false, 1.0f, false, 1.0f, 0.0f, false, -1},
  };
  std::vector<std::string> failures;
  RunOnce([&] {
    for (const Case& c : cases) {
      TestCharacter* target = MakeTarget(c.targetType);
      // Replaces the 1 that MakeTarget set, so this has to come after it.
      target->GetRunner().HitFactor = c.hitFactor;
      // The factor is stored per damage type, so it is set for the very type this row's weapon
      // deals; set for another type it would not touch the result.
      target->UseTypeFactor(c.damageType, c.typeFactor);
      // Starting exactly at the maximum of 100 leaves room to see fire's effect: the weapon's type
      // value of 10 must bring the heat to 110.
      target->UseBodyHeat(100.0f, 100.0f);
      DamageWeapon w = Gun();
      w.iDamageType = c.damageType;
      w.bContinuous = c.continuous;
      w.fDamageTypeValue = 10.0f;
      const float damage = target->ApplyWeaponDamage(1.0f, &w, Vector3(0.0f, 0.0f, 1.0f), 0);
      const std::string label = c.label;
      if (std::fabs(damage - c.expectedDamage) > 1e-4f) failures.push_back(label + ": damage " + std::to_string(damage));
      // The returned damage and the health lost must agree. For the continuous row that means 6.25
      // returned and 93.75 left.
      if (std::fabs(target->GetHealth() - (100.0f - c.expectedDamage)) > 1e-4f)
        failures.push_back(label + ": health " + std::to_string(target->GetHealth()));
      Actions::ActionRunner& runner = target->GetRunner();
      // Compared for equality, so a hit reaction that appears on a harmless blow fails just as a
      // missing one does.
      if (runner.IsRequested(Character::ACTION_HIT) != c.hitReaction) failures.push_back(label + ": hit reaction");
      if (c.reaction >= 0 && !runner.IsRequested(c.reaction)) failures.push_back(label + ": no reaction");
      // The heat rises even where fire does no damage, but not when the hit factor is 0. Both
      // values are whole numbers that a float holds exactly, so the comparison needs no tolerance.
      if (c.damageType == DT_FIRE && c.hitFactor > 0.0f && target->GetBodyHeat() != 110.0f)
        failures.push_back(label + ": body heat " + std::to_string(target->GetBodyHeat()));
      target->Delete();
    }
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// One character is led through all the steps, and each step builds on the health the last one
// left: 80, healed to 100, unchanged by bad input, 1 while spawning, then dead. Moving a step
// changes what the later ones expect.
TEST(DamageModel, HealingSpawnBadInputAndDeathOnce) {
  RunOnce([&] {
    TestCharacter* target = MakeTarget();
    target->UseHealth(80.0f, 100.0f);
    // Negative damage heals. The call returns the full -50 although only 20 points fit below the
    // maximum, so the return value is the amount asked for and not the change in health.
    EXPECT_FLOAT_EQ(target->ApplyDamage(DT_NORMAL, -50.0f, 0.0f, nullptr, 0, false, false, true, 0.0f), -50.0f);
    EXPECT_FLOAT_EQ(target->GetHealth(), 100.0f) << "a heal stops at the maximum";

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A value that is not finite makes the whole call return 0. The next line shows that this
    // holds even when the damage itself is a good 10 and only the value after it is infinite.
    EXPECT_EQ(target->ApplyDamage(DT_NORMAL, nan, 0.0f, nullptr, 0, false, false, true, 0.0f), 0.0f);
    EXPECT_EQ(target->ApplyDamage(DT_NORMAL, 10.0f, inf, nullptr, 0, false, false, true, 0.0f), 0.0f);
    DamageWeapon w = Gun();
    // The direction is checked too: one NaN component refuses the blow, although the weapon's
    // damage is finite.
    EXPECT_EQ(target->ApplyWeaponDamage(1.0f, &w, Vector3(nan, 0.0f, 1.0f), 0), 0.0f);
    EXPECT_FLOAT_EQ(target->GetHealth(), 100.0f) << "bad input changes nothing";

    // While this action runs, 500 points off 100 leave 1 and not -400. The mark is taken off again
    // below, since otherwise the 30 points meant to kill would also stop at 1.
    target->GetRunner().MarkRunning(Character::ACTION_SPAWN, true);
    target->ApplyDamage(DT_NORMAL, 500.0f, 0.0f, nullptr, 0, false, false, true, 0.0f);
    EXPECT_FLOAT_EQ(target->GetHealth(), 1.0f) << "a spawning character keeps 1";
    EXPECT_FALSE(target->IsDead());
    target->GetRunner().MarkRunning(Character::ACTION_SPAWN, false);
    // Another machine's word on the health stands: it kept the character
    // alive while it appeared there, so a death it sends is one.
    TestCharacter* copy = MakeTarget();
    copy->GetRunner().MarkRunning(Character::ACTION_SPAWN, true);
    // The flags are the other way round from a local blow: this one is marked as received, and the
    // last argument, 0, is the health that was sent. It is taken over without the spawn
    // protection.
    copy->ApplyDamage(DT_NORMAL, 500.0f, 0.0f, nullptr, 0, false, true, false, 0.0f);
    EXPECT_TRUE(copy->IsDead()) << "a received death while appearing";
    copy->Delete();

    CountingSpawner spawner;
    target->SetSpawner(&spawner);
    // Health stands at 1 here, so 30 points bring it to -29 and set off the death.
    target->ApplyDamage(DT_NORMAL, 30.0f, 0.0f, nullptr, 0, false, false, true, 0.0f);
    EXPECT_TRUE(target->IsDead());
    EXPECT_TRUE(target->IsLeaving());
    EXPECT_TRUE(target->GetRunner().IsRequested(Character::ACTION_DIE));
    // The removal is reported during the damage call itself, without waiting for the die action to
    // run.
    EXPECT_EQ(spawner.removed, 1);
    EXPECT_EQ(target->GetSpawnerLink(), nullptr) << "the spawner is forgotten";
    // The death dropped the link, so it is set again by hand. Without this a second death could
    // not reach the spawner, and the count would stay at 1 whether or not the death ran twice.
    target->SetSpawner(&spawner);
    target->ApplyDamage(DT_NORMAL, 30.0f, 0.0f, nullptr, 0, false, false, true, 0.0f);
    EXPECT_EQ(spawner.removed, 1) << "a dead character does not die again";
    // Lethal damage may leave the health below zero; the overshoot is not cut off at 0. Kill, by
    // contrast, leaves exactly 0.
    EXPECT_LT(target->GetHealth(), 0.0f);
    // Takes the link to the local spawner off before the target is deleted.
    target->SetSpawner(nullptr);
    target->Delete();
  });
}

TEST(DamageModel, CausesAndFallOfADeath) {
  struct Case {
    const char* label;
    float heat;          // share of the maximum body heat
    bool electrified;
    Vector2 push;
    bool forced;
    int32_t cause, quadrant;
  };
  // The rows also fix the order of precedence. Forced wins even at a tenth of the heat, where the
  // character would otherwise count as frozen; frozen wins despite a push; burned and electrified
  // need a character that is hardly pushed, and 0.1 still counts as unpushed. What remains is a
  // plain hit.
  const Case cases[] = {
      {"frozen at 15 %", 0.15f, false, Vector2(0.0f, -3.0f), false, Character::DIE_FROZEN, 0},
      {"burned at 120 % unpushed", 1.2f, false, Vector2(0.0f, 0.0f), false, Character::DIE_BURNED, 0},
      {"electrified unpushed", 1.0f, true, Vector2(0.1f, 0.0f), false, Character::DIE_ELECTRIFIED, 0},
      {"burned but pushed: directional", 1.2f, false, Vector2(0.0f, -3.0f), false, Character::DIE_HIT, 0},
      {"pushed from the front falls backwards", 1.0f, false, Vector2(0.0f, -3.0f), false, Character::DIE_HIT, 0},
      {"pushed from behind falls forwards", 1.0f, false, Vector2(0.0f, 3.0f), false, Character::DIE_HIT, 4},
      {"forced", 0.1f, false, Vector2(0.0f, 0.0f), true, Character::DIE_FORCED, 0},
      {"no push falls straight", 1.0f, false, Vector2(0.0f, 0.0f), false, Character::DIE_HIT, 0},
  };
  std::vector<std::string> failures;
  RunOnce([&] {
    for (const Case& c : cases) {
      TestCharacter* target = MakeTarget();
      target->UseBodyHeat(100.0f * c.heat, 100.0f);
      // The facing is fixed, so the push alone decides the fall: -3 runs against the facing and
      // gives quadrant 0, +3 runs along it and gives 4.
      target->UseForward(Vector2(0.0f, 1.0f));
      target->UsePush(c.push);
      // The electrified cause is read from the running action and not from the last damage type,
      // so marking the action is enough.
      if (c.electrified) target->GetRunner().MarkRunning(Character::ACTION_ELECTRIFIED, true);
      // Only the choice is asked for here; Die, tested below, is what puts a cause into an action
      // request.
      const Character::DieRequest request = target->ChooseDeath(c.forced);
      if (request.iCause != c.cause || request.iQuadrant != c.quadrant)
        failures.push_back(std::string(c.label) + ": " + std::to_string(request.iCause) + "/" +
                           std::to_string(request.iQuadrant));
      target->Delete();
    }
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(DamageModel, DieRequestsTheActionWithItsCauseAndKillDefersIt) {
  RunOnce([&] {
    TestCharacter* shot = MakeTarget();
    // Heat at the full maximum rules out both frozen and burned, and the push of 2 set next makes
    // the death a plain directional hit.
    shot->UseBodyHeat(100.0f, 100.0f);
    shot->UsePush(Vector2(0.0f, -2.0f));
    shot->Die(false, false);
    uint32_t p0 = 0, p1 = 0;
    // Die has already settled the cause, so the request carries parameters and the first of them
    // is the cause.
    EXPECT_TRUE(shot->GetRunner().GetRequestParams(Character::ACTION_DIE, &p0, &p1));
    EXPECT_EQ(p0, uint32_t(Character::DIE_HIT));
    EXPECT_TRUE(shot->IsDead());
    shot->Delete();

    TestCharacter* killed = MakeTarget();
    CountingSpawner spawner;
    killed->SetSpawner(&spawner);
    // Kill sets the health to 0 and tells the spawner at once, but leaves the choice of cause
    // open. The die action is therefore requested without parameters, and asking for them returns
    // false although the request exists.
    killed->Kill();
    EXPECT_EQ(killed->GetHealth(), 0.0f);
    EXPECT_EQ(spawner.removed, 1);
    EXPECT_TRUE(killed->GetRunner().IsRequested(Character::ACTION_DIE));
    EXPECT_FALSE(killed->GetRunner().GetRequestParams(Character::ACTION_DIE, &p0, &p1)) << "deferred: no parameters";
    // The link is deliberately not set again here, unlike in the test above: a second Kill must
    // find no spawner to tell.
    killed->Kill();
    EXPECT_EQ(spawner.removed, 1) << "the spawner was forgotten";
    killed->Delete();
  });
}

namespace {

// A power-up table row of one effect code and factor.
Struct PowerUpRow(int32_t code, float factor) {
  // Columns are keyed by their number written as text, 2 for the effect code and 3 for the factor;
  // the tests vary only these two.
  Struct row;
  row.SetField("2", Variant(code));
  row.SetField("3", Variant(factor));
  row.SetField("4", Variant(60.0f));
  return row;
}

// A player as the damage model finds it: registered under the local player's id.
Player* MakePlayer(int32_t networkId) {
  auto* player = new Player();
  player->Init();
  SetProperty(Variant(int32_t(1)), player, "CreatureType");
  // The id is what a hit names as its attacker, so it must match the id the test passes to
  // ApplyWeaponDamage for the power-ups to be found.
  player->SetNetworkID(networkId);
  player->GetRunner().HitFactor = 1.0f;
  // A real Player lacks the test character's direct setters, so the health goes in through the
  // script-style call: a result slot, the argument count, then current and maximum health.
  Variant result, health[2] = {Variant(100.0f), Variant(100.0f)};
  player->SetHealthFN(&result, 2, health);
  return player;
}

}  // namespace

// Each row fires a gun of 25 damage and 4 repel. The attacker's factor multiplies and the target's
// armour divides, so both together give 25 x 1.5 / 2 = 18.75. The repel power-up doubles the push
// from 4 to 8 and leaves the damage alone.
TEST(DamageModel, PowerUpsOfTheAttackerAndTheTargetScaleDamageAndPush) {
  struct Case {
    const char* label;
    int32_t attackerType;  // power-up type active on the attacking player, -1 none
    int32_t targetType;    // on a player target, -1 none
    bool playerTarget, melee;
    float expectedDamage, expectedPush;
  };
  // Types 2 weapon damage (code 3, 1.5), 3 melee damage (code 4, 2), 4 repel
  // (code 5, 2) and 8 armour (code 9, 2, which divides).
  const Case cases[] = {
      {"no power-up", -1, -1, false, false, 25.0f, 4.0f},
      {"weapon damage 1.5", PowerUp::WEAPON_DAMAGE_UP, -1, false, false, 37.5f, 4.0f},
      {"weapon damage does not reach a melee blow", PowerUp::WEAPON_DAMAGE_UP, -1, false, true, 25.0f, 4.0f},
      {"melee damage 2 on a melee blow", PowerUp::MELEE_DAMAGE_UP, -1, false, true, 50.0f, 4.0f},
      {"melee damage does not reach a gun", PowerUp::MELEE_DAMAGE_UP, -1, false, false, 25.0f, 4.0f},
      {"repel 2 doubles the push only", PowerUp::REPEL_AMMO, -1, false, false, 25.0f, 8.0f},
      {"armour 2 halves what a player takes", -1, PowerUp::ARMOR, true, false, 12.5f, 4.0f},
      {"attack and armour together", PowerUp::WEAPON_DAMAGE_UP, PowerUp::ARMOR, true, false, 18.75f, 4.0f},
  };
  // Rows are keyed from 1 while power-up types count from 0, so type 2 finds its code in row 3.
  // The rows these cases do not use have factor 1 and change nothing.
  Struct table;
  table.SetField("1", Variant(PowerUpRow(1, 1.0f)));
  table.SetField("2", Variant(PowerUpRow(2, 1.0f)));
  table.SetField("3", Variant(PowerUpRow(3, 1.5f)));
  table.SetField("4", Variant(PowerUpRow(4, 2.0f)));
  table.SetField("5", Variant(PowerUpRow(5, 2.0f)));
  table.SetField("6", Variant(PowerUpRow(6, 1.0f)));
  table.SetField("7", Variant(PowerUpRow(7, 1.0f)));
  table.SetField("8", Variant(PowerUpRow(8, 1.0f)));
  table.SetField("9", Variant(PowerUpRow(9, 2.0f)));
  // The loaded table is shared by the whole program and not held by one player, which is why the
  // test resets it at the end.
  PowerUp::LoadPowerUps(table);
  std::vector<std::string> failures;
  RunOnce([&] {
    const int32_t local = CharacterHelpers::LocalPlayerId();
    Game* game = Game::Get();
    // A failed ASSERT leaves only this lambda, so the table reset after RunOnce still happens.
    ASSERT_NE(game, nullptr);
    // The attacker is the local player's character of slot 0.
    PluginNode* const previous = game->GetSlot(0).pCharacter;
    for (const Case& c : cases) {
      Player* attacker = MakePlayer(local);
      // The attacker is looked up by its id through the slots; outside the slot its power-ups
      // would not count.
      game->GetSlot(0).pCharacter = attacker;
      if (c.attackerType >= 0) attacker->AddPowerUp(c.attackerType);
      // A player target gets an id 1000 above the local one, so that it cannot be mistaken for the
      // attacker.
      Character* target = c.playerTarget ? static_cast<Character*>(MakePlayer(local + 1000)) : MakeTarget();
      if (c.targetType >= 0) PowerUp::Of(target)->AddPowerUp(c.targetType);
      // Different teams, because Gun has configuration 0 and a hit within one team would come to
      // nothing.
      SetProperty(Variant(2), attacker, "TeamID");
      SetProperty(Variant(3), target, "TeamID");
      const float before = target->GetHealth();
      DamageWeapon w = Gun();
      w.bMelee = c.melee;
      // Gun sets no repel force, and doubling 0 would show nothing, so the push needs a base
      // value.
      w.fRepelForce = 4.0f;
      const float damage = target->ApplyWeaponDamage(1.0f, &w, Vector3(0.0f, 0.0f, 1.0f), local);
      const std::string label = c.label;
      if (std::fabs(damage - c.expectedDamage) > 1e-4f) failures.push_back(label + ": damage " + std::to_string(damage));
      if (std::fabs(before - target->GetHealth() - c.expectedDamage) > 1e-4f)
        failures.push_back(label + ": health " + std::to_string(target->GetHealth()));
      const Vector2 p = target->GetPush();
      // Only the length is compared, since the power-up changes the strength of the push and the
      // rows say nothing of its direction.
      const float push = std::sqrt(p.x * p.x + p.y * p.y);
      if (std::fabs(push - c.expectedPush) > 1e-4f) failures.push_back(label + ": push " + std::to_string(push));
      // The slot gets its former character back before the attacker is deleted, so it does not
      // keep a pointer to a deleted object.
      game->GetSlot(0).pCharacter = previous;
      attacker->Delete();
      target->Delete();
    }
  });
  PowerUp::ResetTable();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}
