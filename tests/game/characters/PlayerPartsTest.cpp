// The player's own parts: movement, turning and regeneration over fixed
// steps with and without their power-ups, its input switched by poses, and
// what a player is never asked to do (be cloned, take a malformed animation
// event).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CharacterWorld.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "game/characters/Player.h"
#include "game/characters/PowerUp.h"

using namespace Corvane;
using CorvaneTest::RunOnce;

namespace {

// The keys are numbers spelled as strings, and key "1" stays unset. Code and factor vary from row
// to row, while key "4" holds 60 in all of them.
Struct Row(int32_t code, float factor) {
  Struct row;
  row.SetField("2", Variant(code));
  row.SetField("3", Variant(factor));
  row.SetField("4", Variant(60.0f));
  return row;
}

// Speed up (type 5, code 6) 1.5, aiming speed up (type 6, code 7) 2,
// regeneration (type 9, code 10) and ultra charge up (type 11, code 12) 5:
// the regeneration grows health by the code-12 factor.
void LoadTable() {
  Struct table;
  // The array counts from 0, but the table keys and the codes count from 1: factors[5] = 1.5 lands
  // under key "6" with code 6, and factors[11] = 5 under key "12" with code 12. Inserting an entry
  // would shift the codes after it.
  const float factors[12] = {1, 1, 1, 1, 1, 1.5f, 2, 1, 1, 3, 1, 5};
  for (int32_t i = 0; i < 12; ++i) table.SetField(std::to_string(i + 1), Variant(Row(i + 1, factors[i])));
  PowerUp::LoadPowerUps(table);
}

// Sets the numbers that the expected values below are worked out from: Speed 4, TurnRate 2,
// standing at the origin with yaw 0. The caller has to Delete the player.
Player* MakePlayer() {
  auto* player = new Player();
  player->Init();
  SetProperty(Variant(int32_t(0)), player, "CreatureType");
  SetProperty(Variant(4.0f), player, "Speed");
  SetProperty(Variant(2.0f), player, "TurnRate");
  player->SetPos(Vector3(0.0f, 0.0f, 0.0f));
  player->SetYaw(0.0f);
  return player;
}

}  // namespace

