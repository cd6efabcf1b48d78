// The AI manager's path scheduling in the program as wyx wires it: the
// per-second budget with its carry, the four candidates by priority, the
// searches they get, clients that never search, a character past the 200
// slots that walks straight, and the queue of the behaviours' own searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "AIWorld.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/resources/PathFinder.h"
#include "game/ai/Behavior.h"
#include "game/ai/Behaviors.h"
#include "game/app/Game.h"

using namespace Corvane;
using CorvaneTest::AICast;
using CorvaneTest::RunAIOnce;
using CorvaneTest::RunProgram;

namespace {

// An open grid of one-unit cells for one test; the grid as it was afterwards.
class OpenGrid {
 public:
  // The grid and its transform are static state of PathFinder, shared with whatever runs next. The
  // initializers read the current offset and scale before the body overwrites them, so the reads
  // must stay ahead of SetWorldTransform.
  OpenGrid() : m_fOffset(PathFinder::GetWorldOffset()), m_fScale(PathFinder::GetWorldScale()) {
    PathFinder::ClearGrid();
    PathFinder::SetWorldTransform(1.0f, 1.0f);
  }
  // Clears the cells a test has blocked and puts back the transform the constructor saved.
  // Declared before an AICast in the same scope, the grid outlives the characters, because locals
  // are destroyed in reverse order.
  ~OpenGrid() {
    PathFinder::ClearGrid();
    PathFinder::SetWorldTransform(m_fOffset, m_fScale);
  }

 private:
  float m_fOffset, m_fScale;
};

// Pushes on top of whatever the controller already runs, so repeated calls stack several Gotos on
// one creature. The first two numbers of params are the destination's x and z. Null comes back
// when the push fails or the new top is not a BehaviorGoto; the pointer stays owned by the
// controller's stack.
BehaviorGoto* PushGoto(AIController* c, const char* params) {
  return c->PushNamedBehavior(params, "Goto") ? dynamic_cast<BehaviorGoto*>(c->GetTopBehavior()) : nullptr;
}

}  // namespace

