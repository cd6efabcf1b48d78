// The null device: caps, argument checks, call counts, references, locks and
// the lost-device protocol, with no GL anywhere.
#include <gtest/gtest.h>

#include "D3D9TestUtil.h"

namespace D3D9Test {
namespace {

// Runs the Direct3D 9 interfaces on the Null backend and compares return codes, read-back state,
// log text and counters with fixed expectations. The plain TEST cases make their own IDirect3D9
// object, while the TEST_F cases get a new 64x32 device from SetUp, so bindings, states and counts
// start afresh in each. A LogCapture is opened ahead of the calls whose messages a test matches or
// counts. Draw tests bind a declaration and streams first and then draw between BeginScene and
// EndScene. Several expected totals are sums over the calls in the same test, so adding a call
// there can mean changing the total at its end.
class NullDevice : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes googletest skip the test body, so the bodies may use m_device
    // without testing it for null.
    void SetUp() override {
        m_d3d = Ref<IDirect3D9>(Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::Null));
        ASSERT_TRUE(m_d3d);
        // The size has to be given because no window is passed: CreateDeviceChecksItsArguments
        // shows 0x0 refused with "no window". Other tests rely on these numbers, such as the
        // initial 64x32 viewport and the depth surface made to match in ClearsAreValidated.
        D3DPRESENT_PARAMETERS params = OffscreenParameters(64, 32);
        ASSERT_EQ(D3D_OK, m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, CREATE_FLAGS, &params, m_device.Out()));
        // CreateDevice takes no backend argument, so this confirms that the choice made in
        // Direct3DCreate9 reached the device.
        ASSERT_EQ(D3D9Backend::Null, m_device->GetBackend());
    }

    // A position-and-colour declaration with a vertex buffer of `vertices` vertices on stream 0.
    void BindTriangleInput(UINT vertices) {
        // Three floats fill bytes 0 to 11 and the packed colour bytes 12 to 15, which gives the
        // 16-byte vertex used for both the buffer size and the stride below.
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
            D3DDECL_END()};
        // An ASSERT that fails here returns from this helper only; the calling test carries on
        // with whatever was bound so far.
        ASSERT_EQ(D3D_OK, m_device->CreateVertexDeclaration(elements, m_decl.Out()));
        // The size decides which draws are in range: 6 vertices give 96 bytes, the figure
        // DrawsAreValidatedAndCounted looks for in the log. The managed pool lets
        // LostDeviceIsReportedUntilReset keep this buffer across a Reset.
        ASSERT_EQ(D3D_OK, m_device->CreateVertexBuffer(vertices * 16, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED,
                                                       m_vb.Out(), nullptr));
        ASSERT_EQ(D3D_OK, m_device->SetVertexDeclaration(m_decl.Get()));
        ASSERT_EQ(D3D_OK, m_device->SetStreamSource(0, m_vb.Get(), 0, 16));
    }

    // Members are destroyed in reverse order of declaration, so the buffer and the declaration go
    // before the device, and this object goes last. Keep the order when adding members.
    Ref<IDirect3D9> m_d3d;
    Ref<IDirect3DDevice9> m_device;
    // Null until BindTriangleInput runs. Tests that need another layout use a local declaration
    // instead.
    Ref<IDirect3DVertexDeclaration9> m_decl;
    // Kept as a member so that a test can lock the very buffer that is bound to stream 0.
    Ref<IDirect3DVertexBuffer9> m_vb;
};

TEST(NullDirect3D, CapsAreThoseOfAShaderModel3Card) {
    Ref<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::Null));
    ASSERT_TRUE(d3d);
    D3DCAPS9 caps{};
    ASSERT_EQ(D3D_OK, d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps));
    // The major version sits in bits 8 to 15: a 3.0 vertex shader version is 0xFFFE0300, and
    // shifting by 8 and masking with 0xFF leaves 3.
    EXPECT_EQ(3u, (caps.VertexShaderVersion >> 8) & 0xFF);
    EXPECT_EQ(3u, (caps.PixelShaderVersion >> 8) & 0xFF);
    // The whole value also fixes the minor version at 0 and the upper half, which differs between
    // vertex and pixel shaders.
    EXPECT_EQ(D3DVS_VERSION(3, 0), caps.VertexShaderVersion);
    EXPECT_EQ(D3DPS_VERSION(3, 0), caps.PixelShaderVersion);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP);
    EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION);
    // Four targets means indices 0 to 3; TargetsViewportAndScissorFollowDirect3D checks that index
    // 4 is refused.
    EXPECT_EQ(4u, caps.NumSimultaneousRTs);
    // The same limit is enforced in ConstantRegisterFilesHaveDirect3DSizes, where a write reaching
    // register 256 fails.
    EXPECT_EQ(256u, caps.MaxVertexShaderConst);
    // The anisotropy and texture width checks are lower bounds, so larger values pass as well.
    EXPECT_GE(caps.MaxAnisotropy, 1u);
    EXPECT_GE(caps.MaxTextureWidth, 2048u);
    EXPECT_EQ(1u, d3d->GetAdapterCount());
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(D3D_OK, d3d->GetAdapterIdentifier(0, 0, &id));
    // strstr returns null when the text does not occur, so this passes only if the description
    // lacks it.
    EXPECT_EQ(nullptr, std::strstr(id.Description, "PerfHUD"));
    // With one adapter the only valid index is 0, and 1 is the first one past the end.
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps));
}

TEST(NullDirect3D, FormatChecksFollowTheRendererProbe) {
    Ref<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::Null));
    ASSERT_TRUE(d3d);
    // The answer depends on usage, resource type and format together. D16 is accepted for a
    // depth-stencil texture but not with usage 0, and DXT1 is refused both as a render target and
    // as a volume, although DXT5 passes as a plain 2D texture.
    struct Case {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    } cases[] = {
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D32, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_DF16, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_D16, D3DERR_NOTAVAILABLE},  // depth textures only as depth-stencil
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
        {D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F,
         D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
        {0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_CUBETEXTURE, D3DFMT_R32F, D3D_OK},
        {0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX32, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFORMAT(12345), D3DERR_NOTAVAILABLE},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // format and usage tell which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format))
            << "format " << DWORD(c.format) << " usage " << c.usage;
    // Every row above passes X8R8G8B8 as the adapter format. Here that argument is A8R8G8B8, and
    // the query is refused even though other tests create A8R8G8B8 textures.
    EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE,
                                                          D3DFMT_A8R8G8B8));
    // Starts at 7, which is neither expected result, so both the 1 and the 0 below must have been
    // written by the calls.
    DWORD quality = 7;
    EXPECT_EQ(D3D_OK, d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE,
                                                      D3DMULTISAMPLE_4_SAMPLES, &quality));
    EXPECT_EQ(1u, quality);
    // Six samples are not offered, and the quality count is still written on this failure, as 0.
    EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE,
                                                                   D3DMULTISAMPLE_TYPE(6), &quality));
    EXPECT_EQ(0u, quality);
}

// Direct3DCreate9 has no result code to return, so a refusal shows as a null pointer and the
// reason appears only in the log.
TEST(NullDirect3D, WrongSdkVersionIsRefused) {
    LogCapture log;
    EXPECT_EQ(nullptr, Direct3DCreate9(31, D3D9Backend::Null));
    EXPECT_TRUE(log.Contains("SDK version 31"));
}

