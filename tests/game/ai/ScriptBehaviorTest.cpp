// The scripted behaviour's interpreter on instruction lists given directly:
// waits, jumps, labels, if / else, loops, the event handler, pushed and
// inline behaviours, and indexes outside the list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BehaviorsFixture.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"

using namespace Corvane;
using CorvaneTest::Arena;
using CorvaneTest::RunAIOnce;

namespace {

using List = std::vector<FollowScriptInstruction>;

FollowScriptInstruction I(int32_t op, std::vector<std::string> params = {}) {
  FollowScriptInstruction instruction;
  instruction.iOpcode = op;
  instruction.aParams = std::move(params);
  return instruction;
}

// A script on a fresh creature, started with the list.
BehaviorFollowScript* StartScript(Arena& arena, Character** out, const List& list) {
  Character* own = arena.Creature();
  if (out) *out = own;
  auto* s = arena.Start<BehaviorFollowScript>(own, "FollowScript");
  if (s) s->SetInstructions(list);
  return s;
}

// The program counter after each of n frames of dt.
std::vector<uint32_t> Trace(AIController* c, BehaviorFollowScript* s, int32_t n, float dt) {
  std::vector<uint32_t> pcs;
  for (int32_t i = 0; i < n && !s->IsFinished(); ++i) {
    Arena::Frame(c, dt);
    pcs.push_back(s->m_uPc);
  }
  return pcs;
}

float LuaNumber(const char* expression) {
  Variant result;
  IScriptHost* host = GetScriptHost();
  return host && host->Evaluate(result, expression, nullptr) ? result.ToFloat() : -1.0f;
}

}  // namespace

TEST(ScriptBehavior, StepsWaitsJumpsAndBranches) {
  struct Case {
    const char* name;
    List list;
    float stage;  // the character's "Stage"
    float dt;
    std::vector<uint32_t> pcs;  // after each frame, until finished
    bool finished;
  };
  const Case cases[] = {
      // A wait of 0.5 s: one step, then asleep until the time running passes it.
      {"wait", {I(1, {"0.5"}), I(4)}, 0, 0.2f, {1, 1, 1, 2}, false},
      // A jump to itself goes on; a jump back repeats.
      {"self jump", {I(2, {"0"}), I(1, {"1"})}, 0, 0.1f, {1, 2}, false},
      {"label", {I(3, {"b"}), I(4, {"a"}), I(4, {"b"}), I(5)}, 0, 0.1f, {3, 3}, true},
      {"missing label", {I(3, {"x"}), I(4, {"a"})}, 0, 0.1f, {3, 3}, true},
      // If / else: [15 StageIs 1] [17 6] [17 5] [8] [16] [8] [1 1].
      {"then", {I(15, {"StageIs", "1"}), I(17, {"6"}), I(17, {"5"}), I(8), I(16), I(8), I(1, {"1"})},
       1, 0.1f, {3, 4, 6, 7}, false},
      {"else", {I(15, {"StageIs", "1"}), I(17, {"6"}), I(17, {"5"}), I(8), I(16), I(8), I(1, {"1"})},
       2, 0.1f, {5, 6, 7}, false},
      // If without else (21): false skips to its 17's target.
      {"if", {I(21, {"StageIs", "1"}), I(17, {"3"}), I(8), I(1, {"1"})}, 2, 0.1f, {3, 4}, false},
      // And (19): both must hold.
      {"and", {I(21, {"StageIs", "1"}), I(19, {"StageIsNot", "1"}), I(17, {"4"}), I(8), I(1, {"1"})},
       1, 0.1f, {4, 5}, false},
      // A loop back to the if: [15 StageIs 2] [17 5] [17 5] [8] [18 2] -> tests again while it holds.
      {"loop", {I(15, {"StageIs", "2"}), I(17, {"5"}), I(17, {"5"}), I(8), I(18, {"2"})}, 2, 0.1f,
       {3, 4, 0, 3, 4, 0}, false},
      {"loop ends", {I(15, {"StageIs", "2"}), I(17, {"5"}), I(17, {"5"}), I(8), I(18, {"2"})}, 1, 0.1f, {5, 5}, true},
      // The end, and running past the last instruction.
      {"end", {I(5), I(1, {"9"})}, 0, 0.1f, {0}, true},
      {"past the end", {I(8)}, 0, 0.1f, {1, 1}, true},
  };
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      Character* own = nullptr;
      BehaviorFollowScript* s = StartScript(arena, &own, k.list);
      ASSERT_NE(s, nullptr);
      SetProperty(Variant(int32_t(k.stage)), own, "Stage");
      EXPECT_EQ(Trace(arena.Of(own), s, int32_t(k.pcs.size()), k.dt), k.pcs);
      EXPECT_EQ(s->IsFinished(), k.finished);
    }
  });
}

