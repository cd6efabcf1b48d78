/*
 * Implements a Direct3D 9 device on top of a replaceable Backend. State setters check their
 * arguments, store the value in m_state and set dirty bits; the work itself reaches the backend
 * through calls such as Clear, Draw and Present. Bound objects are held by bind references, kept
 * apart from the references the application holds, so a bound object outlives the application's
 * Release and Reset can tell the two kinds apart. Initialize has to succeed before the other
 * methods are used, because they rely on the backend, the swap chain and render target 0 being
 * there. A simulated lost state, m_hrLost, runs through TestCooperativeLevel, Present and Reset,
 * while draws and clears turn into successful no-ops. Refused calls go through Invalid or Failed,
 * which keep the failure counts reported at the end.
 */
#include "platform/d3d9/Device.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/d3d9/Direct3D9.h"
#include "platform/d3d9/Log.h"

namespace Platform::D3D9 {

namespace {

// Maps a Direct3D sampler number to a dense unit index used for the texture and sampler arrays and
// their dirty masks. Pixel samplers 0 to 15 keep their number, and the four vertex samplers follow
// as units 16 to 19, so D3DVERTEXTEXTURESAMPLER2 becomes 16 + 2 = 18. Anything else, including
// 256, which lies between the two ranges, returns false and leaves unit unset, so callers must
// test the result before they use it.
bool SamplerUnit(DWORD sampler, UINT& unit) {
    if (sampler < 16) {
        unit = sampler;
        return true;
    }
    if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3) {
        unit = 16 + (sampler - D3DVERTEXTEXTURESAMPLER0);
        return true;
    }
    return false;
}

// Gives the number of vertices, or of indices for an indexed draw, that a primitive count
// consumes. Four triangles take 12 as a list but 6 as a strip or fan. An unknown type gives 0; the
// draw calls run this before the type is checked and rely on ValidateDraw to refuse such a type
// afterwards.
UINT VerticesForPrimitives(D3DPRIMITIVETYPE type, UINT primitives) {
    switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return primitives * 2;
    case D3DPT_LINESTRIP: return primitives + 1;
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    }
    return 0;
}

}  // namespace

// Takes a reference on the parent object, which the destructor gives back as its last step. The
// backend and swap chain do not exist yet; Initialize creates them and can fail, which a
// constructor could not report as an HRESULT.
Device::Device(Direct3D9Impl* d3d, const D3DCAPS9& caps, DWORD behaviorFlags)
    : m_pD3D(d3d), m_caps(caps), m_uBehaviorFlags(behaviorFlags) {
    m_pD3D->AddRef();
    SetDefaultStates(m_state);
}

// Tears down in dependency order: bindings first, then the objects they may point to, then the
// backend, then the parent. It also copes with a device whose Initialize failed early, since the
// backend and swap chain may still be null.
Device::~Device() {
    // Stays set for the rest of the destructor, so that a ReleaseInternalRef set off by the steps
    // below cannot delete the device a second time.
    m_bReleasing = true;
    UnbindAll();
    // The device owns the declarations made for FVF codes. They may be deleted only after
    // UnbindAll, because m_state.pDecl can point to one of them.
    for (auto& entry : m_fvfDeclarations) delete entry.second;
    m_fvfDeclarations.clear();
    // The surfaces and the swap chain go while the backend still exists; Shutdown comes after
    // them.
    ReleaseSwapChainObjects();
    delete m_pSwapChain;
    m_pSwapChain = nullptr;
    if (m_pBackend) m_pBackend->Shutdown();
    m_pBackend.reset();
    m_pD3D->Release();
}

// Takes ownership of the backend, then checks the parameters, starts the backend and builds the
// swap chain. On failure the partly built device is left as it is: m_bInitialized is not set here,
// and the destructor frees what was created. The caller's params are completed in place, for
// example with the window size in place of zero dimensions.
HRESULT Device::Initialize(std::unique_ptr<Backend> backend, D3DPRESENT_PARAMETERS& params) {
    m_pBackend = std::move(backend);
    CountCall(D3D9Call::CreateDevice);
    // The backend has to be stored before this check, which may ask it for the window size.
    // WindowSize therefore has to work on a backend whose Init has not run yet.
    HRESULT hr = CheckPresentParameters(params, D3D9Call::CreateDevice);
    if (FAILED(hr)) return hr;
    hr = m_pBackend->Init(params);
    if (FAILED(hr)) return hr;
    m_pSwapChain = new SwapChainImpl(this);
    // The device itself owns the swap chain and deletes it directly, so m_uRef counts only what
    // the application holds. Reset depends on this: a value above 0 means the application still
    // has a reference.
    m_pSwapChain->m_uRef = 0;
    hr = BuildSwapChain(params);
    if (FAILED(hr)) return hr;
    m_bInitialized = true;
    return D3D_OK;
}

ULONG Device::AddRef() { return ++m_uRef; }

// Drops an application reference. At zero the bindings are released, and the device is deleted
// only if no internal references remain; otherwise the last ReleaseInternalRef deletes it. A
// surplus call at zero returns 0 without letting the count wrap.
ULONG Device::Release() {
    if (m_uRef == 0) return 0;
    if (--m_uRef > 0) return m_uRef;
    // The application's last reference: drop the bindings, so that objects the
    // application has released go now; objects it still holds keep the device.
    m_bReleasing = true;
    // Unbinding may bring the internal count down to zero through ReleaseInternalRef. With
    // m_bReleasing set, that method leaves the device alone, so this function can still use its
    // members and decide once, below, whether to delete.
    UnbindAll();
    m_bReleasing = false;
    if (m_uInternalRef == 0) delete this;
    return 0;
}

// Counterpart to Release for the internal count. The device goes here when the application's count
// is already zero and this was the last internal reference, unless Release or the destructor is at
// work and has claimed the deletion.
void Device::ReleaseInternalRef() {
    if (m_uInternalRef > 0) --m_uInternalRef;
    if (m_uInternalRef == 0 && m_uRef == 0 && !m_bReleasing) delete this;
}

// Common exit for a refused call: counts the failure, logs the formatted reason under the call's
// name and returns D3DERR_INVALIDCALL, so callers can return its result directly. The call itself
// is counted separately by CountCall. Text beyond 767 characters is cut off by vsnprintf, which
// still terminates the string.
HRESULT Device::Invalid(D3D9Call call, const char* format, ...) {
    ++m_auFailures[uint32_t(call)];
    char text[768];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LogMessage(D3D9LogLevel::Error, "IDirect3DDevice9::%s: %s", GetCallName(call), text);
    return D3DERR_INVALIDCALL;
}

// Quiet counterpart to Invalid, for results that are no misuse, such as a lost device or an empty
// slot. It counts a failing code without logging it and passes any code through unchanged, so
// success can go through it too.
HRESULT Device::Failed(D3D9Call call, HRESULT hr) {
    if (FAILED(hr)) ++m_auFailures[uint32_t(call)];
    return hr;
}

// ---- swap chain and lost devices ----

HRESULT Device::BuildSwapChain(const D3DPRESENT_PARAMETERS& params) {
    // The SwapChainImpl object is kept across resets and only its parameters and back buffer are
    // replaced, so m_pSwapChain stays the same for the life of the device.
    m_pSwapChain->m_params = params;
    D3DSURFACE_DESC desc{params.BackBufferFormat, D3DRTYPE_SURFACE,  D3DUSAGE_RENDERTARGET,  D3DPOOL_DEFAULT,
                         params.MultiSampleType,  params.MultiSampleQuality, params.BackBufferWidth,
                         params.BackBufferHeight};
    // One back-buffer surface is created whatever BackBufferCount says; the count only stays
    // recorded in the swap chain's parameters.
    auto* backBuffer = new SurfaceImpl(this, SurfaceKind::BackBuffer, desc, m_pSwapChain, nullptr, 0, 0, true);
    HRESULT hr = m_pBackend->CreateSurface(*backBuffer);
    if (FAILED(hr)) {
        delete backBuffer;
        return hr;
    }
    m_pSwapChain->m_pBackBuffer = backBuffer;
    if (params.EnableAutoDepthStencil) {
        // The depth surface copies the back buffer's size and multisampling, which ValidateDraw
        // requires of a depth surface and target used together. Only format and usage differ.
        D3DSURFACE_DESC depthDesc = desc;
        depthDesc.Format = params.AutoDepthStencilFormat;
        depthDesc.Usage = D3DUSAGE_DEPTHSTENCIL;
        auto* depth = new SurfaceImpl(this, SurfaceKind::DepthStencil, depthDesc, nullptr, nullptr, 0, 0, true);
        // The device owns this surface, so it starts without an application reference; Reset reads
        // a count above 0 as a surface still held outside.
        depth->m_uRef = 0;
        hr = m_pBackend->CreateSurface(*depth);
        // The back buffer created above stays in the swap chain on this path.
        // ReleaseSwapChainObjects frees it later, from the next Reset or from the destructor.
        if (FAILED(hr)) {
            delete depth;
            return hr;
        }
        m_pAutoDepthStencil = depth;
    }
    // Has to come last, because it binds the new back buffer and depth surface and takes the
    // viewport size from them.
    ResetStates();
    return D3D_OK;
}

