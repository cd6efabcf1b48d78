// The Direct3D 9 objects of one texture or render target: the texture, its
// colour and depth surfaces and the device record the renderer reads, plus
// the picture upload shared by the texture classes. Main thread only.
#pragma once
#include <cstdint>

#include "engine/render/RendererTask.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/render/dx9/TextureDataDX.h"
#include "platform/d3d9/D3D9.h"

namespace Corvane {
class TextureImage;
}

namespace Corvane::DX9 {

struct DeviceTextureDX {
  static constexpr uint32_t MAX_SURFACES = 6;

  TextureDataDX data;
  Platform::D3D9::IDirect3DSurface9* apColor[MAX_SURFACES] = {};
  Platform::D3D9::IDirect3DSurface9* apDepth[1] = {};
  bool bRegistered = false;

  DeviceTextureDX() {
    data.apColorSurfaces = apColor;
    data.apDepthSurfaces = apDepth;
  }
  bool HasObjects() const { return data.pTexture || data.uColorSurfaces || data.uDepthSurfaces; }
  // Releases the surfaces and the texture; the record ends empty.
  void Release();
  // Joins or leaves the renderer's device resources (once each).
  void Register(IRendererResource* owner);
  void Unregister(IRendererResource* owner);

  // Device format of an image format: DXT1, DXT5 or A8R8G8B8.
  static Platform::D3D9::D3DFORMAT FormatOf(uint32_t imageFormat);
  // Levels uploaded: the image's, less the two smallest of a compressed chain longer than 2.
  static uint32_t UploadLevels(const TextureImage& image);
  // Whether the image can be uploaded as a texture of that kind: its own kind,
  // native or block-compressed texels, square cube faces.
  static bool Fits(const TextureImage& image, uint32_t kind);
  // Makes the texture for the image's kind and fills every uploaded level; false
  // when the image does not fit or a level made differs from the image's.
  bool CreateFrom(Platform::D3D9::IDirect3DDevice9* device, const TextureImage& image, uint32_t kind);
};

// The Direct3D 9 device of the running renderer; null without one.
Platform::D3D9::IDirect3DDevice9* GetRendererDevice();
// Before the device exists a notify queues itself again for a later run; true when it did.
bool WaitForDevice(INotify* notify);

}  // namespace Corvane::DX9
