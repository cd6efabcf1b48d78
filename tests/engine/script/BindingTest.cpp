// The object binding: properties of every kind read and written from Lua,
// vector views, structs, attribute arrays, method calls and name resolution.
#include <cmath>
#include <functional>
#include <lua.hpp>

#include "engine/script/ScriptFixture.h"

namespace CorvaneTest {
namespace {

using Corvane::Test::ScopedLogCapture;

// The fixture supplies the helpers: Run runs a script and Eval gives the value of an expression,
// both with an optional object that the script sees as `this`. NewActor without a name makes one
// called "actor".
class BindingTest : public ScriptTest {};

TEST_F(BindingTest, ReadsEveryPropertyKind) {
  TestActor* a = NewActor("hero");
  struct Case {
    const char* expression;
    int32_t kind;
    std::string text;
  };
  // Lua has one number type, so the integer Health and the enum Mode come back as PT_FLOAT. A null
  // object and an unknown name both come back as PT_VOID, so a script cannot tell them apart by
  // the value. Components past the end of a vector read 0 instead, as Uv.z does.
  const Case cases[] = {
      {"this.Health", PT_FLOAT, "100"},
      {"type(this.Health) == 'number' and this.Health % 1 == 0", PT_BOOL, "true"},
      {"this.Alive", PT_BOOL, "true"},
      {"this.Speed", PT_FLOAT, "1.5"},
      {"this.Label", PT_STRING, "actor"},
      {"this.Name", PT_STRING, "hero"},
      {"this.Mode", PT_FLOAT, "0"},
      {"this.Target", PT_VOID, ""},
      {"this.Uv.y", PT_FLOAT, "0.75"},
      {"this.Uv.z", PT_FLOAT, "0"},
      {"this.Pos.z", PT_FLOAT, "3"},
      {"this.Pos.w", PT_FLOAT, "0"},
      {"this.Colour.w", PT_FLOAT, "0.4"},
      {"this.Rot.w", PT_FLOAT, "1"},
      {"this.Tint", PT_VOID, ""},
      {"this.Pos", PT_VECTOR3, "(1,2,3)"},
      {"this.Uv", PT_VECTOR2, "(0.25,0.75)"},
      {"this.Rot", PT_VECTOR4, "(0,0,0,1)"},
      {"this.NoSuchThing", PT_VOID, ""},
  };
  for (const Case& c : cases) {
    const Variant v = Eval(c.expression, a);
    EXPECT_EQ(v.GetType(), c.kind) << c.expression;
    EXPECT_EQ(v.ToStdString(), c.text) << c.expression;
  }
}

TEST_F(BindingTest, WritesEveryPropertyKind) {
  TestActor* a = NewActor();
  TestActor* b = NewActor("other");
  // Target starts out set, so that the case which writes nil has something to clear.
  a->m_pTarget = b;
  struct Case {
    const char* script;
    std::function<bool(TestActor*)> check;
  };
  // The cases share one actor and run in order. The set counters are running totals, so the check
  // for 1 holds because Speed and Pos are each written once; another case that writes either of
  // them before its check would break it. Health = '12' shows that a string of digits is converted
  // to the property's number.
  const Case cases[] = {
      {"this.Health = 7", [](TestActor* t) { return t->m_iHealth == 7; }},
      {"this.Health = '12'", [](TestActor* t) { return t->m_iHealth == 12; }},
      {"this.Alive = false", [](TestActor* t) { return !t->m_bAlive; }},
      {"this.Speed = 4.25", [](TestActor* t) { return t->m_fSpeed == 4.25f && t->m_iSpeedSets == 1; }},
      {"this.Label = 'renamed'", [](TestActor* t) { return t->m_Label == "renamed"; }},
      {"this.Mode = 2", [](TestActor* t) { return t->m_iMode == TestActor::MODE_RUN; }},
      {"this.Target = nil", [](TestActor* t) { return t->m_pTarget == nullptr; }},
      {"this.Target = this", [](TestActor* t) { return t->m_pTarget == t; }},
      {"this.Uv = Vector2(5, 6)", [](TestActor* t) { return t->m_Uv.x == 5 && t->m_Uv.y == 6; }},
      {"this.Pos = Vector3(7, 8, 9)",
       [](TestActor* t) { return t->m_Pos.x == 7 && t->m_Pos.z == 9 && t->m_iPosSets == 1; }},
      {"this.Colour = Vector4(1, 2, 3, 4)", [](TestActor* t) { return t->m_Colour.w == 4; }},
      {"this.Rot = Quaternion(0, 1, 0, 0)", [](TestActor* t) { return t->m_Rot.y == 1 && t->m_Rot.w == 0; }},
      {"this.Data = StructFromTable({hp = 3})",
       [](TestActor* t) { return t->m_Data.GetField("hp") && t->m_Data.GetField("hp")->ToFloat() == 3.0f; }},
  };
  for (const Case& c : cases) {
    Run(c.script, a);
    EXPECT_TRUE(c.check(a)) << c.script;
  }
}

TEST_F(BindingTest, VectorReadFromAPropertyIsALiveViewWithoutTheSetter) {
  TestActor* a = NewActor();
  // The local p refers to the actor's own memory. Its writes land in m_Pos at once (y becomes 2 +
  // 10 = 12) and the setter is not run, so code that relies on the setter hears nothing of them.
  Run("local p = this.Pos; p.x = 5; p.y = p.y + 10", a);
  EXPECT_EQ(a->m_Pos.x, 5.0f);
  EXPECT_EQ(a->m_Pos.y, 12.0f);
  EXPECT_EQ(a->m_iPosSets, 0);
  // Assigning the whole property does run the setter, even though p is a view of that same
  // property and z has already changed by then.
  Run("local p = this.Pos; p.z = 1; this.Pos = p", a);
  EXPECT_EQ(a->m_iPosSets, 1);
  EXPECT_EQ(a->m_Pos.z, 1.0f);
  // Any key beginning with x reads x; other keys read nil.
  EXPECT_EQ(EvalFloat("this.Pos.xylophone", a), 5.0f);
  EXPECT_TRUE(Eval("this.Pos.size", a).IsVoid());
}

TEST_F(BindingTest, ComponentsPastAViewsSizeAreZeroAndNotWritten) {
  TestActor* a = NewActor();
  // Uv is followed in memory by Pos: a write past Uv's y would land in Pos.x.
  Run("local uv = this.Uv; uv.z = 99; uv.w = 98", a);
  // Pos still holds its starting values. Uv's z would be Pos.x and its w would be Pos.y, so these
  // two lines cover both of the writes above.
  EXPECT_EQ(a->m_Pos.x, 1.0f);
  EXPECT_EQ(a->m_Pos.y, 2.0f);
  EXPECT_EQ(EvalFloat("this.Uv.z", a), 0.0f);
}

TEST_F(BindingTest, QuaternionViewsReadAndWriteEulerAngles) {
  TestActor* a = NewActor();
  a->m_Rot = QuaternionIdentity;
  // The angle names are extra keys of a quaternion view, in degrees. Writing one changes the
  // quaternion in the object, here from no turn to 90 degrees about y. Upper and lower case do not
  // matter, as YAW and Pitch below show.
  Run("this.Rot.yaw = 90", a);
  const Quaternion expected = QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f);
  EXPECT_NEAR(a->m_Rot.x, expected.x, 1e-6f);
  EXPECT_NEAR(a->m_Rot.y, expected.y, 1e-6f);
  EXPECT_NEAR(a->m_Rot.w, expected.w, 1e-6f);
  EXPECT_NEAR(EvalFloat("this.Rot.YAW", a), 90.0f, 0.01f);
  // One angle is replaced; the others are kept as the engine reads them.
  a->m_Rot = QuaternionFromEulerDegrees(10.0f, 0.0f, 20.0f);
  float pitch = 0, yaw = 0, roll = 0;
  // The angles are read back from the quaternion and not taken as 10, 0 and 20, because writing
  // Pitch goes by what the engine reads. The expected quaternion must be built from the same yaw
  // and roll.
  QuaternionToEuler(a->m_Rot, &pitch, &yaw, &roll);
  Run("this.Rot.Pitch = 5", a);
  const Quaternion rebuilt = QuaternionFromEulerDegrees(5.0f, yaw, roll);
  EXPECT_NEAR(a->m_Rot.x, rebuilt.x, 1e-5f);
  EXPECT_NEAR(a->m_Rot.z, rebuilt.z, 1e-5f);
  EXPECT_NEAR(EvalFloat("this.Rot.roll", a), EvalFloat("GetRoll(this.Rot)", a), 1e-4f);
  // A free vector has no angles.
  EXPECT_TRUE(Eval("Vector4(0, 0, 0, 1).yaw").IsVoid());
}

TEST_F(BindingTest, QuaternionViewsGiveTheirAxes) {
  TestActor* a = NewActor();
  a->m_Rot = QuaternionIdentity;
  // Without a turn, forward is +z, up is +y and right is +x. These are worked out from the
  // quaternion, not stored in it.
  EXPECT_EQ(EvalText("this.Rot.fw", a), "(0,0,1)");
  EXPECT_EQ(EvalText("this.Rot.up", a), "(0,1,0)");
  EXPECT_EQ(EvalText("this.Rot.rt", a), "(1,0,0)");
  a->m_Rot = QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f);
  const Vector3 fw = Eval("this.Rot.fw", a).ToVector3();
  // A yaw of 90 degrees lays the forward axis along x. The absolute value is taken, so this test
  // does not fix which way along x it points.
  EXPECT_NEAR(std::fabs(fw.x), 1.0f, 1e-5f);
  EXPECT_NEAR(fw.z, 0.0f, 1e-5f);
}