TEST(NullDirect3D, CreateDeviceChecksItsArguments) {
    LogCapture log;
    Ref<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::Null));
    ASSERT_TRUE(d3d);
    Ref<IDirect3DDevice9> device;
    D3DPRESENT_PARAMETERS params = OffscreenParameters(64, 64);
    // The flags name no vertex processing mode, which Direct3D requires. The parameters themselves
    // are good, as the same 64x64 size is accepted at the end of this test.
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &params,
                                                    device.Out()));
    EXPECT_FALSE(device);
    // With neither a window nor a size there is nothing to take the back buffer dimensions from.
    params = OffscreenParameters(0, 0);
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, CREATE_FLAGS, &params, device.Out()));
    EXPECT_TRUE(log.Contains("no window"));
    // The parameters are rebuilt before each case so that the fault of the previous one does not
    // cause the next refusal.
    params = OffscreenParameters(64, 64);
    // Three samples are refused, whereas the multisample query in
    // FormatChecksFollowTheRendererProbe accepts four.
    params.MultiSampleType = D3DMULTISAMPLE_TYPE(3);
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, CREATE_FLAGS, &params, device.Out()));
    params = OffscreenParameters(64, 64);
    // Asks the device to make and bind its own depth surface, which the two checks after creation
    // look for.
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, CREATE_FLAGS, &params, device.Out()));
    Ref<IDirect3DSurface9> depth;
    // Succeeds because of the automatic depth surface. On the fixture's device, which has none,
    // the same call gives D3DERR_NOTFOUND.
    ASSERT_EQ(D3D_OK, device->GetDepthStencilSurface(depth.Out()));
    DWORD zenable = 0;
    // The starting value of D3DRS_ZENABLE depends on the automatic depth surface: D3DZB_TRUE here,
    // but D3DZB_FALSE in the defaults table of RenderStatesStartAtTheirDefaultsAndAreChecked.
    device->GetRenderState(D3DRS_ZENABLE, &zenable);
    EXPECT_EQ(DWORD(D3DZB_TRUE), zenable);
}

TEST_F(NullDevice, CountsEveryCallAndEveryFailure) {
    LogCapture log;
    // Starts from zero so that the totals below count only the calls made in this test.
    m_device->ResetCallCounts();
    EXPECT_EQ(0u, m_device->GetTotalCallCount());
    EXPECT_EQ(D3D_OK, m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS));
    // Setting the value already in place is still a call and is counted, so a count of 3 below
    // means two accepted calls and one refused.
    EXPECT_EQ(D3D_OK, m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS));
    // The comparison functions run from 1 to 8, so 9 is the first value past the end. A refused
    // call raises both the call count and the failure count.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetRenderState(D3DRS_ZFUNC, 9));
    EXPECT_EQ(3u, m_device->GetCallCount(D3D9Call::SetRenderState));
    EXPECT_EQ(1u, m_device->GetFailedCallCount(D3D9Call::SetRenderState));
    // Still 3 after the two count queries above, so reading the counters does not add to them.
    EXPECT_EQ(3u, m_device->GetTotalCallCount());
    EXPECT_TRUE(log.Contains("IDirect3DDevice9::SetRenderState: invalid value 9 for D3DRS_ZFUNC"));
    m_device->ResetCallCounts();
    EXPECT_EQ(0u, m_device->GetCallCount(D3D9Call::SetRenderState));
    // A free function that maps the enumerator to the method name alone, without the interface
    // prefix seen in log messages.
    EXPECT_STREQ("DrawIndexedPrimitive", GetCallName(D3D9Call::DrawIndexedPrimitive));
}

TEST_F(NullDevice, RenderStatesStartAtTheirDefaultsAndAreChecked) {
    LogCapture log;
    // Float states travel as the bits of the float, so the fog end of 1.0 appears as 0x3F800000.
    // D3DRS_ZENABLE is off because the fixture's device has no automatic depth surface.
    struct Default {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } defaults[] = {
        {D3DRS_ZENABLE, D3DZB_FALSE},          {D3DRS_ZWRITEENABLE, TRUE},         {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},       {D3DRS_SRCBLEND, D3DBLEND_ONE},     {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_COLORWRITEENABLE, 0xF},         {D3DRS_STENCILMASK, 0xFFFFFFFFu},   {D3DRS_LIGHTING, TRUE},
        {D3DRS_MULTISAMPLEANTIALIAS, TRUE},    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},   {D3DRS_FOGEND, 0x3F800000u},
        {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
    };
    for (const Default& d : defaults) {
        // Preset to a value that matches no default in the table, so a read that wrote nothing
        // would be noticed.
        DWORD value = 0xDEAD;
        ASSERT_EQ(D3D_OK, m_device->GetRenderState(d.state, &value));
        EXPECT_EQ(d.value, value) << "state " << DWORD(d.state);
    }
    // The state is a plain DWORD because 2 and 300 name no render state. The other rows sit next
    // to a valid range: cull modes are 1 to 3, so 0 and 4 fail; blend operations end at 5, so 6
    // fails; stencil operations end at 8, so 9 fails.
    struct Bad {
        DWORD state;
        DWORD value;
    } bad[] = {{D3DRS_CULLMODE, 0}, {D3DRS_CULLMODE, 4}, {D3DRS_SRCBLEND, 18}, {D3DRS_BLENDOP, 6},
               {D3DRS_STENCILPASS, 9}, {D3DRS_FILLMODE, 0}, {2, 0}, {300, 0}};
    for (const Bad& b : bad)
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetRenderState(D3DRENDERSTATETYPE(b.state), b.value))
            << "state " << b.state << " value " << b.value;
    // The bias is passed as float bits in a DWORD. Converting the number itself to an integer
    // would turn -0.001 into 0.
    EXPECT_EQ(D3D_OK, m_device->SetRenderState(D3DRS_DEPTHBIAS, FloatToDword(-0.001f)));
    DWORD bias = 0;
    m_device->GetRenderState(D3DRS_DEPTHBIAS, &bias);
    EXPECT_FLOAT_EQ(-0.001f, DwordToFloat(bias));
    // One error for each of the eight rows in bad, and none for the default reads or the depth
    // bias. A new row there raises this number.
    EXPECT_EQ(8u, log.Errors());
}

TEST_F(NullDevice, SamplerStageAndTransformStatesAreStoredAndChecked) {
    LogCapture log;
    EXPECT_EQ(D3D_OK, m_device->SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP));
    // Vertex texture samplers have their own high index range, so the valid indices are not
    // contiguous: this one is accepted while 16 is refused below.
    EXPECT_EQ(D3D_OK, m_device->SetSamplerState(D3DVERTEXTEXTURESAMPLER1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR));
    DWORD value = 0;
    m_device->GetSamplerState(3, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(DWORD(D3DTADDRESS_CLAMP), value);
    // Setting ADDRESSU must leave ADDRESSV alone. The variable still holds CLAMP from the previous
    // read, so WRAP has to come from this call.
    m_device->GetSamplerState(3, D3DSAMP_ADDRESSV, &value);
    EXPECT_EQ(DWORD(D3DTADDRESS_WRAP), value);
    m_device->GetSamplerState(D3DVERTEXTEXTURESAMPLER1, D3DSAMP_MINFILTER, &value);
    EXPECT_EQ(DWORD(D3DTEXF_LINEAR), value);
    // Pixel samplers are 0 to 15, so 16 is the first index past them.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetSamplerState(16, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP));
    // Address modes run from 1 to 5, which makes 6 the first bad one.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, 6));
    // Filter values stop at 3 for anisotropic and resume at 6, so 4 falls in the gap.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, 4));

    // The default differs by stage: stage 0 modulates and stage 1 is disabled.
    m_device->GetTextureStageState(0, D3DTSS_COLOROP, &value);
    EXPECT_EQ(DWORD(D3DTOP_MODULATE), value);
    m_device->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(DWORD(D3DTOP_DISABLE), value);
    EXPECT_EQ(D3D_OK, m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_LERP));
    // An argument may combine a source with a modifier bit. This one is valid, whereas 0x40 below
    // is neither a source nor a known modifier.
    EXPECT_EQ(D3D_OK, m_device->SetTextureStageState(1, D3DTSS_COLORARG0, D3DTA_TFACTOR | D3DTA_COMPLEMENT));
    // There are eight stages, 0 to 7.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD));
    // D3DTOP_LERP, accepted above, is 26 and the last operation, so 27 is one too many.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetTextureStageState(0, D3DTSS_COLOROP, 27));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetTextureStageState(0, D3DTSS_COLORARG1, 0x40));

    D3DMATRIX world{};
    // Direct3D multiplies row vectors, so the translation is in the last row and this is its x
    // part. The rest stays zero, and such a matrix is accepted.
    world.m[3][0] = 5.0f;
    EXPECT_EQ(D3D_OK, m_device->SetTransform(D3DTS_WORLD, &world));
    D3DMATRIX read{};
    m_device->GetTransform(D3DTS_WORLD, &read);
    EXPECT_EQ(5.0f, read.m[3][0]);
    // The view matrix was never set and reads as identity. The world matrix read before had 0 in
    // [0][0], so the 1 must come from this call.
    m_device->GetTransform(D3DTS_VIEW, &read);
    EXPECT_EQ(1.0f, read.m[0][0]);
    // Transform numbers begin at 2 with the view matrix, so 1 names none.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetTransform(D3DTRANSFORMSTATETYPE(1), &world));
}

