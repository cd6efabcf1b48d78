// Resource managers: filing by name and serial, creation by type name, the
// removal queue, update lists and their deferred jobs, script access.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/resources/ResourceModelFixture.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

class ResourceManagerTest : public ResourceModelTest {
 protected:
  // Looks a script function up by the object's type index and runs its handler through the member
  // pointer, with a null argument array when args is empty. An unknown name fails the test but
  // doesn't end it; the caller then gets a default-constructed Variant back.
  Variant Call(Scriptable* object, const char* name, std::vector<Variant> args = {}) {
    Variant result;
    const FunctionInfo* f = FindFunctionInfo(object->GetTypeIndex(), name);
    EXPECT_NE(f, nullptr) << name;
    if (f) (object->*(f->handler))(&result, static_cast<uint32_t>(args.size()), args.empty() ? nullptr : args.data());
    return result;
  }
};

TEST_F(ResourceManagerTest, IsAGroupingNodeWhileConcreteManagersArePlugins) {
  PluginNode* base = m_pRoot->GetChild("ResourceManager");
  PluginNode* entity = m_pRoot->GetChild("EntityResourceManager");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(entity, nullptr);
  EXPECT_EQ(base->GetNodeKind(), NODE_GROUP);
  EXPECT_EQ(entity->GetNodeKind(), NODE_GROUP);
  EXPECT_STREQ(base->GetClassName(), "ResourceManagerBase");
  EXPECT_STREQ(entity->GetClassName(), "EntityResourceManagerBase");
  // The two base managers are registered like this one, yet their nodes come out as groups; the
  // manager derived from them is a plug-in.
  EXPECT_EQ(m_pManager->GetNodeKind(), NODE_PLUGIN);
  EXPECT_EQ(m_pManager->GetInstancePoolSize(), 4u);
  EXPECT_FLOAT_EQ(m_pManager->GetUnloadDelay(), 5.0f);
  // Its classes are its children.
  EXPECT_NE(m_pManager->GetChild("TestResource"), nullptr);
  EXPECT_NE(m_pManager->GetChild("TestResourceInstance"), nullptr);
}

TEST_F(ResourceManagerTest, FindsByExactNameOrByAPartAfterAStar) {
  Start(1);
  TestResource* grass = Make("Textures/Grass");
  TestResource* rock = Make("Textures/Rock");
  EXPECT_EQ(m_pManager->Find("Textures/Grass"), grass);
  EXPECT_EQ(m_pManager->Find("textures/grass"), nullptr) << "names keep their case";
  EXPECT_EQ(m_pManager->Find("Grass"), nullptr);
  EXPECT_EQ(m_pManager->Find("*Rock"), rock);
  // Both names contain "Textures/", so the order of the two Make calls above decides the answer.
  EXPECT_EQ(m_pManager->Find("*Textures/"), grass) << "the first in creation order";
  // A bare star leaves an empty part to look for, which fits every name, so the first master wins
  // again.
  EXPECT_EQ(m_pManager->Find("*"), grass);
  EXPECT_EQ(m_pManager->Find("*rock"), nullptr);
  EXPECT_EQ(m_pManager->Find(nullptr), nullptr);
  EXPECT_EQ(m_pManager->FindById(rock->GetSerial()), rock);
  EXPECT_EQ(m_pManager->FindById(-5), nullptr);
  EXPECT_EQ(grass->GetManager(), m_pManager);
  EXPECT_STREQ(grass->GetName().c_str(), "Textures/Grass");
}

TEST_F(ResourceManagerTest, GetOrCreateReusesAMasterOfTheSameTypeAndReplacesOneOfAnother) {
  TestManager::m_sListName.clear();
  Start(1);
  TestResource* first = Make("a");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m_pManager->GetOrCreate("a", "TestResource"), first);
  EXPECT_EQ(m_pManager->GetOrCreate("a", ""), first) << "the default type is the first master class";
  EXPECT_EQ(m_pManager->GetCount(), 1u);
  // Types the manager does not make, and empty names.
  EXPECT_EQ(m_pManager->GetOrCreate("b", "Texture"), nullptr);
  // This class is registered with the manager too, but as an instance type, and GetOrCreate makes
  // masters.
  EXPECT_EQ(m_pManager->GetOrCreate("b", "TestResourceInstance"), nullptr);
  EXPECT_EQ(m_pManager->GetOrCreate("", "TestResource"), nullptr);
  EXPECT_EQ(m_pManager->GetCount(), 1u);
}

