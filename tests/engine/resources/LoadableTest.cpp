// Loadables, masters and instances: binding, dependents, use counts, the
// instance pool and idle unloading.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/resources/ResourceModelFixture.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

class LoadableTest : public ResourceModelTest {
 protected:
  // Loads owner and its child's master and instance.
  TestResourceInstance* LoadedChild(TestOwner* owner, TestResource* master) {
    SetChild(owner, master);
    owner->Load();
    EXPECT_TRUE(PumpUntil([&] { return owner->m_pChild && Loaded(owner->m_pChild) && Loaded(owner); }));
    return owner->m_pChild;
  }
};

TEST_F(LoadableTest, NodeFlagsTellMastersFromInstances) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  SetChild(owner, master);
  EXPECT_EQ(GetNodeFlags(master), NODE_FLAG_LOADABLE | NODE_FLAG_MASTER);
  EXPECT_EQ(GetNodeFlags(owner->m_pChild), NODE_FLAG_LOADABLE | NODE_FLAG_INSTANCE);
  EXPECT_EQ(GetNodeFlags(owner), NODE_FLAG_LOADABLE);
  EXPECT_EQ(GetNodeFlags(m_pManager), 0u);
  // The registered grouping nodes: the entity family took the plain ones' places.
  PluginNode* resourceNode = m_pRoot->GetChild("Resource");
  PluginNode* instanceNode = m_pRoot->GetChild("ResourceInstance");
  ASSERT_NE(dynamic_cast<EntityResource*>(resourceNode), nullptr);
  ASSERT_NE(dynamic_cast<EntityResourceInstance*>(instanceNode), nullptr);
  EXPECT_EQ(GetNodeFlags(resourceNode), NODE_FLAG_LOADABLE | NODE_FLAG_MASTER | NODE_FLAG_ENTITY_RESOURCE);
  EXPECT_EQ(GetNodeFlags(instanceNode), NODE_FLAG_LOADABLE | NODE_FLAG_INSTANCE | NODE_FLAG_ENTITY_RESOURCE);
  EXPECT_TRUE(static_cast<EntityResourceInstance*>(instanceNode)->GetNeedsUpdateFlag());
  EXPECT_EQ(resourceNode->GetNodeKind(), NODE_GROUP);
  EXPECT_EQ(resourceNode->CreateInstance(), resourceNode);
  EXPECT_STREQ(resourceNode->GetClassName(), "ResourceBase");
  EXPECT_STREQ(instanceNode->GetClassName(), "ResourceInstanceBase");
  // Masters of every kind still pass as resources.
  EXPECT_EQ(ptr_cast<Resource>(master), master);
  EXPECT_EQ(ptr_cast<ResourceInstance>(owner->m_pChild), owner->m_pChild);
  EXPECT_EQ(ptr_cast<Resource>(owner->m_pChild), nullptr);
  owner->Delete();
}

TEST_F(LoadableTest, SetInstanceOfAMasterBindsANewInstanceWithoutLoadingForAnUnloadedOwner) {
  Start(1);
  TestResource* master = Make("Textures/Grass");
  TestOwner* owner = MakeOwner();
  SetChild(owner, master);
  TestResourceInstance* instance = owner->m_pChild;
  ASSERT_NE(instance, nullptr);
  EXPECT_NE(static_cast<Scriptable*>(instance), static_cast<Scriptable*>(master));
  EXPECT_EQ(instance->GetMaster(), master);
  EXPECT_EQ(instance->GetOwner(), owner);
  EXPECT_EQ(instance->GetAttributeId(), static_cast<int32_t>(Uid(owner, "Child")));
  EXPECT_STREQ(instance->GetName().c_str(), "Textures/Grass");
  EXPECT_STREQ(instance->GetInstanceManager().c_str(), "TestManager");
  EXPECT_TRUE(instance->IsBound());
  EXPECT_FALSE(instance->IsInUse());
  EXPECT_EQ(master->GetInstanceCount(), 1);
  EXPECT_EQ(master->GetUsers(), 0);
  EXPECT_EQ(owner->GetDependentCount(), 1);
  EXPECT_TRUE(owner->IsPropagatePending());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(master->GetLoadingState(), LS_NONE);
  EXPECT_EQ(instance->GetLoadingState(), LS_NONE);

  // When the owner loads, its instance comes into use, and master and instance load.
  owner->Load();
  EXPECT_TRUE(instance->IsInUse());
  EXPECT_EQ(master->GetUsers(), 1);
  EXPECT_TRUE(m_pManager->IsOnUpdateList(master));
  ASSERT_TRUE(PumpUntil([&] { return Loaded(instance) && Loaded(master); }));
  owner->Delete();
}

