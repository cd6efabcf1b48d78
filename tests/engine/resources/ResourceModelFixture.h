// Fixtures of the resource-model tests: small concrete resource kinds, an
// owner loadable, test managers, a hand-driven clock, and a plug-in tree with
// the file system, the XML plug-in, the loader and a manager in it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/TestTree.h"
#include "engine/foundation/XML.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceClock.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/ResourcesFixture.h"
#include "platform/os/Os.h"

namespace CorvaneTest {

// Counters shared by every test resource, reset by the fixture.
struct ResourceProbe {
  std::atomic<int32_t> iLoads{0};
  std::atomic<int32_t> iUnloads{0};
  std::atomic<int32_t> iCancels{0};
  // Loads inside onLoad at this moment; it goes up and down, while iMaxRunning keeps the highest
  // value reached.
  std::atomic<int32_t> iRunning{0};
  std::atomic<int32_t> iMaxRunning{0};
  // Loads and unloads are counted when they run on the less usual side: loads on the main thread,
  // unloads away from it.
  std::atomic<int32_t> iLoadsOnMain{0};
  std::atomic<int32_t> iUnloadsOffMain{0};
  std::atomic<int64_t> iUnloadCostUs{0};  // added to the fake clock by every onUnload
  std::atomic<int32_t> iPooledLoads{0};         // instance loads asked for while the pool flag is set
  std::atomic<int32_t> iPooledLoadsInSight{0};  // those whose master's pool already held the instance
  // Guards the two containers below. The counters are atomics and are changed without it.
  std::mutex mutex;
  std::set<uint32_t> threads;
  std::vector<std::string> unloadOrder;

  // The fixture calls this before it registers the loader, so no load can change a counter halfway
  // through the reset.
  void Reset() {
    iLoads = 0;
    iUnloads = 0;
    iCancels = 0;
    iRunning = 0;
    iMaxRunning = 0;
    iLoadsOnMain = 0;
    iUnloadsOffMain = 0;
    iUnloadCostUs = 0;
    iPooledLoads = 0;
    iPooledLoadsInSight = 0;
    std::lock_guard<std::mutex> lock(mutex);
    threads.clear();
    unloadOrder.clear();
  }
};
inline ResourceProbe g_Probe;

// The hand-driven clock: time moves only when a test (or a probe) moves it.
class FakeResourceClock : public Corvane::IResourceClock {
 public:
  // The values are atomic because onUnload can advance the clock on one thread while another reads
  // it.
  int64_t GetMicroseconds() override { return m_iNow.load(); }
  float GetFrameSeconds() override { return m_fFrame.load(); }
  void Advance(int64_t us) { m_iNow.fetch_add(us); }
  void SetFrameSeconds(float s) { m_fFrame.store(s); }

 private:
  // Starts at one second, not at zero, so a time of 0 stays distinct from any time this clock
  // reports unless a test moves it backwards.
  std::atomic<int64_t> m_iNow{1000000};
  std::atomic<float> m_fFrame{0.0f};
};
// Points at the running fixture's clock and is null between tests, so onUnload checks it before
// use.
inline FakeResourceClock* g_pFakeClock = nullptr;

class TestResourceInstance : public Corvane::ResourceInstance {
  CV_CLASS(TestResourceInstance, Corvane::ResourceInstance)
  CV_TYPE_NAME("TestResourceInstance")
  CV_MASTER(TestResourceInstance)

 public:
  void RegisterProperties(const char* typeName) override {
    ResourceInstance::RegisterProperties(typeName);
    // Child goes through its setter, which lets SetInstanceProperty manage the link; Tag is a
    // plain value without one.
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_OBJECT, "Child", CV_OFFSET(m_pChild), 1,
                                                     Corvane::MakeSetter(&TestResourceInstance::SetChildCB)));
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_INT, "Tag", CV_OFFSET(m_iTag), 1));
  }
  void SetChildCB(const Corvane::Variant* value, uint32_t element) {
    SetInstanceProperty("Child", &m_pChild, element, value);
  }
  void Update() override {
    m_iUpdates.fetch_add(1);
    ResourceInstance::Update();
  }
  void SetNeedsUpdate(bool on) { m_bNeedsUpdate = on; }
  // Defined below TestResource, because it needs that class complete to call PoolHolds.
  void Load() override;

  TestResourceInstance* m_pChild = nullptr;
  int32_t m_iTag = 0;
  std::atomic<int32_t> m_iUpdates{0};
};

