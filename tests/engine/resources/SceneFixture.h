// Fixtures of the scene tests: a plug-in tree with the file system, the XML
// plug-in, the loader, the scene manager with the scene master and its entity
// classes, a camera that decides visibility by a plane, recording actors, and
// plain classes for the scene-file reader.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/TestTree.h"
#include "engine/foundation/XML.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Map.h"
#include "engine/resources/EntityFixture.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/ResourcesFixture.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"

namespace CorvaneTest {

// Holds entries such as "add A", "remove A" and "uninit A" in the order CountingActor's hooks ran,
// so a test can check the sequence across several actors. SetUp empties it.
inline std::vector<std::string> g_SceneEvents;
// Run by CountingActor::ReadUserXML (on the thread reading the scene file).
inline std::function<void()> g_OnReadUserXML;

// Sees every box whose corners all lie at x below m_fLimit.
class PlaneCamera : public Corvane::Actor, public Corvane::ISceneView {
  CV_CLASS(PlaneCamera, Corvane::Actor)
  CV_TYPE_NAME("PlaneCamera")
  CV_MASTER(PlaneCamera)

 public:
  void SetActiveView(bool active) override { m_bActiveView = active; }
  bool IsBoxInFrustum(const Corvane::Vector3* corners) override {
    // Counts boxes, not corners: a box refused at its first corner still adds one.
    ++m_iTests;
    // One corner at or past the limit refuses the whole box. With the default limit of 100, a box
    // from x = 90 to 110 is not seen, nor is one that ends exactly at 100.
    for (int i = 0; i < 8; ++i)
      if (corners[i].x >= m_fLimit) return false;
    return true;
  }
  bool m_bActiveView = false;
  float m_fLimit = 100.0f;
  int32_t m_iTests = 0;
};

// Records its updates and scene hooks; can ask for the removal of another
// object from its own removal.
class CountingActor : public Corvane::Actor {
  CV_CLASS(CountingActor, Corvane::Actor)
  CV_TYPE_NAME("CountingActor")
  CV_MASTER(CountingActor)

 public:
  void Update() override {
    ++m_iUpdates;
    // Noted before Actor::Update runs, so the entry is the value this actor finds on entering its
    // update. The watched entity has to outlive the watching, since the pointer is read on each
    // update.
    if (m_pWatched) m_aWatchedVisible.push_back(m_pWatched->IsVisible());
    Actor::Update();
  }
  void onAddToScene() override {
    g_SceneEvents.push_back("add " + m_Name.ToStdString());
    Actor::onAddToScene();
  }
  void onRemoveFromScene() override {
    g_SceneEvents.push_back("remove " + m_Name.ToStdString());
    Actor::onRemoveFromScene();
    if (m_pAlsoRemove) {
      Corvane::Entity* other = m_pAlsoRemove;
      // Cleared before the request, so that a removal leading back here does not ask again. Two
      // actors naming each other thus ask once each.
      m_pAlsoRemove = nullptr;
      Corvane::SceneManager::Get()->GetMainScene()->RemoveObject(other);
    }
  }
  void onUninit() override { g_SceneEvents.push_back("uninit " + m_Name.ToStdString()); }
  void ReadUserXML(Corvane::ITiXMLElement* element) override {
    // Calling an empty std::function throws, so actors read without a hook set skip the call.
    if (g_OnReadUserXML) g_OnReadUserXML();
  }
  int32_t m_iUpdates = 0;
  Corvane::Entity* m_pAlsoRemove = nullptr;
  // Whose Visible each update notes, as it reads it then.
  Corvane::Entity* m_pWatched = nullptr;
  std::vector<bool> m_aWatchedVisible;
};

// A plain object made by name that is no entity; it may hold another.
class NestNode : public Corvane::PluginNode {
  CV_CLASS(NestNode, Corvane::PluginNode)
  CV_TYPE_NAME("NestNode")
  CV_MASTER(NestNode)

 public:
  ~NestNode() override {
    // A node owns its child, and each child does the same for its own, so deleting the top node
    // takes the chain down with it. A node may therefore have only one holder.
    if (m_pChild) m_pChild->Delete();
  }
  void RegisterProperties(const char* typeName) override {
    // The base registers under the same typeName, so inherited properties are filed for this class
    // as well.
    PluginNode::RegisterProperties(typeName);
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_OBJECT, "Child", CV_OFFSET(m_pChild), 1));
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_INT, "Level", CV_OFFSET(m_iLevel), 1));
  }
  Corvane::PluginNode* m_pChild = nullptr;
  int32_t m_iLevel = 0;
};

