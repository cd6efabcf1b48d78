// Running requests: at once, queued, delayed, as coroutines that sleep across
// frames, with their context as `this`, and the frame's queue and collector.
#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include <string>
#include <thread>

#include "engine/script/ScriptFixture.h"

namespace CorvaneTest {
namespace {

using Corvane::Test::ScopedLogCapture;
using Corvane::Test::ScopedLogThreshold;

class RunTest : public ScriptTest {};

TEST_F(RunTest, AnInitialisationTextSetsTheNewObjectsAttributesAtOnce) {
  TestActor* a = NewActor();
  m_pManager->RunString("Health = 50; Pos = Vector3(1, 1, 1); Label = 'made'; Scores[3] = 4", a, 0, 0.0f);
  EXPECT_EQ(a->m_iHealth, 50);
  EXPECT_EQ(a->m_Pos.z, 1.0f);
  EXPECT_EQ(a->m_Label, "made");
  EXPECT_EQ(a->m_aScores[3], 4);
  EXPECT_EQ(m_pManager->GetPendingCount(), 0u);
}

// A script that holds its thread past a few seconds (a file that never
// returns, say) is named once in the log while it still runs.
TEST_F(RunTest, AScriptThatHoldsTheThreadIsNamedOnce) {
  ScopedLogCapture log;
  m_pManager->RunString(
      "assert(loadstring('local t = os.time() while os.time() - t < 7 do end', '@loc/menu_en.script'))()",
      nullptr, 0, 0.0f);
  // Named once the run passed 5 s: a busy machine may see it a little later.
  EXPECT_EQ(log.CountContaining("Script loc/menu_en.script has run for ", Corvane::LOG_ERROR), 1u);
  EXPECT_EQ(log.CountContaining(" s without returning; the game waits for it", Corvane::LOG_ERROR), 1u);
  log.Clear();
  m_pManager->RunString("local n = 0 for i = 1, 100000 do n = n + i end", nullptr, 0, 0.0f);
  EXPECT_EQ(log.CountContaining("without returning"), 0u) << "a short run is not named";
}

TEST_F(RunTest, SleepingScriptResumesOnTheRightFramesWithItsLocals) {
  Run("steps = 0");
  m_pManager->RunString("local acc = 0 for i = 1, 3 do acc = acc + i; steps = i; Sleep(1) end total = acc", nullptr, 1,
                        0.0f);
  EXPECT_EQ(EvalFloat("steps"), 1.0f);
  EXPECT_EQ(m_pManager->GetSleepingCount(), 1u);
  // A fixed step of a quarter second: each sleep of 1 s ends on every fourth frame.
  const float expectedSteps[12] = {1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3};
  for (int frame = 0; frame < 12; ++frame) {
    Frame(0.25f);
    EXPECT_EQ(EvalFloat("steps"), expectedSteps[frame]) << "frame " << frame + 1;
  }
  EXPECT_EQ(EvalFloat("total"), 6.0f);
  EXPECT_EQ(m_pManager->GetSleepingCount(), 0u);
}

TEST_F(RunTest, SleepThroughTheManagerAndThroughAFileBothSuspend) {
  m_pManager->RunString("a = 1; gScriptManager.Sleep(0.5); a = 2", nullptr, 1, 0.0f);
  EXPECT_EQ(EvalFloat("a"), 1.0f);
  Frame(0.25f);
  EXPECT_EQ(EvalFloat("a"), 1.0f);
  Frame(0.25f);
  EXPECT_EQ(EvalFloat("a"), 2.0f);
}

TEST_F(RunTest, SleepInAPlainRunEndsThatScriptWithAnError) {
  ScopedLogCapture log;
  Run("before = true; Sleep(1); after = true");
  EXPECT_TRUE(Eval("before").ToBool());
  EXPECT_TRUE(Eval("after").IsVoid());
  EXPECT_TRUE(log.Contains("attempt to yield across metamethod/C-call boundary", LOG_ERROR));
  EXPECT_EQ(m_pManager->GetSleepingCount(), 0u);
  EXPECT_EQ(m_pManager->GetRunningCount(), 0u);
  // The state is fine afterwards.
  Run("again = 1");
  EXPECT_EQ(EvalFloat("again"), 1.0f);
}

TEST_F(RunTest, AMethodAnsweringMinusOneIsNotASleep) {
  TestActor* a = NewActor();
  Run("r1 = this.MinusOne(); plain = true", a);
  EXPECT_EQ(EvalFloat("r1"), -1.0f);
  EXPECT_TRUE(Eval("plain").ToBool());
  m_pManager->RunString("r2 = this.MinusOne(); co = true", a, 1, 0.0f);
  EXPECT_EQ(EvalFloat("r2"), -1.0f);
  EXPECT_TRUE(Eval("co").ToBool());
  EXPECT_EQ(m_pManager->GetSleepingCount(), 0u);
}

TEST_F(RunTest, ObjectDeletedWhileItsScriptSleepsIsDroppedWithAWarning) {
  ScopedLogThreshold threshold(LOG_DEBUG);
  ScopedLogCapture log;
  TestActor* a = NewActor();
  m_pManager->RunString("Health = 1; Sleep(1); reached = true; Health = 2", a, 1, 0.0f);
  EXPECT_EQ(a->m_iHealth, 1);
  a->Delete();
  for (int i = 0; i < 5; ++i) Frame(0.25f);
  EXPECT_TRUE(log.Contains("Corvane::ScriptManagerLUA::_RunScript(1445)->Warning: Context deleted", LOG_WARNING));
  EXPECT_TRUE(Eval("reached").IsVoid());
  EXPECT_EQ(m_pManager->GetSleepingCount(), 0u);
  // The object goes once the collector has the last tables of it.
  Run("collectgarbage('collect')");
  EXPECT_FALSE(PluginNode::IsAlive(a));
}

TEST_F(RunTest, ContextDeletedBeforeADelayedRunIsNotRun) {
  ScopedLogThreshold threshold(LOG_DEBUG);
  ScopedLogCapture log;
  TestActor* a = NewActor();
  m_pManager->RunString("Health = 5", a, 0, 0.5f);
  a->Delete();
  Frame(1.0f);
  EXPECT_EQ(log.CountContaining("Context deleted", LOG_WARNING), 1u);
}

TEST_F(RunTest, DelayedRunHappensInTheFirstFrameItsDelayHasRunOut) {
  TestActor* a = NewActor();
  m_pManager->RunString("seen = Health", a, 0, 0.5f);
  EXPECT_TRUE(Eval("seen").IsVoid());
  Frame(0.25f);
  EXPECT_TRUE(Eval("seen").IsVoid());
  Frame(0.25f);
  EXPECT_EQ(EvalFloat("seen"), 100.0f);
}

TEST_F(RunTest, RunStringFromARunningScriptRunsAfterIt) {
  Run("order = ''; gScriptManager.DoString(\"order = order .. 'b'\"); order = order .. 'a'");
  EXPECT_EQ(EvalText("order"), "a");
  EXPECT_EQ(m_pManager->GetPendingCount(), 1u);
  Frame(0.0f);
  EXPECT_EQ(EvalText("order"), "ab");
  // Queued during the frame's pass: runs in the next frame's.
  m_pManager->RunString("gScriptManager.DoString(\"order = order .. 'd'\"); order = order .. 'c'", nullptr, 0, 0.01f);
  Frame(0.02f);
  EXPECT_EQ(EvalText("order"), "abc");
  EXPECT_EQ(m_pManager->GetPendingCount(), 1u);
  Frame(0.0f);
  EXPECT_EQ(EvalText("order"), "abcd");
  EXPECT_EQ(m_pManager->GetPendingCount(), 0u);
}

TEST_F(RunTest, AScriptThatQueuesItselfAgainRunsOncePerFrame) {
  // Each would never let the frame end if what it queues ran in the same pass.
  const char* const cases[] = {
      "function again() n = n + 1; Delay(0, 'again()') end",
      "function again() n = n + 1; Delay(-1, 'again()') end",
      "function again() n = n + 1; gScriptManager.DoString('again()') end",
  };
  for (const char* text : cases) {
    Run(text);
    Run("n = 0");
    m_pManager->RunString("again()", nullptr, 1, 0.0f);
    EXPECT_EQ(EvalFloat("n"), 1.0f) << text;
    for (int frame = 1; frame <= 3; ++frame) {
      Frame(1.0f / 60.0f);
      EXPECT_EQ(EvalFloat("n"), float(frame + 1)) << text;
    }
    Run("function again() end");
    Frame(0.0f);
    Frame(0.0f);
    EXPECT_EQ(m_pManager->GetPendingCount(), 0u) << text;
  }
}

TEST_F(RunTest, ANestedRunDoesNotLetTheOuterScriptReenter) {
  TestActor* a = NewActor("outer");
  TestActor* b = NewActor("inner");
  a->m_pTarget = b;
  Run("this.Target.Nested('innerName = this.Name'); outerName = this.Name; "
      "gScriptManager.DoString('late = true'); lateAtOnce = late",
      a);
  EXPECT_EQ(EvalText("innerName"), "inner");
  EXPECT_EQ(EvalText("outerName"), "outer");
  // Still inside the outer script after the nested run: the DoString was queued.
  EXPECT_TRUE(Eval("lateAtOnce").IsVoid());
  Frame(0.0f);
  EXPECT_TRUE(Eval("late").ToBool());
}

TEST_F(RunTest, AContextDeletingItselfLeavesTheOuterContextAsThis) {
  TestActor* a = NewActor("outer");
  TestActor* b = NewActor("inner");
  a->m_pTarget = b;
  b->AddRef();
  Run("this.Target.Nested('this.Destroy()'); afterName = this.Name", a);
  EXPECT_EQ(EvalText("afterName"), "outer");
  EXPECT_TRUE(b->IsDeleted());
  a->m_pTarget = nullptr;
  b->Release();
  EXPECT_EQ(m_pManager->GetContext(), nullptr);
}

TEST_F(RunTest, RunStringFromAnotherThreadIsQueuedForTheMainThread) {
  std::thread worker([this] { m_pManager->RunString("fromWorker = true", nullptr, 0, 0.0f); });
  worker.join();
  EXPECT_TRUE(Eval("fromWorker").IsVoid());
  EXPECT_EQ(m_pManager->GetPendingCount(), 1u);
  Frame(0.0f);
  EXPECT_TRUE(Eval("fromWorker").ToBool());
}

TEST_F(RunTest, EvaluateAnswersValuesAndReportsErrors) {
  ScopedLogCapture log;
  const Variant seven = Eval("3 + 4");
  EXPECT_EQ(seven.GetType(), PT_FLOAT);
  EXPECT_EQ(seven.ToFloat(), 7.0f);
  EXPECT_EQ(Eval("gTestService").ToObject(), static_cast<Scriptable*>(m_pService));
  EXPECT_TRUE(Eval("3 +").IsVoid());
  EXPECT_TRUE(log.Contains("LUA: ", LOG_ERROR));
  EXPECT_TRUE(Eval("temp_result").IsVoid());

  IScriptHost* host = GetScriptHost();
  ASSERT_EQ(host, static_cast<IScriptHost*>(m_pManager));
  Variant value;
  EXPECT_TRUE(host->Evaluate(value, "'text'", nullptr));
  EXPECT_EQ(value.ToStdString(), "text");
  EXPECT_FALSE(host->Evaluate(value, "(", nullptr));
  EXPECT_TRUE(value.IsVoid());
}

// A plain name is read from the globals table without compiling anything;
// names the table does not hold (fields of `this`), `this` itself, reserved
// words and expressions keep the compiled path and its answers.
TEST_F(RunTest, EvaluateReadsPlainGlobalNamesAndCompilesTheRest) {
  ScopedLogCapture log;
  TestActor* a = NewActor();
  a->m_iHealth = 9;
  Run("Setting = 3; _under1 = 5; Texts = { hello = 'Hello' }; Flag = false");
  enum Kind { NUMBER, TEXT, BOOL, ACTOR, NONE };
  struct Case {
    const char* text;
    bool withActor;
    bool ok;
    Kind kind;
    float number;  // the number, or 1/0 for a boolean
    const char* words;
  };
  const Case cases[] = {
      {"Setting", false, true, NUMBER, 3.0f, ""},
      {"_under1", false, true, NUMBER, 5.0f, ""},
      {"Texts", false, true, NONE, 0.0f, ""},  // a table: no value of ours, no failure
      {"Flag", false, true, BOOL, 0.0f, ""},
      {"Health", true, true, NUMBER, 9.0f, ""},  // not a global: the context's field
      {"Health", false, true, NONE, 0.0f, ""},
      {"this", true, true, ACTOR, 0.0f, ""},
      {"Missing", false, true, NONE, 0.0f, ""},
      {"true", false, true, BOOL, 1.0f, ""},
      {"nil", false, true, NONE, 0.0f, ""},
      {"Setting + 1", false, true, NUMBER, 4.0f, ""},
      {"Texts.hello", false, true, TEXT, 0.0f, "Hello"},
      {"Setting Setting", false, false, NONE, 0.0f, ""},
      {"Setting.", false, false, NONE, 0.0f, ""},
      {"", false, false, NONE, 0.0f, ""},
  };
  IScriptHost* host = GetScriptHost();
  ASSERT_NE(host, nullptr);
  for (const Case& c : cases) {
    Variant value(int32_t(77));
    EXPECT_EQ(host->Evaluate(value, c.text, c.withActor ? a : nullptr), c.ok) << c.text;
    switch (c.kind) {
      case NUMBER:
        ASSERT_TRUE(value.GetType() == PT_FLOAT || value.GetType() == PT_INT) << c.text;
        EXPECT_EQ(value.ToFloat(), c.number) << c.text;
        break;
      case TEXT: EXPECT_EQ(value.ToStdString(), c.words) << c.text; break;
      case BOOL:
        ASSERT_EQ(value.GetType(), PT_BOOL) << c.text;
        EXPECT_EQ(value.ToBool(), c.number != 0.0f) << c.text;
        break;
      case ACTOR: EXPECT_EQ(value.ToObject(), static_cast<Scriptable*>(a)) << c.text; break;
      case NONE:
        EXPECT_NE(value.GetType(), PT_FLOAT) << c.text;
        EXPECT_NE(value.GetType(), PT_INT) << c.text;
        break;
    }
  }
  EXPECT_TRUE(Eval("temp_result").IsVoid());
  EXPECT_EQ(EvalFloat("Health", a), 9.0f) << "this is the evaluation's context";
  EXPECT_TRUE(Eval("this").IsVoid()) << "this is reset after the evaluation";
}

// Read every frame, a global setting makes no garbage; an expression does.
TEST_F(RunTest, EvaluatingAGlobalNameMakesNoGarbage) {
  Run("KILL_TIME = 3.0");
  lua_State* L = m_pManager->GetLuaState();
  ASSERT_NE(L, nullptr);
  const auto bytes = [L] { return lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0); };
  EXPECT_EQ(EvalFloat("KILL_TIME"), 3.0f);
  lua_gc(L, LUA_GCSTOP, 0);
  const int before = bytes();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(EvalFloat("KILL_TIME"), 3.0f);
  const int afterNames = bytes();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(EvalFloat("KILL_TIME + 0"), 3.0f);
  const int afterExpressions = bytes();
  lua_gc(L, LUA_GCRESTART, 0);
  EXPECT_EQ(afterNames, before) << "bytes made by 200 reads of a name";
  EXPECT_GT(afterExpressions, afterNames) << "an expression is compiled";
}

TEST_F(RunTest, CallFunctionPassesValuesNotText) {
  ScopedLogCapture log;
  TestActor* a = NewActor();
  Run("function Record(id, bone, slot, duration) got = {id, bone, slot, duration, Health}; return slot * 2 end");
  // A name that would break out of a quoted string in composed text stays a value.
  const char* hostile = "x'); injected = true; --";
  Variant args[4] = {Variant(int32_t(12)), Variant(hostile), Variant(int32_t(-1)), Variant(10.0f)};
  a->m_iHealth = 7;
  Variant result;
  ASSERT_TRUE(m_pManager->CallFunction("Record", a, args, 4, &result));
  EXPECT_EQ(result.ToInt(), -2);
  EXPECT_EQ(EvalFloat("got[1]"), 12.0f);
  EXPECT_EQ(Eval("got[2]").ToStdString(), hostile);
  EXPECT_EQ(EvalFloat("got[4]"), 10.0f);
  EXPECT_EQ(EvalFloat("got[5]"), 7.0f) << "the object is this";
  EXPECT_TRUE(Eval("injected").IsVoid());
  // Through the foundation's interface too.
  IScriptHost* host = GetScriptHost();
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->CallFunction("Record", nullptr, args, 4, nullptr));
}

