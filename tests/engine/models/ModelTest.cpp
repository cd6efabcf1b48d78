// Models: the model file's box and load count, a file that cannot be read as
// a logged failed load, no file as the empty shell; their properties.
#include <gtest/gtest.h>

#include "engine/foundation/LogCapture.h"
#include "engine/models/Model.h"
#include "DemoFiles.h"

namespace {

using namespace Corvane;

using ModelLoad = CorvaneTest::DemoResourceTest<ModelManager, Model>;

TEST_F(ModelLoad, TheManagerFilesItsClassesAndNamesItsList) {
  EXPECT_EQ(ModelManager::Get(), m_pManager);
  EXPECT_STREQ(m_pManager->GetListName(), "Model");
  EXPECT_NE(m_pManager->GetChild("Model"), nullptr);
  EXPECT_NE(m_pManager->GetChild("ModelInstance"), nullptr);
  ASSERT_NE(m_pResource, nullptr);
  EXPECT_STREQ(m_pResource->GetClassName(), "MeshResourceBase");
  EXPECT_STREQ(m_pResource->GetInstanceTypeName(), "ModelInstance");
  EXPECT_FALSE(GetProperty(m_pResource, "Reload").ToBool());
  EXPECT_EQ(GetProperty(m_pResource, "File").ToString(), String(""));
}

// The cube file: its box is the geometry's, so instances bound what they draw
// instead of a point at their origin. (Without a renderer no buffers are made.)
TEST_F(ModelLoad, TheCubeFileGivesItsBox) {
  ASSERT_NE(m_pResource, nullptr);
  SetProperty(Variant("models/cube.obj"), m_pResource, "File");
  ASSERT_TRUE(m_pResource->onLoad());
  EXPECT_TRUE(m_pResource->IsLoaded());
  EXPECT_EQ(m_pResource->GetLoadCount(), 1u);
  const BoundingBox box = m_pResource->GetBoundingBox();
  EXPECT_FLOAT_EQ(box.vMin.x, -0.5f);
  EXPECT_FLOAT_EQ(box.vMax.y, 0.5f);
  EXPECT_FLOAT_EQ(box.vMax.z, 0.5f);
  m_pResource->onUnload();
  EXPECT_TRUE(m_pResource->GetDrawRecords().empty());
}

TEST_F(ModelLoad, AnUnreadableFileIsALoggedFailedLoadAndNoFileTheEmptyShell) {
  ASSERT_NE(m_pResource, nullptr);
  SetProperty(Variant("models/nothere.obj"), m_pResource, "File");
  {
    Corvane::Test::ScopedLogCapture log;
    EXPECT_FALSE(m_pResource->onLoad());
    EXPECT_GE(log.CountContaining("models/nothere.obj", LOG_ERROR), 1u);
  }
  EXPECT_FALSE(m_pResource->IsLoaded());
  EXPECT_TRUE(m_pResource->TakeAbandonedLoad());
  EXPECT_EQ(m_pResource->GetLoadCount(), 0u);
  SetProperty(Variant(""), m_pResource, "File");
  EXPECT_TRUE(m_pResource->onLoad());
  EXPECT_TRUE(m_pResource->IsLoaded());
  EXPECT_TRUE(m_pResource->GetDrawRecords().empty());
  const BoundingBox box = m_pResource->GetBoundingBox();
  EXPECT_FLOAT_EQ(box.vMax.x - box.vMin.x, 0.0f);
}

}  // namespace
