/*
 * Creates the device side of render targets: colour and float textures, cubes, depth surfaces and
 * shadow maps. onLoad queues a Notify, which works out the size, chooses a format the device
 * supports, releases the old objects and creates new ones. m_bCreationPending blocks unloading and
 * deletion while that Notify is due. The objects live in the default pool, so device loss releases
 * them, and a changed back buffer rebuilds targets of relative size. ReadPixels brings colour
 * texels back through a system-memory surface.
 */
#include "engine/render/dx9/RenderTextureDX.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/dx9/RendererDX.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

namespace {

RendererDX* GetRenderer() { return RendererDX::Current(); }

const RendererCaps* Caps() {
  const Renderer* renderer = Renderer::Get();
  return renderer ? renderer->GetCaps() : nullptr;
}

}  // namespace

RenderTextureDX::~RenderTextureDX() {
  m_Device.Unregister(this);
  m_pDeviceData = nullptr;
  // On another thread the device objects are not released here; CanDelete asks for them to be gone
  // first.
  if (IsMainThread()) ReleaseDevice();
}

// Rounds down, with 1 as the least and 4096 as the greatest result: 0 gives 1, 1000 gives 512 and
// 5000 gives 4096. The cap also keeps the doubling from overflowing.
uint32_t RenderTextureDX::FloorPowerOfTwo(uint32_t n) {
  if (n < 2) return 1;
  uint32_t pow2 = 1;
  while (pow2 * 2 <= n && pow2 < 4096) pow2 *= 2;
  return pow2;
}

bool RenderTextureDX::onLoad() {
  if (!m_Device.HasObjects()) {
    const RendererCaps* caps = Caps();
    const bool cube = m_iFormat == RT_COLOR_CUBE || m_iFormat == RT_SHADOW_CUBE;
    const bool shadow = m_iFormat == RT_SHADOW_MAP || m_iFormat == RT_SHADOW_CUBE;
    // Unknown capabilities count as unsupported. A shadow cube needs both cube and depth texture
    // support. An impossible target still goes through the base load, but no creation is queued
    // for it.
    const bool impossible = (cube && (!caps || caps->MaxCubeSize == 0)) || (shadow && (!caps || !caps->DepthTextures));
    if (!impossible) {
      m_bCreationPending.store(true);
      if (Renderer* renderer = Renderer::Get()) renderer->QueueNotify(this);
    }
  }
  const bool loaded = RenderTexture::onLoad();
  ApplySamplerState();
  return loaded;
}

namespace {

// Pixels of a float side, held to what a texture description can hold; NaN,
// negative and infinite values are no size.
bool PixelSide(float value, uint32_t& side) {
  // Written as a negated range test because comparisons with NaN are false, so NaN is refused too.
  // The fraction is cut off, so 511.5 gives 511; zero passes and Notify raises it to 1.
  if (!(value >= 0.0f && value <= 65535.0f)) return false;
  side = uint32_t(value);
  return true;
}

}  // namespace

bool RenderTextureDX::TargetSize(uint32_t& width, uint32_t& height) const {
  // The current size is the answer for other size types, and for relative ones without a renderer.
  // A relative width of 0.5 on a 1280-pixel back buffer gives 640. After a false result the
  // outputs must not be used, as one side may already be written.
  width = m_uWidth;
  height = m_uHeight;
  const Renderer* renderer = Renderer::Get();
  if (m_iSizeType == SIZE_ABSOLUTE) return PixelSide(m_fWidth, width) && PixelSide(m_fHeight, height);
  if (m_iSizeType == SIZE_RELATIVE && renderer)
    return PixelSide(float(renderer->GetBackBufferWidth()) * m_fWidth, width) &&
           PixelSide(float(renderer->GetBackBufferHeight()) * m_fHeight, height);
  return true;
}

