// The game material's states, constants, keys, lights, shadows and passes on
// a renderer that records what it is asked, with shaders that record the keys
// they are bound with.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "engine/render/ColorTexture.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/GameRenderHost.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Light.h"
#include "KeyShader.h"
#include "RenderTestTree.h"

namespace CorvaneTest {
namespace {

using F = FiredMaterial;
// The one is widened before the shift, so key bits from 32 to 63 work as well; n must stay below
// 64.
constexpr uint64_t B(uint32_t n) { return uint64_t(1) << n; }

// Stands in for the game: the tests write its fields and the material reads them at the next Apply
// or Render. Shadows count as enabled from quality 2 and as high only at 4, which is also the
// default.
class TestGameHost : public IGameRenderHost {
 public:
  // An index past the two maps gives null instead of reading beyond the array.
  Camera* GetShadowmapCamera(uint32_t index) override { return index < 2 ? m_apCameras[index] : nullptr; }
  BaseTexture* GetShadowmap(uint32_t index) override { return index < 2 ? m_apMaps[index] : nullptr; }
  // Without a level the caller's values are left untouched and only the result tells it so.
  bool GetLevel(GameLevelValues& level) override {
    if (m_bLevel) level = m_Level;
    return m_bLevel;
  }
  int32_t GetGfxQuality() override { return m_iQuality; }
  bool ShadowsEnabled() override { return m_iQuality > 1; }
  bool HighShadowsEnabled() override { return m_iQuality == 4; }
  bool InMenu() override { return m_bMenu; }

  // The cameras and maps are borrowed; the tests that set them keep them alive for as long as they
  // draw.
  Camera* m_apCameras[2] = {nullptr, nullptr};
  BaseTexture* m_apMaps[2] = {nullptr, nullptr};
  bool m_bLevel = false;
  GameLevelValues m_Level;
  int32_t m_iQuality = 4;
  bool m_bMenu = false;
};

// Collects the lights the test gives it, for every drawable.
class ListLightManager : public LightManager {
  CV_CLASS(ListLightManager, LightManager)

 public:
  void CollectLights(const Vector3*, uint32_t) override {
    // The list is replaced at each collection, not added to, and the box corners passed in are
    // ignored. Choosing and ordering lights is therefore left wholly to the material.
    m_aCollected.assign(m_aGiven.begin(), m_aGiven.end());
    ++m_iCollections;
  }
  std::vector<LightRecord*> m_aGiven;
  // Shows whether a draw chose its lights again or reused those the instance kept.
  int m_iCollections = 0;
};

// Counts the subsets drawn and draws nothing, so a test can tell a skipped draw from one that went
// through.
class CountingRenderable : public TestRenderable {
 public:
  CountingRenderable() : TestRenderable(nullptr, 0) {}
  void DrawSubset(uint32_t) override { ++m_iDraws; }
  int m_iDraws = 0;
};

class FiredTree : public RendererTree {
 protected:
  // Each manager is registered before the class it creates, because the class is registered
  // beneath it.
  void RegisterExtra() override {
    ShaderManager* shaders = RegisterPlugin<ShaderManager>(m_pRoot);
    RegisterPlugin<KeyShader>(shaders);
    if (TextureManager* textures = RegisterPlugin<TextureManager>(m_pRoot)) RegisterPlugin<ColorTexture>(textures);
    if (MaterialManager* materials = RegisterPlugin<MaterialManager>(m_pRoot)) RegisterPlugin<FiredMaterial>(materials);
    RegisterPlugin<ListLightManager>(m_pRoot);
  }
  void SetUp() override {
    RendererTree::SetUp();
    RendererCaps* caps = m_pRenderer->GetCaps();
    // The light tests read the point light count from an integer register, so the caps have to
    // offer integer constants beside shader model 3.
    caps->ShaderModel = caps->DeviceShaderModel = 3;
    caps->IntegerConstants = 1;
    // Both shaders have to exist before the material loads, since loading looks them up by these
    // names; a material loaded after "Fired/VS" is removed logs it as NULL. The pointers kept here
    // let the tests read the keys bound last.
    m_pVS = dynamic_cast<KeyShader*>(ShaderManager::Get()->GetOrCreate("Fired/VS", "Shader"));
    m_pPS = dynamic_cast<KeyShader*>(ShaderManager::Get()->GetOrCreate("Fired/PS", "Shader"));
    ASSERT_NE(m_pVS, nullptr);
    ASSERT_NE(m_pPS, nullptr);
    // The three constant colours are put on the device too, because the material falls back to
    // them for slots without a usable texture of their own.
    for (const char* name : {"_colorTex/white", "_colorTex/black", "_colorTex/normal", "Test/Albedo", "Test/Map"})
      m_aTextures.push_back(OnDevice(name));
    m_pMaterial = NewMaterial("Test/Fired");
    m_pInstance = dynamic_cast<FiredMaterialInstance*>(m_pMaterial->AcquireInstance());
    ASSERT_NE(m_pInstance, nullptr);
    SetGameRenderHost(&m_Host);
    // Colour write 1 with pass mask 1 is the ordinary colour pass. Tests that need a depth,
    // shadow, bloom or occluded pass change one of the two before they draw.
    m_pRenderer->SetColorWrite(1);
    m_pRenderer->SetPassMask(1);
  }
  // The host goes first, as it is a member of this fixture and must not stay registered beyond it.
  // The instance is released while its material still exists, and the device data, which points at
  // a member as well, is taken off the textures before the tree destroys them.
  void TearDown() override {
    SetGameRenderHost(nullptr);
    if (m_pInstance) m_pMaterial->ReleaseInstance(m_pInstance);
    for (BaseTexture* texture : m_aTextures) texture->SetDeviceData(nullptr);
    RendererTree::TearDown();
  }
  // Any address that is not null makes a texture count as being on the device; the integer behind
  // it is never used as a device object. The caller has to add a texture of its own to
  // m_aTextures, or TearDown will not clear that address.
  BaseTexture* OnDevice(const char* name) {
    auto* texture = dynamic_cast<BaseTexture*>(TextureManager::Get()->GetOrCreate(name, "ColorTexture"));
    texture->SetDeviceData(&m_iDevice);
    return texture;
  }
  // Loads on the calling thread, so the material is ready to apply as soon as this returns.
  FiredMaterial* NewMaterial(const char* name) {
    auto* material = dynamic_cast<FiredMaterial*>(MaterialManager::Get()->GetOrCreate(name, "FiredMaterial"));
    EXPECT_NE(material, nullptr);
    material->onLoad();
    EXPECT_TRUE(material->IsLoaded());
    return material;
  }
  // Looks up without creating, so a name whose texture was removed gives null.
  BaseTexture* Named(const char* name) { return dynamic_cast<BaseTexture*>(TextureManager::Get()->Find(name)); }
  // Sets a value by its property name through a Variant, the way data reaches the object, so a
  // test depends on the registered name and type as well as on the field behind them.
  template <typename T>
  void Set(Scriptable* object, const char* property, const T& value) {
    SetProperty(Variant(value), object, property);
  }
  // Bank 0 holds the vertex shader's float registers and bank 1 the pixel shader's. The result
  // points at one register of four floats, so VS(26)[3] is the w of vertex register 26.
  const float* VS(int reg) const { return m_pRenderer->m_aFloatRegisters[0][reg]; }
  const float* PS(int reg) const { return m_pRenderer->m_aFloatRegisters[1][reg]; }

