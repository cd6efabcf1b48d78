/*
 * Draws renderables with one colour and one optional texture, through shaders from shader model 2
 * up and through the fixed-function path below that. Property setters store values and mark them
 * dirty; Render checks readiness, lets Apply send the state, then draws the subset. Apply builds
 * the shader keys from the current pass, the texture and the switches, and it writes the constant
 * buffer only in a colour pass. onLoad makes that buffer and onUnload must release it before the
 * material is destroyed.
 */
#include "engine/render/BasicMaterial.h"

#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/PixelConversion.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/ShaderKey.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/VertexFormats.h"

namespace Corvane {

const char* const BasicMaterial::s_aVertexDefines[] = {"PRETRANSFORMED", nullptr};
// The position of a name is its bit in the pixel key, so this order must match PixelBit: FOG is
// entry 2 and has the value 2 there. The null ends the list.
const char* const BasicMaterial::s_aPixelDefines[] = {"TEXTURE", "ALPHA_TEST", "FOG", "VERTICAL_FOG", nullptr};

BaseTexture* SlotTexture(ResourceInstance* slot) {
  if (!slot) return nullptr;
  // A slot may hold an instance whose master is the texture, or the texture object itself. The
  // master is tried first, then the slot through its PluginNode base.
  BaseTexture* texture = dynamic_cast<BaseTexture*>(slot->GetMaster());
  return texture ? texture : dynamic_cast<BaseTexture*>(static_cast<PluginNode*>(slot));
}

BaseTexture* ReadyTexture(ResourceInstance* slot) {
  BaseTexture* texture = SlotTexture(slot);
  return texture && texture->IsCreated() ? texture : nullptr;
}

bool TexturePending(ResourceInstance* slot) {
  const BaseTexture* texture = SlotTexture(slot);
  return texture && texture->IsPending();
}

uint8_t ActiveShaderModel() {
  Renderer* renderer = Renderer::Get();
  const RendererCaps* caps = renderer ? renderer->GetCaps() : nullptr;
  return caps ? caps->GetEffectiveShaderModel() : 0;
}

bool IsColourPass(const Renderer* renderer) { return renderer && renderer->GetColorWrite() == 1; }

void SetUVTextureMatrix(Renderer* renderer, const Vector2& offset, const Vector2& scale) {
  if (offset.x == 0.0f && offset.y == 0.0f && scale.x == 1.0f && scale.y == 1.0f) {
    renderer->SetTextureMatrix(0, nullptr);
    return;
  }
  Matrix matrix;
  matrix.m[0][0] = scale.x;
  matrix.m[1][1] = scale.y;
  // The offset is multiplied by the scale because it applies to the unscaled coordinate: with
  // offset 0.5 and scale 2, u = 0.25 becomes 0.25 * 2 + 1 = 1.5, the same as (0.25 + 0.5) * 2.
  matrix.m[3][0] = offset.x * scale.x;
  matrix.m[3][1] = offset.y * scale.y;
  renderer->SetTextureMatrix(0, &matrix);
}

bool WritesDepthAsColour(const Renderer* renderer) {
  return renderer && (renderer->GetColorWrite() == 2 || renderer->GetColorWrite() == 3);
}

BasicMaterial::~BasicMaterial() {
  // onUnload clears this pointer, so a buffer found here means the material was destroyed while
  // still loaded. It is logged and released all the same.
  if (m_pCB) {
    CV_LOG(LOG_ERROR, "Corvane::BasicMaterial::~BasicMaterial(68)->ERROR: %s", "m_cb is still valid");
    m_pCB->Release();
    m_pCB = nullptr;
  }
}

void BasicMaterial::RegisterProperties(const char* typeName) {
  Material::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Tex Coords"));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "UVOffset", CV_OFFSET(m_vUVOffset), 1,
                                          MakeSetter(&BasicMaterial::SetUVOffsetCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "UVScale", CV_OFFSET(m_vUVScale), 1,
                                          MakeSetter(&BasicMaterial::SetUVScaleCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR4, "Diffuse", CV_OFFSET(m_vDiffuse), 1,
                                          MakeSetter(&BasicMaterial::SetDiffuseCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Raster"));
  // The four raster properties have no setter: their values are not part of the constant buffer,
  // and Apply reads the fields directly.
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "BlendMode", CV_OFFSET(m_iBlendMode), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "AlphaTest", CV_OFFSET(m_bAlphaTest), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "ZWrite", CV_OFFSET(m_bZWrite), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Fog", CV_OFFSET(m_bFog), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Textures"));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Texture", CV_OFFSET(m_pTexture), 1,
                                          MakeSetter(&BasicMaterial::SetTextureCB)));
}