// Deletes the back buffer and the automatic depth surface directly, without looking at reference
// counts. Callers must have run UnbindAll first, and Reset also makes sure that the application
// holds neither. The pointers are cleared, so a second call does nothing.
void Device::ReleaseSwapChainObjects() {
    if (m_pSwapChain && m_pSwapChain->m_pBackBuffer) {
        delete m_pSwapChain->m_pBackBuffer;
        m_pSwapChain->m_pBackBuffer = nullptr;
    }
    delete m_pAutoDepthStencil;
    m_pAutoDepthStencil = nullptr;
}

// Releases the bind references held by m_state and empties the slots. It sets no dirty bits, so a
// caller that goes on using the device has to bring the state back afterwards, as ResetStates
// does.
void Device::UnbindAll() {
    for (UINT unit = 0; unit < SAMPLER_UNITS; ++unit) {
        if (TextureCore* core = m_state.apTextureCores[unit]) {
            // The slot is emptied before the release, so that whatever the release sets off no
            // longer finds the texture bound. Both arrays are cleared together because they
            // describe the same binding.
            m_state.apTextureCores[unit] = nullptr;
            m_state.apTextures[unit] = nullptr;
            core->pResource->BindRelease();
        }
    }
    for (SurfaceImpl*& target : m_state.apRenderTargets) RebindSurface(target, nullptr);
    RebindSurface(m_state.pDepthStencil, nullptr);
    Rebind(m_state.pDecl, static_cast<VertexDeclImpl*>(nullptr));
    for (StreamSource& stream : m_state.aStreams) Rebind(stream.pBuffer, static_cast<VertexBufferImpl*>(nullptr));
    Rebind(m_state.pIndices, static_cast<IndexBufferImpl*>(nullptr));
    Rebind(m_state.pVertexShader, static_cast<VertexShaderImpl*>(nullptr));
    Rebind(m_state.pPixelShader, static_cast<PixelShaderImpl*>(nullptr));
}

// Swaps a surface binding. The bind reference is taken on the surface's owner rather than on the
// surface. The new owner is referenced before the old one is released: when both surfaces share
// one owner, its count goes from 1 to 2 and back to 1 instead of touching zero in between.
// Rebinding the same surface changes nothing.
void Device::RebindSurface(SurfaceImpl*& slot, SurfaceImpl* surface) {
    if (slot == surface) return;
    if (surface) surface->Owner()->BindRef();
    SurfaceImpl* old = slot;
    slot = surface;
    if (old) old->Owner()->BindRelease();
}

// Puts the device in the state an application expects after creation or a successful Reset:
// defaults everywhere, back buffer and automatic depth surface bound, and no open scene. Needs a
// swap chain that already has its back buffer.
void Device::ResetStates() {
    UnbindAll();
    SetDefaultStates(m_state);
    // Resets offset, stride and frequency too. Plain assignment loses no reference here, because
    // UnbindAll has already emptied pBuffer.
    for (StreamSource& stream : m_state.aStreams) stream = StreamSource{};
    RebindSurface(m_state.apRenderTargets[0], m_pSwapChain->m_pBackBuffer);
    RebindSurface(m_state.pDepthStencil, m_pAutoDepthStencil);
    // The default for depth testing depends on the device: it is on only when an automatic
    // depth-stencil surface was created.
    m_state.aRenderStates[D3DRS_ZENABLE] = m_pAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    SetFullTargetViewport();
    m_bInScene = false;
    m_pBackend->OnStateReset();
}

// Stretches viewport and scissor over the whole of render target 0, with depth range 0 to 1. It is
// called after target 0 changes, so a viewport or scissor set earlier by the application is lost,
// as Direct3D 9 specifies. A 1280x720 target gives the scissor (0,0)-(1280,720).
void Device::SetFullTargetViewport() {
    SurfaceImpl* target = m_state.apRenderTargets[0];
    UINT width = target ? target->m_desc.Width : 0;
    UINT height = target ? target->m_desc.Height : 0;
    m_state.viewport = D3DVIEWPORT9{0, 0, width, height, 0.0f, 1.0f};
    m_state.scissor = RECT{0, 0, LONG(width), LONG(height)};
    m_state.uDirty |= DIRTY_VIEWPORT | DIRTY_SCISSOR;
}

bool Device::IsMultiSampleSupported(D3DMULTISAMPLE_TYPE type) const {
    return type == D3DMULTISAMPLE_NONE || m_pD3D->IsSampleCountSupported(type);
}

// Checks the parameters for Initialize and Reset and fills in what the application left open: an
// unknown format in windowed mode, zero dimensions and a zero back-buffer count. It writes to
// params even when a later check fails, which is why Reset passes a copy.
HRESULT Device::CheckPresentParameters(D3DPRESENT_PARAMETERS& params, D3D9Call call) {
    // Only windowed mode may leave the format open. In full-screen mode D3DFMT_UNKNOWN falls
    // through to the next check and is refused.
    if (params.BackBufferFormat == D3DFMT_UNKNOWN && params.Windowed) params.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (params.BackBufferFormat != D3DFMT_X8R8G8B8 && params.BackBufferFormat != D3DFMT_A8R8G8B8)
        return Invalid(call, "back-buffer format %s is not a display format", FormatName(params.BackBufferFormat));
    if (params.BackBufferWidth == 0 || params.BackBufferHeight == 0) {
        UINT width = 0, height = 0;
        if (!m_pBackend->WindowSize(params.hDeviceWindow, width, height))
            return Invalid(call, "back-buffer size %ux%u and no window to take it from", params.BackBufferWidth,
                           params.BackBufferHeight);
        // Each dimension is replaced on its own. Width 800 with height 0 in a 1024x768 window
        // gives 800x768.
        if (params.BackBufferWidth == 0) params.BackBufferWidth = width;
        if (params.BackBufferHeight == 0) params.BackBufferHeight = height;
    }
    if (params.BackBufferWidth > m_caps.MaxTextureWidth || params.BackBufferHeight > m_caps.MaxTextureHeight)
        return Invalid(call, "back buffer %ux%u is larger than the device allows", params.BackBufferWidth,
                       params.BackBufferHeight);
    if (params.BackBufferCount > 3) return Invalid(call, "BackBufferCount %u above 3", params.BackBufferCount);
    if (params.BackBufferCount == 0) params.BackBufferCount = 1;
    if (params.SwapEffect < D3DSWAPEFFECT_DISCARD || params.SwapEffect > D3DSWAPEFFECT_COPY)
        return Invalid(call, "invalid swap effect %u", params.SwapEffect);
    if (!IsMultiSampleSupported(params.MultiSampleType))
        return Invalid(call, "multisample type %u is not supported", params.MultiSampleType);
    // Direct3D 9 allows multisampling only with the discard swap effect, since the other effects
    // promise something about the back buffer's contents after Present.
    if (params.MultiSampleType != D3DMULTISAMPLE_NONE && params.SwapEffect != D3DSWAPEFFECT_DISCARD)
        return Invalid(call, "multisampling needs D3DSWAPEFFECT_DISCARD");
    if (params.MultiSampleQuality != 0) return Invalid(call, "multisample quality %u above 0", params.MultiSampleQuality);
    if (params.PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT &&
        params.PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
        params.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE)
        return Invalid(call, "presentation interval 0x%X is not supported", params.PresentationInterval);
    if (params.EnableAutoDepthStencil) {
        const FormatInfo* info = FindFormat(params.AutoDepthStencilFormat);
        if (!info || !(info->caps & FMT_DEPTHSTENCIL))
            return Invalid(call, "auto depth-stencil format %s is not a depth format",
                           FormatName(params.AutoDepthStencilFormat));
    }
    return D3D_OK;
}

// Reports the lost state and moves the simulation on. The code to return is read before the
// counter is lowered, so the report that uses up the counter still says DEVICELOST. After
// InjectDeviceLost(2), two calls return D3DERR_DEVICELOST and the third returns
// D3DERR_DEVICENOTRESET, until a Reset succeeds.
HRESULT Device::TestCooperativeLevel() {
    CountCall(D3D9Call::TestCooperativeLevel);
    HRESULT hr = m_hrLost;
    if (hr == D3DERR_DEVICELOST && m_uLostReportsLeft > 0 && --m_uLostReportsLeft == 0)
        m_hrLost = D3DERR_DEVICENOTRESET;
    return Failed(D3D9Call::TestCooperativeLevel, hr);
}

// Starts a simulated loss. The given number of lost reports is shared by TestCooperativeLevel,
// PresentFrame and Reset, and each of them uses one up. With 0 the device skips the lost phase and
// can be reset at once.
void Device::InjectDeviceLost(UINT lostReports) {
    m_uLostReportsLeft = lostReports;
    m_hrLost = lostReports > 0 ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
    LogMessage(D3D9LogLevel::Info, "device lost on request (%u lost reports)", lostReports);
}

