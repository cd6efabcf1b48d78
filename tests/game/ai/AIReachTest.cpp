// The controller's melee reach with and without a charge to reach further,
// a charge that starts only along an open line, and the movement a boss's
// stage asks for when the AI steers it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AIWorld.h"
#include "BehaviorsFixture.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/PathFinder.h"
#include "game/ai/PathQuery.h"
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

// A 6 m charge's target 5 ahead, past the plain melee range: the striking
// behaviours charge in the open and chase instead when a row of blocked
// nav-map cells lies between.
TEST(AIReach, AChargeStartsOnlyAlongAnOpenLine) {
  struct Case {
    const char* behavior;
    bool wall;  // blocked cells across z 2.5 from x -3 to 3
    bool charges;
  };
  const Case cases[] = {
      {"AttackMelee", false, true}, {"AttackMelee", true, false},    {"Attack", false, true},
      {"Attack", true, false},      {"AttackEvadeing", false, true}, {"AttackEvadeing", true, false},
  };
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    ai->SetUsePathFind(false);
    Arena::Define(18, 6)->Params[1] = 6.0f;
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.behavior) + (k.wall ? " behind the wall" : " in the open"));
      std::vector<int32_t> blocked;
      if (k.wall)
        for (float x = -3.0f; x <= 3.0f; x += 0.5f) {
          const int32_t index = PathFinder::WorldToCellIndex(x, 2.5f);
          ASSERT_GE(index, 0);
          PathFinder::SetCell(index, PathFinder::BLOCKED);
          blocked.push_back(index);
        }
      Character* own = arena.Creature();
      SetProperty(Variant(int32_t(18)), own, "CreatureType");
      AIController* c = arena.Of(own);
      ASSERT_NE(c, nullptr);
      ASSERT_NEAR(c->GetMeleeReach(), 7.5f, 1e-5f);
      c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, 5.0f));
      ASSERT_NE(arena.Start(own, k.behavior), nullptr);
      Arena::Frame(c);
      EXPECT_EQ(own->GetRunner().IsRequested(6), k.charges);
      if (!k.charges) { EXPECT_TRUE(own->GetRunner().IsRequested(Character::ACTION_MOVE)) << "it chases instead"; }
      for (int32_t index : blocked) PathFinder::SetCell(index, 0);
    }
  });
}

// A kamikaze whose target stands behind a wall of the nav map (no body in
// the way) follows its searched path round the wall instead of running
// straight at the target.
TEST(AIReach, AKamikazeFollowsItsPathRoundANavMapWall) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    PathFinder::ClearGrid();
    for (float x = -3.0f; x <= 3.0f; x += 0.5f) PathFinder::SetCell(PathFinder::WorldToCellIndex(x, 2.5f), PathFinder::BLOCKED);
    ai->SetUsePathFind(true);
    Character* own = arena.Creature(0.5f, 0.5f);
    SetProperty(Variant(4.0f), own, "Speed");
    AIController* c = arena.Of(own);
    ASSERT_NE(c, nullptr);
    c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.5f, 5.5f));
    PathRequest* request = c->GetRequest();
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(FindPath(0.5f, 0.5f, 0.5f, 5.5f, request)) << "a way round the wall";
    request->bSearchNow = 0;
    request->bNoUsablePath = 0;
    request->uLastSearch = ai->GetClock();
    ASSERT_NE(arena.Start(own, "Kamikaze"), nullptr);
    Arena::Frame(c);
    const Vector2 m = own->GetRunner().MoveDirection;
    EXPECT_GT(std::fabs(m.x), 0.5f * std::fabs(m.y)) << "toward the wall's end, not straight on (" << m.x << ", " << m.y << ")";
    PathFinder::ClearGrid();
  });
}

TEST(AIReach, NavLinesAreOpenOnlyWithoutABlockedCellBetween) {
  PathFinder::ClearGrid();
  const int32_t wall = PathFinder::WorldToCellIndex(0.5f, 3.5f);
  ASSERT_GE(wall, 0);
  PathFinder::SetCell(wall, PathFinder::BLOCKED);
  struct Case {
    float fromX, fromZ, toX, toZ;
    bool open;
  };
  const Case cases[] = {
      {0.5f, 0.5f, 0.5f, 6.5f, false},  // straight through the cell
      {0.5f, 0.5f, 0.0f, 6.5f, false},  // slanting through it
      {1.5f, 0.5f, 1.5f, 6.5f, true},   // beside it
      {0.5f, 3.5f, 0.5f, 6.5f, true},   // starting in it
      {0.5f, 0.5f, 0.5f, 3.5f, true},   // ending in it
      {0.5f, 0.5f, NAN, 6.5f, false},   // no line at all
  };
  for (const Case& k : cases)
    EXPECT_EQ(AIController::IsNavLineOpen(k.fromX, k.fromZ, k.toX, k.toZ), k.open)
        << k.fromX << "," << k.fromZ << " to " << k.toX << "," << k.toZ;
  PathFinder::ClearGrid();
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
