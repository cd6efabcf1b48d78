// Draws in a row with one material apply it once: the device must see the
// same calls and, at every draw, the same state as when every draw applies
// its material again. The scene mixes basic materials, interleaves them,
// touches states and constants between draws and changes a material between
// frames.
#include <functional>

#include "engine/render/BasicMaterial.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTestTree.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/dx9/DX9TestTree.h"
#include "engine/render/dx9/DeviceTrace.h"

namespace CorvaneTest {
namespace {

using namespace Platform::D3D9;

constexpr uint32_t CUBE_VERTICES = 24;
constexpr uint32_t CUBE_INDICES = 36;

// A box drawn through its material instance; before runs ahead of the material.
class MaterialDrawable : public IRenderable {
 public:
  MaterialDrawable(MaterialInstance* material, RenderBuffer* vertices, RenderBuffer* indices, float x)
      : m_pMaterial(material), m_pVertices(vertices), m_pIndices(indices) {
    m_mWorld.m[3][0] = x;
    for (int i = 0; i < 8; ++i)
      m_aCorners[i] = Vector3(x + ((i & 1) ? 0.5f : -0.5f), (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
  }
  const Matrix& GetWorldMatrix(Matrix&) override { return m_mWorld; }
  void Render() override {
    Renderer* renderer = Renderer::Get();
    renderer->SetPrimitiveType(3);
    renderer->SetVertexFormat(m_pVertices->GetFormat(), 0, 0);
    if (m_Before) m_Before(renderer);
    m_pMaterial->Render(this, 0);
  }
  void DrawSubset(uint32_t) override { Renderer::Get()->DrawIndexedBuffers(m_pVertices, m_pIndices, CUBE_INDICES); }
  const Vector3* GetBoundingCorners() override { return m_aCorners; }

  std::function<void(Renderer*)> m_Before;

 private:
  MaterialInstance* m_pMaterial;
  RenderBuffer* m_pVertices;
  RenderBuffer* m_pIndices;
  Matrix m_mWorld;
  Vector3 m_aCorners[8];
};

class MaterialRuns : public DX9Tree {
 protected:
  void RegisterExtra() override {
    RegisterPlugin<ShaderConstantBuffer>(m_pRoot);
    if (MaterialManager* materials = RegisterPlugin<MaterialManager>(m_pRoot)) RegisterPlugin<BasicMaterial>(materials);
  }
  void SetUp() override {
    DX9Tree::SetUp();
    ASSERT_TRUE(m_pRenderer->IsDeviceCreated());
    std::vector<float> vertices(CUBE_VERTICES * 12, 0.0f);
    std::vector<uint16_t> indices(CUBE_INDICES);
    for (uint32_t i = 0; i < CUBE_INDICES; ++i) indices[i] = static_cast<uint16_t>(i % CUBE_VERTICES);
    m_pVertices = m_pRenderer->CreateVertexBuffer(CUBE_VERTICES, 8, 0, vertices.data());
    m_pIndices = m_pRenderer->CreateIndexBuffer(CUBE_INDICES, 0, indices.data());
    m_pRenderer->ExecuteNotifies(true);
    m_pView = std::make_unique<ScopedRenderView>(&m_Camera);
  }
  void TearDown() override {
    m_pView.reset();
    for (auto& drawable : m_aDrawables) m_pRenderer->GetDefaultRenderScene()->RemoveRenderable(drawable.get());
    m_aDrawables.clear();
    for (BasicMaterial* material : m_aMaterials) {
      material->onUnload();
      material->Delete();  // and its instances
    }
    m_pVertices->Delete();
    m_pIndices->Delete();
    DX9Tree::TearDown();
  }

  // A loaded basic material of that colour and an instance of it.
  MaterialInstance* NewMaterial(float red) {
    auto* material = dynamic_cast<BasicMaterial*>(GetPlugin<BasicMaterial>());
    if (!material) return nullptr;
    SetDiffuse(material, red);
    material->onLoad();
    m_aMaterials.push_back(material);
    auto* instance = dynamic_cast<MaterialInstance*>(GetPlugin<MaterialInstance>());
    if (!instance) return nullptr;
    instance->Init();
    material->InitInstance(instance);
    return instance;
  }
  static void SetDiffuse(BasicMaterial* material, float red) {
    const Variant colour(Vector4(red, 0.5f, 0.25f, 1.0f));
    material->SetDiffuseCB(&colour, 0);
  }
  MaterialDrawable* Add(MaterialInstance* material, uint64_t sortKey, uint32_t mask = 1) {
    const float x = float(m_aDrawables.size() % 10) - 5.0f;
    m_aDrawables.push_back(std::make_unique<MaterialDrawable>(material, m_pVertices, m_pIndices, x));
    MaterialDrawable* drawable = m_aDrawables.back().get();
    drawable->m_uSortKey = sortKey;
    drawable->m_uRenderMask = mask;
    m_pRenderer->GetDefaultRenderScene()->AddRenderable(drawable);
    return drawable;
  }
  uint32_t DrawsPerFrame() const {
    uint32_t draws = 0;
    for (const auto& drawable : m_aDrawables) draws += (drawable->m_uRenderMask & 1) + (drawable->m_uRenderMask >> 1 & 1);
    return draws;
  }
  // Frames until every drawable draws (the permutations compile first).
  bool WarmUp() {
    for (int frame = 0; frame < 600; ++frame) {
      const uint64_t before = Device()->GetDrawCallCount();
      Frame();
      if (Device()->GetDrawCallCount() - before == DrawsPerFrame()) return true;
    }
    return false;
  }
  // Three frames from a full reset, the first material's colour changing
  // after the first; the calls and the state at every draw.
  DeviceTrace Record(bool runs) {
    m_pRenderer->SetApplyRuns(runs);
    SetDiffuse(m_aMaterials[0], 0.25f);
    m_pRenderer->ResetStates(true);
    DeviceTrace recorder;
    recorder.Start(Device());
    for (int frame = 0; frame < 3; ++frame) {
      Frame();
      if (frame == 0) SetDiffuse(m_aMaterials[0], 0.75f);
    }
    recorder.Stop();
    m_pRenderer->SetApplyRuns(true);
    return recorder;
  }

  RenderBuffer* m_pVertices = nullptr;
  RenderBuffer* m_pIndices = nullptr;
  TestCamera m_Camera;
  std::unique_ptr<ScopedRenderView> m_pView;
  std::vector<BasicMaterial*> m_aMaterials;
  std::vector<std::unique_ptr<MaterialDrawable>> m_aDrawables;
};

TEST_F(MaterialRuns, TheDeviceSeesTheSameCallsAndStatesAsWhenEveryDrawApplies) {
  MaterialInstance* red = NewMaterial(0.25f);
  MaterialInstance* green = NewMaterial(0.5f);
  MaterialInstance* blue = NewMaterial(1.0f);
  ASSERT_TRUE(red && green && blue);
  SetProperty(Variant(int32_t(2)), m_aMaterials[1], "BlendMode");
  SetProperty(Variant(true), m_aMaterials[1], "AlphaTest");
  SetProperty(Variant(false), m_aMaterials[2], "ZWrite");
  // Runs of one material, a material coming back after another, one drawn in
  // both passes.
  for (int i = 0; i < 3; ++i) Add(red, 1);
  for (int i = 0; i < 2; ++i) Add(green, 2);
  Add(red, 3);
  Add(blue, 4, 3);
  Add(blue, 4);
  // Drawables that touch what the material sets just before it draws.
  Add(blue, 5)->m_Before = [](Renderer* renderer) { renderer->SetCullMode(1); };
  Add(blue, 6);
  Add(red, 7);
  Add(red, 8)->m_Before = [](Renderer* renderer) {
    const float block[8] = {9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f};
    renderer->SetShaderConstants(0, 44, block, 2);
  };
  Add(red, 9)->m_Before = [](Renderer* renderer) { renderer->SetBlendMode(3); };
  Add(red, 10);
  ASSERT_TRUE(WarmUp()) << "the basic permutations never compiled";

  const DeviceTrace every = Record(false);
  const DeviceTrace runs = Record(true);
  EXPECT_EQ(3 * DrawsPerFrame(), every.uDraws);
  EXPECT_EQ(every.uDraws, runs.uDraws);
  ASSERT_EQ(every.aCalls.size(), runs.aCalls.size());
  for (size_t i = 0; i < every.aCalls.size(); ++i) ASSERT_EQ(every.aCalls[i], runs.aCalls[i]) << "entry " << i;
}

}  // namespace
}  // namespace CorvaneTest
