/*
 * Turns a material's switches and maps, the current pass and the drawable's lights and shadows
 * into a pair of shader keys with their constants and textures. Render applies the common state,
 * chooses the keys, binds the shaders and draws; below shader model 2 it sets fixed-function state
 * instead. Successive decals can skip most of this: a full draw records what it sent, and the next
 * decal sends what differs or falls back to the full path. The permutation methods list keys ahead
 * of time, so they must follow the rules of ChooseKeys. Scratch lists and sent-value records are
 * unlocked.
 */
#include "engine/render/FiredMaterial.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ShortSort.h"
#include "engine/foundation/Timer.h"
#include "engine/foundation/Variant.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/ColorTexture.h"
#include "engine/render/GameRenderHost.h"
#include "engine/render/RenderLights.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderFixedFunction.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Light.h"

namespace Corvane {

namespace {
constexpr const char* FIRED_VS = "Fired/VS";
constexpr const char* FIRED_PS = "Fired/PS";
constexpr const char* WHITE = "_colorTex/white";
constexpr const char* BLACK = "_colorTex/black";
constexpr const char* NORMAL = "_colorTex/normal";

// Vertex registers
constexpr int32_t VS_LEVEL = 20, VS_WAVE = 21, VS_UV = 22, VS_FACTORS = 24, VS_HEMI_GROUND = 26, VS_SUN = 28,
                  VS_DECAL_REG = 29, VS_SHADOW0 = 30, VS_SHADOW1 = 34, VS_POINT_COUNT = 39, VS_POINTS = 40;
// Pixel registers
constexpr int32_t PS_BLOCK = 6, PS_AMBIENT = 13, PS_DECAL_REG = 16, PS_COLOR_MASK_REG = 17, PS_HEMI = 18;

using F = FiredMaterial;

Vector4 Multiply(const Vector4& a, const Vector4& b) { return Vector4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w); }

// The process-wide scratch of Render: main thread only.
std::vector<const LightRecord*>& ScratchLights() {
  static std::vector<const LightRecord*> s_lights;
  return s_lights;
}
// The point CompareLights measures from. It has to be set before a sort and stay put during it, or
// the order would not be consistent.
Vector3 s_vSortReference{0.0f, 0.0f, 0.0f};

// Lower ranks sort first: directional, then spot, then point, then anything else.
int32_t KindRank(int32_t kind) {
  switch (kind) {
    case LIGHT_DIRECTIONAL:
      return 0;
    case LIGHT_SPOT:
      return 1;
    case LIGHT_POINT:
      return 2;
    default:
      return 3;
  }
}

float DistanceSq(const LightRecord* light) {
  const float dx = light->vPos[0] - s_vSortReference.x, dy = light->vPos[1] - s_vSortReference.y,
              dz = light->vPos[2] - s_vSortReference.z;
  // The square root is left out, since squared distances sort in the same order.
  return dx * dx + dy * dy + dz * dz;
}
}  // namespace

const char* const FiredMaterial::s_aVertexDefines[] = {
    "LIGHT0_DIRECTIONAL", "NO_LIGHTING", "NORMAL_MAP", "IS_WATER", "REFRACTION_MAP", "ENVIRONMENT_MAP", "SHADOWMAP",
    "SKYDOME", "OCCLUDED", "NORMAL_WAVE", "DECAL", "DECAL_MODEL", "SKIN_1BONE", nullptr};
const char* const FiredMaterial::s_aPixelDefines[] = {
    "LIGHT0_DIRECTIONAL", "NO_LIGHTING", "NORMAL_MAP", "ENVIRONMENT_MAP", "ENV_CUBE", "REFLECTION_MAP",
    "ALPHA_TEST", "FOG", "VERTICAL_FOG", "IS_WATER", "REFRACTION_MAP", "SHADOWMAP", "SHADOW_SPLITS", "VANISH",
    "SKYDOME", "OCCLUDED", "DUAL_ALBEDO", "DUAL_NORMAL", "BLOOM", "NORMALMAP_COMPRESSION", "DECAL", "DECAL_MODEL",
    "MATERIAL_MAP", "ADDITIVE", "COLOR_MASK", nullptr};

// ---- properties ----

#define CV_FIRED_MAP_SETTER(NAME, SLOT)                                          \
  void FiredMaterial::Set##NAME##CB(const Variant* value, uint32_t element) { \
    SetInstanceProperty(#NAME, &SLOT, element, value);                         \
  }
// The macro turns its first argument into both the setter's name and the property name it passes
// on, so that argument has to match the text registered in RegisterProperties.
CV_FIRED_MAP_SETTER(Albedo, m_pAlbedo)
CV_FIRED_MAP_SETTER(NormalMap, m_pNormalMap)
CV_FIRED_MAP_SETTER(SpecularMap, m_pSpecularMap)
CV_FIRED_MAP_SETTER(EmissiveMap, m_pEmissiveMap)
CV_FIRED_MAP_SETTER(MaterialMap, m_pMaterialMap)
CV_FIRED_MAP_SETTER(ColorMaskMap, m_pColorMaskMap)
CV_FIRED_MAP_SETTER(EnvMap, m_pEnvMap)
CV_FIRED_MAP_SETTER(ReflectionMap, m_pReflectionMap)
#undef CV_FIRED_MAP_SETTER

void FiredMaterial::RegisterProperties(const char* typeName) {
  Material::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  auto group = [&](const char* name) { RegisterProperty(typeName, PropertyInfo::Group(name)); };
  group("Properties");
  add(PT_BOOL, "Lighting", CV_OFFSET(m_bLighting));
  add(PT_BOOL, "Fog", CV_OFFSET(m_bFog));
  add(PT_BOOL, "IsWater", CV_OFFSET(m_bIsWater));
  add(PT_BOOL, "IsSky", CV_OFFSET(m_bIsSky));
  add(PT_BOOL, "TwoSided", CV_OFFSET(m_bTwoSided));
  add(PT_BOOL, "TerrainBlend", CV_OFFSET(m_bTerrainBlend));
  add(PT_BOOL, "Decals", CV_OFFSET(m_bDecals));
  add(PT_BOOL, "Vanish", CV_OFFSET(m_bVanish));
  group("Fixed Colors");
  add(PT_VECTOR4, "FixedDiffuse", CV_OFFSET(m_vFixedDiffuse));
  add(PT_VECTOR4, "FixedSpecular", CV_OFFSET(m_vFixedSpecular));
  add(PT_VECTOR3, "FixedAmbient", CV_OFFSET(m_vFixedAmbient));
  group("Colors");
  // These offsets lead straight into m_Block, which ApplyWith copies and sends as raw registers. A
  // field moved there moves in the pixel shader's view as well.
  add(PT_VECTOR4, "Diffuse", CV_OFFSET(m_Block.Diffuse));
  add(PT_VECTOR4, "Specular", CV_OFFSET(m_Block.Specular));
  add(PT_VECTOR3, "Ambient", CV_OFFSET(m_Block.Ambient));
  add(PT_FLOAT, "Scatter", CV_OFFSET(m_Block.Scatter));
  add(PT_VECTOR3, "Ambient2", CV_OFFSET(m_Block.Ambient2));
  add(PT_FLOAT, "Ambient2_Pad", CV_OFFSET(m_Block.Ambient2_Pad));
  add(PT_VECTOR3, "Emissive", CV_OFFSET(m_Block.Emissive));
  group("Misc");
  add(PT_FLOAT, "BumpFactor", CV_OFFSET(m_Block.BumpFactor));
  add(PT_FLOAT, "ParallaxFactor", CV_OFFSET(m_Block.ParallaxFactor));
  add(PT_FLOAT, "ReflectionFactor", CV_OFFSET(m_Block.ReflectionFactor));
  add(PT_FLOAT, "HemiSphereFactor", CV_OFFSET(m_Block.HemiSphereFactor));
  group("Rim");
  add(PT_FLOAT, "RimPower", CV_OFFSET(m_Block.RimPower));
  add(PT_VECTOR3, "RimColor", CV_OFFSET(m_Block.RimColor));
  add(PT_FLOAT, "RimOffset", CV_OFFSET(m_Block.RimOffset));
  group("Movement");
  add(PT_BOOL, "NormalDislacement", CV_OFFSET(m_bNormalDislacement));
  add(PT_FLOAT, "WaveFactor", CV_OFFSET(m_fWaveFactor));
  add(PT_FLOAT, "WaveOffset", CV_OFFSET(m_fWaveOffset));
  add(PT_FLOAT, "WaveFreq", CV_OFFSET(m_fWaveFreq));
  group("Scroll");
  // The four pairs lie in the order scale 0, speed 0, scale 1, speed 1, and SendMovementConstants
  // sends them unchanged as two registers.
  add(PT_VECTOR2, "UVScale0", CV_OFFSET(m_aUV[0]));
  add(PT_VECTOR2, "UVSpeed0", CV_OFFSET(m_aUV[1]));
  add(PT_VECTOR2, "UVScale1", CV_OFFSET(m_aUV[2]));
  add(PT_VECTOR2, "UVSpeed1", CV_OFFSET(m_aUV[3]));
  group("Textures");
  add(PT_BOOL, "DualAlbedo", CV_OFFSET(m_bDualAlbedo));
  add(PT_BOOL, "DualNormal", CV_OFFSET(m_bDualNormal));
  add(PT_OBJECT, "Albedo", CV_OFFSET(m_pAlbedo), MakeSetter(&FiredMaterial::SetAlbedoCB));
  add(PT_OBJECT, "NormalMap", CV_OFFSET(m_pNormalMap), MakeSetter(&FiredMaterial::SetNormalMapCB));
  add(PT_OBJECT, "SpecularMap", CV_OFFSET(m_pSpecularMap), MakeSetter(&FiredMaterial::SetSpecularMapCB));
  add(PT_OBJECT, "EmissiveMap", CV_OFFSET(m_pEmissiveMap), MakeSetter(&FiredMaterial::SetEmissiveMapCB));
  add(PT_OBJECT, "MaterialMap", CV_OFFSET(m_pMaterialMap), MakeSetter(&FiredMaterial::SetMaterialMapCB));
  add(PT_OBJECT, "ColorMaskMap", CV_OFFSET(m_pColorMaskMap), MakeSetter(&FiredMaterial::SetColorMaskMapCB));
  add(PT_OBJECT, "EnvMap", CV_OFFSET(m_pEnvMap), MakeSetter(&FiredMaterial::SetEnvMapCB));
  add(PT_OBJECT, "ReflectionMap", CV_OFFSET(m_pReflectionMap), MakeSetter(&FiredMaterial::SetReflectionMapCB));
  add(PT_BOOL, "RefractionMap", CV_OFFSET(m_bRefractionMap));
  group("Raster");
  add(PT_BOOL, "AlphaTest", CV_OFFSET(m_bAlphaTest));
  add(PT_ENUM, "AlphaBlend", CV_OFFSET(m_iAlphaBlend));
  add(PT_BOOL, "Additive", CV_OFFSET(m_bAdditive));
  add(PT_BOOL, "DepthWrite", CV_OFFSET(m_bDepthWrite));
}

