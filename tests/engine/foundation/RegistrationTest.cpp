#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "TestTree.h"
#include "host/Waits.h"

using namespace Corvane;
using CorvaneTest::TreeTest;

namespace {

int g_iManagerDestroyed = 0;
int g_iItemDestroyed = 0;

class Item : public PluginNode {
  CV_CLASS(Item, PluginNode)
  CV_TYPE_NAME("Item")
  CV_MASTER(Item)
 public:
  ~Item() override { ++g_iItemDestroyed; }
};

class BetterItem : public Item {
  CV_CLASS(BetterItem, Item)
  CV_MASTER(BetterItem)
};

class ItemInstance : public PluginNode {
  CV_CLASS(ItemInstance, PluginNode)
  CV_TYPE_NAME("ItemInstance")
  CV_MASTER(ItemInstance)
};

class Manager : public PluginNode {
  CV_CLASS(Manager, PluginNode)
  CV_TYPE_NAME("Manager")
  CV_SINGLETON()
 public:
  ~Manager() override { ++g_iManagerDestroyed; }
  void onCreate() override {
    RegisterPlugin<Item>(this);
    RegisterPlugin<ItemInstance>(this);
  }
};

// Replaces the manager and, through its onCreate, the adopted Item.
class BetterManager : public Manager {
  CV_CLASS(BetterManager, Manager)
 public:
  void onCreate() override { RegisterPlugin<BetterItem>(this); }
};

class Deep : public PluginNode {
  CV_CLASS(Deep, PluginNode)
  CV_TYPE_NAME("Deep")
  CV_MASTER(Deep)
};

// Records whether another thread could take the plug-in lock while this
// object was made (a constructor that takes other locks must not nest them
// inside the registry's).
bool g_bLockFreeDuringMake = false;

class LockProbe : public PluginNode {
  CV_CLASS(LockProbe, PluginNode)
  CV_TYPE_NAME("LockProbe")
  CV_MASTER(LockProbe)
 public:
  LockProbe() {
    g_bLockFreeDuringMake = std::async(std::launch::async, [] {
                              ICriticalSection& lock = GetPluginLock();
                              if (!lock.TryEnter(2000)) return false;
                              lock.Leave();
                              return true;
                            }).get();
  }
};

class Registration : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    g_iManagerDestroyed = 0;
    g_iItemDestroyed = 0;
  }
};

}  // namespace

TEST_F(Registration, NewNamesAreFiledUnderTheParentWithTheNextIndex) {
  Manager* manager = RegisterPlugin<Manager>(m_pRoot);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(m_pRoot->GetChild("Manager"), manager);
  EXPECT_EQ(manager->GetChild("Item")->GetTypeName(), std::string("Item"));
  EXPECT_EQ(FindTypeId("Manager"), 0);
  EXPECT_EQ(FindTypeId("Item"), 1);
  EXPECT_EQ(FindTypeId("ItemInstance"), 2);
  EXPECT_EQ(Manager::s_iClassTypeId, 0);
  EXPECT_EQ(Item::s_iClassTypeId, 1);
  EXPECT_EQ(manager->GetTypeIndex(), 0);
}

TEST_F(Registration, AReplacementLandsWhereTheOldNodeWasAndAdoptsItsChildren) {
  Manager* old = RegisterPlugin<Manager>(m_pRoot);
  PluginNode* oldInstance = old->GetChild("ItemInstance");
  RegisterPlugin<Deep>(m_pRoot->GetChild("Manager")->GetChild("Item"));  // a grandchild of the old Item
  BetterManager* better = RegisterPlugin<BetterManager>(m_pRoot);
  ASSERT_NE(better, nullptr);
  EXPECT_EQ(m_pRoot->GetChild("Manager"), better);
  EXPECT_EQ(g_iManagerDestroyed, 1);
  EXPECT_EQ(better->GetTypeIndex(), 0);  // the index of the name is kept
  EXPECT_EQ(BetterManager::s_iClassTypeId, 0);
  // The adopted ItemInstance stays; the Item was replaced by the new onCreate.
  EXPECT_EQ(better->GetChild("ItemInstance"), oldInstance);
  EXPECT_NE(dynamic_cast<BetterItem*>(better->GetChild("Item")), nullptr);
  EXPECT_EQ(g_iItemDestroyed, 1);
  // ... and the new Item took over the old Item's child.
  EXPECT_NE(better->GetChild("Item")->GetChild("Deep"), nullptr);
  EXPECT_EQ(FindRegisteredNode("Manager"), better);
}

