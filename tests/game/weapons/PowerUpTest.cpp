// Power-ups: the rows read from a script table, starting, expiring and
// multiplying, and types outside the table refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Variant.h"
#include "game/characters/PowerUp.h"

using namespace Corvane;

namespace {

// Tests power-ups from the script table to their effect on a player. LoadPowerUps copies nested
// Structs into a static table of rows, AddPowerUp starts a row by its index, and UpdatePowerUps
// counts it down until it ends. The recording player keeps the start and end callbacks as text in
// the order they arrive, which lets the tests check sequence as well as state. Since the table is
// shared by all players and tests, the fixture resets it around each test.
class RecordingPlayer : public PowerUp::Powerapeable {
 public:
  void OnPowerUpStart(int32_t type) override { events.push_back("start " + std::to_string(type)); }
  void OnPowerUpEnd(int32_t type) override { events.push_back("end " + std::to_string(type)); }
  std::vector<std::string> events;
};

// Builds one table entry under the text keys a script array would use. Keys 5 and 7 are left
// unset, and the extra texts run on from key 8, where attached effects and their bones alternate.
Struct Row(int32_t code, float factor, float duration, std::vector<const char*> extra = {}) {
  Struct row;
  row.SetField("1", Variant("name"));
  row.SetField("2", Variant(code));
  row.SetField("3", Variant(factor));
  row.SetField("4", Variant(duration));
  row.SetField("6", Variant("FX/start"));
  int32_t key = 8;
  for (const char* text : extra) row.SetField(std::to_string(key++), Variant(text));
  return row;
}

class PowerUps : public ::testing::Test {
 protected:
  // Resetting before as well as after keeps rows loaded elsewhere out of a test and this test's
  // rows out of the next.
  void SetUp() override { PowerUp::ResetTable(); }
  void TearDown() override { PowerUp::ResetTable(); }
};

TEST_F(PowerUps, RowsAreReadUpToTheFirstMissingEntry) {
  Struct first;
  first.SetField("1", Variant(Row(3, 1.5f, 10.0f)));
  // Entries count from 1 and rows from 0, so entry 12 would land in row 11. It must not be read,
  // because the search ends at the missing entry 2.
  first.SetField("12", Variant(Row(12, 9.0f, 1.0f)));
  PowerUp::LoadPowerUps(first);
  EXPECT_EQ(PowerUp::GetRow(0).iEffectCode, 3);
  EXPECT_EQ(PowerUp::GetRow(11).iEffectCode, 0) << "entry 2 is missing: loading stopped";

  Struct table;
  for (int i = 1; i <= 5; ++i) table.SetField(std::to_string(i), Variant(Row(i, 2.0f, float(i))));
  // An attached effect needs both its keys: 8 and 9 form a pair, while 10 has no bone under 11 and
  // is dropped.
  Struct partial;
  partial.SetField("8", Variant("FX/a"));
  partial.SetField("9", Variant("bone_a"));
  partial.SetField("10", Variant("FX/b"));
  table.SetField("6", Variant(partial));
  PowerUp::LoadPowerUps(table);
  EXPECT_EQ(PowerUp::GetRow(4).iEffectCode, 5);
  EXPECT_FLOAT_EQ(PowerUp::GetRow(4).fDuration, 5.0f);
  EXPECT_EQ(PowerUp::GetRow(0).sStartEffect, "FX/start");
  const PowerUpRecord& sixth = PowerUp::GetRow(5);
  EXPECT_EQ(sixth.iEffectCode, 0) << "missing keys take their defaults";
  EXPECT_FLOAT_EQ(sixth.fFactor, 1.0f);
  EXPECT_FLOAT_EQ(sixth.fDuration, 10.0f);
  ASSERT_EQ(sixth.aAttachedEffects.size(), 1u) << "8, 9, 10 without 11: one attached effect";
  EXPECT_EQ(sixth.aAttachBones[0], "bone_a");
  EXPECT_EQ(PowerUp::GetRow(6).sName, "") << "rows after the last entry keep what they held";
  EXPECT_STREQ(PowerUp::TYPE_NAMES[11], "ULTRA_CHARGE_UP");
}

TEST_F(PowerUps, StartExpireAndMultiply) {
  Struct table;
  table.SetField("1", Variant(Row(3, 1.5f, 10.0f)));
  // Rows 0 and 1 share effect code 3. AddPowerUp takes the row index but GetPowerUpFactor takes
  // the code, so with both active code 3 gives 1.5 x 2 = 3.
  table.SetField("2", Variant(Row(3, 2.0f, 4.0f)));
  table.SetField("3", Variant(Row(9, 0.5f, 6.0f)));
  PowerUp::LoadPowerUps(table);
  RecordingPlayer player;
  EXPECT_FLOAT_EQ(player.GetPowerUpFactor(3), 1.0f) << "nothing active";
  EXPECT_TRUE(player.AddPowerUp(0));
  EXPECT_TRUE(player.AddPowerUp(1));
  EXPECT_FLOAT_EQ(player.GetPowerUpFactor(3), 3.0f);
  EXPECT_FLOAT_EQ(player.GetPowerUpFactor(9), 1.0f);
  // After 5 s the 4 s power-up has ended and the 10 s one has half its time left. Its refused
  // restart must neither lengthen it nor record a second start.
  for (int i = 0; i < 5; ++i) player.UpdatePowerUps(1.0f);
  EXPECT_FALSE(player.AddPowerUp(0)) << "an active power-up is not extended";
  EXPECT_FLOAT_EQ(player.GetPowerUpFactor(3), 1.5f);
  // At 9 s only bit 0 is still set, and one more second ends it.
  for (int i = 0; i < 4; ++i) player.UpdatePowerUps(1.0f);
  EXPECT_EQ(player.GetActiveMask(), 1u);
  player.UpdatePowerUps(1.0f);
  EXPECT_EQ(player.GetActiveMask(), 0u) << "ends on the first update at or after 10 s";
  EXPECT_EQ(player.events, (std::vector<std::string>{"start 0", "start 1", "end 1", "end 0"}));

  // Started as 2, then 0, and cleared in that same order, not by index.
  player.AddPowerUp(2);
  player.AddPowerUp(0);
  player.ClearPowerUps();
  EXPECT_EQ(player.GetActiveMask(), 0u);
  EXPECT_EQ(player.events.back(), "end 0");
  EXPECT_EQ(player.events[player.events.size() - 2], "end 2");
}

TEST_F(PowerUps, TypesOutsideTheTableAreRefused) {
  RecordingPlayer player;
  for (int32_t type : {12, -1, 255}) {
    Corvane::Test::ScopedLogCapture log;
    EXPECT_FALSE(player.AddPowerUp(type));
    EXPECT_TRUE(log.Contains("AddPowerUp", LOG_ERROR)) << type;
  }
  EXPECT_EQ(player.GetActiveMask(), 0u);
  EXPECT_TRUE(player.events.empty());
}

TEST_F(PowerUps, FactorsAndCodesOutsideTheirRangeAreRefusedNamingTheValue) {
  struct Case {
    const char* label;
    int32_t code;
    float factor;
    int32_t expectedCode;
    float expectedFactor;
    const char* logged;  // null: nothing logged
  };
  // Each bad value is replaced by itself and the rest of the row stands. A bad factor becomes 1
  // and keeps code 3, and a bad code becomes 0 and keeps factor 1.5.
  const Case cases[] = {
      {"sound", 3, 1.5f, 3, 1.5f, nullptr},
      {"a factor of 0 stands", 3, 0.0f, 3, 0.0f, nullptr},
      {"negative factor", 3, -2.0f, 3, 1.0f, "factor -2"},
      {"infinite factor", 3, INFINITY, 3, 1.0f, "factor inf"},
      {"NaN factor", 3, NAN, 3, 1.0f, "factor nan"},
      {"code 13", 13, 1.5f, 0, 1.5f, "effect code 13"},
      {"negative code", -4, 1.5f, 0, 1.5f, "effect code -4"},
  };
  for (const Case& c : cases) {
    // Without the reset, row 0 could still hold the previous case's values.
    PowerUp::ResetTable();
    Struct table;
    table.SetField("1", Variant(Row(c.code, c.factor, 10.0f)));
    Corvane::Test::ScopedLogCapture log;
    PowerUp::LoadPowerUps(table);
    EXPECT_EQ(PowerUp::GetRow(0).iEffectCode, c.expectedCode) << c.label;
    EXPECT_FLOAT_EQ(PowerUp::GetRow(0).fFactor, c.expectedFactor) << c.label;
    if (c.logged)
      EXPECT_TRUE(log.Contains(c.logged, LOG_ERROR)) << c.label;
    else
      EXPECT_FALSE(log.Contains("LoadPowerUps", LOG_ERROR)) << c.label;
  }
}

TEST_F(PowerUps, AGrantedPowerUpReplacesThePlayersOwnAndABadTypeChangesNothing) {
  RecordingPlayer first, second, third;
  // The place in this array is the player's bit in the mask, and an entry may be null. 0b1011
  // names players 0, 1 and 3, so the third player, bit 2, is left out.
  PowerUp::Powerapeable* players[4] = {&first, &second, &third, nullptr};
  first.AddPowerUp(3);
  second.AddPowerUp(3);
  EXPECT_TRUE(PowerUp::OnGrantPowerUp(5, 0b1011, players)) << "bit 3 names no player";
  EXPECT_EQ(first.GetActiveMask(), 1u << 5);
  EXPECT_EQ(second.GetActiveMask(), 1u << 5);
  EXPECT_EQ(third.GetActiveMask(), 0u) << "not in the mask";
  Corvane::Test::ScopedLogCapture log;
  // The type has to be checked before any player is touched. This mask includes every player, so a
  // late check would show as a lost power-up.
  EXPECT_FALSE(PowerUp::OnGrantPowerUp(12, 0xFF, players));
  EXPECT_TRUE(log.Contains("OnGrantPowerUp", LOG_ERROR));
  EXPECT_EQ(first.GetActiveMask(), 1u << 5) << "a refused grant clears nothing";
}

}  // namespace
