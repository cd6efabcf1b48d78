// Close combat and movement behaviours on a small arena: the creature at the
// origin facing +z, its target placed around it.
#include <gtest/gtest.h>

#include <cmath>

#include "BehaviorsFixture.h"
#include "game/mapobjects/CreatureSpawner.h"

using namespace Corvane;
using CorvaneTest::Arena;
using CorvaneTest::RunAIOnce;

namespace {

constexpr float kDeg = 0.017453292f;
constexpr int32_t kCreatureType = 7;

}  // namespace

TEST(CloseCombat, StrikesLungesAndEnds) {
  struct Case {
    const char* behavior;
    float x, z;        // the target; NAN x for a point target at (0, 5)
    bool lunge;        // action 5 defined with the window [2, 4]
    int32_t expected;  // action requested: 6, 5 or 0 for none
    bool finished;
  };
  const float point = NAN;
  const float s70 = std::sin(70 * kDeg), c70 = std::cos(70 * kDeg);
  const Case cases[] = {
      // A point target ends the four striking behaviours at once.
      {"Attack", point, 0, false, 0, true},
      {"AttackMelee", point, 0, false, 0, true},
      {"AttackMeleeRunning", point, 0, false, 0, true},
      {"AttackEvadeing", point, 0, false, 0, true},
      {"Kamikaze", point, 0, false, 0, false},
      // Attack: in reach ahead strikes; 70 degrees aside does not, but lunges
      // when the lunge window holds it.
      {"Attack", 0, 1.0f, false, 6, false},
      {"Attack", 1.2f * s70, 1.2f * c70, false, 0, false},
      {"Attack", 0.9f, 3.0f, true, 5, false},
      // The melee behaviours strike a target on their forward line, in front
      // or right behind, and not one beside them.
      {"AttackMelee", 0, 1.2f, false, 6, false},
      {"AttackMelee", 0, -1.2f, false, 6, false},
      {"AttackMelee", 0.5f, -1.1f, false, 6, false},
      {"AttackMelee", 1.2f, 0, false, 0, false},
      {"AttackMelee", 1.0f, 0.5f, false, 0, false},
      {"AttackMelee", -1.0f, -0.5f, false, 0, false},
      {"AttackMeleeRunning", 0, -1.2f, false, 6, false},
      {"AttackMeleeRunning", -1.2f, 0, false, 0, false},
      {"AttackMeleeRunning", 0.5f, 3.0f, true, 5, false},
      {"AttackEvadeing", 0, -1.2f, false, 6, false},
      {"AttackEvadeing", 1.2f, 0.1f, false, 0, false},
      {"AttackEvadeing", 0.3f, 1.2f, false, 6, false},
      // Out of awareness (20): AttackMelee and AttackEvadeing end.
      {"AttackMelee", 0, 30.0f, false, 0, true},
      {"AttackEvadeing", 0, 30.0f, false, 0, true},
      // Kamikaze strikes within its width on either side (action 6 for AI type None).
      {"Kamikaze", -0.3f, 1.2f, false, 6, false},
      {"Kamikaze", 0.3f, 1.2f, false, 6, false},
      {"Kamikaze", 1.5f, 0.2f, false, 0, false},
  };
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    Actions::ActionData* lunge = Arena::Define(kCreatureType, 5);
    ASSERT_NE(lunge, nullptr);
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.behavior) + " at " + std::to_string(k.x) + "," + std::to_string(k.z));
      lunge->Params[4] = k.lunge ? 2.0f : 0.0f;
      lunge->Params[5] = k.lunge ? 4.0f : 0.0f;
      Character* own = arena.Creature();
      SetProperty(Variant(kCreatureType), own, "CreatureType");
      ASSERT_NEAR(own->GetForward().y, 1.0f, 1e-5f);
      AIController* c = arena.Of(own);
      if (std::isnan(k.x))
        c->GetTarget().SetPoint(0.0f, 5.0f, AITarget::MODE_POINT);
      else
        c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(k.x, k.z));
      IBehavior* b = arena.Start(own, k.behavior);
      ASSERT_NE(b, nullptr);
      Arena::Frame(c);
      EXPECT_EQ(b->IsFinished(), k.finished);
      for (int32_t id : {5, 6}) EXPECT_EQ(own->GetRunner().IsRequested(id), id == k.expected) << "action " << id;
      if (k.expected) { EXPECT_FLOAT_EQ(Arena::Param0(own, k.expected), own->GetHeading()); }
      if (std::string(k.behavior) == "Kamikaze" && std::isnan(k.x)) {
        EXPECT_GT(own->GetRunner().MoveDirection.y, 0.0f) << "it chases the point";
      }
    }
    lunge->Params[4] = lunge->Params[5] = 0.0f;
  });
}