void FiredMaterial::onCreate() {
  Material::onCreate();
  RegisterPlugin<FiredMaterialInstance>(this);
}

bool FiredMaterial::onLoad() {
  LoadMaterialShaders(&m_pVertexShader, this, FIRED_VS, FIRED_PS, &m_pPixelShader);
  return Material::onLoad();
}

bool FiredMaterial::isReady() {
  // Still loading is an ordinary wait and returns quietly; the error text is passed along only
  // once the material is loaded.
  if (!IsLoaded()) return false;
  if (!HasShaders(m_pVertexShader, m_pPixelShader, "Corvane::FiredMaterial::isReady(178)->ERROR: %s")) return false;
  return true;
}

namespace {

// The serials of the three colour textures, found by name once; a serial
// counts only while it still names a created texture of that name.
std::atomic<int32_t> s_aConstantSerials[3] = {{-1}, {-1}, {-1}};

BaseTexture* KnownColorTexture(int32_t serial, const char* name) {
  // A negative serial, the starting value, means that the texture has not been found yet, so no
  // lookup is made.
  TextureManager* textures = serial >= 0 ? TextureManager::Get() : nullptr;
  auto* texture = textures ? ptr_cast<BaseTexture>(textures->FindById(serial)) : nullptr;
  if (!texture || !texture->IsCreated() || std::strcmp(texture->GetName().c_str(), name) != 0) return nullptr;
  return texture;
}

}  // namespace

BaseTexture* FiredMaterial::SlotOr(ResourceInstance* slot, const char* constant) const {
  if (BaseTexture* texture = ReadyTexture(slot)) return texture;
  // Compared by address, not by text: callers must pass WHITE, BLACK or NORMAL themselves, and any
  // other pointer counts as NORMAL. An empty environment slot with BLACK, for example, gives index
  // 1 and the colour (0, 0, 0, 1).
  const int index = constant == WHITE ? 0 : constant == BLACK ? 1 : 2;
  const char* name = index == 0 ? WHITE : index == 1 ? BLACK : NORMAL;
  std::atomic<int32_t>& serial = s_aConstantSerials[index];
  if (BaseTexture* known = KnownColorTexture(serial.load(std::memory_order_relaxed), name)) return known;
  static const Vector4 kColours[3] = {Vector4(1.0f, 1.0f, 1.0f, 1.0f), Vector4(0.0f, 0.0f, 0.0f, 1.0f),
                                      Vector4(0.5f, 0.5f, 1.0f, 1.0f)};
  BaseTexture* found = FindColorTexture(name, kColours[index]);
  // Relaxed order is enough because the serial publishes no other data and KnownColorTexture
  // checks it again at each use. A failed search stores nothing, so the next call searches again.
  if (found) serial.store(found->GetSerial(), std::memory_order_relaxed);
  return found;
}

// ---- lights ----

void FiredMaterial::SetSortReference(const Vector3& point) { s_vSortReference = point; }

// Kind decides before distance: a spot light 10 units away comes before a point light 1 unit away.
// Two lights of equal kind and distance compare false both ways, as a sort requires, and the
// stable sort in ChooseLights then keeps their collected order.
bool FiredMaterial::CompareLights(const LightRecord* a, const LightRecord* b) {
  const int32_t ra = KindRank(a->iType), rb = KindRank(b->iType);
  if (ra != rb) return ra < rb;
  return DistanceSq(a) < DistanceSq(b);
}

// ---- Apply ----

FiredMaterial::ColorBlock FiredMaterial::Tinted(ColorBlock block, int32_t mask, const FiredMaterialInstance* fired) {
  // The block comes in by value, so the caller's copy stays untinted and can be tinted again for
  // another instance. In the bloom pass the specular w carries the bloom factor, 1 without an
  // instance.
  if (mask == MASK_BLOOM) block.Specular.w = fired ? fired->m_fBloomFactor : 1.0f;
  const Vector4 colour = fired ? fired->m_vColor : Vector4(1.0f, 1.0f, 1.0f, 1.0f);
  // All four components are multiplied, so the instance colour's w scales the diffuse w too.
  block.Diffuse = Multiply(block.Diffuse, colour);
  block.Emissive = Vector3(block.Emissive.x * colour.x, block.Emissive.y * colour.y, block.Emissive.z * colour.z);
  return block;
}

void FiredMaterial::SetBlend(Renderer* renderer, bool colourPass, bool hasInstance, float alpha) const {
  // BLEND_WHILE_FADING blends only for an instance with alpha below 1; other settings do not look
  // at alpha. At alpha 0.5 such a material gets mode 1 in the colour pass, or 3 when additive, and
  // at alpha 1 it gets 0 or 2.
  const bool blend = m_iAlphaBlend == BLEND_WHILE_FADING ? (hasInstance && alpha < 1.0f) : m_iAlphaBlend != BLEND_NONE;
  // Tested first, because depth values written as colour must not be mixed with what the target
  // already holds.
  if (WritesDepthAsColour(renderer))
    renderer->SetBlendMode(0);
  else if (colourPass && blend)
    renderer->SetBlendMode(m_bAdditive ? 3 : 1);
  else
    renderer->SetBlendMode(m_bAdditive ? 2 : 0);
}

bool FiredMaterial::Apply(MaterialInstance* instance) {
  return ApplyWith(instance, ptr_cast<FiredMaterialInstance>(instance));
}

