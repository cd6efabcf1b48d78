// The shader material on the Direct3D 9 renderer: filed under the material
// manager in the engine material's place, it binds the shaders its slots name
// for the current format with no defines, its first three constants as pixel
// registers c16 to c18 and its textures, and hands the subset back.
#include <cstring>

#include "engine/render/ColorTexture.h"
#include "engine/render/Material.h"
#include "engine/render/RenderScene.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/TextureManager.h"
#include "engine/render/dx9/DX9TestTree.h"
#include "engine/render/dx9/ShaderMaterialDX.h"

namespace CorvaneTest {
namespace {

class SubsetProbe : public IRenderable {
 public:
  const Matrix& GetWorldMatrix(Matrix&) override { return m_mWorld; }
  void Render() override {}
  void DrawSubset(uint32_t subset) override { m_aSubsets.push_back(subset); }
  const Vector3* GetBoundingCorners() override { return m_aCorners; }
  std::vector<uint32_t> m_aSubsets;
  Matrix m_mWorld;
  Vector3 m_aCorners[8];
};

class ShaderMaterialTree : public DX9Tree {
 protected:
  void RegisterExtra() override {
    RegisterPlugin<ShaderConstantBuffer>(m_pRoot);
    if (TextureManager* textures = RegisterPlugin<TextureManager>(m_pRoot)) RegisterPlugin<ColorTexture>(textures);
    if (MaterialManager* materials = RegisterPlugin<MaterialManager>(m_pRoot))
      RegisterPlugin<ShaderMaterial>(materials);
  }
  void SetUp() override {
    DX9Tree::SetUp();
    m_pMaterial = dynamic_cast<ShaderMaterialDX*>(GetPlugin<ShaderMaterial>());
    ASSERT_NE(m_pMaterial, nullptr) << "the renderer files its form in the engine material's place";
    m_aObjects.push_back(m_pMaterial);
    m_pVertex = NewShader(Shader::TYPE_VERTEX);
    m_pPixel = NewShader(Shader::TYPE_PIXEL);
    m_pMaterial->onLoad();
  }
  void TearDown() override {
    if (m_pMaterial && m_pMaterial->IsLoaded()) m_pMaterial->onUnload();
    DX9Tree::TearDown();
  }
  TestShader* NewShader(int32_t type) {
    auto* shader = new TestShader();
    shader->Init();
    shader->SetType(type);
    m_aObjects.push_back(shader);
    return shader;
  }
  void Slot(void (ShaderMaterial::*setter)(const Variant*, uint32_t), Scriptable* object, uint32_t element = 0) {
    const Variant value(object);
    (m_pMaterial->*setter)(&value, element);
  }
  void BindBoth() {
    Slot(&ShaderMaterial::SetVertexShaderCB, m_pVertex);
    Slot(&ShaderMaterial::SetPixelShaderCB, m_pPixel);
  }

