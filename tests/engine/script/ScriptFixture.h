// A plug-in tree with the XML plug-in, the resource loader (one loading
// thread), the script manager, the kernel, an application (for the main
// thread and the frame step) and reflected test classes of every property
// kind, plus an in-memory data folder.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/foundation/Application.h"
#include "engine/foundation/FileAccess.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/XML.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "support/MemoryFileAccess.h"

namespace CorvaneTest {

using namespace Corvane;

// Reflected object with one property of every kind, arrays and methods.
class TestActor : public PluginNode {
  CV_CLASS(TestActor, PluginNode)
  CV_TYPE_NAME("TestActor")
  CV_MASTER(TestActor)

 public:
  enum { MODE_IDLE = 0, MODE_RUN = 2 };

  // Each entry ties a name scripts use to a member by its offset, or to a handler. The base call
  // comes first and files the inherited entries under the same typeName.
  void RegisterProperties(const char* typeName) override {
    PluginNode::RegisterProperties(typeName);
    RegisterProperty(typeName, PropertyInfo(PT_INT, "Health", CV_OFFSET(m_iHealth), 1));
    RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Alive", CV_OFFSET(m_bAlive), 1));
    RegisterProperty(typeName,
                     PropertyInfo(PT_FLOAT, "Speed", CV_OFFSET(m_fSpeed), 1, MakeSetter(&TestActor::SetSpeedCB)));
    RegisterProperty(typeName, PropertyInfo(PT_STRING, "Label", CV_OFFSET(m_Label), 1));
    RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Mode", CV_OFFSET(m_iMode), 1));
    RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Target", CV_OFFSET(m_pTarget), 1));
    RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "Uv", CV_OFFSET(m_Uv), 1));
    RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Pos", CV_OFFSET(m_Pos), 1, MakeSetter(&TestActor::SetPosCB)));
    RegisterProperty(typeName, PropertyInfo(PT_VECTOR4, "Colour", CV_OFFSET(m_Colour), 1));
    RegisterProperty(typeName, PropertyInfo(PT_QUATERNION, "Rot", CV_OFFSET(m_Rot), 1));
    RegisterProperty(typeName, PropertyInfo(PT_STRUCT, "Data", CV_OFFSET(m_Data), 1));
    // The last number is the element count and has to match the member's array size, 4 for
    // m_aScores and 2 for m_aPoints, because the offset gives just the start.
    RegisterProperty(typeName, PropertyInfo(PT_INT, "Scores", CV_OFFSET(m_aScores), 4));
    RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Points", CV_OFFSET(m_aPoints), 2));
    // Tint and Colour share m_Colour, so one value can be read as either kind and a write through
    // one name shows in the other.
    RegisterProperty(typeName, PropertyInfo(PT_COLOR, "Tint", CV_OFFSET(m_Colour), 1));
    RegisterFunction(typeName, FunctionInfo("(INT, INT)", "Add", "INT", 2, MakeHandler(&TestActor::AddFN)));
    RegisterFunction(typeName,
                     FunctionInfo("(INT, FLOAT, STRING)", "Kinds", "STRING", 3, MakeHandler(&TestActor::KindsFN)));
    RegisterFunction(typeName, FunctionInfo("()", "MinusOne", "INT", 0, MakeHandler(&TestActor::MinusOneFN)));
    RegisterFunction(typeName, FunctionInfo("(INT)", "MakeList", "VOID", 1, MakeHandler(&TestActor::MakeListFN)));
    RegisterFunction(typeName, FunctionInfo("(OBJECT)", "Echo", "OBJECT", 1, MakeHandler(&TestActor::EchoFN)));
    RegisterFunction(typeName, FunctionInfo("(VECTOR3)", "Length", "FLOAT", 1, MakeHandler(&TestActor::LengthFN)));
    RegisterFunction(typeName, FunctionInfo("(STRING)", "Nested", "VOID", 1, MakeHandler(&TestActor::NestedFN)));
    RegisterFunction(typeName, FunctionInfo("()", "Destroy", "VOID", 0, MakeHandler(&TestActor::DestroyFN)));
  }

  // A registered setter has to store the value itself. The counter lets a test tell that a write
  // came through here and not straight into the member.
  void SetSpeedCB(const Variant* value, uint32_t element) {
    ++m_iSpeedSets;
    m_fSpeed = value->ToFloat();
  }
  void SetPosCB(const Variant* value, uint32_t element) {
    ++m_iPosSets;
    value->ToVector3(m_Pos);
  }

  // Answers the sum, so 2 and 3 give 5. With fewer than two arguments it answers -100 instead of
  // reading past argv, and m_iLastArgc tells how many came.
  Variant* AddFN(Variant* result, uint32_t argc, Variant* argv) {
    m_iLastArgc = argc;
    *result = Variant(argc >= 2 ? argv[0].ToInt() + argv[1].ToInt() : -100);
    return result;
  }
  // The kinds of the arguments as they arrived, e.g. "1,3,4".
  Variant* KindsFN(Variant* result, uint32_t argc, Variant* argv) {
    m_iLastArgc = argc;
    std::string kinds;
    for (uint32_t i = 0; i < argc; ++i) kinds += (i ? "," : "") + std::to_string(argv[i].GetType());
    *result = Variant(kinds.c_str());
    return result;
  }
  Variant* MinusOneFN(Variant* result, uint32_t argc, Variant* argv) {
    *result = Variant(int32_t(-1));
    return result;
  }
  // MakeList(3) gives an array of 10, 20, 30. Without an argument, or with zero or less, the loop
  // adds nothing and CreateArray is called with a count of 0.
  Variant* MakeListFN(Variant* result, uint32_t argc, Variant* argv) {
    const int32_t n = argc ? argv[0].ToInt() : 0;
    std::vector<Variant> values;
    for (int32_t i = 0; i < n; ++i) values.push_back(Variant(static_cast<int32_t>((i + 1) * 10)));
    *result = ScriptManager::Get()->CreateArray(static_cast<uint32_t>(values.size()), values.data());
    return result;
  }
  Variant* EchoFN(Variant* result, uint32_t argc, Variant* argv) {
    *result = argc ? argv[0] : Variant();
    return result;
  }
  // This is the sum of the components, not the geometric length: the default m_Pos of 1, 2, 3
  // gives 6. The kind is noted before conversion, so a test can see what the binding passed.
  Variant* LengthFN(Variant* result, uint32_t argc, Variant* argv) {
    m_LastArgType = argc ? argv[0].GetType() : -1;
    const Vector3 v = argc ? argv[0].ToVector3() : Vector3();
    *result = Variant(v.x + v.y + v.z);
    return result;
  }

  // Runs a text at once with this object as `this`, inside the calling script.
  Variant* NestedFN(Variant* result, uint32_t argc, Variant* argv) {
    // The temporary string lives until the call returns, so the pointer stays valid for the whole
    // nested run.
    if (argc) ScriptManager::Get()->ExecuteString(argv[0].ToStdString().c_str(), this);
    return result;
  }
  Variant* DestroyFN(Variant* result, uint32_t argc, Variant* argv) {
    // The object deletes itself in the middle of its own method, so nothing after this may touch a
    // member.
    Delete();
    return result;
  }

  int32_t m_iHealth = 100;
  bool m_bAlive = true;
  float m_fSpeed = 1.5f;
  String m_Label = "actor";
  int32_t m_iMode = MODE_IDLE;
  PluginNode* m_pTarget = nullptr;
  Vector2 m_Uv{0.25f, 0.75f};
  Vector3 m_Pos{1, 2, 3};
  Vector4 m_Colour{0.1f, 0.2f, 0.3f, 0.4f};
  Quaternion m_Rot{0, 0, 0, 1};
  Struct m_Data;
  int32_t m_aScores[4] = {10, 20, 30, 40};
  Vector3 m_aPoints[2] = {{1, 1, 1}, {2, 2, 2}};
  int32_t m_iSpeedSets = 0;
  int32_t m_iPosSets = 0;
  uint32_t m_iLastArgc = 0;
  // -1 means that LengthFN has not run, or ran without an argument.
  int32_t m_LastArgType = -1;
};