TEST_F(NullDevice, LightsFollowTheDirect3DRules) {
    LogCapture log;
    D3DLIGHT9 spot{};
    spot.Type = D3DLIGHT_SPOT;
    spot.Direction = D3DVECTOR{0, 0, 1};
    spot.Range = 100.0f;
    spot.Attenuation0 = 1.0f;
    spot.Falloff = 1.0f;
    // Equal inner and outer cones are allowed; only an outer cone smaller than the inner one is
    // refused, as the next case shows with 0.5 against 1.0.
    spot.Theta = spot.Phi = 1.0f;
    EXPECT_EQ(D3D_OK, m_device->SetLight(0, &spot));
    spot.Phi = 0.5f;  // outer cone inside the inner one
    // Uses index 1 so that light 0 keeps its good definition for the enabling steps further down.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetLight(1, &spot));
    D3DLIGHT9 directional{};
    directional.Type = D3DLIGHT_DIRECTIONAL;
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetLight(1, &directional));  // no direction
    // Enabling a light never set gives the default light; at most 8 are enabled.
    for (DWORD i = 10; i < 18; ++i) EXPECT_EQ(D3D_OK, m_device->LightEnable(i, TRUE));
    // Lights 10 to 17 already fill the eight places. The limit concerns how many are on, not the
    // index, so light 0 is refused although it was set properly.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->LightEnable(0, TRUE));
    D3DLIGHT9 read{};
    // Light 12 was only enabled, never set, so what is read here is the default: directional and
    // pointing along +z.
    ASSERT_EQ(D3D_OK, m_device->GetLight(12, &read));
    EXPECT_EQ(D3DLIGHT_DIRECTIONAL, read.Type);
    EXPECT_EQ(1.0f, read.Direction.z);
    // Frees one of the eight places, and the same request for light 0 that failed above then
    // succeeds.
    EXPECT_EQ(D3D_OK, m_device->LightEnable(10, FALSE));
    EXPECT_EQ(D3D_OK, m_device->LightEnable(0, TRUE));
    BOOL enabled = FALSE;
    m_device->GetLightEnable(0, &enabled);
    EXPECT_TRUE(enabled);
}

TEST_F(NullDevice, DrawsAreValidatedAndCounted) {
    LogCapture log;
    // Six vertices of 16 bytes give the 96 bytes that the range checks below work against.
    BindTriangleInput(6);
    // The same draw succeeds once the scene has begun, so being outside a scene is the only thing
    // wrong with it.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2));
    EXPECT_TRUE(log.Contains("outside BeginScene"));
    ASSERT_EQ(D3D_OK, m_device->BeginScene());
    // Scenes do not nest, and the refused second call leaves the first open for the draws that
    // follow.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->BeginScene());
    EXPECT_EQ(D3D_OK, m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2));
    // A strip needs two vertices more than its triangles: 4 triangles use exactly the 6 available,
    // while 5 need a seventh and are refused below.
    EXPECT_EQ(D3D_OK, m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 4));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 2));  // 7 vertices of 6
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 5));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0));
    // Primitive types end at 6 with the triangle fan.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawPrimitive(D3DPRIMITIVETYPE(7), 0, 1));
    // Seven vertices at 16 bytes each are 112 bytes, against 6 * 16 = 96 in the buffer.
    EXPECT_TRUE(log.Contains("need 112 bytes, the buffer has 96"));

    // Indexed: the index range and the vertex range are both checked.
    Ref<IDirect3DIndexBuffer9> ib;
    // Twelve bytes hold six 16-bit indices, enough for two triangles read from index 0.
    ASSERT_EQ(D3D_OK, m_device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib.Out(), nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2));  // no indices
    ASSERT_EQ(D3D_OK, m_device->SetIndices(ib.Get()));
    EXPECT_EQ(D3D_OK, m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2));
    // Starting at index 1, two triangles need 1 + 6 = 7 indices, one more than the buffer has.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 1, 2));
    // A base vertex of 2 moves the declared range of 6 vertices to 2 through 7, past the last
    // vertex, 5.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 6, 0, 2));
    // A base of -1 with a lowest vertex of 0 would start reading before the buffer.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 3, 0, 1));

    // A locked buffer cannot be drawn from.
    void* data = nullptr;
    // Size 0 locks the whole buffer. It has to be unlocked before the next step, or the missing
    // stream would not be the reason for that refusal.
    ASSERT_EQ(D3D_OK, m_vb->Lock(0, 0, &data, 0));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1));
    ASSERT_EQ(D3D_OK, m_vb->Unlock());

    // A missing stream.
    ASSERT_EQ(D3D_OK, m_device->SetStreamSource(0, nullptr, 0, 0));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1));
    EXPECT_TRUE(log.Contains("stream 0 has no vertex buffer"));
    ASSERT_EQ(D3D_OK, m_device->EndScene());
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->EndScene());

    // The accepted draws are the list, the strip and one indexed draw; refused ones are not
    // counted here.
    EXPECT_EQ(3u, m_device->GetDrawCallCount());
    EXPECT_EQ(2u + 4u + 2u, m_device->GetDrawnPrimitiveCount());
    // Counts refused calls as well: one outside the scene, two accepted, four with bad arguments,
    // one on the locked buffer and one without a stream. Indexed draws have a separate counter.
    EXPECT_EQ(9u, m_device->GetCallCount(D3D9Call::DrawPrimitive));
}

TEST_F(NullDevice, InstancingNeedsIndexedDrawsAndCountsEveryInstance) {
    LogCapture log;
    // Stream 0 has one 12-byte position per vertex and stream 1 one 16-byte vector per instance,
    // matching the two strides set below.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {1, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 3},
        D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> decl;
    ASSERT_EQ(D3D_OK, m_device->CreateVertexDeclaration(elements, decl.Out()));
    Ref<IDirect3DVertexBuffer9> geometry, instances;
    Ref<IDirect3DIndexBuffer9> indices;
    // Four vertices, three instances and six indices: just enough for the three-instance draw
    // below and too little for four.
    ASSERT_EQ(D3D_OK, m_device->CreateVertexBuffer(4 * 12, 0, 0, D3DPOOL_MANAGED, geometry.Out(), nullptr));
    ASSERT_EQ(D3D_OK, m_device->CreateVertexBuffer(3 * 16, 0, 0, D3DPOOL_MANAGED, instances.Out(), nullptr));
    ASSERT_EQ(D3D_OK, m_device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, indices.Out(), nullptr));
    m_device->SetVertexDeclaration(decl.Get());
    m_device->SetStreamSource(0, geometry.Get(), 0, 12);
    m_device->SetStreamSource(1, instances.Get(), 0, 16);
    m_device->SetIndices(indices.Get());
    // A frequency of 0 is refused; a stream that is not instanced uses 1.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetStreamSourceFreq(1, 0));
    // Stream 0 may not carry the per-instance data.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INSTANCEDATA | 1));
    // The two flags exclude each other: a stream is either repeated for each instance or stepped
    // once per instance.
    EXPECT_EQ(D3DERR_INVALIDCALL,
              m_device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | D3DSTREAMSOURCE_INDEXEDDATA | 1));
    // The low bits next to the indexed-data flag hold the instance count, so the geometry is drawn
    // three times.
    ASSERT_EQ(D3D_OK, m_device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 3));
    // With the instance-data flag the low bits are a step rate: here stream 1 advances by one
    // element after each instance.
    ASSERT_EQ(D3D_OK, m_device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1));
    m_device->BeginScene();
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1));
    EXPECT_TRUE(log.Contains("instancing needs DrawIndexedPrimitive"));
    EXPECT_EQ(D3D_OK, m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2));
    // Two triangles times three instances. The refused non-indexed draw adds nothing.
    EXPECT_EQ(6u, m_device->GetDrawnPrimitiveCount());
    // Four instances need four elements on stream 1, which holds three.
    ASSERT_EQ(D3D_OK, m_device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | 4));
    // Four instances of 16 bytes need 64 bytes, but stream 1 has 48, so the check must cover the
    // instance stream as well as the vertices.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2));
    m_device->EndScene();
    UINT setting = 0;
    // The value comes back with its flag, not just the step rate.
    m_device->GetStreamSourceFreq(1, &setting);
    EXPECT_EQ(D3DSTREAMSOURCE_INSTANCEDATA | 1, setting);
}