TEST(ScriptBehavior, HandlerRunsWhenHurtAfterTheWait) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    Character* own = nullptr;
    // [22 OnTakenDamage] [17 4] [24 lua] [23] [1 10]
    BehaviorFollowScript* s = StartScript(
        arena, &own,
        {I(22, {"OnTakenDamage"}), I(17, {"4"}), I(24, {"ScriptHandlerRan = (ScriptHandlerRan or 0) + 1"}), I(23),
         I(1, {"10"})});
    AIController* c = arena.Of(own);
    Arena::Frame(c);
    EXPECT_EQ(s->m_iHandlerFirst, 1);
    EXPECT_EQ(s->m_iHandlerLast, 3);
    EXPECT_EQ(s->m_uPc, 4u) << "the handler is skipped";
    Arena::Frame(c);
    EXPECT_EQ(s->m_uPc, 5u) << "waiting 10 s";
    // Hurt during the wait: noticed only once it is over.
    Variant health(60.0f);
    const FunctionInfo* setHealth = FindFunctionInfo(own->GetTypeIndex(), "SetHealth");
    Variant result;
    (own->*(setHealth->handler))(&result, 1, &health);
    Arena::Frame(c, 5.0f);
    EXPECT_EQ(s->m_uPc, 5u);
    Arena::Frame(c, 5.1f);
    EXPECT_EQ(s->m_uPc, 3u) << "the handler ran up to its Lua text, which yields";
    EXPECT_FLOAT_EQ(LuaNumber("ScriptHandlerRan"), 1.0f);
    Arena::Frame(c);
    EXPECT_TRUE(s->IsFinished()) << "returned to index 5, past the end";
    EXPECT_FLOAT_EQ(LuaNumber("ScriptHandlerRan"), 1.0f);
  });
}

TEST(ScriptBehavior, PushedInlineAndScriptedActions) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    Character* own = nullptr;
    // [9 Goto 3,4,0,10] [10 TimeRunningIsHigherThan 2] [1 1]: pushed, popped after 2 s.
    BehaviorFollowScript* s =
        StartScript(arena, &own, {I(9, {"Goto", "3,4,0,10"}), I(10, {"TimeRunningIsHigherThan", "2"}), I(1, {"1"})});
    AIController* c = arena.Of(own);
    c->GetTarget().Clear();
    ai->SetEnabled(true);
    c->Update(0.1f);
    EXPECT_EQ(c->GetTopBehavior()->GetName(), "Goto");
    EXPECT_EQ(s->m_uPc, 2u);
    c->Update(2.1f);
    EXPECT_EQ(c->GetTopBehavior(), s) << "the exit condition ended the Goto";
    c->Update(0.1f);
    EXPECT_EQ(s->m_uPc, 3u);
    ai->SetEnabled(false);

    // An inline Wandering as the last instruction runs for ever.
    Character* roamer = nullptr;
    BehaviorFollowScript* w = StartScript(arena, &roamer, {I(9, {"Wandering"})});
    for (int32_t i = 0; i < 5; ++i) Arena::Frame(arena.Of(roamer), 0.5f);
    EXPECT_FALSE(w->IsFinished());
    EXPECT_EQ(w->m_uPc, 0u);
    ASSERT_EQ(w->m_aInline.size(), 1u);
    EXPECT_EQ(w->m_aInline.begin()->second->GetName(), "Wandering");

    // [11 3 x1.5]: action 15 with (heading in 127ths, 3, 15, 0).
    Character* actor = nullptr;
    BehaviorFollowScript* a = StartScript(arena, &actor, {I(11, {"3", "x1.5"})});
    actor->SetYaw(90.0f);
    Arena::Frame(arena.Of(actor));
    EXPECT_EQ(a->m_uPc, 1u);
    uint32_t words[2] = {};
    ASSERT_TRUE(actor->GetRunner().GetRequestParams(15, &words[0], &words[1]));
    int16_t values[4];
    std::memcpy(values, words, sizeof(values));
    EXPECT_EQ(values[0], int16_t(actor->GetHeading() * 0.35277778f));
    EXPECT_EQ(values[1], 3);
    EXPECT_EQ(values[2], 15);
    EXPECT_EQ(values[3], 0);
  });
}