TEST(CloseCombat, AttackShootsOnlyArmedAndUnblocked) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    // Target 5 ahead: beyond melee, within ShootRange 10; no weapon: no shot, the chase runs.
    Character* own = arena.Creature();
    AIController* c = arena.Of(own);
    c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, 5.0f));
    ai->SetUsePathFind(false);
    ASSERT_NE(arena.Start(own, "Attack"), nullptr);
    Arena::Frame(c);
    EXPECT_FALSE(own->GetRunner().IsRequested(7));
    EXPECT_TRUE(own->GetRunner().IsRequested(Character::ACTION_MOVE));
    EXPECT_GT(own->GetRunner().MoveDirection.y, 0.0f);
    ai->SetUsePathFind(true);
  });
}

TEST(CloseCombat, EvadeSidesByTheTargetsNetworkId) {
  // Row 2 (NetworkID 6): the first four evades use sides 0, 1, 1, 0.
  const int32_t expected[4] = {0, 1, 1, 0};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(BehaviorAttackEvadeing::EvadeSide(6, i), expected[i]);
  EXPECT_EQ(BehaviorAttackEvadeing::EvadeSide(3, 0), 1);
  EXPECT_EQ(BehaviorAttackEvadeing::EvadeSide(-1, 5), 1) << "negative ids stay in the table";
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    Actions::ActionData* lunge = Arena::Define(kCreatureType, 5);
    lunge->Params[4] = 2.0f;
    lunge->Params[5] = 4.0f;
    for (const bool facing : {true, false}) {
      Character* own = arena.Creature();
      SetProperty(Variant(kCreatureType), own, "CreatureType");
      AIController* c = arena.Of(own);
      Character* target = arena.Target(0.0f, 3.0f, 6);
      target->SetYaw(facing ? 180.0f : 0.0f);
      c->SetTargetObject(AITarget::MODE_ACTOR, target);
      auto* b = arena.Start<BehaviorAttackEvadeing>(own, "AttackEvadeing");
      ASSERT_NE(b, nullptr);
      Arena::Frame(c);
      EXPECT_TRUE(own->GetRunner().IsRequested(5));
      EXPECT_EQ(own->GetRunner().IsRequested(2), facing) << "only a target that faces the creature is evaded";
      if (facing) {
        EXPECT_EQ(b->m_iEvadeCounter, 0);
        EXPECT_EQ(Arena::Param1(own, 2), 0u);
      }
    }
    lunge->Params[4] = lunge->Params[5] = 0.0f;
  });
}

