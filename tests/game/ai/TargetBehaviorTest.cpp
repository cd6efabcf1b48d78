// Target behaviours, ranged and guarding combat on the small arena.
#include <gtest/gtest.h>

#include <cmath>

#include "BehaviorsFixture.h"
#include "engine/foundation/LogCapture.h"
#include "game/mapobjects/CreatureSpawner.h"

namespace TargetBehaviorTests {

using namespace Corvane;
using CorvaneTest::Arena;
using CorvaneTest::RunAIOnce;

namespace {

constexpr float kDeg = 0.017453292f;
constexpr int32_t kCreatureType = 8;

}  // namespace

TEST(TargetBehaviors, AttackTargetParamsAndDefaults) {
  struct Case {
    const char* params;  // null: pushed without text
    int32_t action, repetitions, mode;
    float angleDegrees, nearDistance, farDistance;
  };
  // Action 5 defined with the window [2, 4]; action 6 with 40 degrees; MeleeRange 1.5, ShootRange 10.
  const Case cases[] = {
      {"5", 5, 1, 0, 15, 2, 4},
      {"6,3,1", 6, 3, 1, 40, 0, 1.5f},
      {"6,2,0,0,3,0", 6, 2, 0, 40, 0, 1.5f},
      {"7,1,2,0,4,10", 7, 1, 2, 15, 4, 10},
      {"7,0,1,30", 7, 1, 1, 30, 0, 10},
      {"(12),2,1", 12, 2, 1, 0, 0, 0},
      {nullptr, 6, 1, 0, 0, 0, 0},
  };
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    Arena::Define(kCreatureType, 5)->Params[4] = 2.0f;
    Arena::Define(kCreatureType, 5)->Params[5] = 4.0f;
    Arena::Define(kCreatureType, 6)->Params[2] = 40.0f;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.params ? k.params : "no text");
      Character* own = arena.Creature();
      SetProperty(Variant(kCreatureType), own, "CreatureType");
      auto* b = arena.Start<BehaviorAttackTarget>(own, "AttackTarget", k.params);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->m_iActionId, k.action);
      EXPECT_EQ(b->m_iRepetitions, k.repetitions);
      EXPECT_EQ(b->m_iMode, k.mode);
      EXPECT_NEAR(b->m_fMaxAngle, k.angleDegrees * kDeg, 1e-5f);
      EXPECT_FLOAT_EQ(b->m_fNear, k.nearDistance);
      EXPECT_FLOAT_EQ(b->m_fFar, k.farDistance);
      // Every state carries the values; a receiver takes all six.
      std::vector<float> values, again;
      b->WriteNetParams(&values);
      b->WriteNetParams(&again);
      EXPECT_EQ(values.size(), 6u);
      EXPECT_EQ(values, again);
      auto* copy = arena.Start<BehaviorAttackTarget>(arena.Creature(), "AttackTarget");
      copy->ReadNetParams(values);
      EXPECT_EQ(copy->m_iActionId, k.action);
      EXPECT_EQ(copy->m_iRepetitions, k.repetitions);
      EXPECT_EQ(copy->m_iMode, k.mode);
      EXPECT_FLOAT_EQ(copy->m_fFar, k.farDistance);
      copy->ReadNetParams({1.0f, 2.0f});
      EXPECT_EQ(copy->m_iActionId, k.action) << "a short list changes nothing";
    }
  });
}

