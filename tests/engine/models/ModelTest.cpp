// Models: the model file's box and load count, a file that cannot be read as
// a logged failed load, no file as the empty shell; their properties.
#include <gtest/gtest.h>

#include "engine/foundation/LogCapture.h"
#include "engine/models/MeshImport.h"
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

namespace {

using namespace Corvane;

// Two unit squares facing z, one at z 0 (x 0 to 1) and one at z 2 (x 2 to 3);
// the importer turns the file's z round.
const char kPairObj[] =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 0 -2\nv 3 0 -2\nv 2 1 -2\nv 3 1 -2\nf 1 2 3\nf 2 4 3\nf 5 6 7\nf 6 8 7\n";

// The mesh's ray test on an instance: the box test first (a miss there leaves
// the caller's value alone), then the triangles, whose line counts beyond the
// end point; a miss of every triangle writes 100000. Primitives never hit.
TEST_F(MeshLoad, RayTestTable) {
  ASSERT_NE(m_pResource, nullptr);
  m_Files.Put("models/pair.obj", kPairObj);
  SetProperty(Variant("models/pair.obj"), m_pResource, "FileName");
  ASSERT_TRUE(m_pResource->onLoad());
  const BoundingBox box = m_pResource->GetBoundingBox();
  ASSERT_FLOAT_EQ(box.vMin.z, 0.0f);
  ASSERT_FLOAT_EQ(box.vMax.z, 2.0f);
  auto* instance = GetPlugin<MeshResourceInstance>();
  ASSERT_NE(instance, nullptr);
  m_pResource->InitInstance(instance);

  auto* primitive = GetPlugin<MeshPrimitive>();
  auto* primitiveInstance = GetPlugin<MeshPrimitiveInstance>();
  ASSERT_NE(primitive, nullptr);
  ASSERT_NE(primitiveInstance, nullptr);
  ASSERT_TRUE(primitive->onLoad());
  primitive->InitInstance(primitiveInstance);
  uint32_t count = 0, stride = 0;
  ASSERT_NE(primitive->GetVertexPositions(count, stride), nullptr) << "decals and shapes still read the box";

  const float kUntouched = -7.0f;
  const struct {
    const char* name;
    MeshResource* mesh;
    EntityResourceInstance* on;
    Vector3 start, end;
    bool hit;
    float t;
  } cases[] = {
      {"on the segment", m_pResource, instance, {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, true, 0.5f},
      {"beyond the end point", m_pResource, instance, {2.25f, 0.25f, -1}, {2.25f, 0.25f, 1}, true, 1.5f},
      {"in the box, beside every triangle", m_pResource, instance, {1.5f, 0.5f, -1}, {1.5f, 0.5f, 1}, false, NO_HIT},
      {"outside the box", m_pResource, instance, {5, 5, -1}, {5, 5, 1}, false, kUntouched},
      {"no instance", m_pResource, nullptr, {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, false, kUntouched},
      {"an instance of a derived kind", m_pResource, primitiveInstance, {0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}, true, 0.5f},
      {"a primitive", primitive, primitiveInstance, {0, 0, -2}, {0, 0, 2}, false, kUntouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float t = kUntouched;
    EXPECT_EQ(c.mesh->IntersectRay(c.on, c.start, c.end, &t), c.hit);
    EXPECT_NEAR(t, c.t, 1e-4f);
  }
  instance->Delete();
  primitiveInstance->Delete();
  primitive->onUnload();
  primitive->Delete();
}

}  // namespace
