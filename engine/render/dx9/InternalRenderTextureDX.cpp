/*
 * Presents a colour or depth surface handed in by its creator as a render texture that is loaded
 * from construction on. It takes no reference on the surface, so the owner must call
 * DetachSurfaces when it releases it. The texture data points into this object's own arrays, so
 * detaching is seen by its readers at once.
 */
#include "engine/render/dx9/InternalRenderTextureDX.h"

#include <algorithm>

#include "engine/foundation/Application.h"
#include "engine/foundation/Variant.h"
#include "engine/render/Renderer.h"
#include "engine/render/TextureManager.h"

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
  // Made loaded: nothing is ever read for it. It belongs to the texture manager.
  ExchangeState(LS_LOADED);
  SetManager(TextureManager::Get());
  OnDeviceResized();
  if (Renderer* renderer = Renderer::Get()) renderer->AddResource(this);
}

InternalRenderTextureDX::~InternalRenderTextureDX() {
  // Leaves the renderer's list first, so device events stop before the data goes. The surface is
  // not released.
  if (Renderer* renderer = Renderer::Get()) renderer->RemoveResource(this);
  ExchangeState(LS_NONE);
  m_pDeviceData = nullptr;
}

void InternalRenderTextureDX::OnDeviceResized() {
  // The colour surface decides the size if there is one, else the depth surface. Without a
  // readable description, the back buffer's size is used.
  IDirect3DSurface9* surface = m_apColor[0] ? m_apColor[0] : m_apDepth[0];
  D3DSURFACE_DESC desc{};
  if (surface && SUCCEEDED(surface->GetDesc(&desc))) {
    m_uWidth = desc.Width;
    m_uHeight = desc.Height;
  } else if (Renderer* renderer = Renderer::Get()) {
    m_uWidth = renderer->GetBackBufferWidth();
    m_uHeight = renderer->GetBackBufferHeight();
  }
  // The whole back buffer, multisampled as the application asks.
  m_iSizeType = SIZE_RELATIVE;
  m_fWidth = 1.0f;
  m_fHeight = 1.0f;
  const Application* app = Application::Get();
  const Variant level(int32_t(app ? app->GetAntiAliasing() : 1));
  SetAntiAliasingCB(&level, 0);
  m_uMultisample = uint32_t(m_iAntiAliasing);
}

void InternalRenderTextureDX::DetachSurfaces() {
  m_apColor[0] = nullptr;
  m_apDepth[0] = nullptr;
}

}  // namespace Corvane::DX9
