// The device record of a texture or render target on Direct3D 9: the texture
// object and the surfaces the renderer binds as targets.
#pragma once
#include <cstdint>

#include "platform/d3d9/D3D9.h"

namespace Corvane::DX9 {

struct TextureDataDX {
  uint16_t uColorSurfaces = 0;
  uint16_t uDepthSurfaces = 0;
  Platform::D3D9::IDirect3DBaseTexture9* pTexture = nullptr;
  Platform::D3D9::IDirect3DSurface9** apColorSurfaces = nullptr;
  Platform::D3D9::IDirect3DSurface9** apDepthSurfaces = nullptr;

  // Usable when any of the texture or the surfaces is there.
  bool IsUsable() const { return pTexture || GetColorSurface(0) || GetDepthSurface(0); }
  // The surface of a face or level; null for 255 or past the count.
  Platform::D3D9::IDirect3DSurface9* GetColorSurface(uint8_t face) const {
    return face < uColorSurfaces && apColorSurfaces ? apColorSurfaces[face] : nullptr;
  }
  Platform::D3D9::IDirect3DSurface9* GetDepthSurface(uint8_t face) const {
    return face < uDepthSurfaces && apDepthSurfaces ? apDepthSurfaces[face] : nullptr;
  }
};

}  // namespace Corvane::DX9
