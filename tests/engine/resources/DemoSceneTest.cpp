// The lit demo scene read from the demo data folder through the real
// managers: the demo actors, a camera, lights and an actor built from a template.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/TestTree.h"
#include "engine/foundation/XML.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Camera.h"
#include "engine/resources/EntityTemplate.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/Light.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"

using namespace Corvane;

namespace {

constexpr const char* DEMO_SCENE = "demo_lit.scene";

// Runs the real managers on the demo data. SetUp registers types, then initialises from the file
// system upwards; tests drive frames by hand through Frame and PumpUntil, and TearDown takes the
// parts down in a fixed order.
class DemoSceneTest : public CorvaneTest::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    FileSystem::SetRootOverride(CORVANE_DATA_DIR "/base");
    m_pXml = RegisterPlugin<IXML>(m_pRoot);
    m_pFs = RegisterPlugin<FileSystem>(m_pRoot);
    m_pLoader = RegisterPlugin<ResourceLoader>(m_pRoot);
    RegisterPlugin<ResourceManager>(m_pRoot);
    RegisterPlugin<Resource>(m_pRoot);
    RegisterPlugin<ResourceInstance>(m_pRoot);
    RegisterPlugin<EntityResource>(m_pRoot);
    RegisterPlugin<EntityResourceInstance>(m_pRoot);
    m_pLights = RegisterPlugin<LightManager>(m_pRoot);
    m_pManager = RegisterPlugin<SceneManager>(m_pRoot);
    // The object types of a scene are registered below this Scene, not below the root, just as the
    // actor templates go below their manager.
    Scene* master = RegisterPlugin<Scene>(m_pRoot);
    RegisterPlugin<Entity>(master);
    RegisterPlugin<Actor>(master);
    RegisterPlugin<Camera>(master);
    m_pTemplates = RegisterPlugin<EntityTemplateManager>(m_pRoot);
    RegisterPlugin<ActorTemplate>(m_pTemplates);
    RegisterPlugin<ActorTemplateInstance>(m_pTemplates);
    ASSERT_NE(m_pManager, nullptr);
    // Loader settings are made before its Init. Zero pause and delay keep waiting times out of the
    // test.
    m_pLoader->SetStopPause(0);
    m_pLoader->SetLoadDelay(0);
    m_pLoader->SetNumThreads(1);
    // Built once the last type is registered and before the first Init call.
    BuildTypeMatrix();
    m_pFs->Init();
    m_pXml->Init();
    m_pLoader->Init();
    m_pLights->Init();
    m_pTemplates->Init();
    m_pManager->Init();
    m_pLights->onAllPluginsInit();
    m_pTemplates->onAllPluginsInit();
    m_pManager->onAllPluginsInit();
    m_pScene = m_pManager->GetMainScene();
    ASSERT_NE(m_pScene, nullptr);
    // Set last. When an ASSERT above ends SetUp early, gtest still calls TearDown, which must then
    // skip the shutdown of parts that never started.
    m_bStarted = true;
  }

  void TearDown() override {
    if (m_bStarted) {
      // Scenes let go first, then templates, then lights, because scene actors hold template and
      // light instances, and templates refer to lights.
      m_pManager->onPreUninit();
      m_pTemplates->onPreUninit();
      m_pLights->onPreUninit();
      m_pLoader->onPreUninit();
      m_pManager->Uninit();
      m_pXml->Uninit();
      m_pFs->Uninit();
      m_pLoader->onAllPluginsUninit();
    }
    TreeTest::TearDown();
    // Checked after the tree is gone, since leftover references can still be reported while it is
    // being destroyed.
    EXPECT_FALSE(m_Debug.Contains("Objects still has references")) << m_Debug.All();
    FileSystem::SetRootOverride(nullptr);
  }

  // One frame as the test sees it: the loader runs first, then the scene manager.
  void Frame() {
    m_pLoader->Update();
    m_pManager->Update();
  }

  // Runs frames until the condition holds or the time is up. The condition is tested after each
  // frame and once more after the deadline, so a timeout of 0 runs no frame and just evaluates it.
  // The short sleep leaves processor time to the loading thread.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      Frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  }

  // Turns the captured lines into one text, so a failed log check shows what was logged.
  std::string Joined() const {
    std::string all;
    for (const std::string& line : m_Log.Texts()) all += line + "\n";
    return all;
  }
  // The light instance in one of an actor's resource slots, or null.
  static LightInstance* LightIn(Entity* entity, uint32_t slot) {
    // A dynamic_cast of null gives null, so an unknown name, an object that is not an actor and a
    // slot without a light all end as null for the caller to assert on.
    Actor* actor = dynamic_cast<Actor*>(entity);
    return actor ? dynamic_cast<LightInstance*>(actor->GetResource(slot)) : nullptr;
  }

  CorvaneTest::DebugOutputCapture m_Debug;
  Corvane::Test::ScopedLogCapture m_Log;
  IXML* m_pXml = nullptr;
  FileSystem* m_pFs = nullptr;
  ResourceLoader* m_pLoader = nullptr;
  LightManager* m_pLights = nullptr;
  EntityTemplateManager* m_pTemplates = nullptr;
  SceneManager* m_pManager = nullptr;
  Scene* m_pScene = nullptr;
  bool m_bStarted = false;
};

