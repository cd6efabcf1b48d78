/*
 * Draws a subset with the material's own shader pair. The constant buffer is taken on load and
 * released on unload or destruction, and Render refills it only when the constants have changed.
 */
#include "engine/render/dx9/ShaderMaterialDX.h"

#include "engine/foundation/Registration.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/ShaderKey.h"
#include "engine/render/VertexFormats.h"

namespace Corvane::DX9 {

ShaderMaterialDX::~ShaderMaterialDX() {
  if (m_pCB) m_pCB->Release();
  m_pCB = nullptr;
}

bool ShaderMaterialDX::onLoad() {
  if (!m_pCB) {
    m_pCB = GetPlugin<ShaderConstantBuffer>();
    if (m_pCB) m_pCB->Allocate(CONSTANT_BYTES);
    // A newly taken buffer holds none of the constants, so the next Render must write them even if
    // no value changed.
    m_bConstantsDirty = true;
  }
  return ShaderMaterial::onLoad();
}

void ShaderMaterialDX::onUnload() {
  if (m_pCB) m_pCB->Release();
  m_pCB = nullptr;
  ShaderMaterial::onUnload();
}

void ShaderMaterialDX::Render(MaterialInstance*, IRenderable* renderable, uint32_t subset) {
  Renderer* renderer = Renderer::Get();
  if (!renderable || !renderer || !IsLoaded() || !m_pVertexShader || !m_pPixelShader) return;
  Shader* vertex = m_pVertexShader->GetShader();
  Shader* pixel = m_pPixelShader->GetShader();
  if (!vertex || !pixel) return;
  if (m_pCB) {
    if (m_bConstantsDirty) {
      // The 36 bytes asked for span 2.25 registers of 16 bytes, so rounding up gives three
      // registers, or 48 bytes.
      m_pCB->Write(m_aConstants, BOUND_CONSTANTS * sizeof(Vector4));
      m_bConstantsDirty = false;
    }
    renderer->SetConstantBuffer(1, FIRST_REGISTER, m_pCB, 0);
  }
  // The material's own textures, so a shader never samples what an earlier draw left bound.
  renderer->ClearTextures(0, TEXTURE_SLOTS);
  // A unit whose texture is missing or not ready stays cleared.
  for (uint32_t unit = 0; unit < TEXTURE_SLOTS; ++unit)
    if (BaseTexture* texture = ReadyTexture(m_apTextures[unit])) renderer->SetTexture(unit, texture);
  ShaderKey key;
  key.vertexElements = static_cast<uint16_t>(VertexFormats::GetElementMask(renderer->GetVertexFormat()));
  // The draw needs both binds; if the vertex shader fails, the pixel shader is not tried and
  // nothing is drawn in this call.
  if (vertex->Bind(key, nullptr) && pixel->Bind(key, nullptr)) renderable->DrawSubset(subset);
}

}  // namespace Corvane::DX9
