// The AI manager's path scheduling in the program as wyx wires it: the
// per-second budget with its carry, the four candidates by priority, the
// searches they get, clients that never search, and a character past the
// 200 slots that walks straight.
#include <gtest/gtest.h>

#include <functional>

#include "AIWorld.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "game/ai/Behavior.h"
#include "game/app/Game.h"

using namespace Corvane;
using CorvaneTest::AICast;
using CorvaneTest::RunAIOnce;

TEST(AISchedule, SearchesPerSecondKeepTheirCarry) {
  struct Step {
    float dt;
    int32_t searches;
    float carry;
  };
  const Step steps[] = {{0.35f, 3, 0.05f}, {0.16f, 2, 0.01f}, {0.02f, 0, 0.03f}, {0.0f, 0, 0.03f}};
  RunAIOnce([&](AIManager* ai) {
    ASSERT_NE(ai, nullptr);
    ai->SetUsePathFind(false);
    ai->UpdateFrame(0.5f);
    EXPECT_EQ(ai->GetSearchesThisFrame(), 0);
    EXPECT_EQ(ai->GetSearchCarry(), 0.0f) << "no path finding, no carry";
    ai->SetUsePathFind(true);
    for (const Step& s : steps) {
      ai->UpdateFrame(s.dt);
      EXPECT_EQ(ai->GetSearchesThisFrame(), s.searches) << s.dt;
      EXPECT_NEAR(ai->GetSearchCarry(), s.carry, 1e-5f) << s.dt;
    }
    ai->ResetFrameSearches();
    EXPECT_EQ(ai->GetSearchesThisFrame(), 0) << "the level's restart takes them back";
  });
}

TEST(AISchedule, FourCandidatesByPriorityAndOnlyTheDecidingPeerSearches) {
  RunAIOnce([&](AIManager* ai) {
    ASSERT_NE(ai, nullptr);
    AICast cast(ai);
    // Priorities 5, 9, 9, 1, 7 from the ages of their last searches: a target
    // 10000 away adds 1, each millisecond of age 1.
    const float ages[] = {0.004f, 0.008f, 0.008f, 0.0f, 0.006f};
    AIController* controllers[5];
    for (int i = 0; i < 5; ++i) {
      Character* c = cast.Add(0.0f, float(i));
      controllers[i] = cast.ControllerOf(c);
      ASSERT_NE(controllers[i], nullptr);
      ASSERT_TRUE(controllers[i]->ChangeBehavior("Wandering", nullptr));
      controllers[i]->GetTarget().SetPoint(10000.0f, float(i), AITarget::MODE_POINT);
    }
    const float dt = 0.35f;
    const uint64_t clock = ai->GetClock() + uint64_t(dt * 1000000.0f);
    for (int i = 0; i < 5; ++i) {
      PathRequest* request = controllers[i]->GetRequest();
      request->bSearchNow = 0;
      request->bNoUsablePath = 0;
      request->uLastSearch = clock - uint64_t(ages[i] * 1000000.0f + 0.5f);
    }
    ai->UpdateFrame(dt);
    ASSERT_EQ(ai->GetLastCandidate(), 3);
    AIController* expected[] = {controllers[1], controllers[2], controllers[4], controllers[0]};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ai->GetCandidate(i).pController, expected[i]) << "candidate " << i;
    EXPECT_NEAR(ai->GetCandidate(0).pRequest->fPriority, 9.0f, 1e-3f);
    EXPECT_NEAR(ai->GetCandidate(3).pRequest->fPriority, 5.0f, 1e-3f);
    // Three searches granted: the first three candidates; a target outside the grid has no path.
    ai->RunPathSearches(ai->GetSearchesThisFrame());
    for (int i : {1, 2, 4}) {
      EXPECT_EQ(controllers[i]->GetRequest()->uLastSearch, ai->GetClock());
      EXPECT_EQ(controllers[i]->GetRequest()->bNoUsablePath, 1);
    }
    for (int i : {0, 3}) EXPECT_EQ(controllers[i]->GetRequest()->bNoUsablePath, 0) << "not searched";
    // An Idle top behaviour and a target-less controller are no candidates.
    ASSERT_TRUE(controllers[0]->ChangeBehavior("Idle", nullptr));
    EXPECT_EQ(ai->GetPathPriority(controllers[0], controllers[0]->GetRequest()), 0.0f);
    controllers[1]->GetTarget().Clear();
    EXPECT_EQ(ai->GetPathPriority(controllers[1], controllers[1]->GetRequest()), 0.0f);
    controllers[2]->GetRequest()->bSearchNow = 1;
    EXPECT_EQ(ai->GetPathPriority(controllers[2], controllers[2]->GetRequest()), 1.0e7f);

    // A network client never searches.
    Game* game = Game::Get();
    ASSERT_NE(game, nullptr);
    SetProperty(Variant(int32_t(1)), game, "GameType");
    ai->UpdateFrame(dt);
    EXPECT_EQ(ai->GetLastCandidate(), -1);
    SetProperty(Variant(int32_t(0)), game, "GameType");
    ai->UpdateFrame(0.0f);
  });
}

