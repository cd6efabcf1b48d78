// Reads the device's back buffer into memory: 32-bit pixels (A8R8G8B8 as
// packed words), rows from the top.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9/D3D9.h"

namespace CorvaneTest {

inline std::vector<uint32_t> ReadBackBufferPixels(Platform::D3D9::IDirect3DDevice9* device, uint32_t& width,
                                                  uint32_t& height) {
  using namespace Platform::D3D9;
  std::vector<uint32_t> pixels;
  width = height = 0;
  IDirect3DSurface9* back = nullptr;
  if (!device || FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) return pixels;
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  width = desc.Width;
  height = desc.Height;
  // A multisampled back buffer is resolved into a plain target first.
  if (desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
    IDirect3DSurface9* resolved = nullptr;
    if (FAILED(device->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE,
                                          &resolved, nullptr)) ||
        FAILED(device->StretchRect(back, nullptr, resolved, nullptr, D3DTEXF_NONE))) {
      if (resolved) resolved->Release();
      back->Release();
      return pixels;
    }
    back->Release();
    back = resolved;
  }
  IDirect3DSurface9* copy = nullptr;
  device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  if (copy && SUCCEEDED(device->GetRenderTargetData(back, copy))) {
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      pixels.resize(size_t(desc.Width) * desc.Height);
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&pixels[size_t(y) * desc.Width], static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                    desc.Width * 4);
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  back->Release();
  return pixels;
}

// The largest difference of one colour channel (red, green, blue) between two packed colours.
inline int ColourDistance(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    worst = worst > (d < 0 ? -d : d) ? worst : (d < 0 ? -d : d);
  }
  return worst;
}

// The share of pixels of two pictures of one size whose colours differ by more
// than tolerance in a channel (1 when the sizes differ or a picture is empty).
inline float ChangedPixelShare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
  if (a.size() != b.size() || a.empty()) return 1.0f;
  size_t changed = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (ColourDistance(a[i], b[i]) > tolerance) ++changed;
  return float(changed) / float(a.size());
}

}  // namespace CorvaneTest