class TestResource : public Corvane::Resource {
  CV_CLASS(TestResource, Corvane::Resource)
  CV_TYPE_NAME("TestResource")
  CV_MASTER(TestResource)

 public:
  // The base class registers its properties first. The set mixes plain values, a group, a single
  // link and an array, so tests can reach each kind by name.
  void RegisterProperties(const char* typeName) override {
    Resource::RegisterProperties(typeName);
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_STRING, "FileName", CV_OFFSET(m_FileName), 1));
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_INT, "Value", CV_OFFSET(m_iValue), 1));
    RegisterProperty(typeName, Corvane::PropertyInfo::Group("Links"));
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_OBJECT, "Child", CV_OFFSET(m_pChild), 1,
                                                     Corvane::MakeSetter(&TestResource::SetChildCB)));
    // A two-element property: the setter is told which element is meant and fills that slot of the
    // array.
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_OBJECT, "Slots", CV_OFFSET(m_apSlots), 2,
                                                     Corvane::MakeSetter(&TestResource::SetSlotsCB)));
  }
  // Must match the type name of the instance class that TestManager registers, since instances are
  // made by that name.
  const char* GetInstanceTypeName() const override { return "TestResourceInstance"; }
  void SetChildCB(const Corvane::Variant* value, uint32_t element) {
    SetInstanceProperty("Child", &m_pChild, element, value);
  }
  void SetSlotsCB(const Corvane::Variant* value, uint32_t element) {
    // Elements from 2 upwards are ignored, as they would index past the end of the array.
    if (element < 2) SetInstanceProperty("Slots", &m_apSlots[element], element, value);
  }
  // Whether another thread taking from the pool could get instance now.
  bool PoolHolds(const Corvane::ResourceInstance* instance) {
    // The pool is searched under the master's own lock, as other threads may change it. The answer
    // holds for that moment and can be out of date once the lock is released.
    m_lock.Lock();
    const bool held = std::find(m_aPool.begin(), m_aPool.end(), instance) != m_aPool.end();
    m_lock.Unlock();
    return held;
  }
  void ReadUserXML(Corvane::ITiXMLElement* element) override {
    // A missing element and a missing attribute both leave the note empty, so an old note doesn't
    // survive a second read.
    m_sUserXML = element ? element->GetAttributeString("Note", "") : "";
  }

  // A load that tests can steer: it records where it runs, waits at the gate, reads its file if it
  // has one, and then is abandoned, fails or succeeds according to the fields below. The base
  // onLoad is reached on success alone.
  bool onLoad() override {
    // Read before the gate, so a test can hold the load, change the setting and then see from
    // m_iLoadedSetting that the load used the old value.
    const int32_t setting = m_iSetting.load();
    const int32_t running = g_Probe.iRunning.fetch_add(1) + 1;
    int32_t seen = g_Probe.iMaxRunning.load();
    // Raises the maximum without a lock. With running 3 and seen 2 it tries to store 3; if another
    // thread has stored 4 meanwhile, the failed exchange puts 4 into seen and the loop ends.
    while (running > seen && !g_Probe.iMaxRunning.compare_exchange_weak(seen, running)) {
    }
    if (Corvane::ResourceLoader::Get() && Corvane::ResourceLoader::Get()->IsMainThread()) g_Probe.iLoadsOnMain++;
    {
      std::lock_guard<std::mutex> lock(g_Probe.mutex);
      g_Probe.threads.insert(Platform::GetCurrentThreadId());
    }
    while (m_bGate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Counts each call that gets past the gate, including those that then fail, whereas iLoads
    // below counts successes.
    m_iOnLoadCalls.fetch_add(1);
    if (!m_FileName.IsEmpty()) {
      std::string data;
      Corvane::IFileAccess* access = Corvane::GetFileAccess();
      // A size of -1 means that there was no file access or the read failed; an empty file that
      // was read gives 0.
      m_iSize = access && access->ReadWholeFile(m_FileName.c_str(), data) ? static_cast<int32_t>(data.size()) : -1;
    }
    // Lowered before any of the returns below, so a failed or abandoned load doesn't leave the
    // count too high.
    g_Probe.iRunning.fetch_sub(1);
    // Tested before the counted failures, so an abandoned load doesn't use one of them up.
    if (m_bAbandon.load() || setting == 0) {
      AbandonLoad();
      return false;
    }
    // Each failing load takes one off: with 2, the next two loads fail and the third succeeds.
    if (m_iFailLoads.load() > 0) {
      m_iFailLoads.fetch_sub(1);
      return false;
    }
    g_Probe.iLoads.fetch_add(1);
    m_iLoadedSetting.store(setting);
    return Resource::onLoad();
  }
  void onUnload() override {
    if (Corvane::ResourceLoader::Get() && !Corvane::ResourceLoader::Get()->IsMainThread()) g_Probe.iUnloadsOffMain++;
    g_Probe.iUnloads.fetch_add(1);
    m_iOnUnloadCalls.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(g_Probe.mutex);
      // Records names in the order of the unload calls. The lock is needed because unloads may
      // come from more than one thread.
      g_Probe.unloadOrder.push_back(m_Name.c_str());
    }
    // Makes an unload appear to take time: with a cost of 500, each one moves the fake clock on by
    // 500 microseconds. The default cost of 0 leaves it still.
    if (g_pFakeClock) g_pFakeClock->Advance(g_Probe.iUnloadCostUs.load());
    Resource::onUnload();
  }
  void CancelLoadRequest() override {
    g_Probe.iCancels.fetch_add(1);
    Resource::CancelLoadRequest();
  }

  Corvane::String m_FileName;
  int32_t m_iValue = 0;
  TestResourceInstance* m_pChild = nullptr;
  Corvane::ResourceInstance* m_apSlots[2] = {nullptr, nullptr};
  std::string m_sUserXML;
  std::atomic<int32_t> m_iSize{0};
  std::atomic<bool> m_bGate{false};
  std::atomic<bool> m_bAbandon{false};
  // Read as onLoad starts, as a font reads its file name; 0 fails the load for good.
  std::atomic<int32_t> m_iSetting{-1};
  // Stays at -1 until a load succeeds with some other setting, as -1 is also the default setting.
  std::atomic<int32_t> m_iLoadedSetting{-1};
  std::atomic<int32_t> m_iFailLoads{0};
  std::atomic<int32_t> m_iOnLoadCalls{0};
  std::atomic<int32_t> m_iOnUnloadCalls{0};
};

