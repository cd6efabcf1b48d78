// The Direct3D 9 device and its frame: capability probe, device creation with
// its presentation parameters, the per-frame sequence, device loss and reset,
// and tear-down.
#include "engine/render/dx9/RendererDX.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Timer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/RendererTask.h"
#include "engine/foundation/Registration.h"
#include "engine/render/dx9/InternalRenderTextureDX.h"
#include "engine/render/Material.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "engine/render/dx9/ShaderMaterialDX.h"
#include "engine/render/dx9/TextureClassesDX.h"
#include "engine/render/dx9/StateCacheDX.h"
#include "engine/render/dx9/VertexFormatsDX.h"
#include "platform/d3dx/CompilerProcess.h"
#include "platform/window/Window.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

namespace {

// Read anew on each creation, so a choice set after the device exists takes effect at the next
// CreateDevice.
RendererDX::BackendChoice s_eBackend = RendererDX::BACKEND_AUTO;
bool s_bWindowless = false;
bool s_bDirect3DMissing = false;
RendererDX::CreateFunction s_pfnCreateOverride = nullptr;
// The resolved entry point that CreateDevice calls. ProbeCaps and Init fill it through
// LoadDirect3D, Uninit clears it, and while it is null CreateDevice stops with the device error.
RendererDX::CreateFunction s_pfnCreate = nullptr;
RendererDX::CompileFunction s_pfnCompile = nullptr;
RendererDX::ClassRegistrar s_pfnClassRegistrar = nullptr;
// The full-screen mode of the window at the last presentation-parameter build.
bool s_bLastFullscreen = false;

// Has the one-argument shape of CreateFunction, so the back end travels through s_eBackend and is
// looked up at the call, not when the pointer is taken.
IDirect3D9* CreateForChoice(UINT sdkVersion) {
  switch (s_eBackend) {
    case RendererDX::BACKEND_NULL:
      return Direct3DCreate9(sdkVersion, D3D9Backend::Null);
    case RendererDX::BACKEND_OPENGL:
      return Direct3DCreate9(sdkVersion, D3D9Backend::OpenGL);
    default:
      return Direct3DCreate9(sdkVersion);
  }
}

// The library's entry point, or null when the library is missing.
RendererDX::CreateFunction LoadDirect3D() {
  // Tested before the override, so a simulated missing library wins even when a test has installed
  // its own creation function.
  if (s_bDirect3DMissing) return nullptr;
  return s_pfnCreateOverride ? s_pfnCreateOverride : &CreateForChoice;
}

// The layer's messages go to the engine log at their own level.
void ForwardLayerMessage(D3D9LogLevel level, const char* message, void*) {
  switch (level) {
    case D3D9LogLevel::Error:
      CV_LOG(LOG_ERROR, "Platform::D3D9->ERROR: %s", "%s", message);
      break;
    case D3D9LogLevel::Warning:
      CV_LOG(LOG_WARNING, "Platform::D3D9->Warning: %s", "%s", message);
      break;
    default:
      CV_LOG(LOG_INFO, "Platform::D3D9->Info: %s", "%s", message);
      break;
  }
}

}  // namespace

void RendererDX::SetBackendChoice(BackendChoice choice) { s_eBackend = choice; }
RendererDX::BackendChoice RendererDX::GetBackendChoice() { return s_eBackend; }
void RendererDX::SetWindowless(bool windowless) { s_bWindowless = windowless; }
// Setting it also drops an entry point already resolved, so CreateDevice fails even after Init.
// Clearing it does not bring the pointer back: ProbeCaps or Init has to resolve it again.
void RendererDX::SetDirect3DMissingForTest(bool missing) {
  s_bDirect3DMissing = missing;
  if (missing) s_pfnCreate = nullptr;
}
// Changes only the override. A pointer already in s_pfnCreate stays in use until LoadDirect3D runs
// again.
void RendererDX::SetCreateFunctionForTest(CreateFunction create) { s_pfnCreateOverride = create; }
void RendererDX::SetClassRegistrar(ClassRegistrar registrar) { s_pfnClassRegistrar = registrar; }
RendererDX::CreateFunction RendererDX::GetCreateFunction() { return s_pfnCreate; }
RendererDX::CompileFunction RendererDX::GetShaderCompiler() { return s_pfnCompile; }

