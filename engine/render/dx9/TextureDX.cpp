/*
 * Takes a texture from built picture to device texture in two steps: onLoad builds and queues, and
 * Notify later creates. m_bNotifyQueued spans the gap between them and blocks unloading and
 * deletion, while m_bReady is raised only once creation has succeeded. Unloading and device
 * destruction share ReleaseDevice.
 */
#include "engine/render/dx9/TextureDX.h"

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/TextureImage.h"

namespace Corvane::DX9 {

TextureDX::TextureDX() = default;

TextureDX::~TextureDX() {
  if (m_pTextureData) {
    CV_LOG(LOG_WARNING, "Corvane::DX9::TextureDX::~TextureDX(21)->Warning: %s", "%s", "m_pTextureData is still valid");
    ReleaseTextureData();
  }
  m_Device.Unregister(this);
  m_pDeviceData = nullptr;
  if (IsMainThread()) m_Device.Release();
}

bool TextureDX::onLoad() {
  // A texture loaded twice keeps its device texture.
  if (m_Device.HasObjects()) return BaseTexture::onLoad();
  if (!BuildImage()) {
    AbandonLoad();
    return false;
  }
  if (m_pTextureData) {
    // Raised before queueing because Notify may run at once on another thread; raised afterwards,
    // it could overwrite the false stored there and block unloading for good.
    m_bNotifyQueued.store(true);
    if (Renderer* renderer = Renderer::Get()) renderer->QueueNotify(this);
  }
  return BaseTexture::onLoad();
}

void TextureDX::Notify(int32_t param) {
  if (!m_pTextureData) {
    m_bNotifyQueued.store(false);
    return;
  }
  // This return leaves m_bNotifyQueued true, so the texture still cannot unload while it waits.
  if (WaitForDevice(this)) return;
  if (!m_Device.CreateFrom(GetRendererDevice(), *m_pTextureData, m_uKind)) {
    // Nothing is drawn with it, and nothing keeps it from unloading.
    CV_LOG(LOG_ERROR, "Corvane::DX9::TextureDX::Notify(60)->ERROR: %s", "Cannot create the device texture of %s",
           GetName().c_str());
    m_Device.Release();
    ReleaseTextureData();
    m_bNotifyQueued.store(false);
    return;
  }
  m_pDeviceData = &m_Device.data;
  SetTexelCoverage(TakeBuiltCoverage());
  m_bNotifyQueued.store(false);
  // Raised after the data pointer and coverage are set; ReleaseDevice lowers it before clearing
  // them.
  m_bReady.store(true);
  m_Device.Register(this);
  if (!m_bKeepImage) ReleaseTextureData();
}

void TextureDX::ReleaseDevice() {
  m_bReady.store(false);
  SetTexelCoverage(nullptr);
  m_pDeviceData = nullptr;
  m_Device.Release();
}

void TextureDX::onUnload() {
  m_Device.Unregister(this);
  ReleaseDevice();
  Texture::onUnload();
}

bool TextureDX::CanUnload() { return !m_bNotifyQueued.load() && Texture::CanUnload(); }

bool TextureDX::CanDelete() { return !m_bNotifyQueued.load() && !m_Device.HasObjects() && Texture::CanDelete(); }

void TextureDX::OnDeviceDestroyed() { ReleaseDevice(); }

}  // namespace Corvane::DX9