// An object with dynamic properties: "Extra" (FLOAT) and "Slots" (INT[3]).
class TestDynamic : public PluginNode {
  CV_CLASS(TestDynamic, PluginNode)
  CV_TYPE_NAME("TestDynamic")
  CV_MASTER(TestDynamic)

 public:
  static constexpr uint32_t EXTRA_ID = 900001;
  static constexpr uint32_t SLOTS_ID = 900002;

  bool HasDynamicProperties() const override { return true; }
  // A record carries the id as its uid, and the value methods below compare against the same ids,
  // so finding by name and reading by id meet here. An unknown id gives a default PropertyInfo.
  PropertyInfo GetDynamicProperty(uint32_t id) override {
    if (id == EXTRA_ID) return Record(PT_FLOAT, "Extra", EXTRA_ID, 1);
    if (id == SLOTS_ID) return Record(PT_INT, "Slots", SLOTS_ID, 3);
    return PropertyInfo();
  }
  PropertyInfo FindDynamicProperty(const char* name) override {
    if (std::string(name) == "Extra") return GetDynamicProperty(EXTRA_ID);
    if (std::string(name) == "Slots") return GetDynamicProperty(SLOTS_ID);
    return PropertyInfo();
  }
  // Slots has elements 0 to 2; element 3 or an unknown id gives a void Variant. Extra ignores the
  // element.
  Variant GetDynamicValue(uint32_t id, uint32_t element) override {
    if (id == EXTRA_ID) return Variant(m_fExtra);
    if (id == SLOTS_ID && element < 3) return Variant(m_aSlots[element]);
    return Variant();
  }
  // A write to a slot beyond 2 or to an unknown id is dropped without a report.
  void SetDynamicValue(uint32_t id, uint32_t element, const Variant& value) override {
    if (id == EXTRA_ID) m_fExtra = value.ToFloat();
    if (id == SLOTS_ID && element < 3) m_aSlots[element] = value.ToInt();
  }

