// The controller's melee reach with and without a charge to reach further,
// and the movement a boss's stage asks for when the AI steers it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AIWorld.h"
#include "BehaviorsFixture.h"
#include "engine/foundation/Variant.h"
#include "game/characters/Character.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

TEST(AIReach, MeleeReachAddsTheChargesRushWhenTheTypeHasOne) {
  struct Case {
    const char* label;
    int32_t creatureType;
    bool charge;       // action 6 defined for the type
    float rush;        // its parameter 1
    float expected;    // with MeleeRange 1.5
  };
  // Types the demo data gives no actions.
  const Case cases[] = {
      {"no charge", 17, false, 0.0f, 1.5f},
      {"a 6 m charge", 18, true, 6.0f, 7.5f},
      {"a charge without its rush", 19, true, 0.0f, 1.5f},
  };
  std::vector<std::string> failures;
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    for (const Case& c : cases) {
      if (c.charge) Arena::Define(c.creatureType, 6)->Params[1] = c.rush;
      Character* creature = arena.Creature();
      SetProperty(Variant(c.creatureType), creature, "CreatureType");
      AIController* controller = arena.Of(creature);
      const float reach = controller ? controller->GetMeleeReach() : -1.0f;
      if (reach != c.expected) failures.push_back(std::string(c.label) + ": " + std::to_string(reach));
    }
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(AIReach, SteeringABossAsksForItsStagesMovement) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    for (int32_t id : {1, 33, 34, 35}) Arena::Define(30, id);
    Character* boss = arena.Creature();
    SetProperty(Variant(int32_t(30)), boss, "CreatureType");
    boss->CombatSetStage(2);
    AIController* controller = arena.Of(boss);
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->MoveTowards(0.0f, 10.0f, 0.5f));
    EXPECT_TRUE(boss->GetRunner().IsRequested(Character::ACTION_MOVE));
    EXPECT_TRUE(boss->GetRunner().IsRequested(34)) << "stage 2's movement";
    EXPECT_FALSE(boss->GetRunner().IsRequested(33));
  });
}

}  // namespace
}  // namespace CorvaneTest