TEST_F(LoadableTest, ANewInstanceInALoadedOwnerIsUsedAndLoadedAtOnce) {
  Start(1);
  TestOwner* owner = MakeOwner();
  owner->Load();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(owner); }));
  TestResource* master = Make("a");
  SetChild(owner, master);
  EXPECT_TRUE(owner->m_pChild->IsInUse());
  ASSERT_TRUE(PumpUntil([&] { return Loaded(owner->m_pChild); }));
  EXPECT_TRUE(Loaded(master));
  owner->Delete();
}

TEST_F(LoadableTest, SettingTheHeldInstanceIntoItsOwnSlotLeavesAFreshCopy) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  SetChild(owner, master);
  TestResourceInstance* old = owner->m_pChild;
  old->m_iTag = 42;
  SetChild(owner, old);
  TestResourceInstance* fresh = owner->m_pChild;
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh->m_iTag, 42);
  EXPECT_EQ(fresh->GetMaster(), master);
  EXPECT_EQ(owner->GetDependentCount(), 1);
  EXPECT_EQ(master->GetInstanceCount(), 1) << "the old one was let go, the copy is bound";
  // Copying an instance held elsewhere binds the copy to the same master.
  TestOwner* second = MakeOwner();
  SetChild(second, fresh);
  EXPECT_NE(second->m_pChild, fresh);
  EXPECT_EQ(second->m_pChild->GetMaster(), master);
  EXPECT_EQ(master->GetInstanceCount(), 2);
  owner->Delete();
  second->Delete();
}

TEST_F(LoadableTest, AnObjectThatIsNeitherMasterNorInstanceIsRefused) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  TestOwner* stranger = MakeOwner();
  SetChild(owner, master);
  SetChild(owner, stranger);
  EXPECT_TRUE(m_Log.Contains("Corvane::ILoadable::SetInstance(147)->ERROR: INVALID OBJECT", LOG_ERROR));
  EXPECT_EQ(owner->m_pChild, nullptr) << "the slot was cleared before the refusal";
  EXPECT_EQ(owner->GetDependentCount(), 0);
  owner->Delete();
  stranger->Delete();
}

TEST_F(LoadableTest, ClearingASlotReturnsTheInstanceToItsMastersPool) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  TestResourceInstance* instance = LoadedChild(owner, master);
  const size_t pooledBefore = master->GetPoolCount();
  ASSERT_EQ(master->GetUsers(), 1);
  SetChild(owner, nullptr);
  EXPECT_EQ(owner->m_pChild, nullptr);
  EXPECT_EQ(owner->GetDependentCount(), 0);
  EXPECT_EQ(master->GetUsers(), 0);
  EXPECT_EQ(master->GetInstanceCount(), 0);
  EXPECT_EQ(master->GetPoolCount(), pooledBefore + 1);
  EXPECT_TRUE(instance->IsPooled());
  EXPECT_FALSE(instance->IsBound());
  EXPECT_EQ(instance->GetOwner(), nullptr);
  // The next user takes a pooled, loaded instance at once.
  ASSERT_TRUE(WaitForLoaderIdle());
  TestOwner* next = MakeOwner();
  SetChild(next, master);
  EXPECT_TRUE(next->m_pChild->IsLoaded());
  EXPECT_FALSE(next->m_pChild->IsPooled());
  EXPECT_EQ(master->GetInstanceCount(), 1);
  owner->Delete();
  next->Delete();
}

