// The basic material without shaders: texture stages by the texture and its
// alpha, lighting off, fog by the switch and the renderer, and the texture
// matrix from the UV offset and scale.
#include <gtest/gtest.h>

#include "engine/foundation/Variant.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/ColorTexture.h"
#include "engine/render/PixelConversion.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/TextureImage.h"
#include "engine/render/TextureManager.h"
#include "KeyShader.h"
#include "RenderTestTree.h"

using namespace Corvane;
using CorvaneTest::KeyShader;
using CorvaneTest::RendererTree;

namespace {

using FF = RendererFixedFunction;

// Checks the fixed-function state that the basic material leaves in the renderer when the shader
// model is 0. The fixture registers the managers with their classes and loads one material; the
// tests change properties or the texture's state, call Apply and read back stage values, bound
// texture, fog flag or texture matrix. Material and renderer live through a whole test, so the
// rows of a table run in order on top of what earlier rows left behind.
class BasicFixedFunction : public RendererTree {
 protected:
  void RegisterExtra() override {
    ShaderManager* shaders = RegisterPlugin<ShaderManager>(m_pRoot);
    RegisterPlugin<KeyShader>(shaders);
    // The classes that GetOrCreate later asks for by name are registered below their managers, so
    // each manager has to exist first.
    if (TextureManager* textures = RegisterPlugin<TextureManager>(m_pRoot)) RegisterPlugin<ColorTexture>(textures);
    if (MaterialManager* materials = RegisterPlugin<MaterialManager>(m_pRoot)) RegisterPlugin<BasicMaterial>(materials);
  }
  void SetUp() override {
    RendererTree::SetUp();
    RendererCaps* caps = m_pRenderer->GetCaps();
    // Both the model in use and the device's own are set to 0, before the material is created and
    // loaded.
    caps->ShaderModel = caps->DeviceShaderModel = 0;
    m_pMaterial = dynamic_cast<BasicMaterial*>(MaterialManager::Get()->GetOrCreate("Test/Basic", "BasicMaterial"));
    ASSERT_NE(m_pMaterial, nullptr);
    m_pMaterial->onLoad();
    ASSERT_TRUE(m_pMaterial->IsLoaded());
    // 1 stands for the normal colour pass in these tests; the test for loading textures switches
    // to 2 for the depth pass.
    m_pRenderer->SetColorWrite(1);
  }
  void TearDown() override {
    // The device data is only the address of an int in this fixture, so it is taken off before the
    // tree and its texture go down.
    if (m_pTexture) m_pTexture->SetDeviceData(nullptr);
    m_pMaterial->onUnload();
    RendererTree::TearDown();
  }
  // A texture on the device whose pixels have the given format.
  void UseTexture(uint32_t format) {
    m_pTexture = dynamic_cast<BaseTexture*>(TextureManager::Get()->GetOrCreate("Test/Picture", "ColorTexture"));
    ASSERT_NE(m_pTexture, nullptr);
    TextureImage image;
    // Four by four pixels make exactly one DXT block, so the same size suits the compressed and
    // the plain formats.
    image.Create(4, 4, 1, format, TK_2D, 1);
    m_pTexture->DescribeFrom(&image, TK_2D);
    m_pTexture->SetDeviceData(&m_iDevice);
    SetProperty(Variant(static_cast<Scriptable*>(m_pTexture)), m_pMaterial, "Texture");
  }
  int32_t Stage(int32_t slot) const { return m_pRenderer->GetFixedFunction()->m_aStageValues[slot]; }

