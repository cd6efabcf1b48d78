/*
 * Builds managed Direct3D 9 textures from a TextureImage and handles their release and their place
 * in the renderer's resource list. CreateFrom tests the image with Fits, creates the texture for
 * its kind, compares the size of each level with the image's and only then locks and copies. The
 * texture goes into the record as soon as it exists, so that Release can drop it when a comparison
 * fails. Notifies use WaitForDevice to postpone themselves until there is a device.
 */
#include "engine/render/dx9/DeviceTextureDX.h"

#include <algorithm>
#include <cstring>

#include "engine/render/TextureImage.h"
#include "engine/render/dx9/RendererDX.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

namespace {

// Copies one level (rows of texels, or rows of 4x4 blocks) into locked memory.
void CopyLevel(const uint8_t* source, uint32_t width, uint32_t height, uint32_t format, uint8_t* target, INT pitch) {
  // A null source leaves the locked level untouched.
  if (!source) return;
  uint32_t rows = height;
  size_t rowBytes = size_t(width) * 4;
  if (IsCompressedFormat(format)) {
    // Partial blocks count as whole ones: a 10 x 6 DXT1 level has 2 block rows of 3 x 8 = 24
    // bytes.
    rows = (height + 3) / 4;
    rowBytes = size_t((width + 3) / 4) * (format == TF_DXT1 ? 8 : 16);
  }
  // Source rows are packed, but the device may pad its own, so the target advances by the pitch.
  // The minimum keeps a row from running into the next one.
  for (uint32_t r = 0; r < rows; ++r)
    std::memcpy(target + size_t(r) * size_t(pitch), source + r * rowBytes, std::min<size_t>(rowBytes, size_t(pitch)));
}

// Halves the side per level, rounding down but never below 1: 5 gives 5, 2, 1, 1.
uint32_t Side(uint32_t side, uint32_t level) { return std::max(1u, side >> level); }

}  // namespace

IDirect3DDevice9* GetRendererDevice() {
  RendererDX* renderer = RendererDX::Current();
  return renderer && renderer->IsDeviceCreated() ? renderer->GetDevice() : nullptr;
}

bool WaitForDevice(INotify* notify) {
  Renderer* renderer = Renderer::Get();
  // False means either that the device is ready or that there is no renderer at all, so the caller
  // still has to test the device for null.
  if (!renderer || GetRendererDevice()) return false;
  renderer->QueueNotify(notify);
  return true;
}

void DeviceTextureDX::Register(IRendererResource* owner) {
  if (bRegistered) return;
  if (Renderer* renderer = Renderer::Get()) renderer->AddResource(owner);
  bRegistered = true;
}

void DeviceTextureDX::Unregister(IRendererResource* owner) {
  // An owner may call this from both its unload and its destructor; the second call ends here.
  if (!bRegistered) return;
  if (Renderer* renderer = Renderer::Get()) renderer->RemoveResource(owner);
  bRegistered = false;
}

// Clears each pointer and count it releases, so a repeated call finds nothing to do and HasObjects
// turns false. bRegistered is left alone: an owner whose device was destroyed stays listed until
// Unregister.
void DeviceTextureDX::Release() {
  for (uint32_t i = 0; i < MAX_SURFACES; ++i)
    if (apColor[i]) apColor[i]->Release(), apColor[i] = nullptr;
  if (apDepth[0]) apDepth[0]->Release(), apDepth[0] = nullptr;
  if (data.pTexture) data.pTexture->Release();
  data.pTexture = nullptr;
  data.uColorSurfaces = 0;
  data.uDepthSurfaces = 0;
}

D3DFORMAT DeviceTextureDX::FormatOf(uint32_t imageFormat) {
  if (imageFormat == TF_DXT1) return D3DFMT_DXT1;
  if (imageFormat == TF_DXT5 || imageFormat == TF_DXT5_NORMAL) return D3DFMT_DXT5;
  return D3DFMT_A8R8G8B8;
}

uint32_t DeviceTextureDX::UploadLevels(const TextureImage& image) {
  const uint32_t levels = std::max(1u, image.GetMipCount());
  // A 64 x 64 compressed image with 7 levels uploads 5, ending at 4 x 4. A chain of 3 uploads 1,
  // while a chain of 2 keeps both.
  return IsCompressedFormat(image.GetFormat()) && levels > 2 ? levels - 2 : levels;
}

bool DeviceTextureDX::Fits(const TextureImage& image, uint32_t kind) {
  if (!image.GetData() || image.GetKind() != kind || image.GetWidth() == 0 || image.GetHeight() == 0) return false;
  // Uncompressed pictures arrive as B, G, R, A (the back end's native format).
  if (!IsCompressedFormat(image.GetFormat()) && image.GetFormat() != TF_BGRA) return false;
  // A cube texture has square faces of its width.
  return kind != TK_CUBE || image.GetWidth() == image.GetHeight();
}

