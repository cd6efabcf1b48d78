// The behaviour factory's names and ids, the parameter readers, exit
// conditions and children, and the condition table's tests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AIWorld.h"
#include "engine/foundation/LogCapture.h"
#include "game/ai/Behavior.h"

using namespace Corvane;
using CorvaneTest::AICast;
using CorvaneTest::RunAIOnce;

TEST(BehaviorParams, TakeReadsOneValueFromTheFront) {
  struct Case {
    const char* text;
    float value;
    const char* rest;
  };
  // The reader returns the text after the first comma. No number gives 0, and an empty value still
  // uses up its comma: \"2.5,,7\" leaves \",7\", so the next read would give 0 and then reach the
  // 7. Leading blanks are skipped, and so is anything between the number and the comma, like the x
  // in \"-1.5x\".
  const Case cases[] = {{"abc", 0, ""}, {"3", 3, ""}, {",4", 0, "4"}, {"2.5,,7", 2.5f, ",7"}, {" -1.5x,2", -1.5f, "2"}};
  for (const Case& c : cases) {
    // A value no case expects, so a reader that leaves its output untouched on \"abc\" is caught.
    float value = -99;
    const char* rest = TakeFloatParam(c.text, &value);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_STREQ(rest, c.rest) << c.text;
  }
  int32_t n = -1;
  // The fraction is cut off, not rounded, and skipped together with the comma.
  EXPECT_STREQ(TakeIntParam("12.9,x", &n), "x");
  EXPECT_EQ(n, 12);
  // Null reads like empty text: the output is set to 0, replacing the 12 from above, and the rest
  // is an empty string rather than null, so calls can be chained.
  EXPECT_STREQ(TakeIntParam(nullptr, &n), "");
  EXPECT_EQ(n, 0);
}

TEST(BehaviorParams, SplitGroupsAndSeparates) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // Brackets and quotes keep their commas together and are themselves removed. Unlike the readers
  // above, an empty field vanishes, so in \"a,,c\" the c becomes the second token, yet an empty
  // pair of brackets does give an empty token. Blanks are kept, and a line break separates like a
  // comma.
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}}, {"(1,2),x", {"1,2", "x"}}, {"'x y',3", {"x y", "3"}}, {"a,,c", {"a", "c"}},
      {"a, b", {"a", " b"}},      {"()", {""}},              {"'a,b'", {"a,b"}},        {"x\ny", {"x", "y"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitParams(c.text), c.tokens) << c.text;
}

TEST(BehaviorFactory, TwentyTwoNamesWithTheirIdsAndOwnNames) {
  struct Row {
    const char* name;
    int32_t id;
    const char* own;
  };
  // The first name is the key for creating a behaviour, the last what the object calls itself.
  // They differ for ids 15 and 18, so a name taken from GetName cannot always be used to create
  // the same behaviour again.
  const Row rows[] = {
      {"Idle", 0, "Idle"},
      {"Wandering", 1, "Wandering"},
      {"Goto", 2, "Goto"},
      {"Flee", 3, "Flee"},
      {"AIPlayer", 4, "AIPlayer"},
      {"FollowScript", 5, "FollowScript"},
      {"Attack", 6, "Attack"},
      {"AttackMelee", 7, "AttackMelee"},
      {"AttackMeleeRunning", 8, "AttackMeleeRunning"},
      {"AttackEvadeing", 9, "AttackEvadeing"},
      {"AttackShielded", 10, "AttackShielded"},
      {"AttackRanged", 11, "AttackRanged"},
      {"Kamikaze", 12, "Kamikaze"},
      {"HoldGround", 13, "HoldGround"},
      {"Turret", 14, "Turret"},
      {"LookAtTarget", 15, "LookAt"},
      {"FollowFriends", 16, "FollowFriends"},
      {"ReturnToSpawnPoint", 17, "ReturnToSpawnPoint"},
      {"FollowTarget", 18, "GotoTarget"},
      {"FleeFromTarget", 19, "FleeFromTarget"},
      {"AttackTarget", 20, "AttackTarget"},
      {"RunPeriodicAction", 21, "RunPeriodicAction"},
  };
  RunAIOnce([&](AIManager* ai) {
    EXPECT_EQ(BehaviorFactory::Get().GetCount(), 22u);
    for (const Row& r : rows) {
      // Created without a controller's stack to own it, so the test deletes it itself.
      IBehavior* b = ai->CreateBehavior(r.name, nullptr);
      ASSERT_NE(b, nullptr) << r.name;
      EXPECT_EQ(b->GetId(), r.id);
      EXPECT_EQ(b->GetName(), r.own);
      // The id leads back to the factory's key and not to the object's own name: 15 gives
      // LookAtTarget, not LookAt.
      EXPECT_STREQ(ai->BehaviorNameOf(r.id), r.name);
      delete b;
    }
    // The own names of ids 15 and 18 are no keys, and the case of the letters counts.
    for (const char* missing : {"LookAt", "GotoTarget", "idle", ""}) EXPECT_EQ(ai->CreateBehavior(missing, nullptr), nullptr);
    EXPECT_EQ(ai->BehaviorNameOf(-1), nullptr);
    EXPECT_EQ(ai->BehaviorNameOf(22), nullptr);
  });
}

