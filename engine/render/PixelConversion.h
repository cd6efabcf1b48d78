// Pixel conversion of one level of one face or slice between the texture
// formats, and the engine's own DXT1/DXT5 block encoder: end points at the
// extremes of the colours' principal axis, rounded to 5:6:5, with a
// branch-free nearest-colour pick, fast enough to compress textures while
// they load.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Corvane {

enum TextureFormat : uint8_t {
  TF_RGB = 0,
  TF_RGBA = 1,
  TF_BGRA = 2,
  TF_DXT1 = 3,
  TF_DXT5 = 4,
  TF_DXT5_NORMAL = 5,
  TF_KEEP = 6,  // as a load argument: the format the source gives
};

enum TextureKind : uint8_t { TK_2D = 0, TK_VOLUME = 1, TK_CUBE = 2 };

inline bool IsCompressedFormat(uint32_t format) { return format >= TF_DXT1 && format <= TF_DXT5_NORMAL; }
// 3 for TF_RGB and TF_DXT1, 4 for every other value.
uint32_t GetChannelCount(uint32_t format);
// 0 for the block formats, 1 for every other value.
uint32_t GetBytesPerChannel(uint32_t format);
// Bytes of one w x h face or slice (blocks of 4x4 for compressed formats).
size_t GetLevelSize(uint32_t width, uint32_t height, uint32_t format);

// Converts a w x h level from one format to another; false (logged) for a
// compressed source, or when a temporary buffer cannot be had. Levels below
// 4 texels on a side are not block-encoded: the target keeps its bytes.
bool ReformatBuffer(uint32_t from, uint32_t to, uint32_t width, uint32_t height, const uint8_t* source,
                    uint8_t* target);

// 16 texels of 4 bytes B, G, R, A in; an 8-byte DXT1 or 16-byte DXT5 block out.
void CompressBlockDXT1(const uint8_t* texels, uint8_t* block);
void CompressBlockDXT5(const uint8_t* texels, uint8_t* block);

// Decoders for tests and tools: a block to 16 texels B, G, R, A.
void DecompressBlockDXT1(const uint8_t* block, uint8_t* texels);
void DecompressBlockDXT5(const uint8_t* block, uint8_t* texels);

}  // namespace Corvane