TEST(TargetBehaviors, AttackTargetRepeatsByTheRunningMask) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    // «5»: mode 0 requests at once, whatever the distance; one run ends it.
    Character* own = arena.Creature();
    AIController* c = arena.Of(own);
    c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, 15.0f));
    IBehavior* b = arena.Start(own, "AttackTarget", "5");
    Arena::Frame(c);
    EXPECT_TRUE(own->GetRunner().IsRequested(5));
    own->GetRunner().MarkRunning(5, true);
    Arena::Frame(c);
    EXPECT_FALSE(b->IsFinished());
    own->GetRunner().MarkRunning(5, false);
    Arena::Frame(c);
    EXPECT_TRUE(b->IsFinished()) << "ran once and stopped";

    // «6,3,1»: three completed runs, requested only while within 40 degrees.
    Arena::Define(kCreatureType, 6)->Params[2] = 40.0f;
    Character* striker = arena.Creature();
    SetProperty(Variant(kCreatureType), striker, "CreatureType");
    AIController* sc = arena.Of(striker);
    Character* aside = arena.Target(3.0f, 1.0f);
    sc->SetTargetObject(AITarget::MODE_ACTOR, aside);
    auto* t = arena.Start<BehaviorAttackTarget>(striker, "AttackTarget", "6,3,1");
    Arena::Frame(sc);
    EXPECT_FALSE(striker->GetRunner().IsRequested(6)) << "71 degrees off";
    EXPECT_GT(striker->GetRunner().AimDirection.x, 0.0f) << "mode 1 faces the target";
    aside->SetPos(Vector3(0.5f, 0.0f, 3.0f));
    for (int32_t run = 0; run < 3; ++run) {
      Arena::Frame(sc);
      EXPECT_TRUE(striker->GetRunner().IsRequested(6));
      striker->GetRunner().MarkRunning(6, true);
      Arena::Frame(sc);
      striker->GetRunner().MarkRunning(6, false);
      Arena::Frame(sc);
      EXPECT_EQ(t->m_iRepetitions, 2 - run);
    }
    EXPECT_TRUE(t->IsFinished());

    // «7,1,2,0,4,10»: chases beyond 10, steps back inside 4, shoots between.
    struct Keep {
      float z;
      int32_t moveSign;  // of the move's z
      bool shoots;
    };
    for (const Keep& k : {Keep{15, 1, false}, Keep{2, -1, false}, Keep{7, 0, true}}) {
      Character* keeper = arena.Creature();
      AIController* kc = arena.Of(keeper);
      kc->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, k.z));
      ai->SetUsePathFind(false);
      arena.Start(keeper, "AttackTarget", "7,1,2,0,4,10");
      Arena::Frame(kc);
      const float mz = keeper->GetRunner().MoveDirection.y;
      EXPECT_EQ(mz > 0.0f ? 1 : mz < 0.0f ? -1 : 0, k.moveSign) << k.z;
      EXPECT_EQ(keeper->GetRunner().IsRequested(7), k.shoots) << k.z;
      ai->SetUsePathFind(true);
    }

    // An id beyond the 64-bit mask, from the text or from the network, ends it with a warning.
    for (const bool fromNetwork : {false, true}) {
      Character* wild = arena.Creature();
      arena.Of(wild)->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, 2.0f));
      IBehavior* bad = arena.Start(wild, "AttackTarget", fromNetwork ? "5" : "70");
      int32_t id = 70;
      float bits;
      std::memcpy(&bits, &id, sizeof(bits));
      if (fromNetwork) bad->ReadNetParams({0.0f, bits, 0.0f, 0.0f, 0.0f, 0.0f});
      Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
      Corvane::Test::ScopedLogCapture log;
      Arena::Frame(arena.Of(wild));
      EXPECT_TRUE(bad->IsFinished());
      EXPECT_TRUE(log.Contains("action id 70 outside 0..63"));
      EXPECT_FALSE(wild->GetRunner().IsRequested(70 & 63)) << "no shifted bit is requested";
    }
  });
}

