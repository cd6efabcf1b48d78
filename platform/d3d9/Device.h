// The device: argument checks, state, reference bookkeeping, call counts and
// the lost-device protocol shared by both back ends, which do the drawing.
#pragma once
#include <map>
#include <memory>
#include <unordered_set>

#include "platform/d3d9/Backend.h"
#include "platform/d3d9/DeviceState.h"

namespace Platform::D3D9 {

// Only pointers to this class appear in this header, so a declaration is enough and its definition
// need not be included here.
class Direct3D9Impl;

// Carries two separate counts, the public one moved by AddRef and Release and an internal one for
// the device's own objects. State, counters and the lost flag are plain members without a lock in
// this header, so code that touches them from more than one thread must bring its own ordering.
class Device final : public IDirect3DDevice9 {
public:
    // No back end is passed in here. It arrives by ownership transfer in Initialize, so nothing
    // that reaches GetBackendImpl may run between construction and that call.
    Device(Direct3D9Impl* d3d, const D3DCAPS9& caps, DWORD behaviorFlags);
    ~Device() override;

    // Checks the parameters (filling in defaults), creates the back end's context
    // and the swap chain. A failure leaves the device unusable.
    HRESULT Initialize(std::unique_ptr<Backend> backend, D3DPRESENT_PARAMETERS& params);

    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
    HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface9** ppBackBuffer) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HANDLE hDestWindowOverride,
                    const void* pDirtyRegion) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD Count, const RECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;

    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture,
                                HANDLE* pSharedHandle) override;
    HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                               DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                               HANDLE* pSharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                      DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                      HANDLE* pSharedHandle) override;
    HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                        IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
    HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                        const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;

    HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT SetScissorRect(const RECT* pRect) override;
    HRESULT GetScissorRect(RECT* pRect) override;

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
    HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
    HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
    HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
    HRESULT LightEnable(DWORD Index, BOOL Enable) override;
    HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;

    // Every render state travels as a DWORD. Under Direct3D 9 rules a float state such as a fog
    // distance is passed as its bit pattern, not as a converted integer: 1.0f goes in as
    // 0x3F800000.
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT SetTexture(DWORD Sampler, IDirect3DBaseTexture9* pTexture) override;
    HRESULT GetTexture(DWORD Sampler, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;

    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                    IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT GetFVF(DWORD* pFVF) override;

    HRESULT CreateVertexShader(const DWORD* pFunction, UINT FunctionSize, IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    // The count is in four-float vectors, not floats or bytes. A Vector4fCount of 3 covers 12
    // floats, or 48 bytes, of pConstantData and the registers StartRegister to StartRegister + 2.
    HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;

    HRESULT CreatePixelShader(const DWORD* pFunction, UINT FunctionSize, IDirect3DPixelShader9** ppShader) override;
    // The prepared forms take an already built description by reference instead of bytecode with a
    // size. They are additions to the standard Direct3D 9 device interface, so callers must be
    // built against this project's declaration of it.
    HRESULT CreateVertexShaderPrepared(const D3DX::PreparedShader& shader, IDirect3DVertexShader9** ppShader) override;
    HRESULT CreatePixelShaderPrepared(const D3DX::PreparedShader& shader, IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;

    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                            UINT Stride) override;
    HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                            UINT* pStride) override;
    HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
    HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;

    // The count is in primitives, and the vertices used follow from the type: 10 primitives take
    // 30 vertices as a triangle list but 12 as a strip.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
    // BaseVertexIndex is signed and is added to each index fetched, so an index of 5 with a base
    // of 100 reads vertex 105. StartIndex counts indices, not bytes.
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                 UINT NumVertices, UINT StartIndex, UINT PrimCount) override;

    // From here on come queries and controls that the standard Direct3D 9 device does not have,
    // used to observe the call counts and to drive the lost-device protocol.
    D3D9Backend GetBackend() override;
    UINT64 GetCallCount(D3D9Call call) override;
    UINT64 GetFailedCallCount(D3D9Call call) override;
    UINT64 GetTotalCallCount() override;
    UINT64 GetDrawnPrimitiveCount() override { return m_uPrimitives; }
    UINT64 GetDrawCallCount() override { return m_uDrawCalls; }
    void ResetCallCounts() override;
    void InjectDeviceLost(UINT lostReports) override;

    // ---- for the objects and the back end ----
    void CountCall(D3D9Call call, uint32_t detail = 0) {
        // The enum value is used directly as the array index with no range check, so call must be
        // below D3D9Call::Count.
        ++m_auCalls[uint32_t(call)];
        // The count goes up before the trace, so a tracer that reads the counters already sees
        // this call included.
        TraceCall(call, detail);
    }
    // Counts a failure of call, logs "Interface::Call: message" and returns D3DERR_INVALIDCALL.
    HRESULT Invalid(D3D9Call call, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Counterpart of Invalid for failures whose code is already known: the caller supplies hr
    // instead of getting the fixed D3DERR_INVALIDCALL.
    HRESULT Failed(D3D9Call call, HRESULT hr);
    // Dereferences the owning pointer without a null check, so it needs Initialize to have handed
    // over a back end. The reference stays valid only as long as the device keeps that back end.
    Backend& GetBackendImpl() { return *m_pBackend; }
    // Hands out the live state, not a copy. Writes through it skip the argument checks and the
    // bind counting that Rebind does, so swapping an object pointer here by hand would unbalance
    // its bind count.
    DeviceState& State() { return m_state; }
    const D3DCAPS9& Caps() const { return m_caps; }
    // Any stored code other than D3D_OK counts as lost, so D3DERR_DEVICELOST and
    // D3DERR_DEVICENOTRESET both give true. Callers that must tell the two apart need the code
    // itself.
    bool IsLost() const { return m_hrLost != D3D_OK; }
    bool InScene() const { return m_bInScene; }
    // A borrowed pointer: no reference is added, so the caller must not release it. It is null
    // until a swap chain has been built.
    SwapChainImpl* GetSwapChainImpl() { return m_pSwapChain; }
    void AddInternalRef() { ++m_uInternalRef; }
    void ReleaseInternalRef();
    // Stores the bare address and takes no reference. Adding the same resource twice leaves one
    // entry, so one UntrackResource removes it; erasing an address that is not there does nothing.
    // A resource must be untracked before its memory goes away, or the set keeps a dangling
    // pointer.
    void TrackResource(ResourceBase* resource) { m_trackedResources.insert(resource); }
    void UntrackResource(ResourceBase* resource) { m_trackedResources.erase(resource); }
    // Increments before returning, so the first serial is 1 and 0 is free to mean that none was
    // assigned.
    uint64_t NextSerial() { return ++m_uSerial; }
    bool IsMultiSampleSupported(D3DMULTISAMPLE_TYPE type) const;
    // Presents the swap chain, or reports the lost device.
    HRESULT PresentFrame(D3D9Call call);

private:
    HRESULT BuildSwapChain(const D3DPRESENT_PARAMETERS& params);
    void ReleaseSwapChainObjects();
    void ResetStates();
    void UnbindAll();
    // Takes the parameters by non-const reference because defaults are written back into them, so
    // later steps such as BuildSwapChain should be given the same structure after this call, not
    // an earlier copy.
    HRESULT CheckPresentParameters(D3DPRESENT_PARAMETERS& params, D3D9Call call);
    // Besides the verdict it hands back the instance count through the reference, which callers
    // should read only when the result is a success.
    HRESULT ValidateDraw(D3D9Call call, D3DPRIMITIVETYPE type, UINT primitives, UINT vertexCount, bool indexed,
                         UINT& instances);
    HRESULT CreateShaderCore(D3D9Call call, ShaderStage stage, const DWORD* code, UINT size, ShaderCore& core);
    HRESULT FillShaderCore(D3D9Call call, ShaderStage stage, const D3DX::PreparedShader& prepared, ShaderCore& core);
    // Impl is the concrete class to create and Interface the type the caller receives, which lets
    // vertex and pixel shaders share one path. The source can be a prepared shader or bytecode
    // with its size; both are pointers so that either can be absent.
    template <class Impl, class Interface>
    HRESULT NewShader(D3D9Call call, ShaderStage stage, const D3DX::PreparedShader* prepared, const DWORD* code,
                      UINT size, Interface** ppShader);
    // Checks both buffer kinds share; D3D_OK when the arguments can make a buffer.
    HRESULT CheckBufferArgs(D3D9Call call, UINT Length, DWORD Usage, D3DPOOL Pool, HANDLE* pSharedHandle);
    HRESULT CreateTextureCore(D3D9Call call, TextureCore& core, ResourceBase* resource, D3DRESOURCETYPE type,
                              UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool);
    HRESULT CheckFloatRange(D3D9Call call, UINT start, UINT count, UINT limit, const void* data);
    VertexDeclImpl* GetFVFDeclaration(DWORD fvf);
    HRESULT FillDeclaration(D3D9Call call, const D3DVERTEXELEMENT9* elements, VertexDeclImpl& decl);
    void SetFullTargetViewport();

    // Replaces a bound object in a state slot and keeps the bind counts in step. A null object
    // clears the slot, and an empty slot can be filled, since both sides are checked for null.
    template <class T>
    void Rebind(T*& slot, T* object) {
        // Binding the same object again, or null over null, must leave the counts alone, so it
        // ends here.
        if (slot == object) return;
        // The new object is bound before the old one is let go, so it stays alive even if
        // releasing the old one drops the last hold on something the new one depends on.
        if (object) object->BindRef();
        T* old = slot;
        slot = object;
        // Released last, once the slot already holds the new pointer. If this ends the old
        // object's life, nothing that runs during its destruction can find it through the slot.
        if (old) old->BindRelease();
    }
    void RebindSurface(SurfaceImpl*& slot, SurfaceImpl* surface);

    Direct3D9Impl* m_pD3D;
    D3DCAPS9 m_caps;
    DWORD m_uBehaviorFlags;
    // Owned by the device. Members are destroyed in reverse order of declaration, so the state and
    // the containers declared below go first, while the back end still exists.
    std::unique_ptr<Backend> m_pBackend;
    DeviceState m_state;
    // A raw pointer, like the depth surface below, so destroying the member frees nothing; it has
    // to be let go explicitly.
    SwapChainImpl* m_pSwapChain = nullptr;
    SurfaceImpl* m_pAutoDepthStencil = nullptr;
    // Keeps one declaration per FVF code, so a repeated code can reuse the same object. The map
    // holds raw pointers and does not delete them when it is cleared.
    std::map<DWORD, VertexDeclImpl*> m_fvfDeclarations;
    // Non-owning. Erasing an entry invalidates iterators to it, so a loop that may destroy
    // resources, and thereby untrack them, must not go on from the erased element. The order of
    // iteration is unspecified.
    std::unordered_set<ResourceBase*> m_trackedResources;
    bool m_bInScene = false;
    bool m_bInitialized = false;
    // D3D_OK means the device is usable; IsLost tests nothing else.
    HRESULT m_hrLost = D3D_OK;
    UINT m_uLostReportsLeft = 0;
    // Starts at 1, the reference that belongs to whoever created the device.
    ULONG m_uRef = 1;
    // Starts at 0 and is kept apart from the public count, so holds taken by the device's own
    // objects do not show up in the numbers the application sees.
    ULONG m_uInternalRef = 0;
    bool m_bReleasing = false;
    uint64_t m_uSerial = 0;
    // Sized by D3D9Call::Count, so Count must stay after every real call in the enum; a new call
    // placed before it gets its zeroed slot in both arrays automatically.
    UINT64 m_auCalls[uint32_t(D3D9Call::Count)] = {};
    UINT64 m_auFailures[uint32_t(D3D9Call::Count)] = {};
    UINT64 m_uPrimitives = 0;
    UINT64 m_uDrawCalls = 0;
};

}  // namespace Platform::D3D9
