#include <gtest/gtest.h>

#include "TestTree.h"
#include "engine/foundation/ComputeManager.h"

using namespace Corvane;
using CorvaneTest::TreeTest;

namespace {

int g_iInits = 0;
int g_iShutdowns = 0;

class TypeThreePlatform : public ComputePlatform {
  CV_CLASS(TypeThreePlatform, ComputePlatform)
 public:
  int32_t GetPlatformType() const override { return 3; }
  void InitPlatform() override { ++g_iInits; }
  void ShutdownPlatform() override { ++g_iShutdowns; }
};

class ComputeManagerTest : public TreeTest {
 protected:
  void Start() {
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pRoot->onAllPluginsInit();
  }
};

}  // namespace

TEST_F(ComputeManagerTest, TheBasePlatformFillsNoSlot) {
  g_iInits = g_iShutdowns = 0;
  ComputeManager* manager = RegisterPlugin<ComputeManager>(m_pRoot);
  RegisterPlugin<ComputePlatform>(manager);
  Start();
  EXPECT_EQ(ComputeManager::Get(), manager);
  for (int32_t t = 0; t < ComputeManager::SLOTS; ++t) EXPECT_EQ(manager->GetPlatform(t), nullptr);
  m_pRoot->Uninit();
  EXPECT_EQ(g_iInits, 0);
  EXPECT_EQ(g_iShutdowns, 0);
}

TEST_F(ComputeManagerTest, APlatformOfTypeThreeIsInitialisedAndShutDownOnce) {
  g_iInits = g_iShutdowns = 0;
  ComputeManager* manager = RegisterPlugin<ComputeManager>(m_pRoot);
  TypeThreePlatform* platform = RegisterPlugin<TypeThreePlatform>(manager);
  Start();
  EXPECT_EQ(manager->GetPlatform(3), platform);
  EXPECT_EQ(g_iInits, 1);
  EXPECT_EQ(g_iShutdowns, 0);
  m_pRoot->Uninit();
  EXPECT_EQ(g_iShutdowns, 1);
  EXPECT_EQ(manager->GetPlatform(3), nullptr);
}

TEST(ComputeMultiProgram, HoldsOneProgramPerSlot) {
  ComputeMultiProgram programs;
  int a = 0;
  programs.SetProgram(2, &a);
  EXPECT_TRUE(programs.HasProgram(2));
  EXPECT_EQ(programs.GetProgram(2), &a);
  EXPECT_FALSE(programs.HasProgram(3));
  EXPECT_FALSE(programs.HasProgram(8));
  EXPECT_EQ(programs.GetProgram(-1), nullptr);
}
