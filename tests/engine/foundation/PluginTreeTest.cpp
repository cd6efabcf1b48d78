/*
 * Tests the life of nodes in a plug-in tree: the order of the start-up and shut-down passes,
 * reference counting and deletion, the destruction of the tree, and the properties, names and help
 * text of a node. Small plug-in classes log their calls to a shared list, and Thing counts its
 * destructions, so the tests can see what happened after an object is gone. The registry of live
 * objects and the switch for lifetime operations outlast a single tree, so tests that leave
 * objects behind clean them up themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "TestTree.h"
#include "engine/foundation/Console.h"

namespace PluginTreeTests {

using namespace Corvane;
using CorvaneTest::DebugOutputCapture;
using CorvaneTest::TreeTest;

namespace {

// Shared by the plug-ins of a test; the fixture's SetUp empties it so that calls of an earlier
// test do not count.
std::vector<std::string> g_aCalls;

// A plug-in that records its life-cycle calls as "<name>:<step>".
class StepPlugin : public PluginNode {
  CV_CLASS(StepPlugin, PluginNode)
  CV_TYPE_NAME("StepPlugin")
  CV_SINGLETON()
 public:
  void onAllPluginsInit() override { g_aCalls.push_back(Tag("allinit")); }
  void onPreUninit() override { g_aCalls.push_back(Tag("preuninit")); }
  void onAllPluginsUninit() override { g_aCalls.push_back(Tag("alluninit")); }
  void Init() override {
    PluginNode::Init();
    g_aCalls.push_back(Tag("init"));
  }
  void Update() override { g_aCalls.push_back(Tag("update")); }
  void Uninit() override {
    PluginNode::Uninit();
    g_aCalls.push_back(Tag("uninit"));
  }
  // GetTypeName answers for the derived class, so an EarlyPlugin running the inherited Init logs
  // "EarlyPlugin:init".
  std::string Tag(const char* step) const { return std::string(GetTypeName()) + ":" + step; }
};

class LatePlugin : public StepPlugin {
  CV_CLASS(LatePlugin, StepPlugin)
  CV_TYPE_NAME("LatePlugin")
 public:
  // Lower priorities start first, so 10 here comes after the -50 of EarlyPlugin.
  void onCreate() override { SetPriority(10); }
};

class EarlyPlugin : public StepPlugin {
  CV_CLASS(EarlyPlugin, StepPlugin)
  CV_TYPE_NAME("EarlyPlugin")
 public:
  void onCreate() override { SetPriority(-50); }
};

class GroupNode : public PluginNode {
  CV_CLASS(GroupNode, PluginNode)
  CV_TYPE_NAME("GroupNode")
  CV_GROUP()
};

class Thing : public PluginNode {
  CV_CLASS(Thing, PluginNode)
  CV_TYPE_NAME("Thing")
  CV_MASTER(Thing)
 public:
  Thing() { ++s_iConstructed; }
  ~Thing() override { ++s_iDestroyed; }
  void RegisterProperties(const char* typeName) override {
    PluginNode::RegisterProperties(typeName);
    // The last argument is the element count and must match the array, because code working
    // through the property has just the offset and this count to go by.
    RegisterProperty(typeName, PropertyInfo(PT_INT, "Values", CV_OFFSET(m_aValues), 3));
    RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Target", CV_OFFSET(m_pTarget), 1));
  }
  int32_t m_aValues[3] = {0, 0, 0};
  PluginNode* m_pTarget = nullptr;
  static inline int s_iConstructed = 0;
  // Runs on for the whole process, so tests compare it with a value taken beforehand.
  static inline int s_iDestroyed = 0;
};

class SmallThing : public PluginNode {
  CV_CLASS(SmallThing, PluginNode)
  CV_TYPE_NAME("SmallThing")
  CV_MASTER(SmallThing)
 public:
  void RegisterProperties(const char* typeName) override {
    PluginNode::RegisterProperties(typeName);
    RegisterProperty(typeName, PropertyInfo(PT_INT, "Values", CV_OFFSET(m_aValues), 2));
    RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Target", CV_OFFSET(m_pTarget), 1));
  }
  // Same property name as in Thing but one element fewer; the -1 shows whether an element was
  // copied.
  int32_t m_aValues[2] = {-1, -1};
  PluginNode* m_pTarget = nullptr;
};

class RecordingConsole : public Corvane::Console {
 public:
  void Print(const char* text, int32_t colour) override { m_aLines.emplace_back(text, colour); }
  std::vector<std::pair<std::string, int32_t>> m_aLines;
};

class PluginTree : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    g_aCalls.clear();
  }
  // Runs the start-up passes the way the entry point does.
  void StartUp() {
    // Tests register their plug-ins before this. The list is collected before Init, and
    // onAllPluginsInit follows once the Init pass is through.
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pRoot->onAllPluginsInit();
  }
  void ShutDown() {
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->onAllPluginsUninit();
  }
};

// Returns the names that logged exactly this step, in call order. The check for the colon matters
// because "init" also ends "allinit" and "uninit": in "EarlyPlugin:uninit" the character before
// the match is "n", so the entry is skipped. The size check keeps the unsigned index from
// wrapping.
std::vector<std::string> Filter(const std::string& step) {
  std::vector<std::string> out;
  for (const std::string& c : g_aCalls)
    if (c.size() > step.size() && c.compare(c.size() - step.size(), step.size(), step) == 0 &&
        c[c.size() - step.size() - 1] == ':')
      out.push_back(c.substr(0, c.size() - step.size() - 1));
  return out;
}

}  // namespace

TEST_F(PluginTree, PassesRunInPriorityOrderAndShutDownInReverse) {
  // Registered in the opposite order to their priorities, so registration order alone would fail
  // the test.
  RegisterPlugin<LatePlugin>(m_pRoot);
  RegisterPlugin<EarlyPlugin>(m_pRoot);
  StartUp();
  m_pRoot->Update();
  ShutDown();

  const std::vector<std::string> forward = {"EarlyPlugin", "LatePlugin"};
  const std::vector<std::string> backward = {"LatePlugin", "EarlyPlugin"};
  EXPECT_EQ(Filter("init"), forward);
  EXPECT_EQ(Filter("allinit"), forward);
  EXPECT_EQ(Filter("update"), forward);
  EXPECT_EQ(Filter("preuninit"), backward);
  EXPECT_EQ(Filter("uninit"), backward);
  EXPECT_EQ(Filter("alluninit"), backward);
}

TEST_F(PluginTree, OnlyPluginsReachableThroughPluginsAreListed) {
  GroupNode* group = RegisterPlugin<GroupNode>(m_pRoot);
  RegisterPlugin<LatePlugin>(group);  // under a grouping node: never listed
  RegisterPlugin<EarlyPlugin>(m_pRoot);
  RegisterPlugin<Thing>(m_pRoot);  // a master: not a plug-in
  StartUp();
  m_pRoot->Update();
  ASSERT_EQ(Plugins::GetPluginList().size(), 1u);
  EXPECT_EQ(Plugins::GetPluginList()[0]->pNode->GetTypeName(), std::string("EarlyPlugin"));
  EXPECT_EQ(Filter("update"), std::vector<std::string>{"EarlyPlugin"});
  ShutDown();
}

TEST_F(PluginTree, RootUninitDoesNothingWhenNeverInitialised) {
  RegisterPlugin<EarlyPlugin>(m_pRoot);
  BuildTypeMatrix();
  m_pRoot->CollectPlugins();
  // The plug-in has been collected by now, so the missing Init alone has to keep the pass from
  // running.
  m_pRoot->Uninit();
  EXPECT_TRUE(Filter("uninit").empty());
}

TEST_F(PluginTree, ReleasingTheLastReferenceOfALiveObjectKeepsIt) {
  DebugOutputCapture debug;
  Thing* thing = new Thing();
  thing->SetName(String("Lonely"));
  // A new object starts with one reference, which belongs to Delete. Release refuses to take it,
  // reports the object by name and leaves the count at 1.
  thing->Release();
  EXPECT_EQ(debug.Count("Trying to release the last reference of an non-deleted object: Lonely"), 1);
  EXPECT_TRUE(PluginNode::IsAlive(thing));
  EXPECT_EQ(thing->GetRefCount(), 1);
  // Delete still ends its life.
  thing->Delete();
  // The object is gone here, so IsAlive can go by the address alone and must not read through the
  // pointer.
  EXPECT_FALSE(PluginNode::IsAlive(thing));
}

TEST_F(PluginTree, DeleteWithFurtherReferencesWaitsForTheLastRelease) {
  const int destroyed = Thing::s_iDestroyed;
  Thing* thing = new Thing();
  thing->AddRef();
  // Marks the object and gives up the first reference, so the count falls from 2 to 1; the Release
  // below brings it to 0 and runs the destructor.
  thing->Delete();
  EXPECT_TRUE(thing->IsDeleted());
  EXPECT_TRUE(PluginNode::IsAlive(thing));
  EXPECT_EQ(Thing::s_iDestroyed, destroyed);
  thing->Release();
  EXPECT_EQ(Thing::s_iDestroyed, destroyed + 1);
}

// A loading thread lets its reference go while the main thread deletes the
// object: whichever comes last ends it, and neither sees a last reference.
TEST_F(PluginTree, AReleaseOnAnotherThreadRacingADeleteEndsTheObjectOnce) {
  DebugOutputCapture debug;
  constexpr int kRounds = 20000;
  const int destroyed = Thing::s_iDestroyed;
  std::vector<Thing*> things(kRounds);
  std::atomic<int> started{0}, released{0};
  // The two counters run the threads in step: started publishes things[r], and released holds back
  // the next round until the loader is done. Within a round Release and Delete may come in either
  // order, and both take the count from 2 over 1 to 0. As rounds do not overlap, the plain
  // s_iDestroyed needs no lock.
  std::thread loader([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (started.load() <= r) std::this_thread::yield();
      things[r]->Release();
      released.store(r + 1);
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    things[r] = new Thing();
    things[r]->AddRef();
    started.store(r + 1);
    things[r]->Delete();
    while (released.load() <= r) std::this_thread::yield();
  }
  loader.join();
  EXPECT_EQ(debug.Count("Trying to release the last reference"), 0);
  EXPECT_EQ(Thing::s_iDestroyed, destroyed + kRounds);
}

TEST_F(PluginTree, DeletingTwiceIsReportedAndChangesNothing) {
  DebugOutputCapture debug;
  Thing* thing = new Thing();
  thing->SetName(String("Twice"));
  thing->AddRef();
  thing->Delete();
  // The second call must not take a reference, or the one added above would be lost and the object
  // would end here.
  thing->Delete();
  EXPECT_EQ(debug.Count("Trying to delete an object twice: Twice"), 1);
  EXPECT_EQ(thing->GetRefCount(), 1);
  thing->Release();
}

TEST_F(PluginTree, DestroyingAnInitialisedNodeWithDeleteIsReported) {
  DebugOutputCapture debug;
  Thing* thing = new Thing();
  thing->Init();
  // A plain delete bypasses the reference count, which is what the report is about.
  delete thing;
  EXPECT_EQ(debug.Count("Deleting a PluginNode using delete, use ->Delete();\n"), 1);
}

TEST_F(PluginTree, TreeDestructionReportsUndeletedObjectsAndEndsLifetimeOperations) {
  RegisterPlugin<EarlyPlugin>(m_pRoot);
  StartUp();
  Thing* kept = new Thing();
  kept->Init();
  // Init gives the node its type's name, so the name for the report is set afterwards.
  kept->SetName(String("Kept"));
  kept->AddRef();  // 2 references, never deleted
  Thing* held = new Thing();
  held->AddRef();
  held->Delete();  // deleted, still referenced: released by the destruction passes
  const int destroyed = Thing::s_iDestroyed;
  ShutDown();
  // Starts after ShutDown so that the counts below cover the tree's destruction alone.
  DebugOutputCapture debug;
  DestroyTree();
  EXPECT_EQ(debug.Count("Objects still has references: \n"), 1);
  EXPECT_EQ(debug.Count("Kept (Thing) has 2 references\n"), 1);
  EXPECT_EQ(Thing::s_iDestroyed, destroyed + 1);  // only the deleted one
  EXPECT_FALSE(LifetimeOperationsEnabled());
  // After shut-down, Release and Delete do nothing.
  kept->Release();
  kept->Delete();
  EXPECT_EQ(kept->GetRefCount(), 2);
  EXPECT_FALSE(kept->IsDeleted());
  // Leave nothing behind for the next tree in this process.
  SetLifetimeOperations(true);
  kept->Delete();
  kept->Release();
  EXPECT_FALSE(PluginNode::IsAlive(kept));
}

// A node that ends after shut-down (one on the stack of a test, say) leaves
// the registry all the same: the next tree's destruction walks what is left.
TEST_F(PluginTree, ANodeEndingAfterShutDownLeavesTheRegistry) {
  StartUp();
  ShutDown();
  DestroyTree();
  ASSERT_FALSE(LifetimeOperationsEnabled());
  const PluginNode* gone = nullptr;
  {
    Thing local;
    gone = &local;
    EXPECT_TRUE(PluginNode::IsAlive(gone));
  }
  // Switched on again after the node has ended, so its removal from the registry took place while
  // lifetime operations were off.
  SetLifetimeOperations(true);
  EXPECT_FALSE(PluginNode::IsAlive(gone));
  for (PluginNode* node : SnapshotLiveObjects()) EXPECT_NE(node, gone);
}

TEST_F(PluginTree, CleanShutDownReportsNothing) {
  RegisterPlugin<EarlyPlugin>(m_pRoot);
  Thing* master = RegisterPlugin<Thing>(m_pRoot);
  StartUp();
  PluginNode* made = master->CreateInstance();
  // Instances made from a master are the test's to delete; the registered nodes are left to
  // DestroyTree.
  made->Delete();
  ShutDown();
  DebugOutputCapture debug;
  DestroyTree();
  EXPECT_EQ(debug.Text(), "");
}

// Thing has three values and SmallThing two, so 7 and 8 are copied and 9 is dropped; writing it
// would run past the target's array. The target pointer starts as the root so that an overwrite by
// the source's null would show.
TEST_F(PluginTree, CopyAttributesCopiesTheCommonElementsAndSkipsNullObjects) {
  RegisterPlugin<Thing>(m_pRoot);
  RegisterPlugin<SmallThing>(m_pRoot);
  BuildTypeMatrix();
  PluginNode* from = GetPluginByName("Thing");
  PluginNode* to = GetPluginByName("SmallThing");
  Thing* source = static_cast<Thing*>(from);
  SmallThing* target = static_cast<SmallThing*>(to);
  source->m_aValues[0] = 7;
  source->m_aValues[1] = 8;
  source->m_aValues[2] = 9;
  target->m_pTarget = m_pRoot;
  target->CopyAttributes(source);
  EXPECT_EQ(target->m_aValues[0], 7);
  EXPECT_EQ(target->m_aValues[1], 8);
  EXPECT_EQ(target->m_pTarget, m_pRoot);  // null source element left it alone
  EXPECT_EQ(source->GetRefCount(), 1);
  from->Delete();
  to->Delete();
}

TEST_F(PluginTree, NameSetterTurnsBackslashesIntoSlashes) {
  RegisterPlugin<Thing>(m_pRoot);
  BuildTypeMatrix();
  PluginNode* thing = GetPluginByName("Thing");
  // Goes through the property by name rather than through SetName. The literal holds the five
  // characters a\b\c.
  SetProperty(Variant("a\\b\\c"), thing, "Name");
  EXPECT_EQ(thing->GetName().ToStdString(), "a/b/c");
  thing->Delete();
}

TEST_F(PluginTree, InitNamesTheNodeAfterItsType) {
  Thing* thing = new Thing();
  thing->Init();
  EXPECT_TRUE(thing->IsInitialised());
  EXPECT_EQ(thing->GetName().ToStdString(), "Thing");
  EXPECT_EQ(thing->GetTypeNameString().ToStdString(), "Thing");
  thing->Delete();
}

TEST_F(PluginTree, HelpListsPropertiesAndFunctionsOnTheConsole) {
  RegisterPlugin<Thing>(m_pRoot);
  BuildTypeMatrix();
  RecordingConsole* console = new RecordingConsole();
  PluginNode* thing = GetPluginByName("Thing");
  Variant result;
  thing->HelpFN(&result, 0, nullptr);
  std::vector<std::string> lines;
  for (auto& [text, colour] : console->m_aLines) lines.push_back(text);
  // Guards the fixed indices below. The opening lines have set positions, while the later ones are
  // searched for, so that their order may change.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0], "---------------");
  EXPECT_EQ(lines[1], "Type: Thing");
  EXPECT_EQ(console->m_aLines[1].second, 9);
  EXPECT_EQ(lines[2], "ATTRIBUTES:");
  EXPECT_EQ(lines[3], "   string TypeName:  (Thing)");
  // The array is listed with its size but with one value, and an object property that is null has
  // empty brackets.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "   int Values[3]:  (0)"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "   object Target:  ()"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    RunScript"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    Help"), lines.end());
  thing->Delete();
  console->Delete();
}

}  // namespace PluginTreeTests
