// What a device asks of its back end. The base class is the null back end:
// it keeps resource contents in CPU memory and draws nothing. The device has
// validated every argument before a back-end call.
#pragma once
#include "platform/d3d9/Resources.h"

namespace Platform::D3D9 {

class Device;
struct DeviceState;

struct DrawCall {
    D3DPRIMITIVETYPE eType;
    UINT uPrimitives;
    UINT uVertices;      // vertices (non-indexed) or indices (indexed) the primitives take
    UINT uStartVertex;   // non-indexed
    bool bIndexed;
    INT iBaseVertex;     // indexed
    UINT uStartIndex;    // indexed
    UINT uInstances;     // 1 without instancing
};

class Backend {
public:
    explicit Backend(Device* device) : m_pDevice(device) {}
    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    virtual D3D9Backend Kind() const { return D3D9Backend::Null; }
    // Contents stay in Subresource::vData / BufferCore::vData between locks
    // (for a texture's levels, or buffers when texture is null).
    virtual bool KeepsCpuCopy(const TextureCore* texture) const { return true; }

    // Device creation (once) and every swap-chain (re)build.
    virtual HRESULT Init(const D3DPRESENT_PARAMETERS& params) { return D3D_OK; }
    // Client size of a presentation window (back-buffer sizes of 0); false without one.
    virtual bool WindowSize(HANDLE window, UINT& width, UINT& height) { return false; }
    virtual void Shutdown() {}
    virtual void OnStateReset() {}

    virtual HRESULT CreateTexture(TextureCore& texture) { return D3D_OK; }
    virtual void DestroyTexture(TextureCore& texture) {}
    virtual HRESULT CreateSurface(SurfaceImpl& surface) { return D3D_OK; }
    virtual void DestroySurface(SurfaceImpl& surface) {}
    // Fills sub.vData with the current contents (GL download).
    virtual void ReadSubresource(TextureCore* texture, SurfaceImpl* surface, Subresource& sub) {}
    // Sends the locked box of sub.vData to the back end.
    virtual void WriteSubresource(TextureCore* texture, Subresource& sub) {}
    // Completes a pending read-back into a system-memory surface.
    virtual HRESULT FinishReadback(Subresource& sub, bool wait) { return D3D_OK; }

    virtual HRESULT CreateBuffer(BufferCore& buffer) { return D3D_OK; }
    virtual void DestroyBuffer(BufferCore& buffer) {}
    // Returns the address of the locked range in *ppData.
    virtual HRESULT LockBuffer(BufferCore& buffer, void** ppData);
    virtual void UnlockBuffer(BufferCore& buffer) {}

    virtual HRESULT CreateVertexDeclaration(VertexDeclImpl& decl) { return D3D_OK; }
    virtual void DestroyVertexDeclaration(VertexDeclImpl& decl) {}
    virtual HRESULT CreateShader(ShaderCore& shader) { return D3D_OK; }
    virtual void DestroyShader(ShaderCore& shader) {}

    // A scene begins: other code may have run since the last one.
    virtual void BeginScene() {}
    virtual void Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {}
    virtual void Draw(const DrawCall& call) {}
    virtual HRESULT StretchRect(SurfaceImpl& source, const RECT& sourceRect, SurfaceImpl& dest, const RECT& destRect,
                                D3DTEXTUREFILTERTYPE filter);
    virtual HRESULT GetRenderTargetData(SurfaceImpl& source, SurfaceImpl& dest);
    virtual HRESULT Present(SwapChainImpl& swapChain) { return D3D_OK; }

protected:
    Device* m_pDevice;
};

}  // namespace Platform::D3D9