// An actor holding a chain of nested objects.
class HolderActor : public Corvane::Actor {
  CV_CLASS(HolderActor, Corvane::Actor)
  CV_TYPE_NAME("HolderActor")
  CV_MASTER(HolderActor)

 public:
  void RegisterProperties(const char* typeName) override {
    Actor::RegisterProperties(typeName);
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_OBJECT, "Child", CV_OFFSET(m_pChild), 1));
  }
  bool onDelete() override {
    // The chain is released before the base's onDelete, and clearing the pointer keeps a repeated
    // call from deleting it twice.
    if (m_pChild) m_pChild->Delete();
    m_pChild = nullptr;
    return Actor::onDelete();
  }
  // The depth of the chain below this actor.
  int32_t Depth() const {
    int32_t depth = 0;
    // Counting starts at the actor's own child: no child gives 0, and a node holding one more node
    // gives 2. Each link must be a NestNode for the cast to reach the next.
    for (Corvane::PluginNode* at = m_pChild; at; at = dynamic_cast<NestNode*>(at)->m_pChild) ++depth;
    return depth;
  }
  Corvane::PluginNode* m_pChild = nullptr;
};

// The mesh-like manager of the example: box masters and their instances.
class BoxManager : public Corvane::EntityResourceManager {
  CV_CLASS(BoxManager, Corvane::EntityResourceManager)
  CV_TYPE_NAME("BoxManager")
  CV_SINGLETON()

 public:
  void onCreate() override {
    // Both box classes are registered beneath the manager itself, so SetUp registers only the
    // manager.
    Corvane::RegisterPlugin<BoxResource>(this);
    Corvane::RegisterPlugin<BoxInstance>(this);
  }
};