TEST(AISchedule, SearchesPerSecondKeepTheirCarry) {
  struct Step {
    float dt;
    int32_t searches;
    float carry;
  };
  // One search is granted per 0.1 s and the remainder is carried in seconds. 0.35 gives 3 and
  // leaves 0.05; 0.05 + 0.16 = 0.21 gives 2 and leaves 0.01; 0.01 + 0.02 = 0.03 is too little for
  // one; a frame of no length leaves the 0.03 alone. The rows build on each other, so their order
  // matters.
  const Step steps[] = {{0.35f, 3, 0.05f}, {0.16f, 2, 0.01f}, {0.02f, 0, 0.03f}, {0.0f, 0, 0.03f}};
  RunAIOnce([&](AIManager* ai) {
    ASSERT_NE(ai, nullptr);
    ai->SetUsePathFind(false);
    // Half a second would be worth five searches if it counted. It must leave nothing behind,
    // since the first step below expects to start from a carry of zero.
    ai->UpdateFrame(0.5f);
    EXPECT_EQ(ai->GetSearchesThisFrame(), 0);
    EXPECT_EQ(ai->GetSearchCarry(), 0.0f) << "no path finding, no carry";
    ai->SetUsePathFind(true);
    for (const Step& s : steps) {
      ai->UpdateFrame(s.dt);
      EXPECT_EQ(ai->GetSearchesThisFrame(), s.searches) << s.dt;
      // The carry is a float remainder of repeated sums, so it is compared with a tolerance, while
      // the search count must match exactly.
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
      // The target has the creature's own z, so the distance is 10000 along x alone and adds the
      // same 1 to each priority. Only the ages then decide the order.
      controllers[i]->GetTarget().SetPoint(10000.0f, float(i), AITarget::MODE_POINT);
    }
    const float dt = 0.35f;
    // The manager's clock counts microseconds. The value it will have after UpdateFrame(dt) is
    // worked out here, because the ages have to be right at the moment that call ranks the
    // controllers.
    const uint64_t clock = ai->GetClock() + uint64_t(dt * 1000000.0f);
    for (int i = 0; i < 5; ++i) {
      PathRequest* request = controllers[i]->GetRequest();
      // A set bSearchNow would outrank any age with its fixed priority, so it is cleared first.
      // bNoUsablePath is cleared too, so that a 1 found later can only come from the searches run
      // below.
      request->bSearchNow = 0;
      request->bNoUsablePath = 0;
      // Adding 0.5 before the cast rounds to the nearest microsecond. Without it a product just
      // under 8000 would be cut to 7999.
      request->uLastSearch = clock - uint64_t(ages[i] * 1000000.0f + 0.5f);
    }
    ai->UpdateFrame(dt);
    // This is the index of the last candidate, not a count: 3 means four candidates, and -1 means
    // none.
    ASSERT_EQ(ai->GetLastCandidate(), 3);
    // Highest priority first: 9, 9, 7, 5. The two equal ones keep the order in which they were
    // registered, and the fifth controller, with priority 1, finds no place.
    AIController* expected[] = {controllers[1], controllers[2], controllers[4], controllers[0]};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ai->GetCandidate(i).pController, expected[i]) << "candidate " << i;
    EXPECT_NEAR(ai->GetCandidate(0).pRequest->fPriority, 9.0f, 1e-3f);
    EXPECT_NEAR(ai->GetCandidate(3).pRequest->fPriority, 5.0f, 1e-3f);
    // Three searches granted: the first three candidates; a target outside the grid has no path.
    ai->RunPathSearches(ai->GetSearchesThisFrame());
    // 0.35 s grants three searches, which go to the candidates in order. Each search stamps
    // uLastSearch with the current clock, so the age of these three starts again from zero.
    for (int i : {1, 2, 4}) {
      EXPECT_EQ(controllers[i]->GetRequest()->uLastSearch, ai->GetClock());
      EXPECT_EQ(controllers[i]->GetRequest()->bNoUsablePath, 1);
    }
    // Controller 0 was the fourth candidate but the grant ran out before it; controller 3 was no
    // candidate at all.
    for (int i : {0, 3}) EXPECT_EQ(controllers[i]->GetRequest()->bNoUsablePath, 0) << "not searched";
    // An Idle top behaviour and a target-less controller are no candidates.
    ASSERT_TRUE(controllers[0]->ChangeBehavior("Idle", nullptr));
    // The far target is still set, so the zero comes from the Idle behaviour alone.
    EXPECT_EQ(ai->GetPathPriority(controllers[0], controllers[0]->GetRequest()), 0.0f);
    controllers[1]->GetTarget().Clear();
    EXPECT_EQ(ai->GetPathPriority(controllers[1], controllers[1]->GetRequest()), 0.0f);
    // This controller was searched a moment ago and its age is zero, so distance and age would
    // give it about 1. The flag replaces that sum with a fixed 1.0e7, which puts it ahead of
    // ordinary ages.
    controllers[2]->GetRequest()->bSearchNow = 1;
    EXPECT_EQ(ai->GetPathPriority(controllers[2], controllers[2]->GetRequest()), 1.0e7f);

    // A network client never searches.
    Game* game = Game::Get();
    ASSERT_NE(game, nullptr);
    SetProperty(Variant(int32_t(1)), game, "GameType");
    ai->UpdateFrame(dt);
    EXPECT_EQ(ai->GetLastCandidate(), -1);
    // The Game object is shared with the rest of the program, so its type is put back. The extra
    // update of zero length lets the manager run once with the restored type without adding time
    // to the carry.
    SetProperty(Variant(int32_t(0)), game, "GameType");
    ai->UpdateFrame(0.0f);
  });
}

