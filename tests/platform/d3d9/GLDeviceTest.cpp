// Pixel tests of the GL back end: what is drawn is read back and compared
// with what Direct3D 9 would produce.
#include <gtest/gtest.h>

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include <algorithm>
#include <string>

#include "GLDeviceFixture.h"
#include "platform/d3d9/GLBackend.h"
#include "host/Waits.h"

namespace D3D9Test {
namespace {

// EXPECT_PIXEL ignores alpha, so the alpha of these colours matters only where a test compares
// whole values with EXPECT_EQ.
constexpr uint32_t RED = 0xFFFF0000u, GREEN = 0xFF00FF00u, BLUE = 0xFF0000FFu, BLACK = 0xFF000000u;
constexpr uint32_t WHITE = 0xFFFFFFFFu;

TEST_F(GLDevice, ReportsAnOpenGLAdapter) {
    EXPECT_EQ(D3D9Backend::OpenGL, Device()->GetBackend());
    D3DCAPS9 caps{};
    ASSERT_EQ(D3D_OK, Device()->GetDeviceCaps(&caps));
    EXPECT_EQ(D3DPS_VERSION(3, 0), caps.PixelShaderVersion);
    EXPECT_GE(caps.MaxTextureWidth, 4096u);
    EXPECT_GE(caps.MaxVolumeExtent, 256u);
    // Direct3D 9 allows at most four render targets at once, whatever number the GL driver offers.
    EXPECT_GE(caps.NumSimultaneousRTs, 1u);
    EXPECT_LE(caps.NumSimultaneousRTs, 4u);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(D3D_OK, s_pD3D->GetAdapterIdentifier(0, 0, &id));
    EXPECT_NE(0u, std::strlen(id.Description));
    // Hardware rasterisation unless the renderer is one of Mesa's software rasterisers.
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // The GL string is read from the device's own context, current on this thread. A null string
    // counts as hardware, so the message below guards against printing it.
    const bool software = renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
    // Checked in both directions: the capability must be missing on a software rasteriser and
    // present elsewhere.
    EXPECT_EQ(!software, (caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION) != 0) << (renderer ? renderer : "no renderer");
    // The creator without a back end takes GL when a context can be had.
    Ref<IDirect3D9> any(Direct3DCreate9(D3D_SDK_VERSION));
    ASSERT_TRUE(any);
    EXPECT_EQ(D3D9Backend::OpenGL, any->GetBackend());
}

// The renderer's read-back: the copy, then a lock that must not wait; a lock
// that reports D3DERR_WASSTILLDRAWING is simply tried again later.
TEST_F(GLDevice, ReadBackWithoutWaitingSucceedsOnceTheCopyIsDone) {
    // The colour channels all differ, so a swapped channel order would show in the value read
    // back.
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456u, 1.0f, 0);
    Ref<IDirect3DSurface9> backBuffer = BackBuffer(), copy;
    ASSERT_EQ(D3D_OK, Device()->CreateOffscreenPlainSurface(WIDTH, HEIGHT, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                            copy.Out(), nullptr));
    ASSERT_EQ(D3D_OK, Device()->GetRenderTargetData(backBuffer.Get(), copy.Get()));
    D3DLOCKED_RECT locked{};
    // Starting with the waiting result makes the loop try the lock at least once. The wait limit
    // ends the loop if the copy does not finish.
    HRESULT hr = D3DERR_WASSTILLDRAWING;
    for (CorvaneTest::WaitLimit wait; hr == D3DERR_WASSTILLDRAWING && wait.Waiting("the copy's pixels drawn");)
        hr = copy->LockRect(&locked, nullptr, D3DLOCK_READONLY | D3DLOCK_DONOTWAIT);
    // Fails for a real lock error as well as for a wait that ran out with the surface still busy.
    ASSERT_EQ(D3D_OK, hr);
    // Row 10, column 10, with rows taken as WIDTH pixels apart. The mask drops the byte that the
    // X8 format does not define.
    EXPECT_EQ(0x123456u, static_cast<uint32_t*>(locked.pBits)[WIDTH * 10 + 10] & 0xFFFFFFu);
    copy->UnlockRect();
}

// Four layers of clears, each smaller than the one before, so every region keeps the colour of the
// last clear that was allowed to reach it.
TEST_F(GLDevice, ClearsFillTheViewportTheScissorAndTheRectangles) {
    ASSERT_EQ(D3D_OK, Device()->Clear(0, nullptr, D3DCLEAR_TARGET, RED, 1.0f, 0));
    std::vector<uint32_t> pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 0, 0, RED, 0);
    EXPECT_PIXEL(pixels, 63, 63, RED, 0);

    // Covers x 8 to 23 and y 4 to 11; a clear without rectangles fills only this area.
    D3DVIEWPORT9 viewport{8, 4, 16, 8, 0.0f, 1.0f};
    Device()->SetViewport(&viewport);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, GREEN, 1.0f, 0);
    // The scissor ends before x 12, so together with the viewport it leaves x 8 to 11 for the blue
    // clear.
    RECT scissor{0, 0, 12, 64};
    Device()->SetScissorRect(&scissor);
    Device()->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLUE, 1.0f, 0);
    Device()->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    // Rectangle clears are also cut to the viewport, so the whole target has to be restored before
    // the next one.
    D3DVIEWPORT9 full{0, 0, WIDTH, HEIGHT, 0.0f, 1.0f};
    Device()->SetViewport(&full);
    // Right and bottom edges are exclusive: the first rectangle is the two pixels (40,40) and
    // (41,40). The second reaches past the target and must be cut at x 64.
    RECT rects[2] = {{40, 40, 42, 41}, {60, 0, 70, 2}};
    Device()->Clear(2, rects, D3DCLEAR_TARGET, WHITE, 1.0f, 0);
    pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 7, 4, RED, 0);     // left of the viewport
    EXPECT_PIXEL(pixels, 8, 4, BLUE, 0);    // viewport and scissor
    EXPECT_PIXEL(pixels, 11, 11, BLUE, 0);
    EXPECT_PIXEL(pixels, 12, 4, GREEN, 0);  // viewport only
    EXPECT_PIXEL(pixels, 23, 11, GREEN, 0);
    EXPECT_PIXEL(pixels, 24, 11, RED, 0);
    EXPECT_PIXEL(pixels, 23, 12, RED, 0);
    // Checks the exclusive edges: x 41 is inside, while x 42 and row 41 keep the red of the first
    // clear.
    EXPECT_PIXEL(pixels, 41, 40, WHITE, 0);
    EXPECT_PIXEL(pixels, 42, 40, RED, 0);
    EXPECT_PIXEL(pixels, 41, 41, RED, 0);
    EXPECT_PIXEL(pixels, 63, 1, WHITE, 0);
    EXPECT_PIXEL(pixels, 63, 2, RED, 0);
}

TEST_F(GLDevice, ClearsIgnoreTheColourWriteMask) {
    // GL applies its colour mask to clears while Direct3D does not, so the back end has to lift
    // the mask for the clear. If it did not, green and blue would keep their old values.
    Device()->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 5, 5, 0xFF336699u, 0);
}

// A vertex-coloured triangle through a compiled pair that reads a matrix from
// float registers, a loop count from an integer register and a flag from a
// bool register.
TEST_F(GLDevice, TriangleThroughAShaderPairWithFloatIntAndBoolRegisters) {
    Ref<IDirect3DVertexShader9> vs = CreateVS(R"(
float4x4 projection : register(c0);
float4 scale : register(c4);
int loops : register(i1);
struct VertexIn { float3 position : POSITION; float4 color : COLOR0; };
struct VertexOut { float4 position : POSITION; float4 color : COLOR0; };
VertexOut main(VertexIn input) {
    VertexOut output;
    output.position = mul(projection, float4(input.position, 1.0));
    float4 color = 0;
    for (int i = 0; i < loops; ++i) color += input.color * scale;
    output.color = color;
    return output;
}
)");
    Ref<IDirect3DPixelShader9> ps = CreatePS(R"(
bool invert : register(b2);
float4 tint : register(c7);
float4 main(float4 color : COLOR0) : COLOR0 {
    float4 result = color * tint;
    if (invert) result.rgb = 1.0 - result.rgb;
    return result;
}
)");
    // Stops here when either shader failed, since drawing with a null shader would test the
    // fixed-function path instead.
    ASSERT_TRUE(vs && ps);
    Device()->SetVertexShader(vs.Get());
    Device()->SetPixelShader(ps.Get());
    // A quarter per pass makes the number of loop passes visible as brightness.
    const float scale[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    Device()->SetVertexShaderConstantF(4, scale, 1);
    // An integer register for loops holds the pass count, the start and the step, in that order.
    const int loops[4] = {2, 0, 1, 0};  // two passes of a quarter: half the vertex colour
    Device()->SetVertexShaderConstantI(1, loops, 1);
    // A tint of one changes nothing by itself, but a register c7 that was not uploaded would turn
    // the triangle black or give it another colour.
    const float tint[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    Device()->SetPixelShaderConstantF(7, tint, 1);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // Clockwise on screen, so the default culling keeps it.
    Device()->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    const TestVertex triangle[3] = {{0, 0, 0.5f, 0xFFFF0000u, 0, 0},
                                    {64, 0, 0.5f, 0xFFFF0000u, 0, 0},
                                    {0, 64, 0.5f, 0xFFFF0000u, 0, 0}};
    DrawVertices(D3DPT_TRIANGLELIST, triangle, 3, 1);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    // Red is 255 x 0.25 x 2 = 127.5, which may round to 0x7F or 0x80, hence the tolerance of 1.
    EXPECT_PIXEL(pixels, 4, 4, 0xFF800000u, 1);
    // Beyond the long edge, which runs along x + y = 64, so the clear colour remains.
    EXPECT_PIXEL(pixels, 60, 60, BLACK, 0);

    const BOOL invert = TRUE;
    Device()->SetPixelShaderConstantB(2, &invert, 1);
    // One pass leaves red at 0.25. Inverted, that is 0.75 or 0xBF, and the empty green and blue
    // become 0xFF.
    const int oneLoop[4] = {1, 0, 1, 0};
    Device()->SetVertexShaderConstantI(1, oneLoop, 1);
    // No clear is needed, as the same triangle covers its earlier pixels without blending.
    DrawVertices(D3DPT_TRIANGLELIST, triangle, 3, 1);
    pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 4, 4, 0xFFBFFFFFu, 1);  // 1 - (0.25, 0, 0)
}

TEST_F(GLDevice, VertexColoursKeepTheirChannelOrder) {
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // D3DCOLOR lies in memory as blue, green, red, alpha. Reading it as red first would show
    // 0xFF804020 here, so the colours are chosen to differ in red and blue.
    DrawQuad(0, 0, 32, 32, 0xFF204080u);
    DrawQuad(32, 0, 64, 32, 0xFFC08010u);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 10, 10, 0xFF204080u, 1);
    EXPECT_PIXEL(pixels, 40, 10, 0xFFC08010u, 1);
    EXPECT_PIXEL(pixels, 40, 40, BLACK, 0);
}

