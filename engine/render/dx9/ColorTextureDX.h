// A 1 x 1 managed texture of the colour texture's `Color`, made on the main thread.
#pragma once
#include <atomic>

#include "engine/render/ColorTexture.h"
#include "engine/render/RendererTask.h"
#include "engine/render/PixelConversion.h"
#include "engine/render/dx9/DeviceTextureDX.h"
#include "engine/resources/ResourceLoader.h"

namespace Corvane::DX9 {

class ColorTextureDX : public ColorTexture, public INotify, public IRendererResource {
  CV_CLASS(ColorTextureDX, ColorTexture)
  CV_MASTER(ColorTextureDX)

 public:
  ~ColorTextureDX() override;

  const char* GetClassName() const override { return "ColorTextureDX"; }
  uint32_t GetNativeFormat() const override { return TF_BGRA; }
  bool onLoad() override;
  void onUnload() override;
  bool CanUnload() override;
  bool CanDelete() override;
  bool IsCreated() const override { return m_Device.data.IsUsable(); }

  void Notify(int32_t param) override;
  void OnDeviceLost() override {}
  void OnDeviceReset() override {}
  void OnDeviceResized() override {}
  void OnDeviceDestroyed() override { ReleaseDevice(); }

  // The texel bytes B, G, R, A of a colour (each component x 255, truncated, within 0..255).
  static void TexelOf(const Vector4& colour, uint8_t* texel);
  bool IsNotifyQueued() const { return m_bNotifyQueued.load(); }

 private:
  void ReleaseDevice();

  DeviceTextureDX m_Device;
  std::atomic<bool> m_bNotifyQueued{false};
};

}  // namespace Corvane::DX9