// Takes the instance in both forms, so Render, which has already cast it, does not cast again.
// fired may be null while instance is not, when the instance is of another type. False means that
// the caller must not draw.
bool FiredMaterial::ApplyWith(MaterialInstance* instance, FiredMaterialInstance* fired) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !isReady()) return false;
  const int32_t mask = renderer->GetPassMask();
  const bool colourPass = IsColourPass(renderer);
  const float alpha = instance ? instance->GetAlpha() : 1.0f;

  // The occluded pass needs just raster state here. It returns before constants and textures are
  // touched, and Render sends the few constants that pass uses.
  if (mask == MASK_OCCLUDED) {
    if (!instance || alpha == 0.0f) return false;
    renderer->SetBlendMode(1);
    renderer->SetDepthFunc(8);
    renderer->SetDepthWrite(false);
    renderer->SetCullMode(m_bTwoSided ? 0 : 2);
    return true;
  }

  const uint8_t model = ActiveShaderModel();
  if (model >= 2) {
    IGameRenderHost* host = GetGameRenderHost();
    GameLevelValues level;
    const bool hasLevel = host && host->GetLevel(level);
    // Works on a copy, so the level's colours never reach the material's own values. Without a
    // level the hemisphere colours stay zero and the rim colour is not scaled.
    ColorBlock block = m_Block;
    Vector3 hemiGround(0.0f, 0.0f, 0.0f), hemiSky(0.0f, 0.0f, 0.0f);
    if (hasLevel) {
      block.RimColor = Vector3(m_Block.RimColor.x * level.RimColor.x, m_Block.RimColor.y * level.RimColor.y,
                               m_Block.RimColor.z * level.RimColor.z);
      hemiGround = level.HemiSphereGround;
      hemiSky = level.HemiSphereSky;
      // A sky takes the level's colours for the draw; its own values stay.
      if (m_bIsSky) {
        block.Diffuse = Vector4(level.SkyZenith.x, level.SkyZenith.y, level.SkyZenith.z, 0.0f);
        block.Specular = Vector4(level.SkyHorizon.x, level.SkyHorizon.y, level.SkyHorizon.z, 0.0f);
      }
    }
    // Returns before any constant is sent. DrawDecalInRun uses the same limit, so a fading decal
    // vanishes at the same alpha on either path.
    if (alpha < 0.01f) return false;
    // Saved before tinting: StartDecalRun copies these values, and later decals of the run tint
    // the block with their own colours.
    m_AppliedBlock = block;
    m_aAppliedHemiGround[0] = hemiGround.x, m_aAppliedHemiGround[1] = hemiGround.y, m_aAppliedHemiGround[2] = hemiGround.z;
    block = Tinted(block, mask, fired);

    // Four registers, 24 to 27. The third, floats 8 to 11, is VS_HEMI_GROUND at 26 and has alpha
    // in w, which lets a run change alpha by sending that one register.
    const float vertex[16] = {block.ParallaxFactor, block.ReflectionFactor, block.HemiSphereFactor, block.RimPower,
                              block.RimColor.x,     block.RimColor.y,         block.RimColor.z,         block.RimOffset,
                              hemiGround.x,         hemiGround.y,             hemiGround.z,             alpha,
                              hemiSky.x,            hemiSky.y,                hemiSky.z,                0.0f};
    renderer->SetShaderConstants(0, VS_FACTORS, vertex, 4);
    // Seven registers from 6 to 12, ending just before PS_AMBIENT at 13. The cast needs the block
    // to be 28 floats without gaps.
    renderer->SetShaderConstants(1, PS_BLOCK, reinterpret_cast<const float*>(&block), 7);
    // Without an instance there is no colour mask: c17 is zero.
    const Vector4 colorMask = fired ? fired->m_vColorMaskColor : Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    renderer->SetShaderConstants(1, PS_COLOR_MASK_REG, &colorMask.x, 1);
    // The two hemisphere registers again, floats 8 to 15, this time for pixel registers 18 and 19.
    renderer->SetShaderConstants(1, PS_HEMI, vertex + 8, 2);

    renderer->ClearTextures(0, 0);
    // Outside the colour pass the albedo matters only for the alpha test; without that test plain
    // white takes its place.
    renderer->SetTexture(0, colourPass || m_bAlphaTest ? SlotOr(m_pAlbedo, WHITE) : SlotOr(nullptr, WHITE));
    if (colourPass) {
      renderer->SetTexture(1, SlotOr(m_pNormalMap, NORMAL));
      renderer->SetTexture(2, SlotOr(m_pSpecularMap, WHITE));
      renderer->SetTexture(3, SlotOr(m_pEmissiveMap, WHITE));
      renderer->SetTexture(4, SlotOr(m_pEnvMap, BLACK));
      renderer->SetTexture(5, SlotOr(m_pReflectionMap, BLACK));
      renderer->SetTexture(9, SlotOr(m_pColorMaskMap, BLACK));
      // The same quality limit as in ColourPassKeys, so the map is bound whenever the key asks for
      // it.
      if (host && host->GetGfxQuality() > 2) renderer->SetTexture(7, SlotOr(m_pMaterialMap, BLACK));
      if (m_bRefractionMap)
        if (BaseTexture* target = TouchGameRenderTarget("RT/Refraction")) renderer->SetTexture(6, target);
      if (m_bIsWater)
        if (BaseTexture* target = TouchGameRenderTarget("PP/ColorDepth")) renderer->SetTexture(8, target);
    } else {
      renderer->SetTexture(2, SlotOr(nullptr, WHITE));
      renderer->SetTexture(3, SlotOr(nullptr, WHITE));
    }
    renderer->SetAlphaTest(8);
    // Without an instance Apply binds unlit shaders itself, so a caller can draw right after it.
    // Render later binds its own choice over them. With an instance the choice waits for
    // ChooseKeys, which needs the drawable.
    if (!instance) {
      uint64_t vertexKey = 0, pixelKey = 0;
      NoInstanceKeys(renderer, colourPass, vertexKey, pixelKey);
      SendMovementConstants(renderer);
      if (!BindShaders(vertexKey, pixelKey)) return false;
    }
  } else {
    // Null leaves stage 0 without a texture in ApplyFixedFunction.
    BaseTexture* albedo = colourPass || m_bAlphaTest ? SlotOr(m_pAlbedo, WHITE) : nullptr;
    ApplyFixedFunction(renderer, instance, colourPass, albedo);
  }

  SetBlend(renderer, colourPass, instance != nullptr, alpha);
  renderer->SetDepthFunc(4);
  renderer->SetDepthWrite(m_bDepthWrite);
  renderer->SetCullMode(m_bTwoSided ? 0 : 2);
  return true;
}

void FiredMaterial::ApplyFixedFunction(Renderer* renderer, MaterialInstance* instance, bool colourPass,
                                       BaseTexture* albedo) {
  renderer->ClearTextures(0, 0);
  if (albedo) renderer->SetTexture(0, albedo);
  renderer->SetAlphaTest(m_bAlphaTest ? 5 : 8);
  RendererFixedFunction* ff = renderer->GetFixedFunction();
  if (!ff) return;
  const int32_t colour = RendererFixedFunction::SLOT_COLOR_OP, alphaOp = RendererFixedFunction::SLOT_ALPHA_OP;
  if (colourPass) {
    for (int32_t base : {colour, alphaOp}) {
      ff->SetStageValue(base + 1, 0);  // diffuse
      ff->SetStageValue(base + 2, 2);  // texture
      // Goes by the slot and not by the bound texture, which is white while the slot's own is not
      // ready.
      ff->SetStageValue(base, m_pAlbedo ? 2 : 1);
    }
    // Adding STAGE_STRIDE addresses the same values of the next stage, whose colour and alpha
    // operations are both set to 0.
    ff->SetStageValue(RendererFixedFunction::STAGE_STRIDE + colour, 0);
    ff->SetStageValue(RendererFixedFunction::STAGE_STRIDE + alphaOp, 0);
  } else {
    ff->SetStageValue(colour, 0);
    ff->SetStageValue(alphaOp, 0);
  }
  const int32_t fog = colourPass && renderer->IsFogEnabled() && m_bFog ? 1 : 0;
  // The comparison must come before the store below it, or a change of the fog switch would go
  // unnoticed.
  if (ff->m_iFogEnabled != fog) ff->m_bFogSwitchChanged = 1;
  ff->m_iFogEnabled = fog;
  if (!colourPass) return;
  const Vector2& scale = m_aUV[0];
  const Vector2& speed = m_aUV[1];
  // Scale 1 and speed 0 leave coordinates as they are, so the matrix is removed and the timer is
  // not read.
  if (scale.x == 1.0f && scale.y == 1.0f && speed.x == 0.0f && speed.y == 0.0f) {
    renderer->SetTextureMatrix(0, nullptr);
    return;
  }
  Application* application = Application::Get();
  const Timer* timer = application ? application->GetTimer() : nullptr;
  // The factor turns microseconds into seconds. It is applied in double, because a long running
  // time would lose its fine steps if it were narrowed to float first.
  const float t = timer ? float(double(timer->GetElapsed()) * 1e-6) : 0.0f;
  Matrix matrix;
  std::memset(static_cast<void*>(&matrix), 0, sizeof(matrix));
  matrix.m[0][0] = scale.x;
  matrix.m[1][1] = scale.y;
  matrix.m[2][2] = 1.0f;
  // The offset is scaled along with the coordinates. With scale 2, speed 0.1 and 2.5 seconds
  // elapsed it is 0.1 * 2 * 2.5 = 0.5.
  matrix.m[3][0] = speed.x * scale.x * t;
  matrix.m[3][1] = speed.y * scale.y * t;
  matrix.m[3][3] = 1.0f;
  renderer->SetTextureMatrix(0, &matrix);
}

// Used for both the drawn keys and the permutation set, so the two agree on the compression bit.
// An empty slot, or a texture of another class, gives the plain normal-map bit.
uint64_t FiredMaterial::NormalMapPixelBits() const {
  Texture* map = dynamic_cast<Texture*>(SlotTexture(m_pNormalMap));
  const bool compressed = map && map->GetAllowCompression() == Texture::COMPRESS_NORMAL;
  return Bit(PS_NORMAL_MAP) | (compressed ? Bit(PS_NORMALMAP_COMPRESSION) : 0);
}

uint64_t FiredMaterial::EnvMapPixelBits() const {
  Texture* map = dynamic_cast<Texture*>(SlotTexture(m_pEnvMap));
  // A missing texture, or one that is not a Texture, counts as not being a cube.
  const bool cube = map && map->GetTextureType() == Texture::TYPE_CUBE;
  return Bit(PS_ENVIRONMENT_MAP) | (cube ? Bit(PS_ENV_CUBE) : 0);
}