TEST_F(ResourceManagerTest, ANameTakenByAnotherTypeIsRemovedAndMadeAgain) {
  // This has to come before Start, which closes registration. The manager then has two master
  // classes, so one name can be asked for under two types.
  RegisterPlugin<OtherResource>(m_pManager);
  Start(1);
  TestResource* first = Make("a");
  Resource* replaced = m_pManager->GetOrCreate("a", "OtherResource");
  ASSERT_NE(replaced, nullptr);
  // The first master is still alive in the removal queue, so its address can't have been reused
  // and comparing the pointers means something.
  EXPECT_NE(static_cast<Resource*>(first), replaced);
  EXPECT_STREQ(replaced->GetTypeName(), "OtherResource");
  EXPECT_EQ(m_pManager->Find("a"), replaced);
  EXPECT_EQ(m_pManager->GetRemovalQueueSize(), 1u);
  EXPECT_EQ(m_pManager->FindById(first->GetSerial()), first) << "until the next Update";
  // Just the manager's update runs here, not a whole Frame, so the lookups show what the manager
  // does by itself.
  m_pManager->Update();
  EXPECT_EQ(m_pManager->FindById(first->GetSerial()), nullptr);
  EXPECT_EQ(m_pManager->GetCount(), 1u);
}

TEST_F(ResourceManagerTest, RemoveHidesTheNameAtOnceAndDeletesAtTheNextUpdate) {
  Start(1);
  TestResource* r = Make("a");
  const int32_t serial = r->GetSerial();
  // Removal goes by serial. The master can still be found by that serial afterwards, while both
  // forms of name lookup already miss it.
  m_pManager->Remove(serial);
  EXPECT_EQ(m_pManager->Find("a"), nullptr);
  EXPECT_EQ(m_pManager->Find("*a"), nullptr);
  EXPECT_EQ(m_pManager->FindById(serial), r);
  m_pManager->Update();
  EXPECT_EQ(m_pManager->FindById(serial), nullptr);
  // Deletion takes two steps: the manager's update drops the master and puts it on the loader's
  // delete list, and the loader's next update destroys it.
  EXPECT_TRUE(m_pLoader->IsOnDeleteList(r));
  m_pLoader->Update();
  // From here r may dangle. IsAlive gets the pointer without the test dereferencing it.
  EXPECT_FALSE(PluginNode::IsAlive(r));
}

TEST_F(ResourceManagerTest, DeletingAListedMasterGoesThroughTheRemovalQueue) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  // The slot receives an instance of the master and not the master itself, which is why it can be
  // emptied when the master goes.
  SetChild(owner, master);
  master->Delete();
  EXPECT_EQ(m_pManager->Find("a"), nullptr);
  EXPECT_NE(owner->m_pChild, nullptr) << "nothing happens before the manager's update";
  m_pManager->Update();
  EXPECT_EQ(owner->m_pChild, nullptr) << "the master's instances go with it";
  ASSERT_TRUE(PumpUntil([&] { return !PluginNode::IsAlive(master); }));
  // The owner isn't filed with the manager, so the test has to delete it itself.
  owner->Delete();
}

TEST_F(ResourceManagerTest, ManagersAfterTheFirstUpdateTheirMastersOnEveryKthFrame) {
  // The order of these calls fixes the indices: Start initialises the fixture's manager first and
  // then the extra ones as they were added, giving 1, 2 and 3.
  AddManager<ThirdManager>();
  OtherManager* other = AddManager<OtherManager>();
  Start(1);
  EXPECT_EQ(m_pManager->GetManagerIndex(), 1);
  EXPECT_EQ(m_aExtraManagers[0]->GetManagerIndex(), 2);
  EXPECT_EQ(other->GetManagerIndex(), 3);
  OtherResource* third = dynamic_cast<OtherResource*>(other->GetOrCreate("x", "OtherResource"));
  ASSERT_NE(third, nullptr);
  // Nothing uses this master, so without the flag it could be unloaded while its updates are being
  // counted.
  third->SetKeepLoaded(true);
  other->AddToUpdate(third);
  // The manager skips a frame's updates while its loader holds it: count
  // once the master's load has ended.
  ASSERT_TRUE(PumpUntil([&] { return Loaded(third); }));
  ASSERT_TRUE(WaitForLoaderIdle());
  std::vector<uint32_t> frames, expected;
  for (int i = 0; i < 12; ++i) {
    const int32_t before = third->m_iUpdates.load();
    Frame();
    const uint32_t frame = ResourceManager::GetFrameCounter();
    if (third->m_iUpdates.load() != before) frames.push_back(frame);
    // Built from the same counter value as the list of real updates, because the number of frames
    // pumped above varies. Twelve frames in a row hold four multiples of 3 wherever they start: 7
    // to 18, for example, has 9, 12, 15 and 18.
    if (frame % 3 == 0) expected.push_back(frame);
  }
  EXPECT_EQ(expected.size(), 4u);
  EXPECT_EQ(frames, expected);
}