// A chunk gets its values as `...`: a vector, a quaternion and a text that
// would break out of composed code arrive as values; errors are logged.
TEST_F(RunTest, RunChunkHandsItsValuesOver) {
  ScopedLogCapture log;
  TestActor* a = NewActor();
  a->m_iHealth = 5;
  IScriptHost* host = GetScriptHost();
  ASSERT_NE(host, nullptr);
  const char* hostile = "') injected = true --";
  Variant args[3] = {Variant(Vector3(1.5f, 2.0f, -3.0f)), Variant(Quaternion(0.0f, 0.6f, 0.0f, 0.8f)),
                     Variant(hostile)};
  ASSERT_TRUE(host->RunChunk("local p, q, t = ...; got = {p.x, p.z, q.y, q.w, t, Health}", a, args, 3));
  EXPECT_EQ(EvalFloat("got[1]"), 1.5f);
  EXPECT_EQ(EvalFloat("got[2]"), -3.0f);
  EXPECT_FLOAT_EQ(EvalFloat("got[3]"), 0.6f);
  EXPECT_FLOAT_EQ(EvalFloat("got[4]"), 0.8f);
  EXPECT_EQ(Eval("got[5]").ToStdString(), hostile);
  EXPECT_EQ(EvalFloat("got[6]"), 5.0f) << "the object is this";
  EXPECT_TRUE(Eval("injected").IsVoid());
  EXPECT_FALSE(host->RunChunk("error('chunk failed')", nullptr, nullptr, 0));
  EXPECT_TRUE(log.Contains("chunk failed", LOG_ERROR));
  EXPECT_FALSE(host->RunChunk("this is not lua", nullptr, nullptr, 0));
  Run("after = 1");
  EXPECT_EQ(EvalFloat("after"), 1.0f);
  EXPECT_EQ(m_pManager->GetRunningCount(), 0u);
}