  BasicMaterial* m_pMaterial = nullptr;
  BaseTexture* m_pTexture = nullptr;
  int m_iDevice = 0;
};

TEST_F(BasicFixedFunction, StagesFollowTheTextureAndItsAlpha) {
  const struct {
    const char* name;
    int32_t format;  // -1: no texture
    int32_t colourOp, alphaOp;
  } cases[] = {
      {"no texture", -1, 1, 1},
      {"BGRA texture", TF_BGRA, 2, 2},
      {"RGB texture", TF_RGB, 2, 1},
      {"DXT1 texture", TF_DXT1, 2, 1},
      {"DXT5 texture", TF_DXT5, 2, 2},
  };
  for (const auto& c : cases) {
    // The row without a texture has to come first: UseTexture leaves its texture set on the
    // material, and no later row takes it off again.
    if (c.format >= 0) UseTexture(uint32_t(c.format));
    FF* ff = m_pRenderer->GetFixedFunction();
    // Lighting and stage 1 are switched on before each Apply, so the zeros expected below show
    // that Apply wrote them and not that they were never touched.
    ff->m_bLighting = 1;
    ff->SetStageValue(FF::STAGE_STRIDE + FF::SLOT_COLOR_OP, 4);
    ASSERT_TRUE(m_pMaterial->Apply(nullptr)) << c.name;
    EXPECT_EQ(m_pRenderer->GetTexture(0), c.format >= 0 ? m_pTexture : nullptr) << c.name;
    EXPECT_EQ(Stage(FF::SLOT_COLOR_OP), c.colourOp) << c.name;
    EXPECT_EQ(Stage(FF::SLOT_ALPHA_OP), c.alphaOp) << c.name;
    for (int32_t slot : {FF::SLOT_COLOR_ARG, FF::SLOT_ALPHA_ARG}) {
      EXPECT_EQ(Stage(slot), 0) << c.name << ": the diffuse colour first";
      // A stage keeps its second argument in the slot right after the first, for colour and alpha
      // alike.
      EXPECT_EQ(Stage(slot + 1), 2) << c.name << ": the texture second";
    }
    EXPECT_EQ(Stage(FF::STAGE_STRIDE + FF::SLOT_COLOR_OP), 0) << c.name << ": stage 1 off";
    EXPECT_EQ(Stage(FF::STAGE_STRIDE + FF::SLOT_ALPHA_OP), 0) << c.name;
    EXPECT_EQ(ff->m_bLighting, 0) << c.name << ": unlit";
  }
}

// A texture on its way is not replaced by the plain diffuse colour: the
// material draws nothing until the texture is on the device. A failed or
// unrequested texture and the passes that read no texture still draw.
TEST_F(BasicFixedFunction, ATextureOnItsWayHoldsTheDrawBack) {
  UseTexture(TF_BGRA);
  const struct {
    const char* name;
    int32_t state;
    bool onDevice, failed;
    int32_t colourWrite;
    bool applies, textured;
  } cases[] = {
      {"queued", LS_QUEUED, false, false, 1, false, false},
      {"loading", LS_LOADING, false, false, 1, false, false},
      {"on the device", LS_LOADED, true, false, 1, true, true},
      {"failed", LS_NONE, false, true, 1, true, false},
      {"never asked for", LS_NONE, false, false, 1, true, false},
      {"queued, depth pass", LS_QUEUED, false, false, 2, true, false},
  };
  for (const auto& c : cases) {
    // Load state, device data and failure flag are set separately in every row, so a combination
    // never inherits a part from the row before.
    m_pTexture->ExchangeState(c.state);
    m_pTexture->SetDeviceData(c.onDevice ? &m_iDevice : nullptr);
    m_pTexture->SetLoadFailed(c.failed);
    m_pRenderer->SetColorWrite(c.colourWrite);
    // Unbinds what an earlier row bound. The "failed" row follows the one that binds the texture
    // and would otherwise still find it there.
    m_pRenderer->SetTexture(0, nullptr);
    EXPECT_EQ(m_pMaterial->Apply(nullptr), c.applies) << c.name;
    EXPECT_EQ(m_pRenderer->GetTexture(0), c.textured ? m_pTexture : nullptr) << c.name;
  }
  // The last row leaves the texture queued, though no load is running; it goes back to a neutral
  // state before teardown.
  m_pTexture->ExchangeState(LS_NONE);
  m_pTexture->SetLoadFailed(false);
}

TEST_F(BasicFixedFunction, FogNeedsTheSwitchAndTheRenderers) {
  FF* ff = m_pRenderer->GetFixedFunction();
  const struct {
    // The row with fog stands between two without, so the flag has to go from 0 to 1 and back to
    // 0, with a different switch turned off each time.
    bool material, renderer, fog;
  } cases[] = {{false, true, false}, {true, true, true}, {true, false, false}};
  for (const auto& c : cases) {
    SetProperty(Variant(c.material), m_pMaterial, "Fog");
    SetProperty(Variant(c.renderer), m_pRenderer, "FogEnabled");
    ASSERT_TRUE(m_pMaterial->Apply(nullptr));
    EXPECT_EQ(ff->m_iFogEnabled, c.fog ? 1 : 0) << c.material << " " << c.renderer;
  }
}

TEST_F(BasicFixedFunction, TheTextureMatrixScalesThenMovesByTheScaledOffset) {
  ASSERT_TRUE(m_pMaterial->Apply(nullptr));
  EXPECT_EQ(m_pRenderer->GetTextureMatrix(0), nullptr) << "no matrix for the identity";
  SetProperty(Variant(Vector2(0.5f, 0.25f)), m_pMaterial, "UVOffset");
  SetProperty(Variant(Vector2(2.0f, 4.0f)), m_pMaterial, "UVScale");
  ASSERT_TRUE(m_pMaterial->Apply(nullptr));
  const Matrix* m = m_pRenderer->GetTextureMatrix(0);
  ASSERT_NE(m, nullptr);
  // The offset is multiplied by the scale and sits in the last row: 0.5 * 2 = 1 and 0.25 * 4 = 1.
  // A u of 0.5 thus becomes 0.5 * 2 + 1 = 2, the same as (0.5 + 0.5) * 2.
  const float expected[4][4] = {{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 1, 0}, {1, 1, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(m->m[r][c], expected[r][c]) << r << "," << c;
  // Back to the identity: the matrix goes.
  SetProperty(Variant(Vector2(0.0f, 0.0f)), m_pMaterial, "UVOffset");
  SetProperty(Variant(Vector2(1.0f, 1.0f)), m_pMaterial, "UVScale");
  ASSERT_TRUE(m_pMaterial->Apply(nullptr));
  // Apply has to clear the matrix it set earlier; merely leaving the slot alone would keep the old
  // scale in effect.
  EXPECT_EQ(m_pRenderer->GetTextureMatrix(0), nullptr);
}

}  // namespace