// SetUp brings a plug-in tree up to a running main scene. Tests then write files with Put, queue
// objects with Add and drive the loader and scenes with Frame or PumpUntil. TearDown stops what
// was started.
class SceneTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // These globals outlast a test, and a hook left set could reach into the captured state of one
    // that has ended.
    g_SceneEvents.clear();
    g_OnReadUserXML = nullptr;
    ASSERT_FALSE(m_Temp.Path().empty());
    // The trailing slash matters, as Put and Get append names directly. The folders are made here
    // because writing a file does not create its parents.
    m_sRoot = m_Temp.Path() + "/base/";
    ::mkdir(m_sRoot.c_str(), 0755);
    ::mkdir((m_sRoot + "scenes").c_str(), 0755);
    Corvane::FileSystem::SetRootOverride(m_sRoot.c_str());
    m_pXml = Corvane::RegisterPlugin<Corvane::IXML>(m_pRoot);
    m_pFs = Corvane::RegisterPlugin<Corvane::FileSystem>(m_pRoot);
    m_pLoader = Corvane::RegisterPlugin<Corvane::ResourceLoader>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::ResourceManager>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::Resource>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::ResourceInstance>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::EntityResource>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::EntityResourceInstance>(m_pRoot);
    m_pManager = Corvane::RegisterPlugin<Corvane::SceneManager>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::Map>(m_pManager);
    Corvane::Scene* master = Corvane::RegisterPlugin<Corvane::Scene>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::Entity>(master);
    Corvane::RegisterPlugin<Corvane::Actor>(master);
    Corvane::RegisterPlugin<PlaneCamera>(master);
    Corvane::RegisterPlugin<Corvane::Camera>(master);
    Corvane::RegisterPlugin<CountingActor>(master);
    Corvane::RegisterPlugin<HolderActor>(master);
    Corvane::RegisterPlugin<NestNode>(m_pRoot);
    m_pBoxes = Corvane::RegisterPlugin<BoxManager>(m_pRoot);
    RegisterMore(master);
    ASSERT_NE(m_pManager, nullptr);
    m_pLoader->SetStopPause(0);
    m_pLoader->SetLoadDelay(0);
    m_pLoader->SetNumThreads(1);
    // Comes after every registration, including those of RegisterMore, and before the first Init.
    Corvane::BuildTypeMatrix();
    m_pFs->Init();
    m_pXml->Init();
    m_pLoader->Init();
    m_pBoxes->Init();
    m_pManager->Init();
    // This second round starts only once each plug-in above has had its Init, and the main scene
    // is fetched after it.
    m_pBoxes->onAllPluginsInit();
    m_pManager->onAllPluginsInit();
    m_pScene = m_pManager->GetMainScene();
    ASSERT_NE(m_pScene, nullptr);
    // Set last: if an assertion above ends SetUp early, TearDown still runs and skips Shutdown.
    m_bStarted = true;
  }

  // Further classes, filed before the type matrix is built.
  virtual void RegisterMore(Corvane::Scene* master) {}

  void TearDown() override {
    if (m_bStarted) Shutdown();
    TreeTest::TearDown();
    // Checked after the base has taken the tree down, so that messages from that step are
    // included.
    EXPECT_FALSE(m_Debug.Contains("Objects still has references")) << m_Debug.All();
    Corvane::FileSystem::SetRootOverride(nullptr);
  }

  // Runs in stages: all onPreUninit calls, then the Uninit calls, then the loader's last step.
  // Clearing the flag lets a test call this itself without TearDown repeating it.
  void Shutdown() {
    m_pManager->onPreUninit();
    m_pBoxes->onPreUninit();
    m_pLoader->onPreUninit();
    m_pManager->Uninit();
    m_pBoxes->Uninit();
    m_pXml->Uninit();
    m_pFs->Uninit();
    m_pLoader->onAllPluginsUninit();
    m_bStarted = false;
  }

  void Frame() {
    // The loader goes first, so whatever its Update delivers is there for the scenes in the same
    // frame.
    m_pLoader->Update();
    m_pManager->Update();
  }

  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      Frame();
      // Tested after a frame, so with a positive timeout at least one frame normally runs even if
      // the condition already holds. The short sleep leaves time for the loading thread.
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }

  // A new object of a registered class queued into the main scene.
  template <class T>
  T* Add(const char* name, const char* typeName = T::TYPE_NAME) {
    T* object = dynamic_cast<T*>(Corvane::GetPluginByName(typeName));
    // EXPECT is used because ASSERT cannot return from a function with a result. The cast also
    // fails when typeName names a class not derived from T.
    EXPECT_NE(object, nullptr) << typeName;
    if (!object) return nullptr;
    // Named before queuing, so that CountingActor's "add" entry carries the name.
    object->SetName(name);
    m_pScene->AddObject(object);
    return object;
  }
  // A camera in the scene, made active.
  PlaneCamera* AddCamera() {
    PlaneCamera* camera = Add<PlaneCamera>("Cam");
    m_pScene->SetActiveCamera(camera);
    return camera;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (Corvane::Entity* e : m_pScene->GetObjects()) names.push_back(e->GetName().ToStdString());
    return names;
  }

  void Put(const std::string& name, const std::string& data) { WriteBytes(m_sRoot + name, data); }
  // Reads the disk directly, not through the file system. A missing file gives an empty string,
  // just as an empty one does.
  std::string Get(const std::string& name) { return ReadBytes(m_sRoot + name); }


 public:
  // A hand-written object element.
  static std::string Object(const std::string& type, const std::string& name, const std::string& more = "") {
    // Texts go in unescaped, so the caller escapes characters special to XML. The extra text lands
    // before the closing tag, which lets another Object result be nested as a child.
    return "<" + type + "><Att Name=\"TypeName\" Val=\"" + type + "\"/><Att Name=\"Name\" Val=\"" + name + "\"/>" +
           more + "</" + type + ">\n";
  }


 protected:
  DebugOutputCapture m_Debug;
  Corvane::Test::ScopedLogCapture m_Log;
  // Destroyed after TearDown, so the folder still exists while the plug-ins shut down.
  TempDir m_Temp;
  std::string m_sRoot;
  Corvane::IXML* m_pXml = nullptr;
  Corvane::FileSystem* m_pFs = nullptr;
  Corvane::ResourceLoader* m_pLoader = nullptr;
  Corvane::SceneManager* m_pManager = nullptr;
  BoxManager* m_pBoxes = nullptr;
  Corvane::Scene* m_pScene = nullptr;
  bool m_bStarted = false;
};

}  // namespace CorvaneTest