TEST(TargetBehaviors, FollowFleeAndLook) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    ai->SetUsePathFind(false);
    // FollowTarget «2,6» without exit conditions: done between 2 and 6, or after 0.25 s.
    struct Follow {
      float z;
      bool doneAtOnce;
    };
    for (const Follow& k : {Follow{4, true}, Follow{10, false}, Follow{1, false}}) {
      Character* own = arena.Creature();
      AIController* c = arena.Of(own);
      c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, k.z));
      auto* f = arena.Start<BehaviorFollowTarget>(own, "FollowTarget", "2,6");
      EXPECT_FLOAT_EQ(f->m_fTimeLimit, 0.25f);
      Arena::Frame(c, 0.1f);
      EXPECT_EQ(f->IsFinished(), k.doneAtOnce) << k.z;
      if (k.z > 6) { EXPECT_GT(own->GetRunner().MoveDirection.y, 0.0f); }
      if (k.z < 2) { EXPECT_LT(own->GetRunner().MoveDirection.y, 0.0f); }
      Arena::Frame(c, 0.2f);
      EXPECT_TRUE(f->IsFinished()) << "after its 0.25 s";
    }
    // FleeFromTarget «8»: stands while the target is farther than 7.8, runs closer.
    for (const float z : {9.0f, 6.0f}) {
      Character* own = arena.Creature();
      AIController* c = arena.Of(own);
      c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, z));
      arena.Start(own, "FleeFromTarget", "8");
      Arena::Frame(c);
      EXPECT_EQ(own->GetRunner().MoveDirection.y < 0.0f, z < 7.8f) << z;
    }
    // LookAtTarget «4,3,0.1,1,0»: 1 unit to +x of the target, at least 1 s, at most 3 s.
    Character* own = arena.Creature();
    AIController* c = arena.Of(own);
    c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(5.0f, 5.0f));
    auto* look = arena.Start<BehaviorLookAtTarget>(own, "LookAtTarget", "4,3,0.1,1,0");
    Arena::Frame(c, 0.5f);
    EXPECT_FLOAT_EQ(own->GetRunner().AimDirection.x, 6.0f);
    EXPECT_FLOAT_EQ(own->GetRunner().AimDirection.y, 5.0f);
    Arena::Frame(c, 1.0f);
    EXPECT_FALSE(look->IsFinished()) << "40 degrees away";
    own->SetYaw(std::atan2(6.0f, 5.0f) / kDeg + 3.0f);
    Arena::Frame(c, 0.1f);
    EXPECT_TRUE(look->IsFinished()) << "within 0.1 radian";
    // On the other side of the look point it is not aligned either.
    Character* other = arena.Creature();
    AIController* oc = arena.Of(other);
    oc->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(-5.0f, 5.0f));
    auto* look2 = arena.Start<BehaviorLookAtTarget>(other, "LookAtTarget", "4,3,0.1,1,0");
    Arena::Frame(oc, 1.5f);
    EXPECT_FALSE(look2->IsFinished());
    Arena::Frame(oc, 2.0f);
    EXPECT_TRUE(look2->IsFinished()) << "at its duration";
    // Mode 3 keeps the point fixed when the creature moves; pushed without text it is mode 0.
    Character* fixed = arena.Creature();
    AIController* fc = arena.Of(fixed);
    fc->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, 5.0f));
    auto* look3 = arena.Start<BehaviorLookAtTarget>(fixed, "LookAtTarget", "3,3,0,1,2");
    EXPECT_FLOAT_EQ(look3->m_fOffsetX, 1.0f);
    EXPECT_FLOAT_EQ(look3->m_fOffsetZ, 2.0f);
    fixed->SetPos(Vector3(4.0f, 0.0f, 0.0f));
    Arena::Frame(fc);
    EXPECT_FLOAT_EQ(fixed->GetRunner().AimDirection.x, -3.0f);
    EXPECT_EQ(arena.Start<BehaviorLookAtTarget>(fixed, "LookAtTarget")->m_iMode, 0);
    ai->SetUsePathFind(true);
  });
}

TEST(RangedBehaviors, DirectionOctantOnBothSides) {
  struct Case {
    float vx, vz;
    int32_t expected;
  };
  // Forward (1, 0): the c > 0 side is -z here. There 0, 2 and 1 split the
  // quarter ahead at 22.5 and 67.5 degrees; on the +z side 6 covers up to
  // 67.5 degrees from the front (and from the back), 7 and 5 the rest.
  const float s10 = std::sin(10 * kDeg), c10 = std::cos(10 * kDeg);
  const float s30 = std::sin(30 * kDeg), c30 = std::cos(30 * kDeg);
  const float s80 = std::sin(80 * kDeg), c80 = std::cos(80 * kDeg);
  const Case cases[] = {
      {1, 0.05f, 0},      {1, -0.05f, 0},     {0.5f, 0.5f, 6},   {0.5f, -0.5f, 2},  {c10, -s10, 0},
      {c30, -s30, 2},     {c80, -s80, 1},     {0, -1, 7},        {-c80, -s80, 3},   {-c30, -s30, 2},
      {-1, 0, 4},         {-1, -0.05f, 4},    {c10, s10, 6},     {c30, s30, 6},     {c80, s80, 7},
      {0, 1, 7},          {-c80, s80, 5},     {-0.5f, 0.5f, 6},  {-0.5f, -0.5f, 2}, {3, -0.3f, 0},
      {0, 0, 0},          {1, 0.6f, 6},
  };
  for (const Case& k : cases) EXPECT_EQ(DirectionOctant(k.vx, k.vz, 1, 0), k.expected) << k.vx << "," << k.vz;
}