// Adds bits and clears none, so callers must set v and p beforehand. For the maps it is the filled
// slot that counts, not a ready texture: while one loads, ApplyWith binds a constant colour in its
// place and the key stays the same.
void FiredMaterial::ColourPassKeys(Renderer* renderer, uint64_t& v, uint64_t& p) const {
  IGameRenderHost* host = GetGameRenderHost();
  if (m_bFog) {
    if (renderer->IsFogEnabled()) p |= Bit(PS_FOG);
    if (renderer->IsVerticalFogEnabled()) p |= Bit(PS_VERTICAL_FOG);
  }
  if (host && host->GetGfxQuality() > 2 && m_pMaterialMap) p |= Bit(PS_MATERIAL_MAP);
  if (renderer->GetMaxShaderModel() > 2 && m_pNormalMap) {
    v |= Bit(VS_NORMAL_MAP);
    p |= NormalMapPixelBits();
  }
  if (m_pEnvMap) {
    v |= Bit(VS_ENVIRONMENT_MAP);
    p |= EnvMapPixelBits();
  }
  if (m_pReflectionMap) p |= Bit(PS_REFLECTION_MAP);
  // Water goes without the refraction bits, and both permutation methods make the same exception.
  if (m_bRefractionMap && !m_bIsWater) {
    v |= Bit(VS_REFRACTION_MAP);
    p |= Bit(PS_REFRACTION_MAP);
  }
  if (m_bDualAlbedo && m_pAlbedo) p |= Bit(PS_DUAL_ALBEDO);
}

void FiredMaterial::NoInstanceKeys(Renderer* renderer, bool colourPass, uint64_t& v, uint64_t& p) const {
  const int32_t mask = renderer->GetPassMask();
  // The result depends on no drawable, so it has neither lights, shadows nor skinning. A sky or
  // bloom key replaces the whole choice; alpha test and maps are considered only in the last
  // branch.
  v = p = 0;
  if (m_bIsSky) {
    v = Bit(VS_SKYDOME) | Bit(VS_NO_LIGHTING);
    p = Bit(PS_SKYDOME) | Bit(PS_NO_LIGHTING);
  } else if (mask == MASK_BLOOM) {
    v = Bit(VS_NO_LIGHTING);
    p = Bit(PS_NO_LIGHTING) | Bit(PS_BLOOM);
  } else {
    if (m_bIsWater) {
      v = Bit(VS_IS_WATER);
      p = Bit(PS_IS_WATER);
    }
    if (m_bAlphaTest) p |= Bit(PS_ALPHA_TEST);
    if (colourPass) {
      if (m_bAdditive) p |= Bit(PS_ADDITIVE);
      ColourPassKeys(renderer, v, p);
      if (m_bDualNormal || m_bIsWater) p |= Bit(PS_DUAL_NORMAL);
      v |= Bit(VS_NO_LIGHTING);
      p |= Bit(PS_NO_LIGHTING);
    }
  }
  // Outside the branches, so that the passes move the vertices alike; a pass without the wave
  // would put the surface elsewhere.
  if (m_bNormalDislacement) v |= Bit(VS_NORMAL_WAVE);
}

void FiredMaterial::SendMovementConstants(Renderer* renderer) const {
  IGameRenderHost* host = GetGameRenderHost();
  GameLevelValues level;
  // Without a level the water register is not sent, while the wave and scroll registers below
  // still are.
  if (host && host->GetLevel(level)) {
    const float water[4] = {level.WaterLevel, level.Size.x, level.Size.y, 0.0f};
    renderer->SetShaderConstants(0, VS_LEVEL, water, 1);
  }
  const float wave[4] = {m_fWaveFactor, m_fWaveOffset, m_fWaveFreq, 0.0f};
  renderer->SetShaderConstants(0, VS_WAVE, wave, 1);
  // Registers 22 and 23 take exactly eight floats. A larger array would need more registers and
  // run into VS_FACTORS at 24.
  static_assert(sizeof(m_aUV) == 8 * sizeof(float), "two registers");
  renderer->SetShaderConstants(0, VS_UV, &m_aUV[0].x, 2);
}

bool FiredMaterial::BindShaders(uint64_t vertex, uint64_t pixel) {
  Shader* vs = m_pVertexShader ? m_pVertexShader->GetShader() : nullptr;
  Shader* ps = m_pPixelShader ? m_pPixelShader->GetShader() : nullptr;
  if (!vs || !ps) return false;
  ShaderKey vertexKey, pixelKey;
  vertexKey.defines = vertex;
  pixelKey.defines = pixel;
  // The pixel shader is bound only if the vertex shader was. Each key travels with the define list
  // of its own stage, and false tells the caller not to draw.
  return vs->Bind(vertexKey, s_aVertexDefines) && ps->Bind(pixelKey, s_aPixelDefines);
}

// ---- Render ----

void FiredMaterial::Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !renderable) return;
  const bool colourPass = IsColourPass(renderer);
  const int32_t mask = renderer->GetPassMask();
  FiredMaterialInstance* fired = ptr_cast<FiredMaterialInstance>(instance);
  IGameRenderHost* host = GetGameRenderHost();

  const bool runnable = DecalRunnable(fired, mask);
  // True means the decal is dealt with, drawn or faded out. After false the full path below sends
  // its state again, so it does not matter how far the attempt got.
  if (runnable && DrawDecalInRun(renderer, fired, renderable, subset)) return;

  // The terrain's own material draws the same subset first. This must happen before ApplyWith,
  // since that draw sets state of its own, which this material then replaces.
  if (m_bTerrainBlend && colourPass && instance && host) {
    GameLevelValues level;
    if (host->GetLevel(level) && level.TerrainMaterial) level.TerrainMaterial->Render(renderable, subset);
  }
  if (!ApplyWith(instance, fired)) return;
  const uint8_t model = ActiveShaderModel();

  if (mask == MASK_OCCLUDED) {
    // Other instance types, instances without the switch and hardware below shader model 2 draw
    // nothing in this pass.
    if (!fired || !fired->m_bRenderOccluded || model < 2) return;
    uint64_t v = Bit(VS_OCCLUDED), p = Bit(PS_OCCLUDED);
    if (fired->GetAlpha() < 1.0f && m_iAlphaBlend == BLEND_NONE) p |= Bit(PS_VANISH);
    if (m_bNormalDislacement) v |= Bit(VS_NORMAL_WAVE);
    const float wave[4] = {m_fWaveFactor, m_fWaveOffset, m_fWaveFreq, 0.0f};
    renderer->SetShaderConstants(0, VS_WAVE, wave, 1);
    const float a = fired->GetAlpha();
    // Alpha fills all four components of the register that otherwise holds the ground colour with
    // alpha in w.
    const float alpha[4] = {a, a, a, a};
    renderer->SetShaderConstants(0, VS_HEMI_GROUND, alpha, 1);
    const Vector3& c = fired->m_vRenderOccludedColor;
    const float colour[4] = {c.x, c.y, c.z, 0.5f};
    // Just the first register of the block is written; the other six keep earlier contents.
    renderer->SetShaderConstants(1, PS_BLOCK, colour, 1);
    if (BindShaders(v, p)) renderable->DrawSubset(subset);
    return;
  }

  // The stencil mark of characters seen through walls; undone on every way out.
  const bool mark = fired && fired->m_bRenderOccluded;
  if (mark) renderer->SetStencilOp(1, 1, 3, 0);
  bool drawn = false;
  if (model < 2) {
    RenderFixedFunction(renderer, instance, renderable, colourPass);
    renderable->DrawSubset(subset);
    drawn = true;
  } else {
    uint64_t v = 0, p = 0;
    // Read before the draw sets its own vertex format, as the keys are.
    const DecalFeeds feeds = runnable ? FeedsOf(renderer, fired) : DecalFeeds();
    // If a key cannot be chosen or a shader cannot be bound, drawn stays false and the blend
    // material below is skipped too.
    if (ChooseKeys(renderer, fired, instance, renderable, colourPass, v, p) && BindShaders(v, p)) {
      renderable->DrawSubset(subset);
      drawn = true;
      // Starts only after a successful draw, when the registers hold this decal's values for the
      // next one to build on.
      if (runnable) StartDecalRun(renderer, feeds);
    }
  }
  if (mark) renderer->SetStencilOp(1, 1, 1, 0);

  if (drawn && colourPass && fired && fired->m_fFactor > 0.0f)
    if (MaterialInstance* blend = fired->GetBlendMaterial()) {
      // The second material draws the same subset over the first, with the factor as its alpha:
      // 0.25 gives it an alpha of 0.25. DecalRunnable refuses such instances, because this draw
      // would come between two decals.
      blend->SetAlpha(fired->m_fFactor);
      blend->Render(renderable, subset);
    }
}