// 4x4 blocks of the compressed formats, built by hand: colour 0 red, colour 1
// blue, every texel index 0 (DXT1) or 1 (DXT5 colour, alpha index 0).
void FillDXT1(uint8_t* block) {
    const uint8_t data[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(block, data, 8);
}
void FillDXT5(uint8_t* block) {
    const uint8_t data[16] = {0x80, 0x40, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0x55, 0x55};
    std::memcpy(block, data, 16);
}

TEST_F(GLDevice, TexturedQuadsInBgraDxt1AndDxt5) {
    struct Case {
        D3DFORMAT format;
        uint32_t expected;  // ARGB of the texel at (0, 0)
    } cases[] = {{D3DFMT_A8R8G8B8, 0xFF10C040u}, {D3DFMT_DXT1, RED}, {D3DFMT_DXT5, BLUE}};
    // The fixture binds the colour shader, which has to be replaced before a texture can show.
    UseShaders(s_pTexturePS);
    for (const Case& c : cases) {
        Ref<IDirect3DTexture9> texture;
        // Eight by eight texels in a single level: four compressed blocks, or 64 plain pixels.
        ASSERT_EQ(D3D_OK, Device()->CreateTexture(8, 8, 1, 0, c.format, D3DPOOL_MANAGED, texture.Out(), nullptr));
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
        auto* bytes = static_cast<uint8_t*>(locked.pBits);
        if (c.format == D3DFMT_A8R8G8B8) {
            // The left four columns get the expected colour and the right four a dark blue, so
            // that the plain format also shows that columns keep their order.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    reinterpret_cast<uint32_t*>(bytes + y * locked.Pitch)[x] = x < 4 ? c.expected : 0xFF000080u;
        } else {
            // For compressed formats the pitch is the size of a row of blocks. Block 3 therefore
            // starts one pitch plus one block in, at Pitch + 8 for DXT1 and Pitch + 16 for DXT5.
            for (int block = 0; block < 4; ++block) {
                uint8_t* at = bytes + (block / 2) * locked.Pitch + (block % 2) * (c.format == D3DFMT_DXT1 ? 8 : 16);
                if (c.format == D3DFMT_DXT1) FillDXT1(at);
                else FillDXT5(at);
            }
        }
        ASSERT_EQ(D3D_OK, texture->UnlockRect(0));
        Device()->SetTexture(0, texture.Get());
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        // Eight texels over 32 pixels make each texel 4 pixels wide, so pixel 2 shows texel 0 and
        // pixel 30 texel 7.
        DrawQuad(0, 0, 32, 32, WHITE);
        std::vector<uint32_t> pixels = ReadBackBuffer();
        EXPECT_PIXEL(pixels, 2, 2, c.expected, 2) << "format " << DWORD(c.format);
        EXPECT_PIXEL(pixels, 40, 40, BLACK, 0);
        if (c.format == D3DFMT_A8R8G8B8) {
            EXPECT_PIXEL(pixels, 30, 2, 0xFF000080u, 1);
        }
        // The level reads back as it was written.
        ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY));
        // The bytes checked are not zero in the source blocks, so a level that came back empty
        // would fail.
        if (c.format == D3DFMT_DXT1) EXPECT_EQ(0xF8, static_cast<uint8_t*>(locked.pBits)[1]);
        else if (c.format == D3DFMT_DXT5) EXPECT_EQ(0x55, static_cast<uint8_t*>(locked.pBits)[15]);
        else EXPECT_EQ(c.expected, static_cast<uint32_t*>(locked.pBits)[0]);
        texture->UnlockRect(0);
        // Unbound before the reference at the top of the loop goes out of scope.
        Device()->SetTexture(0, nullptr);
    }
}

// Block-compressed textures stored decoded (as the software rasteriser gets
// them) are sampled as the blocks themselves: every colour mode of DXT1 (four
// colours; three and transparent black) and both alpha modes of DXT5, over
// every level of a mipmapped texture, magnified, minified and between levels,
// blended by their alpha over black.
TEST_F(GLDevice, CompressedTexturesStoredDecodedSampleAsTheirBlocks) {
    using Storage = Platform::D3D9::GLBackend::CompressedStorage;
    constexpr UINT SIZE = 32, LEVELS = 6;
    // Draws the same random texture twice, once per storage, and compares the two pictures instead
    // of fixed colours. Both sides must therefore use the same bytes, states and quads.
    UseShaders(s_pTexturePS);
    for (D3DFORMAT format : {D3DFMT_DXT1, D3DFMT_DXT5}) {
        const UINT blockBytes = format == D3DFMT_DXT1 ? 8 : 16;
        std::vector<uint32_t> pictures[2];
        const Storage storages[2] = {Storage::Blocks, Storage::Decoded};
        for (int side = 0; side < 2; ++side) {
            // The setting is applied before the texture is created, so that the new texture takes
            // its storage from it.
            Platform::D3D9::GLBackend::SetCompressedStorage(storages[side]);
            // The counter is shared by all textures, so only its growth during this upload is
            // compared.
            const uint64_t decodedBefore = Platform::D3D9::GLBackend::GetDecodedUploads();
            Ref<IDirect3DTexture9> texture;
            ASSERT_EQ(D3D_OK, Device()->CreateTexture(SIZE, SIZE, LEVELS, 0, format, D3DPOOL_MANAGED, texture.Out(),
                                                      nullptr));
            // Starting each side from the same seed gives both textures identical blocks.
            uint32_t seed = 12345;
            // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere;
            // bits 16 to 23 become the next byte.
            auto next = [&seed]() { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
            for (UINT level = 0; level < LEVELS; ++level) {
                D3DLOCKED_RECT locked{};
                ASSERT_EQ(D3D_OK, texture->LockRect(level, &locked, nullptr, 0));
                // The levels are 32, 16, 8, 4, 2 and 1 texels wide, giving 8, 4, 2, 1, 1 and 1
                // blocks a side. The maximum of 1 is needed because 2 / 4 and 1 / 4 are zero, yet
                // such levels still occupy a whole block.
                const UINT blocks = std::max(1u, (SIZE >> level) / 4);
                for (UINT by = 0; by < blocks; ++by)
                    for (UINT bx = 0; bx < blocks; ++bx) {
                        uint8_t* block = static_cast<uint8_t*>(locked.pBits) + by * locked.Pitch + bx * blockBytes;
                        for (UINT i = 0; i < blockBytes; ++i) block[i] = next();
                        // Half the blocks in each mode: the first end value above the second or not.
                        uint8_t* colour = block + blockBytes - 8;
                        // A chequerboard of the two modes, so neighbouring blocks differ in mode.
                        const bool above = ((bx + by) & 1) != 0;
                        // Bytes 1 and 3 are the high bytes of the two 16-bit end colours, so
                        // swapping them orders the colours. When they are equal the swap changes
                        // nothing and the low bytes decide.
                        if ((colour[1] > colour[3]) != above) std::swap(colour[1], colour[3]);
                        // The two alpha end values are single bytes. The first above the second
                        // selects eight interpolated alphas, otherwise there are six plus fully
                        // transparent and fully opaque.
                        if (format == D3DFMT_DXT5 && (block[0] > block[1]) != above) std::swap(block[0], block[1]);
                    }
                ASSERT_EQ(D3D_OK, texture->UnlockRect(level));
            }
            // One decoded upload per level on the decoded side and none on the other, which proves
            // that the two sides really took different paths.
            EXPECT_EQ(Platform::D3D9::GLBackend::GetDecodedUploads() - decodedBefore, side == 1 ? LEVELS : 0u);
            Device()->SetTexture(0, texture.Get());
            // Linear for all three filters, so sampling also blends between neighbouring levels.
            for (DWORD state : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER})
                Device()->SetSamplerState(0, D3DSAMPLERSTATETYPE(state), D3DTEXF_LINEAR);
            // The back buffer stores no alpha, so blending over black is what turns a wrong alpha
            // into a wrong colour.
            Device()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            Device()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            Device()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
            DrawQuad(0, 0, 32, 32, WHITE, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f);    // two pixels a texel
            DrawQuad(32, 0, 48, 16, WHITE);                                  // level 1
            DrawQuad(48, 0, 52, 4, WHITE);                                   // level 3
            // 32 texels on 24 pixels are 1.33 texels a pixel, a level of about 0.4, so levels 0
            // and 1 both contribute.
            DrawQuad(0, 32, 24, 56, WHITE);                                  // between levels 0 and 1
            // Four repeats put 128 texels on 32 pixels, which is 4 texels a pixel and so level 2.
            DrawQuad(32, 32, 64, 64, WHITE, 0.5f, 0.0f, 0.0f, 4.0f, 4.0f);  // level 3, repeated
            pictures[side] = ReadBackBuffer();
            Device()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            Device()->SetTexture(0, nullptr);
            // The blocks read back as they were written.
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY));
            // Restarting the seed regenerates the bytes of the first block for the comparison.
            seed = 12345;
            uint8_t first[16];
            for (UINT i = 0; i < blockBytes; ++i) first[i] = next();
            // Byte 2 is compared because the swaps above touch only bytes 1 and 3 in DXT1, and 0,
            // 1, 9 and 11 in DXT5.
            EXPECT_EQ(first[2], static_cast<uint8_t*>(locked.pBits)[2]) << "format " << DWORD(format);
            texture->UnlockRect(0);
        }
        // The choice is global to the back end and would otherwise affect the textures of later
        // tests.
        Platform::D3D9::GLBackend::SetCompressedStorage(Storage::Automatic);
        int worst = 0, differing = 0, lit = 0;
        for (size_t i = 0; i < pictures[0].size(); ++i) {
            // Alpha is left out of the distance; the blending above has already carried it into
            // the colours.
            const int distance = ColorDistance(pictures[0][i], pictures[1][i]);
            worst = std::max(worst, distance);
            differing += distance > 0;
            lit += (pictures[0][i] & 0xFFFFFFu) != 0;
        }
        // Two black pictures would agree as well, so more than half of the pixels must show
        // something before the agreement counts.
        EXPECT_GT(lit, int(pictures[0].size() / 2)) << "format " << DWORD(format);
        // A small difference is allowed, since decoding in advance and decoding while sampling may
        // round differently.
        EXPECT_LE(worst, 2) << "format " << DWORD(format) << ": " << differing << " pixels differ";
    }
}

