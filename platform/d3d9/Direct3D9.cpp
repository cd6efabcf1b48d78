/*
 * Reports what the one adapter can do and creates devices on it. Direct3DCreate9 obtains an
 * AdapterInfo, either fixed values for the null back end or the result of a GL probe made once,
 * and builds a Direct3D9Impl around it. The queries answer from that record and from the format
 * table, and CreateDevice passes the same caps to the new Device together with the back end chosen
 * at the start. Adapter 0 is the only one accepted, and device types are limited to HAL and REF.
 */
#include "platform/d3d9/Direct3D9.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/d3d9/Device.h"
#include "platform/d3d9/Formats.h"
#include "platform/d3d9/GLBackend.h"
#include "platform/d3d9/Log.h"

namespace Platform::D3D9 {

// Combines four limits supplied by the caller with fixed values. The structure is cleared first,
// so a field not set below stays 0.
void FillShaderModel3Caps(D3DCAPS9& caps, DWORD maxTextureSize, DWORD maxVolumeExtent, DWORD maxAnisotropy,
                          DWORD renderTargets) {
    caps = D3DCAPS9{};
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.AdapterOrdinal = 0;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION;
    caps.PrimitiveMiscCaps = D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                             D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_SEPARATEALPHABLEND |
                             D3DPMISCCAPS_INDEPENDENTWRITEMASKS;
    caps.RasterCaps = D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS |
                      D3DPRASTERCAPS_ANISOTROPY;
    caps.ZCmpCaps = caps.AlphaCmpCaps = 0xFF;          // all eight comparisons
    caps.SrcBlendCaps = caps.DestBlendCaps = 0x3FFF;   // ZERO .. INVBLENDFACTOR
    caps.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                       D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                       D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    caps.TextureFilterCaps = caps.CubeTextureFilterCaps = caps.VolumeTextureFilterCaps = 0x03030700;
    caps.TextureAddressCaps = caps.VolumeTextureAddressCaps = 0x3F;
    // Both sides get the same limit. Device::CreateTextureCore relies on that when it compares the
    // height with MaxTextureWidth.
    caps.MaxTextureWidth = caps.MaxTextureHeight = maxTextureSize;
    caps.MaxVolumeExtent = maxVolumeExtent;
    caps.MaxTextureRepeat = 8192;
    caps.MaxTextureAspectRatio = maxTextureSize;
    caps.MaxAnisotropy = maxAnisotropy;
    caps.MaxVertexW = 1e10f;
    caps.GuardBandLeft = caps.GuardBandTop = -1e8f;
    caps.GuardBandRight = caps.GuardBandBottom = 1e8f;
    caps.StencilCaps = 0xFF | D3DSTENCILCAPS_TWOSIDED;
    caps.FVFCaps = 8;  // eight texture-coordinate sets
    caps.TextureOpCaps = 0x03FEFFFF;
    // These counts go with array sizes in DeviceState.h: 8 stages and 8 lights here, 16 streams
    // and 256 vertex constants below. Raising one alone would promise slots the device state does
    // not have.
    caps.MaxTextureBlendStages = 8;
    caps.MaxSimultaneousTextures = 8;
    caps.MaxActiveLights = 8;
    caps.MaxUserClipPlanes = 0;
    caps.MaxPointSize = 64.0f;
    caps.MaxPrimitiveCount = 0xFFFFFF;
    caps.MaxVertexIndex = 0xFFFFFF;
    caps.MaxStreams = 16;
    caps.MaxStreamStride = 2048;
    caps.VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps.MaxVertexShaderConst = 256;
    caps.PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps.PixelShader1xMaxValue = 65504.0f;
    caps.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET;
    caps.NumberOfAdaptersInGroup = 1;
    caps.DeclTypes = 0;
    // The caller chooses this number; the device state has room for MAX_RENDER_TARGETS, which is
    // 4.
    caps.NumSimultaneousRTs = renderTargets;
    caps.StretchRectFilterCaps = 0x03000300;  // min and mag point and linear
    caps.VS20Caps = D3DVSHADERCAPS2_0{1, 24, 32, 4};
    caps.PS20Caps = D3DPSHADERCAPS2_0{0x1F, 24, 32, 4, 512};
    caps.VertexTextureFilterCaps = 0x03000300;
    caps.MaxVShaderInstructionsExecuted = caps.MaxPShaderInstructionsExecuted = 65535;
    caps.MaxVertexShader30InstructionSlots = caps.MaxPixelShader30InstructionSlots = 32768;
}

Direct3D9Impl::Direct3D9Impl(D3D9Backend backend, const AdapterInfo& info) : m_eBackend(backend), m_info(info) {}

ULONG Direct3D9Impl::Release() {
    // The count is unsigned, so decrementing it at zero would wrap around to a huge value.
    if (m_uRef == 0) return 0;
    // The new count is kept in a local because the member is gone after delete this.
    ULONG count = --m_uRef;
    if (count == 0) delete this;
    return count;
}

// Bit n of the mask stands for n samples. With bits 2, 4 and 8 set, 4 samples are supported and 3
// are not. The range test also keeps the shift below 32.
bool Direct3D9Impl::IsSampleCountSupported(DWORD samples) const {
    return samples >= 2 && samples <= 16 && (m_info.sampleCountMask & (1u << samples)) != 0;
}

HRESULT Direct3D9Impl::GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) {
    if (Adapter != 0 || !pIdentifier) return D3DERR_INVALIDCALL;
    // Clears the fields that are not filled below. The snprintf calls then cut long names to fit
    // and still end them with a zero.
    std::memset(pIdentifier, 0, sizeof(*pIdentifier));
    std::snprintf(pIdentifier->Driver, sizeof(pIdentifier->Driver), "%s", m_info.driver);
    std::snprintf(pIdentifier->Description, sizeof(pIdentifier->Description), "%s", m_info.description);
    std::snprintf(pIdentifier->DeviceName, sizeof(pIdentifier->DeviceName), "%s", "DISPLAY1");
    pIdentifier->VendorId = m_info.vendorId;
    pIdentifier->DeviceId = m_info.deviceId;
    return D3D_OK;
}

