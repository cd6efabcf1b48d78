#include "engine/render/dx9/InternalRenderTextureDX.h"

#include <algorithm>

#include "engine/foundation/Application.h"
#include "engine/render/Renderer.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

InternalRenderTextureDX::InternalRenderTextureDX(IDirect3DSurface9* color, IDirect3DSurface9* depth) {
  m_apColor[0] = color;
  m_apDepth[0] = depth;
  m_Data.uColorSurfaces = color ? 1 : 0;
  m_Data.uDepthSurfaces = depth ? 1 : 0;
  m_Data.apColorSurfaces = m_apColor;
  m_Data.apDepthSurfaces = m_apDepth;
  m_pDeviceData = &m_Data;
  OnDeviceResized();
  if (Renderer* renderer = Renderer::Get()) renderer->AddResource(this);
}

InternalRenderTextureDX::~InternalRenderTextureDX() {
  if (Renderer* renderer = Renderer::Get()) renderer->RemoveResource(this);
  m_pDeviceData = nullptr;
}

void InternalRenderTextureDX::OnDeviceResized() {
  IDirect3DSurface9* surface = m_apColor[0] ? m_apColor[0] : m_apDepth[0];
  D3DSURFACE_DESC desc{};
  if (surface && SUCCEEDED(surface->GetDesc(&desc))) {
    m_uWidth = desc.Width;
    m_uHeight = desc.Height;
  } else if (Renderer* renderer = Renderer::Get()) {
    m_uWidth = renderer->GetBackBufferWidth();
    m_uHeight = renderer->GetBackBufferHeight();
  }
  int32_t level = 1;
  if (Application* app = Application::Get()) level = std::clamp(app->GetAntiAliasing(), 1, 16);
  uint32_t pow2 = 1;
  while (pow2 * 2 <= static_cast<uint32_t>(level)) pow2 *= 2;
  m_uMultisample = pow2;
}

void InternalRenderTextureDX::DetachSurfaces() {
  m_apColor[0] = nullptr;
  m_apDepth[0] = nullptr;
}

}  // namespace Corvane::DX9
