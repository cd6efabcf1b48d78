/*
 * Runs the application and renderer plugins together in one tree, on SDL's offscreen video driver.
 * SetUp registers both, collects them into the plugin list and calls Init; the tests that look at
 * the device or the window call onAllPluginsInit first. TearDown calls Uninit in every case, so a
 * test that has already done so makes it run twice.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/foundation/Application.h"
#include "engine/foundation/TestTree.h"
#include "engine/render/Renderer.h"

using namespace Corvane;

namespace {

class RendererDevice : public CorvaneTest::TreeTest {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    TreeTest::SetUp();
    m_pApp = RegisterPlugin<Application>(m_pRoot);
    m_pRenderer = RegisterPlugin<Renderer>(m_pRoot);
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
  }
  void TearDown() override {
    m_pRoot->Uninit();
    TreeTest::TearDown();
  }
  Application* m_pApp = nullptr;
  Renderer* m_pRenderer = nullptr;
};

}  // namespace

TEST_F(RendererDevice, RunsBeforeTheApplication) {
  const auto& list = Plugins::GetPluginList();
  ASSERT_EQ(list.size(), 2u);
  // The application was registered first yet is listed second: the list follows priority, not
  // registration.
  EXPECT_EQ(list[0]->pNode, m_pRenderer);  // priority -1
  EXPECT_EQ(list[1]->pNode, m_pApp);       // priority 10
}

TEST_F(RendererDevice, TheDeviceRequestOpensTheWindowOnce) {
  m_pRoot->onAllPluginsInit();
  EXPECT_TRUE(m_pRenderer->HasDevice());
  Platform::WindowHandle window = m_pApp->GetWindow();
  ASSERT_NE(window, nullptr);
  // A second request while a device exists must keep the same window handle.
  m_pRenderer->CreateDevice();
  EXPECT_EQ(m_pApp->GetWindow(), window);
}

TEST_F(RendererDevice, ChangesOfModeOrAntiAliasingAskForAReset) {
  m_pRoot->onAllPluginsInit();
  m_pRenderer->CheckResolution();
  EXPECT_FALSE(m_pRenderer->NeedsReset());
  SetProperty(Variant(int32_t(8)), m_pApp, "AntiAliasing");
  EXPECT_TRUE(m_pRenderer->NeedsReset());
}

TEST_F(RendererDevice, UninitDestroysTheDeviceBeforeTheWindow) {
  m_pRoot->onAllPluginsInit();
  m_pRoot->Uninit();
  EXPECT_FALSE(m_pRenderer->HasDevice());
  EXPECT_EQ(m_pApp->GetWindow(), nullptr);
}