TEST_F(ResourceManagerTest, AddToUpdateWithABusyManagerDefersToAJob) {
  // Registered before Start closes registration. The deferred addition is queued here, and the
  // test reads the pending count from it.
  JobManager* jobs = RegisterPlugin<JobManager>(m_pRoot);
  ASSERT_NE(jobs, nullptr);
  Start(1);
  TestResource* r = Make("a");
  r->SetKeepLoaded(true);  // stays loaded once loaded
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  // A second thread takes the manager's lock and keeps it until told to let go, so the load below
  // finds the manager busy.
  std::thread holder([&] {
    m_pManager->Enter();
    held = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_pManager->Leave();
  });
  while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // No frames are run while the lock is held, since Frame would call the manager's Update on this
  // thread. The load is waited for through the loader alone.
  r->Load();
  ASSERT_TRUE(WaitForLoaderIdle());
  ASSERT_TRUE(Loaded(r));
  // Its onLoad could not take the lock: a job waits to add it.
  EXPECT_GE(jobs->GetPending(0), 1);
  // The order matters: the holder leaves its loop only after this flag is set, so joining first
  // would hang. Once it has joined, the lock is free and the waiting job can finish.
  release = true;
  holder.join();
  jobs->WaitForGroup(255);
  EXPECT_TRUE(m_pManager->IsOnUpdateList(r));
}

TEST_F(ResourceManagerTest, ADeferredJobGivesWayToAnyLaterRequest) {
  Start(1);
  TestResource* r = Make("a");
  // Putting a master on the update list is enough to get it loaded; the test makes no Load call of
  // its own.
  m_pManager->AddToUpdate(r);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(r); }));
  m_pLoader->Unload(r);
  // The master has to be still unloading and still listed, because the removal job below acts on
  // just that combination.
  ASSERT_EQ(r->GetLoadingState(), LS_UNLOADING);
  ASSERT_TRUE(m_pManager->IsOnUpdateList(r));
  // A removal job whose request was overtaken does nothing.
  const int32_t stale = r->GetUpdateSequence();
  // Moves the master's sequence on, as a newer request would, so the number saved above no longer
  // matches.
  r->NextUpdateSequence();
  // The jobs are run directly on the test's thread, so this test needs no job manager and no
  // waiting.
  ResourceManagerTasks::RemoveFromUpdateJob(r, stale).Run();
  EXPECT_TRUE(m_pManager->IsOnUpdateList(r));
  // The current one removes an unused, unloading master.
  ResourceManagerTasks::RemoveFromUpdateJob(r, r->GetUpdateSequence()).Run();
  EXPECT_FALSE(m_pManager->IsOnUpdateList(r));
  // An addition job skips a master that is unloading, and a stale one anything.
  ResourceManagerTasks::AddToUpdateJob(r, r->GetUpdateSequence()).Run();
  EXPECT_FALSE(m_pManager->IsOnUpdateList(r));
  // Brings the master back from unloading. Its state is checked straight afterwards with no frame
  // in between, so the load must be complete when this call returns.
  m_pLoader->Load(r, nullptr, 0);
  ASSERT_TRUE(Loaded(r));
  ResourceManagerTasks::AddToUpdateJob(r, r->GetUpdateSequence() - 1).Run();
  EXPECT_FALSE(m_pManager->IsOnUpdateList(r));
  ResourceManagerTasks::AddToUpdateJob(r, r->GetUpdateSequence()).Run();
  EXPECT_TRUE(m_pManager->IsOnUpdateList(r));
  // A job holds one reference to its master from construction to destruction, so the master can't
  // go away while the job waits. The job below is never run, so its sequence number doesn't
  // matter.
  const int32_t refs = r->GetRefCount();
  { ResourceManagerTasks::AddToUpdateJob hold(r, 0); EXPECT_EQ(r->GetRefCount(), refs + 1); }
  EXPECT_EQ(r->GetRefCount(), refs);
}