void FiredMaterial::RenderFixedFunction(Renderer* renderer, MaterialInstance* instance, IRenderable* renderable,
                                        bool colourPass) {
  Vector4 diffuse = m_vFixedDiffuse;
  if (m_bIsWater) {
    Matrix buffer;
    // The matrix is copied, so flattening it leaves the drawable's own one alone. With [1][1] at 0
    // and [3][1] at the water level, the vertices of an untilted drawable land at that height
    // whatever their local y.
    Matrix world = renderable->GetWorldMatrix(buffer);
    world.m[1][1] = 0.0f;
    IGameRenderHost* host = GetGameRenderHost();
    GameLevelValues level;
    if (host && host->GetLevel(level)) world.m[3][1] = level.WaterLevel;
    renderer->SetMatrix(Renderer::MATRIX_WORLD, world);
    // Water ignores the instance's alpha and doubles the fixed one: 0.3 becomes 0.6.
    diffuse.w = 2.0f * m_vFixedDiffuse.w;
  } else if (instance) {
    diffuse.w = instance->GetAlpha() * m_vFixedDiffuse.w;
  }
  RendererFixedFunction* ff = renderer->GetFixedFunction();
  if (!ff) return;
  const uint8_t lighting = colourPass && Lit() ? 1 : 0;
  // Compared with the old value before it is overwritten, so the changed mark is set only on a
  // real switch.
  if (ff->m_bLighting != lighting) ff->m_bLightingChanged = 1;
  ff->m_bLighting = lighting;
  if (!colourPass) return;
  SetFixedMaterial(*ff, m_vFixedAmbient, diffuse, m_vFixedSpecular);
  if (!lighting) return;
  LightManager* lights = LightManager::Get();
  // CollectLightsFor leaves its result in the light manager, so it is read at once. In the other
  // case an empty list is set, which keeps an earlier draw's lights from staying on.
  if (lights && CollectLightsFor(renderable))
    SetFixedLights(*ff, lights->GetCollected().data(), lights->GetCollected().size());
  else
    SetFixedLights(*ff, nullptr, 0);
}

namespace {

// The directional light nearest in the light order and the first point lights
// of the drawable, in that order. An instance keeps them until a light
// changes or the drawable's box or mask does; without one a scratch list is
// chosen afresh.
const KeptLights* ChooseLights(LightManager& lights, IRenderable* renderable, FiredMaterialInstance* fired) {
  static_assert(KeptLights::CAPACITY == FiredMaterial::MAX_POINT_LIGHTS + 1, "a sun and the point lights");
  // Shared by the calls that cannot keep a list: their result lasts until the next such call. A
  // kept list lives in the instance. The returned pointer is never null, and a list without lights
  // is an ordinary answer.
  static KeptLights s_scratch;
  const uint64_t changes = LightManager::GetChangeCount();
  const Vector3* corners = renderable->GetBoundingCorners();
  // A drawable without corners takes every light, chosen afresh.
  const bool keep = fired && corners;
  KeptLights& kept = keep ? fired->m_KeptLights : s_scratch;
  if (keep && kept.Holds(corners, renderable->m_uLightMask, changes)) return &kept;
  // The corners, mask and change count are noted before the lights are collected, so an empty
  // result is kept as well and not searched for again.
  kept.Start(keep ? corners : nullptr, renderable->m_uLightMask, changes);
  if (!CollectLightsFor(renderable) || lights.GetCollected().empty()) return &kept;
  Vector3 lo(0.0f, 0.0f, 0.0f), hi(0.0f, 0.0f, 0.0f);
  if (corners) GetBounds(8, corners, lo, hi);
  std::vector<const LightRecord*>& scratch = ScratchLights();
  const std::vector<LightRecord*>& collected = lights.GetCollected();
  // The cut comes before the sort, so the limit counts lights in collected order, not by distance.
  scratch.assign(collected.begin(), collected.begin() + std::min<size_t>(collected.size(), F::MAX_SORTED_LIGHTS));
  // Distances are taken from the middle of the box: corners (0, 0, 0) and (4, 2, 2) give (2, 1,
  // 1). Without corners it is the origin.
  FiredMaterial::SetSortReference((lo + hi) * 0.5f);
  StableSortShort(scratch.begin(), scratch.end(), &FiredMaterial::CompareLights);
  const LightRecord* sun = nullptr;
  const LightRecord* points[F::MAX_POINT_LIGHTS];
  uint32_t pointCount = 0;
  for (const LightRecord* light : scratch) {
    // Further directional lights are dropped and take no point place. Spot and other lights share
    // the places, and spots come first in the sorted list, so enough of them leave no room for
    // point lights.
    if (light->iType == LIGHT_DIRECTIONAL) {
      if (!sun) sun = light;
    } else if (pointCount < F::MAX_POINT_LIGHTS) {
      points[pointCount++] = light;
    }
  }
  // The sun goes to index 0, so readers start the point lights at 1 when bFirstIsSun is set and at
  // 0 otherwise.
  if (sun) kept.aLights[kept.uCount++] = sun;
  kept.bFirstIsSun = sun != nullptr;
  for (uint32_t i = 0; i < pointCount; ++i) kept.aLights[kept.uCount++] = points[i];
  return &kept;
}

}  // namespace

bool FiredMaterial::ChooseKeys(Renderer* renderer, FiredMaterialInstance* fired, MaterialInstance* instance,
                               IRenderable* renderable, bool colourPass, uint64_t& v, uint64_t& p) {
  if (!m_pVertexShader || !m_pPixelShader || !m_pVertexShader->GetShader() || !m_pPixelShader->GetShader())
    return false;
  const int32_t mask = renderer->GetPassMask();
  v = p = 0;
  ++m_uKeyChoices;
  // Cleared here, so that after an unlit draw StartDecalRun sees null and records the run as
  // unlit.
  m_pChosenLights = nullptr;
  // The drawn instance carries the owner link (the master is never owned);
  // only skinned geometry has one-bone keys, as in the precompiled set.
  if (instance && instance->GetOwner() && (renderer->GetVertexFormat() & 0xFF) == SKINNED_FORMAT)
    v |= Bit(VS_SKIN_1BONE);
  // From here on v is only added to, since it may already hold the skinning bit, while p is still
  // empty and may be assigned.
  if (m_bIsSky) {
    v |= Bit(VS_SKYDOME);
    p = Bit(PS_SKYDOME);
  } else if (mask == MASK_BLOOM) {
    v |= Bit(VS_NO_LIGHTING);
    p = Bit(PS_NO_LIGHTING) | Bit(PS_BLOOM);
  } else {
    if (m_bIsWater) {
      v |= Bit(VS_IS_WATER);
      p = Bit(PS_IS_WATER);
    } else if (instance && instance->GetAlpha() < 1.0f && m_iAlphaBlend == BLEND_NONE) {
      p = Bit(PS_VANISH);
    }
    if (m_bAlphaTest) p |= Bit(PS_ALPHA_TEST);
    if (colourPass) {
      ColourPassKeys(renderer, v, p);
      // Only an instance has a colour-mask colour.
      if (m_pColorMaskMap && fired && fired->m_vColorMaskColor.w > 0.0f) p |= Bit(PS_COLOR_MASK);
      if (m_bDualNormal && m_pNormalMap) p |= Bit(PS_DUAL_NORMAL);
      if (m_bAdditive) p |= Bit(PS_ADDITIVE);
    }
    // Lights of the colour pass: the ambient and the count always go out, so
    // no draw sees another draw's lights.
    if (colourPass && Lit()) {
      LightManager* lights = LightManager::Get();
      const KeptLights* chosen = lights ? ChooseLights(*lights, renderable, fired) : nullptr;
      m_pChosenLights = chosen;
      SendLights(renderer, lights, chosen, v, p);
    }
    // A w above 0 marks a decal. The box goes to both shader stages, and exactly one of the two
    // decal kinds is set. Sky and bloom never get here.
    if (fired && fired->m_vDecal.w > 0.0f) {
      renderer->SetShaderConstants(0, VS_DECAL_REG, &fired->m_vDecal.x, 1);
      renderer->SetShaderConstants(1, PS_DECAL_REG, &fired->m_vDecal.x, 1);
      if (fired->m_bModelDecal) {
        v |= Bit(VS_DECAL_MODEL);
        p |= Bit(PS_DECAL_MODEL);
      } else {
        v |= Bit(VS_DECAL);
        p |= Bit(PS_DECAL);
      }
    }
  }
  // The counterpart of the lights block above: whatever was not sent lights gets the unlit
  // shaders, which includes passes other than the colour pass.
  if (!(colourPass && Lit())) {
    v |= Bit(VS_NO_LIGHTING);
    p |= Bit(PS_NO_LIGHTING);
  }
  if (m_bNormalDislacement) v |= Bit(VS_NORMAL_WAVE);
  SendMovementConstants(renderer);
  const ShadowSends shadows = ShadowsNow(mask, colourPass);
  // The full path cannot rely on what the registers hold, so both maps are sent without comparing.
  SendShadows(renderer, shadows, false);
  // Kept for StartDecalRun: a later decal may stay in the run only while these bits remain the
  // same.
  m_uChosenShadowVertex = shadows.uVertex;
  m_uChosenShadowPixel = shadows.uPixel;
  v |= m_uChosenShadowVertex;
  p |= m_uChosenShadowPixel;
  return true;
}