namespace {

// The newest back end: the usual answer of Current without a type check.
std::atomic<RendererDX*> s_pNewest{nullptr};

}  // namespace

// The cached pointer counts only while it is also the process-wide renderer. Otherwise the type
// check decides, giving null for another back end.
RendererDX* RendererDX::Current() {
  Renderer* renderer = Renderer::Get();
  if (!renderer) return nullptr;
  RendererDX* newest = s_pNewest.load(std::memory_order_relaxed);
  if (newest && static_cast<Renderer*>(newest) == renderer) return newest;
  return dynamic_cast<RendererDX*>(renderer);
}

RendererDX::RendererDX() {
  s_pNewest.store(this, std::memory_order_relaxed);
  // Bit positions of the channels in a packed colour, the D3DCOLOR order: red 0x11, green 0x22,
  // blue 0x33 and alpha 0x44 pack to 0x44112233.
  m_aColorShifts[SHIFT_RED] = 16;
  m_aColorShifts[SHIFT_GREEN] = 8;
  m_aColorShifts[SHIFT_BLUE] = 0;
  m_aColorShifts[SHIFT_ALPHA] = 24;
  // Fills the register copies with a NaN bit pattern. SendWorldRegisters skips an upload whose
  // bits equal the copy; with a zero fill, a first upload of zeros would be taken as already sent.
  std::memset(m_aShadow, 0xFF, sizeof(m_aShadow));
  m_bKeepsWorld = true;
  SetDefaultLogCallback(&ForwardLayerMessage, nullptr);
}

// The vertex formats go before the state cache (members in reverse order).
RendererDX::~RendererDX() {
  // The exchange clears the entry only if it still names this object, so a renderer constructed
  // later keeps its own. It works on a local because a failed exchange overwrites the expected
  // value.
  RendererDX* self = this;
  s_pNewest.compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
}

// ---- life cycle ----

void RendererDX::onCreate() {
  Renderer::onCreate();
  // Must exist before ProbeCaps, which writes through this pointer without a test.
  m_pCaps = std::make_unique<RendererCaps>();
  // Compiler helpers start now, while the device is probed and made: the
  // loading screen's first compiles do not wait for one.
  Platform::D3DX::StartCompilerHelpersAhead(COMPILER_HELPERS_AHEAD);
  ProbeCaps();
  // The Direct3D 9 classes take the type names of their engine classes.
  RegisterPlugin<ShaderManagerDX>(this);
  // Filed where the engine's shader material is, under the material manager.
  RegisterPlugin<ShaderMaterialDX>(MaterialManager::Get() ? static_cast<PluginNode*>(MaterialManager::Get()) : this);
  RegisterTextureClassesDX(this);
  if (s_pfnClassRegistrar) s_pfnClassRegistrar(this);
}

void RendererDX::Init() {
  // Shaders compile in the helper process: bad shader text cannot end the program.
  s_pfnCompile = &Platform::D3DX::CompileShaderIsolated;
  s_pfnCreate = LoadDirect3D();
  Renderer::Init();
}

void RendererDX::onAllPluginsInit() {
  Renderer::onAllPluginsInit();
  ExecuteNotifies(true);
}

// From here until the next Init or ProbeCaps there is no creation entry, and GetShaderCompiler
// returns null until Init.
void RendererDX::Uninit() {
  s_pfnCompile = nullptr;
  s_pfnCreate = nullptr;
  Renderer::Uninit();
  m_bInitialised = false;
}

