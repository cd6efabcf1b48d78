/*
 * Gives a colour texture its one-texel device texture. onLoad queues the object itself as a
 * notify, and Notify creates the texture, writes the colour, publishes the record through
 * m_pDeviceData and registers for device events. Unloading or the loss of the device object
 * releases it again. While the notify is queued, m_bNotifyQueued refuses unloading and deletion,
 * because the renderer still holds the pointer.
 */
#include "engine/render/dx9/ColorTextureDX.h"

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/render/Renderer.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

namespace {
uint8_t ToByte(float v) {
  const float scaled = v * 255.0f;
  // The negated test also sends NaN to 0. The cast truncates: 0.5 gives 127.5 and so 127.
  return !(scaled > 0.0f) ? 0 : scaled >= 255.0f ? 255 : uint8_t(scaled);
}
}  // namespace

ColorTextureDX::~ColorTextureDX() {
  m_Device.Unregister(this);
  m_pDeviceData = nullptr;
  if (IsMainThread()) m_Device.Release();
}

void ColorTextureDX::TexelOf(const Vector4& colour, uint8_t* texel) {
  texel[0] = ToByte(colour.z), texel[1] = ToByte(colour.y), texel[2] = ToByte(colour.x), texel[3] = ToByte(colour.w);
}

bool ColorTextureDX::onLoad() {
  if (!m_Device.HasObjects()) {
    // Set before queueing; set afterwards, it could overwrite the false stored by a Notify that
    // had already run.
    m_bNotifyQueued.store(true);
    if (Renderer* renderer = Renderer::Get()) renderer->QueueNotify(this);
  }
  return ColorTexture::onLoad();
}

void ColorTextureDX::Notify(int32_t param) {
  // The flag stays set on this return, since the object is in the queue again.
  if (WaitForDevice(this)) return;
  m_bNotifyQueued.store(false);
  IDirect3DDevice9* device = GetRendererDevice();
  IDirect3DTexture9* texture = nullptr;
  // A second notify must not replace a texture already made, which would lose its reference.
  if (m_Device.HasObjects()) return;
  if (!device || FAILED(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::ColorTextureDX::Notify(40)->ERROR: %s", "Cannot create the device texture of %s",
           GetName().c_str());
    return;
  }
  D3DLOCKED_RECT rect{};
  if (SUCCEEDED(texture->LockRect(0, &rect, nullptr, 0))) {
    TexelOf(m_vColor, static_cast<uint8_t*>(rect.pBits));
    texture->UnlockRect(0);
  }
  m_Device.data.pTexture = texture;
  m_pDeviceData = &m_Device.data;
  m_uWidth = m_uHeight = m_uDepth = 1;
  m_Device.Register(this);
}

void ColorTextureDX::ReleaseDevice() {
  m_pDeviceData = nullptr;
  m_Device.Release();
}

void ColorTextureDX::onUnload() {
  m_Device.Unregister(this);
  ReleaseDevice();
  ColorTexture::onUnload();
}

bool ColorTextureDX::CanUnload() { return !m_bNotifyQueued.load() && ColorTexture::CanUnload(); }

bool ColorTextureDX::CanDelete() {
  // Device objects must be gone first, which onUnload sees to.
  return !m_bNotifyQueued.load() && !m_Device.HasObjects() && ColorTexture::CanDelete();
}

}  // namespace Corvane::DX9
