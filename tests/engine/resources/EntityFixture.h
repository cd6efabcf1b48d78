// Fixtures of the entity tests: a box-shaped entity resource kind with its
// transformable instance, an instance kind without an own transform, a plain
// (non-attachable) kind, an entity that records its hooks, and fake script
// and scene hosts. The tree holds no loader, so loading states are set by hand.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/TestTree.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Entity.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/EntitySceneHost.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/TransformableEntityResourceInstance.h"

namespace CorvaneTest {

// What happened, in order, across every recording object of a test.
inline std::vector<std::string> g_EntityEvents;
// Goes up in every BoxInstance constructor and down in the destructor, whoever made the object.
// SetUp samples it after registration and TearDown compares against that sample, so only the
// difference matters, not the absolute value.
inline std::atomic<int32_t> g_iBoxInstancesAlive{0};

// A transformable kind that writes its world corners and records its hooks.
class BoxInstance : public Corvane::TransformableEntityResourceInstance {
  CV_CLASS(BoxInstance, Corvane::TransformableEntityResourceInstance)
  CV_TYPE_NAME("BoxInstance")
  CV_MASTER(BoxInstance)

 public:
  BoxInstance() { g_iBoxInstancesAlive.fetch_add(1); }
  ~BoxInstance() override { g_iBoxInstancesAlive.fetch_sub(1); }

  // The base call registers the inherited properties under the same type name. Child is then added
  // as a single element at the offset of m_pChild, with writes routed through SetChildCB rather
  // than straight into the field.
  void RegisterProperties(const char* typeName) override {
    TransformableEntityResourceInstance::RegisterProperties(typeName);
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_OBJECT, "Child", CV_OFFSET(m_pChild), 1,
                                                     Corvane::MakeSetter(&BoxInstance::SetChildCB)));
  }
  void SetChildCB(const Corvane::Variant* value, uint32_t element) {
    SetInstanceProperty("Child", &m_pChild, element, value);
    // SetInstance leaves the owner's dependents-changed flag alone; without
    // this an owner updated before it had a child never updates the child.
    MarkChanged(this);
  }
  // Recomputes the corners from the current box and m_mWorld. The counter lets a test tell an
  // update that skipped this hook from one that ran it and produced the same corners.
  void UpdateBoundingBox() override {
    ++m_iBoxUpdates;
    Corvane::TransformBoxCorners(GetBoundingBox(), m_mWorld, m_aCorners);
  }
  // The answer ignores the entity: the flag is static, so setting it makes all box instances
  // refuse at once.
  bool CanAttach(Corvane::Entity* entity) override { return !s_bRefuse; }
  // The owner is sampled before the base handler runs, so m_bOwnedAtDetach tells whether the owner
  // was still set when the hook was entered. Moving the base call up would change what the flag
  // means.
  void onDetach(Corvane::Entity* entity) override {
    ++m_iDetaches;
    m_bOwnedAtDetach = GetOwner() != nullptr;
    TransformableEntityResourceInstance::onDetach(entity);
  }
  // Recorded before forwarding, so events raised from inside the base call land after this one in
  // the log.
  void SetActive(bool active) override {
    g_EntityEvents.push_back(std::string("SetActive ") + (active ? "1" : "0"));
    TransformableEntityResourceInstance::SetActive(active);
  }
  // Writes the rotation without its dirty bit, to see which parts a rebuild touches.
  void PokeRot(const Corvane::Quaternion& q) { m_qRot = q; }
  // Overwrites the world matrix without calling MarkChanged. A test can plant a recognisable value
  // and see whether a later update replaces it.
  void PokeWorld(const Corvane::Matrix& m) { m_mWorld = m; }
  Corvane::Matrix Local() const { return m_mLocal; }

  Corvane::ResourceInstance* m_pChild = nullptr;
  int32_t m_iBoxUpdates = 0;
  int32_t m_iDetaches = 0;
  bool m_bOwnedAtDetach = false;
  // Outlives a single test because it is static; SetUp puts it back to false.
  inline static bool s_bRefuse = false;
};

// An attachable kind without an own transform: it takes its owner's matrix.
class FollowerInstance : public Corvane::EntityResourceInstance {
  CV_CLASS(FollowerInstance, Corvane::EntityResourceInstance)
  CV_TYPE_NAME("FollowerInstance")
  CV_MASTER(FollowerInstance)

 public:
  // Plants a matrix directly, so a test can see whether an update copies the owner's matrix over
  // it.
  void PokeWorld(const Corvane::Matrix& m) { m_mWorld = m; }
};

class BoxResource : public Corvane::EntityResource {
  CV_CLASS(BoxResource, Corvane::EntityResource)
  CV_TYPE_NAME("BoxResource")
  CV_MASTER(BoxResource)