// Rebuilds the swap chain with new parameters and returns the device to its default state. It
// fails without touching the current swap chain while the device is still lost, when the
// parameters are bad or when the application holds default-pool objects. The simulated loss ends
// only when the rebuild succeeds.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) {
    CountCall(D3D9Call::Reset);
    if (!pPresentationParameters) return Invalid(D3D9Call::Reset, "no present parameters");
    // A device still in the lost phase cannot be reset. The attempt uses up one lost report, so an
    // application that only retries Reset, without calling TestCooperativeLevel, also gets through
    // in the end.
    if (m_hrLost == D3DERR_DEVICELOST) {
        if (m_uLostReportsLeft > 0 && --m_uLostReportsLeft == 0) m_hrLost = D3DERR_DEVICENOTRESET;
        return Failed(D3D9Call::Reset, D3DERR_DEVICELOST);
    }
    // Works on a copy, so the caller's structure receives the completed values only when the whole
    // reset succeeds.
    D3DPRESENT_PARAMETERS params = *pPresentationParameters;
    HRESULT hr = CheckPresentParameters(params, D3D9Call::Reset);
    if (FAILED(hr)) return hr;
    // Direct3D 9 refuses a reset while the application holds default-pool objects.
    int held = 0;
    // Only application references count here. A resource that is merely bound has m_uRef 0 and is
    // let go by UnbindAll below. The loop does not stop at the first hit, so the log names all the
    // objects the application has to release.
    for (ResourceBase* resource : m_trackedResources) {
        if (resource->m_ePool == D3DPOOL_DEFAULT && resource->m_uRef > 0) {
            LogMessage(D3D9LogLevel::Error, "IDirect3DDevice9::Reset: %s (default pool) is still held",
                       resource->Describe().c_str());
            ++held;
        }
    }
    if (m_pSwapChain->m_uRef > 0) {
        LogMessage(D3D9LogLevel::Error, "IDirect3DDevice9::Reset: the swap chain or its back buffer is still held");
        ++held;
    }
    if (m_pAutoDepthStencil && m_pAutoDepthStencil->m_uRef > 0) {
        LogMessage(D3D9LogLevel::Error, "IDirect3DDevice9::Reset: the automatic depth-stencil surface is still held");
        ++held;
    }
    if (held > 0) return Invalid(D3D9Call::Reset, "%d default-pool object(s) still held", held);
    // Unbinding must come before deletion: the target and depth slots may still point at the
    // surfaces about to be deleted, and a later RebindSurface would call into them.
    UnbindAll();
    ReleaseSwapChainObjects();
    hr = BuildSwapChain(params);
    if (FAILED(hr)) {
        // The old surfaces are already gone, so the device cannot carry on even if it was healthy
        // before. Marking it as not reset makes drawing a no-op and tells the application to try
        // Reset again.
        m_hrLost = D3DERR_DEVICENOTRESET;
        return Invalid(D3D9Call::Reset, "the swap chain could not be rebuilt");
    }
    *pPresentationParameters = params;
    m_hrLost = D3D_OK;
    m_uLostReportsLeft = 0;
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps) {
    CountCall(D3D9Call::GetDeviceCaps);
    if (!pCaps) return Invalid(D3D9Call::GetDeviceCaps, "null caps pointer");
    *pCaps = m_caps;
    return D3D_OK;
}

// The caller gets its own reference and must release it, as with the other getters here that hand
// out an interface.
HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9) {
    CountCall(D3D9Call::GetDirect3D);
    if (!ppD3D9) return Invalid(D3D9Call::GetDirect3D, "null pointer");
    m_pD3D->AddRef();
    *ppD3D9 = m_pD3D;
    return D3D_OK;
}

// Index 0 is the only swap chain. The reference handed out raises the swap chain's m_uRef, so
// Reset is refused until the application releases it.
HRESULT Device::GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) {
    CountCall(D3D9Call::GetSwapChain);
    if (!pSwapChain) return Invalid(D3D9Call::GetSwapChain, "null pointer");
    *pSwapChain = nullptr;
    if (iSwapChain != 0) return Invalid(D3D9Call::GetSwapChain, "swap chain %u does not exist", iSwapChain);
    m_pSwapChain->AddRef();
    *pSwapChain = m_pSwapChain;
    return D3D_OK;
}

// Checks only the swap chain index; the buffer index, the type and the reference for the caller
// are left to the swap chain.
HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                              IDirect3DSurface9** ppBackBuffer) {
    CountCall(D3D9Call::GetBackBuffer);
    if (!ppBackBuffer) return Invalid(D3D9Call::GetBackBuffer, "null pointer");
    *ppBackBuffer = nullptr;
    if (iSwapChain != 0) return Invalid(D3D9Call::GetBackBuffer, "swap chain %u does not exist", iSwapChain);
    return m_pSwapChain->GetBackBuffer(iBackBuffer, Type, ppBackBuffer);
}

HRESULT Device::Present(const RECT* pSourceRect, const RECT* pDestRect, HANDLE hDestWindowOverride,
                        const void* pDirtyRegion) {
    CountCall(D3D9Call::Present);
    if (pSourceRect || pDestRect || hDestWindowOverride || pDirtyRegion)
        return Invalid(D3D9Call::Present, "rectangles, window overrides and dirty regions are not supported");
    return PresentFrame(D3D9Call::Present);
}

// Presents on behalf of the call named by the argument, which gets any failure counted against it;
// counting the call itself is up to the caller. While the device is lost it uses up one lost
// report and returns D3DERR_DEVICELOST, even when the state is already DEVICENOTRESET. Only
// TestCooperativeLevel tells the application that a reset is now possible.
HRESULT Device::PresentFrame(D3D9Call call) {
    if (IsLost()) {
        if (m_hrLost == D3DERR_DEVICELOST && m_uLostReportsLeft > 0 && --m_uLostReportsLeft == 0)
            m_hrLost = D3DERR_DEVICENOTRESET;
        return Failed(call, D3DERR_DEVICELOST);
    }
    return Failed(call, m_pBackend->Present(*m_pSwapChain));
}

// Opens a scene, which ValidateDraw demands for drawing. Scenes do not nest, and an open one is
// closed by EndScene or by ResetStates.
HRESULT Device::BeginScene() {
    CountCall(D3D9Call::BeginScene);
    if (m_bInScene) return Invalid(D3D9Call::BeginScene, "BeginScene inside a scene");
    m_bInScene = true;
    m_pBackend->BeginScene();
    return D3D_OK;
}

// Only clears the flag; unlike BeginScene, it does not notify the backend.
HRESULT Device::EndScene() {
    CountCall(D3D9Call::EndScene);
    if (!m_bInScene) return Invalid(D3D9Call::EndScene, "EndScene without BeginScene");
    m_bInScene = false;
    return D3D_OK;
}

// Validates fully before the lost check, so an application gets the same errors whether or not the
// device is lost. Unlike the draws, it does not need an open scene.
HRESULT Device::Clear(DWORD Count, const RECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) {
    CountCall(D3D9Call::Clear, Flags);
    constexpr DWORD ALL = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
    if (Flags == 0 || (Flags & ~ALL)) return Invalid(D3D9Call::Clear, "invalid flags 0x%X", Flags);
    // Count and pointer must agree: either rectangles are given with a count above 0, or both are
    // zero and the whole viewport is meant.
    if ((Count > 0) != (pRects != nullptr))
        return Invalid(D3D9Call::Clear, "rectangle count %u does not match the rectangle pointer", Count);
    if (Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
        if (!m_state.pDepthStencil) return Invalid(D3D9Call::Clear, "depth or stencil cleared without a depth surface");
        if ((Flags & D3DCLEAR_STENCIL) && !m_state.pDepthStencil->m_sub.pFormat->stencil)
            return Invalid(D3D9Call::Clear, "stencil cleared on a %s surface",
                           m_state.pDepthStencil->m_sub.pFormat->name);
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. Z is ignored when the depth flag is absent.
        if ((Flags & D3DCLEAR_ZBUFFER) && !(Z >= 0.0f && Z <= 1.0f))
            return Invalid(D3D9Call::Clear, "depth value %g outside 0..1", double(Z));
    }
    if (IsLost()) return D3D_OK;
    m_pBackend->Clear(Count, pRects, Flags, Color, Z, Stencil);
    return D3D_OK;
}

// ---- targets, viewport, scissor ----

HRESULT Device::SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) {
    CountCall(D3D9Call::SetRenderTarget);
    if (RenderTargetIndex >= m_caps.NumSimultaneousRTs)
        return Invalid(D3D9Call::SetRenderTarget, "render target index %u out of range", RenderTargetIndex);
    // SetViewport and ValidateDraw read target 0 without a null check, so this refusal is what
    // keeps them working. The other targets can be unbound with null.
    if (RenderTargetIndex == 0 && !pRenderTarget)
        return Invalid(D3D9Call::SetRenderTarget, "render target 0 cannot be unbound");
    auto* surface = static_cast<SurfaceImpl*>(pRenderTarget);
    // The cast above is unchecked, so the pointer must come from this implementation. The device
    // comparison then keeps out surfaces that belong to another Device.
    if (surface && surface->m_pDevice != this)
        return Invalid(D3D9Call::SetRenderTarget, "surface of another device");
    if (surface && !surface->IsRenderTarget())
        return Invalid(D3D9Call::SetRenderTarget, "%s is not a render target", surface->Describe().c_str());
    RebindSurface(m_state.apRenderTargets[RenderTargetIndex], surface);
    m_state.uDirty |= DIRTY_TARGETS | DIRTY_BLEND;
    if (RenderTargetIndex == 0) SetFullTargetViewport();
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) {
    CountCall(D3D9Call::GetRenderTarget);
    if (!ppRenderTarget) return Invalid(D3D9Call::GetRenderTarget, "null pointer");
    *ppRenderTarget = nullptr;
    if (RenderTargetIndex >= m_caps.NumSimultaneousRTs)
        return Invalid(D3D9Call::GetRenderTarget, "render target index %u out of range", RenderTargetIndex);
    SurfaceImpl* surface = m_state.apRenderTargets[RenderTargetIndex];
    // An empty slot is a normal answer, so it is counted as a failure but not logged.
    if (!surface) return Failed(D3D9Call::GetRenderTarget, D3DERR_NOTFOUND);
    surface->AddRef();
    *ppRenderTarget = surface;
    return D3D_OK;
}