TEST_F(ResourceManagerTest, ScriptMethodsFindCountAndIndexTheMasters) {
  Start(1);
  TestResource* a = Make("alpha");
  TestResource* b = Make("beta");
  EXPECT_EQ(Call(m_pManager, "Find", {Variant("beta")}).ToObject(), b);
  EXPECT_EQ(Call(m_pManager, "Find", {Variant("*lph")}).ToObject(), a);
  // The same script function takes a string as a name and an integer as a serial.
  EXPECT_EQ(Call(m_pManager, "Find", {Variant(a->GetSerial())}).ToObject(), a);
  const Variant none = Call(m_pManager, "Find");
  // Without an argument the result is the integer 0 and not a void value.
  EXPECT_EQ(none.GetType(), PT_INT);
  EXPECT_EQ(none.ToInt(), 0);
  const Variant count = Call(m_pManager, "GetCount");
  EXPECT_EQ(count.GetType(), PT_ENUM);
  EXPECT_EQ(count.ToInt(), 2);
  // Indices count from zero in creation order: 0 is alpha, 1 is beta, and 2 is already one past
  // the end.
  EXPECT_EQ(Call(m_pManager, "GetResource", {Variant(int32_t(1))}).ToObject(), b);
  EXPECT_EQ(Call(m_pManager, "GetResource", {Variant(int32_t(2))}).ToObject(), nullptr);
  EXPECT_EQ(Call(m_pManager, "GetResource", {Variant(int32_t(-1))}).ToObject(), nullptr);
  EXPECT_EQ(Call(m_pManager, "GetResource").ToObject(), nullptr);
  EXPECT_EQ(Call(m_pManager, "List", {Variant("x")}).ToInt(), 0);
}

TEST_F(ResourceManagerTest, MastersAreTheManagersDynamicProperties) {
  Start(1);
  TestResource* a = Make("alpha");
  EXPECT_TRUE(m_pManager->HasDynamicProperties());
  const PropertyInfo byName = m_pManager->FindDynamicProperty("*lph");
  EXPECT_EQ(byName.uid, static_cast<uint32_t>(a->GetSerial()));
  // A lookup by name returns the text that was asked for, star included, while the uid tells which
  // master matched. The lookup by uid below gives the real name.
  EXPECT_EQ(byName.name, "*lph");
  EXPECT_EQ(byName.count, 1u);
  EXPECT_EQ(byName.type, PT_OBJECT);
  const PropertyInfo byId = m_pManager->GetDynamicProperty(static_cast<uint32_t>(a->GetSerial()));
  EXPECT_EQ(byId.name, "alpha");
  EXPECT_EQ(byId.type, PT_OBJECT);
  EXPECT_EQ(m_pManager->GetDynamicValue(static_cast<uint32_t>(a->GetSerial()), 0).ToObject(), a);
  EXPECT_TRUE(m_pManager->GetDynamicValue(999999, 0).IsVoid());
  EXPECT_EQ(m_pManager->FindDynamicProperty("nothing").type, PT_NONE);
  EXPECT_EQ(m_pManager->GetDynamicProperty(999999).count, 0u);
}

TEST_F(ResourceManagerTest, ReloadAllReloadsTheMastersOnTheUpdateList) {
  Start(2);
  TestResource* a = Make("a");
  TestResource* b = Make("b");
  // Never put on the update list, so it is neither loaded at first nor touched by ReloadAll; its
  // count stays at 0.
  TestResource* idle = Make("idle");
  m_pManager->AddToUpdate(a);
  m_pManager->AddToUpdate(b);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(a) && Loaded(b); }));
  m_pManager->ReloadAll();
  // Two calls each: the first load and the reload.
  ASSERT_TRUE(PumpUntil([&] { return a->m_iOnLoadCalls.load() == 2 && b->m_iOnLoadCalls.load() == 2; }));
  EXPECT_EQ(idle->m_iOnLoadCalls.load(), 0);
}

TEST_F(ResourceManagerTest, PreUninitDeletesEveryMasterEvenKeptLoadedOnes) {
  Start(1);
  TestResource* kept = Make("kept");
  kept->SetKeepLoaded(true);
  m_pManager->AddToUpdate(kept);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(kept); }));
  Make("plain");
  EXPECT_FALSE(m_pManager->IsEmpty());
  m_pManager->onPreUninit();
  EXPECT_TRUE(m_pManager->IsEmpty());
  // The flag has to be cleared as well, or the master would go on asking to stay loaded during
  // shut-down.
  EXPECT_FALSE(kept->IsKeepLoaded());
  EXPECT_TRUE(m_pLoader->IsOnDeleteList(kept));
  EXPECT_TRUE(m_pManager->CopyUpdateList().empty());
  // Runs onPreUninit a second time, now on an empty manager. It is called here and not left to
  // TearDown so that the log can be checked afterwards.
  Shutdown();
  EXPECT_FALSE(m_Log.Contains("Leaks detected"));
}

}  // namespace
