// One GL device (EGL surfaceless, Mesa's software rasteriser) shared by the
// pixel tests; each test starts from a reset device and reads its targets back.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "D3D9TestUtil.h"

namespace D3D9Test {

// The vertex every pixel test draws: position, colour, one texture coordinate.
struct TestVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

class GLDevice : public ::testing::Test {
protected:
    static constexpr UINT WIDTH = 64;
    static constexpr UINT HEIGHT = 64;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    IDirect3DDevice9* Device() const { return s_pDevice; }
    Ref<IDirect3DVertexShader9> CreateVS(const char* hlsl);
    Ref<IDirect3DPixelShader9> CreatePS(const char* hlsl);
    // Binds the shared screen-space vertex shader and the given pixel shader.
    void UseShaders(IDirect3DPixelShader9* pixelShader);
    // Pixel-space projection (Direct3D pixel centres on integers) into c0..c3 of the vertex shader.
    void SetScreenProjection(UINT width, UINT height);
    // Draws the quad (x0,y0)-(x1,y1) in pixels with one colour and texture coordinates.
    void DrawQuad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z = 0.5f, float u0 = 0.0f,
                  float v0 = 0.0f, float u1 = 1.0f, float v1 = 1.0f);
    void DrawVertices(D3DPRIMITIVETYPE type, const TestVertex* vertices, UINT count, UINT primitives);
    // ARGB pixels of a render target, rows from the top.
    std::vector<uint32_t> ReadTarget(IDirect3DSurface9* target);
    std::vector<uint32_t> ReadBackBuffer();
    Ref<IDirect3DSurface9> BackBuffer();
    // A 16 x 16 shadow map (D16 unless asked) of columns of the given depths,
    // drawn with the depth bias given, bound on unit 1 with a pixel shader that
    // compares it with 0.5 (lit white, else black) to draw onto the back
    // buffer; null when it cannot be made.
    Ref<IDirect3DTexture9> BindComparedShadowMap(std::initializer_list<float> columnDepths,
                                                 D3DFORMAT format = D3DFMT_D16, float depthBias = 0.0f);
    // The bound shadow map's comparisons at its texels (point filtering),
    // drawn over the back buffer's top-left 16 x 16 pixels and read back; the
    // map is unbound.
    std::vector<uint32_t> DrawComparedShadowMap();

    static IDirect3D9* s_pD3D;
    static IDirect3DDevice9* s_pDevice;
    static IDirect3DVertexDeclaration9* s_pDecl;
    static IDirect3DVertexShader9* s_pScreenVS;
    static IDirect3DPixelShader9* s_pColorPS;
    static IDirect3DPixelShader9* s_pTexturePS;

    Ref<IDirect3DVertexBuffer9> m_vertices;
    UINT m_uVertexOffset = 0;
    LogCapture m_log;
};

// Channel distance of two ARGB colours (alpha ignored unless asked).
int ColorDistance(uint32_t a, uint32_t b, bool alpha = false);

#define EXPECT_PIXEL(pixels, x, y, expected, tolerance)                                                   \
    EXPECT_LE(::D3D9Test::ColorDistance((pixels)[(y) * GLDevice::WIDTH + (x)], (expected)), (tolerance)) \
        << std::hex << "pixel (" << std::dec << (x) << "," << (y) << ") is 0x" << std::hex                \
        << (pixels)[(y) * GLDevice::WIDTH + (x)] << ", expected 0x" << (expected)

}  // namespace D3D9Test