TEST(AISchedule, TheCharacterPastTwoHundredSlotsWalksStraight) {
  RunAIOnce([&](AIManager* ai) {
    ASSERT_NE(ai, nullptr);
    AICast cast(ai);
    Character* last = nullptr;
    for (int i = 0; i <= AIManager::SLOT_COUNT; ++i) last = cast.Add(float(i % 20), float(i / 20));
    AIController* controller = cast.ControllerOf(last);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetRequest(), nullptr);
    EXPECT_EQ(ai->GetFreeSlotCount(), 0);
    controller->GetTarget().SetPoint(3.0f, 40.0f, AITarget::MODE_POINT);
    EXPECT_EQ(controller->ChaseTarget(false, false), 0);
    const Vector2 move = last->GetRunner().MoveDirection;
    EXPECT_FLOAT_EQ(move.x, 3.0f - last->GetPos().x);
    EXPECT_FLOAT_EQ(move.y, 40.0f - last->GetPos().z);
    EXPECT_EQ(ai->GetPathPriority(controller, controller->GetRequest()), 0.0f);
  });
}

TEST(AIState, ReceivedStatesAreCheckedBeforeTheyApply) {
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    Character* creature = cast.Add(0, 0);
    SetProperty(Variant(int32_t(77)), creature, "NetworkID");
    AIController* c = cast.ControllerOf(creature);
    ASSERT_TRUE(c->ChangeBehavior("Idle", nullptr));
    CreatureAIState good;
    good.iNetworkID = 77;
    good.iTargetMode = AITarget::MODE_POINT;
    good.fTargetX = 4.0f;
    good.fTargetZ = -2.0f;
    good.bHasPath = true;
    good.iStartCell = 256 * 512 + 256;
    good.iEndCell = 256 * 512 + 260;
    good.iBehaviorID = 7;
    struct Case {
      const char* what;
      bool fromHost;
      std::function<void(CreatureAIState&)> change;
    };
    const Case refused[] = {
        {"a client's", false, [](CreatureAIState&) {}},
        {"seven values", true, [](CreatureAIState& s) { s.aValues.assign(7, 1.0f); }},
        {"a cell past the grid", true, [](CreatureAIState& s) { s.iEndCell = 262144; }},
        {"a negative cell", true, [](CreatureAIState& s) { s.iStartCell = -1; }},
        {"an unknown behaviour", true, [](CreatureAIState& s) { s.iBehaviorID = 22; }},
        {"an unknown creature", true, [](CreatureAIState& s) { s.iNetworkID = 78; }},
    };
    Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
    Corvane::Test::ScopedLogCapture log;
    for (const Case& k : refused) {
      CreatureAIState state = good;
      k.change(state);
      EXPECT_FALSE(ai->ApplyCreatureAIState(state, k.fromHost)) << k.what;
      EXPECT_EQ(c->GetTopBehavior()->GetName(), "Idle") << k.what << " changes nothing";
      EXPECT_EQ(c->GetTarget().GetCount(), 0) << k.what;
    }
    EXPECT_EQ(log.CountContaining("AIManager::ApplyCreatureAIState->Warning"), 6u);
    good.aValues.assign(6, 0.0f);
    ASSERT_TRUE(ai->ApplyCreatureAIState(good, true));
    EXPECT_EQ(c->GetTopBehavior()->GetName(), "AttackMelee");
    float x = 0, z = 0;
    ASSERT_TRUE(c->GetTarget().GetCurrentPosition(&x, &z));
    EXPECT_FLOAT_EQ(x, 4.0f);
    EXPECT_EQ(c->GetRequest()->iStepCount, 4) << "the host's path searched again from its cells";
    EXPECT_EQ(c->GetRequest()->bNoUsablePath, 0);
  });
}