// Works on a Direct3D object of its own, released before returning, so no device or window is
// needed. If creation or the caps query fails, the record keeps the values it was constructed
// with.
void RendererDX::ProbeCaps() {
  if (s_bDirect3DMissing) return;
  s_pfnCreate = LoadDirect3D();
  if (!s_pfnCreate) {
    ShowDeviceError();
    return;
  }
  IDirect3D9* d3d = s_pfnCreate(D3D_SDK_VERSION);
  if (!d3d) return;
  // The adapter's identity, for what is kept between runs (the shader cache).
  D3DADAPTER_IDENTIFIER9 adapter{};
  if (SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &adapter))) {
    // Both are fixed-size character arrays that are read up to their terminator below, so the last
    // byte is forced to zero.
    adapter.Driver[sizeof(adapter.Driver) - 1] = 0;
    adapter.Description[sizeof(adapter.Description) - 1] = 0;
    // Fields joined by bars, for example "a.dll|Card|1|2|3". The driver version is part of it, so
    // a driver update gives a different identity.
    m_sAdapterIdentity = std::string(adapter.Driver) + "|" + adapter.Description + "|" +
                         std::to_string(adapter.VendorId) + "|" + std::to_string(adapter.DeviceId) + "|" +
                         std::to_string(adapter.DriverVersion);
  }
  D3DCAPS9 caps{};
  if (FAILED(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps))) {
    d3d->Release();
    return;
  }
  RendererCaps& c = *m_pCaps;
  // Asks whether adapter 0 supports a format for the given use with an X8R8G8B8 display mode.
  auto check = [&](DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
    return SUCCEEDED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, usage, type, format));
  };
  c.MaxTextureUnits = static_cast<uint16_t>(caps.MaxSimultaneousTextures);
  // The smaller side, so a square texture of this size fits: 8192 by 4096 gives 4096. The cube
  // limit below reuses it and must come after.
  c.MaxTextureSize = caps.MaxTextureWidth < caps.MaxTextureHeight ? caps.MaxTextureWidth : caps.MaxTextureHeight;
  c.MaxVolumeSize = (caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP) ? caps.MaxVolumeExtent : 0;
  c.MaxCubeSize = (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) ? c.MaxTextureSize : 0;
  // Clamped before narrowing to a byte, where 256 would turn into 0.
  c.MaxAnisotropy = static_cast<uint8_t>(caps.MaxAnisotropy > 255 ? 255 : caps.MaxAnisotropy);
  c.CompressedTextures = 1;
  c.HardwareShadowMaps = (check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D16) ||
                          check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D32))
                             ? 1
                             : 0;
  // DF16 is asked for only when neither D16 nor D32 works as a depth texture.
  c.DepthTextures = (c.HardwareShadowMaps || check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_DF16)) ? 1 : 0;
  c.Reserved0 = c.Reserved1 = c.Reserved2 = 0;
  c.HalfPixelOffset = 1;
  c.MinShaderModel = 0;
  // The major version sits in bits 8 to 15 of the version word: 0xFFFE0300 gives 3.
  const uint32_t vs = (caps.VertexShaderVersion >> 8) & 0xFF;
  const uint32_t ps = (caps.PixelShaderVersion >> 8) & 0xFF;
  // The lower of the two stages, so vertex model 3 with pixel model 2 counts as 2.
  c.DeviceShaderModel = static_cast<uint8_t>(vs < ps ? vs : ps);
  c.Reserved3 = 0;
  c.IntegerConstants = 1;
  c.Reserved4 = c.Reserved5 = 0;
  c.ConstantBuffersAsRegisters = 1;
  c.ReservedWord = 0;
  // Replaces the count taken from MaxSimultaneousTextures, which describes the fixed-function
  // stages; pixel shaders from model 2 on have 16 samplers.
  if (c.DeviceShaderModel > 1) c.MaxTextureUnits = 16;
  c.MaxMultisample = 0;
  // Runs through all counts without stopping at a gap, so the last supported one remains: support
  // for 2, 4 and 8 gives 8.
  for (uint32_t samples = 2; samples <= 16; ++samples)
    if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE,
                                                  static_cast<D3DMULTISAMPLE_TYPE>(samples), nullptr)))
      c.MaxMultisample = static_cast<uint8_t>(samples);
  c.MaxRenderTargets = static_cast<uint8_t>(caps.NumSimultaneousRTs);
  c.FloatRenderTargets = check(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F) ? 1 : 0;
  // A float target may exist without blending, so blending is a query of its own, made only when
  // the target format is supported.
  c.FloatBlending =
      c.FloatRenderTargets &&
              check(D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE,
                    D3DFMT_A16B16G16R16F)
          ? 1
          : 0;
  c.ShaderModel3 = c.DeviceShaderModel >= 3 ? 1 : 0;
  c.Reserved6 = 0;
  c.HardwareRasterization = (caps.DevCaps & D3DDEVCAPS_HWRASTERIZATION) ? 1 : 0;
  d3d->Release();
  // Kept as a plain number; 0 means the adapter offers no depth texture.
  m_uShadowMapFormat = c.HardwareShadowMaps ? uint32_t(D3DFMT_D16) : (c.DepthTextures ? uint32_t(D3DFMT_DF16) : 0u);
}