// Binds a depth-stencil surface, or unbinds it on null. Size and multisampling are not compared
// with the render target here but in ValidateDraw, so an application can change target and depth
// surface in either order.
HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) {
    CountCall(D3D9Call::SetDepthStencilSurface);
    auto* surface = static_cast<SurfaceImpl*>(pNewZStencil);
    if (surface && surface->m_pDevice != this)
        return Invalid(D3D9Call::SetDepthStencilSurface, "surface of another device");
    if (surface && !surface->IsDepthStencil())
        return Invalid(D3D9Call::SetDepthStencilSurface, "%s is not a depth-stencil surface",
                       surface->Describe().c_str());
    RebindSurface(m_state.pDepthStencil, surface);
    m_state.uDirty |= DIRTY_TARGETS | DIRTY_DEPTH_STENCIL | DIRTY_RASTER;
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) {
    CountCall(D3D9Call::GetDepthStencilSurface);
    if (!ppZStencilSurface) return Invalid(D3D9Call::GetDepthStencilSurface, "null pointer");
    *ppZStencilSurface = nullptr;
    if (!m_state.pDepthStencil) return Failed(D3D9Call::GetDepthStencilSurface, D3DERR_NOTFOUND);
    m_state.pDepthStencil->AddRef();
    *ppZStencilSurface = m_state.pDepthStencil;
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* pViewport) {
    CountCall(D3D9Call::SetViewport);
    if (!pViewport) return Invalid(D3D9Call::SetViewport, "null viewport");
    const D3DVIEWPORT9& vp = *pViewport;
    SurfaceImpl* target = m_state.apRenderTargets[0];
    if (vp.Width == 0 || vp.Height == 0) return Invalid(D3D9Call::SetViewport, "empty viewport");
    // The sums are made in 64 bits: in 32 bits, X = 0xFFFFFFFF with Width = 2 would wrap to 1 and
    // pass. A viewport that ends exactly at the target's edge is accepted.
    if (uint64_t(vp.X) + vp.Width > target->m_desc.Width || uint64_t(vp.Y) + vp.Height > target->m_desc.Height)
        return Invalid(D3D9Call::SetViewport, "viewport (%u,%u %ux%u) outside the %ux%u render target", vp.X, vp.Y,
                       vp.Width, vp.Height, target->m_desc.Width, target->m_desc.Height);
    // The negated form also refuses NaN. MinZ may be greater than MaxZ, since nothing here demands
    // an order.
    if (!(vp.MinZ >= 0.0f && vp.MinZ <= 1.0f && vp.MaxZ >= 0.0f && vp.MaxZ <= 1.0f))
        return Invalid(D3D9Call::SetViewport, "depth range %g..%g outside 0..1", double(vp.MinZ), double(vp.MaxZ));
    m_state.viewport = vp;
    m_state.uDirty |= DIRTY_VIEWPORT;
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* pViewport) {
    CountCall(D3D9Call::GetViewport);
    if (!pViewport) return Invalid(D3D9Call::GetViewport, "null viewport");
    *pViewport = m_state.viewport;
    return D3D_OK;
}

// Accepts an empty rectangle, where left equals right, and one larger than the render target; only
// inverted ones are refused. SetRenderTarget on index 0 overwrites the rectangle.
HRESULT Device::SetScissorRect(const RECT* pRect) {
    CountCall(D3D9Call::SetScissorRect);
    if (!pRect) return Invalid(D3D9Call::SetScissorRect, "null rectangle");
    if (pRect->left > pRect->right || pRect->top > pRect->bottom)
        return Invalid(D3D9Call::SetScissorRect, "inverted rectangle (%d,%d)-(%d,%d)", pRect->left, pRect->top,
                       pRect->right, pRect->bottom);
    m_state.scissor = *pRect;
    m_state.uDirty |= DIRTY_SCISSOR;
    return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* pRect) {
    CountCall(D3D9Call::GetScissorRect);
    if (!pRect) return Invalid(D3D9Call::GetScissorRect, "null rectangle");
    *pRect = m_state.scissor;
    return D3D_OK;
}

// ---- fixed-function state ----

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
    CountCall(D3D9Call::SetTransform);
    if (!pMatrix) return Invalid(D3D9Call::SetTransform, "null matrix");
    DWORD s = State;
    if (s == D3DTS_VIEW) m_state.view = *pMatrix;
    else if (s == D3DTS_PROJECTION) m_state.projection = *pMatrix;
    else if (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) m_state.aTextureTransforms[s - D3DTS_TEXTURE0] = *pMatrix;
    else if (s == D3DTS_WORLD) m_state.world = *pMatrix;
    else if (s > D3DTS_WORLD && s < D3DTS_WORLD + 256) m_state.extraWorlds[s] = *pMatrix;
    else return Invalid(D3D9Call::SetTransform, "invalid transform %u", s);
    // The first world matrix has a dirty bit of its own, so changing it, typically once per
    // object, does not mark the rest of the fixed-function state as changed.
    m_state.uDirty |= s == D3DTS_WORLD ? DIRTY_FIXED_WORLD : DIRTY_FIXED_FUNCTION;
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) {
    CountCall(D3D9Call::GetTransform);
    if (!pMatrix) return Invalid(D3D9Call::GetTransform, "null matrix");
    DWORD s = State;
    if (s == D3DTS_VIEW) *pMatrix = m_state.view;
    else if (s == D3DTS_PROJECTION) *pMatrix = m_state.projection;
    else if (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) *pMatrix = m_state.aTextureTransforms[s - D3DTS_TEXTURE0];
    else if (s == D3DTS_WORLD) *pMatrix = m_state.world;
    else if (s > D3DTS_WORLD && s < D3DTS_WORLD + 256) {
        auto it = m_state.extraWorlds.find(s);
        // World matrices 1 to 255 have no map entry until they are set, so an absent one reads as
        // identity. find is used so that a query does not create an entry.
        D3DMATRIX identity{};
        for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
        *pMatrix = it != m_state.extraWorlds.end() ? it->second : identity;
    } else
        return Invalid(D3D9Call::GetTransform, "invalid transform %u", s);
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* pMaterial) {
    CountCall(D3D9Call::SetMaterial);
    if (!pMaterial) return Invalid(D3D9Call::SetMaterial, "null material");
    m_state.material = *pMaterial;
    m_state.uDirty |= DIRTY_FIXED_FUNCTION;
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* pMaterial) {
    CountCall(D3D9Call::GetMaterial);
    if (!pMaterial) return Invalid(D3D9Call::GetMaterial, "null material");
    *pMaterial = m_state.material;
    return D3D_OK;
}

// Checks a light by its type and stores it under any index the application picks. Only the
// description is replaced: a light already enabled stays enabled, and a new one starts with the
// slot's default flag. The enable limit is checked in LightEnable, not here.
HRESULT Device::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
    CountCall(D3D9Call::SetLight);
    if (!pLight) return Invalid(D3D9Call::SetLight, "null light");
    const D3DLIGHT9& l = *pLight;
    if (l.Type < D3DLIGHT_POINT || l.Type > D3DLIGHT_DIRECTIONAL)
        return Invalid(D3D9Call::SetLight, "light %u: invalid type %u", Index, l.Type);
    // Directional lights have no range or attenuation, so those fields are not looked at for them.
    // The upper limit is the square root of the largest float, about 1.84e19, so the square of an
    // accepted range still fits a float. The negated comparison refuses a NaN range.
    if (l.Type != D3DLIGHT_DIRECTIONAL &&
        (!(l.Range >= 0.0f) || l.Range > std::sqrt(3.402823466e38f) || l.Attenuation0 < 0.0f ||
         l.Attenuation1 < 0.0f || l.Attenuation2 < 0.0f))
        return Invalid(D3D9Call::SetLight, "light %u: invalid range or attenuation", Index);
    // The inner cone must lie within the outer one: 0 <= Theta <= Phi <= pi.
    if (l.Type == D3DLIGHT_SPOT && (l.Theta < 0.0f || l.Phi < l.Theta || l.Phi > 3.14159274f))
        return Invalid(D3D9Call::SetLight, "light %u: cone angles theta %g phi %g invalid", Index, double(l.Theta),
                       double(l.Phi));
    // A point light shines in all directions, so its direction is not checked. For the other types
    // a zero vector could not be normalised.
    if (l.Type != D3DLIGHT_POINT && l.Direction.x == 0.0f && l.Direction.y == 0.0f && l.Direction.z == 0.0f)
        return Invalid(D3D9Call::SetLight, "light %u: zero direction", Index);
    m_state.lights[Index].light = l;
    m_state.uDirty |= DIRTY_FIXED_FUNCTION;
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD Index, D3DLIGHT9* pLight) {
    CountCall(D3D9Call::GetLight);
    if (!pLight) return Invalid(D3D9Call::GetLight, "null light");
    auto it = m_state.lights.find(Index);
    if (it == m_state.lights.end()) return Invalid(D3D9Call::GetLight, "light %u was never set", Index);
    *pLight = it->second.light;
    return D3D_OK;
}

