// The demo light and template lists, read by their own managers: the lights
// of every type, and a template whose resource slot links to a light.
#include <gtest/gtest.h>

#include "engine/resources/EntityTemplate.h"
#include "engine/resources/Light.h"
#include "engine/resources/ResourceModelFixture.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

// Gives the test the demo data root, the XML reader and the file system. Initialising them is left
// to the test, which first has to register further types.
class DemoLightTemplateListsTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    FileSystem::SetRootOverride(CORVANE_DATA_DIR "/base");
    m_pXml = RegisterPlugin<IXML>(m_pRoot);
    m_pFs = RegisterPlugin<FileSystem>(m_pRoot);
  }
  void TearDown() override {
    m_pXml->Uninit();
    m_pFs->Uninit();
    TreeTest::TearDown();
    FileSystem::SetRootOverride(nullptr);
  }
  Corvane::Test::ScopedLogCapture m_Log;
  IXML* m_pXml = nullptr;
  FileSystem* m_pFs = nullptr;
};

TEST_F(DemoLightTemplateListsTest, ListsReadThroughTheirManagersAndTheTemplateLinksToALight) {
  const Corvane::Test::ScopedLogThreshold warnings(LOG_WARNING);
  ResourceLoader* loader = RegisterPlugin<ResourceLoader>(m_pRoot);
  RegisterPlugin<ResourceManager>(m_pRoot);
  RegisterPlugin<Resource>(m_pRoot);
  RegisterPlugin<ResourceInstance>(m_pRoot);
  RegisterPlugin<EntityResource>(m_pRoot);
  RegisterPlugin<EntityResourceInstance>(m_pRoot);
  LightManager* lights = RegisterPlugin<LightManager>(m_pRoot);
  EntityTemplateManager* templates = RegisterPlugin<EntityTemplateManager>(m_pRoot);
  RegisterPlugin<ActorTemplate>(templates);
  RegisterPlugin<ActorTemplateInstance>(templates);
  // Follows the last registration. The file system and the XML reader are then initialised before
  // the managers, which read their lists through them.
  BuildTypeMatrix();
  m_pFs->Init();
  m_pXml->Init();
  lights->Init();
  templates->Init();
  lights->onAllPluginsInit();
  templates->onAllPluginsInit();

  EXPECT_EQ(lights->GetCount(), 4u);
  std::set<int32_t> types;
  for (Resource* r : lights->CopyResources())
    if (Light* light = dynamic_cast<Light*>(r)) types.insert(light->GetType());
  // Four resources and four distinct types in the set mean that the list holds exactly one light
  // of each type.
  EXPECT_EQ(types, (std::set<int32_t>{LIGHT_DIRECTIONAL, LIGHT_POINT, LIGHT_SPOT, LIGHT_POINT_FILL}));
  Light* torch = dynamic_cast<Light*>(lights->Find("Demo/Torch"));
  ASSERT_NE(torch, nullptr);
  EXPECT_GT(torch->GetNoiseFreq(), 0.0f);

  EXPECT_EQ(templates->GetCount(), 2u);
  EntityTemplate* prop = dynamic_cast<EntityTemplate*>(templates->Find("Demo/Prop"));
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(prop->GetActivationType(), 1);
  EXPECT_FLOAT_EQ(prop->GetUnloadTime(), 5.0f);
  ActorTemplate* bearer = dynamic_cast<ActorTemplate*>(templates->Find("Demo/TorchBearer"));
  ASSERT_NE(bearer, nullptr);
  EXPECT_EQ(bearer->GetActivationType(), 2);
  ASSERT_NE(bearer->GetResource(1), nullptr);
  // Compares pointers: the instance in slot 1 has to refer to the very light the manager returns
  // for "Demo/Torch", not to an equal copy.
  EXPECT_EQ(bearer->GetResource(1)->GetMaster(), torch);
  EXPECT_EQ(bearer->GetResource(0), nullptr);
  // The capture is a fixture member and exists before SetUp runs, so problems logged during
  // registration and initialisation count as well.
  EXPECT_EQ(m_Log.CountContaining("", LOG_WARNING) + m_Log.CountContaining("", LOG_ERROR), 0u);

  // The templates go before the lights, because a template slot holds an instance whose master is
  // a light. The loader follows last.
  templates->onPreUninit();
  lights->onPreUninit();
  loader->onAllPluginsUninit();
}

}  // namespace
