// The terrain material's light order (by kind, then nearer to the reference
// point first) and the permutations it precompiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/render/FiredMaterial.h"
#include "engine/render/HeightmapMaterial.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Light.h"
#include "KeyShader.h"
#include "RenderTestTree.h"

using namespace Corvane;
using CorvaneTest::KeyShader;
using CorvaneTest::RendererTree;

namespace {

LightRecord Light(int32_t kind, float x, float y = 0.0f, float z = 0.0f) {
  LightRecord record{};
  record.vPos[0] = x;
  record.vPos[1] = y;
  record.vPos[2] = z;
  record.iType = kind;
  return record;
}

TEST(HeightmapMaterialLights, SortByKindThenDistance) {
  std::vector<LightRecord> records = {Light(LIGHT_POINT_FILL, 1), Light(LIGHT_POINT, 9), Light(LIGHT_SPOT, 50),
                                      Light(LIGHT_POINT, 2),      Light(LIGHT_DIRECTIONAL, 99), Light(LIGHT_POINT, -3)};
  std::vector<const LightRecord*> order;
  for (const LightRecord& r : records) order.push_back(&r);
  const Vector3 reference(0.0f, 0.0f, 0.0f);
  std::sort(order.begin(), order.end(), [&](const LightRecord* a, const LightRecord* b) {
    return HeightmapMaterial::CompareLights(a, b, reference);
  });
  std::vector<std::pair<int32_t, float>> got;
  for (const LightRecord* r : order) got.push_back({r->iType, r->vPos[0]});
  const std::vector<std::pair<int32_t, float>> expected = {
      {LIGHT_DIRECTIONAL, 99}, {LIGHT_SPOT, 50}, {LIGHT_POINT, 2}, {LIGHT_POINT, -3}, {LIGHT_POINT, 9},
      {LIGHT_POINT_FILL, 1}};
  EXPECT_EQ(got, expected);
  // Equal distance: neither comes first (a strict weak order).
  const LightRecord a = Light(LIGHT_POINT, 0, 3), b = Light(LIGHT_POINT, 3, 0);
  EXPECT_FALSE(HeightmapMaterial::CompareLights(&a, &b, reference));
  EXPECT_FALSE(HeightmapMaterial::CompareLights(&b, &a, reference));
}

// The pixels read the sun's direction as a constant: towards the light, of unit length.
TEST(HeightmapMaterialLights, SunPixelConstantsPointTowardsTheLightAtUnitLength) {
  struct Case {
    float direction[3];
    float expected[3];
  } cases[] = {
      {{0.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
      {{0.0f, -3.0f, 4.0f}, {0.0f, 0.6f, -0.8f}},
      {{2.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}},
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
  };
  const float colour[3] = {0.9f, 0.8f, 0.7f};
  for (const Case& c : cases) {
    float out[8];
    std::fill(out, out + 8, -7.0f);
    HeightmapMaterial::SunPixelConstants(c.direction, colour, out);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << "direction " << c.direction[0] << ", " << c.direction[1] << ", "
                                                << c.direction[2] << ", component " << i;
      EXPECT_EQ(out[4 + i], colour[i]);
    }
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[7], 0.0f);
  }
}

// The pixels light from the vertices unless a layer bends the normal (any
// normal map, compressed or not), the pass draws no light, or the switch asks
// for every pixel to work it out.
TEST(HeightmapMaterialLights, LitFromTheVerticesWhereNoLayerBendsTheNormal) {
  using M = HeightmapMaterial;
  auto bit = [](uint32_t n) { return uint64_t(1) << n; };
  const struct {
    uint64_t defines;
    bool fromVertices;
  } cases[] = {
      {0, true},
      {bit(M::PS_LAYER0) | bit(M::PS_LAYER0 + 9) | bit(M::PS_PIXEL_RIM) | bit(M::PS_FOG), true},
      {bit(M::PS_LIGHT0_DIRECTIONAL) | bit(M::PS_SHADOWMAP) | bit(M::PS_RIM_BY_LAYER), true},
      {bit(M::PS_LAYER0 + 1), false},           // layer 0 with its normal map
      {bit(M::PS_LAYER0 + 3 * 3 + 2), false},   // layer 3 with a compressed one
      {bit(M::PS_LAYER0) | bit(M::PS_LAYER0 + 3 * 2 + 1), false},
      {bit(M::PS_NO_LIGHTING), false},
      {bit(M::PS_LAYER0) | bit(M::PS_LIT_PER_PIXEL), false},
  };
  for (const auto& c : cases) EXPECT_EQ(M::IsLitFromVertices(c.defines), c.fromVertices) << "defines " << c.defines;
}

// A near shadow camera looking straight down on the square x, z in [-10, 10]
// from y = 50 (clip y along z), depth 100; with lean, the light comes in
// slanted: each unit of height moves a point lean units along clip y.
Matrix NearCamera(float lean = 0.0f) {
  Matrix m;
  m.m[0][0] = 0.1f, m.m[2][2] = 0.0f;    // clip x = x / 10
  m.m[2][1] = 0.1f, m.m[1][1] = lean;    // clip y = z / 10 + lean y
  m.m[1][2] = -0.01f, m.m[3][2] = 0.5f;  // clip z = (50 - y) / 100
  return m;
}

// A box's shadow tap against the near camera: the near tap alone when it lies
// wholly inside the camera's box, the far tap alone when wholly beyond one of
// its faces, both when it straddles one (or the camera is not orthographic).
TEST(HeightmapMaterialShadows, BoxesInsideOrOutsideTheNearBoxTakeOneTap) {
  constexpr uint32_t NEAR = HeightmapMaterial::NEAR_SHADOW_SUBSET, FAR = HeightmapMaterial::FAR_SHADOW_SUBSET;
  Matrix perspective = NearCamera();
  perspective.m[2][3] = 1.0f, perspective.m[3][3] = 0.0f;
  // The view matrix comes from an inverse: its w column carries rounding.
  Matrix rounded = NearCamera();
  rounded.m[0][3] = 3e-8f, rounded.m[3][3] = 1.0f - 6e-8f;
  const struct {
    const char* name;
    Matrix camera;
    Vector3 lo, hi;
    uint32_t taps;
  } cases[] = {
      {"inside", NearCamera(), {-4, 0, -4}, {0, 3, 0}, NEAR},
      {"inside up to the faces' margin", NearCamera(), {-9.98f, -49.8f, -9.98f}, {9.98f, 49.8f, 9.98f}, NEAR},
      {"the whole box", NearCamera(), {-10, -50, -10}, {10, 50, 10}, 0},
      {"beyond x = -1", NearCamera(), {-16, 0, -4}, {-12, 3, 0}, FAR},
      {"beyond x = 1", NearCamera(), {12, 0, -4}, {16, 3, 0}, FAR},
      {"beyond y = -1", NearCamera(), {-4, 0, -16}, {0, 3, -12}, FAR},
      {"beyond y = 1", NearCamera(), {-4, 0, 12}, {0, 3, 16}, FAR},
      {"below the far plane", NearCamera(), {-4, -60, -4}, {0, -52, 0}, FAR},
      {"above the near plane", NearCamera(), {-4, 52, -4}, {0, 60, 0}, FAR},
      {"across x = 1", NearCamera(), {8, 0, -4}, {12, 3, 0}, 0},
      {"across y = -1", NearCamera(), {-4, 0, -12}, {0, 3, -8}, 0},
      {"across the far plane", NearCamera(), {-4, -52, -4}, {0, -48, 0}, 0},
      {"beyond x = 1 and across y = 1", NearCamera(), {12, 0, 8}, {16, 3, 12}, FAR},
      // Slanted light: a low tile inside, its tall neighbour's top leaning out across y = 1.
      {"low, slanted light", NearCamera(0.05f), {4, 0, 4}, {8, 2, 8}, NEAR},
      {"tall, slanted light", NearCamera(0.05f), {4, 0, 4}, {8, 8, 8}, 0},
      {"below y = -1 lifted into view", NearCamera(0.05f), {-4, 20, -12}, {0, 30, -10}, NEAR},
      {"inside, rounded", rounded, {-4, 0, -4}, {0, 3, 0}, NEAR},
      {"beyond x = 1, rounded", rounded, {12, 0, -4}, {16, 3, 0}, FAR},
      {"not orthographic", perspective, {-4, 0, -4}, {0, 3, 0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HeightmapMaterial::ShadowTaps(c.camera, c.lo, c.hi), c.taps) << c.name;
}

// ---- precompilation ----

using H = HeightmapMaterial;
constexpr uint64_t B(uint32_t n) { return uint64_t(1) << n; }

class HeightmapShaders : public RendererTree {
 protected:
  void RegisterExtra() override {
    ShaderManager* shaders = RegisterPlugin<ShaderManager>(m_pRoot);
    RegisterPlugin<KeyShader>(shaders);
    RegisterPlugin<TextureManager>(m_pRoot);
    if (MaterialManager* materials = RegisterPlugin<MaterialManager>(m_pRoot))
      RegisterPlugin<HeightmapMaterial>(materials);
  }
  void SetUp() override {
    RendererTree::SetUp();
    m_pMaterial = dynamic_cast<H*>(MaterialManager::Get()->GetOrCreate("Test/Terrain", "HeightmapMaterial"));
    ASSERT_NE(m_pMaterial, nullptr);
  }
  void MakeShaders() {
    m_pVS = dynamic_cast<KeyShader*>(ShaderManager::Get()->GetOrCreate("Fired/HeightmapVS", "Shader"));
    m_pPS = dynamic_cast<KeyShader*>(ShaderManager::Get()->GetOrCreate("Fired/HeightmapPS", "Shader"));
    ASSERT_NE(m_pVS, nullptr);
    ASSERT_NE(m_pPS, nullptr);
  }
  // Whether the stage was asked for the key with format 8.
  static bool Asked(const KeyShader* shader, uint16_t passFlags, uint8_t model, uint8_t quality, uint64_t defines) {
    const uint16_t elements = static_cast<uint16_t>(VertexFormats::GetElementMask(8));
    return shader->m_Requested.count({elements, passFlags, defines, ShaderVariantSlot{model, quality}.Packed()}) > 0;
  }

  H* m_pMaterial = nullptr;
  KeyShader* m_pVS = nullptr;
  KeyShader* m_pPS = nullptr;
};

TEST_F(HeightmapShaders, MissingShadersStartNothing) {
  EXPECT_EQ(m_pMaterial->CreateShaders(), 0u);
}

TEST_F(HeightmapShaders, RequestsTheTerrainKeySetsOnceEach) {
  MakeShaders();
  // Colour pass (shader model 2 quality 0, model 3 qualities 0 to 2): vertex 8 / 8 / 6 / 6 masks, pixel
  // 33 / 64 / 88 / 88 (shadow splits at model 3, with the near tap alone too, pixel rim above quality 0,
  // the keys of at most one layer again with constant weights); one mask in each other pass and slot;
  // two formats each.
  EXPECT_EQ(m_pMaterial->CreateShaders(), 2u * (8 + 8 + 6 + 6 + 2 * 4) + 2u * (33 + 64 + 88 + 88 + 2 * 4));
  EXPECT_EQ(m_pVS->m_Requested.size(), 2u * (28 + 8));
  EXPECT_EQ(m_pMaterial->CreateShaders(), 0u) << "the second run finds every permutation asked for";

  const uint16_t terrain = static_cast<uint16_t>(VertexFormats::GetElementMask(
      VertexFormats::RegisterFormat(FiredMaterial::TERRAIN_ELEMENTS)));
  std::set<uint16_t> elements, passes;
  for (const auto& [e, pass, defines, slot] : m_pPS->m_Requested) {
    elements.insert(e);
    passes.insert(pass);
  }
  EXPECT_EQ(elements, (std::set<uint16_t>{static_cast<uint16_t>(VertexFormats::GetElementMask(8)), terrain}));
  EXPECT_EQ(passes, (std::set<uint16_t>{0, 2, 4}));

  const struct {
    bool vertex;
    uint16_t pass;
    uint8_t model, quality;
    uint64_t defines;
    bool asked;
  } cases[] = {
      {true, 0, 2, 0, B(H::VS_VERTEX_RIM) | B(H::VS_LIGHT0_DIRECTIONAL) | B(H::VS_SHADOWMAP), true},
      {true, 0, 2, 0, B(H::VS_VERTEX_RIM) | B(H::VS_NO_LIGHTING) | B(H::VS_LIGHT0_DIRECTIONAL), false},
      {true, 0, 3, 1, B(H::VS_VERTEX_RIM), false},
      {true, 0, 3, 1, B(H::VS_WIREFRAME), true},
      {true, 0, 2, 1, 0, false},  // one quality at shader model 2
      {true, 2, 3, 2, B(H::VS_NO_LIGHTING), true},
      {true, 4, 2, 0, 0, false},
      {false, 0, 2, 0, B(H::PS_FOG) | B(H::PS_LIGHT0_DIRECTIONAL) | B(H::PS_SHADOWMAP), true},
      {false, 0, 2, 0, B(H::PS_LIGHT0_DIRECTIONAL) | B(H::PS_SHADOWMAP) | B(H::PS_SHADOW_SPLITS), false},
      {false, 0, 3, 0, B(H::PS_LIGHT0_DIRECTIONAL) | B(H::PS_SHADOWMAP) | B(H::PS_SHADOW_SPLITS), true},
      {false, 0, 3, 2,
       B(H::PS_PIXEL_RIM) | B(H::PS_FOG) | B(H::PS_LIGHT0_DIRECTIONAL) | B(H::PS_SHADOWMAP) |
           B(H::PS_SHADOW_SPLITS) | B(H::PS_NEAR_SHADOW) | B(H::PS_FULL_WEIGHT),
       true},
      {false, 0, 3, 0, B(H::PS_LIGHT0_DIRECTIONAL) | B(H::PS_SHADOWMAP) | B(H::PS_NEAR_SHADOW), false},
      {false, 0, 3, 0, B(H::PS_LIGHT0_DIRECTIONAL) | B(H::PS_SHADOWMAP) | B(H::PS_SHADOW_SPLITS) |
           B(H::PS_DARKER_SHADOW), false},
      {false, 0, 3, 2, B(H::PS_PIXEL_RIM) | B(H::PS_VERTICAL_FOG) | B(H::PS_NO_LIGHTING), true},
      {false, 0, 3, 0, B(H::PS_PIXEL_RIM), false},
      {false, 0, 3, 1, B(H::PS_NO_LIGHTING) | B(H::PS_LIGHT0_DIRECTIONAL), false},
      {false, 4, 3, 2, B(H::PS_NO_LIGHTING), true},
      {false, 2, 2, 0, B(H::PS_FOG) | B(H::PS_NO_LIGHTING), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Asked(c.vertex ? m_pVS : m_pPS, c.pass, c.model, c.quality, c.defines), c.asked)
        << (c.vertex ? "vertex" : "pixel") << " pass " << c.pass << " model " << int(c.model) << " quality "
        << int(c.quality) << " defines " << c.defines;
}

TEST_F(HeightmapShaders, LayersAddTheirTextureBits) {
  auto texture = [](const char* name, const char* compression) {
    Resource* t = TextureManager::Get()->GetOrCreate(name, "Texture");
    EXPECT_NE(t, nullptr);
    if (compression) SetProperty(Variant(compression), t, "AllowCompression");
    return t;
  };
  SetProperty(Variant(texture("Test/Layer0", nullptr)), m_pMaterial, "Albedo0");
  SetProperty(Variant(texture("Test/Normal1", "Normal")), m_pMaterial, "NormalMap1");
  SetProperty(Variant(texture("Test/Normal2", nullptr)), m_pMaterial, "NormalMap2");
  const uint64_t layer0 = B(H::PS_LAYER0), layer1NC = B(H::PS_LAYER0 + 3 + 2), layer2N = B(H::PS_LAYER0 + 6 + 1);
  const ShaderPermutationSet low = m_pMaterial->PixelPermutations(0, 3, 0);
  const ShaderPermutationSet high = m_pMaterial->PixelPermutations(0, 3, 1);
  // Below quality 1 normal maps are not drawn: the layers without an albedo bring nothing.
  EXPECT_TRUE(low.count(layer0));
  EXPECT_FALSE(low.count(layer0 | layer1NC));
  EXPECT_TRUE(high.count(B(H::PS_PIXEL_RIM) | layer0 | layer1NC | layer2N));
  EXPECT_FALSE(high.count(B(H::PS_PIXEL_RIM) | layer0 | B(H::PS_LAYER0 + 3 + 1)));
  // A block of one layer with a map draws its rim alone; blocks of more keep every rim.
  const uint64_t byLayer = B(H::PS_RIM_BY_LAYER) | B(H::PS_PIXEL_RIM);
  EXPECT_TRUE(high.count(byLayer | layer0));
  EXPECT_TRUE(high.count(byLayer | layer1NC | B(H::PS_LIGHT0_DIRECTIONAL) | B(H::PS_SHADOWMAP)));
  EXPECT_FALSE(high.count(byLayer | layer0 | layer1NC));
  EXPECT_FALSE(high.count(byLayer));
  for (uint64_t key : low) EXPECT_FALSE(key & B(H::PS_RIM_BY_LAYER)) << key << ": no pixel rim below quality 1";
  EXPECT_EQ(m_pMaterial->PixelPermutations(2, 3, 1), (ShaderPermutationSet{B(H::PS_NO_LIGHTING)}))
      << "the other passes draw no layers";
}

// Tiles at full weight of one layer draw it alone with constant weights: the
// keys of at most one layer come with FULL_WEIGHT too, those of more never.
TEST_F(HeightmapShaders, KeysOfOneLayerComeWithConstantWeights) {
  SetProperty(Variant(TextureManager::Get()->GetOrCreate("Test/Layer0", "Texture")), m_pMaterial, "Albedo0");
  SetProperty(Variant(TextureManager::Get()->GetOrCreate("Test/Layer2", "Texture")), m_pMaterial, "Albedo2");
  const uint64_t full = B(H::PS_FULL_WEIGHT), layer0 = B(H::PS_LAYER0), layer2 = B(H::PS_LAYER0 + 6);
  const uint64_t lit = B(H::PS_LIGHT0_DIRECTIONAL) | B(H::PS_SHADOWMAP) | B(H::PS_SHADOW_SPLITS);
  for (uint8_t quality : {0, 1}) {
    const ShaderPermutationSet set = m_pMaterial->PixelPermutations(0, 3, quality);
    const uint64_t rim = quality > 0 ? B(H::PS_PIXEL_RIM) : 0;
    EXPECT_TRUE(set.count(full | rim | layer0 | lit)) << "quality " << int(quality);
    EXPECT_TRUE(set.count(full | rim | layer2 | lit | B(H::PS_FOG))) << "quality " << int(quality);
    EXPECT_TRUE(set.count(full | rim)) << "a layer without an albedo";
    if (quality > 0) { EXPECT_TRUE(set.count(full | rim | B(H::PS_RIM_BY_LAYER) | layer2 | lit)); }
    EXPECT_TRUE(set.count(rim | layer0 | layer2 | lit));
    for (uint64_t key : set)
      EXPECT_FALSE((key & full) && (key & layer0) && (key & layer2)) << key << ": two layers with constant weights";
  }
  EXPECT_EQ(m_pMaterial->PixelPermutations(2, 3, 1), (ShaderPermutationSet{B(H::PS_NO_LIGHTING)}));
}

}  // namespace
