// Script resources run by name, the manager's registration in the tree and
// the prelude block the binding starts from.
#include <algorithm>
#include <cstring>

#include "engine/script/Script.h"
#include "engine/script/ScriptFixture.h"
#include "engine/script/ScriptPrelude.h"

namespace CorvaneTest {
namespace {

using Corvane::Test::ScopedLogCapture;
using Corvane::Test::ScopedLogThreshold;

class ScriptResourceTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    m_Files.m_Files["scripts/hello.lua"] = "greeted = this and this.Name or 'nobody'";
    m_pHello = m_pManager->CreateScript("hello", "scripts/hello.lua", false);
  }
  Script* m_pHello = nullptr;
};

TEST_F(ScriptResourceTest, TheLuaClassesAreFiledUnderTheBaseNames) {
  EXPECT_EQ(FindRegisteredNode("ScriptManager"), m_pManager);
  EXPECT_STREQ(m_pManager->GetClassName(), "ScriptManagerLUA");
  EXPECT_STREQ(FindRegisteredNode("Script")->GetClassName(), "ScriptLUA");
  EXPECT_STREQ(FindRegisteredNode("ScriptInstance")->GetClassName(), "ScriptInstanceLUA");
  EXPECT_EQ(FindRegisteredNode("Script"), m_pManager->GetChild("Script"));
  EXPECT_STREQ(FindRegisteredNode("ScriptKernel")->GetClassName(), "ScriptKernelBase");
  EXPECT_EQ(ScriptManager::Get(), m_pManager);
  EXPECT_EQ(GetScriptHost(), static_cast<IScriptHost*>(m_pManager));
  EXPECT_NE(ptr_cast<ScriptManager>(m_pManager), nullptr);
  EXPECT_TRUE(m_pManager->HasPrelude());
}

TEST_F(ScriptResourceTest, RunFindsScriptsByNameAndRunsThemWithTheContext) {
  ASSERT_NE(m_pHello, nullptr);
  EXPECT_STREQ(m_pHello->GetClassName(), "ScriptLUA");
  EXPECT_FALSE(m_pHello->IsLoaded());
  EXPECT_EQ(m_pManager->CreateScript("hello", "scripts/other.lua", true), m_pHello);
  TestActor* a = NewActor("visitor");
  Run("ok = gScriptManager.Run('hello', this)", a);
  EXPECT_EQ(EvalFloat("ok"), 1.0f);
  Frame(0.0f);
  EXPECT_EQ(EvalText("greeted"), "visitor");
  EXPECT_TRUE(m_pHello->IsLoaded());

  Run("okPart = gScriptManager.Run('*ell')");
  EXPECT_EQ(EvalFloat("okPart"), 1.0f);
  Frame(0.0f);
  EXPECT_EQ(EvalText("greeted"), "nobody");

  ScopedLogThreshold threshold(LOG_DEBUG);
  ScopedLogCapture log;
  Run("missing = gScriptManager.Run('nope'); none = gScriptManager.Run()");
  EXPECT_EQ(EvalFloat("missing"), 0.0f);
  EXPECT_EQ(EvalFloat("none"), 0.0f);
  EXPECT_TRUE(log.Contains("Resource not found: nope", LOG_WARNING));
}

TEST_F(ScriptResourceTest, TheScriptManagersMethodsAnswerWhetherTheyDidTheirWork) {
  TestActor* a = NewActor("target");
  struct Case {
    const char* call;
    float result;
  };
  const Case cases[] = {
      {"gScriptManager.DoString('fromDoString = this.Name', this)", 1},
      {"gScriptManager.DoString()", 0},
      {"gScriptManager.DoFile('none.lua')", 1},
      {"gScriptManager.DoFile('a', 'b')", 0},
      {"gScriptManager.Sleep()", 0},
  };
  ScopedLogCapture log;
  for (const Case& c : cases) {
    Run(std::string("result = ") + c.call, a);
    EXPECT_EQ(EvalFloat("result"), c.result) << c.call;
  }
  Frame(0.0f);
  EXPECT_EQ(EvalText("fromDoString"), "target");
  // DoString from engine code outside any script runs at once.
  Variant args[2] = {Variant("direct = this.Name"), Variant(static_cast<Scriptable*>(a))};
  Variant result;
  m_pManager->DoStringFN(&result, 2, args);
  EXPECT_EQ(EvalText("direct"), "target");
}