// A key that would break out of "Texts['%s']" stays a key: the field is looked
// up, nothing is compiled.
TEST_F(RunTest, GlobalFieldsAreLookedUpNotCompiled) {
  Run("Texts = { hello = 'Hello there', ['a b'] = 7 }; injected = nil; Plain = 3");
  IScriptHost* host = GetScriptHost();
  ASSERT_NE(host, nullptr);
  Variant value;
  EXPECT_TRUE(host->GetGlobalField("Texts", "hello", value));
  EXPECT_EQ(value.ToStdString(), "Hello there");
  EXPECT_TRUE(host->GetGlobalField("Texts", "a b", value));
  EXPECT_EQ(value.ToInt(), 7);
  EXPECT_FALSE(host->GetGlobalField("Texts", "']; injected = true; x = Texts['", value));
  EXPECT_TRUE(value.IsVoid());
  EXPECT_TRUE(Eval("injected").IsVoid());
  EXPECT_FALSE(host->GetGlobalField("Texts", "missing", value));
  EXPECT_FALSE(host->GetGlobalField("NoTable", "hello", value));
  EXPECT_FALSE(host->GetGlobalField("Plain", "hello", value)) << "not a table";
  // Array elements by index, as plainly.
  Run("Scores = {0, 2.5, [5] = 4, ['2'] = 9}");
  EXPECT_TRUE(host->GetGlobalElement("Scores", 2, value));
  EXPECT_FLOAT_EQ(value.ToFloat(), 2.5f) << "the number 2, not the string key";
  EXPECT_TRUE(host->GetGlobalElement("Scores", 5, value));
  EXPECT_EQ(value.ToInt(), 4);
  EXPECT_FALSE(host->GetGlobalElement("Scores", 4, value));
  EXPECT_FALSE(host->GetGlobalElement("Plain", 1, value)) << "not a table";
  EXPECT_FALSE(host->GetGlobalElement("NoTable", 1, value));
}