// Direct3D 9's pixel centres: a W x H texture on a quad from (-0.5,-0.5) to
// (W-0.5, H-0.5) puts every texel on exactly one pixel, even with bilinear filtering.
TEST_F(GLDevice, ScreenSpaceSamplingFollowsTheHalfPixelRule) {
    constexpr UINT SIZE = 16;
    Ref<IDirect3DTexture9> texture;
    ASSERT_EQ(D3D_OK, Device()->CreateTexture(SIZE, SIZE, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.Out(),
                                              nullptr));
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
    // Gradients and a checker: half a pixel off would blend 32 levels of blue into every pixel.
    auto texel = [](UINT x, UINT y) { return 0xFF000000u | ((x * 15) << 16) | ((y * 15) << 8) | (((x + y) & 1) * 64); };
    // Rows are addressed through the pitch. The largest gradient value is 15 x 15 = 225, so no
    // channel spills into the next.
    for (UINT y = 0; y < SIZE; ++y)
        for (UINT x = 0; x < SIZE; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = texel(x, y);
    texture->UnlockRect(0);
    UseShaders(s_pTexturePS);
    Device()->SetTexture(0, texture.Get());
    // With point filtering a shift of less than half a pixel would stay hidden; linear filtering
    // turns it into a blended colour.
    Device()->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Device()->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // Clamping keeps the first and last texels from blending with the opposite edge.
    Device()->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    Device()->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // The quad spans x 7.5 to 23.5. Pixel 8 lies half a pixel inside it, which is u = 0.5 / 16,
    // the exact centre of texel 0.
    DrawQuad(8 - 0.5f, 4 - 0.5f, 8 + SIZE - 0.5f, 4 + SIZE - 0.5f, WHITE);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    // Counted instead of reported one by one, so that a shift gives one failure and not up to 256.
    int mismatches = 0;
    for (UINT y = 0; y < SIZE; ++y)
        for (UINT x = 0; x < SIZE; ++x)
            if (ColorDistance(pixels[(4 + y) * WIDTH + 8 + x], texel(x, y)) > 1) ++mismatches;
    EXPECT_EQ(0, mismatches);
    // The pixels just left of, right of and above the quad stay black, so it covers no extra
    // column or row there.
    EXPECT_PIXEL(pixels, 7, 4, BLACK, 0);
    EXPECT_PIXEL(pixels, 8 + SIZE, 4, BLACK, 0);
    EXPECT_PIXEL(pixels, 8, 3, BLACK, 0);
}

TEST_F(GLDevice, RenderTargetIsDrawnIntoThenSampledAndCopied) {
    Ref<IDirect3DTexture9> target, copy;
    ASSERT_EQ(D3D_OK, Device()->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                              target.Out(), nullptr));
    ASSERT_EQ(D3D_OK, Device()->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                              copy.Out(), nullptr));
    Ref<IDirect3DSurface9> level, copyLevel;
    target->GetSurfaceLevel(0, level.Out());
    copy->GetSurfaceLevel(0, copyLevel.Out());
    ASSERT_EQ(D3D_OK, Device()->SetRenderTarget(0, level.Get()));
    // The shared vertex shader works in pixels, so its projection has to follow the size of the
    // bound target.
    SetScreenProjection(32, 32);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLUE, 1.0f, 0);
    DrawQuad(0, 0, 16, 32, RED);  // left half red, in the target's own rows
    std::vector<uint32_t> texels = ReadTarget(level.Get());
    // Both texels lie in the first row, at its left and right ends; the OR takes alpha out of the
    // comparison.
    EXPECT_EQ(RED, texels[0] | 0xFF000000u);
    EXPECT_EQ(BLUE, texels[31] | 0xFF000000u);

    // Sampled onto the back buffer: no flip anywhere.
    Ref<IDirect3DSurface9> backBuffer = BackBuffer();
    // The texture must stop being the render target before it can be sampled.
    ASSERT_EQ(D3D_OK, Device()->SetRenderTarget(0, backBuffer.Get()));
    SetScreenProjection(WIDTH, HEIGHT);
    UseShaders(s_pTexturePS);
    Device()->SetTexture(0, target.Get());
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // The 32 texel row is stretched over 64 pixels, so the red half ends at x 32. The height stays
    // 32, one row a texel, and leaves row 40 black.
    DrawQuad(-0.5f, -0.5f, 63.5f, 31.5f, WHITE);
    Device()->SetTexture(0, nullptr);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 2, 2, RED, 0);
    EXPECT_PIXEL(pixels, 60, 2, BLUE, 0);
    EXPECT_PIXEL(pixels, 2, 40, BLACK, 0);

    // StretchRect halves the target; the copy keeps the halves.
    ASSERT_EQ(D3D_OK, Device()->EndScene());
    // This copy runs outside a scene and the one with rectangles below inside, so both situations
    // are covered.
    ASSERT_EQ(D3D_OK, Device()->StretchRect(level.Get(), nullptr, copyLevel.Get(), nullptr, D3DTEXF_LINEAR));
    ASSERT_EQ(D3D_OK, Device()->BeginScene());
    std::vector<uint32_t> copied = ReadTarget(copyLevel.Get());
    // In row 3 of the 16 texel copy, red should fill columns 0 to 7 and blue 8 to 15; both samples
    // keep away from the filtered border between them.
    EXPECT_EQ(RED, copied[16 * 3 + 2] | 0xFF000000u);
    EXPECT_EQ(BLUE, copied[16 * 3 + 13] | 0xFF000000u);
    // Takes a square from the blue half and shrinks it over the copy's top-left corner, where
    // texel 0 was red before.
    RECT from{16, 0, 32, 16}, to{0, 0, 8, 8};
    ASSERT_EQ(D3D_OK, Device()->StretchRect(level.Get(), &from, copyLevel.Get(), &to, D3DTEXF_POINT));
    copied = ReadTarget(copyLevel.Get());
    EXPECT_EQ(BLUE, copied[0] | 0xFF000000u);
}

// Copies ignore the scissor rectangle, also the one a clear of rectangles or
// the scissor state leaves behind in GL.
TEST_F(GLDevice, StretchRectIgnoresScissorsOfClearsAndStates) {
    Ref<IDirect3DSurface9> target;
    ASSERT_EQ(D3D_OK, Device()->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                   target.Out(), nullptr));
    Ref<IDirect3DSurface9> backBuffer = BackBuffer();
    // Used both as the clear rectangle and as the scissor rectangle, so either one left active
    // would cut the copy to these 8 x 8 pixels.
    const RECT corner{0, 0, 8, 8};
    // False comes first, so the clears of both rounds run with the scissor test still off.
    for (bool scissorState : {false, true}) {
        Device()->SetRenderTarget(0, target.Get());
        // Green marks texels that the copy did not reach: a clipped copy would leave it at (40,40)
        // and (63,63).
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, GREEN, 1.0f, 0);
        Device()->SetRenderTarget(0, backBuffer.Get());
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, RED, 1.0f, 0);
        // This small clear comes last, so its rectangle is the most recent one when the copy
        // starts.
        Device()->Clear(1, &corner, D3DCLEAR_TARGET, BLUE, 1.0f, 0);
        Device()->SetScissorRect(&corner);
        Device()->SetRenderState(D3DRS_SCISSORTESTENABLE, scissorState ? TRUE : FALSE);
        // Render states are handed to GL by a draw, so without this one the enabled scissor would
        // not be in effect during the copy.
        if (scissorState) DrawQuad(0, 0, 4, 4, BLUE);  // the scissor state reaches GL
        ASSERT_EQ(D3D_OK, Device()->StretchRect(backBuffer.Get(), nullptr, target.Get(), nullptr, D3DTEXF_NONE));
        std::vector<uint32_t> copied = ReadTarget(target.Get());
        EXPECT_PIXEL(copied, 2, 2, BLUE, 0) << "scissor state " << scissorState;
        EXPECT_PIXEL(copied, 40, 40, RED, 0) << "scissor state " << scissorState;
        EXPECT_PIXEL(copied, 63, 63, RED, 0) << "scissor state " << scissorState;
    }
    Device()->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
}

// A whole texture copied from a surface without alpha holds alpha 1 in every
// texel and is stored without alpha, so the copy is one of a single storage;
// anything else written into it puts the alpha back, its texels kept. Each
// case copies into a texture whose texels had alpha 0x80, then samples it
// through a unit bound before the copy, then clears its corner with alpha 0x40.
TEST_F(GLDevice, WholeCopiesFromSurfacesWithoutAlphaKeepEveryTexel) {
    using Platform::D3D9::GLBackend;
    // An alpha other than 0 and 1 shows whether it was kept, replaced by one or lost.
    constexpr uint32_t HALF_RED = 0x80FF0000u, QUARTER_BLUE = 0x400000FFu;
    Ref<IDirect3DTexture9> withAlpha;
    ASSERT_EQ(D3D_OK, Device()->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                              D3DPOOL_DEFAULT, withAlpha.Out(), nullptr));
    Ref<IDirect3DSurface9> withAlphaLevel;
    withAlpha->GetSurfaceLevel(0, withAlphaLevel.Out());
    Ref<IDirect3DSurface9> backBuffer = BackBuffer();
    const RECT whole{0, 0, LONG(WIDTH), LONG(HEIGHT)}, part{0, 0, LONG(WIDTH), LONG(HEIGHT / 2)};
    struct Case {
        const char* name;
        bool fromBackBuffer;  // else from a texture with alpha 0x80
        const RECT* rect;
        // Compared with the growth of the back end's counter of opaque copies.
        bool oneStorage;  // the copy is one of the same storage
        uint32_t copied;  // the texel at (40, 10) after the copy
        uint32_t below;   // the texel at (40, 50): copied only by whole copies
    };
    // The part case covers rows 0 to 31, so row 50 keeps the old 0x80FF0000. The last case has
    // real alpha in its source and must carry 0x80 across, which rules out storage without alpha.
    const Case cases[] = {
        {"whole, without alpha", true, &whole, true, GREEN, GREEN},
        {"whole by null rectangles, without alpha", true, nullptr, true, GREEN, GREEN},
        {"part, without alpha", true, &part, false, GREEN, HALF_RED},
        {"whole, with alpha", false, &whole, false, 0x8000FF00u, 0x8000FF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IDirect3DTexture9> texture;
        // A new texture for each case, so that a storage changed by the previous case does not
        // carry over.
        ASSERT_EQ(D3D_OK, Device()->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                  D3DPOOL_DEFAULT, texture.Out(), nullptr));
        Ref<IDirect3DSurface9> level;
        texture->GetSurfaceLevel(0, level.Out());
        Device()->SetRenderTarget(0, level.Get());
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, HALF_RED, 1.0f, 0);
        Device()->SetRenderTarget(0, withAlphaLevel.Get());
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0x8000FF00u, 1.0f, 0);
        Device()->SetRenderTarget(0, backBuffer.Get());
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, GREEN, 1.0f, 0);
        // Bound before its storage changes.
        UseShaders(s_pTexturePS);
        // The one-pixel draw makes the binding reach GL. If the copy then replaces the texture's
        // storage, this unit must follow to the new one.
        Device()->SetTexture(0, texture.Get());
        DrawQuad(0, 0, 1, 1, WHITE);

        // The counter runs on across cases, so its value before the copy is subtracted.
        const uint64_t before = GLBackend::GetOpaqueCopies();
        IDirect3DSurface9* source = c.fromBackBuffer ? backBuffer.Get() : withAlphaLevel.Get();
        // The same rectangle serves as source and destination, so nothing is scaled; null means
        // the whole surface on both sides.
        ASSERT_EQ(D3D_OK, Device()->StretchRect(source, c.rect, level.Get(), c.rect, D3DTEXF_NONE));
        EXPECT_EQ(c.oneStorage ? 1u : 0u, GLBackend::GetOpaqueCopies() - before);
        std::vector<uint32_t> texels = ReadTarget(level.Get());
        // Whole values are compared here, alpha included: copying from the back buffer must give
        // alpha 0xFF, not its cleared or former value.
        EXPECT_EQ(c.copied, texels[10 * WIDTH + 40]) << std::hex << texels[10 * WIDTH + 40];
        EXPECT_EQ(c.below, texels[50 * WIDTH + 40]) << std::hex << texels[50 * WIDTH + 40];

        // Sampled through the unit bound before the copy.
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        // One texel a pixel, so the same coordinates can be checked as in the texture itself.
        DrawQuad(-0.5f, -0.5f, 63.5f, 63.5f, WHITE);
        std::vector<uint32_t> pixels = ReadBackBuffer();
        // Only colour is compared, as the back buffer has no alpha to show.
        EXPECT_PIXEL(pixels, 40, 10, c.copied, 1);
        EXPECT_PIXEL(pixels, 40, 50, c.below, 1);
        Device()->SetTexture(0, nullptr);

        // Drawn into as a target: the texels and their alpha stay where nothing is drawn.
        Device()->SetRenderTarget(0, level.Get());
        const RECT corner{0, 0, 8, 8};
        // Writing alpha 0x40 cannot be held by storage without alpha, so this forces it back. The
        // three checks below show that the corner took the new alpha and the rest kept its own.
        Device()->Clear(1, &corner, D3DCLEAR_TARGET, QUARTER_BLUE, 1.0f, 0);
        Device()->SetRenderTarget(0, backBuffer.Get());
        texels = ReadTarget(level.Get());
        EXPECT_EQ(QUARTER_BLUE, texels[2 * WIDTH + 2]) << std::hex << texels[2 * WIDTH + 2];
        EXPECT_EQ(c.copied, texels[10 * WIDTH + 40]) << std::hex << texels[10 * WIDTH + 40];
        EXPECT_EQ(c.below, texels[50 * WIDTH + 40]) << std::hex << texels[50 * WIDTH + 40];
    }
}

