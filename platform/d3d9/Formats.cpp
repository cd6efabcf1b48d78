/*
 * Answers what a Direct3D format is in GL terms and how much memory its rows take. The facts sit
 * in one constant table, which FindFormat scans; callers get pointers into it, so an entry stays
 * valid for the whole run and is not theirs to free. RowPitch and RowCount work from such an
 * entry, while FullMipCount and DepthBiasSteps need plain numbers. Nothing here calls GL, so no
 * context has to be current.
 */
#include "platform/d3d9/Formats.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

namespace Platform::D3D9 {

namespace {

// Shared by the uncompressed colour formats; the depth and DXT rows spell out smaller sets.
constexpr uint32_t COLOR_CAPS = FMT_TEXTURE | FMT_CUBE | FMT_VOLUME | FMT_RENDERTARGET | FMT_BLEND | FMT_FILTER |
                                FMT_VERTEXTEXTURE | FMT_OFFSCREEN;

// S3TC is not available on 3D textures in GL, so DXT volumes are refused.
const FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, "A8R8G8B8", 4, false, false, false, COLOR_CAPS, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE,
     SWIZZLE_NONE},
    {D3DFMT_X8R8G8B8, "X8R8G8B8", 4, false, false, false, COLOR_CAPS, GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE,
     SWIZZLE_ALPHA_ONE},
    {D3DFMT_DXT1, "DXT1", 8, true, false, false, FMT_TEXTURE | FMT_CUBE | FMT_FILTER,
     GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, SWIZZLE_NONE},
    {D3DFMT_DXT5, "DXT5", 16, true, false, false, FMT_TEXTURE | FMT_CUBE | FMT_FILTER,
     GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, SWIZZLE_NONE},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", 8, false, false, false, COLOR_CAPS, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT,
     SWIZZLE_NONE},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F", 16, false, false, false, COLOR_CAPS, GL_RGBA32F, GL_RGBA, GL_FLOAT,
     SWIZZLE_NONE},
    {D3DFMT_R16F, "R16F", 2, false, false, false, COLOR_CAPS, GL_R16F, GL_RED, GL_HALF_FLOAT, SWIZZLE_R},
    {D3DFMT_R32F, "R32F", 4, false, false, false, COLOR_CAPS, GL_R32F, GL_RED, GL_FLOAT, SWIZZLE_R},
    {D3DFMT_G16R16F, "G16R16F", 4, false, false, false, COLOR_CAPS, GL_RG16F, GL_RG, GL_HALF_FLOAT, SWIZZLE_RG},
    {D3DFMT_G32R32F, "G32R32F", 8, false, false, false, COLOR_CAPS, GL_RG32F, GL_RG, GL_FLOAT, SWIZZLE_RG},
    {D3DFMT_D16, "D16", 2, false, true, false, FMT_DEPTHSTENCIL | FMT_TEXTURE | FMT_FILTER, GL_DEPTH_COMPONENT16,
     GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, SWIZZLE_NONE},
    {D3DFMT_D24S8, "D24S8", 4, false, true, true, FMT_DEPTHSTENCIL | FMT_TEXTURE | FMT_FILTER, GL_DEPTH24_STENCIL8,
     GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, SWIZZLE_NONE},
    {D3DFMT_D24X8, "D24X8", 4, false, true, false, FMT_DEPTHSTENCIL | FMT_TEXTURE | FMT_FILTER,
     GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, SWIZZLE_NONE},
    {D3DFMT_D32, "D32", 4, false, true, false, FMT_DEPTHSTENCIL | FMT_TEXTURE | FMT_FILTER, GL_DEPTH_COMPONENT32,
     GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, SWIZZLE_NONE},
    {D3DFMT_INDEX16, "INDEX16", 2, false, false, false, FMT_INDEX, 0, 0, GL_UNSIGNED_SHORT, SWIZZLE_NONE},
    {D3DFMT_INDEX32, "INDEX32", 4, false, false, false, FMT_INDEX, 0, 0, GL_UNSIGNED_INT, SWIZZLE_NONE},
    {D3DFMT_VERTEXDATA, "VERTEXDATA", 1, false, false, false, FMT_VERTEXDATA, 0, 0, 0, SWIZZLE_NONE},
};

}  // namespace

const FormatInfo* FindFormat(D3DFORMAT format) {
    for (const FormatInfo& info : kFormats)
        if (info.format == format) return &info;
    // D3DFMT values are sparse, hence the scan instead of an index; callers must be ready for
    // null.
    return nullptr;
}

const char* FormatName(D3DFORMAT format) {
    const FormatInfo* info = FindFormat(format);
    return info ? info->name : "unknown format";
}

uint32_t RowPitch(const FormatInfo& info, uint32_t width) {
    // Rounds up to whole blocks: a DXT1 row 10 pixels wide takes 3 blocks of 8 bytes, 24 in all,
    // and a 1-pixel mip still takes one block.
    if (info.compressed) return ((width + 3) / 4) * info.blockBytes;
    return width * info.blockBytes;
}

// A compressed height of 5 gives 2 block rows, a height of 1 gives 1.
uint32_t RowCount(const FormatInfo& info, uint32_t height) { return info.compressed ? (height + 3) / 4 : height; }

uint32_t FullMipCount(uint32_t width, uint32_t height, uint32_t depth) {
    uint32_t largest = width > height ? width : height;
    if (depth > largest) largest = depth;
    uint32_t levels = 1;
    // The largest side decides: 256x64x1 halves eight times to reach 1, so it has 9 levels. Odd
    // sizes round down, so 5 goes 5, 2, 1 and has 3.
    while (largest > 1) {
        largest >>= 1;
        ++levels;
    }
    return levels;
}

float DepthBiasSteps(uint32_t glInternal) {
    switch (glInternal) {
    case GL_DEPTH_COMPONENT16: return 65535.0f;
    case GL_DEPTH_COMPONENT32: return 4294967295.0f;
    // Each result is 2^bits - 1. D24S8 and D24X8 land here, as does the 0 passed when no depth
    // surface is bound.
    default: return 16777215.0f;
    }
}

}  // namespace Platform::D3D9