inline void TestResourceInstance::Load() {
  // Checks the order of steps in pooling: an instance flagged as pooled that asks for its load
  // should not yet be visible in its master's pool. The two counters let a test compare all such
  // loads with those already in sight.
  if (IsPooled()) {
    g_Probe.iPooledLoads.fetch_add(1);
    if (TestResource* master = dynamic_cast<TestResource*>(GetMaster()))
      if (master->PoolHolds(this)) g_Probe.iPooledLoadsInSight.fetch_add(1);
  }
  ResourceInstance::Load();
}

// An owner such as an entity: a plain loadable with resource slots.
class TestOwner : public Corvane::ILoadable {
  CV_CLASS(TestOwner, Corvane::ILoadable)
  CV_TYPE_NAME("TestOwner")
  CV_MASTER(TestOwner)

 public:
  void RegisterProperties(const char* typeName) override {
    ILoadable::RegisterProperties(typeName);
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_OBJECT, "Child", CV_OFFSET(m_pChild), 1,
                                                     Corvane::MakeSetter(&TestOwner::SetChildCB)));
    // Has no setter, unlike Child, so a test can compare a bare object slot with a managed one.
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_OBJECT, "Raw", CV_OFFSET(m_pRaw), 1));
  }
  void SetChildCB(const Corvane::Variant* value, uint32_t element) {
    SetInstanceProperty("Child", &m_pChild, element, value);
  }
  // A plain loadable has to pass updates on to the instances in its slots itself.
  void Update() override { UpdateInstances(this); }

  TestResourceInstance* m_pChild = nullptr;
  TestResourceInstance* m_pRaw = nullptr;
};

