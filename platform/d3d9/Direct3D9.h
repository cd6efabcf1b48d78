// The Direct3D object of a back end: the adapter's caps and format checks,
// and device creation.
#pragma once
#include <string>

#include "platform/d3d9/D3D9.h"

namespace Platform::D3D9 {

// What one adapter offers, filled from the GL context or fixed for the null device.
struct AdapterInfo {
    D3DCAPS9 caps{};
    char description[512] = {};
    char driver[512] = {};
    DWORD vendorId = 0;
    DWORD deviceId = 0;
    uint32_t sampleCountMask = 0;  // bit n: n samples supported (n 2..16)
    uint32_t maxVertexAttributes = 16;
};

// Caps of a shader-model-3 device with the given limits.
void FillShaderModel3Caps(D3DCAPS9& caps, DWORD maxTextureSize, DWORD maxVolumeExtent, DWORD maxAnisotropy,
                          DWORD renderTargets);

class Direct3D9Impl final : public IDirect3D9 {
public:
    Direct3D9Impl(D3D9Backend backend, const AdapterInfo& info);

    ULONG AddRef() override { return ++m_uRef; }
    ULONG Release() override;
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override;
    HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                              D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
                                       D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override;
    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HANDLE hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;
    D3D9Backend GetBackend() override { return m_eBackend; }

    const AdapterInfo& Info() const { return m_info; }
    bool IsSampleCountSupported(DWORD samples) const;

private:
    ~Direct3D9Impl() override = default;

    D3D9Backend m_eBackend;
    AdapterInfo m_info;
    ULONG m_uRef = 1;
};

// GL probe (GLContext.cpp): fills the adapter from a temporary GL 4.5 core context.
bool ProbeGLAdapter(AdapterInfo& info, std::string& error);

}  // namespace Platform::D3D9
