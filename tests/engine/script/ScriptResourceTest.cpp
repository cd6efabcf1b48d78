// Script resources: the manager's registration in the tree, scripts run by
// name, loaded through the resource loader, declared in the script list,
// unloaded when idle, run by their instances, and the prelude block the
// binding starts from.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/resources/ResourceClock.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptFixture.h"
#include "engine/script/ScriptPrelude.h"

namespace CorvaneTest {
namespace {

using Corvane::Test::ScopedLogCapture;
using Corvane::Test::ScopedLogThreshold;

// An owner of script instances, as an entity holds them in a resource slot.
class ScriptHolder : public ILoadable {
  CV_CLASS(ScriptHolder, ILoadable)
  CV_TYPE_NAME("ScriptHolder")
  CV_MASTER(ScriptHolder)

 public:
  void RegisterProperties(const char* typeName) override {
    ILoadable::RegisterProperties(typeName);
    RegisterProperty(typeName,
                     PropertyInfo(PT_OBJECT, "Script", CV_OFFSET(m_pScript), 1, MakeSetter(&ScriptHolder::SetScriptCB)));
  }
  // Assigning a Script does not store that pointer: SetInstanceProperty puts an instance of it in
  // m_pScript, and a null value clears the slot.
  void SetScriptCB(const Variant* value, uint32_t element) { SetInstanceProperty("Script", &m_pScript, element, value); }
  ScriptInstance* m_pScript = nullptr;
};

// The frame step that idle scripts accumulate, set by hand.
class StepClock : public IResourceClock {
 public:
  int64_t GetMicroseconds() override { return 1000000; }
  float GetFrameSeconds() override { return m_fFrame; }
  float m_fFrame = 0.0f;
};

class ScriptResourceTest : public ScriptTest {
 protected:
  // The base comes first because m_pManager exists only after it. hello starts unloaded and writes
  // its context's name to the global greeted, or 'nobody' without a context, so a test can see
  // both that it ran and for whom.
  void SetUp() override {
    ScriptTest::SetUp();
    m_Files.m_Files["scripts/hello.lua"] = "greeted = this and this.Name or 'nobody'";
    m_pHello = m_pManager->CreateScript("hello", "scripts/hello.lua", false);
  }
  void RegisterExtra() override { RegisterPlugin<ScriptHolder>(m_pRoot); }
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
  EXPECT_NE(dynamic_cast<ResourceManager*>(m_pManager), nullptr);
  EXPECT_STREQ(m_pManager->GetListName(), "Script");
  EXPECT_TRUE(m_pManager->HasResourceList());
  EXPECT_TRUE(m_pManager->HasPrelude());
  ASSERT_NE(m_pHello, nullptr);
  EXPECT_NE(GetNodeFlags(m_pHello) & NODE_FLAG_MASTER, 0u);
  EXPECT_EQ(m_pHello->GetManager(), m_pManager);
  EXPECT_STREQ(m_pHello->GetInstanceTypeName(), "ScriptInstance");
}

TEST_F(ScriptResourceTest, RunFindsScriptsByNameAndRunsThemWithTheContext) {
  ASSERT_NE(m_pHello, nullptr);
  EXPECT_STREQ(m_pHello->GetClassName(), "ScriptLUA");
  EXPECT_FALSE(m_pHello->IsLoaded());
  // The name decides: the other path and the true for yieldable are ignored when a script of that
  // name exists.
  EXPECT_EQ(m_pManager->CreateScript("hello", "scripts/other.lua", true), m_pHello);
  EXPECT_FALSE(m_pHello->IsYieldable()) << "an existing script is handed back unchanged";
  TestActor* a = NewActor("visitor");
  // 1 means that the run was accepted, not that it has happened: hello is still unloaded here, and
  // greeted appears some frames later.
  Run("ok = gScriptManager.Run('hello', this)", a);
  EXPECT_EQ(EvalFloat("ok"), 1.0f);
  ASSERT_TRUE(PumpUntil([&] { return !Eval("greeted").IsVoid(); }));
  EXPECT_EQ(EvalText("greeted"), "visitor");
  EXPECT_TRUE(m_pHello->IsLoaded());

  // A star matches part of a name. The script is loaded now, but a run asked for from inside a
  // script waits for the next frame.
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
  // DoFile('none.lua') answers 1 though no such file exists, because the answer tells that the
  // call was accepted and not that the file ran. A second argument to DoFile, or a missing one to
  // DoString and Sleep, gives 0.
  const Case cases[] = {
      {"gScriptManager.DoString('fromDoString = this.Name', this)", 1},
      {"gScriptManager.DoString()", 0},
      {"gScriptManager.DoFile('none.lua')", 1},
      {"gScriptManager.DoFile('a', 'b')", 0},
      {"gScriptManager.Sleep()", 0},
  };
  ScopedLogThreshold threshold(LOG_DEBUG);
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
  ASSERT_TRUE(LoadNow(m_pHello));
  TestActor* a = NewActor("node");
  // Called from a script, so the run waits for Frame; RunScriptByName below comes from engine code
  // and runs before it returns.
  Run("this.RunScript('hello')", a);
  Frame(0.0f);
  EXPECT_EQ(EvalText("greeted"), "node");
  GetScriptHost()->RunScriptByName("hello", nullptr, 0.0f);
  EXPECT_EQ(EvalText("greeted"), "nobody");
}

TEST_F(ScriptResourceTest, RunScriptKeepsItsDelayForALoadedScript) {
  ASSERT_TRUE(LoadNow(m_pHello));
  TestActor* a = NewActor("later");
  // The delay counts down in frame time: the first 0.25 s leaves half of it, and the second
  // reaches 0.5 exactly, both numbers being exact in binary.
  EXPECT_TRUE(m_pManager->RunScript(m_pHello, a, 0.5f));
  EXPECT_TRUE(Eval("greeted").IsVoid());
  Frame(0.25f);
  EXPECT_TRUE(Eval("greeted").IsVoid());
  Frame(0.25f);
  EXPECT_EQ(EvalText("greeted"), "later");
}

TEST_F(ScriptResourceTest, YieldableScriptsSleep) {
  m_Files.m_Files["scripts/loop.lua"] = "phase = 1; Sleep(1); phase = 2";
  // The third argument makes the script yieldable: it runs as a coroutine, so Sleep(1) can suspend
  // it after phase 1 and a frame of 1 s resumes it.
  Script* loop = m_pManager->CreateScript("loop", "scripts/loop.lua", true);
  ASSERT_TRUE(LoadNow(loop));
  m_pManager->RunScript(loop, nullptr, 0.0f);
  EXPECT_EQ(EvalFloat("phase"), 1.0f);
  Frame(1.0f);
  EXPECT_EQ(EvalFloat("phase"), 2.0f);
}

TEST_F(ScriptResourceTest, AMissingFileLoadsEmptyAndIsReported) {
  ScopedLogCapture log;
  // A missing file still ends in the loaded state, with empty text. Without that, the job waiting
  // for the load would never leave the queue.
  Script* ghost = m_pManager->CreateScript("ghost", "scripts/ghost.lua", false);
  EXPECT_TRUE(m_pManager->RunScript(ghost, nullptr, 0.0f));
  // The load ends on a loader thread, and the job waiting for it runs at the frame after.
  ASSERT_TRUE(PumpUntil([&] { return ghost->IsLoaded(); }));
  EXPECT_TRUE(ghost->GetText().empty());
  EXPECT_TRUE(PumpUntil([&] { return m_pManager->GetWaitingJobCount() == 0; })) << "the job still waits";
  EXPECT_TRUE(log.Contains("Corvane::ScriptLUA::onLoad(54)->ERROR: File not found: scripts/ghost.lua", LOG_ERROR));
  // Script resource paths start at the data folder itself, not at scripts, so one step up already
  // leaves it. The load ends as loaded here too, and the file access is never asked.
  Script* evil = m_pManager->CreateScript("evil", "../evil.lua", false);
  EXPECT_TRUE(LoadNow(evil));
  EXPECT_TRUE(log.Contains("Script file outside the data folder: ../evil.lua", LOG_ERROR));
  EXPECT_EQ(std::count(m_Files.m_aAsked.begin(), m_Files.m_aAsked.end(), "../evil.lua"), 0);
}

TEST_F(ScriptResourceTest, SettingFileNameReloadsALoadedLuaScript) {
  m_Files.m_Files["scripts/other.lua"] = "other = true";
  ASSERT_TRUE(LoadNow(m_pHello));
  Run("this.FileName = 'scripts/other.lua'", m_pHello);
  // Being loaded is not enough to wait for, since the old text may still be in place; the text
  // check proves that the new file was read.
  ASSERT_TRUE(PumpUntil([&] { return m_pHello->IsLoaded() && m_pHello->GetText() == "other = true"; }));
  m_pManager->RunScript(m_pHello, nullptr, 0.0f);
  EXPECT_TRUE(Eval("other").ToBool());
  // A plain script only stores the name.
  Script* plain = new Script();
  plain->Init();
  plain->SetFileName("scripts/other.lua");
  EXPECT_EQ(plain->GetLoadingState(), LS_NONE);
  EXPECT_EQ(plain->GetLoadableWork(), nullptr);
  EXPECT_STREQ(plain->GetFileName().c_str(), "scripts/other.lua");
  plain->Delete();
}

// The request and the notification: the run waits for the loading thread and
// then happens on the main thread in the loader's Update.
TEST_F(ScriptResourceTest, AScriptRunBeforeItIsLoadedRunsOnTheMainThreadOnceLoaded) {
  m_Files.m_Files["scripts/visits.lua"] = "visits = (visits or '') .. this.Name .. ';'";
  Script* visits = m_pManager->CreateScript("visits", "scripts/visits.lua", false);
  // With no loading thread the request stays queued, so both runs surely arrive before the load
  // and wait as two jobs.
  m_pLoader->SetNumThreads(0);
  TestActor* first = NewActor("first");
  TestActor* second = NewActor("second");
  EXPECT_TRUE(m_pManager->RunScript(visits, first, 0.0f));
  EXPECT_TRUE(m_pManager->RunScript(visits, second, 0.0f)) << "a second run before the load";
  EXPECT_EQ(visits->GetLoadingState(), LS_QUEUED);
  EXPECT_EQ(m_pManager->GetWaitingJobCount(), 2u);
  EXPECT_TRUE(Eval("visits").IsVoid());

  m_pLoader->SetNumThreads(1);
  // This wait runs no frames, so a finished load cannot start the script through Update; visits
  // staying unset shows that the loading thread did not run it.
  ASSERT_TRUE(WaitForLoaderIdle());
  ASSERT_TRUE(visits->IsLoaded());
  EXPECT_TRUE(Eval("visits").IsVoid()) << "loaded on the loading thread, not run there";

  // The loader's Update alone, without the manager's: the notification runs both jobs here and
  // leaves nothing pending for a later frame.
  m_pLoader->Update();
  EXPECT_EQ(EvalText("visits"), "first;second;") << "both runs, in order, at once on the main thread";
  EXPECT_EQ(m_pManager->GetWaitingJobCount(), 0u);
  EXPECT_EQ(m_pManager->GetPendingCount(), 0u);
  Frame(0.0f);
  EXPECT_EQ(EvalText("visits"), "first;second;");
}

TEST_F(ScriptResourceTest, AScriptRunBeforeItIsLoadedKeepsItsDelay) {
  TestActor* a = NewActor("delayed");
  m_pManager->RunScript(m_pHello, a, 0.5f);
  // These frames last 0 s, so they move the job from waiting for the load to waiting out its delay
  // without using up any of the 0.5 s.
  ASSERT_TRUE(PumpUntil([&] { return m_pManager->GetWaitingJobCount() == 0; }));
  EXPECT_TRUE(Eval("greeted").IsVoid());
  Frame(0.25f);
  EXPECT_TRUE(Eval("greeted").IsVoid());
  Frame(0.25f);
  EXPECT_EQ(EvalText("greeted"), "delayed");
}

TEST_F(ScriptResourceTest, FindTakesExactNamesOrAPartAfterAStarAndTheManagerListsItsScripts) {
  Script* one = m_pManager->CreateScript("alpha_one", "scripts/a.lua", false);
  Script* two = m_pManager->CreateScript("beta_two", "scripts/b.lua", false);
  Script* three = m_pManager->CreateScript("alpha_three", "scripts/c.lua", true);
  struct Case {
    const char* name;
    Script* found;
  };
  // A name without a star has to match whole and in case. After a star a part is enough and the
  // oldest match wins: *alpha fits alpha_one and alpha_three and gives alpha_one, and a bare star
  // fits all four scripts and gives hello.
  const Case cases[] = {
      {"alpha_one", one}, {"*alpha", one}, {"*two", two},  {"*three", three},
      {"*", m_pHello},    {"alpha", nullptr}, {"Alpha_one", nullptr}, {"*gamma", nullptr},
  };
  ScopedLogThreshold threshold(LOG_DEBUG);
  ScopedLogCapture log;
  for (const Case& c : cases) EXPECT_EQ(m_pManager->Find(c.name), c.found) << c.name;
  EXPECT_TRUE(log.Contains("Resource not found: *gamma", LOG_WARNING));

  const std::vector<Script*> expected = {m_pHello, one, two, three};
  EXPECT_EQ(m_pManager->GetScripts(), expected) << "creation order";
  // The resource manager's script methods reach them too.
  EXPECT_EQ(EvalText("gScriptManager.Find('*three').Name"), "alpha_three");
  EXPECT_TRUE(Eval("gScriptManager.Find('beta')").IsVoid());
  EXPECT_EQ(EvalFloat("gScriptManager.GetCount()"), 4.0f);
  // Indexes count from 0 in creation order: hello, alpha_one, beta_two.
  EXPECT_EQ(EvalText("gScriptManager.GetResource(2).Name"), "beta_two");
  EXPECT_EQ(EvalText("gScriptManager['alpha_one'].FileName"), "scripts/a.lua");
  EXPECT_EQ(EvalFloat("gScriptManager.List('alpha')"), 0.0f);
  EXPECT_EQ(EvalText("tostring(gScriptManager.Find('alpha_three').Yieldable)"), "true");
  EXPECT_EQ(EvalText("tostring(gScriptManager.Find('beta_two').Yieldable)"), "false");
}

TEST_F(ScriptResourceTest, AnIdleScriptIsUnloadedAfterTheManagersDelayAndLoadsAgainWhenRun) {
  StepClock clock;
  SetResourceClock(&clock);
  m_pManager->SetUnloadDelay(2.0f);
  ASSERT_TRUE(LoadNow(m_pHello));
  ASSERT_TRUE(m_pManager->IsOnUpdateList(m_pHello));
  // The clock gave 0 s while loading, so idle time starts to grow here, by 1 s a frame.
  clock.m_fFrame = 1.0f;
  for (int i = 0; i < 3; ++i) Frame(0.0f);
  EXPECT_TRUE(m_pHello->IsLoaded()) << "idle for 3 s of a 2 s delay: unloads at the next update";
  // A run restarts the idle time.
  m_pManager->RunScript(m_pHello, nullptr, 0.0f);
  EXPECT_EQ(m_pHello->GetIdleTime(), 0.0f);
  // After the run, three frames of 1 s leave the script loaded and the fourth hands it over. The
  // loader's Update comes before the manager's within a frame, so the unload is finished in the
  // fifth.
  for (int i = 0; i < 3; ++i) Frame(0.0f);
  EXPECT_TRUE(m_pHello->IsLoaded());
  Frame(0.0f);
  EXPECT_EQ(m_pHello->GetLoadingState(), LS_UNLOADING) << "handed to the loader";
  Frame(0.0f);
  EXPECT_EQ(m_pHello->GetLoadingState(), LS_NONE);
  EXPECT_TRUE(m_pHello->GetText().empty());
  // clock is a local, so the global pointer to it must be reset before the test returns.
  SetResourceClock(nullptr);

  // The earlier run left greeted set; without this the wait below would end at once.
  Run("greeted = nil");
  TestActor* a = NewActor("back");
  m_pManager->RunScript(m_pHello, a, 0.0f);
  ASSERT_TRUE(PumpUntil([&] { return !Eval("greeted").IsVoid(); }));
  EXPECT_EQ(EvalText("greeted"), "back");
}

TEST_F(ScriptResourceTest, InstancesRunTheirMastersTextForTheirOwner) {
  ScriptHolder* owner = GetPlugin<ScriptHolder>();
  ASSERT_NE(owner, nullptr);
  owner->SetName("owner");
  m_aObjects.push_back(owner);
  // Goes through the registered setter, which makes the instance and gives it its owner; a direct
  // store to m_pScript would skip that.
  SetProperty(Variant(static_cast<Scriptable*>(m_pHello)), owner, "Script");
  ScriptInstance* instance = owner->m_pScript;
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(instance->GetClassName(), "ScriptInstanceLUA");
  EXPECT_EQ(instance->GetScript(), m_pHello);
  EXPECT_EQ(instance->GetOwner(), owner);
  // Not loaded yet: the instance's run waits for the load.
  instance->Execute();
  ASSERT_TRUE(PumpUntil([&] { return !Eval("greeted").IsVoid(); }));
  EXPECT_EQ(EvalText("greeted"), "owner");
  Run("greeted = nil");
  instance->Execute();
  EXPECT_EQ(EvalText("greeted"), "owner") << "loaded: at once";
  SetProperty(Variant(static_cast<Scriptable*>(nullptr)), owner, "Script");
  EXPECT_EQ(owner->m_pScript, nullptr);
}

// A loaded script's text is compiled at its first run and the function kept;
// reading the file again (an edit) compiles the new text, and the old
// function goes once it has not run for a while.
TEST_F(ScriptResourceTest, ALoadedScriptIsCompiledOnceUntilItsFileIsReadAgain) {
  m_Files.m_Files["scripts/count.lua"] = "count = (count or 0) + 1";
  Script* counter = m_pManager->CreateScript("count", "scripts/count.lua", false);
  ASSERT_TRUE(LoadNow(counter));
  // Taken after the load and before the first run, which is where the compile happens. The texts
  // that Eval runs are not counted, or the check for one compile would fail.
  const uint64_t compiles = m_pManager->GetScriptCompileCount();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(m_pManager->RunScript(counter, nullptr, 0.0f));
  EXPECT_EQ(EvalFloat("count"), 3.0f);
  EXPECT_EQ(m_pManager->GetScriptCompileCount(), compiles + 1) << "one compile for three runs";

  m_Files.m_Files["scripts/count.lua"] = "count = (count or 0) + 10";
  // Setting the same name again forces the file to be read anew.
  counter->SetFileName("scripts/count.lua");
  ASSERT_TRUE(PumpUntil([&] { return counter->IsLoaded() && counter->GetText() == "count = (count or 0) + 10"; }));
  // This count still includes the function of the old text, so compiling the new one raises it by
  // 1, and dropping the old one brings it back to kept.
  const size_t kept = m_pManager->GetCompiledCount();
  EXPECT_TRUE(m_pManager->RunScript(counter, nullptr, 0.0f));
  EXPECT_EQ(EvalFloat("count"), 13.0f) << "the edited text runs";
  EXPECT_EQ(m_pManager->GetScriptCompileCount(), compiles + 2);
  EXPECT_EQ(m_pManager->GetCompiledCount(), kept + 1);

  // The old text's function is dropped; the one still run stays.
  for (uint32_t i = 0; i < ScriptManagerLUA::COMPILED_IDLE_FRAMES + 130; ++i) {
    m_pManager->RunScript(counter, nullptr, 0.0f);
    Frame(0.0f);
  }
  EXPECT_EQ(m_pManager->GetCompiledCount(), kept);
  EXPECT_EQ(m_pManager->GetScriptCompileCount(), compiles + 2);
}

// Coroutines run the kept function too; a text that does not compile is
// reported at every run and nothing is kept for it.
TEST_F(ScriptResourceTest, KeptFunctionsRunAsCoroutinesAndBrokenTextsAreReportedEachRun) {
  m_Files.m_Files["scripts/steps.lua"] = "steps = (steps or '') .. 'a'; Sleep(1); steps = steps .. 'b'";
  m_Files.m_Files["scripts/broken.lua"] = "broken = (";
  Script* steps = m_pManager->CreateScript("steps", "scripts/steps.lua", true);
  Script* broken = m_pManager->CreateScript("broken", "scripts/broken.lua", false);
  ASSERT_TRUE(LoadNow(steps));
  ASSERT_TRUE(LoadNow(broken));
  const size_t kept = m_pManager->GetCompiledCount();
  m_pManager->RunScript(steps, nullptr, 0.0f);
  m_pManager->RunScript(steps, nullptr, 0.0f);
  // Both coroutines share the global steps: each adds 'a' and sleeps, then each adds 'b'. They
  // come from one kept function, which is why the count rises by just 1.
  EXPECT_EQ(EvalText("steps"), "aa");
  Frame(1.0f);
  EXPECT_EQ(EvalText("steps"), "aabb") << "both coroutines went on after their sleep";
  EXPECT_EQ(m_pManager->GetCompiledCount(), kept + 1);

  ScopedLogCapture log;
  m_pManager->RunScript(broken, nullptr, 0.0f);
  m_pManager->RunScript(broken, nullptr, 0.0f);
  EXPECT_EQ(log.CountContaining("scripts/broken.lua:1:", LOG_ERROR), 2u);
  // The count still holds the function of steps alone on top of the start value, and no coroutine
  // is left behind by the failed runs.
  EXPECT_EQ(m_pManager->GetCompiledCount(), kept + 1);
  EXPECT_EQ(m_pManager->GetRunningCount(), 0u);
}

TEST_F(ScriptResourceTest, ThePreludeIsAPackedBlock) {
  size_t size = 0;
  const unsigned char* block = GetScriptPreludeBlock(size);
  // The reads below go up to byte 15, so a shorter block has to stop the test here.
  ASSERT_GT(size, 16u);
  EXPECT_EQ(std::memcmp(block, "PCMP", 4), 0);
  EXPECT_EQ(block[12] | block[13] | block[14] | block[15], 0);
  std::string text;
  ASSERT_TRUE(GetScriptPrelude(text));
  EXPECT_NE(text.find("__CorvaneMetatable"), std::string::npos);
  EXPECT_NE(text.find("StructFromTable"), std::string::npos);
  // A little-endian 32-bit size: bytes 10 02 00 00 in hex give 16 + 512 = 528. The top byte is
  // cast before the shift because it would otherwise be promoted to a signed int, where 24 places
  // can reach the sign bit. The size is one more than the text's length.
  const uint32_t unpacked = block[4] | (block[5] << 8) | (block[6] << 16) | (static_cast<uint32_t>(block[7]) << 24);
  EXPECT_EQ(unpacked, text.size() + 1);
}

class NoLoaderTest : public ScriptTest {
 protected:
  // m_pLoader stays null, and the fixture's Frame and WaitForLoaderIdle allow for that.
  bool WithLoader() const override { return false; }
};

TEST_F(NoLoaderTest, WithoutALoaderScriptsLoadAndReloadAtOnce) {
  ASSERT_EQ(ResourceLoader::Get(), nullptr);
  m_Files.m_Files["scripts/now.lua"] = "now = this.Name";
  m_Files.m_Files["scripts/then.lua"] = "later = true";
  Script* script = m_pManager->CreateScript("now", "scripts/now.lua", false);
  ASSERT_NE(script, nullptr);
  TestActor* a = NewActor("direct");
  // With no loader the load happens inside RunScript, so no frame is needed and no job waits.
  EXPECT_TRUE(m_pManager->RunScript(script, a, 0.0f));
  EXPECT_TRUE(script->IsLoaded());
  EXPECT_EQ(EvalText("now"), "direct") << "loaded and run within the call";
  EXPECT_EQ(m_pManager->GetWaitingJobCount(), 0u);
  script->SetFileName("scripts/then.lua");
  EXPECT_EQ(script->GetText(), "later = true");
}

// ---------------------------------------------------------------- the script list

std::string ReadDataFile(const std::string& name) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string and no error, which the demo test checks for.
  std::ifstream in(std::string(CORVANE_DATA_DIR) + "/base/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The manager reads "resources/Script.xml" at Init.
class ScriptListTest : public ScriptTest {
 protected:
  // SetUp calls this before Init, so the manager finds the list in time. The first record has no
  // Yieldable and stays a plain script; the second sets it to 1 and can sleep.
  void PrepareFiles() override {
    m_Files.m_Files["resources/Script.xml"] =
        "<Script><Att Name=\"Name\" Val=\"listed\"/><Att Name=\"TypeName\" Val=\"Script\"/>"
        "<Att Name=\"FileName\" Val=\"scripts/listed.lua\"/></Script>"
        "<Script><Att Name=\"Name\" Val=\"listed/waits\"/><Att Name=\"TypeName\" Val=\"Script\"/>"
        "<Att Name=\"FileName\" Val=\"scripts/waits.lua\"/><Att Name=\"Yieldable\" Val=\"1\"/></Script>";
    m_Files.m_Files["scripts/listed.lua"] = "listedBy = this.Name";
    m_Files.m_Files["scripts/waits.lua"] = "step = 1; Sleep(1); step = 2";
  }
};

TEST_F(ScriptListTest, AListDeclaredScriptIsFoundAndRunByName) {
  ASSERT_EQ(m_pManager->GetCount(), 2u);
  Script* listed = m_pManager->Find("listed");
  ASSERT_NE(listed, nullptr);
  EXPECT_STREQ(listed->GetClassName(), "ScriptLUA");
  EXPECT_EQ(listed->GetFileName(), "scripts/listed.lua");
  EXPECT_FALSE(listed->IsYieldable());
  EXPECT_FALSE(listed->IsLoaded()) << "loaded on first use";
  Script* waits = m_pManager->Find("*waits");
  ASSERT_NE(waits, nullptr);
  EXPECT_TRUE(waits->IsYieldable());

  TestActor* a = NewActor("caller");
  Run("gScriptManager.Run('listed', this); gScriptManager.Run('listed/waits')", a);
  ASSERT_TRUE(PumpUntil([&] { return !Eval("listedBy").IsVoid() && !Eval("step").IsVoid(); }));
  EXPECT_EQ(EvalText("listedBy"), "caller");
  EXPECT_EQ(EvalFloat("step"), 1.0f) << "runs as a coroutine that sleeps";
  Frame(1.0f);
  EXPECT_EQ(EvalFloat("step"), 2.0f);
}

// The committed demo list and its script, read as the file system serves them.
class DemoScriptTest : public ScriptTest {
 protected:
  void PrepareFiles() override {
    // The list is asked for as Script.xml while the file on disk is script.xml, so it is filed
    // under the name the manager uses.
    m_Files.m_Files["resources/Script.xml"] = ReadDataFile("resources/script.xml");
    m_Files.m_Files["scripts/demo.lua"] = ReadDataFile("scripts/demo.lua");
  }
};

TEST_F(DemoScriptTest, TheDemoScriptRunsByNameAndWritesAnInfoLine) {
  // An unreadable file would arrive as empty text and show up later as a wait that runs out; this
  // stops the test first.
  ASSERT_FALSE(m_Files.m_Files["scripts/demo.lua"].empty());
  Script* demo = m_pManager->Find("demo");
  ASSERT_NE(demo, nullptr);
  ScopedLogThreshold threshold(LOG_INFO);
  ScopedLogCapture log;
  GetScriptHost()->RunScriptByName("demo", nullptr, 0.0f);
  ASSERT_TRUE(PumpUntil([&] { return !Eval("demoRuns").IsVoid(); }));
  EXPECT_EQ(EvalFloat("demoRuns"), 1.0f);
  EXPECT_NEAR(EvalFloat("demoYaw"), 90.0f, 0.01f);
  EXPECT_TRUE(log.Contains("ScriptKernel::Angle usage Angle(yaw, pitch, roll)", LOG_INFO));
  EXPECT_EQ(log.CountContaining("LUA: ", LOG_ERROR), 0u);
}

}  // namespace
}  // namespace CorvaneTest