void RenderTextureDX::Notify(int32_t param) {
  if (WaitForDevice(this)) return;
  uint32_t width = 0, height = 0;
  if (!TargetSize(width, height)) {
    // No device object: binding the target makes draws skip.
    m_bReady = false;
    ReleaseDevice();
    // Cleared on this path as well, or the texture could never be unloaded or deleted.
    m_bCreationPending.store(false);
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderTextureDX::Notify(190)->ERROR: %s", "Invalid size %g x %g of %s",
           double(m_fWidth), double(m_fHeight), GetName().c_str());
    return;
  }
  const RendererCaps* caps = Caps();
  const uint32_t maxSide = caps && caps->MaxTextureSize ? caps->MaxTextureSize : 4096;
  // Both sides are held to the device's limit.
  width = std::clamp<uint32_t>(width, 1, maxSide);
  height = std::clamp<uint32_t>(height, 1, maxSide);
  // Rounding follows the clamp, so the result stays within the device limit: 3000 x 500 becomes
  // 2048 x 256 if the limit allows 3000.
  if (m_iFormat == RT_SHADOW_MAP || m_iFormat == RT_COLOR_CUBE || m_iFormat == RT_SHADOW_CUBE) {
    width = FloorPowerOfTwo(width);
    height = FloorPowerOfTwo(height);
  }
  // The size really used is stored, since ReadPixels checks its bounds against it and
  // OnDeviceResized compares with it.
  m_uWidth = width;
  m_uHeight = height;
  m_uDepth = 1;
  m_uMultisample = 1;
  RendererDX* renderer = GetRenderer();
  const bool floats = caps && caps->FloatRenderTargets;
  D3DFORMAT format = D3DFMT_A8R8G8B8;
  // Without float render targets, the float formats fall back to 8 bits per channel: the target
  // still works, with less range and precision. The shadow map format comes from the renderer, and
  // 0 means there is none.
  switch (m_iFormat) {
    case RT_DEPTH_STENCIL:
    case RT_DEPTH_STENCIL_CUBE: format = D3DFMT_D24S8; break;
    case RT_SHADOW_MAP: format = D3DFORMAT(renderer ? renderer->GetShadowMapFormat() : 0); break;
    case RT_SHADOW_CUBE: format = floats ? D3DFMT_R32F : D3DFMT_A8R8G8B8; break;
    case RT_HDR_64: format = floats ? D3DFMT_A16B16G16R16F : D3DFMT_A8R8G8B8; break;
    case RT_HDR_128: format = floats ? D3DFMT_A32B32G32R32F : D3DFMT_A8R8G8B8; break;
    case RT_FLOAT_16: format = floats ? D3DFMT_R16F : D3DFMT_A8R8G8B8; break;
    case RT_FLOAT_32: format = floats ? D3DFMT_R32F : D3DFMT_A8R8G8B8; break;
    case RT_FLOAT2_16: format = floats ? D3DFMT_G16R16F : D3DFMT_A8R8G8B8; break;
    case RT_FLOAT2_32: format = floats ? D3DFMT_G32R32F : D3DFMT_A8R8G8B8; break;
    default: break;
  }
  if (format == 0) {
    m_bCreationPending.store(false);
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderTextureDX::Notify(225)->ERROR: %s", "%s", "Unsupported format");
    return;
  }
  if (m_iFormat == RT_SHADOW_CUBE) m_uFilterLevel = 0;
  IDirect3DDevice9* device = GetRendererDevice();
  // The old objects go before the new ones are made, so both are not held in video memory
  // together. If creation then fails, the target has no device object.
  ReleaseDevice();
  if (device) {
    if (m_iFormat == RT_DEPTH_STENCIL || m_iFormat == RT_DEPTH_STENCIL_CUBE) {
      // This is a plain surface with no texture behind it, so it can be bound for depth but not
      // sampled. The TRUE argument allows discarding: its contents may be lost once another depth
      // surface is set.
      if (SUCCEEDED(device->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                      &m_Device.apDepth[0], nullptr)))
        m_Device.data.uDepthSurfaces = 1;
    } else if (m_iFormat == RT_COLOR_CUBE || m_iFormat == RT_SHADOW_CUBE) {
      IDirect3DCubeTexture9* texture = nullptr;
      if (SUCCEEDED(device->CreateCubeTexture(width, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture,
                                              nullptr))) {
        m_Device.data.pTexture = texture;
        // Each face is a render surface with its own reference, stored at its face index; six
        // obtained faces give a count of 6.
        for (uint32_t face = 0; face < 6; ++face)
          if (SUCCEEDED(texture->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &m_Device.apColor[face])))
            m_Device.data.uColorSurfaces = uint16_t(face + 1);
      }
    } else {
      // A shadow map is a texture with depth usage: its level 0 is bound as the depth surface, and
      // the same texture can be sampled afterwards.
      const bool depth = m_iFormat == RT_SHADOW_MAP;
      IDirect3DTexture9* texture = nullptr;
      if (SUCCEEDED(device->CreateTexture(width, height, 1, depth ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET,
                                          format, D3DPOOL_DEFAULT, &texture, nullptr))) {
        m_Device.data.pTexture = texture;
        IDirect3DSurface9** slot = depth ? &m_Device.apDepth[0] : &m_Device.apColor[0];
        if (SUCCEEDED(texture->GetSurfaceLevel(0, slot))) {
          if (depth)
            m_Device.data.uDepthSurfaces = 1;
          else
            m_Device.data.uColorSurfaces = 1;
        }
      }
    }
  }
  m_pDeviceData = m_Device.HasObjects() ? &m_Device.data : nullptr;
  static std::atomic<uint64_t> s_uStorageSerials{0};
  // The counter is shared by all render textures and starts at 1, so new storage gets a new serial
  // even if the driver reuses an address. Zero stands for no storage.
  m_uStorageSerial = m_pDeviceData ? ++s_uStorageSerials : 0;
  m_bCreationPending.store(false);
  // Ready means that the creation has been attempted; m_pDeviceData tells whether there is
  // anything to bind. ReadPixels therefore checks the texture itself.
  m_bReady = true;
  m_Device.Register(this);
}