 public:
  // Returns a pointer into m_sInstanceType, valid until that string is changed or destroyed.
  // Setting the string to "FollowerInstance" makes the same resource name the kind without an own
  // transform.
  const char* GetInstanceTypeName() const override { return m_sInstanceType.c_str(); }
  Corvane::BoundingBox GetBoundingBox() override { return m_Box; }

  // The default box is centred on the origin and 2 units long on each axis. MakeBox replaces it.
  Corvane::BoundingBox m_Box{Corvane::Vector3(-1, -1, -1), Corvane::Vector3(1, 1, 1)};
  std::string m_sInstanceType = "BoxInstance";
};

// A resource that is not attachable (no entity-resource flag).
class PlainInstance : public Corvane::ResourceInstance {
  CV_CLASS(PlainInstance, Corvane::ResourceInstance)
  CV_TYPE_NAME("PlainInstance")
  CV_MASTER(PlainInstance)
};

class PlainResource : public Corvane::Resource {
  CV_CLASS(PlainResource, Corvane::Resource)
  CV_TYPE_NAME("PlainResource")
  CV_MASTER(PlainResource)

 public:
  const char* GetInstanceTypeName() const override { return "PlainInstance"; }
};

// An entity class that records its hooks.
class RecordingEntity : public Corvane::Actor {
  CV_CLASS(RecordingEntity, Corvane::Actor)
  CV_TYPE_NAME("RecordingEntity")
  CV_MASTER(RecordingEntity)

 public:
  // This hook, onUninit and onDeactivate only record and do not forward to Actor, whereas the
  // activate and scene hooks record first and then run Actor's handling.
  void UpdateLogic() override { g_EntityEvents.push_back("UpdateLogic"); }
  void onUninit() override { g_EntityEvents.push_back("onUninit"); }
  void onActivate() override {
    g_EntityEvents.push_back("onActivate");
    Actor::onActivate();
  }
  void onDeactivate() override { g_EntityEvents.push_back("onDeactivate"); }
  void onAddToScene() override {
    g_EntityEvents.push_back("onAddToScene");
    Actor::onAddToScene();
  }
  void onRemoveFromScene() override {
    g_EntityEvents.push_back("onRemoveFromScene");
    Actor::onRemoveFromScene();
  }
  void PokeRot(const Corvane::Quaternion& q) { m_qRot = q; }
};

// Runs no script at all. RunString is logged, RunScriptByName is ignored, and Evaluate reports
// failure without touching the result.
class FakeScriptHost : public Corvane::IScriptHost {
 public:
  // The text is copied, so it stays readable after the caller's buffer is gone. The object pointer
  // is not owned and must not be followed once that node is deleted.
  struct Call {
    std::string sText;
    Corvane::PluginNode* pObject;
    int32_t iCoroutine;
    float fDelay;
  };
  void RunScriptByName(const char* name, Corvane::PluginNode* object, float delay) override {}
  // Each call is stored twice: in the shared event list, which shows its order among the entity
  // hooks, and in m_aCalls, which keeps the arguments.
  void RunString(const char* text, Corvane::PluginNode* object, int32_t coroutine, float delay) override {
    g_EntityEvents.push_back(std::string("RunString ") + text);
    m_aCalls.push_back(Call{text, object, coroutine, delay});
  }
  bool Evaluate(Corvane::Variant& result, const char* expression, Corvane::PluginNode* object) override {
    return false;
  }
  std::vector<Call> m_aCalls;
};

class FakeSceneHost : public Corvane::IEntitySceneHost {
 public:
  bool IsCurrentSceneLoading() override { return m_bLoading; }
  bool IsOutsideMainScene() override { return m_bOutside; }
  // Only notes the request and reports success; the entity is neither removed nor deleted here.
  bool RequestRemove(Corvane::Entity* entity) override {
    m_aRemoveRequests.push_back(entity);
    return true;
  }
  // A refused entity is not recorded, so m_aAdded holds accepted ones only. No scene hook is
  // called on the entity from here.
  bool AddToCurrentScene(Corvane::Entity* entity) override {
    if (!m_bAccept) return false;
    m_aAdded.push_back(entity);
    return true;
  }
  bool m_bLoading = false;
  bool m_bOutside = false;
  bool m_bAccept = true;
  std::vector<Corvane::Entity*> m_aRemoveRequests;
  std::vector<Corvane::Entity*> m_aAdded;
};

class EntityTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    g_EntityEvents.clear();
    BoxInstance::s_bRefuse = false;
    // Base kinds are registered ahead of the kinds derived from them, and BuildTypeMatrix runs
    // after the last one. A new test kind belongs above that call.
    Corvane::RegisterPlugin<Corvane::Resource>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::ResourceInstance>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::EntityResource>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::EntityResourceInstance>(m_pRoot);
    Corvane::RegisterPlugin<BoxResource>(m_pRoot);
    Corvane::RegisterPlugin<BoxInstance>(m_pRoot);
    Corvane::RegisterPlugin<FollowerInstance>(m_pRoot);
    Corvane::RegisterPlugin<PlainResource>(m_pRoot);
    Corvane::RegisterPlugin<PlainInstance>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::Entity>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::Actor>(m_pRoot);
    Corvane::RegisterPlugin<RecordingEntity>(m_pRoot);
    Corvane::BuildTypeMatrix();
    // The registered node itself counts.
    m_iAliveAtStart = g_iBoxInstancesAlive.load();
    // Both hosts are members of the fixture, so the global pointers must be cleared in TearDown
    // before the fixture is destroyed.
    Corvane::SetScriptHost(&m_Script);
    Corvane::SetEntitySceneHost(&m_Scenes);
  }

  void TearDown() override {
    // Entities first: their instances go back to the masters.
    for (Corvane::PluginNode* node : m_aOwned) node->Delete();
    m_aOwned.clear();
    for (Corvane::PluginNode* master : m_aMasters) master->Delete();
    m_aMasters.clear();
    // Checked once entities and masters are gone but before the base teardown, because the
    // baseline includes the registered node. With a baseline of 1 and three instances made, the
    // count reaches 4 and must be back at 1 here.
    EXPECT_EQ(g_iBoxInstancesAlive.load(), m_iAliveAtStart) << "box instances leaked";
    Corvane::SetScriptHost(nullptr);
    Corvane::SetEntitySceneHost(nullptr);
    TreeTest::TearDown();
  }

  // An object of another type casts to null. EXPECT_NE records the failure but does not stop the
  // test, so the null is still returned.
  template <class T>
  T* Make(const char* typeName) {
    T* object = dynamic_cast<T*>(Corvane::GetPluginByName(typeName));
    EXPECT_NE(object, nullptr) << typeName;
    return object;
  }
  // An entity or actor deleted by TearDown (before the masters).
  RecordingEntity* MakeEntity() { return Own(Make<RecordingEntity>("RecordingEntity")); }
  // A master (loaded unless asked otherwise), deleted by TearDown after the entities.
  BoxResource* MakeBox(const Corvane::Vector3& lo, const Corvane::Vector3& hi, const char* name = "box",
                       bool loaded = true) {
    BoxResource* master = Make<BoxResource>("BoxResource");
    master->SetName(name);
    master->m_Box = Corvane::BoundingBox{lo, hi};
    // With loaded set to false the state is left as created, and a test can call ExchangeState
    // later to play the moment of loading.
    if (loaded) master->ExchangeState(Corvane::LS_LOADED);
    m_aMasters.push_back(master);
    return master;
  }
  // Inserts at the front, so TearDown deletes in reverse order: owning a and then b gives {b, a},
  // and b goes first. Null is passed through unstored. A node handed over here must not also be
  // deleted by the test.
  template <class T>
  T* Own(T* node) {
    if (node) m_aOwned.insert(m_aOwned.begin(), node);
    return node;
  }
  // Puts object into the actor's slot through the "Resource" setter.
  static void SetSlot(Corvane::Actor* actor, Corvane::Scriptable* object, uint32_t index = 0) {
    Corvane::SetProperty(Corvane::Variant(object), actor, "Resource", index);
  }
  // Gives null both for an empty slot and for an object of another type.
  template <class T>
  static T* Slot(Corvane::Actor* actor, uint32_t index = 0) {
    return dynamic_cast<T*>(actor->GetResource(index));
  }
  // Compares whole strings, so "SetActive 1" does not count "SetActive 0", and a RunString event
  // needs its full text.
  static size_t Count(const std::string& event) {
    return static_cast<size_t>(std::count(g_EntityEvents.begin(), g_EntityEvents.end(), event));
  }

  Corvane::Test::ScopedLogCapture m_Log;
  FakeScriptHost m_Script;
  FakeSceneHost m_Scenes;
  std::vector<Corvane::PluginNode*> m_aOwned;
  std::vector<Corvane::PluginNode*> m_aMasters;
  int32_t m_iAliveAtStart = 0;
};

// The tolerance is absolute and per component: by default 1.00005 matches 1, while 1.001 does not.
inline void ExpectVec(const Corvane::Vector3& a, const Corvane::Vector3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// A failure names the element row by row, so row 3, column 1 is reported as element 13.
inline void ExpectMatrix(const Corvane::Matrix& a, const Corvane::Matrix& b, float eps = 1e-4f) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], eps) << "element " << (i * 4 + j);
}

inline Corvane::Quaternion Yaw(float degrees) { return Corvane::QuaternionFromEulerDegrees(0.0f, degrees, 0.0f); }

}  // namespace CorvaneTest