TEST_F(LoadableTest, DeletingAnInstanceTakesItOutOfItsOwnersSlot) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  SetChild(owner, master);
  TestResourceInstance* instance = owner->m_pChild;
  instance->Delete();
  EXPECT_EQ(owner->m_pChild, nullptr);
  EXPECT_EQ(owner->GetDependentCount(), 0);
  EXPECT_EQ(master->GetInstanceCount(), 0);
  EXPECT_FALSE(m_Log.Contains("Error clearing attribute"));
  owner->Delete();
}

TEST_F(LoadableTest, ASlotWithoutASetterCannotBeClearedAndIsReported) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  // "Raw" has no setter: a dependent filed under it is still let go when deleted.
  ILoadable::SetInstance(owner, &owner->m_pRaw, Uid(owner, "Raw"), 0, master);
  ASSERT_NE(owner->m_pRaw, nullptr);
  owner->m_pRaw->Delete();
  EXPECT_EQ(owner->m_pRaw, nullptr);
  EXPECT_EQ(owner->GetDependentCount(), 0);
  owner->Delete();
}

TEST_F(LoadableTest, UseCountsFollowTheOwners) {
  Start(2);
  TestResource* master = Make("a");
  TestOwner* first = MakeOwner();
  TestOwner* second = MakeOwner();
  LoadedChild(first, master);
  LoadedChild(second, master);
  EXPECT_EQ(master->GetUsers(), 2);
  EXPECT_EQ(master->GetInstanceCount(), 2);
  first->Unload();
  EXPECT_EQ(master->GetUsers(), 1);
  EXPECT_FALSE(first->m_pChild->IsInUse());
  ASSERT_TRUE(PumpUntil([&] { return Unloaded(first) && Unloaded(first->m_pChild); }));
  EXPECT_TRUE(Loaded(master));
  first->Delete();
  EXPECT_EQ(master->GetInstanceCount(), 1);
  second->Delete();
  EXPECT_EQ(master->GetUsers(), 0);
  EXPECT_EQ(master->GetInstanceCount(), 0);
}

TEST_F(LoadableTest, ThePoolGrowsByOnePerUpdateToItsSizeAndTakesBackUpToTwiceIt) {
  Start(2);
  TestResource* master = Make("a");
  master->SetKeepLoaded(true);
  master->Load();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(master); }));
  master->SetKeepLoaded(false);
  ASSERT_TRUE(m_pManager->IsOnUpdateList(master));
  // Each manager update adds at most one instance.
  size_t last = master->GetPoolCount();
  for (int i = 0; i < 10; ++i) {
    m_pManager->Update();
    const size_t now = master->GetPoolCount();
    EXPECT_LE(now, last + 1);
    last = now;
  }
  EXPECT_EQ(master->GetPoolCount(), 4u);
  // Ten owners take four pooled instances and six new ones.
  std::vector<TestOwner*> owners;
  for (int i = 0; i < 10; ++i) {
    owners.push_back(MakeOwner());
    SetChild(owners.back(), master);
  }
  EXPECT_EQ(master->GetPoolCount(), 0u);
  EXPECT_EQ(master->GetInstanceCount(), 10);
  // Released instances return while the pool holds fewer than 8.
  for (TestOwner* owner : owners) SetChild(owner, nullptr);
  EXPECT_EQ(master->GetPoolCount(), 8u);
  EXPECT_EQ(master->GetInstanceCount(), 0);
  for (TestOwner* owner : owners) owner->Delete();
}