// A manager whose list name the test chooses.
class TestManager : public Corvane::ResourceManager {
  CV_CLASS(TestManager, Corvane::ResourceManager)
  CV_TYPE_NAME("TestManager")
  CV_SINGLETON()

 public:
  const char* GetClassName() const override { return "TestManagerBase"; }
  void onCreate() override {
    // The master class goes first: GetOrCreate falls back on the first master class when it is
    // given an empty type name.
    Corvane::RegisterPlugin<TestResource>(this);
    Corvane::RegisterPlugin<TestResourceInstance>(this);
  }
  const char* GetListName() const override { return m_sListName.c_str(); }
  // An empty name means that the manager has no list, which is the state each test starts in.
  bool HasResourceList() const override { return !m_sListName.empty(); }

  // Static, so a test can set it before the manager exists. It would carry over into the next test
  // if SetUp didn't clear it.
  inline static std::string m_sListName;
};

// A second family for links across managers and for manager indices.
class OtherResourceInstance : public Corvane::ResourceInstance {
  CV_CLASS(OtherResourceInstance, Corvane::ResourceInstance)
  CV_TYPE_NAME("OtherResourceInstance")
  CV_MASTER(OtherResourceInstance)
};

class OtherResource : public Corvane::Resource {
  CV_CLASS(OtherResource, Corvane::Resource)
  CV_TYPE_NAME("OtherResource")
  CV_MASTER(OtherResource)

 public:
  const char* GetInstanceTypeName() const override { return "OtherResourceInstance"; }
  void Update() override {
    m_iUpdates.fetch_add(1);
    Resource::Update();
  }
  std::atomic<int32_t> m_iUpdates{0};
};

// Derives from the entity manager and not the plain one, so tests with it cover both bases side by
// side.
class OtherManager : public Corvane::EntityResourceManager {
  CV_CLASS(OtherManager, Corvane::EntityResourceManager)
  CV_TYPE_NAME("OtherManager")
  CV_SINGLETON()

 public:
  void onCreate() override {
    Corvane::RegisterPlugin<OtherResource>(this);
    Corvane::RegisterPlugin<OtherResourceInstance>(this);
  }
  const char* GetListName() const override { return m_sListName.c_str(); }
  bool HasResourceList() const override { return !m_sListName.empty(); }

  inline static std::string m_sListName;
};

// Registers no classes of its own; it serves to take up a manager index.
class ThirdManager : public Corvane::ResourceManager {
  CV_CLASS(ThirdManager, Corvane::ResourceManager)
  CV_TYPE_NAME("ThirdManager")
  CV_SINGLETON()
};

// A notification that records where and how often it ran.
struct NotifyLog {
  std::atomic<int32_t> iRuns{0};
  std::atomic<int32_t> iDestroyed{0};
  std::atomic<int32_t> iLastParam{0};
  std::atomic<uint32_t> uThread{0};
};

class RecordingNotify : public Corvane::INotify {
 public:
  explicit RecordingNotify(NotifyLog* log) : m_pLog(log) {}
  // Writes to the log, so the log must outlive the notification.
  ~RecordingNotify() override { m_pLog->iDestroyed.fetch_add(1); }
  void Notify(int32_t param) override {
    m_pLog->iRuns.fetch_add(1);
    m_pLog->iLastParam.store(param);
    m_pLog->uThread.store(Platform::GetCurrentThreadId());
  }