TEST(ScriptBehavior, ALineThatDropsItsOwnScriptLetsTheStepReturnFirst) {
  // The script's own LUA line pops or replaces it while its step runs: the
  // step, the controller and the manager go on with what is still alive, and
  // the dropped script is deleted after. (A line that kills the character
  // runs in the demo mission, where the character holds its controller.)
  struct Case {
    const char* lua;
    const char* top;  // the top behaviour after, or null
  };
  const Case cases[] = {
      {"GetAI().PopBehavior()", nullptr},
      {"GetAI().SetBehavior('Idle')", "Idle"},
      {"GetAI().PopBehavior(); GetAI().PushBehavior('Idle'); GetAI().PopBehavior()", nullptr},
  };
  RunAIOnce([&](AIManager* ai) {
    ai->SetEnabled(true);
    for (const Case& k : cases) {
      Arena arena(ai);
      Character* own = nullptr;
      // A second creature after it: its update still runs in the same pass.
      ASSERT_NE(StartScript(arena, &own, {I(24, {k.lua}), I(1, {"1"})}), nullptr);
      Character* next = nullptr;
      BehaviorFollowScript* other = StartScript(arena, &next, {I(1, {"5"})});
      ASSERT_NE(other, nullptr);
      ai->UpdateFrame(1.0f / 60.0f);
      EXPECT_EQ(other->m_uPc, 1u) << k.lua << ": the next creature's script ran";
      ai->UpdateFrame(1.0f / 60.0f);
      AIController* c = ai->FindController(own);
      ASSERT_NE(c, nullptr) << k.lua;
      IBehavior* top = c->GetTopBehavior();
      if (k.top) {
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->GetName(), k.top) << k.lua;
      } else {
        EXPECT_EQ(top, nullptr) << k.lua;
      }
    }
    ai->SetEnabled(false);
  });
}

TEST(ScriptBehavior, IndexesOutsideTheListEndTheScript) {
  const List lists[] = {
      {I(2, {"40"})},
      {I(15, {"StageIs", "5"}), I(17, {"1"}), I(17, {"-3"}), I(8)},
      {I(21, {"StageIs", "5"}), I(17, {"99"}), I(8)},
      {I(18, {"70"})},
      {I(22, {"OnTakenDamage"}), I(17, {"12"}), I(23)},
  };
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    for (const List& list : lists) {
      Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
      Corvane::Test::ScopedLogCapture log;
      Character* own = nullptr;
      BehaviorFollowScript* s = StartScript(arena, &own, list);
      for (int32_t i = 0; i < 3 && !s->IsFinished(); ++i) Arena::Frame(arena.Of(own));
      EXPECT_TRUE(s->IsFinished()) << list[0].iOpcode;
      EXPECT_TRUE(log.Contains("the script ends")) << list[0].iOpcode;
      EXPECT_LE(s->m_uPc, list.size());
    }
  });
}

TEST(ScriptBehavior, ActionValuesMustBeNumbers) {
  RunAIOnce([&](AIManager* ai) {
    Arena arena(ai);
    for (const char* value : {"5; ScriptInjected = 1", "os.exit()", "5)"}) {
      Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
      Corvane::Test::ScopedLogCapture log;
      Character* own = nullptr;
      // An action followed by its pause: refused, the pause still taken.
      BehaviorFollowScript* s = StartScript(arena, &own, {I(7, {"5", value}), I(8, {"0.5"})});
      Arena::Frame(arena.Of(own));
      EXPECT_TRUE(log.Contains(std::string("RunAction wants a number, not '") + value + "'")) << value;
      EXPECT_FALSE(own->GetRunner().IsRequested(5));
      EXPECT_EQ(s->m_uPc, 2u);
      EXPECT_FLOAT_EQ(s->m_fWait, 0.5f);
    }
    Variant injected(int32_t(7));
    ASSERT_NE(GetScriptHost(), nullptr);
    GetScriptHost()->Evaluate(injected, "ScriptInjected", nullptr);
    EXPECT_TRUE(injected.IsVoid()) << "nothing of the values ran";
  });
}
