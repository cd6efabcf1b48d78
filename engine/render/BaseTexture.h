// The base of every texture resource: the picture (a TextureImage, owned),
// the device description the back end creates its texture from (size, depth,
// channels, kind, levels, format), the sampler settings and the back end's
// device record. Binding a texture to a sampler needs only the device record
// and the sampler getters below.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

class TexelCoverage;
class TextureImage;

class BaseTexture : public Resource {
  CV_CLASS(BaseTexture, Resource)
  CV_TYPE_NAME("BaseTexture")
  CV_MASTER(BaseTexture)

 public:
  enum Kind : uint32_t { KIND_2D = 0, KIND_VOLUME = 1, KIND_CUBE = 2 };
  // Sampler addressing names, shared by every texture kind's "Addressing".
  static const char* const ADDRESSING_NAMES[];
  static const char* const FILTERING_NAMES[];

  BaseTexture();
  ~BaseTexture() override;

  const char* GetClassName() const override { return "BaseTexture"; }
  const char* GetInstanceTypeName() const override { return "TextureInstance"; }

  // The uncompressed format the back end wants its pictures in.
  virtual uint32_t GetNativeFormat() const;
  // Called after a filter or addressing change.
  virtual void ApplySamplerState() {}
  // The back end's device record; null while there is none.
  virtual void* GetDeviceTexture() const { return m_pDeviceData; }

  // Loads an unloaded texture and restarts its idle time.
  virtual void Touch() { Resource::Touch(this); }
  // Whether the back end has made the device objects (texture or surfaces).
  virtual bool IsCreated() const { return m_pDeviceData != nullptr; }
  // Whether a loaded texture still waits for the back end to make its device objects.
  virtual bool IsCreationPending() const { return false; }
  // Whether the texture is on its way to the device: queued, loading or waiting for its device objects.
  bool IsPending() const;

  void* GetDeviceData() const { return m_pDeviceData; }
  void SetDeviceData(void* data) { m_pDeviceData = data; }
  TextureImage* GetTextureData() const { return m_pTextureData; }
  // Takes the picture (owned); the previous one is released.
  void SetTextureData(TextureImage* image);
  // Copies the device description from the picture.
  void DescribeFrom(const TextureImage* image, uint32_t kind);

  virtual uint32_t GetWidth() const { return m_uWidth; }
  virtual uint32_t GetHeight() const { return m_uHeight; }
  uint32_t GetDepth() const { return m_uDepth; }
  uint32_t GetChannels() const { return m_uChannels; }
  uint32_t GetKind() const { return m_uKind; }
  uint32_t GetMipCount() const { return m_uMipCount; }
  uint32_t GetFormat() const { return m_uFormat; }
  // 0 point, 1 linear, 4 anisotropic.
  uint32_t GetFilterLevel() const { return m_uFilterLevel; }
  // 0 wrap, 1 clamp, 2 wrap U clamp V, 3 clamp U wrap V.
  uint32_t GetAddressing() const { return m_uAddressing; }
  bool GetFlag(uint32_t index) const { return index < 2 && m_abFlags[index]; }
  void SetFlag(uint32_t index, bool on) {
    if (index < 2) m_abFlags[index] = on;
  }
  void SetSize(uint32_t width, uint32_t height) {
    m_uWidth = width;
    m_uHeight = height;
  }
  // Where the picture on the device can show when blended by its alpha
  // (main thread); null where that is not known.
  const std::shared_ptr<const TexelCoverage>& GetTexelCoverage() const { return m_pTexelCoverage; }
  void SetTexelCoverage(std::shared_ptr<const TexelCoverage> coverage) { m_pTexelCoverage = std::move(coverage); }
  void SetSampler(uint32_t filterLevel, uint32_t addressing, uint32_t mipCount) {
    m_uFilterLevel = filterLevel;
    m_uAddressing = addressing;
    m_uMipCount = mipCount;
  }

 protected:
  // The enum setters of "Filtering" and "Addressing": the stored value and
  // the sampler's (filter 0, 1 or 4; addressing at most 3).
  static uint32_t FilterLevelOf(int32_t filtering);
  // Stores a "Filtering" or "Addressing" value (a name or a number) and the sampler's.
  void StoreFiltering(const Variant* value, int32_t& stored);
  void StoreAddressing(const Variant* value, int32_t& stored);
  static int32_t ClampAddressing(int32_t addressing) { return addressing < 0 ? 0 : addressing > 3 ? 3 : addressing; }
  void ReleaseTextureData();

  TextureImage* m_pTextureData = nullptr;
  void* m_pDeviceData = nullptr;
  // The description: a reload writes it on a loader thread while the main
  // thread may read it (a picture reloaded while drawn).
  std::atomic<uint32_t> m_uWidth{0};
  std::atomic<uint32_t> m_uHeight{0};
  std::atomic<uint32_t> m_uDepth{0};
  std::atomic<uint32_t> m_uChannels{0};
  std::atomic<uint32_t> m_uKind{KIND_2D};
  std::atomic<uint32_t> m_uMipCount{1};
  uint32_t m_uFilterLevel = 1;
  uint32_t m_uAddressing = 0;
  std::atomic<uint32_t> m_uFormat{6};
  bool m_abFlags[2] = {false, false};
  std::shared_ptr<const TexelCoverage> m_pTexelCoverage;
};

class TextureInstance : public ResourceInstance {
  CV_CLASS(TextureInstance, ResourceInstance)
  CV_TYPE_NAME("TextureInstance")
  CV_MASTER(TextureInstance)

 public:
  const char* GetClassName() const override { return "TextureInstance"; }
  BaseTexture* GetTexture() const { return dynamic_cast<BaseTexture*>(GetMaster()); }
};

}  // namespace Corvane

// Render targets are bound and sampled like textures; users of this header
// get them too.
#include "engine/render/RenderTexture.h"