bool DeviceTextureDX::CreateFrom(IDirect3DDevice9* device, const TextureImage& image, uint32_t kind) {
  if (!device || !Fits(image, kind)) return false;
  const uint32_t levels = UploadLevels(image), format = image.GetFormat();
  const uint32_t w = image.GetWidth(), h = image.GetHeight(), d = image.GetDepth();
  // Every level made must have the size of the image's level, or nothing is copied.
  auto made = [&](uint32_t level, UINT width, UINT height, UINT depth) {
    // Only a volume's depth shrinks with the level; the other kinds must report 1. For a 16 x 8 x
    // 4 volume, level 3 has to be 2 x 1 x 1.
    if (width == Side(w, level) && height == Side(h, level) && depth == (kind == TK_VOLUME ? Side(d, level) : 1u))
      return true;
    // Drops the texture just stored in the record, so a failed comparison leaves it empty.
    Release();
    return false;
  };
  if (kind == TK_VOLUME) {
    IDirect3DVolumeTexture9* texture = nullptr;
    if (FAILED(device->CreateVolumeTexture(w, h, d, levels, 0, FormatOf(format), D3DPOOL_MANAGED, &texture, nullptr)))
      return false;
    data.pTexture = texture;
    // Checked in a pass of its own before any copy, because CopyLevel takes its row count from the
    // image and would write past a smaller device level.
    for (uint32_t level = 0; level < levels; ++level) {
      D3DVOLUME_DESC desc{};
      if (FAILED(texture->GetLevelDesc(level, &desc)) || !made(level, desc.Width, desc.Height, desc.Depth)) return false;
    }
    for (uint32_t level = 0; level < levels; ++level) {
      D3DLOCKED_BOX box{};
      if (FAILED(texture->LockBox(level, &box, nullptr, 0))) break;
      // The slice count halves with the level, so a depth of 8 has 2 slices at level 2. SlicePitch
      // steps between slices and RowPitch between the rows inside one.
      for (uint32_t slice = 0; slice < Side(d, level); ++slice)
        CopyLevel(image.GetLevelData(slice, level), Side(w, level), Side(h, level), format,
                  static_cast<uint8_t*>(box.pBits) + size_t(slice) * size_t(box.SlicePitch), box.RowPitch);
      texture->UnlockBox(level);
    }
    return true;
  }
  if (kind == TK_CUBE) {
    IDirect3DCubeTexture9* texture = nullptr;
    // Takes a single edge length; Fits has already made sure that width and height are equal.
    if (FAILED(device->CreateCubeTexture(w, levels, 0, FormatOf(format), D3DPOOL_MANAGED, &texture, nullptr)))
      return false;
    data.pTexture = texture;
    for (uint32_t level = 0; level < levels; ++level) {
      D3DSURFACE_DESC desc{};
      if (FAILED(texture->GetLevelDesc(level, &desc)) || !made(level, desc.Width, desc.Height, 1)) return false;
    }
    for (uint32_t level = 0; level < levels; ++level)
      for (uint32_t face = 0; face < 6; ++face) {
        D3DLOCKED_RECT rect{};
        if (FAILED(texture->LockRect(D3DCUBEMAP_FACES(face), level, &rect, nullptr, 0))) return true;
        // The face index is cast straight to D3DCUBEMAP_FACES, so the image must hold its faces in
        // Direct3D's order: +X, -X, +Y, -Y, +Z, -Z.
        CopyLevel(image.GetLevelData(face, level), Side(w, level), Side(h, level), format,
                  static_cast<uint8_t*>(rect.pBits), rect.Pitch);
        texture->UnlockRect(D3DCUBEMAP_FACES(face), level);
      }
    return true;
  }
  // Every kind other than volume and cube ends up here as a plain 2D texture.
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(device->CreateTexture(w, h, levels, 0, FormatOf(format), D3DPOOL_MANAGED, &texture, nullptr)))
    return false;
  data.pTexture = texture;
  for (uint32_t level = 0; level < levels; ++level) {
    D3DSURFACE_DESC desc{};
    if (FAILED(texture->GetLevelDesc(level, &desc)) || !made(level, desc.Width, desc.Height, 1)) return false;
  }
  for (uint32_t level = 0; level < levels; ++level) {
    D3DLOCKED_RECT rect{};
    if (FAILED(texture->LockRect(level, &rect, nullptr, 0))) break;
    // Index 0, because a 2D level has just one part.
    CopyLevel(image.GetLevelData(0, level), Side(w, level), Side(h, level), format, static_cast<uint8_t*>(rect.pBits),
              rect.Pitch);
    texture->UnlockRect(level);
  }
  return true;
}

}  // namespace Corvane::DX9