// Lays the chosen lights out in m_SentLights and sends them from there, adding the sun's bits to
// the keys. With changesOnly it first compares against the last layout and sends nothing if that
// is unchanged, but still reports the bits. A null choice sends no sun and no points.
void FiredMaterial::SendLights(Renderer* renderer, LightManager* lights, const KeptLights* chosen, uint64_t& v,
                              uint64_t& p, bool changesOnly) {
  // In a run the registers still hold what this material sent last.
  if (changesOnly && LightsAsSent(lights, chosen)) {
    if (chosen && chosen->bFirstIsSun) {
      v |= Bit(VS_LIGHT0_DIRECTIONAL);
      p |= Bit(PS_LIGHT0_DIRECTIONAL);
    }
    return;
  }
  LightSends now;
  uint32_t i = 0;
  if (chosen && chosen->bFirstIsSun) {
    const LightRecord* light = chosen->aLights[i++];
    v |= Bit(VS_LIGHT0_DIRECTIONAL);
    p |= Bit(PS_LIGHT0_DIRECTIONAL);
    // Four floats are copied starting at the direction, so the field after it in LightRecord goes
    // along as w.
    std::memcpy(now.aSun, light->vDir, 4 * sizeof(float));
    std::memcpy(now.aSun + 4, light->vColor, 3 * sizeof(float));
    now.aSun[7] = 0.0f;
  }
  // The first 48 bytes of a LightRecord are copied as three registers, so the order of its leading
  // fields is part of the shader's interface.
  if (chosen)
    for (; i < chosen->uCount; ++i)
      std::memcpy(now.aPoints + 12 * now.uPointCount++, chosen->aLights[i], 12 * sizeof(float));
  const Vector3 ambient = lights ? lights->GetAmbient() : Vector3(0.0f, 0.0f, 0.0f);
  // Ambient, sun direction and sun colour fill pixel registers 13 to 15, just below PS_DECAL_REG
  // at 16.
  const float pixel[12] = {ambient.x,  ambient.y,  ambient.z,  0.0f, now.aSun[0], now.aSun[1],
                           now.aSun[2], now.aSun[3], now.aSun[4], now.aSun[5], now.aSun[6], 0.0f};
  std::memcpy(now.aPixel, pixel, sizeof(pixel));
  // Remembered for LightsAsSent. It must match what goes out below, or a run would skip a change
  // it needs.
  m_SentLights = now;
  const RendererCaps* caps = renderer->GetCaps();
  renderer->SetShaderConstants(0, VS_SUN, now.aSun, 1);
  renderer->SetShaderConstants(1, PS_AMBIENT, now.aPixel, 3);
  // The point count goes to an integer register where the hardware has them, otherwise to float
  // register 39, right before the points.
  if (caps && caps->IntegerConstants) {
    const int32_t count[4] = {int32_t(now.uPointCount), 0, 0, 0};
    renderer->SetShaderConstantsInt(0, 0, count, 1);
  } else {
    const float count[4] = {float(now.uPointCount), 0.0f, 0.0f, 0.0f};
    renderer->SetShaderConstants(0, VS_POINT_COUNT, count, 1);
  }
  // Three registers a light from 40 on: two point lights take 40 to 45. With none the registers
  // keep old contents, and the count sent above is 0.
  if (now.uPointCount > 0) renderer->SetShaderConstants(0, VS_POINTS, now.aPoints, 3 * now.uPointCount);
}

bool FiredMaterial::LightsAsSent(const LightManager* lights, const KeptLights* chosen) const {
  // Compared where they are, as SendLights would lay them out.
  static const float zero[8] = {};
  const LightSends& sent = m_SentLights;
  const uint32_t first = chosen && chosen->bFirstIsSun ? 1 : 0;
  // Four lights led by a sun, for instance, must match three sent points. This test also keeps the
  // loop at the end within the chosen list.
  if (sent.uPointCount != (chosen ? chosen->uCount - first : 0)) return false;
  if (first) {
    const LightRecord* sun = chosen->aLights[0];
    // Compared bit for bit, so 0 and -0 count as different; that costs one more send and never
    // hides a change.
    if (std::memcmp(sent.aSun, sun->vDir, 4 * sizeof(float)) != 0 ||
        std::memcmp(sent.aSun + 4, sun->vColor, 3 * sizeof(float)) != 0 ||
        std::memcmp(sent.aSun + 7, zero, sizeof(float)) != 0)
      return false;
  } else if (std::memcmp(sent.aSun, zero, 8 * sizeof(float)) != 0) {
    return false;
  }
  // The sun's second half is never written, and the pixel registers after the
  // ambient repeat the sun as sent.
  const float* ambient = lights ? &lights->GetAmbient().x : zero;
  if (std::memcmp(sent.aPixel, ambient, 3 * sizeof(float)) != 0 || std::memcmp(sent.aPixel + 3, zero, sizeof(float)) != 0)
    return false;
  for (uint32_t i = 0; i < sent.uPointCount; ++i)
    if (std::memcmp(sent.aPoints + 12 * i, chosen->aLights[first + i], 12 * sizeof(float)) != 0) return false;
  return true;
}

FiredMaterial::ShadowSends FiredMaterial::ShadowsNow(int32_t mask, bool colourPass) const {
  ShadowSends now;
  ReadShadows(mask, colourPass, now);
  return now;
}

void FiredMaterial::ReadShadows(int32_t mask, bool colourPass, ShadowSends& now) const {
  // Only the bits and map pointers are reset. A matrix or range in the record means something only
  // where its map pointer is set.
  now.uVertex = now.uPixel = 0;
  now.apMaps[0] = now.apMaps[1] = nullptr;
  ShadowReadState state;
  const uint8_t model = ActiveShaderModel();
  if (ShadowStateNow(mask, colourPass, model, state)) ShadowsFrom(state, model, now);
}

bool FiredMaterial::ShadowStateNow(int32_t mask, bool colourPass, uint8_t model, ShadowReadState& state) const {
  IGameRenderHost* host = GetGameRenderHost();
  // Shadows are read just by lit colour passes from shader model 2 on, with a host present. When
  // this fails, state is not filled in and callers must not look at it.
  if (mask == MASK_BLOOM || !host || !Lit() || model < 2 || !colourPass) return false;
  host->ReadShadowState(state);
  return state.bShadows;
}

namespace {

// Whether map index of state is read: the near split only from shader model 3 with its switch on.
bool MapRead(const ShadowReadState& state, uint8_t model, uint32_t index) {
  return (index == 1 || (model >= 3 && state.bHigh)) && state.apMaps[index] && state.abCreated[index] &&
         state.apCameras[index];
}

}  // namespace

void FiredMaterial::ShadowsFrom(const ShadowReadState& state, uint8_t model, ShadowSends& now) {
  // Index 0 is the near split and index 1 the far map. Reading only the far one gives the plain
  // shadow bit; as soon as the near one is read, the splits bit is added.
  for (uint32_t i = 0; i < 2; ++i) {
    if (!MapRead(state, model, i)) continue;
    const Matrix& viewProjection = state.apCameras[i]->GetViewProjectionMatrix();
    // The raw matrix and range are stored beside the finished read matrix, so ShadowsAsSent can
    // compare its inputs without building it again.
    now.aViewProjection[i] = viewProjection;
    now.aDepthRange[i][0] = state.aMinZ[i];
    now.aDepthRange[i][1] = state.aMaxZ[i];
    now.aRead[i] = ShadowmapReadMatrix(viewProjection, state.aMinZ[i], state.aMaxZ[i]);
    now.apMaps[i] = state.apMaps[i];
    now.uVertex |= Bit(VS_SHADOWMAP);
    now.uPixel |= i == 0 ? Bit(PS_SHADOWMAP) | Bit(PS_SHADOW_SPLITS) : Bit(PS_SHADOWMAP);
  }
}

bool FiredMaterial::ShadowsAsSent(const ShadowReadState& state, uint8_t model, uint64_t vertex, uint64_t pixel) const {
  const ShadowSends& sent = m_SentShadows;
  uint64_t v = 0, p = 0;
  for (uint32_t i = 0; i < 2; ++i) {
    const bool read = MapRead(state, model, i);
    // A map that is no longer read compares as null, so one that came or went since the last send
    // counts as a change.
    if ((read ? state.apMaps[i] : nullptr) != sent.apMaps[i]) return false;
    if (!read) continue;
    // Compared as stored: the same bits make the same read matrix.
    if (std::memcmp(&state.apCameras[i]->GetViewProjectionMatrix(), &sent.aViewProjection[i], sizeof(Matrix)) != 0 ||
        std::memcmp(&state.aMinZ[i], &sent.aDepthRange[i][0], sizeof(float)) != 0 ||
        std::memcmp(&state.aMaxZ[i], &sent.aDepthRange[i][1], sizeof(float)) != 0)
      return false;
    v |= Bit(VS_SHADOWMAP);
    p |= i == 0 ? Bit(PS_SHADOWMAP) | Bit(PS_SHADOW_SPLITS) : Bit(PS_SHADOWMAP);
  }
  // Equal maps are not enough: the bits they call for must also be those the run's shaders were
  // bound with.
  return v == vertex && p == pixel;
}