  int m_iDevice = 0;
  std::vector<BaseTexture*> m_aTextures;
  TestGameHost m_Host;
  KeyShader* m_pVS = nullptr;
  KeyShader* m_pPS = nullptr;
  FiredMaterial* m_pMaterial = nullptr;
  FiredMaterialInstance* m_pInstance = nullptr;
  CountingRenderable m_Renderable;
};

// ---- Apply ----

struct BlendCase {
  const char* name;
  int32_t alphaBlend;
  bool additive;
  // Chooses between applying with the fixture's instance and with null, where there is no instance
  // alpha to fade by.
  bool withInstance;
  float alpha;
  // 1 is the colour pass, 2 the shadow pass.
  int32_t colourWrite;
  // The mode expected on the renderer: 0 replaces, 1 blends, 2 adds without blending and 3 adds
  // with it.
  int32_t blendMode;
};

// While fading, the blend depends on the instance: alpha 0.5 gives mode 1, but alpha 1 or no
// instance gives 0. The shadow pass comes out as 0 even with blending, the additive switch and
// half alpha all set.
TEST_F(FiredTree, BlendModesFollowAlphaBlendTheInstanceAndThePass) {
  const BlendCase cases[] = {
      {"fading blend, half alpha", F::BLEND_WHILE_FADING, false, true, 0.5f, 1, 1},
      {"fading blend, full alpha", F::BLEND_WHILE_FADING, false, true, 1.0f, 1, 0},
      {"fading blend without an instance", F::BLEND_WHILE_FADING, false, false, 1.0f, 1, 0},
      {"always blend", F::BLEND_ALWAYS, false, true, 1.0f, 1, 1},
      {"always blend, additive", F::BLEND_ALWAYS, true, true, 1.0f, 1, 3},
      {"no blend, additive", F::BLEND_NONE, true, true, 1.0f, 1, 2},
      {"shadow pass replaces whatever", F::BLEND_ALWAYS, true, true, 0.5f, 2, 0},
  };
  for (const BlendCase& c : cases) {
    Set(m_pMaterial, "AlphaBlend", int32_t(c.alphaBlend));
    Set(m_pMaterial, "Additive", c.additive);
    Set(m_pInstance, "Alpha", c.alpha);
    m_pRenderer->SetColorWrite(c.colourWrite);
    // 99 is no mode any case expects, so a mode left over from the case before cannot pass for one
    // that Apply set.
    m_pRenderer->SetBlendMode(99);
    EXPECT_TRUE(m_pMaterial->Apply(c.withInstance ? m_pInstance : nullptr)) << c.name;
    EXPECT_EQ(m_pRenderer->GetBlendMode(), c.blendMode) << c.name;
  }
}

// The material says it reads the refraction copy exactly when its colour
// pass's pixel shader samples it: the water binds the target but never reads it.
TEST_F(FiredTree, ItReadsTheRefractionCopyWhenItsPixelShaderDoes) {
  const struct {
    bool refractionMap, water;
    bool refraction, depth;
  } cases[] = {
      {false, false, false, false},
      {true, false, true, false},
      {true, true, false, true},
      {false, true, false, true},
  };
  // With both switches on the water wins: the material then reads the depth and no longer the
  // refraction copy.
  for (const auto& c : cases) {
    Set(m_pMaterial, "RefractionMap", c.refractionMap);
    Set(m_pMaterial, "IsWater", c.water);
    const std::string name = std::string(c.refractionMap ? "refraction map" : "no refraction map") +
                             (c.water ? ", water" : "");
    EXPECT_EQ(Reads(m_pInstance, SceneRead::Refraction), c.refraction) << name;
    EXPECT_EQ(Reads(m_pInstance, SceneRead::Depth), c.depth) << name;
    EXPECT_EQ(Reads(m_pMaterial, SceneRead::Refraction), c.refraction) << name << ", the master";
    // Without an instance Apply binds the shaders.
    ASSERT_TRUE(m_pMaterial->Apply(nullptr)) << name;
    // The answer given to the scene is checked against the key really bound, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ((m_pPS->Last() & B(F::PS_REFRACTION_MAP)) != 0, c.refraction) << name;
  }
}

// What a colour pass draws over an instance is read with it: a blend
// material that reads the refraction copy or the depth makes the instance a
// reader while its factor draws it.
TEST_F(FiredTree, ABlendMaterialDrawnOverAnInstanceReadsWithIt) {
  FiredMaterial* blend = NewMaterial("Test/Blend");
  // The instance is given the blend material through its property, as loaded data would do it; the
  // instance, not its master, then holds the link.
  Set(m_pInstance, "BlendMaterial", static_cast<Scriptable*>(blend));
  ASSERT_NE(m_pInstance->GetBlendMaterial(), nullptr);
  const struct {
    bool refractionMap, water;
    float factor;
    bool refraction, depth;
  } cases[] = {
      {true, false, 0.5f, true, false},
      {true, false, 0.0f, false, false},  // not drawn over it
      {false, true, 1.0f, false, true},
      {false, false, 1.0f, false, false},
  };
  // The fixture's own material has neither switch on, so every read reported here comes from the
  // blend material. At factor 0 its refraction read disappears even though its switch is still on.
  for (const auto& c : cases) {
    Set(blend, "RefractionMap", c.refractionMap);
    Set(blend, "IsWater", c.water);
    Set(m_pInstance, "Factor", c.factor);
    EXPECT_EQ(Reads(m_pInstance, SceneRead::Refraction), c.refraction) << c.refractionMap << c.water << c.factor;
    EXPECT_EQ(Reads(m_pInstance, SceneRead::Depth), c.depth) << c.refractionMap << c.water << c.factor;
    EXPECT_FALSE(Reads(m_pMaterial, SceneRead::Refraction)) << "the master alone";
  }
  // Factor and blend material are put back before TearDown releases the instance.
  Set(m_pInstance, "Factor", 0.0f);
  Set(m_pInstance, "BlendMaterial", static_cast<Scriptable*>(nullptr));
}

// In the colour pass 0.005 lies below the limit of 0.01, so Apply refuses and Render never reaches
// the drawable. The occluded pass needs an instance, and one whose alpha is above zero.
TEST_F(FiredTree, AnInstanceBelowOneHundredthIsNotDrawnAndAnOccludedOneNeedsSomeAlpha) {
  Set(m_pInstance, "Alpha", 0.005f);
  EXPECT_FALSE(m_pMaterial->Apply(m_pInstance));
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  EXPECT_EQ(m_Renderable.m_iDraws, 0);

  m_pRenderer->SetPassMask(F::MASK_OCCLUDED);
  Set(m_pInstance, "RenderOccluded", true);
  Set(m_pInstance, "Alpha", 0.0f);
  EXPECT_FALSE(m_pMaterial->Apply(m_pInstance));
  EXPECT_FALSE(m_pMaterial->Apply(nullptr)) << "the occluded pass needs an instance";
  Set(m_pInstance, "Alpha", 0.5f);
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  // The silhouette is blended and leaves the depth buffer as it was.
  EXPECT_EQ(m_pRenderer->GetBlendMode(), 1);
  EXPECT_EQ(m_pRenderer->GetDepthFunc(), 8);
  EXPECT_EQ(m_pRenderer->GetDepthWrite(), 0);
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  EXPECT_EQ(m_Renderable.m_iDraws, 1);
  // Whole keys are compared, so any further bit, such as one for lighting or shadows, would fail
  // here as well.
  EXPECT_EQ(m_pVS->Last(), B(F::VS_OCCLUDED));
  EXPECT_EQ(m_pPS->Last(), B(F::PS_OCCLUDED) | B(F::PS_VANISH)) << "half alpha without blending fades";
  // The instance's alpha travels twice: in the w of vertex register 26 and in the alpha of the
  // silhouette colour in pixel register 6.
  EXPECT_FLOAT_EQ(VS(26)[3], 0.5f);
  EXPECT_FLOAT_EQ(PS(6)[1], 1.0f) << "the default silhouette is green";
  EXPECT_FLOAT_EQ(PS(6)[3], 0.5f);
}

// Each Apply follows another on the same renderer, so a unit that a pass does not use has to be
// emptied or overwritten, or the texture of the earlier step would still be found there.
TEST_F(FiredTree, TexturesByPassQualityAndConstantColours) {
  Set(m_pMaterial, "Albedo", static_cast<Scriptable*>(Named("Test/Albedo")));
  Set(m_pMaterial, "MaterialMap", static_cast<Scriptable*>(Named("Test/Map")));
  // Colour pass: the albedo and, with no normal map, the flat normal.
  m_Host.m_iQuality = 2;
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  EXPECT_EQ(m_pRenderer->GetTexture(0), Named("Test/Albedo"));
  EXPECT_EQ(m_pRenderer->GetTexture(1), Named("_colorTex/normal"));
  EXPECT_EQ(m_pRenderer->GetTexture(4), Named("_colorTex/black"));
  EXPECT_EQ(m_pRenderer->GetTexture(7), nullptr) << "quality 2 binds no material map";
  m_Host.m_iQuality = 3;
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  EXPECT_EQ(m_pRenderer->GetTexture(7), Named("Test/Map"));
  // A depth pass without alpha test: white on unit 0 even with an albedo.
  m_pRenderer->SetColorWrite(2);
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  EXPECT_EQ(m_pRenderer->GetTexture(0), Named("_colorTex/white"));
  // The flat normal bound by the colour pass must be gone from unit 1, not merely unused.
  EXPECT_EQ(m_pRenderer->GetTexture(1), nullptr);
  Set(m_pMaterial, "AlphaTest", true);
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  EXPECT_EQ(m_pRenderer->GetTexture(0), Named("Test/Albedo")) << "alpha test needs the albedo in every pass";
  // A texture not on the device yet gives way to the constant colour.
  Named("Test/Albedo")->SetDeviceData(nullptr);
  // Alpha test is still on, so white on unit 0 can only come from the albedo being off the device.
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  EXPECT_EQ(m_pRenderer->GetTexture(0), Named("_colorTex/white"));
  Named("Test/Albedo")->SetDeviceData(&m_iDevice);
}

// The constant colours are found by name once and kept while their texture
// lasts: a replaced one gives way to the new texture of that name.
TEST_F(FiredTree, ConstantColoursFollowTheTextureOfTheirNameWhenItIsReplaced) {
  // Colour write 2 without alpha test puts the constant white on unit 0, which makes that unit a
  // view of the name lookup.
  m_pRenderer->SetColorWrite(2);
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  BaseTexture* first = Named("_colorTex/white");
  EXPECT_EQ(m_pRenderer->GetTexture(0), first);
  // Off the device: no texture for the slot, as the name's texture is not created.
  first->SetDeviceData(nullptr);
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  EXPECT_EQ(m_pRenderer->GetTexture(0), nullptr);
  first->SetDeviceData(&m_iDevice);
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  EXPECT_EQ(m_pRenderer->GetTexture(0), first);
  // Deleted and made again under the same name.
  m_aTextures.erase(std::remove(m_aTextures.begin(), m_aTextures.end(), first), m_aTextures.end());
  // The texture has already been dropped from m_aTextures, since TearDown would otherwise touch it
  // after its deletion. Its device address is taken off before it is removed.
  first->SetDeviceData(nullptr);
  TextureManager::Get()->Remove(first->GetSerial());
  // The manager's Update carries the removal out; only after it does the name find nothing, which
  // frees it for the new texture.
  TextureManager::Get()->Update();
  ASSERT_EQ(Named("_colorTex/white"), nullptr);
  BaseTexture* second = OnDevice("_colorTex/white");
  m_aTextures.push_back(second);
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  EXPECT_EQ(m_pRenderer->GetTexture(0), second);
  // Unit 2 shows the same constant white, so it too has to follow the replacement.
  EXPECT_EQ(m_pRenderer->GetTexture(2), second);
}

// Factors are chosen so that each product tells where it came from. Diffuse 0.5 times a tint of 1
// and 0 gives 0.5 and 0 in pixel register 6, alpha 1 times 0.5 gives 0.5, and the material's rim
// 0.5 times the level's 0.5 gives 0.25 in register 12.
TEST_F(FiredTree, TheColourBlockCarriesTheInstanceTintTheLevelRimAndAlpha) {
  Set(m_pMaterial, "Diffuse", Vector4(0.5f, 0.5f, 0.5f, 1.0f));
  Set(m_pMaterial, "Emissive", Vector3(1.0f, 1.0f, 1.0f));
  Set(m_pMaterial, "RimColor", Vector3(0.5f, 1.0f, 1.0f));
  Set(m_pInstance, "Color", Vector4(1.0f, 0.0f, 0.5f, 0.5f));
  Set(m_pInstance, "Alpha", 0.75f);
  Set(m_pInstance, "ColorMaskColor", Vector4(0.1f, 0.2f, 0.3f, 0.4f));
  m_Host.m_bLevel = true;
  m_Host.m_Level.RimColor = Vector3(0.5f, 0.5f, 2.0f);
  m_Host.m_Level.HemiSphereGround = Vector3(0.2f, 0.3f, 0.4f);
  ASSERT_TRUE(m_pMaterial->Apply(m_pInstance));
  EXPECT_FLOAT_EQ(PS(6)[0], 0.5f);
  EXPECT_FLOAT_EQ(PS(6)[1], 0.0f);
  EXPECT_FLOAT_EQ(PS(6)[3], 0.5f) << "diffuse alpha times the tint's";
  EXPECT_FLOAT_EQ(PS(10)[2], 0.5f) << "emissive times the tint";
  EXPECT_FLOAT_EQ(PS(12)[0], 0.25f) << "rim times the level's rim";
  EXPECT_FLOAT_EQ(VS(25)[2], 2.0f);
  EXPECT_FLOAT_EQ(PS(17)[3], 0.4f);
  // Register 18 is shared: its first three values carry the level's ground colour, here green 0.3,
  // and its w the instance's alpha.
  EXPECT_FLOAT_EQ(PS(18)[1], 0.3f);
  EXPECT_FLOAT_EQ(PS(18)[3], 0.75f);
  EXPECT_FLOAT_EQ(VS(26)[3], 0.75f);
  // Without an instance there is no colour mask to send.
  ASSERT_TRUE(m_pMaterial->Apply(nullptr));
  // The 0.4 sent by the draw before must be overwritten with zero, for a register keeps its value
  // until something else is sent.
  EXPECT_FLOAT_EQ(PS(17)[3], 0.0f);
  EXPECT_EQ(m_pPS->Last() & B(F::PS_COLOR_MASK), 0u);
}

TEST_F(FiredTree, ASkyDrawsTheLevelsColoursAndKeepsItsOwnValues) {
  Set(m_pMaterial, "IsSky", true);
  Set(m_pMaterial, "Diffuse", Vector4(0.1f, 0.2f, 0.3f, 1.0f));
  m_Host.m_bLevel = true;
  m_Host.m_Level.SkyZenith = Vector3(0.0f, 0.0f, 1.0f);
  m_Host.m_Level.SkyHorizon = Vector3(1.0f, 1.0f, 1.0f);
  // Lighting is on by default in this material, yet the sky's keys carry the no-lighting bits:
  // being a sky overrides the switch for the draw.
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  EXPECT_EQ(m_Renderable.m_iDraws, 1);
  EXPECT_FLOAT_EQ(PS(6)[2], 1.0f) << "zenith";
  EXPECT_FLOAT_EQ(PS(7)[0], 1.0f) << "horizon";
  EXPECT_EQ(m_pVS->Last(), B(F::VS_SKYDOME) | B(F::VS_NO_LIGHTING));
  EXPECT_EQ(m_pPS->Last(), B(F::PS_SKYDOME) | B(F::PS_NO_LIGHTING));
  EXPECT_TRUE(m_pMaterial->GetLighting()) << "the material's own switch stays";
  // The level's colours are used for the constants only. Were they written into the material, its
  // diffuse red would no longer be 0.1.
  EXPECT_FLOAT_EQ(m_pMaterial->GetColorBlock().Diffuse.x, 0.1f);
}

// ---- lights ----

class FiredLightTree : public FiredTree {
 protected:
  void SetUp() override {
    FiredTree::SetUp();
    // The manager registered by this fixture is the one the engine finds, so lights put into
    // m_aGiven reach the material by its normal path.
    m_pLights = dynamic_cast<ListLightManager*>(LightManager::Get());
    ASSERT_NE(m_pLights, nullptr);
  }
  // A light of kind at position, pointing along direction, collected for every drawable.
  LightRecord* AddLight(int32_t kind, const Vector3& position, const Vector3& direction = Vector3(1, 0, 0)) {
    // Records live in a deque because adding at its end never moves earlier ones; m_aGiven and the
    // material hold pointers to them.
    LightRecord& record = m_aRecords.emplace_back();
    record.iType = kind;
    record.vPos[0] = position.x;
    record.vPos[1] = position.y;
    record.vPos[2] = position.z;
    record.vDir[0] = direction.x;
    record.vDir[1] = direction.y;
    record.vDir[2] = direction.z;
    // Only red is set, so tests that follow a light's colour look at the first component.
    record.vColor[0] = 1.0f;
    // The range reaches well past every distance used in these tests, so no light drops out for
    // being too far.
    record.fRange = 1000.0f;
    m_pLights->m_aGiven.push_back(&record);
    // Instances keep the lights chosen for them until a change is noted; without this a light
    // added between two draws would go unseen.
    LightManager::NoteChange();
    return &record;
  }
  int32_t PointCount() const { return m_pRenderer->m_aIntRegisters[0][0][0]; }

