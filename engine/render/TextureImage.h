// The in-memory picture of a texture: a description (size, depth, kind,
// format, level count) and one buffer holding every level, face and slice.
// Levels follow each other from the largest; inside a level a cube holds its
// six faces and a volume its slices, each a row-major array of texels or of
// 4x4 blocks. Every operation that changes size, format or levels builds the
// new buffer aside and takes it only when complete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"
#include "engine/render/PixelConversion.h"

namespace Corvane {

class Image;

// Total bytes of the first `levels` levels (at least one).
size_t GetDataSize(uint32_t width, uint32_t height, uint32_t depth, uint32_t format, uint32_t kind, uint32_t levels);
// Length of a full chain: 1 for sides that are not powers of two; it stops
// when the smaller side (and a volume's depth) reaches 1.
uint32_t GetMaxMipCount(uint32_t width, uint32_t height, uint32_t depth, uint32_t kind);
// Nearest-neighbour scaling of one uncompressed level.
bool ResizeBuffer(uint32_t format, uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th, const uint8_t* source,
                  uint8_t* target);
// target = (other x 127 + target x 128) >> 8, byte by byte over w x h texels.
bool BlendBuffer(uint32_t format, uint32_t width, uint32_t height, const uint8_t* other, uint8_t* target);
// One level down: the box average of each 2x2 block (edges clamped for
// one-texel sides).
void MipmapBuffer(const uint8_t* source, uint32_t height, uint32_t format, uint32_t width, uint8_t* target);

class TextureImage : public PluginNode {
  CV_CLASS(TextureImage, PluginNode)
  CV_TYPE_NAME("TextureImage")
  CV_MASTER(TextureImage)

 public:
  // Result of a fill callback from the coordinates (2 or 3 floats); R, G, B, A in 0..1.
  using FillCallback = Vector4* (*)(Vector4* result, const float* coordinates);

  TextureImage() = default;
  ~TextureImage() override;

  // A new empty image from the registered master (or made directly without one).
  static TextureImage* New();

  const char* GetClassName() const override { return "Texture image"; }

  virtual void Create(uint32_t width, uint32_t height, uint32_t depth, uint32_t format, uint32_t kind,
                      uint32_t mipCount);
  virtual void Load2D(const Image* source, uint32_t format, uint32_t mipCount);
  virtual void Load3D(const Image* source, uint32_t tilesAcross, uint32_t tilesDown, uint32_t format,
                      uint32_t mipCount);
  virtual void LoadCUBE(const Image* source, uint32_t format, uint32_t mipCount);
  virtual void LoadAsAlpha(const TextureImage* other);
  virtual void Resize(uint32_t width, uint32_t height, uint32_t depth);
  virtual void Reformat(uint32_t format);
  virtual void GenerateMipmaps(uint32_t mipCount);
  virtual const uint8_t* GetImage(uint32_t level) const;
  virtual uint8_t* GetImage(uint32_t level);
  virtual const uint8_t* GetCubeFace(uint32_t face, uint32_t level) const;
  virtual uint8_t* GetCubeFace(uint32_t face, uint32_t level);
  virtual const uint8_t* GetSlice(uint32_t slice, uint32_t level) const;
  virtual uint8_t* GetSlice(uint32_t slice, uint32_t level);
  virtual void LoadSubImage(int32_t x, int32_t y, const TextureImage* source);
  virtual void LoadSubImageEx(int32_t x, int32_t y, uint32_t width, uint32_t height, const TextureImage* source);
  virtual void GetSubImage(uint32_t x, uint32_t y, uint32_t width, uint32_t height, TextureImage** out) const;
  virtual void GetSubImageEx(uint32_t x, uint32_t y, uint32_t index, uint32_t width, uint32_t height,
                             TextureImage** out) const;
  virtual TextureImage* Clone() const;
  virtual void Fill2D(FillCallback callback);
  virtual void Fill3D(FillCallback callback);
  virtual void FillCUBE(FillCallback callback);

  uint32_t GetWidth() const { return m_uWidth; }
  uint32_t GetHeight() const { return m_uHeight; }
  uint32_t GetDepth() const { return m_uDepth; }
  uint32_t GetKind() const { return m_uKind; }
  uint32_t GetFormat() const { return m_uFormat; }
  uint32_t GetMipCount() const { return m_uMipCount; }
  uint8_t* GetData() { return m_pData; }
  const uint8_t* GetData() const { return m_pData; }
  // Bytes of the buffer for the stored description.
  size_t GetDataSize() const;
  // Puts data (GetDataSize() bytes) in place of the buffer, whose owner the
  // caller becomes; the description stays. Null data changes nothing.
  std::unique_ptr<uint8_t[]> ExchangeData(std::unique_ptr<uint8_t[]> data);
  // Pointer to slice or face index of a level (no kind check).
  const uint8_t* GetLevelData(uint32_t index, uint32_t level) const;

 private:
  // Takes other's buffer and description; other ends empty.
  void TakeBuffer(TextureImage& other);
  void FreeBuffer();
  // The conversion and mip steps after a load from a picture.
  void ConvertLoaded(uint32_t natural, uint32_t format, uint32_t mipCount, bool mipsAllowed);
  // Faces or slices of a level (6, max(1, depth >> level) or 1).
  uint32_t PartsOfLevel(uint32_t level) const;

  uint16_t m_uWidth = 0;
  uint16_t m_uHeight = 0;
  uint16_t m_uDepth = 0;
  uint8_t m_uKind = 0;
  uint8_t m_uFormat = 0;
  uint8_t m_uMipCount = 0;
  uint8_t* m_pData = nullptr;
};

}  // namespace Corvane