HRESULT Direct3D9Impl::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) {
    if (Adapter != 0 || !pCaps) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    *pCaps = m_info.caps;
    // REF gets the same capabilities as HAL; only the reported type is changed to the one asked
    // for.
    pCaps->DeviceType = DeviceType;
    return D3D_OK;
}

// Collects in need every capability the question implies, first from the resource type and then
// from the usage flags. The format must have all of them.
HRESULT Direct3D9Impl::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                         D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) {
    if (Adapter != 0) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    if (AdapterFormat != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
    const FormatInfo* info = FindFormat(CheckFormat);
    if (!info) return D3DERR_NOTAVAILABLE;
    uint32_t need = 0;
    switch (RType) {
    case D3DRTYPE_SURFACE:
        // A render-target or depth surface starts with no bit and gets its own one below. Only a
        // plain surface needs the offscreen capability.
        need = (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) ? 0u : uint32_t(FMT_OFFSCREEN);
        break;
    case D3DRTYPE_TEXTURE: need = FMT_TEXTURE; break;
    case D3DRTYPE_CUBETEXTURE: need = FMT_CUBE; break;
    case D3DRTYPE_VOLUMETEXTURE: need = FMT_VOLUME; break;
    case D3DRTYPE_VERTEXBUFFER: need = FMT_VERTEXDATA; break;
    case D3DRTYPE_INDEXBUFFER: need = FMT_INDEX; break;
    default: return D3DERR_INVALIDCALL;
    }
    constexpr DWORD KNOWN = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC |
                            D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING |
                            D3DUSAGE_QUERY_VERTEXTEXTURE;
    // An unknown usage flag means the combination is not available, not that the call was wrong,
    // so the result differs from that for a bad resource type.
    if (Usage & ~KNOWN) return D3DERR_NOTAVAILABLE;
    if (Usage & D3DUSAGE_RENDERTARGET) {
        // Agrees with Device::CreateVolumeTexture, which refuses render-target usage.
        if (RType == D3DRTYPE_VOLUMETEXTURE) return D3DERR_NOTAVAILABLE;
        need |= FMT_RENDERTARGET;
    }
    if (Usage & D3DUSAGE_DEPTHSTENCIL) {
        if (RType != D3DRTYPE_SURFACE && RType != D3DRTYPE_TEXTURE) return D3DERR_NOTAVAILABLE;
        need |= FMT_DEPTHSTENCIL;
    } else if (info->depth && RType != D3DRTYPE_SURFACE) {
        return D3DERR_NOTAVAILABLE;  // depth textures exist only as depth-stencil textures
    }
    // The query flags create nothing; each just adds one more requirement to need.
    if (Usage & D3DUSAGE_QUERY_FILTER) need |= FMT_FILTER;
    if (Usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) need |= FMT_BLEND;
    if (Usage & D3DUSAGE_QUERY_VERTEXTEXTURE) need |= FMT_VERTEXTEXTURE;
    if (need == 0 && RType == D3DRTYPE_SURFACE && !(info->caps & (FMT_RENDERTARGET | FMT_DEPTHSTENCIL)))
        return D3DERR_NOTAVAILABLE;
    // All bits must be present, not just some. A render-target texture with a filter query needs
    // the texture, render-target and filter bits together.
    return (info->caps & need) == need ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D9Impl::CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                                  BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                                  DWORD* pQualityLevels) {
    // Cleared before the checks, so a failed call leaves 0 levels instead of an old number.
    if (pQualityLevels) *pQualityLevels = 0;
    if (Adapter != 0) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    const FormatInfo* info = FindFormat(SurfaceFormat);
    if (!info || !(info->caps & (FMT_RENDERTARGET | FMT_DEPTHSTENCIL))) return D3DERR_NOTAVAILABLE;
    if (MultiSampleType > D3DMULTISAMPLE_16_SAMPLES) return D3DERR_INVALIDCALL;
    // From 2 up, the enumeration value equals the sample count and can go straight to
    // IsSampleCountSupported. NONMASKABLE has the value 1, which that method refuses, so it is
    // handled apart and needs just one supported count.
    bool supported = MultiSampleType == D3DMULTISAMPLE_NONE ||
                     (MultiSampleType == D3DMULTISAMPLE_NONMASKABLE && m_info.sampleCountMask != 0) ||
                     IsSampleCountSupported(MultiSampleType);
    if (!supported) return D3DERR_NOTAVAILABLE;
    // One level means that quality 0 is the only valid choice, which is what the surface creation
    // calls accept.
    if (pQualityLevels) *pQualityLevels = 1;
    return D3D_OK;
}

HRESULT Direct3D9Impl::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HANDLE hFocusWindow, DWORD BehaviorFlags,
                                    D3DPRESENT_PARAMETERS* pPresentationParameters,
                                    IDirect3DDevice9** ppReturnedDeviceInterface) {
    if (!ppReturnedDeviceInterface || !pPresentationParameters) return D3DERR_INVALIDCALL;
    *ppReturnedDeviceInterface = nullptr;
    if (Adapter != 0) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    // Keeps only the three mode flags, so that comparing for equality demands exactly one. No flag
    // gives 0 and two flags give a sum, and neither matches a single mode.
    DWORD processing = BehaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                        D3DCREATE_MIXED_VERTEXPROCESSING);
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_MIXED_VERTEXPROCESSING) {
        LogMessage(D3D9LogLevel::Error, "IDirect3D9::CreateDevice: behaviour flags 0x%X need exactly one vertex "
                                        "processing mode", BehaviorFlags);
        return D3DERR_INVALIDCALL;
    }
    // The device comes first because each back end is built with a pointer to it. Ownership of the
    // back end then moves into Initialize.
    auto* device = new Device(this, m_info.caps, BehaviorFlags);
    std::unique_ptr<Backend> backend;
    // The null device uses the Backend base class itself; OpenGL has its own factory.
    if (m_eBackend == D3D9Backend::OpenGL) backend = CreateGLBackend(device);
    else backend = std::make_unique<Backend>(device);
    // Initialize works on a copy, which is written back only on success, so a failed call leaves
    // the caller's parameters as they were.
    D3DPRESENT_PARAMETERS params = *pPresentationParameters;
    HRESULT hr = device->Initialize(std::move(backend), params);
    if (FAILED(hr)) {
        device->Release();
        return hr;
    }
    *pPresentationParameters = params;
    *ppReturnedDeviceInterface = device;
    return D3D_OK;
}

