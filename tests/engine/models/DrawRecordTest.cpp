// Model instances keep draw records: within a walk, an instance of the model
// drawn in full just before draws from its record. The device must see the
// same calls and, at every draw, the same state as when every instance draws
// in full, across a material change, a renderable's removal, a device reset
// and a shader reload; and a renderable drawn in full without a record ends a
// run of records.
#include <chrono>
#include <memory>
#include <thread>

#include "engine/models/Model.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/RenderTestTree.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/dx9/DX9TestTree.h"
#include "engine/render/dx9/DeviceTrace.h"
#include "DemoFiles.h"

namespace CorvaneTest {
namespace {

// An instance placed on its own (the test has no entities).
class PlacedInstance : public ModelInstance {
 public:
  void Place(float x, float z) {
    m_mWorld.m[3][0] = x;
    m_mWorld.m[3][2] = z;
    UpdateBoundingBox();
  }
};

// Draws a model's first buffers with the model's material, as a renderable
// of the game's own would: no record.
class PlainDrawable : public IRenderable {
 public:
  explicit PlainDrawable(Model* model) : m_pModel(model) {
    for (Vector3& corner : m_aCorners) corner = Vector3(1.0f, 0.0f, 0.0f);
    m_mWorld.m[3][0] = 1.0f;
  }
  const Matrix& GetWorldMatrix(Matrix&) override { return m_mWorld; }
  void Render() override {
    Renderer* renderer = Renderer::Get();
    renderer->SetPrimitiveType(3);
    renderer->SetVertexFormat(m_pModel->GetDrawRecords().front().vertices->GetFormat(), 0, 0);
    m_pModel->GetMaterial()->Render(this, 0);
  }
  void DrawSubset(uint32_t) override {
    const Model::DrawRecord& record = m_pModel->GetDrawRecords().front();
    Renderer::Get()->DrawIndexedBuffers(record.vertices, record.indices, 3 * record.triangles);
  }
  const Vector3* GetBoundingCorners() override { return m_aCorners; }

 private:
  Model* m_pModel;
  Matrix m_mWorld;
  Vector3 m_aCorners[8];
};

class DrawRecords : public DX9Tree {
 protected:
  void RegisterExtra() override {
    RegisterPlugin<ShaderConstantBuffer>(m_pRoot);
    if (MaterialManager* materials = RegisterPlugin<MaterialManager>(m_pRoot)) RegisterPlugin<BasicMaterial>(materials);
    RegisterPlugin<ModelManager>(m_pRoot);
  }
  void SetUp() override {
    SetFileAccess(&m_Files);
    DX9Tree::SetUp();
    ASSERT_TRUE(m_pRenderer->IsDeviceCreated());
    m_pView = std::make_unique<ScopedRenderView>(&m_Camera);
  }
  void TearDown() override {
    m_pView.reset();
    RenderScene* scene = m_pRenderer->GetDefaultRenderScene();
    if (m_pPlain) scene->RemoveRenderable(m_pPlain.get());
    m_pPlain.reset();
    for (PlacedInstance* instance : m_aInstances) {
      instance->onDetach(nullptr);
      instance->onUnload();
    }
    for (Model* model : m_aModels) model->onUnload();  // and its instances
    for (Model* model : m_aModels) model->Delete();
    for (BasicMaterial* material : m_aMaterials) {
      material->onUnload();
      material->Delete();
    }
    DX9Tree::TearDown();
    SetFileAccess(nullptr);
  }