void FiredMaterial::SendShadows(Renderer* renderer, const ShadowSends& now, bool changesOnly) {
  // Each read matrix takes four registers, 30 to 33 and 34 to 37, and its map goes to texture unit
  // 12 or 13.
  static const int32_t registers[2] = {VS_SHADOW0, VS_SHADOW1};
  for (int i = 0; i < 2; ++i) {
    if (!now.apMaps[i]) continue;
    // In a run the registers and units still hold what this material sent last.
    if (changesOnly && m_SentShadows.apMaps[i] == now.apMaps[i] &&
        std::memcmp(&m_SentShadows.aRead[i], &now.aRead[i], sizeof(Matrix)) == 0)
      continue;
    renderer->SetShaderConstants(0, registers[i], now.aRead[i].Data(), 4);
    renderer->SetTexture(12 + i, now.apMaps[i]);
  }
  // Stored after the loop, which still compares against the previous record.
  m_SentShadows = now;
}

// ---- runs of decals ----

bool FiredMaterial::DecalRunnable(const FiredMaterialInstance* fired, int32_t mask) const {
  // Leaves out whatever takes another path through Render or draws something besides the decal:
  // terrain blending, the stencil mark and a second material would all change state between two
  // decals.
  return fired && fired->m_vDecal.w > 0.0f && mask != MASK_OCCLUDED && mask != MASK_BLOOM && !m_bTerrainBlend &&
         !m_bIsSky && !m_bIsWater && !fired->m_bRenderOccluded && !(fired->m_fFactor > 0.0f && fired->m_pBlendMaterial);
}

// Gathers the traits of an instance that pick a shader, by the same conditions as ChooseKeys. A
// new condition on the instance there has to be added here as well, or a run would draw a decal
// with the previous one's shaders.
FiredMaterial::DecalFeeds FiredMaterial::FeedsOf(Renderer* renderer, FiredMaterialInstance* fired) const {
  DecalFeeds feeds;
  feeds.bSkin = fired->GetOwner() && (renderer->GetVertexFormat() & 0xFF) == SKINNED_FORMAT;
  feeds.bVanish = fired->GetAlpha() < 1.0f && m_iAlphaBlend == BLEND_NONE;
  feeds.bColorMask = IsColourPass(renderer) && m_pColorMaskMap && fired->m_vColorMaskColor.w > 0.0f;
  feeds.bModel = fired->m_bModelDecal != 0;
  return feeds;
}

void FiredMaterial::StartDecalRun(Renderer* renderer, const DecalFeeds& feeds) {
  DecalRun& run = m_Run;
  run.iMask = renderer->GetPassMask();
  run.feeds = feeds;
  run.uShadowVertex = m_uChosenShadowVertex;
  run.uShadowPixel = m_uChosenShadowPixel;
  run.bLit = m_pChosenLights != nullptr;
  run.uLightChanges = LightManager::GetChangeCount();
  run.uLightCount = m_pChosenLights ? m_pChosenLights->uCount : 0;
  run.bFirstIsSun = m_pChosenLights && m_pChosenLights->bFirstIsSun;
  // The pointers are copied, because the list they come from is refilled by a later choice.
  for (uint32_t i = 0; i < run.uLightCount; ++i) run.aLights[i] = m_pChosenLights->aLights[i];
  run.block = m_AppliedBlock;
  // The run holds no record of its tinted block, factors or mask colour yet, so its next decal
  // sends these in full.
  run.bTinted = false;
  run.bSent = false;
  std::memcpy(run.aHemiGround, m_aAppliedHemiGround, sizeof(run.aHemiGround));
  renderer->MarkApplied(this, &m_Run);
}

bool FiredMaterial::DrawDecalInRun(Renderer* renderer, FiredMaterialInstance* fired, IRenderable* renderable,
                                   uint32_t subset) {
  DecalRun& run = m_Run;
  const int32_t mask = renderer->GetPassMask();
  const uint8_t model = ActiveShaderModel();
  // Fails once something else has been applied since, or when the pass has changed; the registers
  // can then no longer be counted on.
  if (!renderer->IsApplied(this, &m_Run) || run.iMask != mask || model < 2) return false;
  const float alpha = fired->GetAlpha();
  // As Apply: a decal faded out draws nothing and changes nothing.
  if (alpha < 0.01f) return true;
  if (!(FeedsOf(renderer, fired) == run.feeds)) return false;
  if (run.bLit) {
    LightManager* lights = LightManager::Get();
    // A changed count ends the run before the chosen lights are compared.
    if (!lights || LightManager::GetChangeCount() != run.uLightChanges) return false;
    const KeptLights* chosen = ChooseLights(*lights, renderable, fired);
    // The same light pointers in the same order keep the shader bits and the point count valid.
    if (!chosen || chosen->uCount != run.uLightCount || chosen->bFirstIsSun != run.bFirstIsSun ||
        !std::equal(run.aLights, run.aLights + run.uLightCount, chosen->aLights))
      return false;
    // The records themselves are read at every draw (a flicker notes no
    // change); what the run already sent is not sent again.
    uint64_t v = 0, p = 0;
    // v and p are thrown away: the lights were just found to be the run's, so the bound shaders
    // already have these bits.
    SendLights(renderer, lights, chosen, v, p, true);
  }
  const bool colourPass = IsColourPass(renderer);
  // The maps as last sent, made of the same matrices and ranges: nothing to
  // read or send. Else read into the run's own record: the matrices of maps
  // not read stay as they were, unread.
  ShadowReadState state;
  const bool shadowed = ShadowStateNow(mask, colourPass, model, state);
  // Without shadows now, the run goes on only if it was bound without them. Otherwise the bits
  // come out as 0 below, differ from the run's and send the decal to the full path.
  if (!(shadowed ? ShadowsAsSent(state, model, run.uShadowVertex, run.uShadowPixel)
                 : !run.uShadowVertex && !run.uShadowPixel)) {
    ShadowSends& shadows = run.shadows;
    shadows.uVertex = shadows.uPixel = 0;
    shadows.apMaps[0] = shadows.apMaps[1] = nullptr;
    if (shadowed) ShadowsFrom(state, model, shadows);
    // Other bits need other shaders, and a run binds none. New matrices or maps with the same bits
    // are simply sent.
    if (shadows.uVertex != run.uShadowVertex || shadows.uPixel != run.uShadowPixel) return false;
    SendShadows(renderer, shadows, true);
  }

  // What differs from decal to decal: alpha, tint, colour mask, box. Nothing
  // else wrote the registers since the run's last decal: the values it sent
  // are still there, and those that are the same are not sent again.
  const float factors[4] = {run.aHemiGround[0], run.aHemiGround[1], run.aHemiGround[2], alpha};
  if (!run.bSent || std::memcmp(run.aSentFactors, factors, sizeof(factors)) != 0) {
    renderer->SetShaderConstants(0, VS_HEMI_GROUND, factors, 1);
    std::memcpy(run.aSentFactors, factors, sizeof(factors));
  }
  // Decals of one colour share the tinted block.
  const bool tint = !run.bTinted || std::memcmp(&run.tintColour, &fired->m_vColor, sizeof(run.tintColour)) != 0;
  if (tint) {
    // Starts from the untinted block each time. Tinting the previous result would pile up: 0.5
    // applied twice gives 0.25.
    run.tinted = Tinted(run.block, mask, fired);
    run.tintColour = fired->m_vColor;
    run.bTinted = true;
  }
  if (!run.bSent || tint) renderer->SetShaderConstants(1, PS_BLOCK, reinterpret_cast<const float*>(&run.tinted), 7);
  if (!run.bSent || std::memcmp(&run.sentColorMask, &fired->m_vColorMaskColor, sizeof(run.sentColorMask)) != 0) {
    renderer->SetShaderConstants(1, PS_COLOR_MASK_REG, &fired->m_vColorMaskColor.x, 1);
    run.sentColorMask = fired->m_vColorMaskColor;
  }
  // Set after the three sends above, each of which tests it; from now on their records can be
  // compared with.
  run.bSent = true;
  renderer->SetShaderConstants(0, VS_DECAL_REG, &fired->m_vDecal.x, 1);
  renderer->SetShaderConstants(1, PS_DECAL_REG, &fired->m_vDecal.x, 1);
  // Chosen again for each decal because alpha may change it: with BLEND_WHILE_FADING a decal at
  // alpha 1 does not blend and the next one at 0.5 does.
  SetBlend(renderer, colourPass, true, alpha);
  renderable->DrawSubset(subset);
  // Marked again after the draw, so that the next decal finds the run still in force.
  renderer->MarkApplied(this, &m_Run);
  return true;
}

// ---- permutations ----