namespace {

AdapterInfo NullAdapterInfo() {
    AdapterInfo info;
    // The arguments are a texture size of 16384, a volume extent of 2048, anisotropy 16 and 4
    // render targets.
    FillShaderModel3Caps(info.caps, 16384, 2048, 16, 4);
    std::snprintf(info.description, sizeof(info.description), "%s", "Corvane null device");
    std::snprintf(info.driver, sizeof(info.driver), "%s", "null");
    // Bits 2, 4 and 8, in the form IsSampleCountSupported reads.
    info.sampleCountMask = (1u << 2) | (1u << 4) | (1u << 8);
    info.maxVertexAttributes = 16;
    return info;
}

// The GL adapter does not change during a run: probe once.
bool GetGLAdapter(AdapterInfo& info) {
    // Guards the static values below, so two threads cannot both probe or copy s_info while it is
    // being filled.
    static std::mutex s_mutex;
    static bool s_bProbed = false;
    static bool s_bAvailable = false;
    static AdapterInfo s_info;
    static std::string s_sError;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_bProbed) {
        // Set whatever the outcome, so a failed probe is remembered too. Later calls log the
        // stored error again without another attempt.
        s_bProbed = true;
        s_bAvailable = ProbeGLAdapter(s_info, s_sError);
    }
    if (!s_bAvailable) {
        LogMessage(D3D9LogLevel::Error, "Direct3DCreate9: no OpenGL 4.5 core context: %s", s_sError.c_str());
        return false;
    }
    info = s_info;
    return true;
}

}  // namespace

