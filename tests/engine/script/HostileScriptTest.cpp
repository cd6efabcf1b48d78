// Scripts that try to reach engine memory through the binding: its engine
// functions, forged or copied binding tables, tampered internals, deleted
// objects and values that are not finite. Each attempt ends in a Lua error or
// a logged refusal, and no object changes.
#include <cstdio>
#include <cstring>

#include "engine/script/ScriptFixture.h"

namespace CorvaneTest {
namespace {

using Corvane::Test::ScopedLogCapture;

// Every field of an actor, floats by their bits (so that NaN compares).
std::string Snapshot(const TestActor* t) {
  std::string s;
  // Appends the bytes in memory order, two hex digits each, then a space that ends the field. On a
  // little-endian machine a 32-bit 100 becomes "64000000 ". Comparing bits also tells 0 from -0,
  // which == would treat as equal.
  auto add = [&s](const void* p, size_t n) {
    // Two digits and the terminating zero that snprintf writes.
    char hex[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(hex, sizeof(hex), "%02x", static_cast<const unsigned char*>(p)[i]);
      s += hex;
    }
    s += ' ';
  };
  add(&t->m_iHealth, sizeof(t->m_iHealth));
  add(&t->m_bAlive, sizeof(t->m_bAlive));
  add(&t->m_fSpeed, sizeof(t->m_fSpeed));
  add(&t->m_iMode, sizeof(t->m_iMode));
  // Records the address only, not the state of the actor it points to. That is why the cases below
  // take a snapshot of the victim as well as of the actor that targets it.
  add(&t->m_pTarget, sizeof(t->m_pTarget));
  add(&t->m_Uv, sizeof(t->m_Uv));
  add(&t->m_Pos, sizeof(t->m_Pos));
  add(&t->m_Colour, sizeof(t->m_Colour));
  add(&t->m_Rot, sizeof(t->m_Rot));
  add(t->m_aScores, sizeof(t->m_aScores));
  add(t->m_aPoints, sizeof(t->m_aPoints));
  add(&t->m_iSpeedSets, sizeof(t->m_iSpeedSets));
  add(&t->m_iPosSets, sizeof(t->m_iPosSets));
  // These three are compared by their text, not by the raw bytes of the members.
  return s + t->m_Label.ToStdString() + " " + t->m_Data.ToString() + " " + t->GetName().ToStdString();
}

class HostileScriptTest : public ScriptTest {};

TEST_F(HostileScriptTest, TheEngineFunctionsAndMetatablesAreNotGlobals) {
  const char* const hidden[] = {"_log",
                                "_isatt",
                                "_set",
                                "_get",
                                "_call",
                                "_addLocals",
                                "_setAttribArr",
                                "_getAttribArrSize",
                                "_getAttribArr",
                                "_setVector",
                                "_getVector",
                                "_setStruct",
                                "_getStruct",
                                "_Struct",
                                "_gcStruct",
                                "_Copy",
                                "_gc",
                                "__CorvaneMetatable",
                                "__ObjectGC",
                                "__CorvaneAttribArrayMetatable",
                                "__CorvaneArrayMetatable",
                                "__CorvaneVectorMetatable",
                                "__CorvaneStructMetatable",
                                "__StructDestructor"};
  // Each name is looked up twice: the bare name follows any __index on the globals, while rawget
  // sees only what is stored in _G itself. Both must give nil, so a name can't be reachable by one
  // route and missed by the other.
  for (const char* name : hidden) {
    EXPECT_EQ(EvalText(std::string("type(") + name + ")"), "nil") << name;
    EXPECT_EQ(EvalText(std::string("type(rawget(_G, '") + name + "'))"), "nil") << name;
  }
  // The binding's metatables are protected, whatever the table.
  TestActor* a = NewActor();
  const char* const tables[] = {"_G",
                                "this",
                                "this.Pos",
                                "this.Scores",
                                "this.Data",
                                "this.MakeList(2)",
                                "Vector3(1, 2, 3)",
                                "rawget(this, '__udata')",
                                "rawget(this.Data, '__ptr')"};
  // getmetatable returns the __metatable field where the metatable has one, so "false" means that
  // field holds false. A table without a metatable would give "nil", and an unprotected one would
  // give "table: " and an address.
  for (const char* table : tables)
    EXPECT_EQ(EvalText(std::string("tostring(getmetatable(") + table + "))", a), "false") << table;
  // What scripts are meant to have stays.
  for (const char* name : {"dofile", "loadfile", "StructFromTable", "__addStructValue", "Vector3"})
    EXPECT_EQ(EvalText(std::string("type(") + name + ")"), "function") << name;
}

TEST_F(HostileScriptTest, AttemptsOnEngineMemoryEndInAnErrorOrARefusal) {
  TestActor* a = NewActor("context");
  TestActor* victim = NewActor("victim");
  TestActor* doomed = NewActor("doomed");
  TestDynamic* dynamic = GetPlugin<TestDynamic>();
  m_aObjects.push_back(dynamic);
  // Tables of an object taken while it lived; the object is deleted after.
  a->m_pTarget = doomed;
  // These globals keep the tables reachable from Lua through the Delete below and through the
  // cases. They are taken first because the cases need tables made from an object that was still
  // in use.
  Run("dead = this.Target; deadAdd = dead.Add; rawset(_G, 'deadPos', dead.Pos); deadScores = dead.Scores", a);
  doomed->Delete();
  // Deleted, yet still allocated, because the script tables above hold it. The cases on a deleted
  // object need this state, so the test stops here if it doesn't hold.
  ASSERT_TRUE(PluginNode::IsAlive(doomed));

  // Garbage from the setup could still hold references, so it is collected before the counts are
  // read. The same collection comes before the counts are compared at the end.
  Run("collectgarbage('collect')");
  const int32_t baseA = a->GetRefCount(), baseVictim = victim->GetRefCount();
  const int32_t baseService = m_pService->GetRefCount(), baseDynamic = dynamic->GetRefCount();

  struct Case {
    const char* line;
    const char* expected;  // in a logged error line
  };
  // The cases run in order in one Lua state. As getmetatable gives false for a bound object,
  // indexing its result fails on a boolean, and passing it to setmetatable fails on argument 2.
  // Cases that clear '__udata' then force a collection, so the write is tried after the userdata
  // could have been collected. 1e300 is finite as a Lua number but beyond the float range of about
  // 3.4e38, so it is refused like 1/0. A bad component is reported under its property: Pos.x names
  // Pos.
  const Case cases[] = {
      // The engine functions are not there to call.
      {"_setVector(4, rawget(gTestService, '__ptr'), 'x', 0)", "global '_setVector'"},
      {"_set(rawget(victim, '__type_id'), rawget(victim, '__ptr'), 'Health', 0)", "global '_set'"},
      {"_call(rawget(gTestService, '__type_id'), rawget(gTestService, '__ptr'), 'Ping')", "global '_call'"},
      {"_setAttribArr(rawget(victim, '__type_id'), rawget(victim, '__ptr'), 0, 9, 1)", "global '_setAttribArr'"},
      {"gTestService.Level = _getVector(4, rawget(victim, '__ptr'), 'x')", "global '_getVector'"},
      {"getmetatable(victim).__newindex(victim, 'Health', 0)", "attempt to index a boolean value"},
      {"__CorvaneMetatable.__newindex(victim, 'Health', 0)", "global '__CorvaneMetatable'"},
      // Forged binding tables.
      {"local f = setmetatable({__type_id = rawget(victim, '__type_id'), __type_hint = 6,"
       " __ptr = rawget(victim, '__ptr')}, getmetatable(victim)); f.Health = 0",
       "bad argument #2 to 'setmetatable'"},
      {"victim.Target = {__type_id = rawget(gTestService, '__type_id'), __type_hint = 6,"
       " __ptr = rawget(gTestService, '__ptr')}",
       "Target: not an engine object"},
      {"victim.Pos = {__type_hint = 8, __size = 3, __ptr = rawget(gTestService, '__ptr')}",
       "Pos: not an engine vector"},
      {"victim.Data = {__type_hint = 12, __ptr = rawget(victim, '__ptr')}", "Data: not an engine struct"},
      {"victim.Echo({__type_hint = 6, __ptr = rawget(gTestService, '__ptr')})",
       "Echo: argument 1: not an engine object"},
      {"victim.Length({__type_hint = 8, __size = 4, __ptr = rawget(victim, '__ptr')})",
       "Length: argument 1: not an engine vector"},
      // Tampered internals.
      {"rawset(victim, '__ptr', rawget(gTestService, '__ptr')); rawset(victim, '__type_id',"
       " rawget(gTestService, '__type_id')); victim.Ping()",
       "attempt to call field 'Ping'"},
      {"rawset(victim, '__udata', rawget(gTestService, '__udata')); collectgarbage('collect');"
       " victim.Level = 1",
       "Level: not an engine object"},
      {"local p = victim.Pos; rawset(p, '__ptr', rawget(gTestService, '__ptr')); rawset(p, '__size', 4);"
       " rawset(p, '__udata', nil); collectgarbage('collect'); p.x = 0",
       "x: not an engine vector"},
      {"local s = victim.Scores; rawset(s, '__varId', 0); rawset(s, '__udata', nil);"
       " collectgarbage('collect'); s[0] = 1",
       "0: not an engine object"},
      // Tables copied from another object.
      {"local t = {} for k, v in pairs(gTestService) do rawset(t, k, v) end; t.Ping()", "attempt to call field 'Ping'"},
      {"local t = {} for k, v in pairs(victim) do rawset(t, k, v) end;"
       " setmetatable(t, getmetatable(victim)); t.Health = 0",
       "bad argument #2 to 'setmetatable'"},
      {"local t = {} for k, v in pairs(gTestService) do rawset(t, k, v) end; victim.Target = t",
       "Target: not an engine object"},
      // A deleted object.
      {"dead.Health = 0", "Health: the object is deleted"},
      {"gTestService.Level = dead.Health", "Health: the object is deleted"},
      {"dead.Add(1, 2)", "Add: the object is deleted"},
      {"deadAdd(1, 2)", "Add: the object is deleted"},
      {"deadPos.x = 5", "x: the object is deleted"},
      {"deadScores[0] = 5", "0: the object is deleted"},
      {"dead._L.x = 1", "_L: the object is deleted"},
      {"victim.Target = dead", "Target: the object is deleted"},
      {"victim.Echo(dead)", "Echo: argument 1: the object is deleted"},
      // Values that are not finite, for float and vector properties.
      {"victim.Speed = 0/0", "not finite for Speed"},
      {"victim.Speed = 1/0", "not finite for Speed"},
      {"victim.Speed = -1/0", "not finite for Speed"},
      {"victim.Speed = 1e300", "not finite for Speed"},
      {"victim.Pos = Vector3(0/0, 0, 0)", "not finite for Pos"},
      {"victim.Pos.x = 1/0", "not finite for Pos"},
      {"local p = victim.Pos; p.y = 0/0", "not finite for Pos"},
      {"victim.Rot.yaw = 0/0", "not finite for Rot"},
      {"victim.Rot = Quaternion(0, 0, 0, 1/0)", "not finite for Rot"},
      {"victim.Colour = Vector4(1, 2, 3, -1/0)", "not finite for Colour"},
      {"victim.Colour = 0/0", "not finite for Colour"},
      {"victim.Uv = Vector2(0/0, 1)", "not finite for Uv"},
      {"victim.Points[0] = Vector3(1/0, 0, 0)", "not finite for Points"},
      {"victim.Points[1].z = 0/0", "not finite for Points"},
      {"dyn.Extra = 0/0", "not finite for Extra"},
      {"Pos = Vector3(0/0, 1, 1)", "not finite for Pos"},
  };
  for (const Case& c : cases) {
    // Scripts get an object by reading this.Target, so the one property is pointed at each object
    // in turn. Both globals are fetched again for every case, since an earlier line may have used
    // rawset on the table in victim. The target must be left on victim before the snapshot, which
    // includes its address.
    a->m_pTarget = dynamic;
    Run("dyn = this.Target", a);
    a->m_pTarget = victim;
    Run("victim = this.Target; collectgarbage('collect')", a);
    // The last case writes through the bare name, to the context.
    TestActor* context = std::strncmp(c.line, "Pos =", 5) == 0 ? victim : a;
    const std::string before[2] = {Snapshot(a), Snapshot(victim)};
    const int32_t level = m_pService->m_iLevel;
    const float extra = dynamic->m_fExtra;
    // A new capture for each case, opened after the setup scripts, so that a message from an
    // earlier case can't satisfy this one.
    ScopedLogCapture log;
    Run(c.line, context);
    // The unchanged state isn't enough: a line that failed for another reason, such as a typing
    // error, would leave it unchanged too. The expected text ties the failure to the intended
    // refusal.
    EXPECT_TRUE(log.Contains(c.expected, LOG_ERROR)) << c.line << "\n" << ::testing::PrintToString(log.Texts());
    EXPECT_EQ(Snapshot(a), before[0]) << c.line;
    EXPECT_EQ(Snapshot(victim), before[1]) << c.line;
    EXPECT_EQ(m_pService->m_iLevel, level) << c.line;
    // Compared by bits because a NaN never equals itself, so == could not confirm an unchanged
    // NaN.
    EXPECT_EQ(std::memcmp(&dynamic->m_fExtra, &extra, sizeof(extra)), 0) << c.line;
  }
  // The state still runs scripts, and no reference was lost or leaked.
  EXPECT_EQ(EvalFloat("1 + 1"), 2.0f);
  // Drops the tables the loop made, which brings the script state back to where the base counts
  // were read. The dead globals stay, as they were there then too.
  Run("victim = nil; dyn = nil; collectgarbage('collect')");
  EXPECT_EQ(a->GetRefCount(), baseA);
  EXPECT_EQ(victim->GetRefCount(), baseVictim);
  EXPECT_EQ(m_pService->GetRefCount(), baseService);
  EXPECT_EQ(dynamic->GetRefCount(), baseDynamic);
  a->m_pTarget = nullptr;
  // With the last script tables gone the deleted object must be freed, which shows that they alone
  // kept it allocated.
  Run("dead = nil; deadAdd = nil; deadPos = nil; deadScores = nil; collectgarbage('collect')");
  EXPECT_FALSE(PluginNode::IsAlive(doomed));
}

TEST_F(HostileScriptTest, AnObjectPropertyNamingAFreedObjectReadsAsNil) {
  TestActor* a = NewActor();
  // Unlike the deleted actor in the test above, this one is never handed to a script, so no Lua
  // table holds a reference and Delete frees it at once.
  TestActor* gone = GetPlugin<TestActor>();
  gone->Delete();
  ASSERT_FALSE(PluginNode::IsAlive(gone));
  // A plain pointer property still naming the freed object.
  a->m_pTarget = gone;
  ScopedLogCapture log;
  // The read raises no Lua error: the script gets nil, and the refusal shows only in the log.
  EXPECT_TRUE(Eval("this.Target", a).IsVoid());
  EXPECT_TRUE(log.Contains("Refused an object that is not alive", LOG_ERROR));
  a->m_pTarget = nullptr;
}

TEST_F(HostileScriptTest, FiniteValuesAndFreeVectorsAreStillWritten) {
  TestActor* a = NewActor();
  ScopedLogCapture log;
  // The counterpart of the refusals: 1e30 is large but fits a float, so it is written. The vector
  // in free belongs to no object, so it may hold NaN and infinity; the finite check applies to
  // writes into properties.
  Run("this.Speed = 1e30; this.Pos.x = -7; this.Rot.yaw = 45; this.Points[1] = Vector3(1, 2, 3);"
      " free = Vector3(0/0, 1/0, 0); free.x = 0/0",
      a);
  EXPECT_EQ(a->m_fSpeed, 1e30f);
  EXPECT_EQ(a->m_Pos.x, -7.0f);
  // Read back with a tolerance, since the angle need not return exactly from the stored rotation.
  EXPECT_NEAR(EvalFloat("this.Rot.yaw", a), 45.0f, 0.01f);
  EXPECT_EQ(a->m_aPoints[1].z, 3.0f);
  EXPECT_EQ(EvalText("tostring(free.y)"), "inf");
  // No line at all may be logged, so a write that succeeds with a complaint fails here as well.
  EXPECT_EQ(log.Count(), 0u) << ::testing::PrintToString(log.Texts());
}

}  // namespace
}  // namespace CorvaneTest
