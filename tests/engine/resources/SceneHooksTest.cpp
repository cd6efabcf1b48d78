// The scene's queue step, its clear and the hooks they run: the hooks run with the
// scene's locks free (they may run script, and script may clear or load the
// scene from wherever it runs), and what a hook does to the scene gives the
// same order and result as a request made between two objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include "engine/resources/SceneFixture.h"
#include "host/Waits.h"

using namespace Corvane;

namespace CorvaneTest {

// Runs the test's code after each of its hooks, with the hook's name.
class HookActor : public CountingActor {
  CV_CLASS(HookActor, CountingActor)
  CV_TYPE_NAME("HookActor")
  CV_MASTER(HookActor)

 public:
  void PostLoad() override {
    CountingActor::PostLoad();
    Run("PostLoad");
  }
  void onAddToScene() override {
    CountingActor::onAddToScene();
    Run("onAddToScene");
  }
  void Load() override {
    CountingActor::Load();
    Run("Load");
  }
  void onUninit() override {
    CountingActor::onUninit();
    Run("onUninit");
  }
  void onRemoveFromScene() override {
    CountingActor::onRemoveFromScene();
    Run("onRemoveFromScene");
  }
  static inline std::function<void(HookActor*, const std::string&)> s_Hook;

 private:
  void Run(const char* hook) {
    if (s_Hook) s_Hook(this, hook);
  }
};

class SceneHooksTest : public SceneTest {
 protected:
  void RegisterMore(Scene* master) override { RegisterPlugin<HookActor>(master); }
  void TearDown() override {
    HookActor::s_Hook = nullptr;
    SceneTest::TearDown();
  }
  HookActor* AddHook(const char* name, bool isVolatile) {
    if (!isVolatile) return Add<HookActor>(name);
    auto* object = dynamic_cast<HookActor*>(GetPluginByName(HookActor::TYPE_NAME));
    EXPECT_NE(object, nullptr);
    if (!object) return nullptr;
    object->SetName(name);
    m_pScene->AddVolatileObject(object);
    return object;
  }
};

// ---------------------------------------------------------------- locks free in the hooks

struct FreeHookCase {
  const char* hook;
  bool isVolatile;
};
void PrintTo(const FreeHookCase& c, std::ostream* out) { *out << c.hook << (c.isVolatile ? " (volatile)" : ""); }

class SceneHooksFree : public SceneHooksTest, public ::testing::WithParamInterface<FreeHookCase> {};

// While the hook waits, another thread takes the scene's lock and clears the
// scene, as a script run elsewhere that starts a map would. With a lock held
// across the hook the other thread could not go on until the hook returned.
TEST_P(SceneHooksFree, AnotherThreadClearsTheSceneWhileTheHookWaits) {
  const FreeHookCase& c = GetParam();
  std::thread other;
  std::atomic<bool> cleared{false};
  std::atomic<bool> lockFree{false};
  bool ran = false;
  HookActor::s_Hook = [&](HookActor* object, const std::string& hook) {
    if (hook != c.hook || object->GetName() != "Target" || ran) return;
    ran = true;
    other = std::thread([&] {
      if (m_pScene->TryEnter(0)) {
        lockFree = true;
        m_pScene->Leave();
      }
      m_pScene->Clear();
      cleared = true;
    });
    WaitLimit limit(std::chrono::seconds(10));
    while (!cleared && limit.Waiting("the other thread's clear"))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  AddHook("Before", c.isVolatile);
  HookActor* target = AddHook("Target", c.isVolatile);
  Frame();
  if (std::string(c.hook) == "onUninit") {
    ASSERT_FALSE(ran);
    if (c.isVolatile)
      m_pScene->RemoveVolatileObject(target);
    else
      m_pScene->RemoveObject(target);
    Frame();
  }
  // A clear tells each object it leaves the scene, as a script's clear does.
  if (std::string(c.hook) == "onRemoveFromScene") {
    ASSERT_FALSE(ran);
    m_pScene->Clear();
  }
  if (other.joinable()) other.join();
  ASSERT_TRUE(ran) << c.hook;
  EXPECT_TRUE(lockFree) << "the scene's lock was held while " << c.hook << " ran";
  EXPECT_TRUE(cleared);
  // What the clear took leaves at the next update.
  Frame();
  EXPECT_TRUE(m_pScene->GetObjects().empty()) << testing::PrintToString(Names());
  EXPECT_TRUE(m_pScene->GetVolatileObjects().empty());
  for (const char* name : {"Before", "Target"})
    EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), std::string("uninit ") + name), 1)
        << name << " " << testing::PrintToString(g_SceneEvents);
}

INSTANTIATE_TEST_SUITE_P(Hooks, SceneHooksFree,
                         ::testing::Values(FreeHookCase{"PostLoad", false}, FreeHookCase{"onAddToScene", false},
                                           FreeHookCase{"Load", false}, FreeHookCase{"onUninit", false},
                                           FreeHookCase{"onAddToScene", true}, FreeHookCase{"onUninit", true},
                                           FreeHookCase{"onRemoveFromScene", false},
                                           FreeHookCase{"onRemoveFromScene", true}),
                         [](const ::testing::TestParamInfo<FreeHookCase>& info) {
                           return std::string(info.param.hook) + (info.param.isVolatile ? "Volatile" : "Regular");
                         });

// ---------------------------------------------------------------- what a hook does to the scene

enum class HookAction { CLEAR, LOAD_NOW, ADD, REMOVE_SELF, REMOVE_EARLIER, REMOVE_LATER };

struct HookOrderCase {
  const char* what;
  HookAction action;  // done by B's onAddToScene
  std::vector<std::string> events;
  std::vector<std::string> names;  // the list after the update
};

