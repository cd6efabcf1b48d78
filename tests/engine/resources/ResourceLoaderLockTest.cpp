// The loader's hooks and the managers' locks: a manager asks for loads while
// holding its own lock, so the loader runs onUnload, onDelete and the deletion
// without holding its lock, and a hook may take a manager's lock. (Also built
// under ThreadSanitizer, which reports the lock-order inversion otherwise.)
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/resources/ResourceModelFixture.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

// A resource whose onUnload and onDelete take its manager's lock, as hooks
// that look masters up or take them off a manager's lists do.
class LockingResource : public TestResource {
  CV_CLASS(LockingResource, TestResource)
  CV_TYPE_NAME("LockingResource")
  CV_MASTER(LockingResource)

 public:
  void onUnload() override {
    m_bGotLock = TakeManagerLock();
    TestResource::onUnload();
  }
  bool onDelete() override {
    m_bGotLock = TakeManagerLock();
    return TestResource::onDelete();
  }

  // Set while the hook waits for the manager's lock.
  inline static std::atomic<bool> s_bInHook{false};
  std::atomic<bool> m_bGotLock{false};

 private:
  bool TakeManagerLock() {
    ResourceManager* manager = GetManager();
    if (!manager) return false;
    s_bInHook = true;
#if defined(__SANITIZE_THREAD__)
    // Waiting, as real hooks do: ThreadSanitizer reports the inversion before anything blocks.
    manager->Enter();
    const bool taken = true;
#else
    // Long enough for any machine; the lock is free at once unless the hook runs under the loader's lock.
    const bool taken = manager->TryEnter(10000);
#endif
    if (taken) manager->Leave();
    s_bInHook = false;
    return taken;
  }
};

class LoaderLockTest : public ResourceModelTest {
 protected:
  void SetUp() override {
    ResourceModelTest::SetUp();
    RegisterPlugin<LockingResource>(m_pManager);
    LockingResource::s_bInHook = false;
  }

  // While the main thread runs frames, another thread holds the manager's
  // lock and, once a hook waits for it, asks the loader for a load, as a
  // manager's update does. Answers whether the hook got the lock.
  bool HookTakesTheManagerLockWhileAManagerLoads(LockingResource* hooked, TestResource* other,
                                                 const std::function<void()>& frame) {
    std::atomic<bool> held{false}, done{false};
    std::thread manager([&] {
      ScopedLock hold(*m_pManager);
      held = true;
      while (!LockingResource::s_bInHook.load()) std::this_thread::yield();
      m_pLoader->Load(other, nullptr, 0);
      hold.Release();
      done = true;
    });
    while (!held.load()) std::this_thread::yield();
    frame();
    manager.join();
    return done.load() && hooked->m_bGotLock.load();
  }
};

TEST_F(LoaderLockTest, UnloadHooksRunOutsideTheLoadersLock) {
  Start(1);
  auto* hooked = dynamic_cast<LockingResource*>(m_pManager->GetOrCreate("hooked", "LockingResource"));
  TestResource* other = Make("other");
  ASSERT_NE(hooked, nullptr);
  hooked->Load();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(hooked); }));
  hooked->Unload();
  ASSERT_EQ(hooked->GetLoadingState(), LS_UNLOADING);
  EXPECT_TRUE(HookTakesTheManagerLockWhileAManagerLoads(hooked, other, [&] { m_pLoader->Update(); }));
  EXPECT_EQ(hooked->GetLoadingState(), LS_NONE);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(other); }));
}

TEST_F(LoaderLockTest, DeleteHooksRunOutsideTheLoadersLock) {
  Start(1);
  auto* hooked = dynamic_cast<LockingResource*>(m_pManager->GetOrCreate("hooked", "LockingResource"));
  TestResource* other = Make("other");
  ASSERT_NE(hooked, nullptr);
  hooked->AddRef();  // kept to read its hook's result after the deletion
  m_pManager->Remove(hooked->GetSerial());
  m_pManager->Update();  // the manager lets it go to the loader's delete list
  ASSERT_TRUE(m_pLoader->IsOnDeleteList(hooked));
  EXPECT_TRUE(HookTakesTheManagerLockWhileAManagerLoads(hooked, other, [&] { m_pLoader->Update(); }));
  EXPECT_TRUE(hooked->IsDeleted());
  hooked->Release();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(other); }));
}

// A load asked for while the object's onUnload runs follows the unload, and
// its notification runs once.
TEST_F(LoaderLockTest, ALoadAskedDuringTheUnloadHookFollowsIt) {
  Start(1);
  auto* hooked = dynamic_cast<LockingResource*>(m_pManager->GetOrCreate("hooked", "LockingResource"));
  ASSERT_NE(hooked, nullptr);
  hooked->Load();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(hooked); }));
  hooked->Unload();
  NotifyLog log;
  std::atomic<bool> held{false};
  std::thread manager([&] {
    ScopedLock hold(*m_pManager);
    held = true;
    while (!LockingResource::s_bInHook.load()) std::this_thread::yield();
    m_pLoader->Load(hooked, new RecordingNotify(&log), 7);
    EXPECT_TRUE(m_pLoader->IsPending(hooked));
  });
  while (!held.load()) std::this_thread::yield();
  m_pLoader->Update();
  manager.join();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(hooked) && log.iRuns.load() == 1; }));
  EXPECT_EQ(hooked->m_iOnLoadCalls.load(), 2);
  EXPECT_EQ(log.iLastParam.load(), 7);
}

}  // namespace