// Switches a light on or off. A light that was never set is created first, even when the call
// disables it, and GetLight then returns that default description.
HRESULT Device::LightEnable(DWORD Index, BOOL Enable) {
    CountCall(D3D9Call::LightEnable);
    auto it = m_state.lights.find(Index);
    if (it == m_state.lights.end()) {
        // Direct3D 9 enables a default light: white, directional, along +z.
        LightSlot slot;
        slot.light.Type = D3DLIGHT_DIRECTIONAL;
        slot.light.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 0.0f};
        slot.light.Direction = D3DVECTOR{0.0f, 0.0f, 1.0f};
        it = m_state.lights.emplace(Index, slot).first;
    }
    // The limit matters only when a light goes from off to on; enabling one that is already on
    // always passes. With a limit of 8 and 8 lights on, the ninth is refused and stays off.
    if (Enable && !it->second.bEnabled) {
        UINT enabled = 0;
        for (auto& entry : m_state.lights) enabled += entry.second.bEnabled ? 1 : 0;
        if (enabled >= m_caps.MaxActiveLights)
            return Invalid(D3D9Call::LightEnable, "more than %u lights enabled", m_caps.MaxActiveLights);
    }
    it->second.bEnabled = Enable != FALSE;
    m_state.uDirty |= DIRTY_FIXED_FUNCTION;
    return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD Index, BOOL* pEnable) {
    CountCall(D3D9Call::GetLightEnable);
    if (!pEnable) return Invalid(D3D9Call::GetLightEnable, "null pointer");
    auto it = m_state.lights.find(Index);
    if (it == m_state.lights.end()) return Invalid(D3D9Call::GetLightEnable, "light %u was never set", Index);
    *pEnable = it->second.bEnabled ? TRUE : FALSE;
    return D3D_OK;
}

// ---- render, stage and sampler states ----

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    CountCall(D3D9Call::SetRenderState, uint32_t(State));
    if (!IsValidRenderState(State)) return Invalid(D3D9Call::SetRenderState, "invalid render state %u", DWORD(State));
    if (!IsValidRenderStateValue(State, Value))
        return Invalid(D3D9Call::SetRenderState, "invalid value %u for %s", Value, RenderStateName(State));
    DWORD& slot = m_state.aRenderStates[State];
    // Setting the value already stored leaves the dirty bits alone, so repeated state calls cost
    // the backend nothing. RenderStateGroup picks the bits for the part of the pipeline the state
    // belongs to.
    if (slot != Value) {
        slot = Value;
        m_state.uDirty |= RenderStateGroup(State);
    }
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
    CountCall(D3D9Call::GetRenderState);
    if (!pValue) return Invalid(D3D9Call::GetRenderState, "null pointer");
    if (!IsValidRenderState(State)) return Invalid(D3D9Call::GetRenderState, "invalid render state %u", DWORD(State));
    *pValue = m_state.aRenderStates[State];
    return D3D_OK;
}

// Binds a texture to a sampler, or unbinds it on null. Two views of the binding are kept in step:
// the core for internal use and the interface pointer that GetTexture returns. The bind reference
// is held on the core's resource.
HRESULT Device::SetTexture(DWORD Sampler, IDirect3DBaseTexture9* pTexture) {
    CountCall(D3D9Call::SetTexture);
    UINT unit;
    if (!SamplerUnit(Sampler, unit)) return Invalid(D3D9Call::SetTexture, "invalid sampler %u", Sampler);
    TextureCore* core = nullptr;
    if (pTexture) {
        core = GetTextureCore(pTexture);
        if (!core || core->pResource->m_pDevice != this)
            return Invalid(D3D9Call::SetTexture, "texture of another device");
        if (core->ePool == D3DPOOL_SYSTEMMEM || core->ePool == D3DPOOL_SCRATCH)
            return Invalid(D3D9Call::SetTexture, "system-memory textures cannot be sampled");
    }
    TextureCore* old = m_state.apTextureCores[unit];
    if (old == core) return D3D_OK;
    // References the new texture before letting go of the old one, and fills the slot in between,
    // so the slot never holds a texture without a bind reference.
    if (core) core->pResource->BindRef();
    m_state.apTextureCores[unit] = core;
    m_state.apTextures[unit] = pTexture;
    if (old) old->pResource->BindRelease();
    m_state.uDirty |= DIRTY_TEXTURES | DIRTY_SAMPLERS;
    // One bit per unit: sampler 3 sets 0x8, and D3DVERTEXTEXTURESAMPLER0, which is unit 16, sets
    // 0x10000. Sampler state is marked as well as the texture, because a new texture can need
    // different sampler settings.
    m_state.uDirtyTextureUnits |= 1u << unit;
    m_state.uDirtySamplerUnits |= 1u << unit;
    return D3D_OK;
}

// An empty sampler is not an error: the result is D3D_OK with a null texture and no reference to
// release.
HRESULT Device::GetTexture(DWORD Sampler, IDirect3DBaseTexture9** ppTexture) {
    CountCall(D3D9Call::GetTexture);
    UINT unit;
    if (!ppTexture) return Invalid(D3D9Call::GetTexture, "null pointer");
    *ppTexture = nullptr;
    if (!SamplerUnit(Sampler, unit)) return Invalid(D3D9Call::GetTexture, "invalid sampler %u", Sampler);
    if (m_state.apTextures[unit]) {
        m_state.apTextures[unit]->AddRef();
        *ppTexture = m_state.apTextures[unit];
    }
    return D3D_OK;
}

// Checks the value according to the kind of state, then stores it by stage and type. The switch
// also guards the array index, since an unlisted type ends in the default branch.
HRESULT Device::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
    CountCall(D3D9Call::SetTextureStageState);
    if (Stage >= MAX_TEXTURE_STAGES) return Invalid(D3D9Call::SetTextureStageState, "invalid stage %u", Stage);
    switch (DWORD(Type)) {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
        if (Value < D3DTOP_DISABLE || Value > D3DTOP_LERP)
            return Invalid(D3D9Call::SetTextureStageState, "invalid texture operation %u", Value);
        break;
    case D3DTSS_COLORARG0:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_RESULTARG:
        // The low bits select the source, up to D3DTA_CONSTANT, and only the complement and
        // alpha-replicate modifiers may be added. D3DTA_TEXTURE | D3DTA_COMPLEMENT, which is 0x12,
        // passes: the source is 2 and no other bits are left.
        if ((Value & D3DTA_SELECTMASK) > D3DTA_CONSTANT ||
            (Value & ~(D3DTA_SELECTMASK | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE)))
            return Invalid(D3D9Call::SetTextureStageState, "invalid texture argument 0x%X", Value);
        break;
    case D3DTSS_TEXTURETRANSFORMFLAGS:
        // The projected flag is taken off before the count is compared, so D3DTTFF_COUNT3 |
        // D3DTTFF_PROJECTED is checked as 3.
        if ((Value & ~DWORD(D3DTTFF_PROJECTED)) > D3DTTFF_COUNT4)
            return Invalid(D3D9Call::SetTextureStageState, "invalid transform flags 0x%X", Value);
        break;
    case D3DTSS_TEXCOORDINDEX:
    case D3DTSS_CONSTANT:
    case 7: case 8: case 9: case 10: case 22: case 23:  // bump-mapping states, stored only
        break;
    default:
        return Invalid(D3D9Call::SetTextureStageState, "invalid stage state %u", DWORD(Type));
    }
    DWORD& slot = m_state.aStageStates[Stage][Type];
    if (slot != Value) {
        slot = Value;
        m_state.uDirty |= DIRTY_FIXED_FUNCTION;
    }
    return D3D_OK;
}

// Checks the type only against the array size, so it also reads slots the setter refuses to write;
// these hold whatever SetDefaultStates left there.
HRESULT Device::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
    CountCall(D3D9Call::GetTextureStageState);
    if (!pValue) return Invalid(D3D9Call::GetTextureStageState, "null pointer");
    if (Stage >= MAX_TEXTURE_STAGES || DWORD(Type) >= D3DTSS_COUNT)
        return Invalid(D3D9Call::GetTextureStageState, "invalid stage %u or state %u", Stage, DWORD(Type));
    *pValue = m_state.aStageStates[Stage][Type];
    return D3D_OK;
}

