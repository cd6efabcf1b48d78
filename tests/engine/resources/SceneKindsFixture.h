// Fixture of the template and light tests: the entity fixture's classes plus
// the template and light classes, a stand-in render texture kind filed under
// a texture manager, and a light manager.
#pragma once
#include "engine/resources/EntityFixture.h"
#include "engine/resources/EntityTemplate.h"
#include "engine/resources/Light.h"
#include "engine/resources/ResourceManager.h"

namespace CorvaneTest {

// Has to keep the type name that FakeRenderTexture::GetInstanceTypeName returns: that string, not
// a C++ reference, ties the texture to its instance class.
class FakeTextureInstance : public Corvane::ResourceInstance {
  CV_CLASS(FakeTextureInstance, Corvane::ResourceInstance)
  CV_TYPE_NAME("FakeTextureInstance")
  CV_MASTER(FakeTextureInstance)
};

// Recognised as a render texture through its type name.
class FakeRenderTexture : public Corvane::Resource {
  CV_CLASS(FakeRenderTexture, Corvane::Resource)
  CV_TYPE_NAME("RenderTexture")
  CV_MASTER(FakeRenderTexture)

 public:
  // The base properties are registered first and Size is added to them. CV_OFFSET ties the
  // property to m_iSize, so it reads 256 until something sets another value.
  void RegisterProperties(const char* typeName) override {
    Resource::RegisterProperties(typeName);
    RegisterProperty(typeName, Corvane::PropertyInfo(Corvane::PT_INT, "Size", CV_OFFSET(m_iSize), 1));
  }
  const char* GetInstanceTypeName() const override { return "FakeTextureInstance"; }
  int32_t m_iSize = 256;
};

class FakeTextureManager : public Corvane::ResourceManager {
  CV_CLASS(FakeTextureManager, Corvane::ResourceManager)
  CV_TYPE_NAME("TextureManager")
  CV_SINGLETON()

 public:
  // Both fakes are registered under this manager, not under the root as the box classes are.
  void onCreate() override {
    Corvane::RegisterPlugin<FakeRenderTexture>(this);
    Corvane::RegisterPlugin<FakeTextureInstance>(this);
  }
};

class SceneKindsTest : public EntityTest {
 protected:
  // Calls TreeTest::SetUp directly and passes over EntityTest, so the entity classes are
  // registered here beside the template and light classes. A further class that a test needs has
  // to be added to this list.
  void SetUp() override {
    TreeTest::SetUp();
    g_EntityEvents.clear();
    BoxInstance::s_bRefuse = false;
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
    m_pTextures = Corvane::RegisterPlugin<FakeTextureManager>(m_pRoot);
    m_pLights = Corvane::RegisterPlugin<Corvane::LightManager>(m_pRoot);
    m_pTemplates = Corvane::RegisterPlugin<Corvane::EntityTemplateManager>(m_pRoot);
    Corvane::RegisterPlugin<Corvane::ActorTemplate>(m_pTemplates);
    Corvane::RegisterPlugin<Corvane::ActorTemplateInstance>(m_pTemplates);
    // Stays behind the last registration, so that the matrix is built with all of these classes
    // known. Put new ones before it.
    Corvane::BuildTypeMatrix();
    // A baseline for the leak check in TearDown: if 2 boxes are alive here, 2 must be alive at the
    // end, not 0.
    m_iAliveAtStart = g_iBoxInstancesAlive.load();
    Corvane::SetScriptHost(&m_Script);
    Corvane::SetEntitySceneHost(&m_Scenes);
    m_pLights->Init();
    m_pTextures->Init();
  }

  void TearDown() override {
    // Entities go first and masters after them, so that a master outlives the instances bound to
    // it.
    for (Corvane::PluginNode* node : m_aOwned) node->Delete();
    m_aOwned.clear();
    for (Corvane::PluginNode* master : m_aMasters) master->Delete();
    m_aMasters.clear();
    // The managers' masters go before the tree.
    m_pTextures->onPreUninit();
    m_pLights->onPreUninit();
    m_pTemplates->onPreUninit();
    EXPECT_EQ(g_iBoxInstancesAlive.load(), m_iAliveAtStart) << "box instances leaked";
    // The globals point at members of this fixture and are cleared before those members are
    // destroyed.
    Corvane::SetScriptHost(nullptr);
    Corvane::SetEntitySceneHost(nullptr);
    TreeTest::TearDown();
  }

  // A master made by type name, deleted after the entities.
  template <class T>
  T* MakeMaster(const char* typeName, const char* name) {
    // If the class can't be made, the result is null and nothing is recorded. Otherwise the state
    // is set straight to loaded, without a load, and TearDown deletes the master, so a test must
    // not.
    T* master = Make<T>(typeName);
    if (!master) return nullptr;
    master->SetName(name);
    master->ExchangeState(Corvane::LS_LOADED);
    m_aMasters.push_back(master);
    return master;
  }

  FakeTextureManager* m_pTextures = nullptr;
  Corvane::LightManager* m_pLights = nullptr;
  Corvane::EntityTemplateManager* m_pTemplates = nullptr;
};

}  // namespace CorvaneTest