void RendererDX::ShowDeviceError() {
  CV_LOG(LOG_ERROR, "Corvane::DX9::RendererDX::CreateDevice(312)->ERROR: %s", "%s", "Render device not supported");
  Platform::ShowMessageBox("Render device not supported", "Direct3D9");
}

// ---- device creation ----

uint32_t RendererDX::ChooseMultisample(uint32_t level) {
  // Levels 0 and 1 mean no multisampling. Without a Direct3D object there is nobody to ask, so the
  // answer is 0 as well.
  if (level < 2 || !m_pD3D) return 0;
  // Direct3D 9 sample counts end at 16, which also keeps the shift below within the 32-bit masks.
  if (level > 16) level = 16;
  uint32_t result = 0;
  // Each count is asked of Direct3D once and remembered as bit n. With 2 and 4 supported, level 6
  // asks 2 to 6 and returns 4; a later level 8 asks only 7 and 8.
  for (uint32_t samples = 2; samples <= level; ++samples) {
    const uint32_t bit = 1u << samples;
    if (!(m_uMultisampleAsked & bit)) {
      m_uMultisampleAsked |= bit;
      if (SUCCEEDED(m_pD3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, FALSE,
                                                       static_cast<D3DMULTISAMPLE_TYPE>(samples), nullptr)))
        m_uMultisampleSupported |= bit;
    }
    if (m_uMultisampleSupported & bit) result = samples;
  }
  return result;
}

// Used for both creation and reset. It needs m_pD3D set for the multisample choice, and may make a
// new window as a side effect.
void RendererDX::BuildPresentParameters(D3DPRESENT_PARAMETERS& params) {
  Application* app = Application::Get();
  const bool fullscreen = app && app->IsFullscreen();
  // Must come before the window handle is read below, since a mode change or a missing window
  // leads to a new window.
  if (app && (s_bLastFullscreen != fullscreen || !app->GetWindow())) app->CreateMainWindow();
  s_bLastFullscreen = fullscreen;
  params = D3DPRESENT_PARAMETERS{};
  // A size of 0 means none is known yet; 800 by 600 stands in for it.
  params.BackBufferWidth = m_uLastWidth ? m_uLastWidth : 800;
  params.BackBufferHeight = m_uLastHeight ? m_uLastHeight : 600;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.BackBufferCount = 2;
  params.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(ChooseMultisample(m_uLastAntiAliasing));
  params.MultiSampleQuality = 0;
  // Direct3D 9 allows a multisampled swap chain only with the discard effect. Back buffer contents
  // are undefined after a present.
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.hDeviceWindow = (app && !s_bWindowless) ? Platform::GetSDLWindow(app->GetWindow()) : nullptr;
  params.Windowed = fullscreen ? FALSE : TRUE;
  // AcquireBackBuffer makes the depth surface itself, so the device must not add its own.
  params.EnableAutoDepthStencil = FALSE;
  params.Flags = 0;
  params.FullScreen_RefreshRateInHz = 0;
  // The interval is fixed when the device is made or reset, which is why Present asks for a reset
  // when m_bVSync changes.
  params.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
}