// Stores a sampler state for a unit after checking the values of address modes, filters and
// anisotropy. The filter check is the same for all three filter states.
HRESULT Device::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
    CountCall(D3D9Call::SetSamplerState);
    UINT unit;
    if (!SamplerUnit(Sampler, unit)) return Invalid(D3D9Call::SetSamplerState, "invalid sampler %u", Sampler);
    switch (Type) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW:
        if (Value < D3DTADDRESS_WRAP || Value > D3DTADDRESS_MIRRORONCE)
            return Invalid(D3D9Call::SetSamplerState, "invalid address mode %u", Value);
        break;
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MIPFILTER:
        if (Value > D3DTEXF_ANISOTROPIC) return Invalid(D3D9Call::SetSamplerState, "invalid filter %u", Value);
        break;
    case D3DSAMP_MAXANISOTROPY:
        if (Value == 0) return Invalid(D3D9Call::SetSamplerState, "anisotropy 0");
        break;
    // The remaining states, such as border colour or LOD bias, take any value; only the type is
    // checked, because it is used as an array index.
    default:
        if (DWORD(Type) == 0 || DWORD(Type) >= D3DSAMP_COUNT)
            return Invalid(D3D9Call::SetSamplerState, "invalid sampler state %u", DWORD(Type));
    }
    DWORD& slot = m_state.aSamplerStates[unit][Type];
    if (slot != Value) {
        slot = Value;
        m_state.uDirty |= DIRTY_SAMPLERS;
        m_state.uDirtySamplerUnits |= 1u << unit;
    }
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
    CountCall(D3D9Call::GetSamplerState);
    UINT unit;
    if (!pValue) return Invalid(D3D9Call::GetSamplerState, "null pointer");
    if (!SamplerUnit(Sampler, unit) || DWORD(Type) == 0 || DWORD(Type) >= D3DSAMP_COUNT)
        return Invalid(D3D9Call::GetSamplerState, "invalid sampler %u or state %u", Sampler, DWORD(Type));
    *pValue = m_state.aSamplerStates[unit][Type];
    return D3D_OK;
}

// ---- vertex input ----

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) {
    CountCall(D3D9Call::SetVertexDeclaration);
    auto* decl = static_cast<VertexDeclImpl*>(pDecl);
    if (decl && decl->m_pDevice != this) return Invalid(D3D9Call::SetVertexDeclaration, "declaration of another device");
    Rebind(m_state.pDecl, decl);
    m_state.uFVF = decl ? decl->m_uFVF : 0;
    m_state.uDirty |= DIRTY_VERTEX_INPUT | DIRTY_PROGRAM;
    return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) {
    CountCall(D3D9Call::GetVertexDeclaration);
    if (!ppDecl) return Invalid(D3D9Call::GetVertexDeclaration, "null pointer");
    *ppDecl = m_state.pDecl;
    if (m_state.pDecl) m_state.pDecl->AddRef();
    return D3D_OK;
}

// Selects the vertex layout by FVF code, by binding a declaration that matches it.
// GetFVFDeclaration supplies that declaration, and the device keeps it in m_fvfDeclarations until
// the destructor.
HRESULT Device::SetFVF(DWORD FVF) {
    CountCall(D3D9Call::SetFVF);
    if (FVF == 0) {
        // FVF 0 removes only a declaration that came from an FVF code. One the application set
        // through SetVertexDeclaration has m_uFVF 0 and stays bound.
        if (m_state.pDecl && m_state.pDecl->m_uFVF != 0) Rebind(m_state.pDecl, static_cast<VertexDeclImpl*>(nullptr));
        m_state.uFVF = 0;
        m_state.uDirty |= DIRTY_VERTEX_INPUT | DIRTY_PROGRAM;
        return D3D_OK;
    }
    constexpr DWORD SUPPORTED = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK;
    // D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2 is 0x242, and its masked and shifted count is 2.
    // The count field could hold up to 15, hence the separate limit of 8.
    UINT texCount = (FVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Transformed and blended positions carry bits outside SUPPORTED and are refused. So are the
    // bits that give texture coordinates another size, which leaves the 2D default, coded as zero.
    if ((FVF & ~SUPPORTED) || !(FVF & D3DFVF_XYZ) || texCount > 8)
        return Invalid(D3D9Call::SetFVF, "FVF 0x%X is not supported (position, normal, colours, 2D texture "
                                         "coordinates only)", FVF);
    VertexDeclImpl* decl = GetFVFDeclaration(FVF);
    if (!decl) return Invalid(D3D9Call::SetFVF, "FVF 0x%X could not be made a declaration", FVF);
    Rebind(m_state.pDecl, decl);
    m_state.uFVF = FVF;
    m_state.uDirty |= DIRTY_VERTEX_INPUT | DIRTY_PROGRAM;
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* pFVF) {
    CountCall(D3D9Call::GetFVF);
    if (!pFVF) return Invalid(D3D9Call::GetFVF, "null pointer");
    *pFVF = m_state.uFVF;
    return D3D_OK;
}

// Binds a vertex buffer with its offset and stride, or empties the stream on null and zeroes both
// values. The stream's frequency stays as it was, since SetStreamSourceFreq controls it alone. An
// offset equal to the buffer length is accepted here; whether the vertices fit is decided in
// ValidateDraw, when their number is known.
HRESULT Device::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                UINT Stride) {
    CountCall(D3D9Call::SetStreamSource);
    if (StreamNumber >= MAX_STREAMS) return Invalid(D3D9Call::SetStreamSource, "invalid stream %u", StreamNumber);
    auto* buffer = static_cast<VertexBufferImpl*>(pStreamData);
    if (buffer) {
        if (buffer->m_pDevice != this) return Invalid(D3D9Call::SetStreamSource, "buffer of another device");
        if (OffsetInBytes > buffer->m_core.uLength)
            return Invalid(D3D9Call::SetStreamSource, "offset %u beyond the %u-byte buffer", OffsetInBytes,
                           buffer->m_core.uLength);
        if (Stride > m_caps.MaxStreamStride) return Invalid(D3D9Call::SetStreamSource, "stride %u too large", Stride);
    }
    StreamSource& stream = m_state.aStreams[StreamNumber];
    Rebind(stream.pBuffer, buffer);
    stream.uOffset = buffer ? OffsetInBytes : 0;
    stream.uStride = buffer ? Stride : 0;
    m_state.uDirty |= DIRTY_VERTEX_INPUT;
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                                UINT* pStride) {
    CountCall(D3D9Call::GetStreamSource);
    if (StreamNumber >= MAX_STREAMS || !ppStreamData || !pOffsetInBytes || !pStride)
        return Invalid(D3D9Call::GetStreamSource, "invalid stream %u or null pointer", StreamNumber);
    const StreamSource& stream = m_state.aStreams[StreamNumber];
    *ppStreamData = stream.pBuffer;
    if (stream.pBuffer) stream.pBuffer->AddRef();
    *pOffsetInBytes = stream.uOffset;
    *pStride = stream.uStride;
    return D3D_OK;
}

// Sets instancing for a stream. The two top bits are flags and the low 30 bits a number: on stream
// 0, INDEXEDDATA | 100 asks for 100 instances, and on another stream INSTANCEDATA | 1 moves to the
// next element after every instance. The combined value is stored undecoded, and ValidateDraw
// takes it apart.
HRESULT Device::SetStreamSourceFreq(UINT StreamNumber, UINT Setting) {
    CountCall(D3D9Call::SetStreamSourceFreq);
    if (StreamNumber >= MAX_STREAMS) return Invalid(D3D9Call::SetStreamSourceFreq, "invalid stream %u", StreamNumber);
    bool indexed = (Setting & D3DSTREAMSOURCE_INDEXEDDATA) != 0;
    bool instanced = (Setting & D3DSTREAMSOURCE_INSTANCEDATA) != 0;
    UINT value = Setting & 0x3FFFFFFFu;
    if (indexed && instanced)
        return Invalid(D3D9Call::SetStreamSourceFreq, "INDEXEDDATA and INSTANCEDATA together");
    // ValidateDraw divides by this number for instance streams, so a zero must not get into the
    // state.
    if (value == 0) return Invalid(D3D9Call::SetStreamSourceFreq, "frequency 0");
    if (instanced && StreamNumber == 0)
        return Invalid(D3D9Call::SetStreamSourceFreq, "stream 0 cannot hold instance data");
    m_state.aStreams[StreamNumber].uFrequency = Setting;
    m_state.uDirty |= DIRTY_VERTEX_INPUT;
    return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) {
    CountCall(D3D9Call::GetStreamSourceFreq);
    if (StreamNumber >= MAX_STREAMS || !pSetting)
        return Invalid(D3D9Call::GetStreamSourceFreq, "invalid stream %u or null pointer", StreamNumber);
    *pSetting = m_state.aStreams[StreamNumber].uFrequency;
    return D3D_OK;
}

// Binds an index buffer, or unbinds it on null. Its size, format and lock state are looked at only
// by DrawIndexedPrimitive, so it may still be locked or empty at this point.
HRESULT Device::SetIndices(IDirect3DIndexBuffer9* pIndexData) {
    CountCall(D3D9Call::SetIndices);
    auto* buffer = static_cast<IndexBufferImpl*>(pIndexData);
    if (buffer && buffer->m_pDevice != this) return Invalid(D3D9Call::SetIndices, "buffer of another device");
    Rebind(m_state.pIndices, buffer);
    m_state.uDirty |= DIRTY_VERTEX_INPUT;
    return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** ppIndexData) {
    CountCall(D3D9Call::GetIndices);
    if (!ppIndexData) return Invalid(D3D9Call::GetIndices, "null pointer");
    *ppIndexData = m_state.pIndices;
    if (m_state.pIndices) m_state.pIndices->AddRef();
    return D3D_OK;
}