// Another thread takes pooled instances at any time: an instance is put in
// the pool only once its load has been asked for, on each way in.
TEST_F(LoadableTest, AnInstanceJoinsThePoolOnlyAfterItsLoadWasAskedFor) {
  Start(2);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  const struct {
    const char* sWay;
    std::function<void()> step;
  } ways[] = {
      {"the fill at the end of the master's load (a loading thread)",
       [&] {
         master->Load();
         ASSERT_TRUE(PumpUntil([&] { return Loaded(master); }));
       }},
      {"the fills of the manager's updates",
       [&] {
         master->SetKeepLoaded(true);
         ASSERT_TRUE(PumpUntil([&] { return master->GetPoolCount() == 4u; }));
         master->SetKeepLoaded(false);
       }},
      {"an instance its owner let go",
       [&] {
         LoadedChild(owner, master);
         SetChild(owner, nullptr);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.sWay);
    const int32_t loads = g_Probe.iPooledLoads.load();
    const int32_t inSight = g_Probe.iPooledLoadsInSight.load();
    way.step();
    EXPECT_GT(g_Probe.iPooledLoads.load(), loads);
    EXPECT_EQ(g_Probe.iPooledLoadsInSight.load(), inSight);
  }
  owner->Delete();
}

// A clock that moves on by a step at every reading: each fill of a pool
// spends the manager's budget.
class SteppingClock : public IResourceClock {
 public:
  explicit SteppingClock(int64_t step) : m_iStep(step) {}
  int64_t GetMicroseconds() override { return m_iNow += m_iStep; }
  float GetFrameSeconds() override { return 0.0f; }

 private:
  int64_t m_iNow = 1000000;
  int64_t m_iStep;
};

// Fills past the manager's budget wait for later updates, first masters
// first; every pool still fills, and a user asking meanwhile gets a loaded
// instance.
TEST_F(LoadableTest, PoolFillsPastTheBudgetWaitForLaterUpdatesInListOrder) {
  Start(2);
  std::vector<TestResource*> masters = {Make("first"), Make("second"), Make("third")};
  for (TestResource* master : masters) {
    master->SetKeepLoaded(true);
    master->Load();
  }
  ASSERT_TRUE(PumpUntil([&] {
    for (TestResource* master : masters)
      if (!Loaded(master)) return false;
    return true;
  }));
  ASSERT_TRUE(WaitForLoaderIdle());
  for (TestResource* master : masters) ASSERT_TRUE(m_pManager->IsOnUpdateList(master));
  // In the order the manager updates them.
  const std::vector<Resource*> order = m_pManager->CopyUpdateList();
  std::sort(masters.begin(), masters.end(), [&](TestResource* a, TestResource* b) {
    return std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b);
  });
  auto pooled = [&] {
    std::vector<size_t> counts;
    for (TestResource* master : masters) counts.push_back(master->GetPoolCount());
    return counts;
  };
  // Taken by users, the pools start empty, however many fills the loading
  // frames already made.
  std::vector<TestOwner*> holders;
  for (TestResource* master : masters)
    for (size_t n = master->GetPoolCount(); n > 0; --n) {
      holders.push_back(MakeOwner());
      SetChild(holders.back(), master);
    }
  const std::vector<size_t> start = pooled();
  ASSERT_EQ(start, std::vector<size_t>(3, 0u));

  // The pooled instances' loads wait meanwhile: no loading thread holds a master busy.
  m_pLoader->SetNumThreads(0);
  SteppingClock clock(m_pManager->GetPoolFillBudget());
  SetResourceClock(&clock);
  const uint64_t deferredBefore = m_pManager->GetDeferredPoolFills();
  // One fill per update: the first master's pool fills before the second's.
  std::vector<size_t> last = start;
  int updates = 0;
  for (; updates < 40 && pooled() != std::vector<size_t>(3, 4u); ++updates) {
    m_pManager->Update();
    const std::vector<size_t> now = pooled();
    size_t grown = 0;
    for (size_t i = 0; i < now.size(); ++i) {
      grown += now[i] - last[i];
      if (now[i] > last[i]) {
        for (size_t j = 0; j < i; ++j) EXPECT_EQ(now[j], 4u) << "master " << i << " filled before master " << j;
      }
    }
    EXPECT_EQ(grown, 1u) << "update " << updates;
    last = now;
  }
  EXPECT_EQ(pooled(), std::vector<size_t>(3, 4u)) << "every pool filled in the end";
  EXPECT_EQ(size_t(updates), 12 - (start[0] + start[1] + start[2]));
  EXPECT_GT(m_pManager->GetDeferredPoolFills(), deferredBefore);

  SetResourceClock(&m_Clock);
  m_pLoader->SetNumThreads(2);

  // An empty pool, its fills still to come: a new user gets an instance that loads.
  for (TestResource* master : masters) master->SetKeepLoaded(false);
  std::vector<TestOwner*> owners;
  for (int i = 0; i < 4; ++i) {
    owners.push_back(MakeOwner());
    SetChild(owners.back(), masters[2]);
  }
  EXPECT_EQ(masters[2]->GetPoolCount(), 0u);
  owners.push_back(MakeOwner());
  TestResourceInstance* child = LoadedChild(owners.back(), masters[2]);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(Loaded(child));
  for (TestOwner* owner : owners) owner->Delete();
  for (TestOwner* holder : holders) holder->Delete();
}

