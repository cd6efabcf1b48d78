/*
 * Draws lit, textured surfaces with up to four main lights and a set of cheaper fill lights.
 * Render first calls Apply, which sends the material block, the textures and the raster state,
 * then collects the lights for the renderable, builds the shader keys, sends the light data and
 * draws. The shaders are bound in Render and not in Apply, because their keys depend on the lights
 * of each renderable. The light data passes through one static block shared by the materials of
 * this class, so it is valid only for the draw that filled it.
 */
#include "engine/render/BlinnMaterial.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/RenderLights.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/ShaderFixedFunction.h"
#include "engine/render/ShaderKey.h"
#include "engine/render/ShaderManager.h"
#include "engine/resources/Light.h"

namespace Corvane {

namespace {
constexpr const char* BLINN_VS = "internal/blinnVS";
constexpr const char* BLINN_PS = "internal/blinnPS";
constexpr uint32_t MATERIAL_BYTES = 76;

// One overload for each field type of the material block, so that the single template SetBlockCB
// serves them all.
void Convert(const Variant& value, float& out) { out = value.ToFloat(); }
void Convert(const Variant& value, Vector2& out) { value.ToVector2(out); }
void Convert(const Variant& value, Vector3& out) { value.ToVector3(out); }
void Convert(const Variant& value, Vector4& out) { value.ToVector4(out); }

}  // namespace

// Yields three names per light in the order directional, point, spot. Render computes a light's
// bit as 3 * k + kind, so both the order and the count of three must stay.
#define CV_LIGHT_NAMES(k) "LIGHT" #k "_DIRECTIONAL", "LIGHT" #k "_POINT", "LIGHT" #k "_SPOT"
// NO_LIGHTING is entry 12 in both lists, so one constant serves both keys. NORMAL_MAP is entry 13
// here but 14 in the pixel list, which is why the vertex key has its own VS_NORMAL_MAP. A name
// inserted in the middle shifts the bits of those after it.
const char* const BlinnMaterial::s_aVertexDefines[] = {
    CV_LIGHT_NAMES(0), CV_LIGHT_NAMES(1), CV_LIGHT_NAMES(2), CV_LIGHT_NAMES(3), "NO_LIGHTING", "NORMAL_MAP",
    "LIGHT0_TEXTURE", "LIGHT0_SHADOWMAP", "LIGHT1_TEXTURE", "LIGHT1_SHADOWMAP", "LIGHT2_TEXTURE", "LIGHT2_SHADOWMAP",
    "LIGHT3_TEXTURE", "LIGHT3_SHADOWMAP", nullptr};
const char* const BlinnMaterial::s_aPixelDefines[] = {
    CV_LIGHT_NAMES(0), CV_LIGHT_NAMES(1), CV_LIGHT_NAMES(2), CV_LIGHT_NAMES(3), "NO_LIGHTING", "ALBEDO_MAP",
    "NORMAL_MAP", "SPECULAR_MAP", "EMISSIVE_MAP", "ENVIRONMENT_MAP", "ENVIRONMENT_CUBE_MAP", "PARALLAX", "ALPHA_TEST",
    "FOG", "VERTICAL_FOG", "LIGHT0_TEXTURE", "LIGHT0_SHADOWMAP", "LIGHT1_TEXTURE", "LIGHT1_SHADOWMAP",
    "LIGHT2_TEXTURE", "LIGHT2_SHADOWMAP", "LIGHT3_TEXTURE", "LIGHT3_SHADOWMAP", nullptr};
#undef CV_LIGHT_NAMES

BlinnMaterial::LightBlock& BlinnMaterial::SharedLightBlock() {
  // Kept between draws and never cleared, so lights of an earlier draw may remain in it. The light
  // bits in the keys and the fill count tell which entries count.
  static LightBlock block{};
  return block;
}

// Sorts the records, in the order given, into main lights and fills, copying their data into the
// block. The result holds the counts and the kind of each main light, from which Render makes the
// key bits.
BlinnMaterial::LightChoice BlinnMaterial::ChooseLights(const LightRecord* const* records, size_t count,
                                                       LightBlock& block) {
  LightChoice choice;
  // Only the first 12 records are looked at; null ones and those of unknown type use up places
  // too.
  const size_t taken = std::min<size_t>(count, 12);
  for (size_t i = 0; i < taken; ++i) {
    const LightRecord* record = records[i];
    if (!record) continue;
    const bool pointLike = record->iType == LIGHT_POINT_FILL || record->iType == LIGHT_POINT;
    // While a main place is free, only LIGHT_POINT_FILL goes to the fills; once the four are
    // taken, ordinary point lights go there as well. Five LIGHT_POINT records therefore give four
    // main lights and one fill.
    const bool toFills = choice.mainCount < MAX_MAIN_LIGHTS ? record->iType == LIGHT_POINT_FILL
                                                            : pointLike;
    if (toFills && choice.fillCount < MAX_FILLS) {
      float* fill = block.fills[choice.fillCount++];
      // A fill is eight floats, position then colour, which makes the two registers per fill that
      // Render sends.
      std::memcpy(fill, record->vPos, 4 * sizeof(float));
      std::memcpy(fill + 4, record->vColor, 4 * sizeof(float));
      continue;
    }
    if (choice.mainCount >= MAX_MAIN_LIGHTS) continue;  // directional and spot lights beyond four are dropped
    int32_t kind = record->iType;
    // A fill light that found the fills full takes a main place as a point light, since the shader
    // names have no fill kind.
    if (kind == LIGHT_POINT_FILL) kind = LIGHT_POINT;
    if (kind < LIGHT_DIRECTIONAL || kind > LIGHT_SPOT) continue;
    // Copies the first 12 floats of the record, 48 bytes or three registers, so the start of
    // LightRecord must keep the layout the shaders read. Render counts on the same 48 bytes.
    std::memcpy(block.lights[choice.mainCount], record, 12 * sizeof(float));
    choice.kinds[choice.mainCount++] = kind;
  }
  return choice;
}

BlinnMaterial::~BlinnMaterial() {
  // Both buffers are cleared by onUnload. One that is still set means the material was destroyed
  // while loaded, so it is logged and then released.
  if (m_pCB) {
    CV_LOG(LOG_ERROR, "Corvane::BlinnMaterial::~BlinnMaterial(146)->ERROR: %s", "m_cb is still valid");
    m_pCB->Release();
    m_pCB = nullptr;
  }
  if (m_pLightCB) {
    CV_LOG(LOG_ERROR, "Corvane::BlinnMaterial::~BlinnMaterial(153)->ERROR: %s", "m_lightCB is still valid");
    m_pLightCB->Release();
    m_pLightCB = nullptr;
  }
}

// The field is a template argument, so each block property gets its own function for MakeSetter to
// point at. A null value leaves the field alone but still marks the block dirty.
template <typename T, T BlinnMaterial::MaterialBlock::*FIELD>
void BlinnMaterial::SetBlockCB(const Variant* value, uint32_t) {
  if (value) Convert(*value, m_Block.*FIELD);
  SetDirty();
}

// Makes one setter per texture slot. The macro turns NAME into the property's text, so it must be
// spelled like the name registered below.
#define CV_MAP_SETTER(NAME, SLOT)                                       \
  void BlinnMaterial::Set##NAME##CB(const Variant* value, uint32_t element) { \
    SetInstanceProperty(#NAME, &SLOT, element, value);                  \
    SetDirty();                                                         \
  }
CV_MAP_SETTER(Albedo, m_pAlbedo)
CV_MAP_SETTER(NormalMap, m_pNormalMap)
CV_MAP_SETTER(SpecularMap, m_pSpecularMap)
CV_MAP_SETTER(EmissiveMap, m_pEmissiveMap)
CV_MAP_SETTER(EnvironmentMap, m_pEnvironmentMap)
#undef CV_MAP_SETTER

void BlinnMaterial::RegisterProperties(const char* typeName) {
  Material::RegisterProperties(typeName);
  using B = MaterialBlock;
  auto add = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  // Lighting, Fog, AlphaTest and AlphaBlend have no setter: they are not in the material block,
  // and Apply and Render read them afresh for each draw.
  add(PT_BOOL, "Lighting", CV_OFFSET(m_bLighting), nullptr);
  add(PT_BOOL, "Fog", CV_OFFSET(m_bFog), nullptr);
  add(PT_VECTOR4, "Diffuse", CV_OFFSET(m_Block.diffuse), MakeSetter(&BlinnMaterial::SetBlockCB<Vector4, &B::diffuse>));
  add(PT_VECTOR4, "Specular", CV_OFFSET(m_Block.specular),
      MakeSetter(&BlinnMaterial::SetBlockCB<Vector4, &B::specular>));
  add(PT_VECTOR3, "Ambient", CV_OFFSET(m_Block.ambient), MakeSetter(&BlinnMaterial::SetBlockCB<Vector3, &B::ambient>));
  add(PT_FLOAT, "EnvironmentFactor", CV_OFFSET(m_Block.environmentFactor),
      MakeSetter(&BlinnMaterial::SetBlockCB<float, &B::environmentFactor>));
  add(PT_VECTOR3, "Emissive", CV_OFFSET(m_Block.emissive),
      MakeSetter(&BlinnMaterial::SetBlockCB<Vector3, &B::emissive>));
  add(PT_FLOAT, "Parallax", CV_OFFSET(m_Block.parallax), MakeSetter(&BlinnMaterial::SetBlockCB<float, &B::parallax>));
  add(PT_VECTOR2, "UVOffset", CV_OFFSET(m_Block.uvOffset),
      MakeSetter(&BlinnMaterial::SetBlockCB<Vector2, &B::uvOffset>));
  add(PT_VECTOR2, "UVScale", CV_OFFSET(m_Block.uvScale), MakeSetter(&BlinnMaterial::SetBlockCB<Vector2, &B::uvScale>));
  add(PT_OBJECT, "Albedo", CV_OFFSET(m_pAlbedo), MakeSetter(&BlinnMaterial::SetAlbedoCB));
  add(PT_OBJECT, "NormalMap", CV_OFFSET(m_pNormalMap),
      MakeSetter(&BlinnMaterial::SetNormalMapCB));
  add(PT_OBJECT, "SpecularMap", CV_OFFSET(m_pSpecularMap),
      MakeSetter(&BlinnMaterial::SetSpecularMapCB));
  add(PT_OBJECT, "EmissiveMap", CV_OFFSET(m_pEmissiveMap),
      MakeSetter(&BlinnMaterial::SetEmissiveMapCB));
  add(PT_OBJECT, "EnvironmentMap", CV_OFFSET(m_pEnvironmentMap),
      MakeSetter(&BlinnMaterial::SetEnvironmentMapCB));
  add(PT_BOOL, "AlphaTest", CV_OFFSET(m_bAlphaTest), nullptr);
  add(PT_BOOL, "AlphaBlend", CV_OFFSET(m_bAlphaBlend), nullptr);
}

bool BlinnMaterial::onLoad() {
  LoadMaterialShaders(&m_pVertexShader, this, BLINN_VS, BLINN_PS, &m_pPixelShader);
  if (!m_pCB) {
    m_pCB = GetPlugin<ShaderConstantBuffer>();
    if (m_pCB) m_pCB->Allocate(MATERIAL_BYTES);
    if (!m_pLightCB) m_pLightCB = GetPlugin<ShaderConstantBuffer>();
    if (m_pLightCB) m_pLightCB->Allocate(LIGHT_BLOCK_BYTES);
    // The new buffer holds none of the material's values, so the next Apply at shader model 2 or
    // higher has to write them.
    SetDirty();
  }
  return Material::onLoad();
}

void BlinnMaterial::onUnload() {
  if (m_pCB) m_pCB->Release();
  m_pCB = nullptr;
  if (m_pLightCB) m_pLightCB->Release();
  m_pLightCB = nullptr;
  Material::onUnload();
}

bool BlinnMaterial::isReady() {
  if (!IsLoaded()) return false;
  if (ActiveShaderModel() < 2) return true;
  if (!HasShaders(m_pVertexShader, m_pPixelShader, "Corvane::BlinnMaterial::isReady(169)->ERROR: %s")) return false;
  if (!m_pCB) {
    CV_LOG(LOG_ERROR, "Corvane::BlinnMaterial::isReady(175)->ERROR: %s", "Constant buffer is NULL");
    return false;
  }
  // The light buffer is required even with Lighting off, because Apply binds it without looking at
  // that switch.
  if (!m_pLightCB) {
    CV_LOG(LOG_ERROR, "Corvane::BlinnMaterial::isReady(181)->ERROR: %s", "Light constant buffer is NULL");
    return false;
  }
  return true;
}

// Sends what does not depend on the renderable. Success does not make the material ready to draw
// at shader model 2 or higher: Render still has to send the lights and bind the shaders.
bool BlinnMaterial::Apply(MaterialInstance*) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !isReady()) return false;
  const uint8_t model = ActiveShaderModel();
  const RendererCaps* caps = renderer->GetCaps();
  const bool registers = caps && caps->ConstantBuffersAsRegisters;
  const bool colourPass = IsColourPass(renderer);
  static_assert(sizeof(MaterialBlock) == 80, "the material block is five registers");
  if (model >= 2) {
    if (m_bDirty) {
      m_pCB->Write(&m_Block, sizeof(m_Block));
      m_bDirty = false;
    }
    const float* block = reinterpret_cast<const float*>(&m_Block);
    if (registers) {
      if (model >= 3) {
        // The block starts at register 45 and has four floats to a register, so block + 16 is its
        // fifth, 45 + 4 = 49. Stage 0 gets just that one, at the number it also has in stage 1.
        renderer->SetShaderConstants(0, 49, block + 16, 1);
        renderer->SetShaderConstants(1, 45, block, 5);
      } else {
        // At model 2 the lights are handled in stage 0, so the whole block goes there.
        renderer->SetShaderConstants(0, 45, block, 5);
      }
    } else {
      // Both stages see both buffers. The light buffer is bound here but filled later in Render,
      // before the draw.
      for (int32_t stage : {0, 1}) {
        renderer->SetConstantBuffer(stage, -1, m_pCB, 0);
        renderer->SetConstantBuffer(stage, -2, m_pLightCB, 0);
      }
    }
  }
  renderer->ClearTextures(0, 0);
  // A map that is not ready is left out and the draw goes on without it; BasicMaterial waits for a
  // pending texture instead. Outside colour passes the albedo matters only for the alpha test.
  BaseTexture* albedo = (colourPass || m_bAlphaTest) ? ReadyTexture(m_pAlbedo) : nullptr;
  if (albedo) renderer->SetTexture(0, albedo);
  if (model >= 2 && colourPass) {
    if (model >= 3) {
      // Units 0 to 4 are albedo, normal, specular, emissive and environment. A map bound here
      // takes effect only with its key bit, and Render's conditions can be stricter: the normal
      // map also needs a quality above 1.
      if (BaseTexture* map = ReadyTexture(m_pNormalMap)) renderer->SetTexture(1, map);
      if (BaseTexture* map = ReadyTexture(m_pEmissiveMap)) renderer->SetTexture(3, map);
      if (BaseTexture* map = ReadyTexture(m_pEnvironmentMap)) renderer->SetTexture(4, map);
    }
    if (BaseTexture* map = ReadyTexture(m_pSpecularMap)) renderer->SetTexture(2, map);
  }
  if (model == 0) {
    if (RendererFixedFunction* ff = renderer->GetFixedFunction()) {
      if (colourPass || m_bAlphaTest) {
        ff->SetDiffuseTextureStages(albedo != nullptr);
        renderer->SetAlphaTest(m_bAlphaTest ? 5 : 8);
      } else {
        ff->DisableStages();
      }
      ff->SetFogSwitch(colourPass && renderer->IsFogEnabled() && m_bFog);
      if (colourPass) SetUVTextureMatrix(renderer, m_Block.uvOffset, m_Block.uvScale);
    }
  }
  // Blending is limited to colour passes; in the others the surface replaces what is there, even
  // with AlphaBlend on.
  renderer->SetBlendMode(m_bAlphaBlend && colourPass ? 1 : 0);
  renderer->SetDepthFunc(4);
  renderer->SetDepthWrite(true);
  renderer->SetCullMode(2);
  return true;
}