void PrintTo(const HookOrderCase& c, std::ostream* out) { *out << c.what; }

class SceneHookOrder : public SceneHooksTest, public ::testing::WithParamInterface<HookOrderCase> {};

// A, B and C join in one update; B's onAddToScene acts on the scene.
TEST_P(SceneHookOrder, TheHooksRequestsKeepTheirPlaceInTheUpdate) {
  const HookOrderCase& c = GetParam();
  Put("scenes/next.scene", Object("HookActor", "N1") + Object("HookActor", "N2"));
  std::vector<HookActor*> objects;
  HookActor::s_Hook = [&](HookActor* object, const std::string& hook) {
    if (hook != "onAddToScene" || object->GetName() != "B") return;
    switch (c.action) {
      case HookAction::CLEAR: m_pScene->Clear(); break;
      case HookAction::LOAD_NOW: m_pScene->Load("next.scene", true); break;
      case HookAction::ADD: Add<HookActor>("D"); break;
      case HookAction::REMOVE_SELF: m_pScene->RemoveObject(object); break;
      case HookAction::REMOVE_EARLIER: m_pScene->RemoveObject(objects[0]); break;
      case HookAction::REMOVE_LATER: m_pScene->RemoveObject(objects[2]); break;
    }
  };
  for (const char* name : {"A", "B", "C"}) objects.push_back(Add<HookActor>(name));
  Frame();
  EXPECT_EQ(g_SceneEvents, c.events) << c.what;
  EXPECT_EQ(Names(), c.names) << c.what;
  EXPECT_EQ(m_pScene->GetAddQueueSize(), 0u) << c.what;
  EXPECT_EQ(m_Log.Count(), 0u) << testing::PrintToString(m_Log.Texts());
}

INSTANTIATE_TEST_SUITE_P(
    Actions, SceneHookOrder,
    ::testing::Values(
        // The clear takes what joined before it and C, which was still to
        // join: C never joins the cleared scene, nor the one loaded after it.
        HookOrderCase{"clear",
                      HookAction::CLEAR,
                      {"add A", "add B", "remove A", "remove B", "uninit A", "uninit B", "uninit C"},
                      {}},
        HookOrderCase{"load now",
                      HookAction::LOAD_NOW,
                      {"add A", "add B", "remove A", "remove B", "add N1", "add N2", "uninit A", "uninit B", "uninit C"},
                      {"N1", "N2"}},
        HookOrderCase{"add", HookAction::ADD, {"add A", "add B", "add C", "add D"}, {"A", "B", "C", "D"}},
        HookOrderCase{"remove self",
                      HookAction::REMOVE_SELF,
                      {"add A", "add B", "remove B", "add C", "uninit B"},
                      {"A", "C"}},
        HookOrderCase{"remove an earlier one",
                      HookAction::REMOVE_EARLIER,
                      {"add A", "add B", "remove A", "add C", "uninit A"},
                      {"C", "B"}},
        // C is not in the scene yet: it joins, then leaves in the same update.
        HookOrderCase{"remove a later one",
                      HookAction::REMOVE_LATER,
                      {"add A", "add B", "add C", "remove C", "uninit C"},
                      {"A", "B"}}),
    [](const ::testing::TestParamInfo<HookOrderCase>& info) {
      std::string name;
      for (const char* at = info.param.what; *at; ++at)
        if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
      return name;
    });

// Volatile objects the same: what was still to join when a hook cleared the
// scene never joins it.
TEST_F(SceneHooksTest, AClearByAVolatileObjectsHookTakesTheRestOfItsBatch) {
  HookActor::s_Hook = [&](HookActor* object, const std::string& hook) {
    if (hook == "onAddToScene" && object->GetName() == "B") m_pScene->Clear();
  };
  for (const char* name : {"A", "B", "C"}) AddHook(name, true);
  Frame();
  Frame();
  EXPECT_TRUE(m_pScene->GetVolatileObjects().empty());
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), std::string("add C")), 0)
      << testing::PrintToString(g_SceneEvents);
  for (const char* name : {"A", "B", "C"})
    EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), std::string("uninit ") + name), 1)
        << name << " " << testing::PrintToString(g_SceneEvents);
}

// ---------------------------------------------------------------- objects read from a file

// The reading thread is done with an object read from a scene file when it
// queues it: once queued, the scene's update may list it, place it in the
// grid and run its hooks, and nothing on the reading thread may touch it then.
class SceneFileHandOver : public SceneHooksTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SceneFileHandOver, AnObjectReadFromAFileIsQueuedOnlyAfterItsLoad) {
  const bool immediate = GetParam();
  std::mutex seenLock;
  std::map<std::string, bool> queuedAtFirstLoad;
  HookActor::s_Hook = [&](HookActor* object, const std::string& hook) {
    if (hook != "Load") return;
    const bool queued = m_pScene->FindById(object->GetSerial()) != nullptr;
    std::lock_guard hold(seenLock);
    queuedAtFirstLoad.try_emplace(object->GetName().ToStdString(), queued);
  };
  Put("scenes/h.scene", Object(HookActor::TYPE_NAME, "H1") + Object(HookActor::TYPE_NAME, "H2"));
  m_pScene->Load("h.scene", immediate);
  ASSERT_TRUE(PumpUntil([&] { return !m_pScene->IsLoading() && Names().size() == 2; }));
  std::lock_guard hold(seenLock);
  ASSERT_EQ(queuedAtFirstLoad.size(), 2u);
  for (const auto& [name, queued] : queuedAtFirstLoad) EXPECT_FALSE(queued) << name;
}

INSTANTIATE_TEST_SUITE_P(Loads, SceneFileHandOver, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Immediate" : "OnALoadingThread");
                         });

}  // namespace CorvaneTest