// Tries DEVICE_FLAGS first, then DEVICE_FLAGS_SOFTWARE. On success params holds what the device
// filled in; on failure it is unchanged and m_pDevice is null.
bool RendererDX::CreateDeviceOn(D3DPRESENT_PARAMETERS& params) {
  UINT adapter = 0;
  D3DDEVTYPE type = D3DDEVTYPE_HAL;
  const UINT adapters = m_pD3D->GetAdapterCount();
  for (UINT i = 0; i < adapters; ++i) {
    D3DADAPTER_IDENTIFIER9 id{};
    // An adapter with this marker in its description is used with the reference type; with
    // several, the last one wins.
    if (SUCCEEDED(m_pD3D->GetAdapterIdentifier(i, 0, &id)) && std::strstr(id.Description, "PerfHUD")) {
      adapter = i;
      type = D3DDEVTYPE_REF;
    }
  }
  // CreateDevice may write into the structure, so it gets a copy and the second attempt can start
  // from the original request.
  D3DPRESENT_PARAMETERS attempt = params;
  if (SUCCEEDED(m_pD3D->CreateDevice(adapter, type, params.hDeviceWindow, DEVICE_FLAGS, &attempt, &m_pDevice))) {
    params = attempt;
    return true;
  }
  m_pCaps->SoftwareVertexProcessing = 1;
  attempt = params;
  if (SUCCEEDED(
          m_pD3D->CreateDevice(adapter, type, params.hDeviceWindow, DEVICE_FLAGS_SOFTWARE, &attempt, &m_pDevice))) {
    params = attempt;
    return true;
  }
  m_pDevice = nullptr;
  return false;
}

// Does nothing when a device is ready. If no device can be made, m_pD3D is released and null
// again, so a later call starts over.
void RendererDX::CreateDevice() {
  if (m_bDeviceReady) return;
  // Cleared at the start, not the end, because AcquireBackBuffer below may request a reset that
  // has to survive this call.
  m_bResetRequested = false;
  m_bSuspended = false;
  if (Application* app = Application::Get()) app->CreateMainWindow();
  // Brings the m_uLast sizes up to date, which BuildPresentParameters reads.
  CheckResolution();
  if (!s_pfnCreate) {
    ShowDeviceError();
    return;
  }
  m_pD3D = s_pfnCreate(D3D_SDK_VERSION);
  // The remembered sample counts belong to one Direct3D object; a new object must be asked again.
  m_uMultisampleAsked = m_uMultisampleSupported = 0;
  bool created = false;
  if (m_pD3D) {
    D3DPRESENT_PARAMETERS params;
    BuildPresentParameters(params);
    created = CreateDeviceOn(params);
    // Only the automatic choice falls back. An explicit BACKEND_OPENGL that yields no device ends
    // in the error below.
    if (!created && s_eBackend == BACKEND_AUTO && m_pD3D->GetBackend() == D3D9Backend::OpenGL) {
      // The window may carry no OpenGL context (an offscreen video driver):
      // frames still run, on the null device.
      CV_LOG(LOG_WARNING, "Corvane::DX9::RendererDX::CreateDevice(297)->Warning: %s", "%s",
             "No OpenGL device for the window, using the null device");
      m_pD3D->Release();
      m_pD3D = Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::Null);
      // Answers from the OpenGL back end must not decide the sample count of the null device, so
      // the parameters are also built again.
      m_uMultisampleAsked = m_uMultisampleSupported = 0;
      if (m_pD3D) {
        BuildPresentParameters(params);
        created = CreateDeviceOn(params);
      }
    }
  }
  if (!created) {
    if (m_pD3D) m_pD3D->Release();
    m_pD3D = nullptr;
    ShowDeviceError();
    return;
  }
  m_pStateCache = std::make_unique<StateCacheDX>(m_pDevice);
  m_pStateCache->SetHeldBindings(&m_pHeldVertices, &m_pHeldIndices);
  // The device was just made with this interval; recording it keeps the first Present from seeing
  // a change and asking for a reset.
  m_bLastVSync = m_bVSync;
  AcquireBackBuffer();
  m_pVertexFormats = std::make_unique<VertexFormatsDX>(m_pDevice);
  m_pVertexFormats->BuildAll();
  m_aGlobals[0] = m_aGlobals[1] = m_aGlobals[2] = m_aGlobals[3] = 0.0f;
  OnDeviceCreated();
}