// A function is found by the name's text each call: one buffer given again
// with another name calls the other function, a function defined anew is the
// one called, and names too long to keep are found as well.
TEST_F(RunTest, CallFunctionFindsTheNameItIsGivenEachTime) {
  Run("function First() return 1 end; function Second() return 2 end; "
      "function AFunctionWithAVeryLongNameIndeed() return 3 end");
  char name[64];
  Variant result;
  const struct {
    const char* text;
    int32_t expected;
  } calls[] = {{"First", 1}, {"Second", 2}, {"First", 1}, {"AFunctionWithAVeryLongNameIndeed", 3}, {"Second", 2}};
  for (int round = 0; round < 2; ++round)
    for (const auto& call : calls) {
      std::snprintf(name, sizeof(name), "%s", call.text);
      ASSERT_TRUE(m_pManager->CallFunction(name, nullptr, nullptr, 0, &result)) << call.text;
      EXPECT_EQ(result.ToInt(), call.expected) << call.text;
    }
  Run("function First() return 10 end");
  std::snprintf(name, sizeof(name), "%s", "First");
  ASSERT_TRUE(m_pManager->CallFunction(name, nullptr, nullptr, 0, &result));
  EXPECT_EQ(result.ToInt(), 10);
  Run("First = nil");
  EXPECT_FALSE(m_pManager->CallFunction(name, nullptr, nullptr, 0, &result));
}

