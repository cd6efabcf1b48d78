// Dynamic textures on Direct3D 9: a default-pool dynamic texture made on the
// main thread and rewritten with discard from the working image at every
// commit; re-made and re-filled after a device reset.
#pragma once
#include <atomic>

#include "engine/render/DynamicTexture.h"
#include "engine/render/PixelConversion.h"
#include "engine/render/dx9/DeviceTextureDX.h"

namespace Corvane::DX9 {

class DynamicTextureDX : public DynamicTexture {
  CV_CLASS(DynamicTextureDX, DynamicTexture)
  CV_MASTER(DynamicTextureDX)

 public:
  ~DynamicTextureDX() override;

  const char* GetClassName() const override { return "DynamicTextureDX"; }
  uint32_t GetNativeFormat() const override { return TF_BGRA; }
  bool onLoad() override;
  void onUnload() override;
  bool CanUnload() override;
  bool CanDelete() override;
  bool IsCreated() const override { return m_Device.data.IsUsable(); }
  void Commit() override;

  // Main thread: makes the device texture when there is none, then uploads.
  void Notify(int32_t param) override;
  // Copies the working image into the device texture.
  virtual void Upload();
  void OnDeviceLost() override { ReleaseDevice(); }
  void OnDeviceReset() override;
  void OnDeviceResized() override {}
  void OnDeviceDestroyed() override { ReleaseDevice(); }

  bool IsReady() const { return m_bReady; }
  const DeviceTextureDX& GetDevice() const { return m_Device; }

 private:
  void ReleaseDevice();
  // Whether the picture can be copied as it stands into the device texture
  // (native texels, same kind and size). Called under the lock.
  bool FitsDevice(const TextureImage& image) const;

  DeviceTextureDX m_Device;
  // Whether m_Device holds objects, for Commit and onLoad on any thread (the
  // device texture itself changes on the main thread only).
  std::atomic<bool> m_bDeviceObjects{false};
  bool m_bReady = false;
  bool m_bRefusedLogged = false;  // a refused picture is reported once until one fits
};

}  // namespace Corvane::DX9
