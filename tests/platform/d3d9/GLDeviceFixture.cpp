/*
 * Runs the pixel tests on one OpenGL-backed Direct3D 9 device that is created per suite and reset
 * per test. The suite set-up stores the device, vertex declaration and shaders in static pointers;
 * each test's set-up resets the device, binds them again and opens a scene, which the tear-down
 * closes. Draws append vertices to one dynamic buffer, and results return through a system-memory
 * copy of the target. Default-pool objects made by a test must be released before the next reset,
 * which Direct3D 9 refuses while any are left.
 */
#include "GLDeviceFixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/GraphicsEnvironment.h"
#include "support/TestShaders.h"

namespace D3D9Test {

namespace {

// Before any device loads the driver.
struct MesaSettings {
    // The object below is built during static initialisation, so the settings are in place before
    // main starts a test.
    MesaSettings() { Corvane::Test::UseMesaTestSettings(); }
} g_mesaSettings;

using Platform::D3DX::Test::kColorPS;
using Platform::D3DX::Test::kScreenVS;
using Platform::D3DX::Test::kTexturePS;

}  // namespace

IDirect3D9* GLDevice::s_pD3D = nullptr;
IDirect3DDevice9* GLDevice::s_pDevice = nullptr;
IDirect3DVertexDeclaration9* GLDevice::s_pDecl = nullptr;
IDirect3DVertexShader9* GLDevice::s_pScreenVS = nullptr;
IDirect3DPixelShader9* GLDevice::s_pColorPS = nullptr;
IDirect3DPixelShader9* GLDevice::s_pTexturePS = nullptr;

// Returns the largest difference of a single channel, not a sum. For 0xFF800000 and 0xFF7F0002 the
// channels differ by 1, 0 and 2, so the result is 2. Without alpha the loop ends after the low 24
// bits.
int ColorDistance(uint32_t a, uint32_t b, bool alpha) {
    int worst = 0;
    for (int shift = 0; shift < (alpha ? 32 : 24); shift += 8) {
        int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        worst = std::max(worst, d < 0 ? -d : d);
    }
    return worst;
}

void GLDevice::SetUpTestSuite() {
    LogCapture quiet;  // no EGL display is a skip, not an error
    s_pD3D = Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL);
    // A null interface is left for SetUp to turn into a skip of each test.
    if (!s_pD3D) return;
    D3DPRESENT_PARAMETERS params = OffscreenParameters(WIDTH, HEIGHT);
    // On failure the device stays null and SetUp's assertion then fails each test.
    if (FAILED(s_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, CREATE_FLAGS, &params, &s_pDevice))) {
        ADD_FAILURE() << "no GL device: " << quiet.All();
        return;
    }
    // The offsets follow TestVertex: three floats take bytes 0 to 11, the colour 12 to 15, and the
    // texture coordinate starts at 16.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    s_pDevice->CreateVertexDeclaration(elements, &s_pDecl);
    std::vector<uint32_t> code = CompileHLSL(kScreenVS, "vs_3_0");
    // The code is counted in 32-bit words, so its length in bytes is four times the vector's size.
    s_pDevice->CreateVertexShader(reinterpret_cast<const DWORD*>(code.data()), UINT(code.size() * 4), &s_pScreenVS);
    code = CompileHLSL(kColorPS, "ps_3_0");
    s_pDevice->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), UINT(code.size() * 4), &s_pColorPS);
    code = CompileHLSL(kTexturePS, "ps_3_0");
    s_pDevice->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), UINT(code.size() * 4), &s_pTexturePS);
    if (!s_pDecl || !s_pScreenVS || !s_pColorPS || !s_pTexturePS) ADD_FAILURE() << quiet.All();
}

void GLDevice::TearDownTestSuite() {
    // Objects made by the device go before the device, and the device before the interface that
    // made it. Any of them may be null when set-up stopped early.
    for (IUnknown* object : {static_cast<IUnknown*>(s_pDecl), static_cast<IUnknown*>(s_pScreenVS),
                             static_cast<IUnknown*>(s_pColorPS), static_cast<IUnknown*>(s_pTexturePS),
                             static_cast<IUnknown*>(s_pDevice), static_cast<IUnknown*>(s_pD3D)})
        if (object) object->Release();
    s_pDecl = nullptr;
    s_pScreenVS = nullptr;
    s_pColorPS = s_pTexturePS = nullptr;
    s_pDevice = nullptr;
    s_pD3D = nullptr;
}