// A text argument reaches the function as it is each call: the same
// argument given again with another text of the same length, a text with a
// zero inside, and a text too long to keep.
TEST_F(RunTest, CallFunctionPassesEachCallsTextArguments) {
  Run("function Echo(s) return s .. '|' .. #s end");
  const std::string zero("ab\0cd", 5);
  const std::string texts[] = {"Bip01 Spine1", "Bip01 Head01", "Bip01 Spine1", zero, "ab",
                               std::string(40, 'x'), std::string(40, 'y'), ""};
  Variant result;
  for (int round = 0; round < 2; ++round)
    for (const std::string& text : texts) {
      Variant arg(String(text.c_str(), text.size()));
      ASSERT_TRUE(m_pManager->CallFunction("Echo", nullptr, &arg, 1, &result));
      const std::string expected = text + "|" + std::to_string(text.size());
      ASSERT_EQ(result.GetType(), PT_STRING);
      const String& got = result.GetStringRef();
      EXPECT_EQ(std::string(got.c_str(), got.GetLength()), expected);
    }
}

TEST_F(RunTest, CallFunctionFailsOnAMissingFunctionOrAnErrorAndLogsIt) {
  ScopedLogCapture log;
  Variant result(int32_t(5));
  EXPECT_FALSE(m_pManager->CallFunction("NoSuchFunction", nullptr, nullptr, 0, &result));
  EXPECT_TRUE(result.IsVoid());
  EXPECT_TRUE(log.Contains("No function NoSuchFunction", LOG_ERROR));
  Run("notAFunction = 3; function Fails(x) error('failed with ' .. x) end");
  EXPECT_FALSE(m_pManager->CallFunction("notAFunction", nullptr, nullptr, 0, nullptr));
  Variant arg(int32_t(4));
  EXPECT_FALSE(m_pManager->CallFunction("Fails", nullptr, &arg, 1, &result));
  EXPECT_TRUE(log.Contains("failed with 4", LOG_ERROR));
  // The state and `this` are as before.
  Run("after = 1");
  EXPECT_EQ(EvalFloat("after"), 1.0f);
  EXPECT_EQ(m_pManager->GetRunningCount(), 0u);
}

