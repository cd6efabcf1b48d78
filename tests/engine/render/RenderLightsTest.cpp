// Collecting the lights of a drawable: its corners and light mask reach the
// light manager; without a drawable every light is asked for.
#include "engine/render/RenderLights.h"
#include "engine/render/RenderTestTree.h"
#include "engine/resources/Light.h"

namespace CorvaneTest {
namespace {

// Records what the renderer asks for.
class RecordingLightManager : public LightManager {
  CV_CLASS(RecordingLightManager, LightManager)
  CV_SINGLETON()

 public:
  // The arguments are noted before the base class runs, and the call is still forwarded, so
  // GetCollected reflects the real collection.
  void CollectLights(const Vector3* corners, uint32_t lightMask) override {
    m_pCorners = corners;
    m_uMask = lightMask;
    ++m_iCalls;
    LightManager::CollectLights(corners, lightMask);
  }
  const Vector3* m_pCorners = nullptr;
  uint32_t m_uMask = 0;
  int m_iCalls = 0;
};

class RenderLightsTest : public RendererTree {
 protected:
  // Registered as a plug-in of the tree, the recorder becomes what LightManager::Get returns, and
  // so what CollectLightsFor reaches.
  void RegisterExtra() override { m_pLights = RegisterPlugin<RecordingLightManager>(m_pRoot); }
  RecordingLightManager* m_pLights = nullptr;
};

TEST_F(RenderLightsTest, TheDrawablesCornersAndLightMaskReachTheManager) {
  ASSERT_NE(m_pLights, nullptr);
  ASSERT_EQ(LightManager::Get(), m_pLights);
  TestRenderable drawable(nullptr, 1, 1, 0, 4.0f);
  drawable.m_uLightMask = 6;
  ASSERT_TRUE(CollectLightsFor(&drawable));
  EXPECT_EQ(m_pLights->m_iCalls, 1);
  EXPECT_EQ(m_pLights->m_pCorners, drawable.GetBoundingCorners());
  EXPECT_EQ(m_pLights->m_uMask, 6u);

  // A null drawable is still a valid request: the manager is called with null corners and mask
  // 255, and the result is true. The list is empty because the tree holds no lights.
  ASSERT_TRUE(CollectLightsFor(nullptr));
  EXPECT_EQ(m_pLights->m_iCalls, 2);
  EXPECT_EQ(m_pLights->m_pCorners, nullptr);
  EXPECT_EQ(m_pLights->m_uMask, 255u);
  EXPECT_TRUE(m_pLights->GetCollected().empty());
}

// RegisterExtra is not overridden, so no light manager enters the tree.
class RenderLightsWithoutManagerTest : public RendererTree {};

TEST_F(RenderLightsWithoutManagerTest, NothingIsCollectedWithoutALightManager) {
  ASSERT_EQ(LightManager::Get(), nullptr);
  TestRenderable drawable(nullptr, 1);
  // False reports the missing manager, with or without a drawable.
  EXPECT_FALSE(CollectLightsFor(&drawable));
  EXPECT_FALSE(CollectLightsFor(nullptr));
}

}  // namespace
}  // namespace CorvaneTest