// Runs after creation and after a successful reset. Failure is not returned but left in the flags,
// so a later Present tries the reset again.
void RendererDX::AcquireBackBuffer() {
  const HRESULT hr = m_pDevice->TestCooperativeLevel();
  if (FAILED(hr)) {
    if (hr == D3DERR_DEVICELOST) m_bDeviceLost = true;
    m_bResetRequested = true;
    return;
  }
  if (FAILED(m_pDevice->GetSwapChain(0, &m_pSwapChain)) ||
      FAILED(m_pSwapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &m_pBackBuffer))) {
    m_bDeviceLost = true;
    m_bResetRequested = true;
    return;
  }
  D3DSURFACE_DESC desc{};
  // The depth surface copies the real size and sample type of the back buffer, because Direct3D 9
  // needs the two to match in multisampling and the depth surface to be no smaller.
  m_pBackBuffer->GetDesc(&desc);
  if (FAILED(m_pDevice->CreateDepthStencilSurface(desc.Width, desc.Height, D3DFMT_D24S8, desc.MultiSampleType, 0,
                                                  FALSE, &m_pDepthSurface, nullptr)))
    m_pDepthSurface = nullptr;
  // The wrappers of the previous swap chain, detached by ReleaseSwapChain, live until here and go
  // before their replacements are made.
  DeleteDefaultTargets();
  m_pBackBufferTexture = new InternalRenderTextureDX(m_pBackBuffer, nullptr);
  m_pDepthTexture = m_pDepthSurface ? new InternalRenderTextureDX(nullptr, m_pDepthSurface) : nullptr;
  SetDefaultTargets(m_pBackBufferTexture, m_pDepthTexture);
  SetRenderTarget(m_pBackBufferTexture, 0, 0);
  SetDepthTarget(m_pDepthTexture, 0);
}

// Clears the default targets and the recorded target slots before deleting the wrappers, so the
// recorded state keeps no pointer to a deleted texture.
void RendererDX::DeleteDefaultTargets() {
  SetDefaultTargets(nullptr, nullptr);
  for (uint32_t slot = 0; slot < MAX_TARGETS; ++slot)
    if (m_State.m_apTargets[slot] == m_pBackBufferTexture || m_State.m_apTargets[slot] == m_pDepthTexture)
      m_State.m_apTargets[slot] = nullptr;
  if (m_State.m_pDepthTarget && (m_State.m_pDepthTarget == m_pBackBufferTexture || m_State.m_pDepthTarget == m_pDepthTexture))
    m_State.m_pDepthTarget = nullptr;
  if (m_pBackBufferTexture) m_pBackBufferTexture->Delete();
  if (m_pDepthTexture) m_pDepthTexture->Delete();
  m_pBackBufferTexture = nullptr;
  m_pDepthTexture = nullptr;
}

// IDirect3DDevice9::Reset fails while references to the back buffer or to default-pool surfaces
// remain, so they are given up here.
void RendererDX::ReleaseSwapChain() {
  ResetStates(true);
  // The wrapper textures outlive this call, so they let go of the surfaces before those are
  // released.
  if (m_pBackBufferTexture) m_pBackBufferTexture->DetachSurfaces();
  if (m_pDepthTexture) m_pDepthTexture->DetachSurfaces();
  if (m_pSwapChain) m_pSwapChain->Release();
  if (m_pBackBuffer) m_pBackBuffer->Release();
  if (m_pDepthSurface) m_pDepthSurface->Release();
  m_pSwapChain = nullptr;
  m_pBackBuffer = nullptr;
  m_pDepthSurface = nullptr;
}