IDirect3D9* Direct3DCreate9(UINT SDKVersion, D3D9Backend backend) {
    if (SDKVersion != D3D_SDK_VERSION) {
        LogMessage(D3D9LogLevel::Error, "Direct3DCreate9: SDK version %u, expected %u", SDKVersion, D3D_SDK_VERSION);
        return nullptr;
    }
    // Decided before the GL adapter is asked for, so the null device works without OpenGL.
    if (backend == D3D9Backend::Null) return new Direct3D9Impl(D3D9Backend::Null, NullAdapterInfo());
    AdapterInfo info;
    if (!GetGLAdapter(info)) return nullptr;
    return new Direct3D9Impl(D3D9Backend::OpenGL, info);
}

IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
    IDirect3D9* d3d = Direct3DCreate9(SDKVersion, D3D9Backend::OpenGL);
    // A wrong SDK version would fail with the null back end as well, so null is returned at once.
    // Only missing OpenGL leads to the second attempt.
    if (d3d || SDKVersion != D3D_SDK_VERSION) return d3d;
    LogMessage(D3D9LogLevel::Warning, "Direct3DCreate9: OpenGL unavailable, using the null device");
    return Direct3DCreate9(SDKVersion, D3D9Backend::Null);
}

}  // namespace Platform::D3D9