TEST_F(GLDevice, MultisampledBackBufferResolvesIntoATexture) {
    DWORD quality = 0;
    // Skips before anything is changed, so the fixture's tear-down finds its usual state.
    if (s_pD3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE, D3DMULTISAMPLE_4_SAMPLES,
                                           &quality) != D3D_OK)
        GTEST_SKIP() << "no 4x multisampling";
    // A reset needs the scene closed and the default-pool vertex buffer released.
    Device()->EndScene();
    m_vertices.Reset();
    D3DPRESENT_PARAMETERS params = OffscreenParameters(WIDTH, HEIGHT);
    params.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    ASSERT_EQ(D3D_OK, Device()->Reset(&params));
    // The reset has undone the fixture's set-up, so the buffer, bindings, cull mode, shaders and
    // projection are made again in the same way.
    ASSERT_EQ(D3D_OK, Device()->CreateVertexBuffer(4096 * sizeof(TestVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                   0, D3DPOOL_DEFAULT, m_vertices.Out(), nullptr));
    Device()->SetVertexDeclaration(s_pDecl);
    Device()->SetStreamSource(0, m_vertices.Get(), 0, sizeof(TestVertex));
    Device()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    UseShaders(s_pColorPS);
    SetScreenProjection(WIDTH, HEIGHT);
    // TearDown ends the scene, so one has to be open again.
    Device()->BeginScene();
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    DrawQuad(0, 0, 32, 64, GREEN);
    Ref<IDirect3DTexture9> resolved;
    ASSERT_EQ(D3D_OK, Device()->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                              resolved.Out(), nullptr));
    Ref<IDirect3DSurface9> level;
    resolved->GetSurfaceLevel(0, level.Out());
    Ref<IDirect3DSurface9> backBuffer = BackBuffer();
    // One call resolves the four samples and halves the size from 64 to 32.
    ASSERT_EQ(D3D_OK, Device()->StretchRect(backBuffer.Get(), nullptr, level.Get(), nullptr, D3DTEXF_LINEAR));
    std::vector<uint32_t> texels = ReadTarget(level.Get());
    // The green half ends at column 16 of the copy; columns 4 and 28 are far from the edge that
    // resolving and filtering may blend.
    EXPECT_EQ(GREEN, texels[32 * 10 + 4] | 0xFF000000u);
    EXPECT_EQ(BLACK, texels[32 * 10 + 28] | 0xFF000000u);
}

// A D16 shadow map written through depth testing and read with comparison:
// depths 0.2, 0.4, 0.6, 0.8 against 0.5 give 0, 0, 1, 1.
TEST_F(GLDevice, HardwareShadowMapComparesDepths) {
    // Four depths over 16 texels make columns of 4, so x 1, 5, 9 and 14 each fall into a different
    // one.
    Ref<IDirect3DTexture9> shadowMap = BindComparedShadowMap({0.2f, 0.4f, 0.6f, 0.8f});
    ASSERT_TRUE(shadowMap);
    std::vector<uint32_t> pixels = DrawComparedShadowMap();
    EXPECT_PIXEL(pixels, 1, 8, BLACK, 0);
    EXPECT_PIXEL(pixels, 5, 8, BLACK, 0);
    EXPECT_PIXEL(pixels, 9, 8, WHITE, 0);
    EXPECT_PIXEL(pixels, 14, 8, WHITE, 0);
}

// A shadow map all in shadow (depth 0.2 against 0.5), read from u -1 to 2:
// inside black; outside, the border's depth is compared (white lit, black in
// shadow), wrapping reads the map.
TEST_F(GLDevice, ShadowMapReadOutsideItsAreaComparesTheBorder) {
    Ref<IDirect3DTexture9> shadowMap = BindComparedShadowMap({0.2f});
    ASSERT_TRUE(shadowMap);
    // Point filtering keeps map texels and border from being blended at the edges of the map.
    Device()->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    Device()->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    struct Case {
        DWORD address, border;
        D3DCOLOR outside;
    } cases[] = {{D3DTADDRESS_BORDER, 0xFFFFFFFFu, WHITE},
                 {D3DTADDRESS_WRAP, 0xFFFFFFFFu, BLACK},
                 {D3DTADDRESS_BORDER, 0, BLACK},
                 {D3DTADDRESS_BORDER, 0xFFFFFFFFu, WHITE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.address << " border " << std::hex << c.border);
        // For a depth comparison the border acts as a depth: white is 1.0 and passes against 0.5,
        // zero fails.
        Device()->SetSamplerState(1, D3DSAMP_BORDERCOLOR, c.border);
        Device()->SetSamplerState(1, D3DSAMP_ADDRESSU, c.address);
        Device()->SetSamplerState(1, D3DSAMP_ADDRESSV, c.address);
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, RED, 1.0f, 0);
        // The 48 pixels span u -1 to 2, 16 for each unit. Pixel 4 is at about u -0.72, pixel 24 at
        // 0.53 and pixel 44 at 1.78: left of, inside and right of the map.
        DrawQuad(-0.5f, -0.5f, 47.5f, 15.5f, WHITE, 0.5f, -1.0f, 0.0f, 2.0f, 1.0f);
        std::vector<uint32_t> pixels = ReadBackBuffer();
        EXPECT_PIXEL(pixels, 4, 8, c.outside, 0);
        EXPECT_PIXEL(pixels, 24, 8, BLACK, 0);
        EXPECT_PIXEL(pixels, 44, 8, c.outside, 0);
    }
    Device()->SetTexture(1, nullptr);
}

// A shadow map read with comparison and linear filtering, magnified four
// times: blended across the edge between depths 0.4 and 0.6 (compared with
// 0.5) when filtered linearly, only black or white when the nearest texel is
// compared; Automatic compares the nearest on Mesa's software rasteriser.
TEST_F(GLDevice, ShadowMapFilteringChoosesBlendedOrNearestComparisons) {
    using Platform::D3D9::GLBackend;
    // Two depths split the map in the middle: texels 0 to 7 hold 0.4 and fail, 8 to 15 hold 0.6
    // and pass.
    Ref<IDirect3DTexture9> shadowMap = BindComparedShadowMap({0.4f, 0.6f});
    ASSERT_TRUE(shadowMap);
    Device()->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Device()->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // Clamped, so that the only change between lit and shadow is the one in the middle.
    Device()->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    Device()->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const bool software = renderer && std::string(renderer).find("llvmpipe") != std::string::npos;
    struct Case {
        GLBackend::ShadowFiltering filtering;
        bool blended;
    } cases[] = {{GLBackend::ShadowFiltering::Linear, true},
                 {GLBackend::ShadowFiltering::Nearest, false},
                 {GLBackend::ShadowFiltering::Automatic, !software},
                 {GLBackend::ShadowFiltering::Linear, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.filtering));
        GLBackend::SetShadowFiltering(c.filtering);
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, RED, 1.0f, 0);
        // Each texel covers 4 pixels, which puts the step between pixels 31 and 32. Blended
        // comparisons spread it over pixels 30 to 33, about 1/8, 3/8, 5/8 and 7/8 lit.
        DrawQuad(-0.5f, -0.5f, 63.5f, 63.5f, WHITE);
        std::vector<uint32_t> pixels = ReadBackBuffer();
        int grey = 0;
        // One row is enough, as the map only varies in x.
        for (UINT x = 0; x < WIDTH; ++x) {
            // Green equals the lit value for shader output, while the red background has none. The
            // limits leave out pixels that are black or white but for rounding.
            const uint32_t green = (pixels[32 * WIDTH + x] >> 8) & 0xFF;
            if (green > 8 && green < 247) ++grey;
        }
        EXPECT_EQ(c.blended, grey > 0) << grey << " grey pixels";
        // The centres of both halves are plain in either mode.
        EXPECT_PIXEL(pixels, 8, 32, BLACK, 0);
        EXPECT_PIXEL(pixels, 56, 32, WHITE, 0);
        if (!c.blended) {
            // With nearest comparisons the step must lie exactly between these two pixels.
            EXPECT_PIXEL(pixels, 31, 32, BLACK, 0);
            EXPECT_PIXEL(pixels, 32, 32, WHITE, 0);
        }
    }
    // The filtering choice is global to the back end, so it is put back for later tests.
    GLBackend::SetShadowFiltering(GLBackend::ShadowFiltering::Automatic);
    Device()->SetTexture(1, nullptr);
}