TEST_F(Registration, AReplacementGivenTheRootLandsDeeperWhereTheNameIs) {
  RegisterPlugin<Manager>(m_pRoot);
  BetterItem* item = RegisterPlugin<BetterItem>(m_pRoot);
  EXPECT_EQ(m_pRoot->GetChild("Item"), nullptr);
  EXPECT_EQ(m_pRoot->GetChild("Manager")->GetChild("Item"), item);
  EXPECT_EQ(g_iItemDestroyed, 1);
}

TEST_F(Registration, RegisteringTheSameClassTwiceLeavesTheSecond) {
  Manager* first = RegisterPlugin<Manager>(m_pRoot);
  Manager* second = RegisterPlugin<Manager>(m_pRoot);
  EXPECT_NE(first, second);
  EXPECT_EQ(m_pRoot->GetChild("Manager"), second);
  EXPECT_EQ(g_iManagerDestroyed, 1);
  EXPECT_EQ(g_iItemDestroyed, 1);  // the adopted Item was replaced by the second onCreate
}

TEST_F(Registration, CreatorsDoNothingOnceRegistrationIsClosed) {
  RegisterPlugin<Manager>(m_pRoot);
  BuildTypeMatrix();
  const int32_t types = GetTypeCount();
  EXPECT_EQ(RegisterPlugin<Deep>(m_pRoot), nullptr);
  EXPECT_EQ(RegisterPlugin<BetterManager>(m_pRoot), nullptr);
  EXPECT_EQ(GetTypeCount(), types);
  EXPECT_EQ(m_pRoot->GetChild("Deep"), nullptr);
  EXPECT_EQ(g_iManagerDestroyed, 0);
}

TEST_F(Registration, SingletonsAreSharedAndMastersMakeNewObjects) {
  Manager* manager = RegisterPlugin<Manager>(m_pRoot);
  BuildTypeMatrix();
  EXPECT_EQ(GetPlugin<Manager>(), manager);
  EXPECT_EQ(GetPlugin<Manager>(), manager);
  Item* a = GetPlugin<Item>();
  Item* b = GetPlugin<Item>();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a, manager->GetChild("Item"));
  EXPECT_TRUE(a->IsInitialised());
  EXPECT_EQ(a->GetRefCount(), 1);
  EXPECT_EQ(GetPluginNode<Item>(), manager->GetChild("Item"));
  a->Delete();
  b->Delete();
}

TEST_F(Registration, DeepLookupsAreCachedDirectOnesAreNot) {
  RegisterPlugin<Manager>(m_pRoot);
  BuildTypeMatrix();
  EXPECT_NE(GetPluginNodeByName("Manager"), nullptr);
  EXPECT_EQ(m_pRoot->NameCache().count("Manager"), 0u);
  PluginNode* item = GetPluginNodeByName("Item");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(m_pRoot->NameCache().count("Item"), 1u);
  EXPECT_EQ(m_pRoot->NameCache()["Item"], item);
  // Objects made through the cached master are new each time.
  PluginNode* first = GetPluginByName("Item");
  PluginNode* second = GetPluginByName("Item");
  EXPECT_NE(first, second);
  first->Delete();
  second->Delete();
}

TEST_F(Registration, UnknownNamesGiveNullAndLeaveTheCacheAlone) {
  RegisterPlugin<Manager>(m_pRoot);
  BuildTypeMatrix();
  const auto cache = m_pRoot->NameCache();
  EXPECT_EQ(GetPluginByName("Nothing"), nullptr);
  EXPECT_EQ(GetPluginNodeByName("Nothing"), nullptr);
  EXPECT_EQ(GetPlugin<Deep>(), nullptr);
  EXPECT_EQ(m_pRoot->NameCache(), cache);
}