// ---- shaders and constants ----

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* pShader) {
    CountCall(D3D9Call::SetVertexShader);
    auto* shader = static_cast<VertexShaderImpl*>(pShader);
    if (shader && shader->m_pDevice != this) return Invalid(D3D9Call::SetVertexShader, "shader of another device");
    if (m_state.pVertexShader == shader) return D3D_OK;
    Rebind(m_state.pVertexShader, shader);
    m_state.uDirty |= DIRTY_PROGRAM | DIRTY_FIXED_FUNCTION | DIRTY_SAMPLERS;
    // Bits 16 to 19, the units SamplerUnit gives the vertex samplers.
    m_state.uDirtySamplerUnits |= 0xF0000u;
    return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** ppShader) {
    CountCall(D3D9Call::GetVertexShader);
    if (!ppShader) return Invalid(D3D9Call::GetVertexShader, "null pointer");
    *ppShader = m_state.pVertexShader;
    if (m_state.pVertexShader) m_state.pVertexShader->AddRef();
    return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* pShader) {
    CountCall(D3D9Call::SetPixelShader);
    auto* shader = static_cast<PixelShaderImpl*>(pShader);
    if (shader && shader->m_pDevice != this) return Invalid(D3D9Call::SetPixelShader, "shader of another device");
    if (m_state.pPixelShader == shader) return D3D_OK;
    Rebind(m_state.pPixelShader, shader);
    // Depth comparison on a unit follows the pixel shader's sampler declarations.
    m_state.uDirty |= DIRTY_PROGRAM | DIRTY_FIXED_FUNCTION | DIRTY_SAMPLERS;
    // Bits 0 to 15, the pixel sampler units.
    m_state.uDirtySamplerUnits |= 0xFFFFu;
    return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** ppShader) {
    CountCall(D3D9Call::GetPixelShader);
    if (!ppShader) return Invalid(D3D9Call::GetPixelShader, "null pointer");
    *ppShader = m_state.pPixelShader;
    if (m_state.pPixelShader) m_state.pPixelShader->AddRef();
    return D3D_OK;
}

// Range check shared by the float, integer and boolean constant calls; limit is the size of the
// register file concerned. The room left is compared by subtraction, so a huge count cannot wrap:
// with start 250, count 10 and limit 256, 10 > 6 is refused. A null pointer is accepted only with
// a count of 0.
HRESULT Device::CheckFloatRange(D3D9Call call, UINT start, UINT count, UINT limit, const void* data) {
    if (count > 0 && !data) return Invalid(call, "null data");
    if (start > limit || count > limit - start)
        return Invalid(call, "registers %u..%u beyond the %u registers", start, start + count - 1, limit);
    return D3D_OK;
}

// Copies four-component registers into the vertex shader's float file. Register 5 with count 2
// writes 32 bytes from af[20]. A count of 0 succeeds early and marks nothing.
HRESULT Device::SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
    CountCall(D3D9Call::SetVertexShaderConstantF);
    HRESULT hr = CheckFloatRange(D3D9Call::SetVertexShaderConstantF, StartRegister, Vector4fCount, VS_FLOAT_REGISTERS,
                                 pConstantData);
    if (FAILED(hr) || Vector4fCount == 0) return hr;
    std::memcpy(&m_state.vsFloat.af[StartRegister * 4], pConstantData, Vector4fCount * 16);
    // Float constants record the registers touched instead of setting a bit in uDirty, so a small
    // update need not mark the whole file.
    m_state.vsFloat.MarkDirty(StartRegister, Vector4fCount);
    return D3D_OK;
}

HRESULT Device::GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
    CountCall(D3D9Call::GetVertexShaderConstantF);
    HRESULT hr = CheckFloatRange(D3D9Call::GetVertexShaderConstantF, StartRegister, Vector4fCount, VS_FLOAT_REGISTERS,
                                 pConstantData);
    if (FAILED(hr)) return hr;
    std::memcpy(pConstantData, &m_state.vsFloat.af[StartRegister * 4], Vector4fCount * 16);
    return D3D_OK;
}

// As for the vertex shader's floats, but with its own register file, limit and dirty range.
HRESULT Device::SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
    CountCall(D3D9Call::SetPixelShaderConstantF);
    HRESULT hr = CheckFloatRange(D3D9Call::SetPixelShaderConstantF, StartRegister, Vector4fCount, PS_FLOAT_REGISTERS,
                                 pConstantData);
    if (FAILED(hr) || Vector4fCount == 0) return hr;
    std::memcpy(&m_state.psFloat.af[StartRegister * 4], pConstantData, Vector4fCount * 16);
    m_state.psFloat.MarkDirty(StartRegister, Vector4fCount);
    return D3D_OK;
}

HRESULT Device::GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
    CountCall(D3D9Call::GetPixelShaderConstantF);
    HRESULT hr = CheckFloatRange(D3D9Call::GetPixelShaderConstantF, StartRegister, Vector4fCount, PS_FLOAT_REGISTERS,
                                 pConstantData);
    if (FAILED(hr)) return hr;
    std::memcpy(pConstantData, &m_state.psFloat.af[StartRegister * 4], Vector4fCount * 16);
    return D3D_OK;
}

// Integer registers have four components as well, so the same 16 bytes per register apply. The
// file is small, and one bit marks the vertex shader's integers and booleans together.
HRESULT Device::SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
    CountCall(D3D9Call::SetVertexShaderConstantI);
    HRESULT hr = CheckFloatRange(D3D9Call::SetVertexShaderConstantI, StartRegister, Vector4iCount, INT_REGISTERS,
                                 pConstantData);
    if (FAILED(hr) || Vector4iCount == 0) return hr;
    std::memcpy(&m_state.aVSInt[StartRegister * 4], pConstantData, Vector4iCount * 16);
    m_state.uDirty |= DIRTY_VS_INT_BOOL;
    return D3D_OK;
}

HRESULT Device::GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) {
    CountCall(D3D9Call::GetVertexShaderConstantI);
    HRESULT hr = CheckFloatRange(D3D9Call::GetVertexShaderConstantI, StartRegister, Vector4iCount, INT_REGISTERS,
                                 pConstantData);
    if (FAILED(hr)) return hr;
    std::memcpy(pConstantData, &m_state.aVSInt[StartRegister * 4], Vector4iCount * 16);
    return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
    CountCall(D3D9Call::SetPixelShaderConstantI);
    HRESULT hr = CheckFloatRange(D3D9Call::SetPixelShaderConstantI, StartRegister, Vector4iCount, INT_REGISTERS,
                                 pConstantData);
    if (FAILED(hr) || Vector4iCount == 0) return hr;
    std::memcpy(&m_state.aPSInt[StartRegister * 4], pConstantData, Vector4iCount * 16);
    m_state.uDirty |= DIRTY_PS_INT_BOOL;
    return D3D_OK;
}

HRESULT Device::GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) {
    CountCall(D3D9Call::GetPixelShaderConstantI);
    HRESULT hr = CheckFloatRange(D3D9Call::GetPixelShaderConstantI, StartRegister, Vector4iCount, INT_REGISTERS,
                                 pConstantData);
    if (FAILED(hr)) return hr;
    std::memcpy(pConstantData, &m_state.aPSInt[StartRegister * 4], Vector4iCount * 16);
    return D3D_OK;
}

// A boolean register is a single BOOL, so StartRegister indexes the array directly, without the
// factor of 4 used for the float and integer files.
HRESULT Device::SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
    CountCall(D3D9Call::SetVertexShaderConstantB);
    HRESULT hr = CheckFloatRange(D3D9Call::SetVertexShaderConstantB, StartRegister, BoolCount, BOOL_REGISTERS,
                                 pConstantData);
    if (FAILED(hr) || BoolCount == 0) return hr;
    std::memcpy(&m_state.aVSBool[StartRegister], pConstantData, BoolCount * sizeof(BOOL));
    m_state.uDirty |= DIRTY_VS_INT_BOOL;
    return D3D_OK;
}

HRESULT Device::GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) {
    CountCall(D3D9Call::GetVertexShaderConstantB);
    HRESULT hr = CheckFloatRange(D3D9Call::GetVertexShaderConstantB, StartRegister, BoolCount, BOOL_REGISTERS,
                                 pConstantData);
    if (FAILED(hr)) return hr;
    std::memcpy(pConstantData, &m_state.aVSBool[StartRegister], BoolCount * sizeof(BOOL));
    return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
    CountCall(D3D9Call::SetPixelShaderConstantB);
    HRESULT hr = CheckFloatRange(D3D9Call::SetPixelShaderConstantB, StartRegister, BoolCount, BOOL_REGISTERS,
                                 pConstantData);
    if (FAILED(hr) || BoolCount == 0) return hr;
    std::memcpy(&m_state.aPSBool[StartRegister], pConstantData, BoolCount * sizeof(BOOL));
    m_state.uDirty |= DIRTY_PS_INT_BOOL;
    return D3D_OK;
}

