// A plain 8-bit picture: width x height texels of 1 to 4 channels, rows from
// the top, channels R, G, B (A). The PNG, TGA and JPEG loaders make it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

class Image : public PluginNode {
  CV_CLASS(Image, PluginNode)
  CV_TYPE_NAME("Image")
  CV_MASTER(Image)

 public:
  // Sides the engine takes from files; larger pictures are refused.
  static constexpr uint32_t MAX_SIDE = 8192;

  Image() = default;
  ~Image() override;

  // A new empty image from the registered master (or made directly without one).
  static Image* New();

  const char* GetClassName() const override { return "ImageBase"; }

  // Frees the old pixels and copies width x height x channels x bits / 8 bytes from source.
  bool SetData(const void* source);
  // Sets the description and allocates zeroed pixels; false (no pixels) when it cannot.
  bool Allocate(uint32_t width, uint32_t height, uint32_t channels);
  void FreeData();
  // A loaded source for textures: sides in 1..8192, 3 or 4 channels, pixels present.
  bool IsValidSource() const;

  uint32_t GetWidth() const { return m_uWidth; }
  uint32_t GetHeight() const { return m_uHeight; }
  uint32_t GetChannels() const { return m_uChannels; }
  uint32_t GetBitsPerChannel() const { return m_uBitsPerChannel; }
  size_t GetDataSize() const { return size_t(m_uWidth) * m_uHeight * m_uChannels * (m_uBitsPerChannel / 8); }
  uint8_t* GetData() { return m_pData; }
  const uint8_t* GetData() const { return m_pData; }
  void SetDescription(uint32_t width, uint32_t height, uint32_t channels) {
    m_uWidth = uint16_t(width);
    m_uHeight = uint16_t(height);
    m_uChannels = uint16_t(channels);
  }

 private:
  uint16_t m_uWidth = 0;
  uint16_t m_uHeight = 0;
  uint16_t m_uChannels = 0;
  uint16_t m_uBitsPerChannel = 8;
  uint8_t* m_pData = nullptr;
};

}  // namespace Corvane