// Depth maps of each format drawn with a depth bias of 0.1, in columns from
// depth 0.45 down to 0.18, and compared with 0.5: the bias moves the depth as
// far in every format (the columns lit and in shadow are the same; the first
// lit, the last in shadow).
TEST_F(GLDevice, DepthBiasMovesTheSameDepthInEveryFormat) {
    struct Case {
        D3DFORMAT format;
        GLint bits;
    } cases[] = {{D3DFMT_D16, 16}, {D3DFMT_D24X8, 24}, {D3DFMT_D24S8, 24}, {D3DFMT_D32, 32}};
    // The pattern of the first format, which the others are compared with.
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        // Eight depths give columns of 2 texels. A full shift of 0.1 would move 0.41 to 0.51,
        // which is lit, and 0.38 to 0.48, which is not. A bias counted in the wrong steps would
        // move the change to another column.
        Ref<IDirect3DTexture9> depthMap =
            BindComparedShadowMap({0.45f, 0.41f, 0.38f, 0.34f, 0.31f, 0.28f, 0.25f, 0.18f}, c.format, 0.1f);
        ASSERT_TRUE(depthMap);
        // The driver keeps the bits asked for, whose steps the bias counts.
        const Platform::D3D9::TextureCore* core = Platform::D3D9::GetTextureCore(depthMap.Get());
        ASSERT_NE(nullptr, core);
        GLint bits = 0;
        // Asked of GL itself, because a driver may choose another depth size than the one
        // requested.
        glGetTextureLevelParameteriv(core->uGLName, 0, GL_TEXTURE_DEPTH_SIZE, &bits);
        EXPECT_EQ(c.bits, bits);
        std::vector<uint32_t> pixels = DrawComparedShadowMap();
        // Lit (L) or in shadow (s), a column each.
        std::string columns;
        // Samples x 1, 3 and so on up to 15, the second texel of each column, and writes one
        // letter for each.
        for (UINT x = 1; x < 16; x += 2) columns += pixels[8 * WIDTH + x] == WHITE ? 'L' : 's';
        // Both ends are fixed so that a bias of nothing, or one far too large, cannot pass by
        // being equal in all formats.
        EXPECT_EQ('L', columns.front()) << columns;
        EXPECT_EQ('s', columns.back()) << columns;
        // On the first pass the pattern is stored and then compared with itself.
        if (first.empty()) first = columns;
        EXPECT_EQ(first, columns);
    }
}

TEST_F(GLDevice, CubeAndVolumeLookups) {
    // A colour of its own for each face, in the order of D3DCUBEMAP_FACES: +X, -X, +Y, -Y, +Z, -Z.
    const uint32_t faceColors[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
    Ref<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(D3D_OK, Device()->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, cube.Out(), nullptr));
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(D3D_OK, cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, 0));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
                    faceColors[face];
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    Ref<IDirect3DPixelShader9> cubePS = CreatePS(R"(
samplerCUBE environment : register(s0);
float4 direction : register(c0);
float4 main() : COLOR0 { return texCUBE(environment, direction.xyz); }
)");
    ASSERT_TRUE(cubePS);
    UseShaders(cubePS.Get());
    Device()->SetTexture(0, cube.Get());
    // The component of length 1 selects the face. The small other components differ, so the lookup
    // is neither at the face's centre nor near an edge.
    const float directions[6][4] = {{1, 0.1f, 0.2f, 0}, {-1, 0.2f, 0.1f, 0}, {0.1f, 1, 0.2f, 0},
                                    {0.2f, -1, 0.1f, 0}, {0.1f, 0.2f, 1, 0}, {0.2f, 0.1f, -1, 0}};
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // The constant changes between draws of the same shader, so each draw must use the value set
    // just before it.
    for (int face = 0; face < 6; ++face) {
        Device()->SetPixelShaderConstantF(0, directions[face], 1);
        DrawQuad(float(face * 8), 0, float(face * 8 + 8), 8, WHITE);
    }
    // The cube is taken off unit 0 before the volume test, which uses unit 2.
    Device()->SetTexture(0, nullptr);

    // Dark colours, different from the faces above, one for each depth slice.
    const uint32_t sliceColors[4] = {0xFF400000u, 0xFF004000u, 0xFF000040u, 0xFF404040u};
    Ref<IDirect3DVolumeTexture9> volume;
    ASSERT_EQ(D3D_OK, Device()->CreateVolumeTexture(2, 2, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, volume.Out(),
                                                    nullptr));
    D3DLOCKED_BOX box{};
    ASSERT_EQ(D3D_OK, volume->LockBox(0, &box, nullptr, 0));
    // A slice starts SlicePitch bytes after the one before and a row RowPitch bytes after its
    // predecessor; either may be more than the texels need.
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.pBits) + z * box.SlicePitch +
                                            y * box.RowPitch)[x] = sliceColors[z];
    volume->UnlockBox(0);
    Ref<IDirect3DPixelShader9> volumePS = CreatePS(R"(
sampler3D volume : register(s2);
float4 coordinate : register(c1);
float4 main() : COLOR0 { return tex3D(volume, coordinate.xyz); }
)");
    ASSERT_TRUE(volumePS);
    UseShaders(volumePS.Get());
    Device()->SetTexture(2, volume.Get());
    for (int slice = 0; slice < 4; ++slice) {
        // The centre of each slice: 0.125, 0.375, 0.625 and 0.875, so no lookup lies on the border
        // of two slices.
        const float coordinate[4] = {0.5f, 0.5f, (float(slice) + 0.5f) / 4.0f, 0};
        Device()->SetPixelShaderConstantF(1, coordinate, 1);
        DrawQuad(float(slice * 8), 16, float(slice * 8 + 8), 24, WHITE);
    }
    Device()->SetTexture(2, nullptr);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    // Faces lie in the strip of rows 0 to 7 and slices in rows 16 to 23, each 8 pixels wide, so x
    // + 4 is the middle of a square.
    for (int face = 0; face < 6; ++face) EXPECT_PIXEL(pixels, face * 8 + 4, 4, faceColors[face], 0) << "face " << face;
    for (int slice = 0; slice < 4; ++slice)
        EXPECT_PIXEL(pixels, slice * 8 + 4, 20, sliceColors[slice], 0) << "slice " << slice;
}

TEST_F(GLDevice, CullModesFollowScreenWinding) {
    // Left: clockwise on screen; right: counter-clockwise.
    const TestVertex clockwise[3] = {{0, 0, 0.5f, WHITE, 0, 0}, {30, 0, 0.5f, WHITE, 0, 0}, {0, 30, 0.5f, WHITE, 0, 0}};
    // Runs down the left side first and then to the top right, which is counter-clockwise because
    // y points down.
    const TestVertex counter[3] = {{34, 0, 0.5f, WHITE, 0, 0}, {34, 30, 0.5f, WHITE, 0, 0}, {64, 0, 0.5f, WHITE, 0, 0}};
    struct Case {
        DWORD cull;
        // CW removes clockwise triangles and CCW the others. GL counts y upwards, so a back end
        // that missed the flip would swap the last two cases.
        bool clockwiseDrawn, counterDrawn;
    } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CW, false, true}, {D3DCULL_CCW, true, false}};
    for (const Case& c : cases) {
        Device()->SetRenderState(D3DRS_CULLMODE, c.cull);
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        // Both triangles are drawn in each case, and culling alone decides which of them appears.
        DrawVertices(D3DPT_TRIANGLELIST, clockwise, 3, 1);
        DrawVertices(D3DPT_TRIANGLELIST, counter, 3, 1);
        std::vector<uint32_t> pixels = ReadBackBuffer();
        EXPECT_PIXEL(pixels, 3, 3, c.clockwiseDrawn ? WHITE : BLACK, 0) << "cull " << c.cull;
        EXPECT_PIXEL(pixels, 37, 3, c.counterDrawn ? WHITE : BLACK, 0) << "cull " << c.cull;
    }
}

TEST_F(GLDevice, ViewportAndScissorLimitDrawing) {
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // The viewport maps the whole clip space onto its rectangle, y from the top.
    D3DVIEWPORT9 viewport{16, 8, 32, 16, 0.0f, 1.0f};
    Device()->SetViewport(&viewport);
    // Projects 32 x 16 units onto the viewport, so quad coordinates count from its corner. The
    // quad's 16 x 8 lands on pixels 16 to 31 and 8 to 15.
    SetScreenProjection(32, 16);
    DrawQuad(0, 0, 16, 8, RED);  // the viewport's top-left quarter
    D3DVIEWPORT9 full{0, 0, WIDTH, HEIGHT, 0.0f, 1.0f};
    Device()->SetViewport(&full);
    SetScreenProjection(WIDTH, HEIGHT);
    // Right and bottom are exclusive, which leaves x 40 to 47 and y 40 to 43 of the larger quad
    // below.
    RECT scissor{40, 40, 48, 44};
    Device()->SetScissorRect(&scissor);
    Device()->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    DrawQuad(32, 32, 64, 64, GREEN);
    Device()->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    // The first and last pixels of the red area, followed by its neighbours to the right, below
    // and to the left; the green area is checked in the same way.
    EXPECT_PIXEL(pixels, 16, 8, RED, 0);
    EXPECT_PIXEL(pixels, 31, 15, RED, 0);
    EXPECT_PIXEL(pixels, 32, 15, BLACK, 0);
    EXPECT_PIXEL(pixels, 31, 16, BLACK, 0);
    EXPECT_PIXEL(pixels, 15, 8, BLACK, 0);
    EXPECT_PIXEL(pixels, 40, 40, GREEN, 0);
    EXPECT_PIXEL(pixels, 47, 43, GREEN, 0);
    EXPECT_PIXEL(pixels, 48, 43, BLACK, 0);
    EXPECT_PIXEL(pixels, 47, 44, BLACK, 0);
    EXPECT_PIXEL(pixels, 39, 40, BLACK, 0);
}

TEST_F(GLDevice, BlendModesCombineSourceAndDestination) {
    // Expected values follow from the factors. For source alpha 0x80, red is 255 x 128 / 255 =
    // 0x80 and blue 255 x 127 / 255 = 0x7F. Reverse subtraction takes the source from the
    // destination: 0x50 - 0x10 = 0x40.
    struct Case {
        DWORD source, dest, op;
        uint32_t drawn, background, expected;
    } cases[] = {
        {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0x80FF0000u, 0xFF0000FFu, 0xFFFF0000u},
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0x80FF0000u, 0xFF0000FFu, 0xFF80007Fu},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 0xFF404040u, 0xFF102030u, 0xFF506070u},
        {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 0x40FF0000u, 0xFF000010u, 0xFF400010u},
        {D3DBLEND_SRCCOLOR, D3DBLEND_DESTCOLOR, D3DBLENDOP_ADD, 0xFF808080u, 0xFF400000u, 0xFF504040u},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0xFF101010u, 0xFF503010u, 0xFF402000u},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, 0xFF105010u, 0xFF503010u, 0xFF505010u},
    };
    Device()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    for (const Case& c : cases) {
        Device()->SetRenderState(D3DRS_SRCBLEND, c.source);
        Device()->SetRenderState(D3DRS_DESTBLEND, c.dest);
        Device()->SetRenderState(D3DRS_BLENDOP, c.op);
        // Clears are not blended, so each case starts from its plain background.
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, c.background, 1.0f, 0);
        DrawQuad(0, 0, 16, 16, c.drawn);
        std::vector<uint32_t> pixels = ReadBackBuffer();
        // A tolerance of 2 absorbs the rounding of factors and products.
        EXPECT_PIXEL(pixels, 8, 8, c.expected, 2) << "blend " << c.source << "/" << c.dest << " op " << c.op;
    }
    // Colour writes limited to red.
    Device()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    Device()->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
    // Yellow over blue with only red writable: red becomes 0xFF, green stays 0 and blue keeps
    // 0xFF, which gives magenta.
    DrawQuad(0, 0, 16, 16, 0xFFFFFF00u);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 8, 8, 0xFFFF00FFu, 0);
}