ShaderPermutationSet FiredMaterial::VertexPermutations(uint16_t passFlags, uint8_t s) const {
  ShaderPermutationSet set;
  const uint64_t all = ~uint64_t(0);
  if (m_bIsSky) {
    set.insert(Bit(VS_SKYDOME));
    AddShaderPermutations(set, Bit(VS_NO_LIGHTING), all, 0);
    return set;
  }
  const bool first = passFlags == 0;
  // passFlags of 0 stands for the lit case with maps. Other passes start from the unlit bit, which
  // ChooseKeys adds outside the colour pass.
  uint64_t base = m_bLighting && first ? 0 : Bit(VS_NO_LIGHTING);
  if (m_bIsWater) base |= Bit(VS_IS_WATER);
  if (m_bNormalDislacement) base |= Bit(VS_NORMAL_WAVE);
  if (first) {
    // The same limit as in ColourPassKeys, where normal maps need a shader model above 2.
    if (s > 2 && m_pNormalMap) base |= Bit(VS_NORMAL_MAP);
    if (m_bRefractionMap && !m_bIsWater) base |= Bit(VS_REFRACTION_MAP);
    if (m_pEnvMap) base |= Bit(VS_ENVIRONMENT_MAP);
  }
  set.insert(base);
  if (first) {
    if (m_bLighting) {
      set.insert(base | Bit(VS_NO_LIGHTING));
      set.insert(base | Bit(VS_LIGHT0_DIRECTIONAL));
      AddShaderPermutations(set, Bit(VS_NO_LIGHTING), all, 0);
      AddShaderPermutations(set, Bit(VS_LIGHT0_DIRECTIONAL), all, Bit(VS_NO_LIGHTING));
      AddShaderPermutations(set, Bit(VS_SHADOWMAP), Bit(VS_LIGHT0_DIRECTIONAL), 0);
    }
    const uint64_t noDecal = Bit(VS_IS_WATER) | Bit(VS_REFRACTION_MAP) | Bit(VS_ENVIRONMENT_MAP);
    AddShaderPermutations(set, Bit(VS_DECAL), all, noDecal);
    AddShaderPermutations(set, Bit(VS_DECAL_MODEL), Bit(VS_DECAL), noDecal);
  }
  const uint64_t wave = m_bNormalDislacement ? Bit(VS_NORMAL_WAVE) : 0;
  // These keys are needed whatever the pass flags: the occluded key as Render builds it and the
  // unlit key of the bloom pass, both with the wave bit if the material has it.
  set.insert(Bit(VS_OCCLUDED) | wave);
  set.insert(Bit(VS_NO_LIGHTING) | (m_bIsWater ? Bit(VS_IS_WATER) : 0) | wave);
  set.insert(Bit(VS_OCCLUDED) | Bit(VS_NO_LIGHTING) | wave);
  // Comes last, so the skinned variants are made from the set with all the keys above in it.
  AddShaderPermutations(set, Bit(VS_SKIN_1BONE), all, 0);
  return set;
}

ShaderPermutationSet FiredMaterial::PixelPermutations(uint16_t passFlags, uint8_t s) const {
  ShaderPermutationSet set;
  const uint64_t all = ~uint64_t(0);
  if (m_bIsSky) {
    set.insert(Bit(PS_SKYDOME));
    AddShaderPermutations(set, Bit(PS_NO_LIGHTING), all, 0);
    return set;
  }
  const bool first = passFlags == 0;
  uint64_t base = m_bIsWater ? Bit(PS_IS_WATER) : 0;
  if (m_bAlphaTest) base |= Bit(PS_ALPHA_TEST);
  if (first) {
    // The same helpers as for drawing. They look at the texture in the slot, so the bits depend on
    // what that slot holds when this runs.
    if (s > 2 && m_pNormalMap) base |= NormalMapPixelBits();
    if (m_pEnvMap) base |= EnvMapPixelBits();
    if (m_pReflectionMap) base |= Bit(PS_REFLECTION_MAP);
    if (m_bRefractionMap && !m_bIsWater) base |= Bit(PS_REFRACTION_MAP);
    if (m_bDualAlbedo && m_pAlbedo) base |= Bit(PS_DUAL_ALBEDO);
    if (m_bDualNormal && m_pNormalMap) base |= Bit(PS_DUAL_NORMAL);
    if (m_bAdditive) base |= Bit(PS_ADDITIVE);
  } else {
    base |= Bit(PS_NO_LIGHTING);
  }
  set.insert(base);
  // The conditions under which ChooseKeys asks for the vanish bit, with the material's own switch
  // on top.
  if (m_bVanish && !m_bIsWater && m_iAlphaBlend == BLEND_NONE) AddShaderPermutations(set, Bit(PS_VANISH), all, 0);
  if (first) {
    AddShaderPermutations(set, Bit(PS_NO_LIGHTING), all, 0);
    if (m_bFog) AddShaderPermutations(set, Bit(PS_FOG) | Bit(PS_VERTICAL_FOG), all, 0);
    if (m_bLighting) {
      AddShaderPermutations(set, Bit(PS_LIGHT0_DIRECTIONAL), all, Bit(PS_NO_LIGHTING));
      AddShaderPermutations(set, Bit(PS_SHADOWMAP), Bit(PS_LIGHT0_DIRECTIONAL), 0);
      if (s == 3) AddShaderPermutations(set, Bit(PS_SHADOW_SPLITS), Bit(PS_SHADOWMAP), 0);
    }
    if (s == 3 && m_pMaterialMap) AddShaderPermutations(set, Bit(PS_MATERIAL_MAP), all, 0);
    if (m_pColorMaskMap) AddShaderPermutations(set, Bit(PS_COLOR_MASK), all, 0);
    if (m_bDecals && !m_pColorMaskMap && !m_bIsWater) {
      const uint64_t exclude = Bit(PS_COLOR_MASK) | Bit(PS_REFRACTION_MAP) | Bit(PS_ENVIRONMENT_MAP);
      // Both decal kinds grow from copies of the same set and are merged afterwards, so no key
      // carries both bits, just as ChooseKeys sets only one. Doing both steps on one set would
      // offer the second the first one's keys.
      ShaderPermutationSet decals = set, models = set;
      AddShaderPermutations(decals, Bit(PS_DECAL), all, exclude);
      AddShaderPermutations(models, Bit(PS_DECAL_MODEL), all, exclude);
      set.insert(decals.begin(), decals.end());
      set.insert(models.begin(), models.end());
    }
  }
  // The bloom key exactly as ChooseKeys and NoInstanceKeys build it, with no map or alpha-test
  // bits.
  set.insert(Bit(PS_NO_LIGHTING) | Bit(PS_BLOOM));
  set.insert(Bit(PS_OCCLUDED));
  return set;
}

uint32_t FiredMaterial::CreateShaders() {
  MaterialShaderSets sets;
  sets.vertexName = FIRED_VS;
  sets.pixelName = FIRED_PS;
  sets.vertexDefines = s_aVertexDefines;
  sets.pixelDefines = s_aPixelDefines;
  sets.formats.assign(std::begin(PRECOMPILED_FORMATS), std::end(PRECOMPILED_FORMATS));
  // Terrain vertices are not among the precompiled formats, so their format is registered and
  // added by hand.
  sets.formats.push_back(VertexFormats::RegisterFormat(TERRAIN_ELEMENTS));
  // The functions capture this, so sets must not be used after the material is gone.
  sets.vertexSet = [this](uint16_t passFlags, uint8_t model, uint8_t) { return VertexPermutations(passFlags, model); };
  sets.pixelSet = [this](uint16_t passFlags, uint8_t model, uint8_t) { return PixelPermutations(passFlags, model); };
  // One-bone keys only with the skinned format.
  sets.vertexFormatFits = [](uint64_t mask, uint32_t format) {
    return !(mask & Bit(VS_SKIN_1BONE)) || format == SKINNED_FORMAT;
  };
  return CreateMaterialShaders(&m_pVertexShader, &m_pPixelShader, this, sets);
}

// ---- instance ----

void FiredMaterialInstance::RegisterProperties(const char* typeName) {
  MaterialInstance::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  add(PT_FLOAT, "BloomFactor", CV_OFFSET(m_fBloomFactor));
  add(PT_FLOAT, "Factor", CV_OFFSET(m_fFactor));
  add(PT_OBJECT, "BlendMaterial", CV_OFFSET(m_pBlendMaterial), MakeSetter(&FiredMaterialInstance::SetBlendMaterialCB));
  add(PT_VECTOR4, "Color", CV_OFFSET(m_vColor));
  add(PT_BOOL, "RenderOccluded", CV_OFFSET(m_bRenderOccluded));
  add(PT_VECTOR3, "RenderOccludedColor", CV_OFFSET(m_vRenderOccludedColor));
  add(PT_VECTOR4, "ColorMaskColor", CV_OFFSET(m_vColorMaskColor));
}

void FiredMaterialInstance::SetBlendMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("BlendMaterial", &m_pBlendMaterial, element, value);
}

void FiredMaterialInstance::SetBlendMaterial(Scriptable* material) {
  // Wrapped in a Variant so that a call from code takes the same route as setting the property by
  // name.
  const Variant value(material);
  SetBlendMaterialCB(&value, 0);
}

MaterialInstance* FiredMaterialInstance::GetBlendMaterial() const {
  // Null for an empty slot and for an object that is not a material instance; Render then leaves
  // out the second draw.
  return dynamic_cast<MaterialInstance*>(m_pBlendMaterial);
}

}  // namespace Corvane