// Each stores the converted value and marks the constant buffer for rewriting.
void BasicMaterial::SetUVOffsetCB(const Variant* value, uint32_t) {
  if (value) value->ToVector2(m_vUVOffset);
  // The flag also keeps Render from taking its shortcut, so the next draw goes through Apply
  // again. It is set even when the value is null and the offset stays unchanged.
  m_bDirty = true;
}
void BasicMaterial::SetUVScaleCB(const Variant* value, uint32_t) {
  if (value) value->ToVector2(m_vUVScale);
  m_bDirty = true;
}
void BasicMaterial::SetDiffuseCB(const Variant* value, uint32_t) {
  if (value) value->ToVector4(m_vDiffuse);
  m_bDirty = true;
}

void BasicMaterial::SetTextureCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Texture", &m_pTexture, element, value);
}

bool BasicMaterial::onLoad() {
  LoadMaterialShaders(&m_pVertexShader, this, ShaderManager::BASIC_VS, ShaderManager::BASIC_PS, &m_pPixelShader);
  if (!m_pCB) {
    m_pCB = GetPlugin<ShaderConstantBuffer>();
    // 32 bytes hold the eight floats that Apply writes. The new buffer has none of the material's
    // values yet, hence the dirty flag; if no buffer could be made, IsReadyFor reports it and
    // refuses to draw.
    if (m_pCB) m_pCB->Allocate(32);
    m_bDirty = true;
  }
  return Material::onLoad();
}

void BasicMaterial::onUnload() {
  if (m_pCB) m_pCB->Release();
  m_pCB = nullptr;
  Material::onUnload();
}

bool BasicMaterial::isReady() { return IsLoaded() && IsReadyFor(ActiveShaderModel()); }

bool BasicMaterial::IsReadyFor(uint8_t shaderModel) {
  // Below shader model 2 neither the shaders nor the buffer are used, so their absence must not
  // stop the draw.
  if (shaderModel < 2) return true;
  if (!HasShaders(m_pVertexShader, m_pPixelShader, "Corvane::BasicMaterial::isReady(83)->ERROR: %s")) return false;
  if (!m_pCB) {
    CV_LOG(LOG_ERROR, "Corvane::BasicMaterial::isReady(89)->ERROR: %s", "Constant buffer is NULL");
    return false;
  }
  return m_pCB->IsReady();
}

void BasicMaterial::Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) {
  if (!renderable || !IsLoaded()) return;
  Renderer* renderer = Renderer::Get();
  // Draws in a row with this material apply it once: what Apply sets is still
  // the renderer's state when nothing changed it since. Only a shader-model
  // apply is marked, after the readiness check; the walk it was marked in is
  // still on, so the caps it read are the same.
  if (renderer && !m_bDirty && renderer->IsApplied(this, instance)) {
    renderable->DrawSubset(subset);
    return;
  }
  const RendererCaps* caps = renderer ? renderer->GetCaps() : nullptr;
  const uint8_t shaderModel = caps ? caps->GetEffectiveShaderModel() : 0;
  if (!IsReadyFor(shaderModel)) return;
  // The fixed-function path re-sends its texture transforms per apply, so it always applies.
  if (!Apply(instance)) return;
  // Marked only after Apply has succeeded; a mark after a failed one would let the next draw skip
  // the state it needs.
  if (shaderModel >= 2) renderer->MarkApplied(this, instance);
  renderable->DrawSubset(subset);
}