TEST_F(NullDevice, VertexDeclarationsTheContextCannotHoldAreRefused) {
    LogCapture log;
    // Each row pairs one bad element with the part of the message that names its fault, since the
    // return code is the same for all of them.
    struct Case {
        D3DVERTEXELEMENT9 element;
        const char* message;
    } cases[] = {
        {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_PSIZE, 0}, "has no attribute"},
        {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 9}, "has no attribute"},
        {{0, 0, 6 /*SHORT2*/, 0, D3DDECLUSAGE_TEXCOORD, 0}, "is not supported"},
        {{0, 2, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, "not a multiple of 4"},
        {{16, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, "stream 16"},
    };
    for (const Case& c : cases) {
        // Two rows expect the same text, so without clearing the log the second could pass on the
        // message left by the first.
        log.Clear();
        // A valid position comes first, so the declaration is not refused for lacking one.
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, c.element, D3DDECL_END()};
        Ref<IDirect3DVertexDeclaration9> decl;
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreateVertexDeclaration(elements, decl.Out())) << c.message;
        EXPECT_FALSE(decl);
        EXPECT_TRUE(log.Contains(c.message)) << log.All();
    }
    // The same semantic twice.
    log.Clear();
    // The streams differ but usage and usage index are the same, and that pair is what must be
    // unique.
    const D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       {1, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                       D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> decl;
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreateVertexDeclaration(twice, decl.Out()));
    EXPECT_TRUE(log.Contains("given twice"));

    // The engine's full stream-0 layout fits.
    const D3DVERTEXELEMENT9 full[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        {0, 28, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1},
        {0, 32, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 40, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
        {0, 48, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 2},
        {0, 56, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TANGENT, 0},
        {0, 72, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_BLENDINDICES, 0},
        {0, 88, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
        {1, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 3},
        {1, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 4},
        {1, 32, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 5},
        {1, 48, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 6},
        D3DDECL_END()};
    // Fourteen elements on two streams are accepted together, 104 bytes per vertex on stream 0 and
    // 64 on stream 1.
    ASSERT_EQ(D3D_OK, m_device->CreateVertexDeclaration(full, decl.Out()));
    UINT count = 0;
    // A null array asks only for the count, which includes the end marker: 14 + 1 = 15. The second
    // call then fills a vector of that size.
    ASSERT_EQ(D3D_OK, decl->GetDeclaration(nullptr, &count));
    EXPECT_EQ(15u, count);
    std::vector<D3DVERTEXELEMENT9> read(count);
    decl->GetDeclaration(read.data(), &count);
    // Entry 9 is the blend weight at byte 88, the last on stream 0. Entry 14 is the end marker,
    // known by its stream number 0xFF.
    EXPECT_EQ(88, read[9].Offset);
    EXPECT_EQ(0xFF, read[14].Stream);
}

TEST_F(NullDevice, FvfCodesBecomeDeclarations) {
    // Elements follow the fixed FVF order: position at 0, normal at 12, diffuse at 24, then two
    // texture coordinates at 28 and 36. With the end marker that makes the count of 6 expected
    // below.
    ASSERT_EQ(D3D_OK, m_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2));
    DWORD fvf = 0;
    m_device->GetFVF(&fvf);
    EXPECT_EQ(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2, fvf);
    Ref<IDirect3DVertexDeclaration9> decl;
    ASSERT_EQ(D3D_OK, m_device->GetVertexDeclaration(decl.Out()));
    ASSERT_TRUE(decl);
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
    UINT count = 0;
    decl->GetDeclaration(elements, &count);
    ASSERT_EQ(6u, count);
    EXPECT_EQ(D3DDECLUSAGE_COLOR, elements[2].Usage);
    EXPECT_EQ(28, elements[3].Offset);
    // Entry 4 is the second texture coordinate set. It begins at 36 because the first takes two
    // floats from byte 28.
    EXPECT_EQ(1, elements[4].UsageIndex);
    EXPECT_EQ(36, elements[4].Offset);
    // Emptied before it is reused, so the null found below must be the result of the later query.
    decl.Reset();
    // SetFVF(0) unbinds the declaration it made; a declaration set afterwards clears the code.
    ASSERT_EQ(D3D_OK, m_device->SetFVF(0));
    // With nothing bound the call still succeeds and yields null, unlike the target getters, which
    // return D3DERR_NOTFOUND.
    ASSERT_EQ(D3D_OK, m_device->GetVertexDeclaration(decl.Out()));
    EXPECT_FALSE(decl);
    LogCapture log;
    // A normal without any position is not a usable vertex format.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetFVF(D3DFVF_NORMAL));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetFVF(D3DFVF_XYZ | 0x4 /*XYZRHW*/));
}

// Reads POSITION and nothing else. ShaderByteCodeIsValidated relies on this when it draws with a
// declaration that has only a colour.
const char* const kTransformVS =
    "float4x4 m : register(c0); float4 main(float3 p : POSITION) : POSITION { return mul(float4(p,1), m); }";
const char* const kConstantPS = "float4 c : register(c2); float4 main() : COLOR0 { return c; }";

TEST_F(NullDevice, ShaderByteCodeIsValidated) {
    LogCapture log;
    std::vector<uint32_t> vs = CompileHLSL(kTransformVS, "vs_3_0");
    std::vector<uint32_t> ps = CompileHLSL(kConstantPS, "ps_3_0");
    // Empty byte code must stop the test here, as the code below overwrites the first token and
    // passes the data pointers on.
    ASSERT_FALSE(vs.empty());
    ASSERT_FALSE(ps.empty());
    Ref<IDirect3DVertexShader9> vertexShader;
    Ref<IDirect3DPixelShader9> pixelShader;
    // The size argument is in bytes while the vector counts 32-bit tokens, hence the factor of 4.
    EXPECT_EQ(D3D_OK, m_device->CreateVertexShader(reinterpret_cast<const DWORD*>(vs.data()), UINT(vs.size() * 4),
                                                   vertexShader.Out()));
    EXPECT_EQ(D3D_OK, m_device->CreatePixelShader(reinterpret_cast<const DWORD*>(ps.data()), UINT(ps.size() * 4),
                                                  pixelShader.Out()));
    UINT size = 0;
    // A null buffer asks only for the size, again in bytes.
    ASSERT_EQ(D3D_OK, vertexShader->GetFunction(nullptr, &size));
    EXPECT_EQ(vs.size() * 4, size);
    // Has to come before the deliberate failures below, which write errors to the same log.
    EXPECT_EQ(0u, log.Errors());

    Ref<IDirect3DVertexShader9> wrong;
    // The pixel shader is valid code for its own stage; the refusal comes from the stage recorded
    // in the byte code.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreateVertexShader(reinterpret_cast<const DWORD*>(ps.data()),
                                                               UINT(ps.size() * 4), wrong.Out()));
    EXPECT_TRUE(log.Contains("byte code of a pixel shader"));
    std::vector<uint32_t> garbage(vs.begin(), vs.end());
    // The first token states the shader type and version, so replacing it makes the code
    // unrecognisable while the rest stays intact.
    garbage[0] = 0x12345678;
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreateVertexShader(reinterpret_cast<const DWORD*>(garbage.data()),
                                                               UINT(garbage.size() * 4), wrong.Out()));
    // Six bytes are not a whole number of 4-byte tokens, although the data itself is good.
    EXPECT_EQ(D3DERR_INVALIDCALL,
              m_device->CreateVertexShader(reinterpret_cast<const DWORD*>(vs.data()), 6, wrong.Out()));
    EXPECT_FALSE(wrong);

    // A vertex shader reading an input the declaration lacks cannot draw.
    const D3DVERTEXELEMENT9 colourOnly[] = {{0, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> decl;
    Ref<IDirect3DVertexBuffer9> vb;
    ASSERT_EQ(D3D_OK, m_device->CreateVertexDeclaration(colourOnly, decl.Out()));
    // At 4 bytes per vertex this holds 16 vertices, so the draw below does not fail for want of
    // data.
    ASSERT_EQ(D3D_OK, m_device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, vb.Out(), nullptr));
    m_device->SetVertexDeclaration(decl.Get());
    m_device->SetStreamSource(0, vb.Get(), 0, 4);
    m_device->SetVertexShader(vertexShader.Get());
    m_device->SetPixelShader(pixelShader.Get());
    m_device->BeginScene();
    // Mask 0x1 has only bit 0 set, which stands for the POSITION input of kTransformVS that the
    // colour-only declaration does not supply. The check happens at the draw, where the shader and
    // the declaration meet.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1));
    EXPECT_TRUE(log.Contains("attribute locations 0x1 the declaration lacks"));
    m_device->EndScene();
}