TEST_F(ScriptResourceTest, NodesRunScriptsByNameThroughTheHost) {
  TestActor* a = NewActor("node");
  Run("this.RunScript('hello')", a);
  Frame(0.0f);
  EXPECT_EQ(EvalText("greeted"), "node");
  GetScriptHost()->RunScriptByName("hello", nullptr, 0.0f);
  EXPECT_EQ(EvalText("greeted"), "nobody");
}

TEST_F(ScriptResourceTest, RunScriptKeepsItsDelayForALoadedScript) {
  ASSERT_TRUE(m_pHello->Load());
  TestActor* a = NewActor("later");
  EXPECT_TRUE(m_pManager->RunScript(m_pHello, a, 0.5f));
  EXPECT_TRUE(Eval("greeted").IsVoid());
  Frame(0.25f);
  EXPECT_TRUE(Eval("greeted").IsVoid());
  Frame(0.25f);
  EXPECT_EQ(EvalText("greeted"), "later");
}

TEST_F(ScriptResourceTest, YieldableScriptsSleep) {
  m_Files.m_Files["scripts/loop.lua"] = "phase = 1; Sleep(1); phase = 2";
  Script* loop = m_pManager->CreateScript("loop", "scripts/loop.lua", true);
  m_pManager->RunScript(loop, nullptr, 0.0f);
  EXPECT_EQ(EvalFloat("phase"), 1.0f);
  Frame(1.0f);
  EXPECT_EQ(EvalFloat("phase"), 2.0f);
}

TEST_F(ScriptResourceTest, AMissingFileLoadsEmptyAndIsReported) {
  ScopedLogCapture log;
  Script* ghost = m_pManager->CreateScript("ghost", "scripts/ghost.lua", false);
  EXPECT_TRUE(m_pManager->RunScript(ghost, nullptr, 0.0f));
  EXPECT_TRUE(ghost->IsLoaded());
  EXPECT_TRUE(ghost->GetText().empty());
  EXPECT_TRUE(log.Contains("Corvane::ScriptLUA::onLoad(54)->ERROR: File not found: scripts/ghost.lua", LOG_ERROR));
  Script* evil = m_pManager->CreateScript("evil", "../evil.lua", false);
  EXPECT_TRUE(evil->Load());
  EXPECT_TRUE(log.Contains("Script file outside the data folder: ../evil.lua", LOG_ERROR));
  EXPECT_EQ(std::count(m_Files.m_aAsked.begin(), m_Files.m_aAsked.end(), "../evil.lua"), 0);
}

TEST_F(ScriptResourceTest, SettingFileNameReloadsALoadedLuaScript) {
  m_Files.m_Files["scripts/other.lua"] = "other = true";
  ASSERT_TRUE(m_pHello->Load());
  Run("this.FileName = 'scripts/other.lua'", m_pHello);
  EXPECT_EQ(m_pHello->GetText(), "other = true");
  m_pManager->RunScript(m_pHello, nullptr, 0.0f);
  EXPECT_TRUE(Eval("other").ToBool());
  // A plain script only stores the name.
  Script* plain = new Script();
  plain->Init();
  plain->SetFileName("scripts/other.lua");
  EXPECT_FALSE(plain->IsLoaded());
  EXPECT_STREQ(plain->GetFileName().c_str(), "scripts/other.lua");
  plain->Delete();
}

TEST_F(ScriptResourceTest, InstancesRunTheirMastersTextForTheirOwner) {
  PluginNode* made = GetPluginByName("ScriptInstance");
  ScriptInstance* instance = dynamic_cast<ScriptInstance*>(made);
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(instance->GetClassName(), "ScriptInstanceLUA");
  TestActor* owner = NewActor("owner");
  instance->SetMaster(m_pHello);
  instance->SetOwner(owner);
  instance->Execute();
  EXPECT_EQ(EvalText("greeted"), "owner");
  instance->Delete();
}

TEST_F(ScriptResourceTest, ThePreludeIsAPackedBlock) {
  size_t size = 0;
  const unsigned char* block = GetScriptPreludeBlock(size);
  ASSERT_GT(size, 16u);
  EXPECT_EQ(std::memcmp(block, "PCMP", 4), 0);
  EXPECT_EQ(block[12] | block[13] | block[14] | block[15], 0);
  std::string text;
  ASSERT_TRUE(GetScriptPrelude(text));
  EXPECT_NE(text.find("__CorvaneMetatable"), std::string::npos);
  EXPECT_NE(text.find("StructFromTable"), std::string::npos);
  const uint32_t unpacked = block[4] | (block[5] << 8) | (block[6] << 16) | (static_cast<uint32_t>(block[7]) << 24);
  EXPECT_EQ(unpacked, text.size() + 1);
}

}  // namespace
}  // namespace CorvaneTest