TEST_F(BindingTest, VectorArithmeticMakesFourVectors) {
  struct Case {
    const char* expression;
    std::string text;
  };
  // Arithmetic fills missing components with 0 and gives four, so the sum of two Vector3 has w = 0
  // + 0 = 0 and a size of 4. The less-than operator needs every component to be smaller, w
  // included: (1,2,3) < (2,3,4) is false because 0 < 0 fails, and (1,2,3,4) < (2,2,4,5) fails at 2
  // < 2. The <= case passes because equal components are allowed there.
  const Case cases[] = {
      {"Vector3(1, 2, 3) + Vector3(1, 1, 1)", "(2,3,4,0)"},
      {"Vector3(1, 2, 3) - Vector3(1, 1, 1)", "(0,1,2,0)"},
      {"2 * Vector2(1, 2)", "(2,4,0,0)"},
      {"Vector4(2, 4, 6, 8) / 2", "(1,2,3,4)"},
      {"Vector4(1, 2, 3, 4) ^ 2", "(1,4,9,16)"},
      {"-Vector4(1, -2, 3, 4)", "(-1,2,-3,-4)"},
      {"(Vector3(1, 2, 3) + Vector3(1, 1, 1)).__size", "4"},
      {"Vector3(1, 2, 3) == Vector3(1, 2, 3)", "true"},
      {"Vector3(1, 2, 3) == Vector3(1, 2, 4)", "false"},
      {"Vector4(1, 2, 3, 4) < Vector4(2, 3, 4, 5)", "true"},
      {"Vector3(1, 2, 3) <= Vector3(1, 3, 3)", "true"},
      {"Vector4(1, 2, 3, 4) < Vector4(2, 2, 4, 5)", "false"},
      {"Vector3(1, 2, 3) < Vector3(2, 3, 4)", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(EvalText(c.expression), c.text) << c.expression;
}

TEST_F(BindingTest, AttributeArraysIndexFromZeroAndRefuseOutsideIndices) {
  TestActor* a = NewActor();
  // Indices start at 0, unlike Lua's own tables: Scores holds 10, 20, 30, 40, so index 2 is 30.
  EXPECT_EQ(EvalFloat("this.Scores[2]", a), 30.0f);
  EXPECT_EQ(EvalFloat("this.Scores.size()", a), 4.0f);
  Run("this.Scores[1] = 5", a);
  EXPECT_EQ(a->m_aScores[1], 5);
  EXPECT_EQ(EvalFloat("this.Points[1].y", a), 2.0f);
  // An element that is a vector is a view too, so this writes one component inside the actor's
  // array.
  Run("this.Points[0].x = 9", a);
  EXPECT_EQ(a->m_aPoints[0].x, 9.0f);

  ScopedLogCapture log;
  // This copy shares its fields with m_Data. At the end the two must still share them, which would
  // fail if a write before the arrays had replaced the struct.
  const Struct before = a->m_Data;
  struct Case {
    const char* script;
  };
  // The indices lie just outside: Scores takes 0 to 3 and Points takes 0 and 1. Reading and
  // writing are both covered, because both have to check the index.
  const Case cases[] = {{"bad = this.Scores[4]"},
                        {"bad = this.Scores[-1]"},
                        {"this.Scores[4] = 77"},
                        {"this.Scores[-1] = 77"},
                        {"this.Points[2] = Vector3(5, 5, 5)"}};
  for (const Case& c : cases) {
    log.Clear();
    Run(c.script, a);
    EXPECT_TRUE(log.Contains("out of range of", LOG_ERROR)) << c.script;
  }
  // The failed read stopped its script before the assignment, so the global was not made.
  EXPECT_TRUE(Eval("bad").IsVoid());
  const int32_t expected[4] = {10, 5, 30, 40};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a->m_aScores[i], expected[i]) << i;
  EXPECT_EQ(a->m_aPoints[1].x, 2.0f);
  // The struct before the arrays is untouched.
  EXPECT_TRUE(a->m_Data.Shares(before));
}

TEST_F(BindingTest, StructsShareTheirFields) {
  TestActor* a = NewActor();
  // The local d is not a copy: fields set through it are found in the actor's own struct without
  // assigning it back. Vectors behave alike while they are views.
  Run("local d = this.Data; d.hp = 5; d.name = 'x'; d.flag = true", a);
  ASSERT_NE(a->m_Data.GetField("hp"), nullptr);
  EXPECT_EQ(a->m_Data.GetField("hp")->ToFloat(), 5.0f);
  EXPECT_EQ(a->m_Data.GetField("name")->ToStdString(), "x");
  EXPECT_TRUE(a->m_Data.GetField("flag")->ToBool());
  EXPECT_EQ(EvalFloat("this.Data.hp", a), 5.0f);
  // Assigning nil removes the field; it does not keep an empty one, which HasField would still
  // find.
  Run("this.Data.hp = nil", a);
  EXPECT_FALSE(a->m_Data.HasField("hp"));

  // Nested tables become nested structs. Field names are text, so the number key 3 has to be read
  // back as '3'.
  Run("nested = StructFromTable({a = 1, b = {c = 2}, [3] = 'three'})");
  EXPECT_EQ(EvalFloat("nested.b.c"), 2.0f);
  EXPECT_EQ(EvalText("nested['3']"), "three");
  EXPECT_EQ(Eval("nested").GetType(), PT_STRUCT);
  Run("local s = Struct(); s.v = Vector3(1, 2, 3); kept = s");
  EXPECT_EQ(EvalText("kept.v"), "(1,2,3)");
}

TEST_F(BindingTest, MethodsGetArgumentsOfTheirSignatureKinds) {
  TestActor* a = NewActor();
  struct Case {
    const char* expression;
    std::string text;
    uint32_t argc;
  };
  // Kinds gives the type number of each argument as it arrived. The same script value may arrive
  // differently by place: 1 is type 1 in the first place and type 3 in the second, as
  // this:Kinds(1) shows. A colon passes the object as an ordinary first argument, so that call has
  // two arguments. Missing arguments are not filled in: Add(1) runs with an argc of 1 and answers
  // -100 itself.
  const Case cases[] = {
      {"this.Add(2, 3)", "5", 2},
      {"this.Add(1)", "-100", 1},
      {"this.Kinds(1, 2, 3)", "1,3,3", 3},
      {"this.Kinds(1, 2, 's', true)", "1,3,4,2", 4},
      {"this.Kinds(nil, {}, Vector3(1, 2, 3))", "0,0,8", 3},
      {"this.Kinds(this, Struct(), Quaternion(0, 0, 0, 1))", "6,12,9", 3},
      {"this:Kinds(1)", "6,3", 2},
      {"this.Kinds()", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EvalText(c.expression, a), c.text) << c.expression;
    EXPECT_EQ(a->m_iLastArgc, c.argc) << c.expression;
  }
  // A value that cannot become the expected kind arrives as VOID.
  EXPECT_EQ(EvalFloat("this.Length({1, 2, 3})", a), 0.0f);
  EXPECT_EQ(a->m_LastArgType, PT_VOID);
  // The result is the sum of the components, 1 + 2 + 3 = 6, which shows that the vector arrived
  // whole.
  EXPECT_EQ(EvalFloat("this.Length(Vector3(1, 2, 3))", a), 6.0f);
  EXPECT_EQ(EvalText("this.Echo(this).Name", a), "actor");
}

// Allocations through a Lua state's allocator while installed.
class LuaAllocCounter {
 public:
  // The old allocator and its data are fetched before they are replaced, since Count passes the
  // work on to them. Lua keeps the address of this object, so the counter must stay in place and
  // be destroyed before the state is closed.
  explicit LuaAllocCounter(lua_State* L) : m_pState(L) {
    m_pAlloc = lua_getallocf(L, &m_pUserData);
    lua_setallocf(L, Count, this);
  }
  ~LuaAllocCounter() { lua_setallocf(m_pState, m_pAlloc, m_pUserData); }
  uint64_t Allocations() const { return m_uAllocations; }

 private:
  // Lua uses this one function to allocate, resize and free. A free asks for size 0 and a shrink
  // for less than before, so neither counts; a new block or a growing one does. The memory still
  // comes from the old allocator, so blocks made here can be freed after the counter has gone.
  static void* Count(void* ud, void* ptr, size_t osize, size_t nsize) {
    LuaAllocCounter* self = static_cast<LuaAllocCounter*>(ud);
    if (nsize > osize) ++self->m_uAllocations;
    return self->m_pAlloc(self->m_pUserData, ptr, osize, nsize);
  }
  lua_State* m_pState;
  lua_Alloc m_pAlloc = nullptr;
  void* m_pUserData = nullptr;
  uint64_t m_uAllocations = 0;
};

TEST_F(BindingTest, MethodsAreOneClosureEachAndCallsAllocateNothing) {
  TestActor* a = NewActor();
  // Reading a method twice gives the same closure, and the next line shows that it is kept
  // somewhere other than in the object's own table.
  EXPECT_TRUE(Eval("rawequal(this.Add, this.Add)", a).ToBool());
  EXPECT_TRUE(Eval("rawget(this, 'Add') == nil", a).ToBool());
  // Two tables of one object have their own closures, bound to their table.
  EXPECT_FALSE(Eval("rawequal(this.Add, this.Echo(this).Add)", a).ToBool());
  // The run of loop(1) is a warm-up: whatever is made on first use exists before counting starts.
  // It also leaves Speed at 2, which the expected sum relies on, since each pass reads Speed
  // before setting it.
  Run("obj = this; function loop(n) local s = 0 for i = 1, n do s = s + obj.Add(i, 1) + obj.Speed;"
      " obj.Speed = 2; obj.Health = i end return s end; loop(1)",
      a);
  lua_State* L = m_pManager->GetLuaState();
  uint64_t allocations = 0;
  {
    LuaAllocCounter counter(L);
    lua_getglobal(L, "loop");
    lua_pushinteger(L, 1000);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
    // Taken inside the block, because the counter ends with it and the state then has its own
    // allocator back.
    allocations = counter.Allocations();
  }
  // Sum of i + 1, and Speed as the warm-up run left it (2).
  EXPECT_EQ(lua_tonumber(L, -1), 500500.0 + 1000.0 + 2000.0);
  lua_pop(L, 1);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(a->m_iHealth, 1000);
}

// A call of a global function makes no closure of the engine's own: without
// a context and with plain values it allocates nothing, and with one only
// the context's fresh binding table, as much at every call.
TEST_F(BindingTest, FunctionCallsMakeNoClosureOfTheirOwn) {
  TestActor* a = NewActor();
  Run("calls = 0; function Noop(n, x) calls = calls + n end");
  lua_State* L = m_pManager->GetLuaState();
  const Variant args[2] = {Variant(int32_t(1)), Variant(2.0f)};
  // Each use installs a new counter, so the numbers returned do not add up from one use to the
  // next.
  auto allocations = [&](PluginNode* context, int calls) {
    LuaAllocCounter counter(L);
    for (int i = 0; i < calls; ++i) EXPECT_TRUE(m_pManager->CallFunction("Noop", context, args, 2, nullptr));
    return counter.Allocations();
  };
  allocations(nullptr, 1);
  // This first call with a context makes the context's table. The hundred calls made later with
  // the same context find that table again, so they must count 0.
  const uint64_t first = allocations(a, 1);
  const uint64_t bare = allocations(nullptr, 100);
  const uint64_t again = allocations(a, 100);
  EXPECT_EQ(bare, 0u);
  EXPECT_GT(first, 0u) << "the context's binding table";
  EXPECT_EQ(again, 0u) << "the context's table is made once, not at every call";
  // Noop adds n = 1 at each call: 1 + 1 + 100 + 100 = 202. This proves that the calls really ran,
  // since a call that did nothing would allocate nothing either.
  EXPECT_EQ(EvalFloat("calls"), 202.0f);
}

// A context is `this` by one table while Lua holds it; once nothing holds it,
// a collection gives its reference back.
TEST_F(BindingTest, ContextTableIsKeptOnlyWhileLuaHoldsIt) {
  TestActor* a = NewActor();
  // Tables left from earlier scripts may still hold references. Collecting them first keeps them
  // out of the baseline; otherwise a later collection could take the count below it.
  Run("collectgarbage('collect')");
  const int32_t baseline = a->GetRefCount();
  // A table field keeps the value itself (a global would keep a copy).
  Run("held = {}");
  Run("held[1] = this", a);
  Run("held[2] = this", a);
  EXPECT_TRUE(Eval("rawequal(held[1], held[2])").ToBool());
  EXPECT_GT(a->GetRefCount(), baseline);
  Run("held[1] = nil; held[2] = nil; collectgarbage('collect')");
  EXPECT_EQ(a->GetRefCount(), baseline);
  Run("held[3] = this", a);
  // Evaluated without a context: the method is bound to the table it was read from, so it still
  // reaches the actor.
  EXPECT_FLOAT_EQ(EvalFloat("held[3].Add(2, 3)"), 5.0f);
  Run("held = nil; collectgarbage('collect')");
  EXPECT_EQ(a->GetRefCount(), baseline);
}

TEST_F(BindingTest, CallsWithTooManyArgumentsAreRefused) {
  TestActor* a = NewActor();
  ScopedLogCapture log;
  Run("local t = {} for i = 1, 128 do t[i] = i end; accepted = this.Kinds(unpack(t))", a);
  EXPECT_EQ(a->m_iLastArgc, 128u);
  EXPECT_FALSE(log.Contains("too many arguments"));
  // Set to 0 so that the check below can tell a refused call from the earlier one with 128
  // arguments. If the method ran, this would change.
  a->m_iLastArgc = 0;
  Run("local t = {} for i = 1, 129 do t[i] = i end; refused = this.Kinds(unpack(t)); after = true", a);
  EXPECT_TRUE(log.Contains("Kinds: too many arguments (129, at most 128)", LOG_ERROR));
  EXPECT_EQ(a->m_iLastArgc, 0u);
  // The refusal is a script error, so the rest of that script did not run. The next line shows
  // that later scripts work as before.
  EXPECT_TRUE(Eval("after").IsVoid());
  EXPECT_EQ(EvalFloat("this.Add(1, 1)", a), 2.0f);
}

TEST_F(BindingTest, UnknownMembersReadNilAndWritesAreDropped) {
  TestActor* a = NewActor();
  ScopedLogCapture log;
  EXPECT_TRUE(Eval("this.Nope", a).IsVoid());
  // Neither an unknown name nor a method can be assigned, and the attempt does not stop the
  // script. The value must not end up in the object's table either, because it would be found
  // there before the real member.
  Run("this.Nope = 5; this.Add = 3; done = true", a);
  EXPECT_TRUE(Eval("done").ToBool());
  EXPECT_TRUE(Eval("rawget(this, 'Nope')", a).IsVoid());
  EXPECT_EQ(EvalFloat("this.Add(1, 2)", a), 3.0f);
  // Calling a missing method is a script error, reported.
  Run("this.Nope(1)", a);
  EXPECT_TRUE(log.Contains("LUA: ", LOG_ERROR));
}

// Names made at run time and collected between reads: a new name of the same
// length may take a collected one's place, and still resolves by its text.
// (Past a few thousand unknown names, misses are no longer kept, nor their names.)
TEST_F(BindingTest, NamesResolveByTheirTextAfterCollection) {
  TestActor* a = NewActor();
  // The names are put together from character codes, so no string constant in the script keeps
  // them alive and the collection in each round can free them. The fifth code tells what to
  // expect: 100 and 101 end the two real properties, 120 and 102 the two names that must read nil.
  Run(R"(
    for i = 1, 5000 do local _ = this["unknown" .. i] end
    local function name(codes) return string.char(unpack(codes)) end
    -- "Speed" (a property), "Speex" (none), "Alive" (a property), "Alivf" (none)
    local names = {{83,112,101,101,100}, {83,112,101,101,120}, {65,108,105,118,101}, {65,108,105,118,102}}
    wrong = 0
    for round = 1, 200 do
      local codes = names[round % 4 + 1]
      local value = this[name(codes)]
      local known = codes[5] == 100 or codes[5] == 101
      if (value ~= nil) ~= known then wrong = wrong + 1 end
      collectgarbage()
    end
    done = true
  )", a);
  // Checked first because wrong starts at 0: a script that stopped halfway would otherwise look
  // like a success.
  ASSERT_TRUE(Eval("done").ToBool());
  EXPECT_EQ(Eval("wrong").ToInt(), 0);
}

TEST_F(BindingTest, MethodResultsAsArraysIndexFromZero) {
  TestActor* a = NewActor();
  // Here l[3] lies past the three values and simply reads nil, unlike an attribute array, where an
  // outside index is an error.
  Run("local l = this.MakeList(3); first, second, n, raw = l[0], l[1], l.size(), l[3]", a);
  EXPECT_EQ(EvalFloat("first"), 10.0f);
  EXPECT_EQ(EvalFloat("second"), 20.0f);
  EXPECT_EQ(EvalFloat("n"), 3.0f);
  EXPECT_TRUE(Eval("raw").IsVoid());
  // Outside a script there is no stack to put the array on.
  Variant result;
  a->MakeListFN(&result, 0, nullptr);
  EXPECT_EQ(result.GetType(), PT_INT);
  EXPECT_EQ(result.ToInt(), -1);
}

TEST_F(BindingTest, SingletonsAreGlobals) {
  EXPECT_EQ(EvalFloat("gTestService.Level"), 3.0f);
  EXPECT_EQ(EvalFloat("gTestService.Ping()"), 42.0f);
  Run("gTestService.Level = 9");
  EXPECT_EQ(m_pService->m_iLevel, 9);
  // The pointers are compared, so the global must stand for the very object the engine uses and
  // not for another of its class.
  EXPECT_EQ(Eval("gTestService").ToObject(), static_cast<Scriptable*>(m_pService));
  EXPECT_EQ(Eval("gScriptManager").ToObject(), static_cast<Scriptable*>(m_pManager));
  EXPECT_EQ(Eval("gScriptKernel").ToObject(), static_cast<Scriptable*>(m_pKernel));
  EXPECT_EQ(Eval("gApplication").ToObject(), static_cast<Scriptable*>(Application::Get()));
  // Masters are not singletons.
  EXPECT_TRUE(Eval("gTestActor").IsVoid());
  EXPECT_TRUE(Eval("gScript").IsVoid());
}

TEST_F(BindingTest, BareNamesResolveToGlobalsThenContextThenKernel) {
  TestActor* a = NewActor();
  EXPECT_EQ(EvalFloat("Health", a), 100.0f);
  EXPECT_EQ(EvalFloat("Add(1, 2)", a), 3.0f);
  EXPECT_EQ(EvalText("Vector3(1, 2, 3)", a), "(1,2,3)");
  // With a context, assigning a bare name that is one of its properties writes the property,
  // through its setter, and makes no Lua global.
  Run("Health = 0; Pos = Vector3(4, 5, 6)", a);
  EXPECT_EQ(a->m_iHealth, 0);
  EXPECT_EQ(a->m_Pos.y, 5.0f);
  EXPECT_EQ(a->m_iPosSets, 1);
  // A name neither has becomes a Lua global, stored as a copy.
  Run("Unknown = 16777217; t1 = {}; t2 = t1; sameTable = rawequal(t1, t2)", a);
  // 16777217 is 2^24 + 1, which a 32-bit float cannot hold, so it comes back as 16777216.
  EXPECT_EQ(EvalFloat("rawget(_G, 'Unknown')"), 16777216.0f);
  EXPECT_TRUE(Eval("sameTable").ToBool());
  // A kernel function cannot be replaced by assignment.
  Run("Print = function() return 'mine' end");
  EXPECT_TRUE(Eval("rawget(_G, 'Print')").IsVoid());
  EXPECT_EQ(EvalFloat("Print('x')"), 0.0f);
  // Real globals come first.
  Run("Health = 5; rawset(_G, 'Health', 'global')", nullptr);
  EXPECT_EQ(EvalText("Health", a), "global");
  Run("rawset(_G, 'Health', nil)");
  // Without a context, context names are not found.
  EXPECT_TRUE(Eval("Label").IsVoid());
}

TEST_F(BindingTest, ObjectTablesAreNewOnEveryReadAndKeepTheObjectAlive) {
  TestActor* a = NewActor();
  // The two tables stand for one object, but == compares the tables and gives false. Scripts that
  // need to know whether two values are the same object can compare __ptr.
  EXPECT_FALSE(Eval("this.Echo(this) == this", a).ToBool());
  EXPECT_TRUE(Eval("rawequal(this.Echo(this).__ptr, this.__ptr)", a).ToBool());
  Run("collectgarbage('collect')");
  const int32_t baseline = a->GetRefCount();
  Run("held = this; also = this.Echo(this)", a);
  EXPECT_GT(a->GetRefCount(), baseline);
  Run("held = nil; also = nil; collectgarbage('collect')");
  EXPECT_EQ(a->GetRefCount(), baseline);
}

TEST_F(BindingTest, ReleasingAReferenceByHandIsOutOfReachOfScripts) {
  TestActor* a = NewActor();
  // Extra references of our own, so that an over-release would show.
  a->AddRef();
  a->AddRef();
  Run("keep = this", a);
  Run("collectgarbage('collect')");
  // Counted after the collection, so that the one table in keep is all that Lua still holds.
  // Giving it up at the end must lower the count by exactly 1.
  const int32_t held = a->GetRefCount();
  ScopedLogCapture log;
  // Each script tries one way to reach the release function or to take it off the object. Each
  // must end in a script error and leave the count as it was; one release too many would otherwise
  // leave the engine with an object that is already gone.
  const char* const attempts[] = {
      "local u = rawget(keep, '__udata'); _gc(u); _gc(u)",
      "local u = rawget(keep, '__udata'); getmetatable(u).__gc(u)",
      "local u = rawget(keep, '__udata'); __ObjectGC.__gc(u)",
      "setmetatable(rawget(keep, '__udata'), nil)",
  };
  for (const char* attempt : attempts) {
    log.Clear();
    Run(attempt);
    EXPECT_TRUE(log.Contains("LUA: ", LOG_ERROR)) << attempt;
    EXPECT_EQ(a->GetRefCount(), held) << attempt;
  }
  Run("keep = nil; collectgarbage('collect')");
  EXPECT_EQ(a->GetRefCount(), held - 1);
  a->Release();
  a->Release();
}

TEST_F(BindingTest, LocalsBelongToTheObjectAndGoWhenItIsDeleted) {
  TestActor* a = NewActor();
  // The locals outlast the script that made them: the first run takes the missing count as 0 and
  // stores 1, the second makes it 2.
  Run("this._L.count = (this._L.count or 0) + 1", a);
  Run("this._L.count = this._L.count + 1", a);
  EXPECT_EQ(EvalFloat("this._L.count", a), 2.0f);
  EXPECT_EQ(m_pManager->GetLocalsOwnerCount(), 1u);
  const std::string global = ScriptManagerLUA::LocalsGlobalName(a);
  EXPECT_EQ(Eval("type(rawget(_G, '" + global + "'))").ToStdString(), "table");
  // Another object has its own.
  TestActor* b = NewActor("b");
  // Reading b's locals is enough to make b an owner too, which is why one owner is still counted
  // after a has been deleted.
  EXPECT_TRUE(Eval("this._L.count", b).IsVoid());

  a->Delete();
  // The clean-up is checked after a frame, not right after Delete, because it need not have
  // happened by the time Delete returns.
  Frame(0.016f);
  EXPECT_EQ(m_pManager->GetLocalsOwnerCount(), 1u);
  EXPECT_EQ(Eval("type(rawget(_G, '" + global + "'))").ToStdString(), "nil");
}

TEST_F(BindingTest, DynamicPropertiesAreAttributes) {
  TestDynamic* d = GetPlugin<TestDynamic>();
  m_aObjects.push_back(d);
  EXPECT_EQ(EvalFloat("this.Extra", d), 2.5f);
  Run("this.Extra = 4", d);
  EXPECT_EQ(d->m_fExtra, 4.0f);
  EXPECT_EQ(EvalFloat("this.Slots[1]", d), 8.0f);
  Run("this.Slots[2] = 5", d);
  EXPECT_EQ(d->m_aSlots[2], 5);
  EXPECT_EQ(EvalFloat("Extra", d), 4.0f);
  ScopedLogCapture log;
  // Slots has three values, 0 to 2, so 3 is the first index outside. Dynamic arrays follow the
  // same rule as the fixed ones.
  EXPECT_TRUE(Eval("this.Slots[3]", d).IsVoid());
  EXPECT_TRUE(log.Contains("out of range of Slots"));
}

TEST_F(BindingTest, CopiesOfValuesComeBackAsEngineValues) {
  TestActor* a = NewActor();
  // The first assignment of a new global stores a copy of the value.
  Run("c1 = 's'; c2 = true; c3 = nil; c4 = {}; c5 = this.Pos; c6 = this; c7 = 16777217; c8 = 0.1", a);
  struct Case {
    const char* expression;
    std::string text;
  };
  // The copy of a view is a free vector, so it has no __ptr. The copy of an object is a different
  // table for the same object: its Name still reads, but rawequal gives false.
  const Case cases[] = {
      {"c1", "s"},
      {"c2", "true"},
      {"c3", ""},
      {"type(c4)", "table"},
      {"c5.__ptr == nil", "true"},
      {"c5", "(1,2,3)"},
      {"c6.Name", "actor"},
      {"rawequal(c6, this)", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(EvalText(c.expression, a), c.text) << c.expression;
  // Numbers come back with 32-bit float precision.
  EXPECT_EQ(Eval("c7 == 16777216").ToBool(), true);
  // 0.1 has been rounded to a 32-bit float, which differs from Lua's own 0.1, so scripts should
  // not compare stored fractions with ==.
  EXPECT_EQ(Eval("c8 == 0.1").ToBool(), false);
  // The copy of a view is detached from the object.
  Run("c5.x = 42");
  EXPECT_EQ(a->m_Pos.x, 1.0f);
}

class UnboundGlobalsTest : public ScriptTest {
 protected:
  // Leaves the binding of globals to the test, which calls onAllPluginsInit itself and can look at
  // the state both before and after it.
  bool BindGlobals() const override { return false; }
};

TEST_F(UnboundGlobalsTest, BeforeAllPluginsInitUnknownGlobalsAreNil) {
  TestActor* a = NewActor();
  EXPECT_TRUE(Eval("Health", a).IsVoid());
  EXPECT_TRUE(Eval("Vector3").IsVoid());
  // Members read through `this` work before the globals are bound; what is missing until then is
  // the look-up of bare names, in the context as well as in the kernel.
  EXPECT_EQ(EvalFloat("this.Health", a), 100.0f);
  m_pManager->onAllPluginsInit();
  EXPECT_EQ(EvalFloat("Health", a), 100.0f);
  EXPECT_EQ(EvalText("Vector3(1, 2, 3)"), "(1,2,3)");
}

}  // namespace
}  // namespace CorvaneTest