TEST_F(NullDevice, PreparedShadersAreCreatedLikeByteCodeAndKeepTheirStage) {
    LogCapture log;
    std::vector<uint32_t> vs = CompileHLSL(kTransformVS, "vs_3_0");
    std::vector<uint32_t> ps = CompileHLSL(kConstantPS, "ps_3_0");
    std::shared_ptr<const Platform::D3DX::PreparedShader> preparedVS, preparedPS;
    std::string error;
    // PrepareShader takes its length in tokens, not in bytes as CreateVertexShader does.
    ASSERT_TRUE(Platform::D3DX::PrepareShader(vs.data(), vs.size(), preparedVS, error)) << error;
    ASSERT_TRUE(Platform::D3DX::PrepareShader(ps.data(), ps.size(), preparedPS, error)) << error;
    // Makes the counts of 1 below belong to the prepared creations alone.
    m_device->ResetCallCounts();
    Ref<IDirect3DVertexShader9> vertexShader;
    Ref<IDirect3DPixelShader9> pixelShader;
    EXPECT_EQ(D3D_OK, m_device->CreateVertexShaderPrepared(*preparedVS, vertexShader.Out()));
    EXPECT_EQ(D3D_OK, m_device->CreatePixelShaderPrepared(*preparedPS, pixelShader.Out()));
    // Prepared creation is recorded under the same entry as creation from byte code, so the
    // counters do not tell the two apart.
    EXPECT_EQ(1u, m_device->GetCallCount(D3D9Call::CreateVertexShader));
    EXPECT_EQ(1u, m_device->GetCallCount(D3D9Call::CreatePixelShader));
    // One token larger than needed, so the size passed in is a capacity and the size returned must
    // be the true length. The spare token is cut off before the comparison.
    std::vector<uint32_t> function(vs.size() + 1, 0);
    UINT size = UINT(function.size() * 4);
    ASSERT_EQ(D3D_OK, vertexShader->GetFunction(function.data(), &size));
    ASSERT_EQ(vs.size() * 4, size);
    function.resize(vs.size());
    EXPECT_EQ(vs, function);
    EXPECT_EQ(0u, log.Errors());

    Ref<IDirect3DVertexShader9> wrongVS;
    Ref<IDirect3DPixelShader9> wrongPS;
    // A prepared shader remembers its stage, so handing it to the other stage's method is refused
    // with the same message as raw byte code.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreateVertexShaderPrepared(*preparedPS, wrongVS.Out()));
    EXPECT_TRUE(log.Contains("byte code of a pixel shader"));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreatePixelShaderPrepared(*preparedVS, wrongPS.Out()));
    EXPECT_TRUE(log.Contains("byte code of a vertex shader"));
    // The shader suits the stage here; the null output pointer is what is refused.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreatePixelShaderPrepared(*preparedPS, nullptr));
    EXPECT_FALSE(wrongVS);
    EXPECT_FALSE(wrongPS);
    // The wrong stage and the null output pointer make two. The vertex shader failure is counted
    // under its own entry.
    EXPECT_EQ(2u, m_device->GetFailedCallCount(D3D9Call::CreatePixelShader));
}

TEST_F(NullDevice, ConstantRegisterFilesHaveDirect3DSizes) {
    LogCapture log;
    // Room for 257 registers, more than the largest call reads, so a refusal can only come from
    // the register range.
    std::vector<float> data(257 * 4, 1.5f);
    EXPECT_EQ(D3D_OK, m_device->SetVertexShaderConstantF(0, data.data(), 256));
    // Registers 1 to 256 would be written, but the last one is 255. The range is judged as a
    // whole, not only by its start.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetVertexShaderConstantF(1, data.data(), 256));
    // The pixel stage has 224 float registers, so 223 is the last and 224 is refused.
    EXPECT_EQ(D3D_OK, m_device->SetPixelShaderConstantF(223, data.data(), 1));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetPixelShaderConstantF(224, data.data(), 1));
    const int ints[8] = {4, 0, 1, 0, 7, 8, 9, 10};
    // Each integer register takes four values, so these eight fill registers 14 and 15, the last
    // two.
    EXPECT_EQ(D3D_OK, m_device->SetVertexShaderConstantI(14, ints, 2));
    // Starting at 15, two registers would run on to 16, which does not exist.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetPixelShaderConstantI(15, ints, 2));
    const BOOL bools[2] = {TRUE, FALSE};
    EXPECT_EQ(D3D_OK, m_device->SetPixelShaderConstantB(14, bools, 2));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetVertexShaderConstantB(16, bools, 1));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetVertexShaderConstantF(0, nullptr, 1));
    float read[4] = {};
    m_device->GetPixelShaderConstantF(223, read, 1);
    EXPECT_EQ(1.5f, read[3]);
    int readInts[4] = {};
    // Register 15 received the second group of four, 7 to 10, so its last component is 10.
    m_device->GetVertexShaderConstantI(15, readInts, 1);
    EXPECT_EQ(10, readInts[3]);
    BOOL readBool = FALSE;
    m_device->GetPixelShaderConstantB(14, &readBool, 1);
    EXPECT_TRUE(readBool);
    // One error for each refused call: the vertex and pixel float ranges, the integer range, the
    // boolean register 16 and the null data.
    EXPECT_EQ(5u, log.Errors());
}

TEST_F(NullDevice, TargetsViewportAndScissorFollowDirect3D) {
    LogCapture log;
    D3DVIEWPORT9 vp{};
    // Nothing has set a viewport yet, so it covers the 64x32 back buffer made in SetUp.
    m_device->GetViewport(&vp);
    EXPECT_EQ(64u, vp.Width);
    EXPECT_EQ(32u, vp.Height);
    // Target 0 may not be empty, while the higher slots may, as the D3DERR_NOTFOUND for slot 1
    // shows.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetRenderTarget(0, nullptr));
    // Starts at 10 and is 60 wide, so it would end at 70 on a target 64 wide.
    D3DVIEWPORT9 outside{10, 0, 60, 32, 0.0f, 1.0f};
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetViewport(&outside));
    // This viewport and the scissor below differ from full size on purpose, so that the change of
    // target has something to reset.
    D3DVIEWPORT9 inside{8, 4, 16, 8, 0.25f, 0.75f};
    EXPECT_EQ(D3D_OK, m_device->SetViewport(&inside));
    RECT scissor{1, 2, 3, 4};
    EXPECT_EQ(D3D_OK, m_device->SetScissorRect(&scissor));
    // The left edge, 5, lies to the right of the right edge, 4.
    RECT inverted{5, 0, 4, 2};
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetScissorRect(&inverted));

    Ref<IDirect3DTexture9> target;
    ASSERT_EQ(D3D_OK, m_device->CreateTexture(16, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                              target.Out(), nullptr));
    Ref<IDirect3DSurface9> level;
    ASSERT_EQ(D3D_OK, target->GetSurfaceLevel(0, level.Out()));
    ASSERT_EQ(D3D_OK, m_device->SetRenderTarget(0, level.Get()));
    // A new target 0 resets the viewport and the scissor rectangle to its size.
    m_device->GetViewport(&vp);
    // X was 8 from the earlier viewport, so the 0 shows that the origin was reset as well as the
    // size.
    EXPECT_EQ(0u, vp.X);
    EXPECT_EQ(16u, vp.Width);
    EXPECT_EQ(8u, vp.Height);
    RECT read{};
    m_device->GetScissorRect(&read);
    EXPECT_EQ(16, read.right);
    EXPECT_EQ(8, read.bottom);
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetRenderTarget(4, level.Get()));
    Ref<IDirect3DSurface9> none;
    EXPECT_EQ(D3DERR_NOTFOUND, m_device->GetRenderTarget(1, none.Out()));
    EXPECT_EQ(D3DERR_NOTFOUND, m_device->GetDepthStencilSurface(none.Out()));

    Ref<IDirect3DTexture9> plain;
    ASSERT_EQ(D3D_OK, m_device->CreateTexture(16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, plain.Out(), nullptr));
    Ref<IDirect3DSurface9> plainLevel;
    plain->GetSurfaceLevel(0, plainLevel.Out());
    // The texture was made without render-target usage, so its level is refused as a target and,
    // below, as a depth surface.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetRenderTarget(1, plainLevel.Get()));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->SetDepthStencilSurface(plainLevel.Get()));
}