TEST(Movement, WanderAnglesAndLeash) {
  // NetworkID 13 is row 5: 200, 180, 240, -50, 315, 225 degrees.
  const float row5[6] = {200, 180, 240, -50, 315, 225};
  for (int32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(BehaviorWandering::Angle(13 % 8, i), row5[i] * kDeg);
  struct Leash {
    int32_t type;
    float radius, area, expected;
  };
  const Leash leashes[] = {{0, 7.0f, 0.0f, 7.0f}, {1, 0.0f, 16.0f, 2.0f}, {2, 7.0f, 16.0f, 5.0f}, {3, 1, 1, 5.0f}};
  for (const Leash& l : leashes)
    EXPECT_FLOAT_EQ(BehaviorWandering::LeashRadius(l.type, l.radius, l.area), l.expected) << l.type;

  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    Character* own = arena.Creature(0.0f, 0.0f, 13);
    AIController* c = arena.Of(own);
    auto* w = arena.Start<BehaviorWandering>(own, "Wandering");
    ASSERT_NE(w, nullptr);
    // First waypoint: one unit at 200 degrees; next change 2 s + 5 x 0.285715 s on.
    EXPECT_NEAR(w->m_fWaypointX, std::sin(200 * kDeg), 1e-5f);
    EXPECT_NEAR(w->m_fWaypointZ, std::cos(200 * kDeg), 1e-5f);
    EXPECT_EQ(w->m_uNextChange - c->GetClock(), 2000000u + 5u * 285715u);
    // The change: 1.5 units at 180 degrees, next one 3.25 s on.
    c->SetClock(w->m_uNextChange);
    Arena::Frame(c);
    EXPECT_EQ(w->m_iAngleIndex, 1);
    EXPECT_NEAR(w->m_fWaypointX, 0.0f, 1e-5f);
    EXPECT_NEAR(w->m_fWaypointZ, -1.5f, 1e-5f);
    EXPECT_EQ(w->m_uNextChange - c->GetClock(), 3250000u);
    EXPECT_LT(own->GetRunner().MoveDirection.y, 0.0f) << "it walks to the waypoint";
    // The last second before the next change it stands.
    c->SetClock(w->m_uNextChange - 500000u);
    Arena::Frame(c);
    EXPECT_FLOAT_EQ(own->GetRunner().MoveDirection.y, 0.0f);

    // Leash: a "Point" spawner (5.0), or a "Radial" one of SpawnRadius 5;
    // 6 away it goes back, 4 away it wanders on.
    auto* spawner = dynamic_cast<CreatureSpawner*>(GetPluginByName("CreatureSpawner"));
    ASSERT_NE(spawner, nullptr);
    SetProperty(Variant(5.0f), spawner, "SpawnRadius");
    for (const int32_t type : {2, 0})
    for (const float away : {6.0f, 4.0f}) {
      SetProperty(Variant(type), spawner, "DistributionType");
      Character* roamer = arena.Creature(away, 0.0f, 2);
      spawner->AddCreature(roamer);
      AIController* rc = arena.Of(roamer);
      auto* rw = arena.Start<BehaviorWandering>(roamer, "Wandering");
      rc->SetClock(rw->m_uNextChange);
      Arena::Frame(rc);
      EXPECT_EQ(rc->GetTopBehavior()->GetName(), away > 5.0f ? "ReturnToSpawnPoint" : "Wandering") << type << " " << away;
      rc->ChangeBehavior(nullptr, nullptr);
    }
    // AI type None empties the stack and the last move with it.
    Character* stopped = arena.Creature(0.0f, 0.0f, 13);
    AIController* sc = arena.Of(stopped);
    arena.Start(stopped, "Wandering");
    Arena::Frame(sc);
    ASSERT_NE(stopped->GetRunner().MoveDirection.x, 0.0f);
    sc->SetAIType(0, 0);
    EXPECT_EQ(sc->GetStackSize(), 0u);
    EXPECT_EQ(stopped->GetRunner().MoveDirection.x, 0.0f);
    EXPECT_EQ(stopped->GetRunner().MoveDirection.y, 0.0f);
    // A target hands over to the AI type's fight.
    SetProperty(Variant(int32_t(2)), own, "AIType");
    ASSERT_EQ(c->GetTopBehavior()->GetName(), "Wandering");
    c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, 8.0f));
    Arena::Frame(c);
    EXPECT_EQ(c->GetTopBehavior()->GetName(), "AttackMelee");
    EXPECT_EQ(c->GetStackSize(), 2u);
    spawner->Delete();
  });
}