HRESULT Device::GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) {
    CountCall(D3D9Call::GetPixelShaderConstantB);
    HRESULT hr = CheckFloatRange(D3D9Call::GetPixelShaderConstantB, StartRegister, BoolCount, BOOL_REGISTERS,
                                 pConstantData);
    if (FAILED(hr)) return hr;
    std::memcpy(pConstantData, &m_state.aPSBool[StartRegister], BoolCount * sizeof(BOOL));
    return D3D_OK;
}

// ---- drawing ----

HRESULT Device::ValidateDraw(D3D9Call call, D3DPRIMITIVETYPE type, UINT primitives, UINT vertexCount, bool indexed,
                             UINT& instances) {
    if (!m_bInScene) return Invalid(call, "drawing outside BeginScene/EndScene");
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return Invalid(call, "invalid primitive type %u", type);
    if (primitives == 0) return Invalid(call, "no primitives");
    VertexDeclImpl* decl = m_state.pDecl;
    if (!decl) return Invalid(call, "no vertex declaration or FVF set");
    if (m_state.pVertexShader) {
        // Bits the shader reads that the declaration does not supply. With a shader mask of 0x7
        // and a declaration mask of 0x5, 0x2 is missing and the draw is refused. Extra attributes
        // in the declaration do no harm.
        uint32_t missing = m_state.pVertexShader->m_core.uAttributeMask & ~decl->m_uLocationMask;
        if (missing) return Invalid(call, "the vertex shader reads attribute locations 0x%X the declaration lacks", missing);
    }
    instances = 1;
    UINT frequency0 = m_state.aStreams[0].uFrequency;
    // Only stream 0 sets the instance count. Without the INDEXEDDATA flag, its number is ignored
    // and one instance is drawn.
    if (frequency0 & D3DSTREAMSOURCE_INDEXEDDATA) {
        if (!indexed) return Invalid(call, "instancing needs DrawIndexedPrimitive");
        instances = frequency0 & 0x3FFFFFFFu;
    }
    // Every stream the declaration reads must hold the vertices (or instances) drawn.
    for (uint32_t mask = decl->m_uStreamMask; mask; mask &= mask - 1) {
        UINT s = UINT(__builtin_ctz(mask));
        const StreamSource& stream = m_state.aStreams[s];
        if (!stream.pBuffer) return Invalid(call, "stream %u has no vertex buffer", s);
        if (stream.pBuffer->m_core.bLocked) return Invalid(call, "the vertex buffer of stream %u is locked", s);
        UINT elements = vertexCount;
        if (stream.uFrequency & D3DSTREAMSOURCE_INSTANCEDATA) {
            UINT divisor = stream.uFrequency & 0x3FFFFFFFu;
            // Rounds up, since a partly used element must be present too: 10 instances with
            // divisor 4 read 3 elements.
            elements = (instances + divisor - 1) / divisor;
        }
        // The last element needs only the bytes up to the end of its last attribute, not a full
        // stride. 100 vertices of stride 32 whose attributes end at byte 24 need 99 * 32 + 24 =
        // 3192 bytes plus the offset. For elements of 0 the subtraction wraps, so the condition
        // below tests elements first. The 64-bit arithmetic keeps large strides and counts from
        // wrapping.
        uint64_t needed = uint64_t(stream.uOffset) + uint64_t(elements - 1) * stream.uStride + decl->m_auStreamEnd[s];
        if (elements > 0 && needed > stream.pBuffer->m_core.uLength)
            return Invalid(call, "stream %u: %u elements of stride %u need %llu bytes, the buffer has %u", s, elements,
                           stream.uStride, static_cast<unsigned long long>(needed), stream.pBuffer->m_core.uLength);
    }
    SurfaceImpl* target = m_state.apRenderTargets[0];
    if (SurfaceImpl* depth = m_state.pDepthStencil) {
        // The depth surface may be larger than the target but not smaller, and the sample types
        // must match. Only target 0 is compared.
        if (depth->m_desc.Width < target->m_desc.Width || depth->m_desc.Height < target->m_desc.Height)
            return Invalid(call, "depth surface %ux%u smaller than render target %ux%u", depth->m_desc.Width,
                           depth->m_desc.Height, target->m_desc.Width, target->m_desc.Height);
        if (depth->m_desc.MultiSampleType != target->m_desc.MultiSampleType)
            return Invalid(call, "depth surface and render target differ in multisampling");
    }
    return D3D_OK;
}

// Draws without indices. Like the indexed draw, it returns D3D_OK without drawing or counting
// while the device is lost, but only after validation, so misuse still shows up.
HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
    CountCall(D3D9Call::DrawPrimitive);
    UINT vertices = VerticesForPrimitives(PrimitiveType, PrimitiveCount);
    UINT instances = 1;
    // Streams are measured from vertex 0, so the vertices skipped count as well: StartVertex 10
    // with 4 listed triangles asks for 10 + 12 = 22 vertices.
    HRESULT hr = ValidateDraw(D3D9Call::DrawPrimitive, PrimitiveType, PrimitiveCount, StartVertex + vertices, false,
                              instances);
    if (FAILED(hr)) return hr;
    if (IsLost()) return D3D_OK;
    ++m_uDrawCalls;
    m_uPrimitives += PrimitiveCount;
    // Without indices the base vertex and start index are 0, and there is always a single
    // instance.
    DrawCall call{PrimitiveType, PrimitiveCount, vertices, StartVertex, false, 0, 0, 1};
    m_pBackend->Draw(call);
    return D3D_OK;
}

// Draws through the bound index buffer. The index range is checked here and the vertex range in
// ValidateDraw. The vertex range comes from MinVertexIndex and NumVertices; the index values
// themselves are not read.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                     UINT NumVertices, UINT StartIndex, UINT PrimCount) {
    constexpr D3D9Call CALL = D3D9Call::DrawIndexedPrimitive;
    CountCall(CALL);
    if (NumVertices == 0) return Invalid(CALL, "NumVertices 0");
    // BaseVertexIndex may be negative as long as the first vertex used is not: -5 with
    // MinVertexIndex 10 starts at vertex 5. The sum is made in 64 bits because it mixes signed and
    // unsigned values.
    if (int64_t(BaseVertexIndex) + MinVertexIndex < 0) return Invalid(CALL, "negative first vertex");
    IndexBufferImpl* indices = m_state.pIndices;
    if (!indices) return Invalid(CALL, "no index buffer");
    if (indices->m_core.bLocked) return Invalid(CALL, "the index buffer is locked");
    UINT indexCount = VerticesForPrimitives(PrimitiveType, PrimCount);
    UINT indexSize = indices->m_core.eFormat == D3DFMT_INDEX32 ? 4 : 2;
    // Compares bytes with bytes. 12 indices from StartIndex 6 need 36 bytes with 16-bit indices
    // and 72 with 32-bit ones.
    if ((uint64_t(StartIndex) + indexCount) * indexSize > indices->m_core.uLength)
        return Invalid(CALL, "indices %u..%u beyond the index buffer", StartIndex, StartIndex + indexCount - 1);
    // One past the highest vertex used, which serves as the count from the start of the stream:
    // base 100, minimum 0 and 50 vertices give 150.
    UINT lastVertex = UINT(int64_t(BaseVertexIndex) + MinVertexIndex + NumVertices);
    UINT instances = 1;
    HRESULT hr = ValidateDraw(CALL, PrimitiveType, PrimCount, lastVertex, true, instances);
    if (FAILED(hr)) return hr;
    if (IsLost()) return D3D_OK;
    ++m_uDrawCalls;
    // Counts the primitives of all instances, so 200 triangles drawn 100 times add 20000, while
    // the draw counter goes up by one. The product is 64-bit, as it can exceed 32 bits.
    m_uPrimitives += uint64_t(PrimCount) * instances;
    DrawCall call{PrimitiveType, PrimCount, indexCount, 0, true, BaseVertexIndex, StartIndex, instances};
    m_pBackend->Draw(call);
    return D3D_OK;
}

// ---- counts ----

D3D9Backend Device::GetBackend() { return m_pBackend->Kind(); }

// Returns 0 for a value outside the enumeration instead of reading past the array;
// GetFailedCallCount does the same.
UINT64 Device::GetCallCount(D3D9Call call) {
    return uint32_t(call) < uint32_t(D3D9Call::Count) ? m_auCalls[uint32_t(call)] : 0;
}

UINT64 Device::GetFailedCallCount(D3D9Call call) {
    return uint32_t(call) < uint32_t(D3D9Call::Count) ? m_auFailures[uint32_t(call)] : 0;
}

// Sums the counts of all calls, successful or not. Failures are kept in a separate array and are
// not added a second time.
UINT64 Device::GetTotalCallCount() {
    UINT64 total = 0;
    for (UINT64 count : m_auCalls) total += count;
    return total;
}

// Starts the statistics afresh, for instance per frame or per test. Device state and the simulated
// loss are not affected.
void Device::ResetCallCounts() {
    std::memset(m_auCalls, 0, sizeof(m_auCalls));
    std::memset(m_auFailures, 0, sizeof(m_auFailures));
    m_uPrimitives = 0;
    m_uDrawCalls = 0;
}

}  // namespace Platform::D3D9