TEST_F(NullDevice, ClearsAreValidated) {
    LogCapture log;
    // Works at once because the back buffer is bound as target 0. The depth clear after it fails,
    // as the fixture's device has no depth surface.
    EXPECT_EQ(D3D_OK, m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
    EXPECT_TRUE(log.Contains("without a depth surface"));
    Ref<IDirect3DSurface9> depth16;
    // Same size as the back buffer. D16 has depth but no stencil bits, which is why the stencil
    // clear below is refused while the depth clear works.
    ASSERT_EQ(D3D_OK, m_device->CreateDepthStencilSurface(64, 32, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                          depth16.Out(), nullptr));
    m_device->SetDepthStencilSurface(depth16.Get());
    EXPECT_EQ(D3D_OK, m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0));
    // The depth value must lie between 0 and 1.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0));
    // Announces one rectangle but passes no array.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0));
    // The valid flags are 1, 2 and 4, so 8 asks for nothing known.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->Clear(0, nullptr, 8, 0, 1.0f, 0));
    EXPECT_EQ(5u, m_device->GetFailedCallCount(D3D9Call::Clear));
}

TEST_F(NullDevice, ReferencesFollowDirect3DCounting) {
    Ref<IDirect3DTexture9> texture;
    // Level count 0 asks for the full chain: 8, 4, 2 and 1 pixels wide, which is 4 levels.
    ASSERT_EQ(D3D_OK,
              m_device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.Out(), nullptr));
    EXPECT_EQ(4u, texture->GetLevelCount());
    // A raw pointer, because the test checks the numbers that Release returns and must do each
    // release by hand.
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(D3D_OK, texture->GetSurfaceLevel(2, &level));
    // A level shares its texture's count.
    EXPECT_EQ(3u, texture->AddRef());
    EXPECT_EQ(2u, texture->Release());
    D3DSURFACE_DESC desc{};
    level->GetDesc(&desc);
    // Level 2 of an 8-pixel texture is 8 >> 2 = 2 pixels wide.
    EXPECT_EQ(2u, desc.Width);
    // Leaves the one reference still owned by texture.
    EXPECT_EQ(1u, level->Release());

    // A texture released while bound lives on until it is unbound.
    ASSERT_EQ(D3D_OK, m_device->SetTexture(0, texture.Get()));
    // Detach hands over the reference, so the count reaches 0 in the next line and the Ref does
    // not release it again.
    IDirect3DTexture9* raw = texture.Detach();
    // The returned count is 0 although the texture is still bound, so the device's hold on it is
    // not part of this number. The raw pointer must not be used after the texture is unbound.
    EXPECT_EQ(0u, raw->Release());
    Ref<IDirect3DBaseTexture9> bound;
    ASSERT_EQ(D3D_OK, m_device->GetTexture(0, bound.Out()));
    EXPECT_EQ(D3DRTYPE_TEXTURE, bound->GetType());
    EXPECT_EQ(4u, bound->GetLevelCount());
    // Given back before the unbinding, so that the device's binding is the last thing keeping the
    // texture alive.
    bound.Reset();
    EXPECT_EQ(D3D_OK, m_device->SetTexture(0, nullptr));

    Ref<IDirect3DDevice9> same;
    Ref<IDirect3DVertexBuffer9> vb;
    ASSERT_EQ(D3D_OK, m_device->CreateVertexBuffer(16, 0, 0, D3DPOOL_MANAGED, vb.Out(), nullptr));
    ASSERT_EQ(D3D_OK, vb->GetDevice(same.Out()));
    EXPECT_EQ(m_device.Get(), same.Get());
}

TEST_F(NullDevice, TextureCreationIsChecked) {
    LogCapture log;
    Ref<IDirect3DTexture9> texture;
    // Among the rows, an 8x8 texture has at most 4 levels, so 5 is too many; render-target and
    // dynamic usage are refused in the managed pool; and a DXT5 width of 6 is not a multiple of
    // the 4-pixel block.
    struct Case {
        UINT width, height, levels;
        DWORD usage;
        D3DFORMAT format;
        D3DPOOL pool;
    } bad[] = {
        {0, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {8, 8, 1, 0, D3DFMT_D16, D3DPOOL_DEFAULT},
        {8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_DXT1, D3DPOOL_DEFAULT},
        {6, 8, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED},
        {8, 8, 1, 0x400 /*AUTOGENMIPMAP*/, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
        {8, 8, 1, 0, D3DFORMAT(1), D3DPOOL_MANAGED},
        {32768, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED},
    };
    for (const Case& c : bad)
        EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreateTexture(c.width, c.height, c.levels, c.usage, c.format, c.pool,
                                                              texture.Out(), nullptr))
            << c.width << "x" << c.height << " levels " << c.levels << " usage " << c.usage;
    // Ties the failure count to the table, so rows can be added without changing a number here.
    EXPECT_EQ(std::size(bad), m_device->GetFailedCallCount(D3D9Call::CreateTexture));
    Ref<IDirect3DVolumeTexture9> volume;
    EXPECT_EQ(D3D_OK, m_device->CreateVolumeTexture(8, 4, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, volume.Out(),
                                                    nullptr));
    // Each side halves down to 1: 8x4x2, 4x2x1, 2x1x1 and 1x1x1 make 4 levels.
    EXPECT_EQ(4u, volume->GetLevelCount());
    Ref<IDirect3DCubeTexture9> cube;
    // Cube textures are accepted as render targets, as the next call shows, but not as
    // depth-stencil textures.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreateCubeTexture(8, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D16,
                                                              D3DPOOL_DEFAULT, cube.Out(), nullptr));
    EXPECT_EQ(D3D_OK, m_device->CreateCubeTexture(8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT,
                                                  cube.Out(), nullptr));
}