TEST(BehaviorBase, ExitConditionsAndChildren) {
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    AIController* c = cast.ControllerOf(cast.Add(0, 0));
    ASSERT_TRUE(c->ChangeBehavior("Idle", nullptr));
    IBehavior* top = c->GetTopBehavior();
    top->AddExitCondition("NoSuchCondition", "1");
    EXPECT_EQ(top->GetExitConditionCount(), 0u) << "an unknown name adds nothing";
    // The behaviour finishes only when all its conditions hold. After 1 s neither does; after 2 s
    // \"Time\" holds at exactly its limit, and 2 lies between 1.5 and 3.
    top->AddExitCondition("Time", "2");
    top->AddExitCondition("TimeRunningIs", "1.5,3");
    IBehavior* child = top->AddChildBehavior("Goto", "0,0");  // already there: done on its first frame
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(top->AddChildBehavior("Nothing", nullptr), nullptr);
    top->Run(1.0f);
    EXPECT_FALSE(top->IsFinished());
    EXPECT_TRUE(child->IsFinished()) << "the child ran";
    top->Run(1.0f);
    EXPECT_TRUE(top->IsFinished()) << "both conditions hold at 2 s";
    EXPECT_FLOAT_EQ(top->GetTimeRunning(), 2.0f);
    // Running the parent runs the child but advances only the parent's time.
    EXPECT_FLOAT_EQ(child->GetTimeRunning(), 0.0f) << "a child's time does not run";
  });
}