TEST_F(LoadableTest, AMasterWithUsersStaysAndUnloadsOnlyAfterItsIdleDelay) {
  Start(1);
  m_Clock.SetFrameSeconds(1.0f);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  LoadedChild(owner, master);
  for (int i = 0; i < 20; ++i) m_pManager->Update();
  EXPECT_TRUE(Loaded(master)) << "in use";
  EXPECT_EQ(master->GetIdleTime(), 0.0f);
  owner->Unload();
  ASSERT_EQ(master->GetUsers(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Unloaded(owner->m_pChild); }));
  master->SetIdleTime(0.0f);
  // D = 5 s at 1 s per update: the idle time passes D on the seventh update.
  for (int i = 0; i < 6; ++i) m_pManager->Update();
  EXPECT_TRUE(Loaded(master));
  EXPECT_FLOAT_EQ(master->GetIdleTime(), 6.0f);
  m_pManager->Update();
  EXPECT_EQ(master->GetLoadingState(), LS_UNLOADING);
  m_pLoader->Update();
  EXPECT_EQ(master->GetLoadingState(), LS_NONE);
  owner->Delete();
}

TEST_F(LoadableTest, AKeepLoadedMasterNeverUnloadsThroughIdleness) {
  Start(1);
  m_Clock.SetFrameSeconds(1.0f);
  TestResource* master = Make("a");
  master->SetKeepLoaded(true);
  m_pManager->AddToUpdate(master);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(master); }));
  for (int i = 0; i < 30; ++i) Frame();
  EXPECT_TRUE(Loaded(master));
  EXPECT_EQ(master->GetIdleTime(), 0.0f);
  // UnloadUnused spares it as well.
  m_pManager->UnloadUnused();
  EXPECT_TRUE(Loaded(master));
  master->SetKeepLoaded(false);
  m_pManager->UnloadUnused();
  EXPECT_EQ(master->GetLoadingState(), LS_UNLOADING);
}

TEST_F(LoadableTest, AMasterStuckLoadingLeavesTheUpdateListAndRejoinsWhenLoaded) {
  Start(1);
  TestResource* master = Make("a");
  master->m_bGate = true;
  m_pManager->AddToUpdate(master);
  ASSERT_TRUE(PumpUntil([&] { return master->GetLoadingState() == LS_LOADING; }));
  master->SetIdleTime(0.0f);
  m_Clock.SetFrameSeconds(1.0f);
  for (int i = 0; i < 10; ++i) m_pManager->Update();
  EXPECT_TRUE(m_pManager->IsOnUpdateList(master)) << "10 s is not more than 10 s";
  m_pManager->Update();
  EXPECT_FALSE(m_pManager->IsOnUpdateList(master)) << "more than 10 s in an unfinished state";
  EXPECT_EQ(master->GetIdleTime(), 0.0f);
  master->m_bGate = false;
  ASSERT_TRUE(PumpUntil([&] { return Loaded(master); }));
  EXPECT_TRUE(m_pManager->IsOnUpdateList(master));
}

TEST_F(LoadableTest, AnInstanceAskedToLoadWhileItsMasterUnloadsMakesTheMasterReload) {
  m_pManager->SetInstancePoolSize(0);  // a fresh, unloaded instance
  Start(1);
  TestResource* master = Make("a");
  master->Load();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(master); }));
  TestOwner* owner = MakeOwner();
  SetChild(owner, master);
  TestResourceInstance* instance = owner->m_pChild;
  m_pLoader->Unload(master);
  ASSERT_EQ(master->GetLoadingState(), LS_UNLOADING);
  instance->Load();
  EXPECT_TRUE(master->IsReloadRequested());
  EXPECT_EQ(instance->GetLoadingState(), LS_NONE);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(master) && master->m_iOnLoadCalls.load() == 2; }));
  EXPECT_EQ(master->m_iOnUnloadCalls.load(), 1);
  owner->Delete();
}

