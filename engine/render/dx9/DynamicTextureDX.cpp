/*
 * Keeps a Direct3D 9 copy of a picture that other threads may replace at any time. Commit and
 * onLoad only decide that work is due and queue it; Notify then makes the device texture if none
 * exists and calls Upload, which copies the working image. The image is read under GetLock(),
 * while two atomic flags, one for held device objects and one for a queued notify, let callers
 * decide without touching the device. A device loss drops the texture, and the reset runs Notify
 * again to rebuild and refill it.
 */
#include "engine/render/dx9/DynamicTextureDX.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/TextureImage.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

// Unregistering comes first, so no device event is sent to a half-destroyed texture. The device
// objects are released here only on the main thread; CanDelete asks for them to be gone
// beforehand.
DynamicTextureDX::~DynamicTextureDX() {
  m_Device.Unregister(this);
  m_pDeviceData = nullptr;
  if (IsMainThread()) m_Device.Release();
}

bool DynamicTextureDX::onLoad() {
  bool hasImage = false;
  {
    std::lock_guard<std::mutex> lock(GetLock());  // a picture may be given meanwhile
    hasImage = m_pWorkingImage != nullptr;
  }
  // The device texture is the main thread's: a notify queued by a picture
  // given meanwhile may be making it now.
  if (!m_bDeviceObjects.load() && hasImage) QueueUpload();
  return DynamicTexture::onLoad();
}

void DynamicTextureDX::Commit() {
  bool hasImage = false;
  {
    std::lock_guard<std::mutex> lock(GetLock());
    hasImage = m_pWorkingImage != nullptr;
  }
  // A notify that is already queued needs no second one, because Upload reads the working image
  // when it runs and so picks up the newest picture. In that case m_bChanged stays as it is and
  // Upload clears it after a successful copy.
  if (IsLoaded() && m_bDeviceObjects.load() && hasImage && !m_bNotifyQueued.load()) {
    QueueUpload();
    m_bChanged.store(false);
  }
}

void DynamicTextureDX::Notify(int32_t param) {
  if (WaitForDevice(this)) return;
  if (!m_Device.HasObjects()) {
    // The picture may change on any thread: its shape is read under the lock.
    bool hasImage = false;
    uint32_t kind = TK_2D, width = 0, height = 0, depth = 0;
    {
      std::lock_guard<std::mutex> lock(GetLock());
      if (m_pWorkingImage) EnsureImage();
      // The pointer is tested again because EnsureImage runs in between and may alter it.
      if (m_pWorkingImage) {
        hasImage = true;
        kind = m_pWorkingImage->GetKind();
        width = m_pWorkingImage->GetWidth();
        height = m_pWorkingImage->GetHeight();
        depth = m_pWorkingImage->GetDepth();
      }
    }
    if (hasImage) {
      IDirect3DDevice9* device = GetRendererDevice();
      HRESULT hr = D3DERR_INVALIDCALL;
      if (device) {
        // The three kinds differ only in the create call. Each has one mip level, and the dynamic
        // usage requires the default pool, since Direct3D 9 does not allow dynamic textures in the
        // managed pool. Default-pool objects must be gone before a device reset, hence
        // ReleaseDevice on device loss.
        if (kind == TK_VOLUME) {
          IDirect3DVolumeTexture9* texture = nullptr;
          hr = device->CreateVolumeTexture(width, height, depth, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                           &texture, nullptr);
          m_Device.data.pTexture = texture;
        } else if (kind == TK_CUBE) {
          IDirect3DCubeTexture9* texture = nullptr;
          // A cube has one edge length, so the picture's height plays no part.
          hr = device->CreateCubeTexture(width, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr);
          m_Device.data.pTexture = texture;
        } else {
          IDirect3DTexture9* texture = nullptr;
          hr = device->CreateTexture(width, height, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                     nullptr);
          m_Device.data.pTexture = texture;
          // GetSurfaceLevel adds a reference of its own, held in apColor[0] beside the one on the
          // texture. The HRESULT is tested first because the texture pointer is null after a
          // failed create.
          if (SUCCEEDED(hr) && SUCCEEDED(texture->GetSurfaceLevel(0, &m_Device.apColor[0])))
            m_Device.data.uColorSurfaces = 1;
        }
      }
      if (FAILED(hr)) {
        // Nothing to upload into; a later commit or reset tries again.
        CV_LOG(LOG_ERROR, "Corvane::DX9::DynamicTextureDX::Notify(70)->ERROR: %s",
               "Cannot create the device texture of %s", GetName().c_str());
        m_Device.Release();
        m_bDeviceObjects.store(false);
        // The flag must be cleared on this path too: while it is set, CanUnload and CanDelete
        // refuse and OnDeviceReset returns early.
        m_bNotifyQueued.store(false);
        return;
      }
      m_pDeviceData = &m_Device.data;
      m_Device.Register(this);
      // This is the copy of the state that Commit and onLoad read from other threads, so it has to
      // follow each change of m_Device.
      m_bDeviceObjects.store(m_Device.HasObjects());
    }
  }
  // Cleared before the copy, not after it: a Commit that arrives while Upload runs then finds no
  // notify queued and can ask for another, so its picture is not missed.
  m_bNotifyQueued.store(false);
  Upload();
  // Readiness follows the existence of the device texture, not the result of the copy. A refused
  // picture leaves the texture ready with its former contents.
  m_bReady = m_Device.HasObjects();
}