// Each case gets a fresh player, which first walks without turning and then turns without walking,
// so that one power-up cannot hide in the other's measurement. Mismatches are gathered with their
// case's label and checked once the run is over.
TEST(PlayerPowerUps, SpeedAndTurningOverFixedSteps) {
  struct Case {
    const char* label;
    std::vector<int32_t> active;
    // 10 x 0.05 s = 0.5 s, and at Speed 4 that makes 2 units. The factor 1.5 raises it to 3.
    float expectedDistance;  // after 10 steps of 0.05 s at Speed 4
    // 2 rad/s over 2 x 0.05 s is 0.2 rad, or 11.459 degrees. The aiming factor 2 doubles it to
    // 22.918.
    float expectedTurn;      // degrees after 2 steps of 0.05 s at TurnRate 2 rad/s
  };
  const Case cases[] = {
      {"none", {}, 2.0f, 11.459156f},
      {"speed 1.5", {PowerUp::SPEED_UP}, 3.0f, 11.459156f},
      {"aiming speed 2", {PowerUp::AIMING_SPEED_UP}, 2.0f, 22.918312f},
      {"both", {PowerUp::SPEED_UP, PowerUp::AIMING_SPEED_UP}, 3.0f, 22.918312f},
  };
  // The table belongs to the PowerUp class and not to one player, so it is loaded once before the
  // cases and has to be reset after them, or its factors would carry over into later tests.
  LoadTable();
  std::vector<std::string> failures;
  RunOnce([&] {
    for (const Case& c : cases) {
      Player* player = MakePlayer();
      for (int32_t type : c.active) player->AddPowerUp(type);
      Actions::ActionRunner& runner = player->GetRunner();
      // Rotation is switched off for the walk, and the move direction is plain +x from a start at
      // x = 0, so the x position alone is the distance walked.
      runner.TranslationFactor = 1.0f;
      runner.RotationFactor = 0.0f;
      runner.MoveDirection = Vector2(1.0f, 0.0f);
      for (int32_t step = 0; step < 10; ++step) player->UpdateMovement(0.05f, nullptr);
      const float distance = player->GetPos().x;
      if (std::fabs(distance - c.expectedDistance) > 1e-3f)
        failures.push_back(std::string(c.label) + ": walked " + std::to_string(distance));

      // The roles swap here: with no translation the two steps can change nothing but the heading.
      runner.TranslationFactor = 0.0f;
      runner.RotationFactor = 1.0f;
      runner.SpeedFactor = 1.0f;
      runner.AimDirection = Vector2(1.0f, 0.0f);  // 90 degrees off: never reached in two steps
      // Read after the walk, so the turn is measured from the heading the player has now and not
      // from an assumed 0.
      const float before = player->GetHeading();
      for (int32_t step = 0; step < 2; ++step) player->UpdateMovement(0.05f, nullptr);
      float turned = std::fabs(player->GetHeading() - before);
      // Headings wrap around at 360, so a small turn across the seam looks large: from 5 to 355
      // the difference is 350, which this brings back to 10.
      if (turned > 180.0f) turned = 360.0f - turned;
      if (std::fabs(turned - c.expectedTurn) > 1e-2f)
        failures.push_back(std::string(c.label) + ": turned " + std::to_string(turned));
      player->Delete();
    }
  });
  PowerUp::ResetTable();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// Calls Regenerate directly instead of running frames, so exactly 2 s pass for each case. The
// order for a case is maximum, start health, death if any, power-ups, then the steps.
TEST(PlayerPowerUps, RegenerationOverFixedStepsStopsAtTheMaximum) {
  struct Case {
    const char* label;
    std::vector<int32_t> active;
    // Health grows by 1 a second times the code-12 factor: 50 + 2 x 1 = 52 alone and 50 + 2 x 5 =
    // 60 with it. From 95 the same growth would give 105, which is cut to 100.
    float start, expected;  // health after 8 steps of 0.25 s (2 s)
  };
  const Case cases[] = {
      {"no regeneration", {}, 50.0f, 50.0f},
      {"regeneration alone: a factor of 1", {PowerUp::REGENERATION_UP}, 50.0f, 52.0f},
      {"with the code-12 factor 5", {PowerUp::REGENERATION_UP, PowerUp::ULTRA_CHARGE_UP}, 50.0f, 60.0f},
      {"the code-12 factor without regeneration", {PowerUp::ULTRA_CHARGE_UP}, 50.0f, 50.0f},
      {"up to the maximum only", {PowerUp::REGENERATION_UP, PowerUp::ULTRA_CHARGE_UP}, 95.0f, 100.0f},
      {"a dead player stays dead", {PowerUp::REGENERATION_UP}, 0.0f, 0.0f},
  };
  LoadTable();
  std::vector<std::string> failures;
  RunOnce([&] {
    for (const Case& c : cases) {
      Player* player = MakePlayer();
      // Both values are set to 100 first. The case's own start health is written afterwards, so it
      // is the value in force when the steps begin.
      Variant result, health[2] = {Variant(100.0f), Variant(100.0f)};
      player->SetHealthFN(&result, 2, health);
      SetProperty(Variant(c.start), player, "Health");
      // The case that starts at 0 also goes through Die, so regeneration meets a player that is
      // really dead and not just one whose health number is 0.
      if (c.start <= 0.0f) player->Die(false, true);
      for (int32_t type : c.active) player->AddPowerUp(type);
      for (int32_t step = 0; step < 8; ++step) player->Regenerate(0.25f);
      if (std::fabs(player->GetHealth() - c.expected) > 1e-3f)
        failures.push_back(std::string(c.label) + ": " + std::to_string(player->GetHealth()));
      player->Delete();
    }
  });
  PowerUp::ResetTable();
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(PlayerPowerUps, APlayerIsNeverClonedAndTakesAnimationEventsOfOneArgumentOnly) {
  RunOnce([&] {
    Player* player = MakePlayer();
    // Starts at 7 so that the 0 checked below must have been written by the refused Clone.
    int32_t id = 7;
    EXPECT_FALSE(player->Clone(&id));
    EXPECT_EQ(id, 0);
    // The cast moves the pointer to the Powerapeable part inside the player, so this compares the
    // address of that part and not of the whole object.
    EXPECT_EQ(PowerUp::Of(player), static_cast<PowerUp::Powerapeable*>(player)) << "the player carries its own part";
    // Without a grenade nothing is drawn, whatever the arguments.
    Variant result, args[2] = {Variant(int32_t(1)), Variant(int32_t(1))};
    // Called with two arguments and then with one. The cooldown must still be 0 after both, which
    // shows that neither call started a throw.
    player->AnimEventFN(&result, 2, args);
    player->AnimEventFN(&result, 1, args);
    EXPECT_EQ(player->GetGrenadeCooldown(), 0.0f);
    player->Delete();
  });
  EXPECT_EQ(Player::PlayerColour(1).z, 1.0f) << "blue";
  EXPECT_EQ(Player::PlayerColour(3).y, 1.0f) << "yellow";
  const Vector4 violet = Character::VariationColour(5);
  EXPECT_TRUE(violet.x == 1.0f && violet.y == 0.0f && violet.z == 1.0f && violet.w == 1.0f);
  EXPECT_EQ(Character::VariationColour(0).w, 0.0f) << "variation 0 has no colour";
}

TEST(PlayerPowerUps, PosesSwitchTheInputAndTheCinematicCameraResetsTheTarget) {
  RunOnce([&] {
    Player* player = MakePlayer();
    // The calls go through the runner's IOwner interface, so the test exercises the player's
    // overrides of it.
    Actions::ActionRunner::IOwner& owner = *player;
    owner.SetActionInputEnabled(false);  // no input record yet: nothing to switch
    // This gives the player its input record. GetInput() is dereferenced below, so it has to come
    // first.
    Player::SetInputSource(player, 4);
    owner.SetActionInputEnabled(false);
    EXPECT_FALSE(player->GetInput()->bEnabled);
    owner.SetActionInputEnabled(true);
    EXPECT_TRUE(player->GetInput()->bEnabled);
    player->SetPos(Vector3(3.0f, 1.5f, -2.0f));
    // The target's x and z differ from the player's 3 and -2 as well as from 0, so the zeros
    // expected after the reset can come from neither the old target nor the player's place.
    player->SetTargetPos(Vector3(9.0f, 1.5f, 9.0f));
    owner.ResetActionTargetPos();
    const Vector3 target = player->GetTargetPos();
    EXPECT_EQ(target.x, 0.0f);
    EXPECT_EQ(target.y, 1.5f);
    EXPECT_EQ(target.z, 0.0f);
    player->Delete();
  });
}


// A hostage set down by its carrier takes the carrier's place facing the other
// way; a carrier that is no player sets nothing down.
TEST(PlayerPowerUps, AHostageSetDownStandsWhereItsPlayerStoodFacingAway) {
  RunOnce([&] {
    Player* carrier = MakePlayer();
    carrier->SetPos(Vector3(3.0f, 0.5f, 4.0f));
    carrier->SetYaw(30.0f);
    // GetForward is compared at the end, so the forward vector is brought in line with the new yaw
    // before the set-down reads it.
    carrier->UpdateForwardFromRotation();
    auto* other = dynamic_cast<Character*>(GetPluginByName("Character"));
    auto* hostage = dynamic_cast<Character*>(GetPluginByName("Character"));
    // A failed assertion returns from this lambda only. The test function itself goes on after
    // RunOnce.
    ASSERT_TRUE(other && hostage);
    // Placed away from the origin so that a wrong set-down by this creature would show as a change
    // of the hostage's x and z.
    other->SetPos(Vector3(-5.0f, 0.0f, -5.0f));
    SetProperty(Variant(int32_t(4)), hostage, "CreatureType");
    hostage->SetPos(Vector3(0.0f, 0.0f, 0.0f));
    hostage->SetYaw(0.0f);
    hostage->UpdateForwardFromRotation();

    // The refused carrier goes first, while the hostage still stands at 0, 0. The accepted one
    // then moves it to 3, 4.
    hostage->CombatSetDownBy(other);
    EXPECT_EQ(hostage->GetPos().x, 0.0f) << "not set down by a creature";
    EXPECT_EQ(hostage->GetPos().z, 0.0f);

    hostage->CombatSetDownBy(carrier);
    EXPECT_NEAR(hostage->GetPos().x, 3.0f, 1e-5f);
    EXPECT_NEAR(hostage->GetPos().z, 4.0f, 1e-5f);
    EXPECT_NEAR(hostage->GetForward().x, -carrier->GetForward().x, 1e-4f);
    EXPECT_NEAR(hostage->GetForward().y, -carrier->GetForward().y, 1e-4f);
    // Guards the two comparisons above: if the carrier's forward x were 0, its negation would be
    // equal to it and a hostage facing the same way could pass.
    EXPECT_GT(std::fabs(carrier->GetForward().x), 0.4f) << "the carrier faces 30 degrees";
    hostage->Delete();
    other->Delete();
    carrier->Delete();
  });
}
