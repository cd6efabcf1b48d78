// The texture data the renderer reads when it binds textures and render
// targets: size, sampler settings and the back end's device record.
// Loading, images and the resource side come with the texture resources.
#pragma once
#include <cstdint>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

class BaseTexture : public PluginNode {
  CV_CLASS(BaseTexture, PluginNode)
  CV_TYPE_NAME("BaseTexture")
  CV_GROUP()

 public:
  enum Kind : uint32_t { KIND_2D = 0, KIND_VOLUME = 1, KIND_CUBE = 2 };

  BaseTexture() = default;
  ~BaseTexture() override = default;

  const char* GetClassName() const override { return "BaseTexture"; }
  // Requests loading when it has not started and clears the idle time.
  virtual void Touch() {}
  // Whether the back end has made the device objects (texture or surfaces).
  virtual bool IsCreated() const { return m_pDeviceData != nullptr; }

  // The back end's record of the device objects; null while there are none.
  void* GetDeviceData() const { return m_pDeviceData; }
  void SetDeviceData(void* data) { m_pDeviceData = data; }

  uint32_t GetWidth() const { return m_uWidth; }
  uint32_t GetHeight() const { return m_uHeight; }
  uint32_t GetMipCount() const { return m_uMipCount; }
  // 0 point, 1 linear, 4 anisotropic.
  uint32_t GetFilterLevel() const { return m_uFilterLevel; }
  // 0 wrap, 1 clamp, 2 wrap U clamp V, 3 clamp U wrap V.
  uint32_t GetAddressing() const { return m_uAddressing; }
  void SetSize(uint32_t width, uint32_t height) {
    m_uWidth = width;
    m_uHeight = height;
  }
  void SetSampler(uint32_t filterLevel, uint32_t addressing, uint32_t mipCount) {
    m_uFilterLevel = filterLevel;
    m_uAddressing = addressing;
    m_uMipCount = mipCount;
  }

 protected:
  void* m_pDeviceData = nullptr;
  uint32_t m_uWidth = 0;
  uint32_t m_uHeight = 0;
  uint32_t m_uDepth = 0;
  uint32_t m_uChannels = 0;
  uint32_t m_uKind = KIND_2D;
  uint32_t m_uMipCount = 1;
  uint32_t m_uFilterLevel = 1;
  uint32_t m_uAddressing = 0;
  uint32_t m_uFormat = 6;
};

// A texture the renderer can draw into; the default targets are of this kind.
class RenderTexture : public BaseTexture {
  CV_CLASS(RenderTexture, BaseTexture)
  CV_TYPE_NAME("RenderTexture")
  CV_MASTER(RenderTexture)

 public:
  const char* GetClassName() const override { return "RenderTextureBase"; }
  uint32_t GetMultisample() const { return m_uMultisample; }

 protected:
  uint32_t m_uMultisample = 1;
};

}  // namespace Corvane