TEST(Movement, GotoArrivesOrStopsAtItsLimit) {
  struct Case {
    const char* params;  // null: pushed without text
    float destX, destZ, limit;
  };
  const Case cases[] = {{"3,4,0,10", 3, 4, 10}, {"3,4,0,0", 3, 4, 1}, {nullptr, 0, 2, 60}};
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.params ? k.params : "no text");
      Character* own = arena.Creature();
      AIController* c = arena.Of(own);
      auto* g = arena.Start<BehaviorGoto>(own, "Goto", k.params);
      ASSERT_NE(g, nullptr);
      EXPECT_FLOAT_EQ(g->m_fDestX, k.destX);
      EXPECT_FLOAT_EQ(g->m_fDestZ, k.destZ);
      EXPECT_FLOAT_EQ(g->m_fTimeLimit, k.limit);
      Arena::Frame(c, 0.5f);
      EXPECT_FALSE(g->IsFinished());
      EXPECT_TRUE(own->GetRunner().IsRequested(Character::ACTION_MOVE));
      const Vector2 m = own->GetRunner().MoveDirection;
      EXPECT_GT(m.x * k.destX + m.y * k.destZ, 0.0f) << "toward the destination";
      // The network values go with every state, not only the first.
      for (int32_t sent = 0; sent < 2; ++sent) {
        std::vector<float> values;
        g->WriteNetParams(&values);
        EXPECT_EQ(values, (std::vector<float>{k.destX, k.destZ, 0.0f, k.limit}));
      }
      // Past its limit (at most 60 s) it stops.
      Arena::Frame(c, std::min(k.limit, 60.0f));
      EXPECT_TRUE(g->IsFinished());
    }
    // Arrived: done at once.
    Character* own = arena.Creature(3.0f, 4.0f);
    auto* g = arena.Start<BehaviorGoto>(own, "Goto", "3.2,4,0,10");
    Arena::Frame(arena.Of(own));
    EXPECT_TRUE(g->IsFinished());
  });
}

TEST(Movement, FleeReturnAndFriends) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    // Flee from a target 12 away: away from it, asking for action 16.
    Character* own = arena.Creature();
    AIController* c = arena.Of(own);
    c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, 12.0f));
    IBehavior* flee = arena.Start(own, "Flee");
    Arena::Frame(c);
    EXPECT_FALSE(flee->IsFinished());
    EXPECT_LT(own->GetRunner().MoveDirection.y, 0.0f);
    EXPECT_TRUE(own->GetRunner().IsRequested(Character::ACTION_FADE_OUT));
    c->GetTarget().SetPoint(0.0f, 12.0f, AITarget::MODE_POINT);
    Arena::Frame(c);
    EXPECT_TRUE(flee->IsFinished()) << "a point is no live target";

    // ReturnToSpawnPoint with id8 7: stands 2.5 s, then walks, gives up 7.5 s after it started.
    auto* spawner = dynamic_cast<CreatureSpawner*>(GetPluginByName("CreatureSpawner"));
    ASSERT_NE(spawner, nullptr);
    spawner->SetPos(Vector3(0.0f, 0.0f, -10.0f));
    Character* back = arena.Creature(0.0f, 0.0f, 7);
    spawner->AddCreature(back);
    AIController* bc = arena.Of(back);
    auto* r = arena.Start<BehaviorReturnToSpawnPoint>(back, "ReturnToSpawnPoint");
    ASSERT_NE(r, nullptr);
    const uint64_t start = bc->GetClock();
    EXPECT_EQ(r->m_uDeparture - start, 2500005u);
    bc->SetClock(start + 2400000u);
    Arena::Frame(bc);
    EXPECT_FLOAT_EQ(back->GetRunner().MoveDirection.y, 0.0f);
    bc->SetClock(start + 2600000u);
    Arena::Frame(bc);
    EXPECT_LT(back->GetRunner().MoveDirection.y, 0.0f);
    bc->SetClock(start + 7500006u);
    Arena::Frame(bc);
    EXPECT_TRUE(r->IsFinished());
    spawner->Delete();
    Arena::Frame(bc);

    // FollowFriends on the host: 1 s before the target mode becomes 10.
    Character* friendly = arena.Creature();
    AIController* fc = arena.Of(friendly);
    fc->GetTarget().SetObject(nullptr, AITarget::MODE_ENEMY_PLAYER);
    IBehavior* follow = arena.Start(friendly, "FollowFriends");
    Arena::Frame(fc, 0.9f);
    EXPECT_EQ(fc->GetTarget().GetMode(), AITarget::MODE_ENEMY_PLAYER);
    Arena::Frame(fc, 0.2f);
    EXPECT_EQ(fc->GetTarget().GetMode(), AITarget::MODE_CREATURES_CENTRE);
    EXPECT_FALSE(follow->IsFinished());
  });
}