TEST(AISchedule, TheCharacterPastTwoHundredSlotsWalksStraight) {
  RunAIOnce([&](AIManager* ai) {
    ASSERT_NE(ai, nullptr);
    AICast cast(ai);
    Character* last = nullptr;
    // The loop runs to SLOT_COUNT inclusive, one more than there are slots, so the character left
    // in last is the one that got none. With twenty to a row, i = 200 stands at x = 0, z = 10.
    for (int i = 0; i <= AIManager::SLOT_COUNT; ++i) last = cast.Add(float(i % 20), float(i / 20));
    AIController* controller = cast.ControllerOf(last);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetRequest(), nullptr);
    EXPECT_EQ(ai->GetFreeSlotCount(), 0);
    controller->GetTarget().SetPoint(3.0f, 40.0f, AITarget::MODE_POINT);
    EXPECT_EQ(controller->ChaseTarget(false, false), 0);
    // The move is the plain difference to the target, not scaled to length 1: from (0, 10) to (3,
    // 40) it is (3, 30). The vector's y holds the world's z.
    const Vector2 move = last->GetRunner().MoveDirection;
    EXPECT_FLOAT_EQ(move.x, 3.0f - last->GetPos().x);
    EXPECT_FLOAT_EQ(move.y, 40.0f - last->GetPos().z);
    // The request passed here is null, and GetPathPriority has to accept that and answer zero.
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
    // Cells are numbered row by row, 512 to a row, so this is row 256, column 256. The end cell
    // lies four columns further in the same row, which is where the four steps expected at the end
    // come from.
    good.iStartCell = 256 * 512 + 256;
    good.iEndCell = 256 * 512 + 260;
    good.iBehaviorID = 7;
    struct Case {
      const char* what;
      bool fromHost;
      std::function<void(CreatureAIState&)> change;
    };
    // Each change is made to a fresh copy of the good state. The numbers sit just past a limit:
    // 262144 is 512 * 512, one more than the last cell; 22 follows the last behaviour id, 21; and
    // 78 is not the creature's 77.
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
      // Checking the target as well as the behaviour shows that a refused state is not applied in
      // part.
      EXPECT_EQ(c->GetTarget().GetCount(), 0) << k.what;
    }
    // Six refusals, six warnings: one for each case, so a new row in the table needs this number
    // raised.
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

TEST(AISchedule, ABurstOfOwnSearchesIsSpreadOverFramesInTurn) {
  // Creatures all told to go somewhere in one frame: none searches then; each
  // run of the path task serves the two that have waited longest, and every
  // one is searched exactly once.
  struct Case {
    int32_t creatures;
    int32_t frames;  // path task runs until all are served
  };
  // Two are served per run, so the runs needed are half the creatures, rounded up: 5 take 3 and 50
  // take 25.
  const Case cases[] = {{1, 1}, {2, 1}, {5, 3}, {50, 25}};
  RunAIOnce([&](AIManager* ai) {
    ASSERT_NE(ai, nullptr);
    OpenGrid grid;
    for (const Case& k : cases) {
      SCOPED_TRACE(k.creatures);
      // Made anew for each case, so that its destructor removes the creatures, and their Gotos
      // with them, before the next case counts the queue.
      AICast cast(ai);
      std::vector<BehaviorGoto*> gotos;
      for (int32_t i = 0; i < k.creatures; ++i) {
        AIController* c = cast.ControllerOf(cast.Add(float(i % 10), float(i / 10)));
        ASSERT_NE(c, nullptr);
        BehaviorGoto* g = PushGoto(c, "20,-20,0,10");
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->m_Path.bSearchNow, 1) << "not searched at once";
        EXPECT_FLOAT_EQ(g->m_fDestX, 20.0f) << "the text's destination, not the start's default";
        gotos.push_back(g);
      }
      EXPECT_EQ(ai->GetQueuedSearchCount(), k.creatures);
      // The counter keeps running across the cases, so only the difference from here is
      // meaningful.
      const uint32_t before = ai->GetQueuedSearchesRun();
      for (int32_t frame = 0; frame < k.frames; ++frame) {
        ai->RunPathTask();
        // For five creatures this is 2, 4, then 5. The Gotos were queued in index order, so those
        // below served must be done and those from served on must still be waiting.
        const int32_t served = std::min(k.creatures, (frame + 1) * AIManager::QUEUED_SEARCHES_PER_FRAME);
        for (int32_t i = 0; i < k.creatures; ++i)
          ASSERT_EQ(gotos[i]->m_Path.bSearchNow, i < served ? 0 : 1) << "frame " << frame << ", creature " << i;
      }
      EXPECT_EQ(ai->GetQueuedSearchCount(), 0);
      // One run more than needed, on an empty queue: the count checked next would show a search
      // done twice.
      ai->RunPathTask();
      EXPECT_EQ(ai->GetQueuedSearchesRun() - before, uint32_t(k.creatures)) << "each once, then no more";
      for (BehaviorGoto* g : gotos) {
        EXPECT_EQ(g->m_Path.bNoUsablePath, 0);
        EXPECT_GT(g->m_Path.iStepCount, 0);
      }
    }
  });
}