void BlinnMaterial::Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) {
  Renderer* renderer = Renderer::Get();
  if (!renderable || !renderer || !Apply(instance)) return;
  const bool colourPass = IsColourPass(renderer);
  const bool lit = colourPass && m_bLighting;
  LightManager* lights = LightManager::Get();
  const LightRecord* const* records = nullptr;
  size_t count = 0;
  // If lighting is off or nothing is collected, records stays null and count 0, which the branches
  // below rely on. The pointer refers to the manager's collected list.
  if (lit && lights && CollectLightsFor(renderable)) {
    records = lights->GetCollected().data();
    count = lights->GetCollected().size();
  }
  const uint8_t model = ActiveShaderModel();
  if (model >= 2) {
    ShaderManager* shaders = ShaderManager::Get();
    // Without a shader manager the quality is 0, which turns off the normal map and parallax.
    const int32_t quality = shaders ? shaders->GetQuality() : 0;
    ShaderKey vertexKey, pixelKey;
    if ((colourPass || m_bAlphaTest) && ReadyTexture(m_pAlbedo)) SetShaderKeyBit(pixelKey, ALBEDO_MAP, true);
    if (colourPass) {
      if (m_bFog) {
        if (renderer->IsFogEnabled()) SetShaderKeyBit(pixelKey, FOG, true);
        if (renderer->IsVerticalFogEnabled()) SetShaderKeyBit(pixelKey, VERTICAL_FOG, true);
      }
      if (quality > 1 && model >= 3 && ReadyTexture(m_pNormalMap)) {
        SetShaderKeyBit(vertexKey, VS_NORMAL_MAP, true);
        SetShaderKeyBit(pixelKey, NORMAL_MAP, true);
      }
      if (ReadyTexture(m_pSpecularMap)) SetShaderKeyBit(pixelKey, SPECULAR_MAP, true);
      if (model >= 3) {
        if (ReadyTexture(m_pEmissiveMap)) SetShaderKeyBit(pixelKey, EMISSIVE_MAP, true);
        if (BaseTexture* environment = ReadyTexture(m_pEnvironmentMap)) {
          SetShaderKeyBit(pixelKey, ENVIRONMENT_MAP, true);
          // Added to ENVIRONMENT_MAP, not set in its place: a cube map has both bits.
          if (environment->GetKind() == BaseTexture::KIND_CUBE) SetShaderKeyBit(pixelKey, ENVIRONMENT_CUBE_MAP, true);
        }
        if (quality > 0 && m_Block.parallax != 0.0f) SetShaderKeyBit(pixelKey, PARALLAX, true);
      }
    }
    if (m_bAlphaTest) SetShaderKeyBit(pixelKey, ALPHA_TEST, true);
    const RendererCaps* caps = renderer->GetCaps();
    const bool registers = caps && caps->ConstantBuffersAsRegisters;
    // Model 2 lights in stage 0, so its pixel key gets no light bits; higher models light in stage
    // 1. The fills have a stage of their own and may be sent to stage 0 while the main lights are
    // in stage 1.
    const int32_t lightStage = model == 2 ? 0 : 1;
    const int32_t fillStage = model >= 3 && quality == 2 ? 1 : 0;
    LightBlock& block = SharedLightBlock();
    const Vector3 ambient = lights ? lights->GetAmbient() : Vector3(0.0f, 0.0f, 0.0f);
    block.ambient[0] = ambient.x;
    block.ambient[1] = ambient.y;
    block.ambient[2] = ambient.z;
    // The fourth float carries the fill count when constant buffers are used. Zero is the right
    // count for the branch without lights, so it must be reset on each draw.
    block.ambient[3] = 0.0f;
    if (lit && count > 0) {
      const LightChoice choice = ChooseLights(records, count, block);
      for (uint32_t k = 0; k < choice.mainCount; ++k) {
        // A kind of 1 on main light 2 gives 3 * 2 + 1 = 7, the entry LIGHT2_POINT.
        const uint32_t bit = 3 * k + uint32_t(choice.kinds[k]);
        SetShaderKeyBit(vertexKey, bit, true);
        if (model > 2) SetShaderKeyBit(pixelKey, bit, true);
      }
      if (registers) {
        // Sends the ambient register and three per main light in one run: two lights give (2 * 48
        // + 16) / 16 = 7. The lights must therefore directly follow the ambient in LightBlock.
        // Four lights take 13 registers, 60 to 72, which stays below the fills at 74.
        renderer->SetShaderConstants(lightStage, 60, block.ambient, (choice.mainCount * 48 + 16) / 16);
        if (choice.mainCount > 0 && lightStage == 1) renderer->SetShaderConstants(0, 60, block.ambient, 1);
        const int32_t fills[4] = {int32_t(choice.fillCount), 0, 0, 0};
        renderer->SetShaderConstantsInt(fillStage, 0, fills, 1);
        if (choice.fillCount) renderer->SetShaderConstants(fillStage, 74, block.fills[0], choice.fillCount * 2);
      } else {
        block.ambient[3] = float(choice.fillCount);
        // The whole block is written, unused entries included; the key bits and the count in
        // ambient[3] keep the shader from reading those.
        m_pLightCB->Write(&block, sizeof(block));
      }
    } else if (lit) {
      if (registers) {
        const int32_t none[4] = {0, 0, 0, 0};
        // Registers keep their values from draw to draw, so a zero fill count has to be sent, or
        // the fills of the previous renderable would light this one.
        renderer->SetShaderConstantsInt(fillStage, 0, none, 1);
        renderer->SetShaderConstants(lightStage, 60, block.ambient, 1);
      } else {
        m_pLightCB->Write(block.ambient, sizeof(block.ambient));
      }
    } else {
      // Covers both Lighting switched off and the passes without colour. No light data is sent,
      // since the keys carry no light bits.
      SetShaderKeyBit(vertexKey, NO_LIGHTING, true);
      SetShaderKeyBit(pixelKey, NO_LIGHTING, true);
    }
    Shader* vertex = m_pVertexShader ? m_pVertexShader->GetShader() : nullptr;
    Shader* pixel = m_pPixelShader ? m_pPixelShader->GetShader() : nullptr;
    if (!vertex || !pixel) return;
    if (!vertex->Bind(vertexKey, s_aVertexDefines) || !pixel->Bind(pixelKey, s_aPixelDefines)) return;
  } else if (RendererFixedFunction* ff = renderer->GetFixedFunction()) {
    ff->SetLighting(lit);
    if (lit) {
      SetFixedMaterial(*ff, m_Block.ambient, m_Block.diffuse, Vector4(0.0f, 0.0f, 0.0f, 1.0f));
      // The fixed-function path gets the collected list directly, without ChooseLights, so its
      // limits on main lights and fills do not apply here.
      SetFixedLights(*ff, records, count);
    }
  }
  renderable->DrawSubset(subset);
}

}  // namespace Corvane