bool BasicMaterial::Apply(MaterialInstance*) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !isReady()) return false;
  ShaderKey vertexKey, pixelKey;
  renderer->ClearTextures(0, 0);
  const bool colourPass = renderer->GetColorWrite() == 1;
  // A texture still on its way would leave the plain diffuse colour: nothing draws until it is there.
  if ((colourPass || m_bAlphaTest) && TexturePending(m_pTexture)) return false;
  // A texture that failed to load is not pending, so it arrives here as null: the TEXTURE bit
  // stays off and the draw goes on without it.
  BaseTexture* texture = (colourPass || m_bAlphaTest) ? ReadyTexture(m_pTexture) : nullptr;
  if (texture) {
    renderer->SetTexture(0, texture);
    SetShaderKeyBit(pixelKey, TEXTURE, true);
  }
  if (m_bAlphaTest) SetShaderKeyBit(pixelKey, ALPHA_TEST, true);
  if (ActiveShaderModel() < 2) {
    if (RendererFixedFunction* ff = renderer->GetFixedFunction()) {
      ff->SetLighting(false);
      // Alpha comes from the texture only when it has an alpha channel.
      const bool textureAlpha = texture && texture->GetFormat() != TF_RGB && texture->GetFormat() != TF_DXT1;
      ff->SetDiffuseTextureStages(texture != nullptr, textureAlpha);
      ff->SetFogSwitch(renderer->IsFogEnabled() && m_bFog);
      SetUVTextureMatrix(renderer, m_vUVOffset, m_vUVScale);
    }
  } else {
    Shader* vertex = m_pVertexShader->GetShader();
    Shader* pixel = m_pPixelShader->GetShader();
    if (!vertex || !pixel) return false;
    if (colourPass) {
      // Values changed during a pass without colour stay dirty until the next colour pass writes
      // them. Until then each draw runs Apply in full.
      if (m_bDirty) {
        float block[8] = {m_vUVOffset.x, m_vUVOffset.y, m_vUVScale.x,  m_vUVScale.y,
                          m_vDiffuse.x,  m_vDiffuse.y,  m_vDiffuse.z,  m_vDiffuse.w};
        m_pCB->Write(block, sizeof(block));
        m_bDirty = false;
      }
      const RendererCaps* caps = renderer->GetCaps();
      renderer->SetConstantBuffer(0, caps && caps->ConstantBuffersAsRegisters ? 44 : -1, m_pCB, 0);
      // The two fog bits are independent and may both be set. The material's switch only permits
      // fog; the renderer decides which kinds are on.
      if (m_bFog) {
        if (renderer->IsFogEnabled()) SetShaderKeyBit(pixelKey, FOG, true);
        if (renderer->IsVerticalFogEnabled()) SetShaderKeyBit(pixelKey, VERTICAL_FOG, true);
      }
    }
    // A failed bind returns false, so Render neither marks the material as applied nor draws with
    // shaders left from an earlier one.
    if (!vertex->Bind(vertexKey, s_aVertexDefines) || !pixel->Bind(pixelKey, s_aPixelDefines)) return false;
  }
  // The raster state comes after the last failing return, so an Apply that fails leaves these
  // settings as they were.
  renderer->SetBlendMode(m_iBlendMode);
  renderer->SetDepthFunc(4);
  renderer->SetDepthWrite(m_bZWrite);
  renderer->SetAlphaTest(m_bAlphaTest ? 5 : 8);
  renderer->SetCullMode(2);
  return true;
}

uint32_t BasicMaterial::CreateShaders() {
  MaterialShaderSets sets;
  sets.vertexName = ShaderManager::BASIC_VS;
  sets.pixelName = ShaderManager::BASIC_PS;
  sets.vertexDefines = s_aVertexDefines;
  sets.pixelDefines = s_aPixelDefines;
  sets.formats = {VertexFormats::RegisterFormat(41), 4, 8, 9, 10};
  // The sets ignore the format and model arguments. The one vertex define gives keys 0 and 1.
  sets.vertexSet = [](uint16_t, uint8_t, uint8_t) { return ShaderPermutationSet{0, 1}; };
  sets.pixelSet = [](uint16_t, uint8_t, uint8_t) {
    ShaderPermutationSet set;
    // Four pixel defines give 2^4 = 16 keys; mask 5, for example, is TEXTURE with FOG. A fifth
    // define needs the limit raised to 32, or the keys with its bit would be left out.
    for (uint64_t mask = 0; mask < 16; ++mask) set.insert(mask);
    return set;
  };
  return CreateMaterialShaders(&m_pVertexShader, &m_pPixelShader, this, sets);
}

}  // namespace Corvane