TEST(AISchedule, OwnSearchesNeverStarve) {
  RunAIOnce([&](AIManager* ai) {
    ASSERT_NE(ai, nullptr);
    OpenGrid grid;
    AICast cast(ai);
    AIController* c = cast.ControllerOf(cast.Add(0.5f, 0.5f));
    ASSERT_NE(c, nullptr);
    // Three new requests a frame against two served: the queue grows, yet
    // each is served in its turn, the n-th in frame n / 2, and the last soon
    // after the stream stops.
    std::vector<BehaviorGoto*> asked;
    std::vector<int32_t> servedIn;
    int32_t frame = 0;
    // Runs the path task once and notes the frame in which each request was first seen served; -1
    // marks one still waiting. Both vectors must grow together, since they are matched by index.
    auto run = [&] {
      ai->RunPathTask();
      for (size_t i = 0; i < asked.size(); ++i)
        if (servedIn[i] < 0 && asked[i]->m_Path.bSearchNow == 0) servedIn[i] = frame;
      ++frame;
    };
    // Sixty requests in twenty frames, forty of them served, leave twenty for ten more frames. At
    // most 22 wait at once, and the queue must hold that many: a request past a full queue is
    // searched at once and would break the expected order.
    for (; frame < 20;) {
      for (int32_t k = 0; k < 3; ++k) {
        asked.push_back(PushGoto(c, "5,5,0,10"));
        ASSERT_NE(asked.back(), nullptr);
        servedIn.push_back(-1);
      }
      run();
    }
    while (ai->GetQueuedSearchCount() > 0 && frame < 100) run();
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(servedIn[i], int32_t(i) / 2) << "request " << i;
    // Replacing the behaviour removes the whole stack of Gotos, so the pointers in asked must not
    // be read after this.
    c->ChangeBehavior("Idle", nullptr);

    // One that goes away while it waits takes no search; one given a new
    // destination while it waits keeps its place and is searched once, to it.
    AIController* others[3];
    BehaviorGoto* waiting[3];
    for (int32_t i = 0; i < 3; ++i) {
      others[i] = cast.ControllerOf(cast.Add(float(i), 2.0f));
      waiting[i] = PushGoto(others[i], "-10,0,0,10");
      ASSERT_NE(waiting[i], nullptr);
    }
    // The count stays at three, because new parameters for a waiting Goto do not queue it a second
    // time.
    waiting[2]->SetParams("0,-12,0,10");
    EXPECT_EQ(ai->GetQueuedSearchCount(), 3);
    // Removing the Goto takes it out of the queue as well, so waiting[0] must not be touched from
    // here on. The two that remain fit into a single run.
    others[0]->ChangeBehavior("Idle", nullptr);
    EXPECT_EQ(ai->GetQueuedSearchCount(), 2);
    const uint32_t before = ai->GetQueuedSearchesRun();
    ai->RunPathTask();
    EXPECT_EQ(ai->GetQueuedSearchesRun() - before, 2u);
    EXPECT_EQ(waiting[1]->m_Path.bSearchNow, 0);
    EXPECT_EQ(waiting[2]->m_Path.bSearchNow, 0);
    // The path ends at the centre of a cell, not at the exact destination: z = -12 falls in the
    // cell from -12 to -11, whose centre is -11.5.
    EXPECT_NEAR(waiting[2]->m_Path.fEndZ, -11.5f, 0.01f) << "searched to the new destination";
    EXPECT_EQ(ai->GetQueuedSearchCount(), 0);

    // A full queue: the next one searches at once.
    std::vector<BehaviorGoto*> full;
    for (int32_t i = 0; i < AIManager::QUEUE_SIZE; ++i) full.push_back(PushGoto(c, "3,3,0,10"));
    EXPECT_EQ(ai->GetQueuedSearchCount(), AIManager::QUEUE_SIZE);
    BehaviorGoto* past = PushGoto(c, "3,3,0,10");
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(past->m_Path.bSearchNow, 0);
    EXPECT_EQ(past->m_Path.bNoUsablePath, 0);
    // The last one queued still waits, so the search done at once for the extra Goto did not use
    // up a turn of the queue.
    EXPECT_EQ(full.back()->m_Path.bSearchNow, 1);
    c->ChangeBehavior("Idle", nullptr);
    EXPECT_EQ(ai->GetQueuedSearchCount(), 0) << "the stack's Gotos went away with it";
  });
}