  float m_fExtra = 2.5f;
  int32_t m_aSlots[3] = {7, 8, 9};

 private:
  static PropertyInfo Record(int32_t type, const char* name, uint32_t id, uint32_t count) {
    PropertyInfo info;
    info.uid = id;
    info.name = name;
    info.type = type;
    info.count = count;
    // The size of one element: for Slots that of a single INT, though count is 3.
    info.size = GetPropertyTypeSize(type);
    return info;
  }
};

// A singleton with script members: published as gTestService.
class TestService : public PluginNode {
  CV_CLASS(TestService, PluginNode)
  CV_TYPE_NAME("TestService")
  CV_SINGLETON()

 public:
  const char* GetClassName() const override { return "TestServiceClass"; }
  void RegisterProperties(const char* typeName) override {
    PluginNode::RegisterProperties(typeName);
    RegisterProperty(typeName, PropertyInfo(PT_INT, "Level", CV_OFFSET(m_iLevel), 1));
    RegisterFunction(typeName, FunctionInfo("()", "Ping", "INT", 0, MakeHandler(&TestService::PingFN)));
  }
  Variant* PingFN(Variant* result, uint32_t argc, Variant* argv) {
    *result = Variant(int32_t(42));
    return result;
  }
  int32_t m_iLevel = 3;
};

// The data folder in memory; records the names asked for.
using MemoryFiles = Corvane::Test::MemoryFileAccess;

