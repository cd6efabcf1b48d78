/*
 * Keeps an image's pixels in one heap block sized from its description. SetData and Allocate both
 * free the old block first, so a failed call leaves the image without pixels.
 */
#include "engine/render/Image.h"

#include <cstring>
#include <new>

#include "engine/foundation/Registration.h"

namespace Corvane {

Image::~Image() { FreeData(); }

Image* Image::New() {
  if (FindRegisteredNode(TYPE_NAME))
    if (Image* image = GetPlugin<Image>()) return image;
  return new Image();
}

void Image::FreeData() {
  delete[] m_pData;
  m_pData = nullptr;
}

// The description must be set beforehand, since it decides how many bytes are read, and source
// must not point into this image's own pixels.
bool Image::SetData(const void* source) {
  FreeData();
  const size_t size = GetDataSize();
  if (size == 0 || !source) return false;
  m_pData = new (std::nothrow) uint8_t[size];
  if (!m_pData) return false;
  std::memcpy(m_pData, source, size);
  return true;
}

bool Image::Allocate(uint32_t width, uint32_t height, uint32_t channels) {
  FreeData();
  // The sides are stored in 16 bits, where 65536 would wrap to 0.
  if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || channels == 0 || channels > 4) return false;
  SetDescription(width, height, channels);
  m_uBitsPerChannel = 8;
  m_pData = new (std::nothrow) uint8_t[GetDataSize()]();
  return m_pData != nullptr;
}

bool Image::IsValidSource() const {
  return m_pData && m_uWidth >= 1 && m_uWidth <= MAX_SIDE && m_uHeight >= 1 && m_uHeight <= MAX_SIDE &&
         m_uChannels >= 3 && m_uChannels <= 4 && m_uBitsPerChannel == 8;
}

}  // namespace Corvane