TEST(AISchedule, AGotoWalksStraightUntilItsPathIsSearched) {
  RunAIOnce([&](AIManager* ai) {
    ASSERT_NE(ai, nullptr);
    OpenGrid grid;
    // A wall across x = 3 from z = -10 to 10 between the creature and its goal.
    for (int32_t row = 246; row <= 266; ++row)
      PathFinder::SetCell(row * PathFinder::GRID_SIZE + 259, PathFinder::BLOCKED);
    AICast cast(ai);
    Character* own = cast.Add(0.5f, 0.5f);
    SetProperty(Variant(2.0f), own, "PFTargetOffset");
    AIController* c = cast.ControllerOf(own);
    BehaviorGoto* g = PushGoto(c, "6.5,0.5,0,10");
    ASSERT_NE(g, nullptr);
    // Clears the move first, so that the vector returned is what this one run of the Goto asked
    // for and not a leftover from the frame before.
    auto frame = [&] {
      c->SetMove(0.0f, 0.0f);
      g->Run(1.0f / 60.0f);
      return own->GetRunner().MoveDirection;
    };
    Vector2 move = frame();
    // From x = 0.5 to 6.5 is 6, straight through the wall, which counts for nothing until the
    // search has run.
    EXPECT_FLOAT_EQ(move.x, 6.0f) << "straight at the goal while it waits";
    EXPECT_FLOAT_EQ(move.y, 0.0f);
    ai->RunPathTask();
    ASSERT_EQ(g->m_Path.bSearchNow, 0);
    ASSERT_EQ(g->m_Path.bNoUsablePath, 0);
    move = frame();
    // The wall reaches ten cells to either side of the creature's row, so the path may go round
    // either end; the absolute values leave the direction open.
    EXPECT_GT(std::fabs(move.y), std::fabs(move.x)) << "along the path round the wall";
    EXPECT_FALSE(g->IsFinished());
  });
}

// In the program as wyx wires it, the renderer wakes the path task only for
// work: an own search waiting is served in the next frame; while nothing
// waits, out of a game, the task is not run at all.
TEST(AISchedule, ThePathTaskIsWokenOnlyForWork) {
  // State that has to last over many frames, handed to the callback through its user pointer. The
  // grid and the cast are optional so that they can be made once the AI manager exists. The flags
  // start at the opposite of what is expected, so a step that is never reached fails the test.
  struct Run {
    std::optional<OpenGrid> grid;
    std::optional<AICast> cast;
    BehaviorGoto* go = nullptr;
    bool hadTask = false, workWhileIdle = true, workWhenQueued = false, workAfter = true;
    uint64_t runsAtStart = 0, runsIdle = 0, runsServed = 0, runsAfter = 0;
    int32_t searchNowServed = -1;
  } run;
  constexpr uint64_t kQueueAt = 30, kEndAt = 60;
  RunProgram(
      [](uint64_t frame, void* user) -> bool {
        Run& r = *static_cast<Run*>(user);
        AIManager* ai = AIManager::Get();
        if (!ai) return false;
        if (frame == 1) {
          r.hadTask = ai->HasPathTask();
          r.runsAtStart = ai->GetPathTaskRuns();
          r.grid.emplace();
          r.cast.emplace(ai);
        } else if (frame == kQueueAt) {
          // Read before the Goto is pushed, so it covers only the frames from 1 to 30 in which
          // nothing waited.
          r.runsIdle = ai->GetPathTaskRuns();
          r.workWhileIdle = ai->PathTaskHasWork();
          AIController* c = r.cast->ControllerOf(r.cast->Add(0.5f, 0.5f));
          r.go = c ? PushGoto(c, "5,5,0,10") : nullptr;
          r.workWhenQueued = ai->PathTaskHasWork();
        } else if (frame == kQueueAt + 1) {
          // One frame later the program has had its chance to run the task by itself; the callback
          // does not call RunPathTask.
          r.runsServed = ai->GetPathTaskRuns();
          r.searchNowServed = r.go ? r.go->m_Path.bSearchNow : -1;
        } else if (frame == kEndAt) {
          r.runsAfter = ai->GetPathTaskRuns();
          r.workAfter = ai->PathTaskHasWork();
          // The cast's destructor calls the AI manager, so it has to go while the program is still
          // running. The Goto goes with it, and r.go may afterwards only be compared with null.
          r.cast.reset();
          r.grid.reset();
          return false;
        }
        return true;
      },
      &run);
  ASSERT_TRUE(run.hadTask);
  EXPECT_EQ(run.runsIdle, run.runsAtStart) << "no work, no run";
  EXPECT_FALSE(run.workWhileIdle);
  ASSERT_NE(run.go, nullptr);
  EXPECT_TRUE(run.workWhenQueued);
  EXPECT_EQ(run.runsServed, run.runsIdle + 1) << "woken for the waiting search";
  EXPECT_EQ(run.searchNowServed, 0) << "and it was searched";
  EXPECT_EQ(run.runsAfter, run.runsServed) << "then idle again";
  EXPECT_FALSE(run.workAfter);
}