TEST_F(NullDevice, ImageLocksKeepTheirContentsAndCheckTheirArguments) {
    LogCapture log;
    Ref<IDirect3DTexture9> texture;
    ASSERT_EQ(D3D_OK,
              m_device->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture.Out(), nullptr));
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, nullptr, 0));
    // Eight pixels of 4 bytes with no padding, which is what lets the loop below fill all 32
    // pixels as one array.
    EXPECT_EQ(32, locked.Pitch);
    for (int i = 0; i < 32; ++i) static_cast<uint32_t*>(locked.pBits)[i] = 0xFF000000u + i;
    EXPECT_EQ(D3DERR_INVALIDCALL, texture->LockRect(0, &locked, nullptr, 0));  // already locked
    ASSERT_EQ(D3D_OK, texture->UnlockRect(0));
    EXPECT_EQ(D3DERR_INVALIDCALL, texture->UnlockRect(0));
    RECT rect{2, 1, 4, 3};
    ASSERT_EQ(D3D_OK, texture->LockRect(0, &locked, &rect, D3DLOCK_READONLY));
    // The pointer starts at the rectangle's corner: row 1, column 2 is pixel 1 * 8 + 2 = 10.
    EXPECT_EQ(0xFF000000u + 10, static_cast<uint32_t*>(locked.pBits)[0]);
    // The pitch remains that of the full level even for a partial lock, so one pitch further is
    // pixel 18. It counts bytes, hence the byte pointer.
    EXPECT_EQ(0xFF000000u + 18, *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + locked.Pitch));
    texture->UnlockRect(0);
    EXPECT_EQ(D3DERR_INVALIDCALL, texture->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD));  // not dynamic
    RECT outside{0, 0, 9, 1};
    EXPECT_EQ(D3DERR_INVALIDCALL, texture->LockRect(0, &locked, &outside, 0));
    // The texture has a single level, so level 1 does not exist.
    EXPECT_EQ(D3DERR_INVALIDCALL, texture->LockRect(1, &locked, nullptr, 0));

    // Compressed levels lock by 4x4 blocks: a 64-pixel DXT1 row of blocks is 128 bytes.
    Ref<IDirect3DTexture9> dxt;
    ASSERT_EQ(D3D_OK, m_device->CreateTexture(64, 64, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, dxt.Out(), nullptr));
    ASSERT_EQ(D3D_OK, dxt->LockRect(0, &locked, nullptr, 0));
    // 64 pixels are 16 blocks across, at 8 bytes per DXT1 block.
    EXPECT_EQ(128, locked.Pitch);
    dxt->UnlockRect(0);
    // The left edge at 2 falls inside a block, and compressed rectangles must start on a multiple
    // of 4.
    RECT unaligned{2, 0, 8, 4};
    EXPECT_EQ(D3DERR_INVALIDCALL, dxt->LockRect(0, &locked, &unaligned, 0));
    ASSERT_EQ(D3D_OK, dxt->LockRect(6, &locked, nullptr, 0));  // the 1x1 level is one block
    EXPECT_EQ(8, locked.Pitch);
    dxt->UnlockRect(6);

    // Render targets are read through GetRenderTargetData, never locked.
    Ref<IDirect3DTexture9> target;
    ASSERT_EQ(D3D_OK, m_device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                              target.Out(), nullptr));
    EXPECT_EQ(D3DERR_INVALIDCALL, target->LockRect(0, &locked, nullptr, D3DLOCK_READONLY));

    Ref<IDirect3DVolumeTexture9> volume;
    ASSERT_EQ(D3D_OK, m_device->CreateVolumeTexture(4, 4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                    volume.Out(), nullptr));
    D3DLOCKED_BOX box{};
    ASSERT_EQ(D3D_OK, volume->LockBox(0, &box, nullptr, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK));
    // A row is 4 pixels of 4 bytes, and a slice is 4 such rows, 64 bytes.
    EXPECT_EQ(16, box.RowPitch);
    EXPECT_EQ(64, box.SlicePitch);
    volume->UnlockBox(0);
}

TEST_F(NullDevice, BufferLocksCheckRangesAndFlags) {
    LogCapture log;
    Ref<IDirect3DVertexBuffer9> dynamic, fixed;
    // Dynamic and write-only: the first allows the discard and no-overwrite locks in the table,
    // the second rules out the read-only one.
    ASSERT_EQ(D3D_OK, m_device->CreateVertexBuffer(256, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                                   dynamic.Out(), nullptr));
    ASSERT_EQ(D3D_OK, m_device->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, fixed.Out(), nullptr));
    void* data = nullptr;
    ASSERT_EQ(D3D_OK, fixed->Lock(0, 0, &data, 0));
    std::memset(data, 0x5A, 256);
    // A buffer that is already locked cannot be locked again.
    EXPECT_EQ(D3DERR_INVALIDCALL, fixed->Lock(0, 0, &data, 0));
    fixed->Unlock();
    ASSERT_EQ(D3D_OK, fixed->Lock(200, 0, &data, D3DLOCK_READONLY));  // to the end
    // From offset 200 to the end are 56 bytes, so index 55 is the last byte. It also shows that
    // the earlier contents survive a new lock.
    EXPECT_EQ(0x5A, static_cast<uint8_t*>(data)[55]);
    fixed->Unlock();
    // The range rows use 256 bytes as the edge: a size of 257 is one too many, and offset 256
    // leaves nothing to lock. Discard and no-overwrite need a dynamic buffer and may not be
    // combined.
    struct Case {
        IDirect3DVertexBuffer9* buffer;
        UINT offset, size;
        DWORD flags;
        HRESULT expected;
    } cases[] = {
        {fixed.Get(), 0, 257, 0, D3DERR_INVALIDCALL},
        {fixed.Get(), 256, 0, 0, D3DERR_INVALIDCALL},
        {fixed.Get(), 0, 0, D3DLOCK_DISCARD, D3DERR_INVALIDCALL},
        {fixed.Get(), 0, 0, D3DLOCK_NOOVERWRITE, D3DERR_INVALIDCALL},
        {dynamic.Get(), 0, 0, D3DLOCK_READONLY, D3DERR_INVALIDCALL},
        {dynamic.Get(), 0, 0, D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE, D3DERR_INVALIDCALL},
        {dynamic.Get(), 0, 64, D3DLOCK_DISCARD, D3D_OK},
        {dynamic.Get(), 64, 64, D3DLOCK_NOOVERWRITE, D3D_OK},
        {fixed.Get(), 16, 16, 0, D3D_OK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.buffer->Lock(c.offset, c.size, &data, c.flags))
            << "offset " << c.offset << " size " << c.size << " flags " << c.flags;
        if (c.expected == D3D_OK) {
            EXPECT_NE(nullptr, data);
            // Without this, a later lock of the same buffer would be refused for being locked
            // already.
            c.buffer->Unlock();
        } else {
            // The pointer still had a value from an earlier lock, so a refused lock must itself
            // clear it.
            EXPECT_EQ(nullptr, data);
        }
    }
    // Every successful lock in the loop was undone, so there is nothing left to unlock.
    EXPECT_EQ(D3DERR_INVALIDCALL, fixed->Unlock());
    Ref<IDirect3DVertexBuffer9> managedDynamic;
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED,
                                                               managedDynamic.Out(), nullptr));
    Ref<IDirect3DIndexBuffer9> ib;
    EXPECT_EQ(D3DERR_INVALIDCALL,
              m_device->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, ib.Out(), nullptr));
}

TEST_F(NullDevice, CopiesBetweenSurfacesAreChecked) {
    LogCapture log;
    Ref<IDirect3DSurface9> backBuffer;
    ASSERT_EQ(D3D_OK, m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Out()));
    Ref<IDirect3DTexture9> target, small;
    ASSERT_EQ(D3D_OK, m_device->CreateTexture(64, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                              target.Out(), nullptr));
    ASSERT_EQ(D3D_OK, m_device->CreateTexture(32, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                              small.Out(), nullptr));
    Ref<IDirect3DSurface9> targetLevel, smallLevel;
    target->GetSurfaceLevel(0, targetLevel.Out());
    small->GetSurfaceLevel(0, smallLevel.Out());
    // Shrinks 64x32 to 32x16, so source and destination need not be the same size.
    EXPECT_EQ(D3D_OK, m_device->StretchRect(backBuffer.Get(), nullptr, smallLevel.Get(), nullptr, D3DTEXF_LINEAR));
    // A surface may not be copied onto itself.
    EXPECT_EQ(D3DERR_INVALIDCALL,
              m_device->StretchRect(targetLevel.Get(), nullptr, targetLevel.Get(), nullptr, D3DTEXF_LINEAR));
    // The right edge, 65, is one past the 64-pixel back buffer.
    RECT outside{0, 0, 65, 32};
    EXPECT_EQ(D3DERR_INVALIDCALL,
              m_device->StretchRect(backBuffer.Get(), &outside, targetLevel.Get(), nullptr, D3DTEXF_POINT));

    Ref<IDirect3DSurface9> system, wrongSize;
    ASSERT_EQ(D3D_OK, m_device->CreateOffscreenPlainSurface(64, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                            system.Out(), nullptr));
    ASSERT_EQ(D3D_OK, m_device->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                            wrongSize.Out(), nullptr));
    // The copy needs a render target as its source and a system-memory surface of the same size as
    // its destination. The next two calls break one condition each: a width of 32, then the
    // arguments swapped.
    EXPECT_EQ(D3D_OK, m_device->GetRenderTargetData(targetLevel.Get(), system.Get()));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->GetRenderTargetData(targetLevel.Get(), wrongSize.Get()));
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->GetRenderTargetData(system.Get(), targetLevel.Get()));
    // A system-memory surface cannot be the source of a StretchRect.
    EXPECT_EQ(D3DERR_INVALIDCALL,
              m_device->StretchRect(system.Get(), nullptr, targetLevel.Get(), nullptr, D3DTEXF_NONE));
    // The null device has no pixels: the copy reads black.
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(D3D_OK, system->LockRect(&locked, nullptr, D3DLOCK_READONLY | D3DLOCK_DONOTWAIT));
    EXPECT_EQ(0u, static_cast<uint32_t*>(locked.pBits)[0]);
    system->UnlockRect();
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                                        wrongSize.Out(), nullptr));
}