TEST(RangedBehaviors, AttackRangedShootsStrafesAndBacksOff) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    ai->SetUsePathFind(false);
    Character* own = arena.Creature(0.0f, 0.0f, 3);
    SetProperty(Variant(int32_t(6)), own, "AIType");
    AIController* c = arena.Of(own);
    Character* target = arena.Target(0.0f, 9.0f);
    c->SetTargetObject(AITarget::MODE_ACTOR, target);
    auto* r = arena.Start<BehaviorAttackRanged>(own, "AttackRanged");
    ASSERT_NE(r, nullptr);
    Arena::Frame(c, 0.1f);
    EXPECT_EQ(r->m_iPhase, 1) << "within range and facing it";
    Arena::Frame(c, 0.5f);
    EXPECT_EQ(r->m_iPhase, 1);
    Arena::Frame(c, 0.5f);
    Arena::Frame(c, 0.1f);
    EXPECT_EQ(r->m_iPhase, 3) << "after 1 s of shooting";
    // Strafing: 5 sideways from where it stands, across the target's line of
    // fire (odd id: +1 side), not toward a point beside the target.
    Arena::Frame(c, 0.1f);
    const Vector2 m = own->GetRunner().MoveDirection;
    EXPECT_NEAR(m.x, 5.0f, 1e-4f);
    EXPECT_NEAR(m.y, 0.0f, 1e-4f);
    for (int32_t i = 0; i < 14; ++i) Arena::Frame(c, 0.1f);
    EXPECT_EQ(r->m_iPhase, 3);
    Arena::Frame(c, 0.1f);
    EXPECT_EQ(r->m_iPhase, 0) << "1.5 s of strafing";
    // Inside 75% of the squared range it backs off, in every phase.
    target->SetPos(Vector3(0.0f, 0.0f, 5.0f));
    Arena::Frame(c, 0.1f);
    EXPECT_LT(own->GetRunner().MoveDirection.y, 0.0f);
    r->m_iPhase = 3;
    Arena::Frame(c, 0.1f);
    EXPECT_LT(own->GetRunner().MoveDirection.y, 0.0f);
    ai->SetUsePathFind(true);
  });
}