// A back buffer without alpha in its format reads alpha 1 after a clear, a
// draw or a copy wrote another alpha: in blends by the destination's alpha
// and in copies and read-backs out of it.
TEST_F(GLDevice, BackBufferWithoutAlphaReadsAlphaOne) {
    // Alpha 0 makes the mistake visible: if it survived in the back buffer, the blends below would
    // show black or nothing.
    constexpr uint32_t CLEAR_ALPHA = 0x00203040u;
    Ref<IDirect3DTexture9> translucent, copy;
    ASSERT_EQ(D3D_OK, Device()->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                              D3DPOOL_DEFAULT, translucent.Out(), nullptr));
    ASSERT_EQ(D3D_OK, Device()->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                              D3DPOOL_DEFAULT, copy.Out(), nullptr));
    Ref<IDirect3DSurface9> translucentLevel, copyLevel, backBuffer = BackBuffer();
    translucent->GetSurfaceLevel(0, translucentLevel.Out());
    copy->GetSurfaceLevel(0, copyLevel.Out());
    // Filled once as the source for the two copy cases, in a format that does store the alpha of
    // 0.
    ASSERT_EQ(D3D_OK, Device()->SetRenderTarget(0, translucentLevel.Get()));
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, CLEAR_ALPHA, 1.0f, 0);
    ASSERT_EQ(D3D_OK, Device()->SetRenderTarget(0, backBuffer.Get()));
    SetScreenProjection(WIDTH, HEIGHT);

    enum class Fill { Clear, Draw, Copy, CopyPart };
    const struct {
        const char* name;
        Fill fill;
    } cases[] = {{"clear", Fill::Clear}, {"draw", Fill::Draw}, {"copy", Fill::Copy}, {"copy of a part", Fill::CopyPart}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        // The clear case is already complete here; the others start from black, so their own fill
        // has to bring the colour.
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, c.fill == Fill::Clear ? CLEAR_ALPHA : BLACK, 1.0f, 0);
        // Covers x 8 to 39 and y 4 to 35, which includes the pixel (16,16) that is checked.
        RECT part{8, 4, 40, 36};
        if (c.fill == Fill::Draw) DrawQuad(0, 0, float(WIDTH), float(HEIGHT), CLEAR_ALPHA);
        if (c.fill == Fill::Copy) {
            ASSERT_EQ(D3D_OK, Device()->StretchRect(translucentLevel.Get(), nullptr, backBuffer.Get(), nullptr,
                                                    D3DTEXF_NONE));
        }
        if (c.fill == Fill::CopyPart) {
            ASSERT_EQ(D3D_OK, Device()->StretchRect(translucentLevel.Get(), &part, backBuffer.Get(), &part,
                                                    D3DTEXF_NONE));
        }
        const int x = 16, y = 16;
        // Copied out whole (as the scene for refraction), then drawn at the copy's alpha.
        ASSERT_EQ(D3D_OK, Device()->StretchRect(backBuffer.Get(), nullptr, copyLevel.Get(), nullptr, D3DTEXF_NONE));
        // The back buffer is emptied, so the colour can only come back through the copy.
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0);
        Device()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        Device()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        Device()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        Device()->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        UseShaders(s_pTexturePS);
        Device()->SetTexture(0, copy.Get());
        // Blended by the copy's alpha over black, the colour comes through whole only if that
        // alpha is 1.
        DrawQuad(-0.5f, -0.5f, float(WIDTH) - 0.5f, float(HEIGHT) - 0.5f, WHITE);
        Device()->SetTexture(0, nullptr);
        // The next round's draw case needs the colour shader again.
        UseShaders(s_pColorPS);
        std::vector<uint32_t> pixels = ReadBackBuffer();
        // Compared exactly, so the alpha read from the back buffer must be 0xFF too.
        EXPECT_EQ(0xFF203040u, pixels[y * WIDTH + x]) << "sampled from the copy";
        EXPECT_EQ(0xFF203040u, ReadTarget(copyLevel.Get())[y * WIDTH + x]) << "read back from the copy";
        // Drawn at the destination's alpha over nothing: all of the colour.
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0);
        // The clear wrote alpha 0, but the format has none and must read as 1. The source factor
        // is then 1 and the destination factor 0; with a stored 0 the quad would vanish.
        Device()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTALPHA);
        Device()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVDESTALPHA);
        DrawQuad(0, 0, 32, 32, 0x00C08040u);
        pixels = ReadBackBuffer();
        EXPECT_EQ(0xFFC08040u, pixels[y * WIDTH + x]) << "blended by the destination's alpha";
        // What the fill left, read back.
        Device()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        // The blend test has overwritten the back buffer, so the fill is brought back from the
        // copy before its last check.
        ASSERT_EQ(D3D_OK, Device()->StretchRect(copyLevel.Get(), nullptr, backBuffer.Get(), nullptr, D3DTEXF_NONE));
        pixels = ReadBackBuffer();
        EXPECT_EQ(0xFF203040u, pixels[y * WIDTH + x]) << "read back";
    }
}

// Clears and copies change GL's masks and scissor behind the render states;
// a draw after them, with the states unchanged, still obeys the states.
TEST_F(GLDevice, StatesHoldForDrawsAfterClearsAndCopies) {
    Ref<IDirect3DSurface9> target;
    ASSERT_EQ(D3D_OK, Device()->CreateRenderTarget(WIDTH, HEIGHT, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                   target.Out(), nullptr));
    const RECT left{0, 0, 32, 64};
    // Drawn over the whole target before the scissor is on, so the right half shows whether
    // anything later got past the scissor.
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, GREEN, 1.0f, 0);
    Device()->SetScissorRect(&left);
    Device()->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    Device()->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    Device()->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    // The second round starts right after a copy, with no state set in between, so GL must again
    // be given the scissor and mask that the copy changed.
    for (int round = 0; round < 2; ++round) {
        // Limited by the scissor but not by the colour mask, so the left half becomes fully blue.
        Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLUE, 1.0f, 0);  // the left half
        // Only red may be written: blue plus red gives magenta on the left.
        DrawQuad(0, 0, 64, 64, 0xFFFFFF00u);
        Ref<IDirect3DSurface9> backBuffer = BackBuffer();
        ASSERT_EQ(D3D_OK, Device()->StretchRect(backBuffer.Get(), nullptr, target.Get(), nullptr, D3DTEXF_NONE));
        std::vector<uint32_t> pixels = ReadBackBuffer();
        EXPECT_PIXEL(pixels, 8, 8, 0xFFFF00FFu, 0) << "round " << round;  // red written, green masked
        EXPECT_PIXEL(pixels, 48, 8, GREEN, 0) << "round " << round;       // outside the scissor
    }
    // The depth mask: a clear writes depth; the next draw, with depth writes
    // still off, leaves the cleared depth for the draw after it.
    Ref<IDirect3DSurface9> depth;
    ASSERT_EQ(D3D_OK, Device()->CreateDepthStencilSurface(WIDTH, HEIGHT, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                          depth.Out(), nullptr));
    Device()->SetDepthStencilSurface(depth.Get());
    Device()->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    Device()->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    Device()->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // Clears write depth even with depth writes off, so the buffer holds 1.0 from here on.
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BLUE, 1.0f, 0);
    DrawQuad(0, 0, 64, 64, GREEN, 0.2f);  // passes, writes no depth
    // If the draw before had stored its 0.2, this one at 0.5 would fail and the pixel would stay
    // green.
    DrawQuad(0, 0, 64, 64, RED, 0.5f);    // passes against the cleared 1.0
    std::vector<uint32_t> pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 8, 8, RED, 0);
    // Detached so that the device does not hold the default-pool surface beyond this test.
    Device()->SetDepthStencilSurface(nullptr);
}

TEST_F(GLDevice, DepthAndStencilTests) {
    Ref<IDirect3DSurface9> depth;
    ASSERT_EQ(D3D_OK, Device()->CreateDepthStencilSurface(WIDTH, HEIGHT, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                          depth.Out(), nullptr));
    // The shared device has no depth buffer of its own, so the test attaches one with stencil
    // bits.
    Device()->SetDepthStencilSurface(depth.Get());
    Device()->SetRenderState(D3DRS_ZENABLE, TRUE);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, BLACK, 1.0f, 0);
    DrawQuad(0, 0, 32, 32, RED, 0.5f);
    DrawQuad(0, 0, 32, 32, GREEN, 0.7f);  // behind: rejected by LESSEQUAL
    // Stores 0.3 in the left half of the square, which the GREATER test below is measured against.
    DrawQuad(0, 0, 16, 32, BLUE, 0.3f);   // in front
    Device()->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    DrawQuad(16, 0, 32, 32, WHITE, 0.1f);  // passes, but leaves the depth
    Device()->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    DrawQuad(16, 0, 32, 16, GREEN, 0.4f);  // still in front of the 0.5 written first
    // At 0.9 the grey quad is behind the stored 0.3 and passes only because the comparison is
    // reversed.
    Device()->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    DrawQuad(0, 16, 16, 32, 0xFF808080u, 0.9f);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    // Each pixel ends on a different draw. At (20,20) white remains because the later green quad
    // stops at row 16.
    EXPECT_PIXEL(pixels, 4, 4, BLUE, 0);
    EXPECT_PIXEL(pixels, 20, 4, GREEN, 0);
    EXPECT_PIXEL(pixels, 20, 20, WHITE, 0);
    EXPECT_PIXEL(pixels, 4, 20, 0xFF808080u, 0);
    // Off for the stencil part, so that depths left by the first part reject nothing.
    Device()->SetRenderState(D3DRS_ZENABLE, FALSE);

    // Stencil: mark the left half, then draw only where marked; two-sided
    // stencil counts back faces separately.
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, BLACK, 1.0f, 0);
    Device()->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    Device()->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    Device()->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    Device()->SetRenderState(D3DRS_STENCILREF, 1);
    // With no colour channel writable, the marking quad changes the stencil alone.
    Device()->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    DrawQuad(0, 0, 32, 64, WHITE);
    Device()->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    Device()->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    Device()->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    // Covers both halves of the top rows, but only the marked x 0 to 31 pass the test for 1.
    DrawQuad(0, 0, 64, 32, RED);
    Device()->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
    // The front faces keep the EQUAL test. Applied to the triangle below it would give the
    // opposite picture, so the pixels show which test was used.
    Device()->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_NOTEQUAL);
    const TestVertex counter[3] = {{0, 40, 0.5f, GREEN, 0, 0}, {0, 64, 0.5f, GREEN, 0, 0}, {64, 40, 0.5f, GREEN, 0, 0}};
    DrawVertices(D3DPT_TRIANGLELIST, counter, 3, 1);  // back face: drawn where the stencil is not 1
    Device()->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    Device()->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 8, 8, RED, 0);
    EXPECT_PIXEL(pixels, 40, 8, BLACK, 0);
    // Both pixels lie inside the triangle: (4,42) is marked and fails NOTEQUAL, (36,42) is not
    // marked and passes.
    EXPECT_PIXEL(pixels, 4, 42, BLACK, 0);
    EXPECT_PIXEL(pixels, 36, 42, GREEN, 0);
}