// An expression is a chunk of its own: statements after it do not compile,
// so data texts that hold a condition cannot run code of their own.
TEST_F(RunTest, EvaluateExpressionCompilesOnlyAnExpression) {
  ScopedLogCapture log;
  TestActor* a = NewActor();
  a->m_iHealth = 9;
  IScriptHost* host = GetScriptHost();
  ASSERT_NE(host, nullptr);
  struct Case {
    const char* text;
    bool ok;
    float value;  // -1: not a number
  };
  const Case cases[] = {
      {"Health * 2", true, 18.0f},                             // the object is this
      {"Health > 3 and 1 or 0", true, 1.0f},
      {"false) then end injected = 1 if (true", false, -1.0f},  // cannot close itself
      {"1 injected = 1", false, -1.0f},                        // nor run a statement after it
      {"1; injected = 1", false, -1.0f},
      {"error('no')", false, -1.0f},
      {"", false, -1.0f},
  };
  for (const Case& c : cases) {
    Variant value(int32_t(5));
    EXPECT_EQ(host->EvaluateExpression(value, c.text, a), c.ok) << c.text;
    const bool number = value.GetType() == PT_INT || value.GetType() == PT_FLOAT;
    EXPECT_EQ(number ? value.ToFloat() : -1.0f, c.value) << c.text;
  }
  EXPECT_TRUE(Eval("injected").IsVoid());
  EXPECT_TRUE(log.Contains("LUA: ", LOG_ERROR));
  Run("after = 2");
  EXPECT_EQ(EvalFloat("after"), 2.0f) << "the state is as before";
  EXPECT_EQ(m_pManager->GetRunningCount(), 0u);
}