void RenderTextureDX::ReleaseDevice() {
  // m_pReadSource is a reference to the target's own surface, and Direct3D 9 refuses a reset while
  // a default-pool object is still held. The system-memory copy has the old size, so it goes too.
  if (m_pReadSource) m_pReadSource->Release(), m_pReadSource = nullptr;
  if (m_pReadCopy) m_pReadCopy->Release(), m_pReadCopy = nullptr;
  m_pDeviceData = nullptr;
  m_uStorageSerial = 0;
  m_Device.Release();
}

void RenderTextureDX::OnDeviceLost() {
  m_bReady = false;
  ReleaseDevice();
}

void RenderTextureDX::OnDeviceResized() {
  if (m_iSizeType != SIZE_RELATIVE) return;
  uint32_t width = 0, height = 0;
  // An unchanged size keeps the objects and their contents. Otherwise the loss and reset path
  // serves to rebuild them.
  if (TargetSize(width, height) && width == m_uWidth && height == m_uHeight) return;
  OnDeviceLost();
  OnDeviceReset();
}

void RenderTextureDX::onUnload() {
  m_bReady = false;
  m_Device.Unregister(this);
  ReleaseDevice();
  RenderTexture::onUnload();
}

bool RenderTextureDX::CanUnload() { return !m_bCreationPending.load() && RenderTexture::CanUnload(); }

bool RenderTextureDX::CanDelete() {
  // Objects must be released by onUnload first, because the destructor may run on a thread that
  // cannot do it.
  return !m_bCreationPending.load() && !m_Device.HasObjects() && RenderTexture::CanDelete();
}

// Fills target with packed rows of width * 4 bytes, which the caller must provide. Only RT_COLOR
// is accepted, because GetRenderTargetData needs both surfaces to have the same format and size,
// and the copy is A8R8G8B8.
int32_t RenderTextureDX::ReadPixels(uint32_t x, uint32_t y, uint32_t width, uint32_t height, void* target) {
  if (!m_bReady || m_iFormat != RT_COLOR || !IsMainThread() || m_uMultisample != 1 || !target) return READ_FAILED;
  // The 64-bit sums keep a large x or y from wrapping round into the valid range.
  if (uint64_t(x) + width > m_uWidth || uint64_t(y) + height > m_uHeight) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::RenderTextureDX::ReadPixels(434)->ERROR: %s", "%s", "Read out of bounds");
    return READ_FAILED;
  }
  IDirect3DDevice9* device = GetRendererDevice();
  if (!device) return READ_FAILED;
  // Both surfaces are kept between calls and reused until ReleaseDevice drops them.
  if (!m_pReadSource) {
    IDirect3DTexture9* texture = static_cast<IDirect3DTexture9*>(m_Device.data.pTexture);
    if (!texture || FAILED(texture->GetSurfaceLevel(0, &m_pReadSource))) return READ_FAILED;
  }
  if (!m_pReadCopy && FAILED(device->CreateOffscreenPlainSurface(m_uWidth, m_uHeight, D3DFMT_A8R8G8B8,
                                                                 D3DPOOL_SYSTEMMEM, &m_pReadCopy, nullptr)))
    return READ_FAILED;
  // The whole target is transferred, however small the requested rectangle; the cutting out
  // happens in the loop below.
  if (FAILED(device->GetRenderTargetData(m_pReadSource, m_pReadCopy))) return READ_FAILED;
  D3DLOCKED_RECT rect{};
  // With D3DLOCK_DONOTWAIT the lock fails rather than blocks while the copy is still under way, so
  // READ_FAILED can be a passing state.
  if (FAILED(m_pReadCopy->LockRect(&rect, nullptr, D3DLOCK_READONLY | D3DLOCK_DONOTWAIT))) return READ_FAILED;
  // For x 10, y 5 and width 20, the first row starts at 5 * Pitch + 40 and 80 bytes are copied.
  // The source advances by the pitch, the target by 80.
  for (uint32_t row = 0; row < height; ++row)
    std::memcpy(static_cast<uint8_t*>(target) + size_t(row) * width * 4,
                static_cast<const uint8_t*>(rect.pBits) + size_t(y + row) * rect.Pitch + size_t(x) * 4, size_t(width) * 4);
  m_pReadCopy->UnlockRect();
  return READ_OK;
}

}  // namespace Corvane::DX9