void GLDevice::SetUp() {
    if (!s_pD3D) GTEST_SKIP() << "no EGL display for an OpenGL 4.5 context";
    ASSERT_NE(nullptr, s_pDevice);
    ASSERT_NE(nullptr, s_pScreenVS);
    // Every test starts from the state a reset gives.
    D3DPRESENT_PARAMETERS params = OffscreenParameters(WIDTH, HEIGHT);
    // Works only because TearDown let go of the previous vertex buffer. The reset also drops
    // bindings and render states, so all of them are set again below.
    ASSERT_EQ(D3D_OK, s_pDevice->Reset(&params));
    ASSERT_EQ(D3D_OK, s_pDevice->CreateVertexBuffer(4096 * sizeof(TestVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                    0, D3DPOOL_DEFAULT, m_vertices.Out(), nullptr));
    s_pDevice->SetVertexDeclaration(s_pDecl);
    s_pDevice->SetStreamSource(0, m_vertices.Get(), 0, sizeof(TestVertex));
    s_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    UseShaders(s_pColorPS);
    SetScreenProjection(WIDTH, HEIGHT);
    ASSERT_EQ(D3D_OK, s_pDevice->BeginScene());
}

void GLDevice::TearDown() {
    // Without a device SetUp opened no scene and made no buffer.
    if (!s_pDevice) return;
    s_pDevice->EndScene();
    // Unbound before it is released, so that the device does not keep the default-pool buffer
    // alive into the next reset.
    s_pDevice->SetStreamSource(0, nullptr, 0, 0);
    m_vertices.Reset();
    // An error logged by the layer fails the test even when its pixels are right.
    EXPECT_EQ(0u, m_log.Errors()) << m_log.All();
}

// A failed creation is recorded but not fatal, so callers test the returned reference before using
// it.
Ref<IDirect3DVertexShader9> GLDevice::CreateVS(const char* hlsl) {
    std::vector<uint32_t> code = CompileHLSL(hlsl, "vs_3_0");
    Ref<IDirect3DVertexShader9> shader;
    EXPECT_EQ(D3D_OK, s_pDevice->CreateVertexShader(reinterpret_cast<const DWORD*>(code.data()),
                                                    UINT(code.size() * 4), shader.Out()));
    return shader;
}

Ref<IDirect3DPixelShader9> GLDevice::CreatePS(const char* hlsl) {
    std::vector<uint32_t> code = CompileHLSL(hlsl, "ps_3_0");
    Ref<IDirect3DPixelShader9> shader;
    EXPECT_EQ(D3D_OK, s_pDevice->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()),
                                                   UINT(code.size() * 4), shader.Out()));
    return shader;
}

void GLDevice::UseShaders(IDirect3DPixelShader9* pixelShader) {
    s_pDevice->SetVertexShader(s_pScreenVS);
    s_pDevice->SetPixelShader(pixelShader);
}

void GLDevice::SetScreenProjection(UINT width, UINT height) {
    // Rows as the renderer uploads them: pixel coordinates to clip space, y down.
    const float projection[16] = {2.0f / float(width), 0, 0, 0, 0, -2.0f / float(height), 0, 0,
                                  0, 0, 1, 0, -1, 1, 0, 1};
    s_pDevice->SetVertexShaderConstantF(0, projection, 4);
}

// Uses the vertex buffer as a ring: batches are appended behind earlier ones, whose data pending
// draws may still read. The primitive count must fit the vertex count for the given type, and one
// batch may hold at most 4096 vertices.
void GLDevice::DrawVertices(D3DPRIMITIVETYPE type, const TestVertex* vertices, UINT count, UINT primitives) {
    UINT bytes = count * sizeof(TestVertex);
    DWORD flags = D3DLOCK_NOOVERWRITE;
    // A batch that ends exactly at 4096 still fits. With quads of 4, the 1024th fills the buffer
    // and the 1025th starts again at 0 with a discard, which leaves the old contents to the draws
    // already issued.
    if ((m_uVertexOffset + count) * sizeof(TestVertex) > 4096 * sizeof(TestVertex)) {
        m_uVertexOffset = 0;
        flags = D3DLOCK_DISCARD;
    }
    void* data = nullptr;
    ASSERT_EQ(D3D_OK, m_vertices->Lock(m_uVertexOffset * sizeof(TestVertex), bytes, &data, flags));
    std::memcpy(data, vertices, bytes);
    ASSERT_EQ(D3D_OK, m_vertices->Unlock());
    // The start vertex selects the batch, so the stream stays bound at offset 0.
    ASSERT_EQ(D3D_OK, s_pDevice->DrawPrimitive(type, m_uVertexOffset, primitives));
    m_uVertexOffset += count;
}

void GLDevice::DrawQuad(float x0, float y0, float x1, float y1, D3DCOLOR color, float z, float u0, float v0, float u1,
                        float v1) {
    // Strip order: top left, top right, bottom left, bottom right, which gives two triangles
    // sharing the diagonal.
    const TestVertex quad[4] = {{x0, y0, z, color, u0, v0},
                                {x1, y0, z, color, u1, v0},
                                {x0, y1, z, color, u0, v1},
                                {x1, y1, z, color, u1, v1}};
    DrawVertices(D3DPT_TRIANGLESTRIP, quad, 4, 2);
}