// A master whose load fails (a damaged file) is tried once: neither its
// instance's checks, nor its users, nor the owner's reload of an unloaded
// dependent ask for it again, and the loader goes idle.
TEST_F(LoadableTest, AFailedMasterIsNotAskedAgainAndItsInstanceEndsQuietly) {
  Start(1);
  m_Clock.SetFrameSeconds(0.05f);
  TestResource* master = Make("broken");
  master->m_bAbandon = true;  // every load of the master is given up
  TestOwner* owner = MakeOwner();
  SetChild(owner, master);
  // The loader is held until the first frame queues the master: before that,
  // the instance's request cycling on the loader counts its checks for a
  // master not yet asked for, and asks for it itself.
  m_pLoader->PauseThreads();
  owner->Load();
  TestResourceInstance* instance = owner->m_pChild;
  Frame();
  ASSERT_EQ(master->GetLoadingState(), LS_QUEUED);
  m_pLoader->ResumeThreads();
  ASSERT_TRUE(PumpUntil([&] { return master->HasLoadFailed() && WaitForLoaderIdle(1); }));
  // Far more frames than the instance's and the owner's reload checks wait.
  for (int i = 0; i < 600; ++i) {
    Frame();
    owner->Update();
    Resource::Touch(master);
    instance->Load();
  }
  // A caller that looked before the failure was set reaches the loader after it.
  m_pLoader->Load(master, nullptr, 0);
  EXPECT_EQ(master->GetLoadingState(), LS_NONE);
  EXPECT_EQ(master->m_iOnLoadCalls.load(), 1);
  EXPECT_EQ(m_pLoader->GetRequestCount(), 0);
  EXPECT_EQ(m_pLoader->GetLoadsRunning(), 0);
  EXPECT_EQ(instance->GetLoadingState(), LS_NONE);
  EXPECT_EQ(master->GetLoadingState(), LS_NONE);
  EXPECT_TRUE(master->HasLoadFailed());
  EXPECT_FALSE(m_Log.Contains("Master never loaded"));
  EXPECT_FALSE(m_Log.Contains("Master unloaded, loading again"));
  owner->Delete();
}

// Asked for explicitly, a failed master loads again, and its instance with it.
TEST_F(LoadableTest, AFailedMasterLoadsAgainWhenAskedExplicitly) {
  for (const char* how : {"Reload", "RetryLoad", "script Load"}) {
    SCOPED_TRACE(how);
    if (!m_bStarted) Start(1);
    TestResource* master = Make(how);
    master->m_bAbandon = true;
    TestOwner* owner = MakeOwner();
    SetChild(owner, master);
    owner->Load();
    TestResourceInstance* instance = owner->m_pChild;
    ASSERT_TRUE(PumpUntil([&] { return master->HasLoadFailed() && WaitForLoaderIdle(1); }));
    master->m_bAbandon = false;
    if (std::string(how) == "Reload") {
      master->Reload();
    } else if (std::string(how) == "RetryLoad") {
      master->RetryLoad();
    } else {
      Variant result;
      master->LoadFN(&result, 0, nullptr);
    }
    ASSERT_TRUE(PumpUntil([&] { owner->Update(); return Loaded(master) && Loaded(instance); }));
    EXPECT_FALSE(master->HasLoadFailed());
    EXPECT_EQ(master->m_iOnLoadCalls.load(), 2);
    owner->Delete();
  }
}

TEST_F(LoadableTest, AnInstanceWithoutAMasterGivesUpAtOnce) {
  Start(1);
  TestResourceInstance* lonely = dynamic_cast<TestResourceInstance*>(GetPluginByName("TestResourceInstance"));
  ASSERT_NE(lonely, nullptr);
  lonely->Load();
  ASSERT_TRUE(WaitForLoaderIdle());
  EXPECT_EQ(lonely->GetLoadingState(), LS_NONE);
  EXPECT_TRUE(m_Log.Contains("Instance has no master: TestResourceInstance", LOG_ERROR));
  lonely->Delete();
}