TEST_F(RunTest, CallFunctionFollowsADottedPathFromAGlobalOrFromThis) {
  ScopedLogCapture log;
  TestActor* a = NewActor();
  const char* hostile = "x'); injected = true; --";
  const Variant arg(hostile);
  Run("Voices = { Speak = function(n) spoken = n end }");
  EXPECT_TRUE(m_pManager->CallFunction("Voices.Speak", nullptr, &arg, 1, nullptr));
  EXPECT_EQ(Eval("spoken").ToStdString(), hostile);
  // The object's own locals, as this._L.Play3D(name) reaches them.
  m_pManager->RunString("this._L = { Play3D = function(n) played = n end }", a, 0, 0.0f);
  EXPECT_TRUE(m_pManager->CallFunction("this._L.Play3D", a, &arg, 1, nullptr));
  EXPECT_EQ(Eval("played").ToStdString(), hostile);
  EXPECT_TRUE(Eval("injected").IsVoid());
  // Paths that lead to no function fail, logged, and leave the state sound.
  for (const char* bad : {"this._L.Nothing", "Voices.Speak.deeper", "spoken.x", "this.x"})
    EXPECT_FALSE(m_pManager->CallFunction(bad, std::strcmp(bad, "this.x") == 0 ? nullptr : a, &arg, 1, nullptr))
        << bad;
  EXPECT_TRUE(log.Contains("No function this._L.Nothing", LOG_ERROR));
  Run("after = 1");
  EXPECT_EQ(EvalFloat("after"), 1.0f);
}

TEST_F(RunTest, ScriptErrorsAreLoggedAndTheNextRunIsNormal) {
  ScopedLogCapture log;
  Run("error('boom')");
  EXPECT_TRUE(log.Contains("LUA: ", LOG_ERROR));
  EXPECT_TRUE(log.Contains("boom"));
  log.Clear();
  Run("this is not lua");
  EXPECT_EQ(log.CountContaining("LUA: ", LOG_ERROR), 1u);
  m_pManager->RunString("error({})", nullptr, 1, 0.0f);
  EXPECT_TRUE(log.Contains("LUA: (error object is not a string)", LOG_ERROR));
  Run("fine = 1");
  EXPECT_EQ(EvalFloat("fine"), 1.0f);
  EXPECT_EQ(m_pManager->GetRunningCount(), 0u);
}

TEST_F(RunTest, ThisIsTheContextDuringARunAndTheKernelBindingStays) {
  TestActor* a = NewActor("ctx");
  Run("seenName = this.Name", a);
  EXPECT_EQ(EvalText("seenName"), "ctx");
  Run("noContext = (this == nil)");
  EXPECT_TRUE(Eval("noContext").ToBool());
  m_pManager->RunString("Delay(0.5, 'delayedNoThis = (this == nil)')", a, 1, 0.0f);
  Frame(0.5f);
  EXPECT_TRUE(Eval("delayedNoThis").ToBool());
  // Do with one argument keeps the current context.
  m_pManager->RunString("Do('doName = this.Name')", a, 1, 0.0f);
  Frame(0.0f);
  EXPECT_EQ(EvalText("doName"), "ctx");
}

TEST_F(RunTest, GarbageIsCollectedInStepsEachFrame) {
  TestActor* a = NewActor();
  Run("collectgarbage('collect')");
  const int32_t baseline = a->GetRefCount();
  Run("junk = {} for i = 1, 200 do junk[i] = this.Echo(this) end", a);
  EXPECT_GT(a->GetRefCount(), baseline + 100);
  Run("junk = nil");
  int frames = 0;
  while (a->GetRefCount() > baseline && frames < 2000) {
    Frame(0.016f);
    ++frames;
  }
  EXPECT_EQ(a->GetRefCount(), baseline);
}

TEST_F(RunTest, NothingRunsAfterShutDown) {
  m_pManager->RunString("Sleep(1)", nullptr, 1, 0.0f);
  m_pManager->RunString("late = 1", nullptr, 0, 1.0f);
  m_pManager->Uninit();
  EXPECT_EQ(m_pManager->GetLuaState(), nullptr);
  EXPECT_EQ(m_pManager->GetSleepingCount(), 0u);
  m_pManager->RunString("x = 1", nullptr, 0, 0.0f);
  Frame(2.0f);
  EXPECT_TRUE(m_pManager->Evaluate("1", nullptr).IsVoid());
}

}  // namespace
}  // namespace CorvaneTest