// Expects a format of 32 bits a pixel, since each pixel is stored in one uint32_t. The copy takes
// the target's own size and format, as GetRenderTargetData needs them to match.
std::vector<uint32_t> GLDevice::ReadTarget(IDirect3DSurface9* target) {
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    Ref<IDirect3DSurface9> copy;
    EXPECT_EQ(D3D_OK, s_pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                             copy.Out(), nullptr));
    EXPECT_EQ(D3D_OK, s_pDevice->GetRenderTargetData(target, copy.Get()));
    D3DLOCKED_RECT locked{};
    std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
    if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) {
        ADD_FAILURE() << "read-back lock failed";
        return pixels;
    }
    // Copied row by row because the pitch may be larger than the row's pixels; the result is
    // tightly packed.
    for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&pixels[size_t(y) * desc.Width], static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                    desc.Width * 4);
    copy->UnlockRect();
    return pixels;
}

Ref<IDirect3DSurface9> GLDevice::BackBuffer() {
    Ref<IDirect3DSurface9> surface;
    EXPECT_EQ(D3D_OK, s_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, surface.Out()));
    return surface;
}

// The temporary reference lives until the whole expression ends, so the surface stays held during
// the read.
std::vector<uint32_t> GLDevice::ReadBackBuffer() { return ReadTarget(BackBuffer().Get()); }

Ref<IDirect3DTexture9> GLDevice::BindComparedShadowMap(std::initializer_list<float> columnDepths, D3DFORMAT format,
                                                       float depthBias) {
    constexpr UINT SIZE = 16;
    Ref<IDirect3DTexture9> shadowMap, color;
    if (s_pDevice->CreateTexture(SIZE, SIZE, 1, D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT, shadowMap.Out(),
                                 nullptr) != D3D_OK ||
        s_pDevice->CreateTexture(SIZE, SIZE, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, color.Out(),
                                 nullptr) != D3D_OK) {
        ADD_FAILURE() << "no shadow map";
        return {};
    }
    Ref<IDirect3DSurface9> depthSurface, colorSurface;
    shadowMap->GetSurfaceLevel(0, depthSurface.Out());
    color->GetSurfaceLevel(0, colorSurface.Out());
    s_pDevice->SetRenderTarget(0, colorSurface.Get());
    s_pDevice->SetDepthStencilSurface(depthSurface.Get());
    SetScreenProjection(SIZE, SIZE);
    s_pDevice->SetRenderState(D3DRS_ZENABLE, TRUE);
    // Depth is written only while depth testing is enabled; ALWAYS lets each column store its
    // depth whatever was there.
    s_pDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    s_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    DWORD bias = 0;
    // The render state takes the float's bit pattern, not its value converted to an integer.
    std::memcpy(&bias, &depthBias, sizeof(bias));
    s_pDevice->SetRenderState(D3DRS_DEPTHBIAS, bias);
    // Four depths give columns 4 texels wide, eight give columns of 2.
    const float width = float(SIZE) / float(columnDepths.size());
    float left = 0.0f;
    for (float depth : columnDepths) {
        DrawQuad(left, 0, left + width, float(SIZE), 0xFFFFFFFFu, depth);
        left += width;
    }
    // The map has to leave the depth attachment before it is sampled, and target and projection
    // return to the back buffer's size.
    s_pDevice->SetRenderState(D3DRS_DEPTHBIAS, 0);
    s_pDevice->SetDepthStencilSurface(nullptr);
    s_pDevice->SetRenderState(D3DRS_ZENABLE, FALSE);
    s_pDevice->SetRenderTarget(0, BackBuffer().Get());
    SetScreenProjection(WIDTH, HEIGHT);
    Ref<IDirect3DPixelShader9> ps = CreatePS(R"(
Texture2D shadowMap_tex : register(t1);
SamplerComparisonState shadowMap : register(s1);
float4 main(float2 uv : TEXCOORD0) : COLOR0 {
    float lit = shadowMap_tex.SampleCmpLevelZero(shadowMap, uv, 0.5);
    return float4(lit, lit, lit, 1);
}
)");
    if (!ps) {
        ADD_FAILURE() << "the comparing pixel shader did not compile";
        return {};
    }
    UseShaders(ps.Get());
    s_pDevice->SetTexture(1, shadowMap.Get());
    return shadowMap;
}

std::vector<uint32_t> GLDevice::DrawComparedShadowMap() {
    s_pDevice->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    s_pDevice->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    // Red is neither of the shader's two results, so a pixel the quad missed stands out.
    s_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
    // Shifted by half a pixel, the 16 pixel quad puts the centre of each texel on one pixel.
    DrawQuad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFFu);
    s_pDevice->SetTexture(1, nullptr);
    return ReadBackBuffer();
}

}  // namespace D3D9Test