// The renderer's protocol: a lost device is noticed, every default-pool object
// is released, Reset is retried until it works, and state starts over.
TEST_F(NullDevice, LostDeviceIsReportedUntilReset) {
    LogCapture log;
    // One texture from each pool: the managed one is kept across the Reset, and the default-pool
    // target has to be released first.
    Ref<IDirect3DTexture9> managed, target;
    ASSERT_EQ(D3D_OK, m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, managed.Out(), nullptr));
    D3DLOCKED_RECT locked{};
    managed->LockRect(0, &locked, nullptr, 0);
    // Pixel 5 is the marker looked up again after the Reset.
    static_cast<uint32_t*>(locked.pBits)[5] = 0x12345678u;
    managed->UnlockRect(0);
    ASSERT_EQ(D3D_OK, m_device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                              target.Out(), nullptr));
    // The swap chain and its back buffer are held on purpose so that the first Reset is refused.
    Ref<IDirect3DSwapChain9> swapChain;
    ASSERT_EQ(D3D_OK, m_device->GetSwapChain(0, swapChain.Out()));
    Ref<IDirect3DSurface9> backBuffer;
    ASSERT_EQ(D3D_OK, swapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Out()));
    // The cull mode, texture and vertex input are set so that their return to the defaults can be
    // seen after the Reset.
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetTexture(0, managed.Get());
    BindTriangleInput(3);

    EXPECT_EQ(D3D_OK, m_device->TestCooperativeLevel());
    // Allows two lost reports. TestCooperativeLevel uses the first and Present the second, after
    // which the answer changes to D3DERR_DEVICENOTRESET.
    m_device->InjectDeviceLost(2);
    EXPECT_EQ(D3DERR_DEVICELOST, m_device->TestCooperativeLevel());
    EXPECT_EQ(D3DERR_DEVICELOST, swapChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT));
    // While lost, drawing succeeds and draws nothing.
    m_device->ResetCallCounts();
    m_device->BeginScene();
    EXPECT_EQ(D3D_OK, m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1));
    EXPECT_EQ(D3D_OK, m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0));
    m_device->EndScene();
    // The draw returned D3D_OK and is in the call count, but not in the draw count, so the two
    // must not be taken as equal.
    EXPECT_EQ(0u, m_device->GetDrawCallCount());
    EXPECT_EQ(1u, m_device->GetCallCount(D3D9Call::DrawPrimitive));
    // A size different from the original, so that the viewport and back buffer checks below prove
    // the new one is in use.
    D3DPRESENT_PARAMETERS params = OffscreenParameters(128, 96);
    // The second lost report was Present's; now the device may be reset.
    EXPECT_EQ(D3DERR_DEVICENOTRESET, m_device->TestCooperativeLevel());

    // Reset fails while the application holds default-pool objects.
    EXPECT_EQ(D3DERR_INVALIDCALL, m_device->Reset(&params));
    // A single refused Reset names each kind of object still held, so both messages come from the
    // call above.
    EXPECT_TRUE(log.Contains("texture 16x16x1 A8R8G8B8 (default pool) is still held"));
    EXPECT_TRUE(log.Contains("swap chain or its back buffer is still held"));
    backBuffer.Reset();
    swapChain.Reset();
    target.Reset();
    // The refused Reset changed nothing: the device still waits for one, which then succeeds once
    // the three objects are gone. The managed buffer in m_vb is still held and does not stand in
    // the way.
    EXPECT_EQ(D3DERR_DEVICENOTRESET, m_device->TestCooperativeLevel());
    ASSERT_EQ(D3D_OK, m_device->Reset(&params));
    EXPECT_EQ(D3D_OK, m_device->TestCooperativeLevel());

    // Everything starts over with the new back buffer; managed textures keep their data.
    DWORD cull = 0;
    m_device->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(DWORD(D3DCULL_CCW), cull);
    Ref<IDirect3DBaseTexture9> bound;
    // The managed texture itself lives on in the local Ref; only its binding to stage 0 is gone.
    m_device->GetTexture(0, bound.Out());
    EXPECT_FALSE(bound);
    Ref<IDirect3DVertexDeclaration9> decl;
    m_device->GetVertexDeclaration(decl.Out());
    EXPECT_FALSE(decl);
    D3DVIEWPORT9 vp{};
    m_device->GetViewport(&vp);
    EXPECT_EQ(128u, vp.Width);
    EXPECT_EQ(96u, vp.Height);
    ASSERT_EQ(D3D_OK, m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Out()));
    D3DSURFACE_DESC desc{};
    backBuffer->GetDesc(&desc);
    EXPECT_EQ(128u, desc.Width);
    managed->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
    // Read after the Reset without being written again, so the managed contents were kept.
    EXPECT_EQ(0x12345678u, static_cast<uint32_t*>(locked.pBits)[5]);
    managed->UnlockRect(0);
    EXPECT_EQ(D3D_OK, m_device->Present(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(NullDevice, ResetFailsWhileTheDeviceIsStillLost) {
    LogCapture log;
    m_device->InjectDeviceLost(3);
    EXPECT_TRUE(log.Contains("device lost on request (3 lost reports)"));
    D3DPRESENT_PARAMETERS params = OffscreenParameters(64, 32);
    // The renderer retries Reset each frame without asking TestCooperativeLevel.
    EXPECT_EQ(D3DERR_DEVICELOST, m_device->Reset(&params));
    // Each Reset uses up one of the three lost reports, just as TestCooperativeLevel does, so the
    // fourth attempt is the first to succeed.
    EXPECT_EQ(D3DERR_DEVICELOST, m_device->Reset(&params));
    EXPECT_EQ(D3DERR_DEVICELOST, m_device->Reset(&params));
    EXPECT_EQ(D3D_OK, m_device->Reset(&params));
    EXPECT_EQ(3u, m_device->GetFailedCallCount(D3D9Call::Reset));
    EXPECT_EQ(D3D_OK, m_device->TestCooperativeLevel());
    // Zero lost reports: resettable at once.
    m_device->InjectDeviceLost(0);
    // With no reports to give, the D3DERR_DEVICELOST phase is skipped altogether.
    EXPECT_EQ(D3DERR_DEVICENOTRESET, m_device->TestCooperativeLevel());
    EXPECT_EQ(D3D_OK, m_device->Reset(&params));
}

TEST_F(NullDevice, TheCallTraceSeesEachCallInOrderWithItsRenderState) {
    // One entry per traced call. For SetRenderState the detail is the state number, not the value
    // being set.
    struct Seen {
        D3D9Call call;
        uint32_t detail;
    };
    std::vector<Seen> seen;
    LogCapture log;
    // The lambda captures nothing and can therefore serve as a plain function pointer; the vector
    // reaches it through the user argument instead.
    SetCallTrace([](D3D9Call call, uint32_t detail, void* user) {
        static_cast<std::vector<Seen>*>(user)->push_back({call, detail});
    }, &seen);
    m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_device->SetRenderState(D3DRENDERSTATETYPE(9999), 0);  // refused, and still seen
    m_device->TestCooperativeLevel();
    // Must happen before seen goes out of scope, since the trace keeps its address. The call after
    // it shows that nothing more is recorded.
    SetCallTrace(nullptr, nullptr);
    m_device->TestCooperativeLevel();
    // Four entries, not five, because the last TestCooperativeLevel came after the trace was
    // removed. ASSERT stops the test before the indexing below could run past the end.
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ(D3D9Call::SetRenderState, seen[0].call);
    EXPECT_EQ(uint32_t(D3DRS_ZENABLE), seen[0].detail);
    EXPECT_EQ(uint32_t(D3DRS_CULLMODE), seen[1].detail);
    EXPECT_EQ(9999u, seen[2].detail);
    EXPECT_EQ(D3D9Call::TestCooperativeLevel, seen[3].call);
    // A call that involves no render state reports 0 as its detail.
    EXPECT_EQ(0u, seen[3].detail);
    EXPECT_TRUE(log.Contains("invalid render state 9999"));
}

}  // namespace
}  // namespace D3D9Test