// Requires a non-null device texture, which Upload checks first. Notify does not remake an
// existing texture, so a picture whose size has changed, say from 128x128 to 256x128, is refused
// here until the device objects have been released and made anew.
bool DynamicTextureDX::FitsDevice(const TextureImage& image) const {
  // Rows of width x 4 bytes of B, G, R, A texels, level 0 the size of the device texture.
  const D3DRESOURCETYPE type = m_Device.data.pTexture->GetType();
  // The kind is taken from the device object itself, so the casts below match the real interface.
  const uint32_t kind = type == D3DRTYPE_VOLUMETEXTURE ? TK_VOLUME : type == D3DRTYPE_CUBETEXTURE ? TK_CUBE : TK_2D;
  if (image.GetFormat() != TF_BGRA || !image.GetData() || image.GetKind() != kind) return false;
  if (kind == TK_2D) {
    D3DSURFACE_DESC desc{};
    return SUCCEEDED(static_cast<IDirect3DTexture9*>(m_Device.data.pTexture)->GetLevelDesc(0, &desc)) &&
           desc.Width == image.GetWidth() && desc.Height == image.GetHeight();
  }
  if (kind == TK_VOLUME) {
    D3DVOLUME_DESC desc{};
    return SUCCEEDED(static_cast<IDirect3DVolumeTexture9*>(m_Device.data.pTexture)->GetLevelDesc(0, &desc)) &&
           desc.Width == image.GetWidth() && desc.Height == image.GetHeight() && desc.Depth == image.GetDepth();
  }
  return true;  // cube textures are not filled
}

// The lock is held for the whole copy, so the image cannot be exchanged under its holder while
// rows are being read.
void DynamicTextureDX::Upload() {
  std::lock_guard<std::mutex> lock(GetLock());
  if (!m_pWorkingImage || !m_pWorkingImage->GetData() || !m_Device.data.pTexture) return;
  const TextureImage& image = *m_pWorkingImage;
  if (!FitsDevice(image)) {
    if (!m_bRefusedLogged)
      CV_LOG(LOG_ERROR, "Corvane::DX9::DynamicTextureDX::Upload(95)->ERROR: %s",
             "The picture of %s (%ux%ux%u, format %u) does not fit its device texture", GetName().c_str(),
             image.GetWidth(), image.GetHeight(), image.GetDepth(), image.GetFormat());
    m_bRefusedLogged = true;
    return;
  }
  m_bRefusedLogged = false;
  // The picture's rows are packed, the device's rows may be padded. A picture 100 texels wide has
  // 400-byte rows; with a pitch of 512, each step reads 400 bytes further and writes 512 bytes
  // further.
  const size_t rowBytes = size_t(image.GetWidth()) * 4;
  if (image.GetKind() == TK_2D) {
    IDirect3DTexture9* texture = static_cast<IDirect3DTexture9*>(m_Device.data.pTexture);
    D3DLOCKED_RECT rect{};
    // Discard gives up the old contents, so the whole level must be rewritten, never a part of it.
    // If the lock fails, m_bChanged keeps its value.
    if (FAILED(texture->LockRect(0, &rect, nullptr, D3DLOCK_DISCARD))) return;
    const size_t copy = std::min(rowBytes, size_t(rect.Pitch));
    for (uint32_t y = 0; y < image.GetHeight(); ++y)
      std::memcpy(static_cast<uint8_t*>(rect.pBits) + size_t(y) * rect.Pitch, image.GetData() + y * rowBytes, copy);
    texture->UnlockRect(0);
    m_bChanged.store(false);  // the device holds this picture: no second upload of it
  } else if (image.GetKind() == TK_VOLUME) {
    IDirect3DVolumeTexture9* texture = static_cast<IDirect3DVolumeTexture9*>(m_Device.data.pTexture);
    D3DLOCKED_BOX box{};
    if (FAILED(texture->LockBox(0, &box, nullptr, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK))) return;
    // Slices and rows have separate strides: row 3 of slice 2 starts at 2 * SlicePitch + 3 *
    // RowPitch. The source is fetched slice by slice through GetLevelData.
    for (uint32_t z = 0; z < image.GetDepth(); ++z)
      for (uint32_t y = 0; y < image.GetHeight(); ++y)
        std::memcpy(static_cast<uint8_t*>(box.pBits) + size_t(z) * box.SlicePitch + size_t(y) * box.RowPitch,
                    image.GetLevelData(z, 0) + y * rowBytes, std::min(rowBytes, size_t(box.RowPitch)));
    texture->UnlockBox(0);
    m_bChanged.store(false);
  }
}

void DynamicTextureDX::ReleaseDevice() {
  // The flags and the published pointer go before the objects, so a Commit on another thread stops
  // queueing uploads first. The registration stays, which lets a later reset reach this texture.
  m_bReady = false;
  m_bDeviceObjects.store(false);
  m_pDeviceData = nullptr;
  m_Device.Release();
}

void DynamicTextureDX::OnDeviceReset() {
  // A queued notify will rebuild the texture by itself. Otherwise Notify is called directly, and
  // since the loss released the objects, it takes the creation path and refills from the working
  // image.
  if (m_bNotifyQueued.load()) return;
  Notify(0);
  DynamicTexture::OnDeviceReset();
}

void DynamicTextureDX::onUnload() {
  m_Device.Unregister(this);
  ReleaseDevice();
  DynamicTexture::onUnload();
}

// A queued notify still points at this texture, so its data must stay until the notify has run.
bool DynamicTextureDX::CanUnload() { return !m_bNotifyQueued.load() && DynamicTexture::CanUnload(); }

bool DynamicTextureDX::CanDelete() {
  // Device objects must be released before deletion, which onUnload does, because the destructor
  // may run on a thread that cannot release them.
  return !m_bNotifyQueued.load() && !m_Device.HasObjects() && DynamicTexture::CanDelete();
}

}  // namespace Corvane::DX9