void RendererDX::DestroyDevice() {
  if (!m_bDeviceReady) return;
  ResetStates(true);
  Renderer::DestroyDevice();
  // Vertex formats, surfaces and the state cache go while the device still exists; the device is
  // released after them and the Direct3D object last.
  if (m_pVertexFormats) m_pVertexFormats->ReleaseAll();
  DeleteDefaultTargets();
  if (m_pBackBuffer) m_pBackBuffer->Release();
  if (m_pDepthSurface) m_pDepthSurface->Release();
  if (m_pSwapChain) m_pSwapChain->Release();
  m_pBackBuffer = nullptr;
  m_pDepthSurface = nullptr;
  m_pSwapChain = nullptr;
  m_pVertexFormats.reset();
  m_pStateCache.reset();
  // With a clean mark left over, Commit could take a shortcut that uses the device or state cache
  // untested. CLEAN_NONE leads to CommitAll, which returns false without a cache.
  m_uCleanCommit = CLEAN_NONE;
  m_apStreams[0] = m_apStreams[1] = nullptr;
  m_pIndexBuffer = nullptr;
  m_pHeldVertices = m_pHeldIndices = nullptr;
  if (m_pDevice) m_pDevice->Release();
  if (m_pD3D) m_pD3D->Release();
  m_pDevice = nullptr;
  m_pD3D = nullptr;
  // CreateDevice does not clear this flag, so a loss left standing would carry over to the next
  // device.
  m_bDeviceLost = false;
}

// ---- frame ----

void RendererDX::Update() {
  // A normal frame runs the notifies, presents what the previous Update drew, then draws the next
  // image. A pending reset skips the drawing and ends in Present, which performs it.
  if (m_bSuspended || !m_pDevice || !m_bDeviceReady) return;
  if (!m_bResetRequested) {
    if (m_bDeviceLost) {
      Present();
      return;
    }
    const HRESULT hr = m_pDevice->TestCooperativeLevel();
    if (FAILED(hr)) {
      if (hr == D3DERR_DEVICELOST) {
        // The window comes back windowed, then the reset is retried each frame.
        if (Application* app = Application::Get()) {
          app->RestoreMainWindow();
          app->SetFullscreenValue(false);
        }
        m_bDeviceLost = true;
      }
      // Set for any failure, not just a lost device; the next Update then takes the waiting path
      // below.
      m_bResetRequested = true;
      return;
    }
    ExecuteNotifies(false);
    Present();
    ResetStates(false);
    m_pDevice->BeginScene();
    Renderer::Update();
    m_pDevice->EndScene();
    return;
  }
  // A pending reset waits for the queued notifies, but not for ever: loading
  // may keep queueing them.
  if (GetNotifyCount() > 0 && m_uResetWaitFrames < RESET_WAIT_FRAMES) {
    const double now = Timer::NowSeconds();
    if (m_uResetWaitFrames == 0) m_dResetWaitStart = now;
    // Whichever limit comes first ends the wait. At 60 frames a second the 0.25 seconds run out
    // after about 15 frames; at 1000 a second the 60 frames are used up after 0.06 seconds.
    if (now - m_dResetWaitStart < RESET_WAIT_SECONDS) {
      ++m_uResetWaitFrames;
      ExecuteNotifies(false);
      return;
    }
  }
  m_uResetWaitFrames = 0;
  Present();
}

