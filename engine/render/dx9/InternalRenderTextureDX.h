// The render targets over surfaces the renderer owns: the back buffer and
// the default depth surface, rebuilt after every device creation and reset.
// They never release the surfaces they wrap.
#pragma once
#include "engine/render/BaseTexture.h"
#include "engine/render/RendererTask.h"
#include "engine/render/dx9/TextureDataDX.h"

namespace Corvane::DX9 {

class InternalRenderTextureDX : public RenderTexture, public IRendererResource {
  CV_CLASS(InternalRenderTextureDX, RenderTexture)

 public:
  // One of the two surfaces is null.
  InternalRenderTextureDX(Platform::D3D9::IDirect3DSurface9* color, Platform::D3D9::IDirect3DSurface9* depth);
  ~InternalRenderTextureDX() override;

  const char* GetClassName() const override { return "RenderTextureDX"; }
  bool IsCreated() const override { return m_Data.IsUsable(); }
  // Loaded from the start, for as long as it lives: a load marks it loaded, an unload does nothing.
  void Load() override {
    if (!IsLoaded()) ExchangeState(LS_LOADED);
  }
  void Unload() override {}

  void OnDeviceLost() override {}
  void OnDeviceReset() override {}
  // Takes the size of the wrapped surface, the relative size 1 x 1 and the
  // application's antialiasing (as "AntiAliasing" and as the sample count).
  void OnDeviceResized() override;
  void OnDeviceDestroyed() override {}

  // Forgets the surfaces (the renderer released them).
  void DetachSurfaces();
  const TextureDataDX& GetData() const { return m_Data; }

 private:
  TextureDataDX m_Data;
  Platform::D3D9::IDirect3DSurface9* m_apColor[1] = {nullptr};
  Platform::D3D9::IDirect3DSurface9* m_apDepth[1] = {nullptr};
};

}  // namespace Corvane::DX9
