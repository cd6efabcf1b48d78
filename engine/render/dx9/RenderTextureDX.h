// Render targets on Direct3D 9: the loader thread only queues the Notify; the
// main thread makes the default-pool texture or depth surface at the size
// the properties give (pixels, or factors of the back buffer), re-makes it
// after a reset and, for relative targets, after the back buffer resizes.
// "Color" targets read back through a system-memory copy.
#pragma once
#include <atomic>

#include "engine/render/RenderTexture.h"
#include "engine/render/RendererTask.h"
#include "engine/render/dx9/DeviceTextureDX.h"
#include "engine/resources/ResourceLoader.h"

namespace Corvane::DX9 {

class RenderTextureDX : public RenderTexture, public INotify, public IRendererResource {
  CV_CLASS(RenderTextureDX, RenderTexture)
  CV_MASTER(RenderTextureDX)

 public:
  ~RenderTextureDX() override;

  const char* GetClassName() const override { return "RenderTextureDX"; }
  bool onLoad() override;
  void onUnload() override;
  bool CanUnload() override;
  bool CanDelete() override;
  bool IsCreated() const override { return m_Device.data.IsUsable(); }
  int32_t ReadPixels(uint32_t x, uint32_t y, uint32_t width, uint32_t height, void* target) override;

  // Main thread: makes the device texture or surface.
  void Notify(int32_t param) override;
  void OnDeviceLost() override;
  void OnDeviceReset() override { Notify(0); }
  void OnDeviceResized() override;
  void OnDeviceDestroyed() override { OnDeviceLost(); }

  // The largest power of two not above n (1 below 2, at most 4096).
  static uint32_t FloorPowerOfTwo(uint32_t n);
  bool IsReady() const { return m_bReady; }
  bool IsCreationPending() const override { return m_bCreationPending.load(); }

 private:
  void ReleaseDevice();
  // The size the properties ask for now; false when a side is NaN, negative
  // or past what a texture description holds.
  bool TargetSize(uint32_t& width, uint32_t& height) const;

  DeviceTextureDX m_Device;
  Platform::D3D9::IDirect3DSurface9* m_pReadSource = nullptr;
  Platform::D3D9::IDirect3DSurface9* m_pReadCopy = nullptr;
  std::atomic<bool> m_bCreationPending{false};
  bool m_bReady = false;
};

}  // namespace Corvane::DX9