// Shows the back buffer while the device is healthy; otherwise it carries out the reset, from
// telling the resources to bringing them back.
void RendererDX::Present() {
  if (!m_bDeviceReady || !m_pDevice || m_bSuspended) return;
  // A missing swap chain counts as a loss. This brings a retry when AcquireBackBuffer failed
  // during a reset, although the request flag was cleared at the end of that reset.
  if (!m_pSwapChain) m_bDeviceLost = true;
  if (!m_bDeviceLost && !m_bResetRequested)
    m_pSwapChain->Present(nullptr, nullptr, nullptr, nullptr, m_bVSync ? 0 : D3DPRESENT_DONOTWAIT);
  // Only records the request; the reset comes in a later call, after Update has given the queued
  // notifies their chance.
  if (m_bVSync != m_bLastVSync) {
    m_bLastVSync = m_bVSync;
    m_bResetRequested = true;
    return;
  }
  if (!m_bDeviceLost && !m_bResetRequested) return;
  // A reset that failed (parameters the device refuses, say) is not tried
  // every frame: the attempts back off.
  // A new window size asked for meanwhile is the one the reset takes.
  if (m_bResolutionCheck) {
    CheckResolution();
    m_bResolutionCheck = false;
  }
  // Packs the request into one number: width from bit 32, height from 16, antialiasing from 8,
  // full screen in bit 0. 1280 by 720 at level 4, windowed, is 0x50002D00400.
  const uint64_t resetKey = (uint64_t(m_uLastWidth) << 32) | (uint64_t(m_uLastHeight) << 16) |
                            (uint64_t(m_uLastAntiAliasing) << 8) | (m_bLastFullscreen ? 1u : 0u);
  // A request that differs from the refused one does not sit out the remaining wait.
  if (resetKey != m_uRefusedResetKey) m_iResetBackoffUs = 0;
  if (m_iResetBackoffUs > 0) {
    const Application* app = Application::Get();
    const Timer* timer = app ? app->GetTimer() : nullptr;
    const int64_t step = timer ? timer->GetDelta() : 0;
    // Without a timer or with no time passed, a frame counts as 1000 microseconds, so the wait
    // still ends. With 16000 a frame, the first wait of 100000 takes 7 frames and the eighth tries
    // again.
    m_iResetBackoffUs -= step > 0 ? std::min<int64_t>(step, MAX_RESET_BACKOFF_US) : 1000;
    return;
  }
  // Read before AcquireBackBuffer can set the flag anew. A loss recovered without a request sends
  // OnDeviceReset but no OnDeviceResized.
  const bool resized = m_bResetRequested;

  // Each resource listed when the walk begins and still listed at its turn
  // hears the event, without the resource lock: its hooks take locks of their
  // own (a dynamic texture's, the plug-in registry's) that are also held
  // while resources are added or removed.
  const auto tell = [this](void (IRendererResource::*event)()) {
    for (IRendererResource* resource : CopyResources()) {
      {
        ScopedLock hold(m_ResourceLock);
        if (std::find(m_aResources.begin(), m_aResources.end(), resource) == m_aResources.end()) continue;
      }
      (resource->*event)();
    }
  };
  // Default-pool resources must be released before the reset or it fails. Each further attempt
  // sends this again with no OnDeviceReset in between, so the hooks must bear repeated calls.
  tell(&IRendererResource::OnDeviceLost);

  ReleaseSwapChain();
  D3DPRESENT_PARAMETERS params;
  BuildPresentParameters(params);
  const HRESULT reset = m_pDevice->Reset(&params);
  // A device still lost is tried again each frame, as Direct3D wants.
  if (reset == D3DERR_DEVICELOST) return;
  if (FAILED(reset)) {
    // The failure count belongs to one request; another size or mode starts again at the shortest
    // wait.
    if (resetKey != m_uRefusedResetKey) m_uResetFailures = 0;
    m_uRefusedResetKey = resetKey;
    // The cap bounds the shift below: 100000 shifted by at most 29 still fits in 64 bits.
    if (m_uResetFailures < 30) ++m_uResetFailures;
    // The first failure waits 0.1 seconds, the second 0.2, the ninth 25.6; the tenth would be 51.2
    // and is held at 30.
    m_iResetBackoffUs = std::min<int64_t>(FIRST_RESET_BACKOFF_US << (m_uResetFailures - 1), MAX_RESET_BACKOFF_US);
    // Logged once per run of failures, not at each retry.
    if (m_uResetFailures == 1)
      CV_LOG(LOG_ERROR, "Corvane::DX9::RendererDX::Present(0)->ERROR: %s",
             "The device could not be reset (%ux%u); trying again less and less often", params.BackBufferWidth,
             params.BackBufferHeight);
    return;
  }
  m_uResetFailures = 0;
  m_uRefusedResetKey = 0;
  m_bDeviceLost = false;
  // A reset returns the device to its default state, so what was recorded as applied before no
  // longer holds.
  ResetStates(true);
  // Comes before the resources are told, since targets sized by factors of the back buffer need
  // the new one.
  AcquireBackBuffer();

  tell(&IRendererResource::OnDeviceReset);
  if (resized) tell(&IRendererResource::OnDeviceResized);
  m_bResetRequested = false;
}

}  // namespace Corvane::DX9
