// Textures from image files on Direct3D 9: the loader thread builds the
// picture and queues the Notify; the main thread makes the managed texture,
// uploads every level and lets the picture go. Managed textures survive
// device resets.
#pragma once
#include <atomic>

#include "engine/render/RendererTask.h"
#include "engine/render/Texture.h"
#include "engine/render/PixelConversion.h"
#include "engine/render/dx9/DeviceTextureDX.h"
#include "engine/resources/ResourceLoader.h"

namespace Corvane::DX9 {

class TextureDX : public Texture, public INotify, public IRendererResource {
  CV_CLASS(TextureDX, Texture)
  CV_MASTER(TextureDX)

 public:
  TextureDX();
  ~TextureDX() override;

  const char* GetClassName() const override { return "TextureDX"; }
  uint32_t GetNativeFormat() const override { return TF_BGRA; }
  bool onLoad() override;
  void onUnload() override;
  bool CanUnload() override;
  bool CanDelete() override;
  bool IsCreated() const override { return m_Device.data.IsUsable(); }

  // Main thread: makes and fills the device texture.
  void Notify(int32_t param) override;
  void OnDeviceLost() override {}
  void OnDeviceReset() override {}
  void OnDeviceResized() override {}
  void OnDeviceDestroyed() override;

  bool IsNotifyQueued() const { return m_bNotifyQueued.load(); }
  bool IsCreationPending() const override { return m_bNotifyQueued.load(); }
  bool IsReady() const { return m_bReady.load(); }
  // Keeps the picture after the upload (tools and tests read it back).
  void SetKeepImage(bool keep) { m_bKeepImage = keep; }
  const DeviceTextureDX& GetDevice() const { return m_Device; }

 private:
  void ReleaseDevice();

  DeviceTextureDX m_Device;
  std::atomic<bool> m_bNotifyQueued{false};
  std::atomic<bool> m_bReady{false};
  bool m_bKeepImage = false;
};

}  // namespace Corvane::DX9