TEST(BehaviorConditions, TheTable) {
  struct Case {
    const char* name;
    const char* arguments;
    float stage, health, maxHealth;  // the character
    float targetX, targetZ;          // a point target; NAN for none
    bool expected;
  };
  const float none = NAN;
  // The rows at a limit fix how it is compared: a distance of exactly 5 is within a range of 5,
  // while exactly 4 is neither closer nor further than 4. HealthIsWithinRange works on the
  // fraction, 30 / 100 = 0.3, so \"20,50\" fails. Without a target, closer and further are both
  // false, but not within range is true.
  const Case cases[] = {
      {"StageIs", "2", 2, 100, 100, none, none, true},
      {"StageIsNot", "2", 2, 100, 100, none, none, false},
      {"StageIsHigherEqThan", "2", 2, 100, 100, none, none, true},
      {"HealthIsLowerThan", "50", 0, 30, 100, none, none, true},
      {"HealthIsLowerThan", "50", 0, 30, 0, none, none, false},
      {"HealthIsWithinRange", "0.2,0.5", 0, 30, 100, none, none, true},
      {"HealthIsWithinRange", "20,50", 0, 30, 100, none, none, false},
      {"TargetWithinRange", "5,2", 0, 100, 100, 3, 0, true},
      {"TargetWithinRange", "5,2", 0, 100, 100, 5, 0, true},
      {"TargetWithinRange", "5,2", 0, 100, 100, 5.1f, 0, false},
      {"TargetIsCloserThan", "4", 0, 100, 100, 0, 4, false},
      {"TargetIsFurtherThan", "4", 0, 100, 100, 0, 4, false},
      {"TargetIsCloserThan", "4", 0, 100, 100, none, none, false},
      {"TargetIsFurtherThan", "4", 0, 100, 100, none, none, false},
      {"TargetIsNotWithinRange", "1,2", 0, 100, 100, none, none, true},
      {"TargetIsDeadOrGone", "", 0, 100, 100, 1, 1, false},
      {"TargetIsWithinMeleeRange", "90", 0, 100, 100, 0, -1, false},      // behind
      {"TargetIsWithinMeleeRange", "90", 0, 100, 100, 0.5f, 0.866f, true},  // 30 degrees aside
      {"TargetIsWithinMeleeRange", "90", 0, 100, 100, -0.5f, 0.866f, true},
      {"TargetIsWithinViewRange", "60,10", 0, 100, 100, 0, 9, true},
      {"TargetIsWithinViewRange", "60,10", 0, 100, 100, 0, 11, false},
      {"True", "", 0, 100, 100, none, none, true},
  };
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    for (const Case& k : cases) {
      // A new character at the origin for every row, so no stage, health or target carries over,
      // and the target's coordinates can be read as offsets from it.
      Character* character = cast.Add(0, 0);
      AIController* c = cast.ControllerOf(character);
      SetProperty(Variant(int32_t(k.stage)), character, "Stage");
      // SetHealth is called through its registered handler, which takes an array of values and
      // their count. A row with a maxHealth of 0 passes the health alone.
      Variant health[2] = {Variant(k.health), Variant(k.maxHealth)};
      const FunctionInfo* setHealth = FindFunctionInfo(character->GetTypeIndex(), "SetHealth");
      ASSERT_NE(setHealth, nullptr);
      Variant result;
      (character->*(setHealth->handler))(&result, k.maxHealth > 0 ? 2 : 1, health);
      // NAN compares unequal even to itself, so the mark for no target has to be tested with
      // isnan.
      if (!std::isnan(k.targetX)) c->GetTarget().SetPoint(k.targetX, k.targetZ, AITarget::MODE_POINT);
      EXPECT_EQ(c->EvaluateCondition(k.name, k.arguments), k.expected) << k.name << " " << k.arguments;
    }
    // Time conditions read the top behaviour's time running.
    AIController* c = cast.ControllerOf(cast.Add(0, 0));
    // A limit of 0 would be met by any running time, so the false here comes from the missing
    // behaviour.
    EXPECT_FALSE(c->EvaluateCondition("Time", "0")) << "no behaviour";
    c->ChangeBehavior("Idle", nullptr);
    c->GetTopBehavior()->SetTimeRunning(3.0f);
    EXPECT_TRUE(c->EvaluateCondition("TimeRunningIs", "1,3"));
    EXPECT_EQ(c->EvaluateCondition("Time", "2"), c->EvaluateCondition("TimeRunningIsHigherThan", "2"));
    EXPECT_FALSE(c->EvaluateCondition("TimeRunningIsLowerThan", "2"));
    Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
    Corvane::Test::ScopedLogCapture log;
    EXPECT_FALSE(c->EvaluateCondition("NoSuchRule", "1"));
    EXPECT_TRUE(log.Contains("Warning: Missing rule 'NoSuchRule'"));
    // Checked after the lookup of an unknown rule, which must not add an entry. A new condition
    // needs this number raised.
    EXPECT_EQ(AIConditionTable::Get().GetCount(), 30u);
  });
}