  ShaderMaterialDX* m_pMaterial = nullptr;
  TestShader* m_pVertex = nullptr;
  TestShader* m_pPixel = nullptr;
  SubsetProbe m_Probe;
};

TEST_F(ShaderMaterialTree, WithOnlyAVertexShaderNothingIsDrawn) {
  Slot(&ShaderMaterial::SetVertexShaderCB, m_pVertex);
  m_pMaterial->Render(nullptr, &m_Probe, 3);
  EXPECT_TRUE(m_Probe.m_aSubsets.empty());
  Slot(&ShaderMaterial::SetPixelShaderCB, m_pPixel);
  m_pMaterial->Render(nullptr, &m_Probe, 3);
  EXPECT_EQ(m_Probe.m_aSubsets, std::vector<uint32_t>{3});
}

// Shaders not compiled (or failing) still let the subset through: the
// renderer skips the draw itself.
TEST_F(ShaderMaterialTree, ShadersNotReadyStillHandTheSubsetToTheRenderable) {
  m_pVertex->m_bReady = m_pPixel->m_bReady = false;
  BindBoth();
  m_pMaterial->Render(nullptr, &m_Probe, 7);
  EXPECT_EQ(m_Probe.m_aSubsets, std::vector<uint32_t>{7});
}

TEST_F(ShaderMaterialTree, AnUnloadedMaterialDrawsNothing) {
  BindBoth();
  m_pMaterial->onUnload();
  m_pMaterial->Render(nullptr, &m_Probe, 1);
  EXPECT_TRUE(m_Probe.m_aSubsets.empty());
}

// The first three constants reach pixel registers c16 to c18 at the draw; a
// later change is written at the next draw; the fourth stays the material's.
TEST_F(ShaderMaterialTree, TheFirstThreeConstantsArePixelRegisters16To18) {
  BindBoth();
  const Vector4 values[4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  for (uint32_t i = 0; i < 4; ++i) {
    const Variant value(values[i]);
    m_pMaterial->SetConstantsCB(&value, i);
  }
  m_pMaterial->Render(nullptr, &m_Probe, 0);
  const float* pixel = m_pRenderer->GetFloatShadow(1);
  EXPECT_EQ(0, std::memcmp(pixel + 16 * 4, values, 3 * sizeof(Vector4)));
  EXPECT_NE(0, std::memcmp(pixel + 19 * 4, &values[3], sizeof(Vector4)));
  const Variant changed(Vector4(0.5f, 0.25f, 0.125f, 1.0f));
  m_pMaterial->SetConstantsCB(&changed, 1);
  m_pMaterial->Render(nullptr, &m_Probe, 0);
  EXPECT_FLOAT_EQ(pixel[17 * 4 + 1], 0.25f);
  EXPECT_FLOAT_EQ(m_pMaterial->GetConstant(3).w, 16.0f);
}

// Unloading releases the constant buffer and loading makes a fresh one;
// loading again keeps the one it has.
TEST_F(ShaderMaterialTree, EachLoadHasOneConstantBufferOfThreeRegisters) {
  ShaderConstantBuffer* first = m_pMaterial->GetConstantBuffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetBufferSize(), 48u);
  m_pMaterial->onLoad();
  EXPECT_EQ(m_pMaterial->GetConstantBuffer(), first);
  m_pMaterial->onUnload();
  EXPECT_EQ(m_pMaterial->GetConstantBuffer(), nullptr);
  m_pMaterial->onLoad();
  EXPECT_NE(m_pMaterial->GetConstantBuffer(), nullptr);
}

// Units the material gives no texture are cleared, so a shader never samples
// what an earlier draw left bound.
TEST_F(ShaderMaterialTree, AnEarlierDrawsTextureIsNotLeftBound) {
  BindBoth();
  m_pRenderer->SetTexture(0, NewTexture(4, 4));
  m_pRenderer->SetTexture(5, NewTexture(4, 4));
  m_pMaterial->Render(nullptr, &m_Probe, 0);
  EXPECT_EQ(m_pRenderer->GetTexture(0), nullptr);
  EXPECT_EQ(m_pRenderer->GetTexture(5), nullptr);
}

// A texture slot naming the depth pre-pass's target makes the material a
// reader of the scene's depth, so the pre-pass draws under what it covers.
TEST_F(ShaderMaterialTree, ATextureSlotNamingThePrepassTargetReadsTheSceneDepth) {
  EXPECT_FALSE(m_pMaterial->ReadsSceneDepth()) << "no textures";
  auto texture = [](const char* name) { return TextureManager::Get()->GetOrCreate(name, "ColorTexture"); };
  Slot(&ShaderMaterial::SetTexturesCB, texture("PP/ColorDepth2"), 1);
  ASSERT_NE(m_pMaterial->GetTexture(1), nullptr);
  EXPECT_FALSE(m_pMaterial->ReadsSceneDepth()) << "another target";
  Slot(&ShaderMaterial::SetTexturesCB, texture("PP/ColorDepth"), 7);
  EXPECT_TRUE(m_pMaterial->ReadsSceneDepth());
  EXPECT_TRUE(Reads(m_pMaterial, SceneRead::Depth)) << "asked through the material";
  const Variant none(static_cast<Scriptable*>(nullptr));
  m_pMaterial->SetTexturesCB(&none, 7);
  EXPECT_FALSE(m_pMaterial->ReadsSceneDepth()) << "the slot emptied";
}

// Each game target a slot may name is read apart: the refraction copy's name
// makes a reader of the copy, not of the depth, and the other way round.
TEST_F(ShaderMaterialTree, ATextureSlotNamingATargetReadsThatTargetAlone) {
  struct Case {
    const char* name;
    bool depth, refraction;
  };
  const Case cases[] = {{"RT/Refraction", false, true},
                        {"PP/ColorDepth", true, false},
                        {"RT/Refraction2", false, false},
                        {"Shadowmap", false, false}};
  const Variant none(static_cast<Scriptable*>(nullptr));
  for (const Case& c : cases) {
    Slot(&ShaderMaterial::SetTexturesCB, TextureManager::Get()->GetOrCreate(c.name, "ColorTexture"), 3);
    ASSERT_NE(m_pMaterial->GetTexture(3), nullptr) << c.name;
    EXPECT_EQ(m_pMaterial->ReadsRefraction(), c.refraction) << c.name;
    EXPECT_EQ(Reads(m_pMaterial, SceneRead::Refraction), c.refraction) << c.name << " asked through the material";
    EXPECT_EQ(Reads(m_pMaterial, SceneRead::Depth), c.depth) << c.name;
    m_pMaterial->SetTexturesCB(&none, 3);
    EXPECT_FALSE(Reads(m_pMaterial, SceneRead::Refraction)) << c.name << ": the slot emptied";
  }
  EXPECT_FALSE(Reads(nullptr, SceneRead::Refraction)) << "no material";
}

}  // namespace
}  // namespace CorvaneTest