  // A loaded cube model with a basic material of its own.
  Model* NewModel(float red) {
    auto* material = dynamic_cast<BasicMaterial*>(GetPlugin<BasicMaterial>());
    auto* model = dynamic_cast<Model*>(GetPlugin<Model>());
    if (!material || !model) return nullptr;
    SetDiffuse(material, red);
    material->onLoad();
    m_aMaterials.push_back(material);
    SetProperty(Variant("models/cube.obj"), model, "File");
    const Variant value(static_cast<Scriptable*>(material));
    model->SetMaterialCB(&value, 0);
    model->onLoad();
    m_aModels.push_back(model);
    m_pRenderer->ExecuteNotifies(true);
    return model;
  }
  static void SetDiffuse(BasicMaterial* material, float red) {
    const Variant colour(Vector4(red, 0.5f, 0.25f, 1.0f));
    material->SetDiffuseCB(&colour, 0);
  }
  // An instance of the model in the scene; x beyond the camera's limit culls it.
  PlacedInstance* Add(Model* model, uint64_t sortKey, float x, uint32_t mask = 1) {
    auto* instance = new PlacedInstance();
    instance->Init();
    model->InitInstance(instance);
    instance->onLoad();
    instance->Place(x, float(sortKey));
    instance->onAttach(nullptr);
    instance->m_uSortKey = sortKey;
    instance->m_uRenderMask = mask;
    m_aInstances.push_back(instance);
    return instance;
  }
  // One frame, then the compiles it asked for and their notifies, so that
  // every run sees the same frames.
  void Step() {
    Frame();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ShaderDX::GetOutstandingWork() > 0 && std::chrono::steady_clock::now() < until) {
      m_pRenderer->ExecuteNotifies(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_pRenderer->ExecuteNotifies(true);
  }
  bool WarmUp(uint64_t drawsPerFrame) {
    for (int frame = 0; frame < 100; ++frame) {
      const uint64_t before = Device()->GetDrawCallCount();
      Step();
      if (Device()->GetDrawCallCount() - before == drawsPerFrame) return true;
    }
    return false;
  }
  ShaderDX* FindShader(const char* name) {
    ShaderManager* shaders = GetPlugin<ShaderManager>();
    return shaders ? dynamic_cast<ShaderDX*>(shaders->Find(name)) : nullptr;
  }

  DemoFiles m_Files;
  TestCamera m_Camera;
  std::unique_ptr<ScopedRenderView> m_pView;
  std::vector<BasicMaterial*> m_aMaterials;
  std::vector<Model*> m_aModels;
  std::vector<PlacedInstance*> m_aInstances;
  std::unique_ptr<PlainDrawable> m_pPlain;
};

TEST_F(DrawRecords, FollowMaterialChangesRemovalsDeviceResetsAndShaderReloads) {
  Model* red = NewModel(0.25f);
  Model* green = NewModel(0.5f);
  Model* blue = NewModel(1.0f);
  ASSERT_TRUE(red && green && blue);
  SetProperty(Variant(int32_t(2)), m_aMaterials[1], "BlendMode");
  // Runs of one model, one broken by a culled instance, one by a plain
  // renderable of the same material, a model coming back after another, one
  // instance drawn in both passes. Keys are unique, so the order survives a
  // removal and its undoing.
  Add(red, 1, -2.0f);
  Add(red, 2, -1.0f);
  Add(red, 3, 40.0f);  // culled
  Add(red, 4, 0.5f);
  m_pPlain = std::make_unique<PlainDrawable>(red);
  m_pPlain->m_uSortKey = 5;
  m_pRenderer->GetDefaultRenderScene()->AddRenderable(m_pPlain.get());
  Add(red, 6, 1.0f);
  Add(red, 7, 2.0f);
  Add(green, 8, -3.0f);
  Add(green, 9, 3.0f, 3);
  Add(green, 10, 4.0f);
  Add(red, 11, 5.0f);
  Add(blue, 12, -4.0f);
  PlacedInstance* removed = Add(blue, 13, -5.0f);
  Add(blue, 14, 6.0f);
  // Pass 1: 12 instances in view and the plain one; pass 2: the one with mask 3.
  const uint64_t drawsPerFrame = 14;
  ASSERT_TRUE(WarmUp(drawsPerFrame)) << "the basic permutations never compiled";
  ShaderDX* vertexShader = FindShader(ShaderManager::BASIC_VS);
  ShaderDX* pixelShader = FindShader(ShaderManager::BASIC_PS);
  ASSERT_TRUE(vertexShader && pixelShader);

  // A device reset and a shader reload compile again in the background: the
  // frames until every draw is back differ from run to run, so they are left
  // out of the trace.
  auto settle = [&](DeviceTrace& trace, uint64_t draws) {
    trace.Stop();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const uint64_t before = Device()->GetDrawCallCount();
      Step();
      if (vertexShader->GetPendingCompiles() == 0 && pixelShader->GetPendingCompiles() == 0 &&
          Device()->GetDrawCallCount() - before == draws)
        break;
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "out of time waiting for the shaders to compile again";
        break;
      }
    }
    trace.Start(Device());
  };
  auto run = [&](bool records, uint64_t& replayedFirstFrame) {
    m_pRenderer->SetDrawRecords(records);
    SetDiffuse(m_aMaterials[0], 0.25f);
    if (!removed->m_pRenderScene) m_pRenderer->GetDefaultRenderScene()->AddRenderable(removed);
    m_pRenderer->ResetStates(true);
    DeviceTrace trace;
    trace.Start(Device());
    const uint64_t replayed = m_pRenderer->GetReplayedDraws();
    Step();
    replayedFirstFrame = m_pRenderer->GetReplayedDraws() - replayed;
    SetDiffuse(m_aMaterials[0], 0.75f);
    Step();
    m_pRenderer->GetDefaultRenderScene()->RemoveRenderable(removed);
    Step();
    m_pRenderer->RequestDeviceReset();
    Step();
    settle(trace, drawsPerFrame - 1);
    Step();
    vertexShader->Refresh();
    pixelShader->Refresh();
    settle(trace, drawsPerFrame - 1);
    for (int frame = 0; frame < 4; ++frame) Step();
    trace.Stop();
    m_pRenderer->SetDrawRecords(true);
    return trace;
  };
  uint64_t replayedInFull = 0, replayedWithRecords = 0;
  const DeviceTrace full = run(false, replayedInFull);
  const DeviceTrace recorded = run(true, replayedWithRecords);
  EXPECT_EQ(0u, replayedInFull);
  // Drawn from records in the first frame: red 2 and 4 (the culled red 3
  // between them runs no code), red 7 (the plain renderable ended the run, so
  // red 6 draws in full), green 9 and 10, blue 13 and 14; in pass 2 the lone
  // green 9 draws in full.
  EXPECT_EQ(7u, replayedWithRecords);
  EXPECT_GT(full.uDraws, 5 * drawsPerFrame);
  EXPECT_EQ(full.uDraws, recorded.uDraws);
  ASSERT_EQ(full.aCalls.size(), recorded.aCalls.size());
  for (size_t i = 0; i < full.aCalls.size(); ++i) ASSERT_EQ(full.aCalls[i], recorded.aCalls[i]) << "entry " << i;
}

// A model reloaded or given another material changes the kind's generation:
// its instances' records are stale until they draw in full again.
TEST_F(DrawRecords, AModelsReloadOrNewMaterialMakesItsInstancesDrawInFull) {
  Model* model = NewModel(0.25f);
  Model* other = NewModel(0.5f);
  ASSERT_TRUE(model && other);
  for (uint64_t key = 1; key <= 4; ++key) Add(model, key, float(key));
  ASSERT_TRUE(WarmUp(4));
  uint64_t before = m_pRenderer->GetReplayedDraws();
  Step();
  EXPECT_EQ(3u, m_pRenderer->GetReplayedDraws() - before);

  const uint64_t generation = model->GetDrawGeneration();
  model->onUnload();
  model->onLoad();
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_NE(generation, model->GetDrawGeneration());
  const uint64_t draws = Device()->GetDrawCallCount();
  before = m_pRenderer->GetReplayedDraws();
  Step();
  // The first instance resolves its record anew; the others' are stale.
  EXPECT_EQ(0u, m_pRenderer->GetReplayedDraws() - before);
  EXPECT_EQ(4u, Device()->GetDrawCallCount() - draws);
  before = m_pRenderer->GetReplayedDraws();
  Step();
  EXPECT_EQ(3u, m_pRenderer->GetReplayedDraws() - before);

  const Variant material(static_cast<Scriptable*>(m_aMaterials[1]));
  model->SetMaterialCB(&material, 0);
  before = m_pRenderer->GetReplayedDraws();
  const uint64_t drawsBefore = Device()->GetDrawCallCount();
  Step();
  EXPECT_EQ(0u, m_pRenderer->GetReplayedDraws() - before);
  EXPECT_EQ(4u, Device()->GetDrawCallCount() - drawsBefore);
}

}  // namespace
}  // namespace CorvaneTest
