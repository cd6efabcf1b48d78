// Format table of the layer: sizes, what each format may be used for, and
// its OpenGL storage.
#pragma once
#include "platform/d3d9/D3D9Types.h"

namespace Platform::D3D9 {

enum FormatCaps : uint32_t {
    FMT_TEXTURE = 1u << 0,
    FMT_CUBE = 1u << 1,
    FMT_VOLUME = 1u << 2,
    FMT_RENDERTARGET = 1u << 3,
    FMT_DEPTHSTENCIL = 1u << 4,
    FMT_BLEND = 1u << 5,  // post-pixel-shader blending as a render target
    FMT_FILTER = 1u << 6,
    FMT_VERTEXTEXTURE = 1u << 7,
    FMT_INDEX = 1u << 8,
    FMT_VERTEXDATA = 1u << 9,
    FMT_OFFSCREEN = 1u << 10,  // offscreen plain surfaces
};

// How a sampled texel's missing channels read: Direct3D 9 gives 1 for them.
enum FormatSwizzle : uint8_t { SWIZZLE_NONE = 0, SWIZZLE_ALPHA_ONE = 1, SWIZZLE_R = 2, SWIZZLE_RG = 3 };

struct FormatInfo {
    D3DFORMAT format;
    const char* name;
    uint32_t blockBytes;  // bytes per pixel, or per 4x4 block when compressed
    bool compressed;
    bool depth;
    bool stencil;
    uint32_t caps;
    uint32_t glInternal;  // sized internal format
    uint32_t glFormat;    // client format of uploads and read-backs
    uint32_t glType;
    FormatSwizzle swizzle;
};

// Null for a format the layer does not know.
const FormatInfo* FindFormat(D3DFORMAT format);
const char* FormatName(D3DFORMAT format);

// Bytes of one row of pixels (of one row of 4x4 blocks when compressed).
uint32_t RowPitch(const FormatInfo& info, uint32_t width);
// Number of rows in memory for a height (block rows when compressed).
uint32_t RowCount(const FormatInfo& info, uint32_t height);
// Number of mip levels of a full chain down to 1x1x1.
uint32_t FullMipCount(uint32_t width, uint32_t height, uint32_t depth);

// Steps of depth (GL's polygon offset units) in the range 0..1 of a depth
// storage; 24-bit steps for a storage without fixed-point depth.
float DepthBiasSteps(uint32_t glInternal);

}  // namespace Platform::D3D9
