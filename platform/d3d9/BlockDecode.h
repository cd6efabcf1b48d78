// Decoding of the block-compressed formats (DXT1 with its one-bit alpha, DXT5)
// into 8-bit RGBA, as the texture samplers read them.
#pragma once
#include <cstdint>

namespace Platform::D3D9 {

// One 4x4 block: 16 texels, 4 bytes each (R, G, B, A), row by row. dxt5 picks
// the 16-byte DXT5 layout, else the 8-byte DXT1 one.
void DecodeBlock(const uint8_t* block, bool dxt5, uint8_t rgba[64]);

// The blocks of a width x height area (rows of blocks rowPitch bytes apart)
// into RGBA rows width * 4 bytes long; partial blocks at the edges are cut.
void DecodeBlocks(const uint8_t* blocks, uint32_t rowPitch, bool dxt5, uint32_t width, uint32_t height,
                  uint8_t* rgba);

}  // namespace Platform::D3D9