TEST_F(LoadableTest, DependentsIdleLooksThirtyTwoLevelsDeep) {
  Start(1);
  TestResource* master = Make("a");
  for (int32_t levels : {32, 33}) {
    TestOwner* top = MakeOwner();
    SetChild(top, master);
    TestResourceInstance* at = top->m_pChild;
    for (int32_t i = 1; i < levels; ++i) {
      SetChild(at, master);
      at = at->m_pChild;
    }
    EXPECT_EQ(ILoadable::DependentsIdle(top, 0), levels == 32) << levels;
    top->Delete();
  }
}

TEST_F(LoadableTest, DependentsIdleIsFalseWhileADependentIsPending) {
  Start(0);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  SetChild(owner, master);
  owner->Load();
  EXPECT_TRUE(m_pLoader->IsPending(owner->m_pChild));
  EXPECT_FALSE(ILoadable::DependentsIdle(owner, 0));
  m_pLoader->SetNumThreads(1);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(owner->m_pChild); }));
  EXPECT_TRUE(ILoadable::DependentsIdle(owner, 0));
  owner->Delete();
}

TEST_F(LoadableTest, DependentsAreUpdatedOnlyWhileOneWantsItOrAChangeMustPass) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  TestResourceInstance* child = LoadedChild(owner, master);
  owner->Update();  // passes the last change on
  const int32_t before = child->m_iUpdates.load();
  for (int i = 0; i < 5; ++i) owner->Update();
  EXPECT_EQ(child->m_iUpdates.load(), before) << "nobody wants updates";
  EXPECT_FALSE(ILoadable::NeedsUpdate(owner, false));
  // A grandchild that wants updates makes the whole chain update.
  SetChild(child, master);
  child->m_pChild->SetNeedsUpdate(true);
  ILoadable::MarkChanged(child);
  EXPECT_TRUE(ILoadable::NeedsUpdate(owner, false));
  for (int i = 0; i < 5; ++i) owner->Update();
  EXPECT_GE(child->m_iUpdates.load(), before + 5);
  owner->Delete();
}

TEST_F(LoadableTest, AnUnloadedOwnerReleasesItsDependentsAtItsNextUpdate) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  TestResourceInstance* child = LoadedChild(owner, master);
  ASSERT_TRUE(child->IsInUse());
  // The owner goes back to LS_NONE behind its dependents' back.
  owner->ExchangeState(LS_NONE);
  owner->SetPropagate();
  owner->Update();
  EXPECT_FALSE(child->IsInUse());
  EXPECT_EQ(master->GetUsers(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Unloaded(child); }));
  owner->Delete();
}

TEST_F(LoadableTest, ScriptMethodsAnswerIdsMasterAndOwner) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  SetChild(owner, master);
  TestResourceInstance* instance = owner->m_pChild;
  auto call = [](Scriptable* object, const char* name) {
    Variant result;
    const FunctionInfo* f = FindFunctionInfo(object->GetTypeIndex(), name);
    EXPECT_NE(f, nullptr) << name;
    if (f) (object->*(f->handler))(&result, 0, nullptr);
    return result;
  };
  const Variant masterId = call(master, "GetID");
  const Variant instanceId = call(instance, "GetID");
  EXPECT_EQ(masterId.GetType(), PT_ENUM);
  EXPECT_EQ(masterId.ToInt(), master->GetSerial());
  EXPECT_EQ(instanceId.ToInt(), instance->GetSerial());
  EXPECT_NE(masterId.ToInt(), instanceId.ToInt());
  EXPECT_EQ(call(instance, "GetMaster").ToObject(), master);
  EXPECT_EQ(call(instance, "GetOwner").ToObject(), owner);
  EXPECT_EQ(GetProperty(instance, "InstanceManager").ToStdString(), "TestManager");
  // "Load" loads an unloaded master.
  EXPECT_EQ(call(master, "Load").ToInt(), 0);
  EXPECT_NE(master->GetLoadingState(), LS_NONE);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(master); }));
  EXPECT_TRUE(instance->IsSaveable());
  owner->Delete();
}

}  // namespace