// A stencil state that can neither reject a pixel nor write the buffer is left
// out of GL (the software rasteriser's pixels cost less without it).
TEST(GLBackendStencil, OnlyAStateThatCanRejectOrWriteHasAnEffect) {
    // Each row changes one thing from a state without effect. The write mask 0x100 has no bit
    // within the eight of the stencil, so its replace writes nothing; the row with mask 0 still
    // has an effect because GREATER can reject pixels.
    struct Case {
        const char* name;
        DWORD enable, func, depthFail, pass, fail, writeMask, twoSided, backFunc, backPass;
        bool effect;
    } cases[] = {
        {"off", FALSE, D3DCMP_EQUAL, D3DSTENCILOP_KEEP, D3DSTENCILOP_REPLACE, D3DSTENCILOP_KEEP, 0xFF, FALSE,
         D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, false},
        {"always, keep", TRUE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0xFF, FALSE,
         D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, false},
        {"always, replace on fail (never runs)", TRUE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP,
         D3DSTENCILOP_REPLACE, 0xFF, FALSE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, false},
        {"always, replace on pass", TRUE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_REPLACE, D3DSTENCILOP_KEEP,
         0xFF, FALSE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, true},
        {"always, count depth fails", TRUE, D3DCMP_ALWAYS, D3DSTENCILOP_INCR, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP,
         0xFF, FALSE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, true},
        {"always, replace with nothing writable", TRUE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_REPLACE,
         D3DSTENCILOP_KEEP, 0x100, FALSE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, false},
        {"a test", TRUE, D3DCMP_GREATER, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, 0, FALSE,
         D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, true},
        {"back faces ignored one-sided", TRUE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP,
         0xFF, FALSE, D3DCMP_NOTEQUAL, D3DSTENCILOP_REPLACE, false},
        {"back faces tested two-sided", TRUE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP,
         0xFF, TRUE, D3DCMP_NOTEQUAL, D3DSTENCILOP_KEEP, true},
        {"back faces written two-sided", TRUE, D3DCMP_ALWAYS, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP, D3DSTENCILOP_KEEP,
         0xFF, TRUE, D3DCMP_ALWAYS, D3DSTENCILOP_DECR, true},
    };
    for (const Case& c : cases) {
        // States not set below stay zero. The array is indexed by render state number.
        DWORD rs[D3DRS_COUNT] = {};
        rs[D3DRS_STENCILENABLE] = c.enable;
        rs[D3DRS_STENCILFUNC] = c.func;
        rs[D3DRS_STENCILZFAIL] = c.depthFail;
        rs[D3DRS_STENCILPASS] = c.pass;
        rs[D3DRS_STENCILFAIL] = c.fail;
        rs[D3DRS_STENCILWRITEMASK] = c.writeMask;
        rs[D3DRS_TWOSIDEDSTENCILMODE] = c.twoSided;
        rs[D3DRS_CCW_STENCILFUNC] = c.backFunc;
        // The same in all rows, so the two-sided cases depend only on the back faces' function and
        // pass operation.
        rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
        rs[D3DRS_CCW_STENCILPASS] = c.backPass;
        EXPECT_EQ(Platform::D3D9::GLBackend::StencilHasEffect(rs), c.effect) << c.name;
    }
}

TEST_F(GLDevice, InstancedDrawsRepeatTheGeometry) {
    Ref<IDirect3DVertexShader9> vs = CreateVS(R"(
float4x4 projection : register(c0);
struct VertexIn { float3 position : POSITION; float4 offset : TEXCOORD3; float4 color : TEXCOORD4; };
struct VertexOut { float4 position : POSITION; float4 color : COLOR0; };
VertexOut main(VertexIn input) {
    VertexOut output;
    output.position = mul(projection, float4(input.position.xy * 8.0 + input.offset.xy, 0.5, 1.0));
    output.color = input.color;
    return output;
}
)");
    ASSERT_TRUE(vs);
    // Stream 0 supplies the corners; stream 1 supplies an offset at byte 0 and a colour at byte
    // 16, read by the shader as TEXCOORD3 and TEXCOORD4.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {1, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 3},
                                          {1, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 4},
                                          D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> decl;
    ASSERT_EQ(D3D_OK, Device()->CreateVertexDeclaration(elements, decl.Out()));
    // A unit square, which the shader enlarges to 8 pixels before adding the offset.
    const float corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    // Four floats of offset, then four of colour: red at (0,0), green at (16,0) and blue at
    // (32,8), 32 bytes for each instance.
    const float instanceData[3][8] = {
        {0, 0, 0, 0, 1, 0, 0, 1}, {16, 0, 0, 0, 0, 1, 0, 1}, {32, 8, 0, 0, 0, 0, 1, 1}};
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    Ref<IDirect3DVertexBuffer9> geometry, instances;
    Ref<IDirect3DIndexBuffer9> indexBuffer;
    void* data = nullptr;
    ASSERT_EQ(D3D_OK, Device()->CreateVertexBuffer(sizeof(corners), 0, 0, D3DPOOL_MANAGED, geometry.Out(), nullptr));
    geometry->Lock(0, 0, &data, 0);
    std::memcpy(data, corners, sizeof(corners));
    geometry->Unlock();
    ASSERT_EQ(D3D_OK,
              Device()->CreateVertexBuffer(sizeof(instanceData), 0, 0, D3DPOOL_MANAGED, instances.Out(), nullptr));
    instances->Lock(0, 0, &data, 0);
    std::memcpy(data, instanceData, sizeof(instanceData));
    instances->Unlock();
    ASSERT_EQ(D3D_OK,
              Device()->CreateIndexBuffer(sizeof(indices), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, indexBuffer.Out(), nullptr));
    indexBuffer->Lock(0, 0, &data, 0);
    std::memcpy(data, indices, sizeof(indices));
    indexBuffer->Unlock();

    Device()->SetVertexShader(vs.Get());
    Device()->SetVertexDeclaration(decl.Get());
    Device()->SetStreamSource(0, geometry.Get(), 0, 12);
    Device()->SetStreamSource(1, instances.Get(), 0, 32);
    Device()->SetIndices(indexBuffer.Get());
    // Stream 0 carries the instance count of 3 and stream 1 the step, one element for each
    // instance.
    Device()->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 3);
    Device()->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // Draws 4 vertices as 2 triangles; the three instances come only from the stream frequencies.
    ASSERT_EQ(D3D_OK, Device()->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2));
    // Back to plain drawing: one instance only.
    Device()->SetStreamSourceFreq(0, 1);
    Device()->SetStreamSourceFreq(1, 1);
    const float single[8] = {48, 48, 0, 0, 1, 1, 1, 1};
    Ref<IDirect3DVertexBuffer9> one;
    Device()->CreateVertexBuffer(sizeof(single), 0, 0, D3DPOOL_MANAGED, one.Out(), nullptr);
    one->Lock(0, 0, &data, 0);
    std::memcpy(data, single, sizeof(single));
    one->Unlock();
    // With a stride of 0 every vertex reads the same element, so a stream of one record supplies
    // the offset and colour to the whole quad.
    Device()->SetStreamSource(1, one.Get(), 0, 0);
    ASSERT_EQ(D3D_OK, Device()->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2));
    std::vector<uint32_t> pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 4, 4, RED, 0);
    EXPECT_PIXEL(pixels, 20, 4, GREEN, 0);
    EXPECT_PIXEL(pixels, 36, 12, BLUE, 0);
    // Above the third square, whose offset starts it at row 8; a lost y offset would paint this
    // pixel.
    EXPECT_PIXEL(pixels, 36, 4, BLACK, 0);
    EXPECT_PIXEL(pixels, 52, 52, WHITE, 0);
    // The fixture expects its own declaration and a free stream 1, and the buffers made here are
    // released on return.
    Device()->SetStreamSource(1, nullptr, 0, 0);
    Device()->SetIndices(nullptr);
    Device()->SetVertexDeclaration(s_pDecl);
}

TEST_F(GLDevice, DynamicBuffersDiscardAndAppend) {
    // The loop draws 1100 quads of 4 vertices, 4400 in all for a buffer of 4096. The quad with i =
    // 1024 no longer fits and wraps.
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // Each draw appends with NOOVERWRITE; a full buffer wraps with DISCARD.
    for (int i = 0; i < 1100; ++i) DrawQuad(float(i % 8) * 8, 0, float(i % 8) * 8 + 8, 8, i < 1096 ? RED : GREEN);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    // The last four quads, i 1096 to 1099, fall on columns 0 to 3 and are green. Columns 4 to 7
    // still show quads written after the wrap, and all of them red.
    for (int column = 0; column < 4; ++column) EXPECT_PIXEL(pixels, column * 8 + 4, 4, GREEN, 0) << column;
    for (int column = 4; column < 8; ++column) EXPECT_PIXEL(pixels, column * 8 + 4, 4, RED, 0) << column;
    // Static buffers keep what was written; a partial rewrite keeps the rest.
    Ref<IDirect3DVertexBuffer9> fixed;
    ASSERT_EQ(D3D_OK, Device()->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, fixed.Out(), nullptr));
    void* data = nullptr;
    fixed->Lock(0, 0, &data, 0);
    std::memset(data, 0x11, 64);
    fixed->Unlock();
    // Locks bytes 16 to 31 but writes only the first 8, so bytes 24 to 31 must survive although
    // they were inside the locked range.
    fixed->Lock(16, 16, &data, 0);
    std::memset(data, 0x22, 8);
    fixed->Unlock();
    ASSERT_EQ(D3D_OK, fixed->Lock(0, 0, &data, D3DLOCK_READONLY));
    auto* bytes = static_cast<uint8_t*>(data);
    // The last byte before the rewrite, the first one in it and the first one after it.
    EXPECT_EQ(0x11, bytes[15]);
    EXPECT_EQ(0x22, bytes[16]);
    EXPECT_EQ(0x11, bytes[24]);
    fixed->Unlock();
}

