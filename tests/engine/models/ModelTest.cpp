// Models: the model file's box and load count, a file that cannot be read as
// a logged failed load, no file as the empty shell; their properties.
#include <gtest/gtest.h>

#include "engine/foundation/LogCapture.h"
#include "engine/models/MeshResource.h"
#include "engine/models/Model.h"
#include "support/MemoryFileAccess.h"
#include "BoxWhileLoading.h"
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

// The game reads a model's box every frame while a loader thread may be
// loading the model again: a read gives a whole box.
TEST_F(ModelLoad, TheBoxReadWhileTheModelLoadsIsWhole) {
  ASSERT_NE(m_pResource, nullptr);
  SetProperty(Variant("models/cube.obj"), m_pResource, "File");
  const BoundingBox cube{Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f)};
  CorvaneTest::ExpectWholeBoxesWhileLoading(
      m_pResource,
      [&] {
        m_pResource->onLoad();
        m_pResource->onUnload();
        m_pResource->onLoad();
      },
      4, cube);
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

// A modder's model whose MTL starts with a texture line (Assimp 5.2 crashed on
// it): models and meshes load it with the line dropped and the file named.
const char kTextureFirstObj[] = "mtllib crate.mtl\nv 0 0 0\nv 2 0 0\nv 0 1 0\nusemtl Wood\nf 1 2 3\n";
const char kTextureFirstMtl[] = "map_Kd a\nnewmtl Wood\nmap_Kd wood.png\n";

template <class Loaded>
void ExpectTextureFirstMtlLoads(Loaded* resource, const char* fileProperty) {
  Corvane::Test::MemoryFileAccess files;
  files.Put("models/crate.obj", kTextureFirstObj);
  files.Put("models/crate.mtl", kTextureFirstMtl);
  SetFileAccess(&files);
  SetProperty(Variant("models/crate.obj"), resource, fileProperty);
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  EXPECT_TRUE(resource->onLoad());
  EXPECT_TRUE(resource->IsLoaded());
  EXPECT_FLOAT_EQ(resource->GetBoundingBox().vMax.x, 2.0f);
  EXPECT_EQ(log.CountContaining("models/crate.mtl", LOG_WARNING), 1u);
  resource->onUnload();
  SetFileAccess(nullptr);
}

TEST_F(ModelLoad, AnMTLWithATextureLineBeforeItsFirstMaterialLoads) {
  ASSERT_NE(m_pResource, nullptr);
  ExpectTextureFirstMtlLoads(m_pResource, "File");
}

using MeshLoad = CorvaneTest::DemoResourceTest<MeshResourceManager, MeshResource>;

TEST_F(MeshLoad, AnMTLWithATextureLineBeforeItsFirstMaterialLoads) {
  ASSERT_NE(m_pResource, nullptr);
  ExpectTextureFirstMtlLoads(m_pResource, "FileName");
}

}  // namespace