 private:
  NotifyLog* m_pLog;
};

// A tree holding the file system (on a temporary data root), the XML plug-in,
// the loader, the grouping nodes of the resource model and a test manager.
class ResourceModelTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    g_Probe.Reset();
    g_pFakeClock = &m_Clock;
    // The clock and the data root are in place before the plug-ins are registered, so these never
    // see the real ones.
    Corvane::SetResourceClock(&m_Clock);
    Corvane::ResourceManager::ResetGlobalCounters();
    TestManager::m_sListName.clear();
    OtherManager::m_sListName.clear();
    ASSERT_FALSE(m_Temp.Path().empty());
    m_sRoot = m_Temp.Path() + "/base/";
    Corvane::FileSystem::SetRootOverride(m_sRoot.c_str());
    m_pXml = Corvane::RegisterPlugin<Corvane::IXML>(m_pRoot);
    m_pFs = Corvane::RegisterPlugin<Corvane::FileSystem>(m_pRoot);
    m_pLoader = Corvane::RegisterPlugin<Corvane::ResourceLoader>(m_pRoot);
    // The base classes are registered before the concrete manager, whose classes derive from them.
    Corvane::RegisterPlugin<Corvane::ResourceManager>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::Resource>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::ResourceInstance>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::EntityResource>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::EntityResourceInstance>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::EntityResourceManager>(m_pRoot);
    Corvane::RegisterPlugin<TestOwner>(m_pRoot);
    m_pManager = Corvane::RegisterPlugin<TestManager>(m_pRoot);
    ASSERT_NE(m_pLoader, nullptr);
    ASSERT_NE(m_pManager, nullptr);
    // With no pause and no delay, tests don't have to move the fake clock just to get a load
    // going.
    m_pLoader->SetStopPause(0);
    m_pLoader->SetLoadDelay(0);
  }

  void TearDown() override {
    // Taken first, because Shutdown clears m_bStarted. A test may also have shut down by itself,
    // and then Shutdown must not run again.
    const bool ran = m_bStarted || m_bShutDown;
    if (m_bStarted) Shutdown();
    TreeTest::TearDown();
    // Left-over references are looked for only when the tree was started and shut down, and after
    // the base TearDown has had its chance to report them.
    if (ran) {
      EXPECT_FALSE(m_Debug.Contains("Objects still has references")) << m_Debug.All();
    }
    // Done after the base TearDown, since unloads up to that point may still use the clock. It
    // must happen before the fixture goes, as the clock is one of its members.
    Corvane::SetResourceClock(nullptr);
    g_pFakeClock = nullptr;
    Corvane::FileSystem::SetRootOverride(nullptr);
  }

  // Registers more managers before Start.
  template <class T>
  T* AddManager() {
    T* manager = Corvane::RegisterPlugin<T>(m_pRoot);
    // The order of registration is kept, as Start initialises the managers in it and their indices
    // follow.
    m_aExtraManagers.push_back(manager);
    return manager;
  }

  // As the start-up does: registration closes, then Init in order and the
  // all-plug-ins-initialised step.
  void Start(int32_t threads = 1) {
    // Set before the loader's Init. The type matrix is likewise built before any Init, once all
    // classes are registered.
    m_pLoader->SetNumThreads(threads);
    Corvane::BuildTypeMatrix();
    m_pFs->Init();
    m_pXml->Init();
    m_pLoader->Init();
    m_pManager->Init();
    for (Corvane::ResourceManager* manager : m_aExtraManagers) manager->Init();
    // Runs after every manager has had its Init, so this step can count on all of them.
    m_pManager->onAllPluginsInit();
    for (Corvane::ResourceManager* manager : m_aExtraManagers) manager->onAllPluginsInit();
    m_bStarted = true;
  }

  // As the shut-down does: managers before the loader (their priorities).
  void Shutdown() {
    // All managers give up their masters before the loader's own onPreUninit, so the loader is
    // still there to take them onto its delete list.
    for (Corvane::ResourceManager* manager : m_aExtraManagers) manager->onPreUninit();
    m_pManager->onPreUninit();
    m_pLoader->onPreUninit();
    for (Corvane::ResourceManager* manager : m_aExtraManagers) manager->Uninit();
    m_pManager->Uninit();
    m_pXml->Uninit();
    m_pFs->Uninit();
    // The loader finishes last, after the managers and the file system have been uninitialised.
    m_pLoader->onAllPluginsUninit();
    m_bStarted = false;
    m_bShutDown = true;
  }

  // One frame of the main loop.
  void Frame() {
    // The loader goes first, so a master that a manager hands over for deletion in one frame is
    // dealt with by the loader in the next.
    m_pLoader->Update();
    m_pManager->Update();
    for (Corvane::ResourceManager* manager : m_aExtraManagers) manager->Update();
  }

  // Runs frames until done() holds, or gives up after about timeoutMs.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    // Uses real time, not the fake clock, which stands still unless moved and would never reach
    // the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      // A frame is run before the condition is first asked, so a condition that already holds
      // still costs one frame.
      Frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Asked once more, in case the condition came true during the last sleep.
    return done();
  }

  // Waits (without frames) until the loader's queue and threads are idle.
  bool WaitForLoaderIdle(int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      // Both must be zero: a request that has left the queue may still be loading on a thread.
      if (m_pLoader->GetRequestCount() == 0 && m_pLoader->GetLoadsRunning() == 0) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  TestResource* Make(const char* name) {
    // Null when the manager refuses the name or, through the cast, when the result isn't a
    // TestResource.
    return dynamic_cast<TestResource*>(m_pManager->GetOrCreate(name, "TestResource"));
  }
  TestOwner* MakeOwner() { return dynamic_cast<TestOwner*>(Corvane::GetPluginByName("TestOwner")); }
  uint32_t Uid(Corvane::Scriptable* object, const char* property) {
    const Corvane::PropertyInfo* info = object->FindProperty(property);
    // Returns 0 for an unknown property, so a misspelt name doesn't stop the test here.
    return info ? info->uid : 0;
  }
  // Puts object into the owner's "Child" slot through its setter.
  void SetChild(Corvane::Scriptable* owner, Corvane::Scriptable* object) {
    // Goes through the property system by name, so the owner's setter runs and links an instance
    // instead of storing the bare pointer.
    Corvane::SetProperty(Corvane::Variant(object), owner, "Child");
  }
  static bool Loaded(Corvane::ILoadable* l) { return l->GetLoadingState() == Corvane::LS_LOADED; }
  static bool Unloaded(Corvane::ILoadable* l) { return l->GetLoadingState() == Corvane::LS_NONE; }

  // Names are relative to the data root that SetUp gave the file system, so the code under test
  // finds the file by the same name.
  void Put(const std::string& name, const std::string& data) { WriteBytes(m_sRoot + name, data); }
  void MakeDir(const std::string& name) { ::mkdir((m_sRoot + name).c_str(), 0755); }

  Corvane::Test::ScopedLogThreshold m_Threshold{Corvane::LOG_DEBUG};
  Corvane::Test::ScopedLogCapture m_Log;
  DebugOutputCapture m_Debug;
  FakeResourceClock m_Clock;
  TempDir m_Temp;
  std::string m_sRoot;
  Corvane::IXML* m_pXml = nullptr;
  Corvane::FileSystem* m_pFs = nullptr;
  Corvane::ResourceLoader* m_pLoader = nullptr;
  TestManager* m_pManager = nullptr;
  std::vector<Corvane::ResourceManager*> m_aExtraManagers;
  // The two flags tell three states apart: never started, running, and already shut down. TearDown
  // depends on them.
  bool m_bStarted = false;
  bool m_bShutDown = false;
};

}  // namespace CorvaneTest