// Discarding locks between draws of one frame, frame after frame: each draw
// shows what was written for it, and storages given up come back once their
// frame is done instead of new ones being made.
TEST_F(GLDevice, DiscardedBuffersKeepEachDrawsDataAndTakeBackTheirStorage) {
    using Platform::D3D9::GLBackend;
    Ref<IDirect3DIndexBuffer9> indices;
    ASSERT_EQ(D3D_OK, Device()->CreateIndexBuffer(6 * sizeof(uint16_t), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                  D3DFMT_INDEX16, D3DPOOL_DEFAULT, indices.Out(), nullptr));
    // The fixture draws without indices, so this buffer stays bound only for this test.
    Device()->SetIndices(indices.Get());
    // Each draw discards the vertices and the indices, writes one quad and draws it.
    auto drawDiscarding = [&](float x0, D3DCOLOR color, bool reversed) {
        // Writes to the start of the fixture's buffer without going through DrawVertices, so the
        // fixture's own append offset plays no part.
        const TestVertex quad[4] = {{x0, 0, 0.5f, color, 0, 0},
                                    {x0 + 16, 0, 0.5f, color, 1, 0},
                                    {x0, 16, 0.5f, color, 0, 1},
                                    {x0 + 16, 16, 0.5f, color, 1, 1}};
        void* data = nullptr;
        ASSERT_EQ(D3D_OK, m_vertices->Lock(0, sizeof(quad), &data, D3DLOCK_DISCARD));
        std::memcpy(data, quad, sizeof(quad));
        ASSERT_EQ(D3D_OK, m_vertices->Unlock());
        // Both orders cover the same square, with opposite winding, which is harmless while
        // culling is off. Alternating them makes the index data differ from draw to draw.
        const uint16_t forward[6] = {0, 1, 2, 2, 1, 3}, backward[6] = {3, 1, 2, 2, 1, 0};
        ASSERT_EQ(D3D_OK, indices->Lock(0, sizeof(forward), &data, D3DLOCK_DISCARD));
        std::memcpy(data, reversed ? backward : forward, sizeof(forward));
        ASSERT_EQ(D3D_OK, indices->Unlock());
        ASSERT_EQ(D3D_OK, Device()->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2));
    };
    // Storages made in the five frames after the first three: none when they
    // come back, else one per discard (two buffers, three draws).
    const struct {
        GLBackend::DiscardStorage mode;
        uint64_t settledStorages;
    } cases[] = {{GLBackend::DiscardStorage::Reuse, 0}, {GLBackend::DiscardStorage::Orphan, 5 * 2 * 3}};
    const D3DCOLOR colors[3] = {RED, GREEN, BLUE};
    for (const auto& c : cases) {
        // Set before the frames of the case, so all of its discards follow the same policy.
        GLBackend::SetDiscardStorage(c.mode);
        uint64_t settled = 0;
        // The first three frames let the reused storages build up; frames 3 to 7 are the five that
        // are counted.
        for (int frame = 0; frame < 8; ++frame) {
            SCOPED_TRACE(frame);
            // Taken at the start of frame 3, before its first discard.
            if (frame == 3) settled = GLBackend::GetDiscardAllocations();
            Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
            for (int draw = 0; draw < 3; ++draw)
                drawDiscarding(float(draw) * 20, colors[(frame + draw) % 3], (frame + draw) % 2 == 1);
            // All three draws are checked only after the last one was issued, so data overwritten
            // too early would show as a wrong colour. The colours move on by one each frame, which
            // also exposes leftovers of the frame before.
            std::vector<uint32_t> pixels = ReadBackBuffer();
            for (int draw = 0; draw < 3; ++draw) EXPECT_PIXEL(pixels, draw * 20 + 8, 8, colors[(frame + draw) % 3], 0);
            EXPECT_PIXEL(pixels, 60, 8, BLACK, 0);
            Device()->EndScene();
            // Presenting ends the frame, after which the storages it used may be taken back. The
            // scene is closed for it and opened again for the next clear.
            EXPECT_EQ(D3D_OK, Device()->Present(nullptr, nullptr, nullptr, nullptr));
            Device()->BeginScene();
        }
        // With orphaning, 5 frames x 2 buffers x 3 draws make 30 new storages; with reuse there
        // must be none.
        EXPECT_EQ(c.settledStorages, GLBackend::GetDiscardAllocations() - settled);
    }
    // The policy is global to the back end, so the tests that follow get reuse again.
    GLBackend::SetDiscardStorage(GLBackend::DiscardStorage::Reuse);
    Device()->SetIndices(nullptr);
}

// No shaders bound: transforms, vertex colour and texture stage 0 as the fixed-function pipeline does them.
D3DMATRIX Translation(float x, float y) {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    m.m[3][0] = x;
    m.m[3][1] = y;
    return m;
}

// Pixels to clip space for fixed-function draws, y down.
D3DMATRIX FixedScreenProjection(UINT width, UINT height) {
    D3DMATRIX m = Translation(-1.0f, 1.0f);
    m.m[0][0] = 2.0f / float(width);
    m.m[1][1] = -2.0f / float(height);
    return m;
}

TEST_F(GLDevice, FixedFunctionDrawsWithoutShaders) {
    Ref<IDirect3DTexture9> texture;
    // A single texel, so texture coordinates and filtering cannot influence the result.
    ASSERT_EQ(D3D_OK, Device()->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.Out(), nullptr));
    D3DLOCKED_RECT locked{};
    texture->LockRect(0, &locked, nullptr, 0);
    *static_cast<uint32_t*>(locked.pBits) = 0xFF80FF80u;
    texture->UnlockRect(0);
    // Null shaders select the fixed-function path; the fixture has bound its own pair before.
    Device()->SetVertexShader(nullptr);
    Device()->SetPixelShader(nullptr);
    Device()->SetFVF(0);
    Device()->SetVertexDeclaration(s_pDecl);
    // With lighting on, the colour would come from lights and materials instead of the vertices.
    Device()->SetRenderState(D3DRS_LIGHTING, FALSE);
    D3DMATRIX identity = Translation(0, 0), projection = FixedScreenProjection(WIDTH, HEIGHT);
    Device()->SetTransform(D3DTS_WORLD, &identity);
    Device()->SetTransform(D3DTS_VIEW, &identity);
    Device()->SetTransform(D3DTS_PROJECTION, &projection);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    DrawQuad(0, 0, 16, 16, 0xFFFF8040u);  // no texture: stage 0 modulates by white
    Device()->SetTexture(0, texture.Get());
    // Stage 0 multiplies by default: red 0xFF x 0x80 gives 0x80, green 0x80 x 0xFF gives 0x80, and
    // blue 0x40 x 0x80 gives 0x20, in units of 1/255.
    DrawQuad(16, 0, 32, 16, 0xFFFF8040u);
    // The first argument is the texture by default, so the vertex colour no longer matters.
    Device()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    DrawQuad(32, 0, 48, 16, 0xFFFF8040u);
    // Alpha test against ALPHAREF.
    Device()->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    Device()->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    Device()->SetRenderState(D3DRS_ALPHAREF, 0x90);
    Device()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    // Alpha must come from the vertex too: the texture's alpha of 0xFF would let both quads pass
    // the test.
    Device()->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    // Alpha 0x80 is below the reference 0x90 and is rejected; 0xA0 of the next quad passes.
    DrawQuad(0, 32, 16, 48, 0x80FFFFFFu);
    DrawQuad(16, 32, 32, 48, 0xA0FFFFFFu);
    Device()->SetTexture(0, nullptr);
    std::vector<uint32_t> pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 8, 8, 0xFFFF8040u, 1);
    EXPECT_PIXEL(pixels, 24, 8, 0xFF808020u, 2);
    EXPECT_PIXEL(pixels, 40, 8, 0xFF80FF80u, 1);
    EXPECT_PIXEL(pixels, 8, 40, BLACK, 0);
    EXPECT_PIXEL(pixels, 24, 40, WHITE, 0);
}

// Fixed-function objects one after another: each draw follows its own world
// matrix, combined with the view and projection current at that draw.
TEST_F(GLDevice, FixedFunctionWorldMatrixChangesBetweenDraws) {
    Device()->SetVertexShader(nullptr);
    Device()->SetPixelShader(nullptr);
    Device()->SetRenderState(D3DRS_LIGHTING, FALSE);
    // The view stays the identity, so only world and projection decide where a quad lands.
    D3DMATRIX identity = Translation(0, 0), projection = FixedScreenProjection(WIDTH, HEIGHT);
    Device()->SetTransform(D3DTS_VIEW, &identity);
    Device()->SetTransform(D3DTS_PROJECTION, &projection);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    struct Step {
        float x, y;
        bool widen;  // projection doubles x from this step on
        D3DCOLOR color;
    } steps[] = {{0, 0, false, RED}, {16, 0, false, GREEN}, {0, 16, true, BLUE}, {8, 32, false, WHITE}};
    // The same 8 x 8 quad each time; its place and width come from the matrices alone.
    for (const Step& step : steps) {
        if (step.widen) {
            // Twice the usual 2 / 64, so each unit of x covers two pixels. It stays in force for
            // the last step as well.
            projection.m[0][0] = 4.0f / WIDTH;
            Device()->SetTransform(D3DTS_PROJECTION, &projection);
        }
        // World x is applied before the projection: 8 in the last step moves the quad to x 8 to
        // 16, which the wider projection turns into 16 to 32.
        D3DMATRIX world = Translation(step.x, step.y);
        Device()->SetTransform(D3DTS_WORLD, &world);
        DrawQuad(0, 0, 8, 8, step.color);
    }
    std::vector<uint32_t> pixels = ReadBackBuffer();
    EXPECT_PIXEL(pixels, 4, 4, RED, 0);
    EXPECT_PIXEL(pixels, 20, 4, GREEN, 0);
    EXPECT_PIXEL(pixels, 12, 20, BLUE, 0);   // x 0..16 after widening
    EXPECT_PIXEL(pixels, 24, 36, WHITE, 0);  // x 16..32: the world matrix met the new projection
    // The last quad would cover this pixel if its world matrix had been combined with the earlier
    // projection.
    EXPECT_PIXEL(pixels, 12, 36, BLACK, 0);
}

TEST_F(GLDevice, LostDeviceAndResetOnGL) {
    // The device reports the loss once and then asks for a reset, as an application would see it
    // after the device became available again.
    Device()->InjectDeviceLost(1);
    EXPECT_EQ(D3DERR_DEVICELOST, Device()->TestCooperativeLevel());
    EXPECT_EQ(D3DERR_DEVICENOTRESET, Device()->TestCooperativeLevel());
    // The reset needs a closed scene and no default-pool buffer. The buffer is not made again,
    // since this test only clears.
    Device()->EndScene();
    m_vertices.Reset();
    // A size other than the fixture's shows that the back buffer was really made anew.
    D3DPRESENT_PARAMETERS params = OffscreenParameters(32, 16);
    ASSERT_EQ(D3D_OK, Device()->Reset(&params));
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, GREEN, 1.0f, 0);
    Ref<IDirect3DSurface9> backBuffer = BackBuffer();
    D3DSURFACE_DESC desc{};
    backBuffer->GetDesc(&desc);
    EXPECT_EQ(32u, desc.Width);
    std::vector<uint32_t> pixels = ReadTarget(backBuffer.Get());
    ASSERT_EQ(32u * 16u, pixels.size());
    // The last pixel of the last row, so the clear has to cover the whole of the new size.
    EXPECT_EQ(GREEN, pixels[32 * 15 + 31] | 0xFF000000u);
    EXPECT_EQ(D3D_OK, Device()->Present(nullptr, nullptr, nullptr, nullptr));
    // Leaves a scene open for TearDown to end; the next test's reset restores the usual size.
    Device()->BeginScene();
}

}  // namespace
}  // namespace D3D9Test