TEST_F(Registration, ReRegisteringACachedNameEvictsAndDeletesTheOldNodeOnce) {
  RegisterPlugin<Manager>(m_pRoot);
  PluginNode* oldItem = FindRegisteredNode("Item");  // caches it
  ASSERT_EQ(m_pRoot->NameCache().count("Item"), 1u);
  BetterItem* item = RegisterPlugin<BetterItem>(m_pRoot);
  EXPECT_NE(item, oldItem);
  EXPECT_EQ(g_iItemDestroyed, 1);
  EXPECT_EQ(m_pRoot->NameCache().count("Item"), 0u);
  EXPECT_EQ(FindRegisteredNode("Item"), item);
}

// A lookup already answered is read without the plug-in lock (another
// thread finds the node while this one holds the lock); filing the name
// again is seen by the next lookup.
TEST_F(Registration, AnsweredLookupsAreReadWithoutThePluginLock) {
  RegisterPlugin<Manager>(m_pRoot);
  PluginNode* item = GetPluginNodeByName("Item");
  ASSERT_NE(item, nullptr);
  std::atomic<PluginNode*> found{nullptr};
  ScopedLock hold(GetPluginLock());
  std::thread reader([&] { found = GetPluginNodeByName("Item"); });
  CorvaneTest::WaitLimit wait;
  while (!found.load() && wait.Waiting("a lookup while the plug-in lock is held")) std::this_thread::yield();
  const bool foundWhileHeld = found.load() == item;
  hold.Release();
  reader.join();
  EXPECT_TRUE(foundWhileHeld);
  BetterItem* better = RegisterPlugin<BetterItem>(m_pRoot);
  EXPECT_EQ(GetPluginNodeByName("Item"), better);
}

// A kept answer is the lookup's own, unknown names included, and a filing
// (or a new tree) is seen by the next lookup through the same keeper.
TEST_F(Registration, KeptAnswersFollowEveryChangeOfTheTree) {
  RegisterPlugin<Manager>(m_pRoot);
  PluginNodeKeeper itemKeeper, deepKeeper;
  PluginNode* item = GetPluginNodeByName("Item", itemKeeper);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(GetPluginNodeByName("Item", itemKeeper), item);
  EXPECT_EQ(GetPluginNodeByName("Deep", deepKeeper), nullptr);
  EXPECT_EQ(GetPluginNodeByName("Deep", deepKeeper), nullptr);
  BetterItem* better = RegisterPlugin<BetterItem>(m_pRoot);
  EXPECT_EQ(GetPluginNodeByName("Item", itemKeeper), better);
  EXPECT_EQ(GetPluginNodeByName("Item", itemKeeper), GetPluginNodeByName("Item"));
  // Filed after its unknown answer was kept: found by the next lookup.
  Deep* deep = RegisterPlugin<Deep>(m_pRoot);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(GetPluginNodeByName("Deep", deepKeeper), deep);
}

TEST_F(Registration, FindParentOfSearchesDepthFirstInKeyOrder) {
  Manager* manager = RegisterPlugin<Manager>(m_pRoot);
  EXPECT_EQ(m_pRoot->FindParentOf("Manager"), m_pRoot);
  EXPECT_EQ(m_pRoot->FindParentOf("ItemInstance"), manager);
  EXPECT_EQ(m_pRoot->FindParentOf("Nothing"), nullptr);
}

TEST_F(Registration, AMastersObjectIsMadeWithThePluginLockFree) {
  RegisterPlugin<LockProbe>(m_pRoot);
  BuildTypeMatrix();
  g_bLockFreeDuringMake = false;
  PluginNode* probe = GetPluginByName("LockProbe");
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(g_bLockFreeDuringMake);
  probe->Delete();
}
