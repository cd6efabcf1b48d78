// The drawable attachable instance: masks at construction, the world matrix
// and corners it hands to render scenes, and leaving its render scene when
// destroyed. Links the renderer.
#include <gtest/gtest.h>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/TestTree.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RenderableEntityResourceInstance.h"

using namespace Corvane;

namespace {

// A minimal concrete instance with empty draw calls, used to check the defaults, the matrix and
// corners seen through IRenderable, and what happens when a listed instance is deleted. SetWorld
// stores the matrix and then recomputes the corners.
class DrawnInstance : public RenderableEntityResourceInstance {
 public:
  void Render() override {}
  void DrawSubset(uint32_t subset) override {}
  void UpdateBoundingBox() override {
    // The corners always start from the same box of -1 to 1, so repeated updates do not add up.
    TransformBoxCorners(BoundingBox{Vector3(-1, -1, -1), Vector3(1, 1, 1)}, m_mWorld, m_aCorners);
  }
  void SetWorld(const Matrix& m) {
    m_mWorld = m;
    // Without this the corners would still belong to the previous matrix.
    UpdateBoundingBox();
  }
};

// Node lifetimes need a live tree.
class RenderableEntityResourceInstanceTest : public CorvaneTest::TreeTest {};

TEST_F(RenderableEntityResourceInstanceTest, StartsWithMasksOfOneAndTheTransformableDefaults) {
  DrawnInstance* instance = new DrawnInstance();
  EXPECT_EQ(instance->m_uLightMask, 1u);
  EXPECT_EQ(instance->m_uRenderMask, 1u);
  EXPECT_EQ(instance->m_uSortKey, 0u);
  EXPECT_EQ(instance->m_pRenderScene, nullptr);
  EXPECT_EQ(GetNodeFlags(instance), NODE_FLAG_LOADABLE | NODE_FLAG_INSTANCE | NODE_FLAG_ENTITY_RESOURCE);
  EXPECT_TRUE(instance->HasOwnTransform());
  instance->Delete();
}

TEST_F(RenderableEntityResourceInstanceTest, HandsOutItsWorldMatrixAndCorners) {
  DrawnInstance* instance = new DrawnInstance();
  Matrix world;
  world.m[3][0] = 5.0f;
  instance->SetWorld(world);
  IRenderable* renderable = instance;
  Matrix buffer;
  // The value is read from the returned reference, since an implementation need not fill the
  // buffer.
  EXPECT_EQ(renderable->GetWorldMatrix(buffer).m[3][0], 5.0f);
  const Vector3* corners = renderable->GetBoundingCorners();
  // The box reaches 1 to each side of x 5: corner 0 is at 4, corner 7 at 6.
  EXPECT_EQ(corners[0].x, 4.0f);
  EXPECT_EQ(corners[7].x, 6.0f);
  Vector3 copy[8];
  instance->CopyBoundingCorners(copy);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(copy[i].x, corners[i].x);
  instance->Delete();
}

TEST_F(RenderableEntityResourceInstanceTest, DestructionLeavesTheRenderScene) {
  Corvane::Test::ScopedLogCapture log;
  // Made by hand and not registered in the tree, so the test deletes it at the end.
  RenderScene* scene = new RenderScene();
  DrawnInstance* instance = new DrawnInstance();
  scene->AddRenderable(instance);
  ASSERT_EQ(scene->GetCount(), 1u);
  // Deleted while still listed: the instance takes itself out of the scene and logs the error
  // checked below.
  instance->Delete();
  EXPECT_EQ(scene->GetCount(), 0u);
  EXPECT_TRUE(log.Contains("Trying to remove an object while it's in a render scene", LOG_ERROR));
  scene->Delete();
}

}  // namespace