  ListLightManager* m_pLights = nullptr;
  std::deque<LightRecord> m_aRecords;
};

// The positions along x, 5 against 50, decide between the suns, while their directions differ so
// that the registers show which one won. The loser must not turn up in the point light count
// either.
TEST_F(FiredLightTree, TheNearerOfTwoSunsLightsAndTheOtherIsNotAPointLight) {
  AddLight(LIGHT_DIRECTIONAL, Vector3(50, 0, 0), Vector3(0, -1, 0));
  AddLight(LIGHT_DIRECTIONAL, Vector3(5, 0, 0), Vector3(0, 0, 1));
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  ASSERT_EQ(m_Renderable.m_iDraws, 1);
  EXPECT_TRUE(m_pVS->Last() & B(F::VS_LIGHT0_DIRECTIONAL));
  EXPECT_TRUE(m_pPS->Last() & B(F::PS_LIGHT0_DIRECTIONAL));
  EXPECT_FLOAT_EQ(VS(28)[2], 1.0f) << "the nearer sun's direction";
  EXPECT_FLOAT_EQ(PS(14)[2], 1.0f);
  EXPECT_EQ(PointCount(), 0);
}

TEST_F(FiredLightTree, SixteenLightsGoOutSpotsFirstThenTheNearestPoints) {
  // Seventeen points at x = 2 to 18 and one spot at 100 make eighteen lights for sixteen places.
  // The spot takes the first place despite its distance, the points at 2 to 16 take the other
  // fifteen, and those at 17 and 18 drop out.
  for (int i = 0; i < 17; ++i) AddLight(LIGHT_POINT, Vector3(float(2 + i), 0, 0));
  AddLight(LIGHT_SPOT, Vector3(100, 0, 0));
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  ASSERT_EQ(m_Renderable.m_iDraws, 1);
  EXPECT_EQ(PointCount(), 16);
  // Each light takes three vertex registers from 40 on, with the position in the first: light 0
  // starts at 40, light 1 at 43 and light 15 at 85.
  EXPECT_FLOAT_EQ(VS(40)[0], 100.0f) << "the spot light ranks first";
  EXPECT_FLOAT_EQ(VS(43)[0], 2.0f) << "then the nearest point";
  EXPECT_FLOAT_EQ(VS(40 + 3 * 15)[0], 16.0f) << "the two farthest points are left out";
  EXPECT_FALSE(m_pVS->Last() & B(F::VS_LIGHT0_DIRECTIONAL));
}

TEST_F(FiredLightTree, ADrawWithoutLightsSendsZeroLightsNotTheLastCount) {
  AddLight(LIGHT_POINT, Vector3(2, 0, 0));
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  ASSERT_EQ(PointCount(), 1);
  // Clearing the record leaves only the second draw's calls to count below.
  m_pRenderer->m_aCalls.clear();
  m_pLights->m_aGiven.clear();
  // Emptying the list is not enough: without a noted change the instance would go on using the
  // light it kept.
  LightManager::NoteChange();
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  EXPECT_EQ(PointCount(), 0);
  EXPECT_EQ(m_pRenderer->Count("SetShaderConstants 1 13"), 1u) << "the ambient goes out with every lit draw";
}

// An instance keeps the lights chosen for its drawable; the records are read
// at every draw. A light that appears or moves, or the drawable's box moving,
// chooses them again.
TEST_F(FiredLightTree, AnInstanceKeepsItsLightsUntilALightOrItsBoxChanges) {
  LightRecord* first = AddLight(LIGHT_POINT, Vector3(3, 0, 0));
  const auto draw = [&] {
    m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
    return PointCount();
  };
  ASSERT_EQ(draw(), 1);
  // Taken after the first draw, which had to collect, so from here on each increase means the
  // lights were chosen again.
  const int collections = m_pLights->m_iCollections;
  // Writing a colour directly notes no change, yet the new value must arrive, because only the
  // choice of lights is kept and not a copy of their values.
  first->vColor[0] = 0.25f;  // flicker: no change noted
  EXPECT_EQ(draw(), 1);
  EXPECT_EQ(m_pLights->m_iCollections, collections) << "kept";
  // Register 42 is the third of light 0's three registers and holds its colour.
  EXPECT_FLOAT_EQ(VS(42)[0], 0.25f) << "the record's colour of this frame";

  AddLight(LIGHT_POINT, Vector3(2, 0, 0));
  EXPECT_EQ(draw(), 2) << "a light that appeared";
  EXPECT_FLOAT_EQ(VS(40)[0], 2.0f) << "the nearer one first";
  EXPECT_FLOAT_EQ(VS(43)[0], 3.0f);

  // A moved light has to be announced by NoteChange; the order of the kept lights would otherwise
  // still go by the old position.
  first->vPos[0] = 1.0f;
  LightManager::NoteChange();
  EXPECT_EQ(draw(), 2);
  EXPECT_FLOAT_EQ(VS(40)[0], 1.0f) << "the moved light is the nearer now";

  // The box moves next to the other light: chosen again without a light change.
  const int before = m_pLights->m_iCollections;
  // The lights now stand at x = 1 and x = 2. Moving the box two units along x makes the one at 2
  // the nearer, so the order turns round although no light changed.
  for (Vector3& corner : m_Renderable.m_aCorners) corner.x += 2.0f;
  EXPECT_EQ(draw(), 2);
  EXPECT_EQ(m_pLights->m_iCollections, before + 1);
  EXPECT_FLOAT_EQ(VS(40)[0], 2.0f);
}

// Decals of one material drawn one after another in a scene walk: the first
// chooses the keys, the ones after it send only their box, alpha and tint
// and read the light records again; a noted light change, the shadows coming
// on, a state changed between them, runs switched off or a draw outside a
// walk choose again.
TEST_F(FiredLightTree, ARunOfDecalsChoosesItsKeysOnceUntilWhatFeedsThemChanges) {
  LightRecord* light = AddLight(LIGHT_POINT, Vector3(3, 0, 0));
  Camera* cameras[2] = {new Camera(), new Camera()};
  m_aObjects.push_back(cameras[0]);
  m_aObjects.push_back(cameras[1]);
  m_aTextures.push_back(OnDevice("Test/Shadow0"));
  m_aTextures.push_back(OnDevice("Test/Shadow1"));
  for (int i = 0; i < 2; ++i) {
    m_Host.m_apCameras[i] = cameras[i];
    // Picks the two shadow textures added last, whatever the fixture put into the list before
    // them.
    m_Host.m_apMaps[i] = m_aTextures[m_aTextures.size() - 2 + i];
  }
  m_Host.m_iQuality = 1;  // no shadows until a step switches them on
  Set(m_pMaterial, "AlphaBlend", int32_t(1));  // blended: an alpha below one keeps the keys
  // A w above zero makes the instance a decal; it is the box's size.
  m_pInstance->m_vDecal = Vector4(1, 2, 3, 0.5f);
  // Runs exist only inside a scene walk, so this has to be on before the first step.
  m_pRenderer->SetInSceneWalk(true);
  // The steps build on one another: each keeps the state left by those before it, so they cannot
  // be reordered freely. "Runs on again" chooses, for instance, because the draw before it was
  // made with runs off and left no run to join.
  const struct {
    const char* name;
    std::function<void()> before;
    // Whether this draw has to choose its shader keys anew instead of joining the run.
    bool chosen;
    // Looked at after the draw, to show that the values of this decal arrived even when its keys
    // were taken over from the run.
    std::function<bool()> check;
  } steps[] = {
      {"the first decal", [] {}, true, [&] { return (m_pPS->Last() & B(F::PS_DECAL)) != 0; }},
      {"another box", [&] { m_pInstance->m_vDecal = Vector4(4, 5, 6, 0.75f); }, false,
       [&] { return VS(29)[0] == 4.0f && PS(16)[3] == 0.75f; }},
      {"another alpha", [&] { m_pInstance->SetAlpha(0.5f); }, false, [&] { return VS(26)[3] == 0.5f; }},
      {"a tint", [&] { m_pInstance->m_vColor = Vector4(0.5f, 1, 1, 1); }, false,
       [&] { return PS(6)[0] == 0.5f * m_pMaterial->GetColorBlock().Diffuse.x; }},
      {"a light's flicker", [&] { light->vColor[0] = 0.25f; }, false, [&] { return VS(42)[0] == 0.25f; }},
      {"a faded-out decal", [&] { m_pInstance->SetAlpha(0.0f); }, false, [] { return true; }},
      {"faded in again", [&] { m_pInstance->SetAlpha(1.0f); }, false, [&] { return VS(26)[3] == 1.0f; }},
      {"a light moved", [&] { light->vPos[0] = 1.0f, LightManager::NoteChange(); }, true,
       [&] { return VS(40)[0] == 1.0f; }},
      {"the shadows on", [&] { m_Host.m_iQuality = 4; }, true,
       [&] { return (m_pPS->Last() & B(F::PS_SHADOWMAP)) != 0; }},
      {"the next decal", [] {}, false, [] { return true; }},
      {"a state set in between", [&] { m_pRenderer->SetCullMode(1); }, true, [] { return true; }},
      {"runs off", [&] { m_pRenderer->SetApplyRuns(false); }, true, [] { return true; }},
      {"runs on again", [&] { m_pRenderer->SetApplyRuns(true); }, true, [] { return true; }},
      {"outside a walk", [&] { m_pRenderer->SetInSceneWalk(false); }, true, [] { return true; }},
      {"outside a walk again", [] {}, true, [] { return true; }},
  };
  for (const auto& step : steps) {
    step.before();
    // The counter only grows, so each step compares the difference its own draw made.
    const uint64_t choices = m_pMaterial->GetKeyChoiceCount();
    const int draws = m_Renderable.m_iDraws;
    m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
    // A decal below the alpha limit is not drawn and chooses no keys, but it must not end the run
    // either: the step that fades it in again still joins.
    const bool faded = m_pInstance->GetAlpha() < 0.01f;
    EXPECT_EQ(m_Renderable.m_iDraws, draws + (faded ? 0 : 1)) << step.name;
    EXPECT_EQ(m_pMaterial->GetKeyChoiceCount() - choices, step.chosen ? 1u : 0u) << step.name;
    EXPECT_TRUE(step.check()) << step.name;
  }
}

// A sun is present throughout, so the missing light bits come from the switch and the pass, not
// from an empty list. Fog is switched off to keep its bits out of the exact keys compared.
TEST_F(FiredLightTree, LightingOffOrOtherPassesUseNoLights) {
  AddLight(LIGHT_DIRECTIONAL, Vector3(0, 0, 0));
  Set(m_pMaterial, "Lighting", false);
  Set(m_pMaterial, "Fog", false);
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  EXPECT_EQ(m_pVS->Last(), B(F::VS_NO_LIGHTING));
  EXPECT_EQ(m_pPS->Last(), B(F::PS_NO_LIGHTING));
  // Vertex register 28 carries the sun's direction; an unlit draw must not send it at all.
  EXPECT_EQ(m_pRenderer->Count("SetShaderConstants 0 28"), 0u);
  Set(m_pMaterial, "Lighting", true);
  m_pRenderer->SetPassMask(F::MASK_BLOOM);
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  // Lighting is on again here, so it is the bloom pass alone that forces the no-lighting bit.
  EXPECT_EQ(m_pPS->Last(), B(F::PS_NO_LIGHTING) | B(F::PS_BLOOM));
}

// The distances work against the kinds on purpose: the sun at 100 still ranks before the spot at
// 50, and the fill light at distance 0 still comes after the point at 1.
TEST(FiredMaterialLights, CompareRanksKindsThenDistance) {
  LightRecord sun{}, spot{}, nearPoint{}, farPoint{}, fill{};
  sun.iType = LIGHT_DIRECTIONAL;
  sun.vPos[0] = 100.0f;
  spot.iType = LIGHT_SPOT;
  spot.vPos[0] = 50.0f;
  nearPoint.iType = LIGHT_POINT;
  nearPoint.vPos[0] = 1.0f;
  farPoint.iType = LIGHT_POINT;
  // The negative position shows that distance counts and not the coordinate: -3 is smaller than 1
  // but lies farther from the reference.
  farPoint.vPos[0] = -3.0f;
  fill.iType = LIGHT_POINT_FILL;
  // The comparison takes two lights only, so the point that distances are measured from has to be
  // set beforehand.
  FiredMaterial::SetSortReference(Vector3(0, 0, 0));
  const struct {
    const LightRecord* a;
    const LightRecord* b;
    bool before;
  } cases[] = {{&sun, &spot, true},          {&spot, &nearPoint, true}, {&nearPoint, &fill, true},
               {&nearPoint, &farPoint, true}, {&farPoint, &nearPoint, false}, {&nearPoint, &nearPoint, false},
               {&fill, &sun, false}};
  // A light compared with itself must give false, as sorting needs a strict order.
  for (const auto& c : cases) EXPECT_EQ(FiredMaterial::CompareLights(c.a, c.b), c.before);
}

// ---- shadows, decals, stencil, blend material ----

TEST_F(FiredTree, ShadowMapsByQualityAndNeverInTheBloomPassOrTheMenu) {
  Camera* cameras[2] = {new Camera(), new Camera()};
  m_aObjects.push_back(cameras[0]);
  m_aObjects.push_back(cameras[1]);
  BaseTexture* maps[2] = {OnDevice("Test/Shadow0"), OnDevice("Test/Shadow1")};
  m_aTextures.push_back(maps[0]);
  m_aTextures.push_back(maps[1]);
  for (int i = 0; i < 2; ++i) {
    m_Host.m_apCameras[i] = cameras[i];
    m_Host.m_apMaps[i] = maps[i];
  }
  const struct {
    const char* name;
    int32_t quality;
    int32_t mask;
    bool menu;
    // The shadow bits expected in the pixel key; other bits are masked away before the comparison.
    uint64_t pixel;
    // The near map belongs on unit 12 and the far map on unit 13.
    bool nearBound;
    bool farBound;
  } cases[] = {
      {"quality 4: both maps", 4, 1, false, B(F::PS_SHADOWMAP) | B(F::PS_SHADOW_SPLITS), true, true},
      {"quality 3: the far map only", 3, 1, false, B(F::PS_SHADOWMAP), false, true},
      {"quality 1: none", 1, 1, false, 0, false, false},
      {"bloom pass: none", 4, F::MASK_BLOOM, false, 0, false, false},
      {"menu: none", 4, 1, true, 0, false, false},
  };
  // The first case binds both maps, so the null units expected later prove that the material takes
  // maps off again when a setting or pass rules them out.
  for (const auto& c : cases) {
    m_Host.m_iQuality = c.quality;
    m_Host.m_bMenu = c.menu;
    m_pRenderer->SetPassMask(c.mask);
    m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
    EXPECT_EQ(m_pPS->Last() & (B(F::PS_SHADOWMAP) | B(F::PS_SHADOW_SPLITS)), c.pixel) << c.name;
    EXPECT_EQ(m_pRenderer->GetTexture(12) != nullptr, c.nearBound) << c.name;
    EXPECT_EQ(m_pRenderer->GetTexture(13) != nullptr, c.farBound) << c.name;
  }
}

// The size in w decides whether there is a decal, and m_bModelDecal decides which kind. Setting
// the flag swaps one pixel bit for the other, and a size of zero removes both although the flag is
// still set.
TEST_F(FiredTree, DecalsOnlyForGameInstancesWithASize) {
  m_pInstance->m_vDecal = Vector4(1, 2, 3, 0.5f);
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  EXPECT_TRUE(m_pVS->Last() & B(F::VS_DECAL));
  EXPECT_TRUE(m_pPS->Last() & B(F::PS_DECAL));
  EXPECT_FLOAT_EQ(PS(16)[3], 0.5f);
  m_pInstance->m_bModelDecal = 1;
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  EXPECT_EQ(m_pPS->Last() & (B(F::PS_DECAL) | B(F::PS_DECAL_MODEL)), B(F::PS_DECAL_MODEL));
  m_pInstance->m_vDecal.w = 0.0f;
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  EXPECT_EQ(m_pPS->Last() & (B(F::PS_DECAL) | B(F::PS_DECAL_MODEL)), 0u);
}

// One-bone skinning follows the drawn instance's owner (a skinned model's
// slot, say; the master itself is never owned), for skinned geometry only.
TEST_F(FiredTree, OneBoneSkinningWhenTheDrawnInstanceHasAnOwner) {
  FiredMaterial* owner = NewMaterial("Test/Owner");
  MaterialInstance* slot = nullptr;
  // Fills the slot with an instance of the fixture's material that belongs to owner; m_pInstance
  // was acquired without an owner and serves as the opposite case.
  ILoadable::SetInstance(owner, &slot, 0, 0, m_pMaterial);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->GetOwner(), owner);
  ASSERT_EQ(m_pMaterial->GetOwner(), nullptr);
  const struct {
    MaterialInstance* instance;
    uint32_t format;
    bool oneBone;
  } cases[] = {{slot, F::SKINNED_FORMAT, true}, {m_pInstance, F::SKINNED_FORMAT, false}, {slot, 8, false}};
  // One-bone skinning needs both conditions, and each of the last two cases takes one away: first
  // the owner, then the skinned format.
  for (const auto& c : cases) {
    // The format is renderer state and is read when the keys are chosen, so it must be set before
    // Render.
    m_pRenderer->SetVertexFormat(c.format, 0, 0);
    m_pMaterial->Render(c.instance, &m_Renderable, 0);
    EXPECT_EQ((m_pVS->Last() & B(F::VS_SKIN_1BONE)) != 0, c.oneBone)
        << (c.instance == slot ? "owned" : "unowned") << " instance, format " << c.format;
  }
  // The slot is given back while both the owner and the material still exist.
  ILoadable::UnsetInstance(owner, slot);
}

// Marking happens before the shaders are bound. If the way out after a failed bind skipped the
// undoing, later draws would go on writing the mark into the stencil buffer.
TEST_F(FiredTree, TheStencilMarkIsUndoneAlsoWhenTheShadersDoNotBind) {
  Set(m_pInstance, "RenderOccluded", true);
  for (bool binds : {true, false}) {
    // A pixel shader that refuses to bind makes Render give up partway, after the stencil state
    // has been set.
    m_pPS->m_bBinds = binds;
    m_pRenderer->m_aCalls.clear();
    const int before = m_Renderable.m_iDraws;
    m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
    EXPECT_EQ(m_Renderable.m_iDraws - before, binds ? 1 : 0);
    // The state is checked after both outcomes, with one draw and with none.
    EXPECT_EQ(m_pRenderer->GetStencilOp(2, 0), 1) << "pass op back to keep (binds " << binds << ")";
  }
}

TEST_F(FiredTree, ABlendMaterialDrawsOverTheSubsetInTheColourPassOnly) {
  FiredMaterial* overlay = NewMaterial("Test/Overlay");
  // The instance makes an instance of the overlay for itself; GetBlendMaterial returns that one,
  // not the material passed in.
  m_pInstance->SetBlendMaterial(overlay);
  ASSERT_NE(m_pInstance->GetBlendMaterial(), nullptr);
  Set(m_pInstance, "Factor", 0.3f);
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  // One draw for the instance's own material and a second over it for the overlay.
  EXPECT_EQ(m_Renderable.m_iDraws, 2);
  // The factor becomes the overlay instance's alpha, which is how strongly it covers what lies
  // below.
  EXPECT_FLOAT_EQ(m_pInstance->GetBlendMaterial()->GetAlpha(), 0.3f);
  m_pRenderer->SetColorWrite(2);
  m_pMaterial->Render(m_pInstance, &m_Renderable, 0);
  // With colour write 2 the count rises from 2 to 3: the subset itself is drawn and the overlay
  // left out.
  EXPECT_EQ(m_Renderable.m_iDraws, 3);
  m_pInstance->SetBlendMaterial(nullptr);
  EXPECT_EQ(m_pInstance->GetBlendMaterial(), nullptr);
}

TEST_F(FiredTree, MissingShadersAreLoggedAndNothingIsDrawn) {
  Corvane::Test::ScopedLogCapture log;
  // The material is created while the shader is still there but loaded only after its removal, so
  // it is the load that finds nothing.
  auto* material = dynamic_cast<FiredMaterial*>(MaterialManager::Get()->GetOrCreate("Test/NoShaders", "FiredMaterial"));
  ShaderManager::Get()->Remove(m_pVS->GetSerial());
  // Remove takes effect with the manager's Update, which therefore has to come before the load.
  ShaderManager::Get()->Update();
  material->onLoad();
  material->Render(nullptr, &m_Renderable, 0);
  EXPECT_EQ(m_Renderable.m_iDraws, 0);
  // The whole text is matched, including the function name and the number in brackets, so
  // rewording the message in the engine breaks this test.
  EXPECT_EQ(log.CountContaining("Corvane::FiredMaterial::isReady(178)->ERROR: Vertex Shader is NULL", LOG_ERROR), 1u);
  // The shader is gone, so the fixture's pointer to it must not be used again.
  m_pVS = nullptr;
}

// ---- permutations ----

TEST_F(FiredTree, PrecompilingRequestsEachPermutationOnce) {
  // The result counts only permutations not asked for before, which is why a second run right
  // after it must give 0.
  const uint32_t first = m_pMaterial->CreateShaders();
  EXPECT_GT(first, 100u);
  EXPECT_EQ(m_pMaterial->CreateShaders(), 0u) << "a second run finds every permutation asked for";
  const uint16_t skinned = static_cast<uint16_t>(VertexFormats::GetElementMask(9));
  // Counted so that the check inside the loop cannot pass merely because no one-bone key was
  // requested.
  size_t skinKeys = 0;
  for (const auto& [elements, pass, defines, slot] : m_pVS->m_Requested)
    if (defines & B(F::VS_SKIN_1BONE)) {
      ++skinKeys;
      EXPECT_EQ(elements, skinned) << "one-bone keys only with the skinned format";
    }
  EXPECT_GT(skinKeys, 0u);
}

// The load on a loader thread and the shader pre-build on the main thread
// both fill the material's shader slots: each slot is filled once.
TEST_F(FiredTree, ALoadBesideThePreBuildFillsEachShaderSlotOnce) {
  FiredMaterial* alone = dynamic_cast<FiredMaterial*>(MaterialManager::Get()->GetOrCreate("Test/Alone", "FiredMaterial"));
  ASSERT_NE(alone, nullptr);
  // Loaded and built one after the other on a single thread, this material gives the dependent
  // count that the threaded rounds have to reproduce.
  alone->onLoad();
  alone->CreateShaders();
  const int32_t expected = alone->GetDependentCount();
  EXPECT_GE(expected, 2) << "the two shader slots";
  // A fresh name each round gives a material that has not been loaded, so both threads find its
  // slots empty; twenty rounds give them many chances to meet.
  for (int round = 0; round < 20; ++round) {
    const std::string name = "Test/Beside" + std::to_string(round);
    auto* material = dynamic_cast<FiredMaterial*>(MaterialManager::Get()->GetOrCreate(name.c_str(), "FiredMaterial"));
    ASSERT_NE(material, nullptr);
    // The pointer is captured by value, and the thread is joined before anything is checked, so
    // the checks see the finished state of both sides.
    std::thread loader([material] { material->onLoad(); });
    material->CreateShaders();
    loader.join();
    EXPECT_TRUE(material->IsLoaded()) << name;
    // The same count as for the lone material means that neither thread added a slot's shader a
    // second time.
    EXPECT_EQ(material->GetDependentCount(), expected) << name;
  }
}

TEST_F(FiredTree, PermutationSetsFollowTheMaterialsSwitches) {
  Set(m_pMaterial, "IsSky", true);
  // A sky has just these three vertex keys; the set is compared whole, so a lit or skinned key
  // slipping in would fail.
  EXPECT_EQ(m_pMaterial->VertexPermutations(0, 3),
            (ShaderPermutationSet{B(F::VS_NO_LIGHTING), B(F::VS_SKYDOME), B(F::VS_SKYDOME) | B(F::VS_NO_LIGHTING)}));
  Set(m_pMaterial, "IsSky", false);
  Set(m_pMaterial, "Decals", true);
  const ShaderPermutationSet pixel = m_pMaterial->PixelPermutations(0, 3);
  // Both flags gather over the whole set, to show that each decal kind occurs in some key even
  // though no key holds both.
  bool decal = false, model = false;
  for (uint64_t mask : pixel) {
    EXPECT_FALSE((mask & B(F::PS_DECAL)) && (mask & B(F::PS_DECAL_MODEL))) << "the two decal kinds never combine";
    decal |= (mask & B(F::PS_DECAL)) != 0;
    model |= (mask & B(F::PS_DECAL_MODEL)) != 0;
  }
  EXPECT_TRUE(decal && model);
  EXPECT_TRUE(pixel.count(B(F::PS_NO_LIGHTING) | B(F::PS_BLOOM)));
  EXPECT_TRUE(pixel.count(B(F::PS_OCCLUDED)));
  // The counterpart of the check below: with 3 as the second argument the key with both shadow
  // bits exists, with 2 it must not.
  EXPECT_TRUE(pixel.count(B(F::PS_LIGHT0_DIRECTIONAL) | B(F::PS_SHADOWMAP) | B(F::PS_SHADOW_SPLITS)));
  EXPECT_FALSE(m_pMaterial->PixelPermutations(0, 2).count(B(F::PS_LIGHT0_DIRECTIONAL) | B(F::PS_SHADOWMAP) |
                                                          B(F::PS_SHADOW_SPLITS)))
      << "no splits on shader model 2";
  // With 2 as the first argument, the keys apart from bloom and occluded ones must all carry the
  // no-lighting bit, so no lit variants are requested there.
  for (uint64_t mask : m_pMaterial->PixelPermutations(2, 3))
    if (!(mask & (B(F::PS_BLOOM) | B(F::PS_OCCLUDED)))) {
      EXPECT_TRUE(mask & B(F::PS_NO_LIGHTING)) << mask;
    }
}

}  // namespace
}  // namespace CorvaneTest