TEST(RangedBehaviors, ShieldAndHoldGround) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    ai->SetUsePathFind(false);
    // A target facing the creature within 15 degrees: shield up, no shot that frame.
    for (const float yaw : {180.0f, 150.0f}) {
      Character* own = arena.Creature();
      AIController* c = arena.Of(own);
      Character* target = arena.Target(0.0f, 6.0f);
      target->SetYaw(yaw);
      c->SetTargetObject(AITarget::MODE_ACTOR, target);
      arena.Start(own, "AttackShielded");
      Arena::Frame(c);
      EXPECT_EQ(own->GetRunner().IsRequested(9), yaw == 180.0f) << yaw;
    }
    // 45 degrees aside (code 2, no shot): between half and the full range it
    // stands; closer than half it closes in.
    for (const float x : {5.0f, 3.0f}) {
      Character* own = arena.Creature();
      AIController* c = arena.Of(own);
      c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(x, x));
      arena.Start(own, "AttackShielded");
      Arena::Frame(c);
      EXPECT_EQ(own->GetRunner().MoveDirection.x > 0.0f, x < 4.0f) << x;
    }

    // HoldGround without a spawner: radius 2, repositions beyond 2.6 from home.
    Character* guard = arena.Creature(2.7f, 0.0f);
    AIController* gc = arena.Of(guard);
    gc->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(2.7f, 5.0f));
    auto* h = arena.Start<BehaviorHoldGround>(guard, "HoldGround");
    ASSERT_NE(h, nullptr);
    EXPECT_FLOAT_EQ(h->m_fRadius, 2.0f);
    EXPECT_EQ(h->m_iState, 3);
    Arena::Frame(gc, 2.1f);
    Arena::Frame(gc, 0.1f);
    EXPECT_EQ(h->m_iState, 0);
    Arena::Frame(gc, 0.1f);
    EXPECT_EQ(h->m_iState, 3) << "2.7 from home is beyond 2.6";
    EXPECT_TRUE(guard->GetRunner().IsRequested(26));
    EXPECT_FLOAT_EQ(Arena::Param0(guard, 26), 2.0f * BehaviorHoldGround::kDirections[0][0]);
    // Resumed: it walks home and stays there for good, never shooting again,
    // even back within its radius and after the guard cycle's periods.
    gc->PushNamedBehavior(nullptr, "Idle");
    gc->PopTopBehavior();
    EXPECT_EQ(h->m_iState, 4);
    Arena::Frame(gc, 0.1f);
    EXPECT_LT(guard->GetRunner().MoveDirection.x, 0.0f) << "toward home";
    EXPECT_EQ(h->m_iState, 4);
    guard->SetPos(Vector3(1.0f, 0.0f, 0.0f));
    for (int32_t i = 0; i < 50; ++i) {
      Arena::Frame(gc, 0.1f);
      ASSERT_EQ(h->m_iState, 4) << "frame " << i;
      ASSERT_FALSE(guard->GetRunner().IsRequested(7)) << "frame " << i;
    }

    // At a spawner: a "Point" one gives radius 0; a "Radial" one guards
    // within its SpawnRadius.
    auto* spawner = dynamic_cast<CreatureSpawner*>(GetPluginByName("CreatureSpawner"));
    ASSERT_NE(spawner, nullptr);
    SetProperty(Variant(3.5f), spawner, "SpawnRadius");
    for (const int32_t type : {2, 0}) {
      SetProperty(Variant(type), spawner, "DistributionType");
      Character* post = arena.Creature();
      spawner->AddCreature(post);
      arena.Of(post)->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(0.0f, 5.0f));
      auto* held = arena.Start<BehaviorHoldGround>(post, "HoldGround");
      EXPECT_FLOAT_EQ(held->m_fRadius, type == 2 ? 0.0f : 3.5f) << type;
      arena.Of(post)->ChangeBehavior(nullptr, nullptr);
    }
    spawner->Delete();
    ai->SetUsePathFind(true);
  });
}

TEST(RangedBehaviors, TurretAndComputerPlayer) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    // A turret (AI type "Turret" shoots): type 26 all round, others only within 60 degrees.
    struct Turn {
      int32_t creatureType;
      float x, z;
      bool attacks;
    };
    for (const Turn& k : {Turn{26, 0, -5, true}, Turn{9, 0, -5, false}, Turn{9, 2, 5, true}, Turn{9, 5, 1, false}}) {
      Character* own = arena.Creature();
      SetProperty(Variant(k.creatureType), own, "CreatureType");
      AIController* c = arena.Of(own);
      c->SetTargetObject(AITarget::MODE_ACTOR, arena.Target(k.x, k.z));
      IBehavior* t = arena.Start(own, "Turret");
      Arena::Frame(c);
      EXPECT_FALSE(t->IsFinished());
      EXPECT_EQ(own->GetRunner().IsRequested(6), k.attacks) << k.creatureType << " at " << k.x << "," << k.z;
    }
    // The computer player follows the first other character in slot order.
    Game* game = Game::Get();
    ASSERT_NE(game, nullptr);
    for (const bool selfFirst : {false, true}) {
      Character* self = arena.Creature();
      Character* human = arena.Target(0.0f, 10.0f);
      game->GetSlot(0).pCharacter = selfFirst ? self : human;
      game->GetSlot(1).pCharacter = selfFirst ? nullptr : self;
      game->GetSlot(2).pCharacter = selfFirst ? human : nullptr;
      // The chase follows the controller's target: here the leader.
      arena.Of(self)->SetTargetObject(AITarget::MODE_ACTOR, human);
      auto* p = arena.Start<BehaviorAIPlayer>(self, "AIPlayer");
      ASSERT_NE(p, nullptr);
      Arena::Frame(arena.Of(self));
      EXPECT_EQ(p->m_iLeaderSlot, selfFirst ? 2 : 0);
      Arena::Frame(arena.Of(self));
      EXPECT_GT(self->GetRunner().MoveDirection.y, 0.0f) << "farther than 3: after the leader";
      for (int32_t slot = 0; slot < 3; ++slot) game->GetSlot(slot).pCharacter = nullptr;
    }
  });
}

}  // namespace TargetBehaviorTests