// SetUp builds the tree, a test drives it with Run, Eval and Frame, and TearDown takes it apart
// again. Derived fixtures change the setup through the virtual methods, which SetUp calls at fixed
// points, so they may use only what has been built by then.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Types and counters are global and would otherwise carry over from the test before.
    ResetTypeRegistry();
    ResourceManager::ResetGlobalCounters();
    m_pRoot = new Plugins();
    // The files have to be in place before Init, which reads the script list.
    SetFileAccess(&m_Files);
    PrepareFiles();
    RegisterPlugin<IXML>(m_pRoot);
    if (WithLoader()) {
      m_pLoader = RegisterPlugin<ResourceLoader>(m_pRoot);
      m_pLoader->SetStopPause(0);
      m_pLoader->SetLoadDelay(0);
      m_pLoader->SetNumThreads(LoadingThreads());
    }
    RegisterPlugin<Application>(m_pRoot);
    RegisterPlugin<ScriptManager>(m_pRoot);
    RegisterPlugin<ScriptKernel>(m_pRoot);
    m_pManager = RegisterPlugin<ScriptManagerLUA>(m_pRoot);
    RegisterPlugin<TestActor>(m_pRoot);
    RegisterPlugin<TestDynamic>(m_pRoot);
    m_pService = RegisterPlugin<TestService>(m_pRoot);
    RegisterExtra();
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    {
      // Without a script list the resource manager reports it, once.
      Corvane::Test::ScopedLogCapture log;
      m_pRoot->Init();
      const bool listed = m_Files.m_Files.count("resources/Script.xml") != 0;
      size_t errors = 0;
      // The comparison adds 1 for each line at error level or above. Checking this total beside
      // the text below means that no other error can slip through Init.
      for (const Corvane::Test::CapturedLogLine& line : log.Lines()) errors += line.iLevel >= LOG_ERROR;
      EXPECT_EQ(errors, listed ? 0u : 1u);
      EXPECT_EQ(log.CountContaining("Could not read XML document resources/Script.xml", LOG_ERROR), listed ? 0u : 1u);
    }
    if (BindGlobals()) m_pManager->onAllPluginsInit();
    m_pKernel = ScriptKernel::Get();
    m_Files.m_aAsked.clear();  // the script list read at Init
  }

  // Whether the global table is bound to the kernel (onAllPluginsInit).
  virtual bool BindGlobals() const { return true; }
  virtual int32_t LoadingThreads() const { return 1; }
  // Tools and some tests run without a resource loader.
  virtual bool WithLoader() const { return true; }
  // Files the tree needs at Init (the script list).
  virtual void PrepareFiles() {}
  // More classes, registered before registration closes.
  virtual void RegisterExtra() {}

  void TearDown() override {
    // A test may have destroyed an object already, so IsAlive is asked first; calling IsDeleted on
    // a freed pointer would be invalid.
    for (PluginNode* object : m_aObjects)
      if (PluginNode::IsAlive(object) && !object->IsDeleted()) object->Delete();
    {
      // The capture spans the shutdown, so a report of references still held fails the very test
      // that left them behind.
      Corvane::Test::ScopedDebugOutputCapture debug;
      m_pRoot->onPreUninit();
      m_pRoot->Uninit();
      m_pRoot->onAllPluginsUninit();
      m_pRoot->Delete();
      EXPECT_FALSE(debug.Contains("Objects still has references")) << debug.All();
    }
    // m_Files dies with the fixture, so the global pointer to it has to be cleared first.
    SetFileAccess(nullptr);
  }

  // The actor is remembered for deletion in TearDown; objects a test gets elsewhere must be added
  // to m_aObjects by the test.
  TestActor* NewActor(const char* name = "actor") {
    TestActor* actor = GetPlugin<TestActor>();
    actor->SetName(name);
    m_aObjects.push_back(actor);
    return actor;
  }

  // Runs a text at once with the given context.
  void Run(const std::string& text, PluginNode* context = nullptr) { m_pManager->ExecuteString(text.c_str(), context); }

  Variant Eval(const std::string& expression, PluginNode* context = nullptr) {
    return m_pManager->Evaluate(expression.c_str(), context);
  }
  float EvalFloat(const std::string& expression, PluginNode* context = nullptr) {
    return Eval(expression, context).ToFloat();
  }
  std::string EvalText(const std::string& expression, PluginNode* context = nullptr) {
    return Eval(expression, context).ToStdString();
  }

  // One frame of dt seconds: the loader's Update, then the manager's.
  void Frame(float dt) {
    // Seconds become whole microseconds; the added 0.5 rounds instead of truncating, so 0.25 s
    // gives 250000.
    Application::Get()->GetTimer()->SetDeltaForTest(static_cast<int64_t>(dt * 1e6f + 0.5f));
    // The loader goes first so that scripts whose load has ended can be started before the
    // manager's step of the same frame.
    if (m_pLoader) m_pLoader->Update();
    m_pManager->Update();
  }

  // Waits (without frames) until the loader's queue and threads are idle.
  bool WaitForLoaderIdle(int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      // Both counts have to be zero, since a load already running need no longer be in the queue.
      // Without a loader there is nothing to wait for.
      if (!m_pLoader || (m_pLoader->GetRequestCount() == 0 && m_pLoader->GetLoadsRunning() == 0)) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  // Frames of 0 s until done() holds, or false after about timeoutMs.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      // One frame runs before the first check, even if done() already holds. Frames of 0 s leave
      // script delays and sleeps where they are.
      Frame(0.0f);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }

  // Loads a script through the loader and runs frames until it is loaded.
  bool LoadNow(Script* script) {
    script->Load();
    return PumpUntil([script] { return script->IsLoaded(); });
  }

  // TearDown deletes the root alone; the pointers below are plug-ins registered in it and must not
  // be used afterwards.
  Plugins* m_pRoot = nullptr;
  ResourceLoader* m_pLoader = nullptr;
  ScriptManagerLUA* m_pManager = nullptr;
  ScriptKernel* m_pKernel = nullptr;
  TestService* m_pService = nullptr;
  MemoryFiles m_Files;
  std::vector<PluginNode*> m_aObjects;
};

}  // namespace CorvaneTest