// Follows the demo scene from loading through activation to the light records. Wherever a later
// line depends on an object, ASSERT is used so that a broken scene file ends the test instead of
// leading to a null access.
TEST_F(DemoSceneTest, LoadsWithItsCameraLightsAndTemplateActorAndRuns) {
  const Corvane::Test::ScopedLogThreshold warnings(LOG_WARNING);
  m_pScene->Load(DEMO_SCENE, true);
  Frame();
  // Seven objects: two crates, the pillar, the camera "eye", the sun, the spotlight and the torch
  // bearer. Each one is looked up by name in this test.
  ASSERT_EQ(m_pScene->GetObjects().size(), 7u);
  for (const char* name : {"crate01", "crate02", "pillar"}) EXPECT_NE(m_pScene->Find(name), nullptr) << name;

  Camera* eye = dynamic_cast<Camera*>(m_pScene->Find("eye"));
  ASSERT_NE(eye, nullptr);
  EXPECT_FLOAT_EQ(eye->GetFov(), 60.0f);
  EXPECT_FLOAT_EQ(eye->GetZFar(), 200.0f);

  LightInstance* sun = LightIn(m_pScene->Find("sun"), 0);
  LightInstance* spot = LightIn(m_pScene->Find("spotlight"), 0);
  ASSERT_NE(sun, nullptr);
  ASSERT_NE(spot, nullptr);
  // The instance must point to the shared light owned by the manager, hence the comparison of
  // pointers.
  EXPECT_EQ(sun->GetLight(), m_pLights->Find("Demo/Sun"));
  EXPECT_EQ(spot->GetLight(), m_pLights->Find("Demo/Spot"));
  EXPECT_FLOAT_EQ(spot->GetColor().y, 0.9f);

  // The template put a copy of its torch into the bearer's slot 1.
  Actor* bearer = dynamic_cast<Actor*>(m_pScene->Find("torchbearer"));
  ASSERT_NE(bearer, nullptr);
  ASSERT_NE(bearer->GetResource(0), nullptr);
  // Slot 0 keeps the instance of the template that built the actor, while slot 1 holds the torch
  // that came with it.
  EXPECT_EQ(bearer->GetResource(0)->GetMaster(), m_pTemplates->Find("Demo/TorchBearer"));
  LightInstance* torch = LightIn(bearer, 1);
  ASSERT_NE(torch, nullptr);
  EXPECT_EQ(torch->GetLight(), m_pLights->Find("Demo/Torch"));
  EXPECT_EQ(bearer->GetActivationType(), Entity::ACTIVATION_ALWAYS_ACTIVE);
  // Counts the instances placed by this scene: sun, spotlight and torch.
  EXPECT_EQ(m_pLights->GetLightCount(), 3u);

  m_pScene->SetActiveCamera(eye);
  EXPECT_EQ(m_pScene->GetActiveCamera(), eye);
  EXPECT_TRUE(eye->IsActiveView());
  // Masters load in the background, so the number of frames until the lights are lit is not fixed.
  // The wait is bounded by PumpUntil's default of 10 seconds.
  ASSERT_TRUE(PumpUntil([&] { return sun->IsLit() && spot->IsLit() && torch->IsLit(); }));
  for (int i = 0; i < 5; ++i) Frame();

  // Every light is lit and the records follow the placed actors.
  m_pLights->CollectLights();
  EXPECT_EQ(m_pLights->GetCollected().size(), 3u);
  EXPECT_EQ(sun->GetRecord().iType, LIGHT_DIRECTIONAL);
  EXPECT_EQ(spot->GetRecord().iType, LIGHT_SPOT);
  EXPECT_FLOAT_EQ(spot->GetRecord().fRange, 25.0f);
  // Positions pass through matrix arithmetic on their way into the record, so they are compared
  // with a tolerance.
  EXPECT_NEAR(spot->GetRecord().vPos[0], 11.0f, 1e-4f);
  EXPECT_NEAR(spot->GetRecord().vPos[1], 8.0f, 1e-4f);
  EXPECT_EQ(torch->GetRecord().iType, LIGHT_POINT);
  EXPECT_NEAR(torch->GetRecord().vPos[0], -4.0f, 1e-4f);
  EXPECT_NEAR(torch->GetRecord().vPos[1], 1.5f, 1e-4f);
  EXPECT_GE(torch->GetRecord().fRange, 12.0f);
  // The camera's view follows its transform: the eye sits at the view's origin.
  const Vector3 origin = Vector3TransformCoord(eye->GetPos(), eye->GetViewMatrix());
  EXPECT_NEAR(origin.x, 0.0f, 1e-3f);
  EXPECT_NEAR(origin.y, 0.0f, 1e-3f);
  EXPECT_NEAR(origin.z, 0.0f, 1e-3f);

  EXPECT_EQ(m_Log.CountContaining("", LOG_WARNING) + m_Log.CountContaining("", LOG_ERROR), 0u) << Joined();
}

}  // namespace
