// Shared checks of the image fuzz targets: every texel of a returned picture
// is read (so a buffer shorter than its description shows), the picture goes
// on to the upload into a texture of the null device as the texture pipeline
// hands it over (a shape no device texture takes aborts), and is released.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/Log.h"
#include "engine/render/Image.h"
#include "engine/render/TextureImage.h"
#include "engine/render/dx9/DeviceTextureDX.h"
#include "bench/NullDevice.h"
#include "platform/d3d9/D3D9.h"

inline uint32_t g_uFuzzSink = 0;

inline void QuietLog() {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
}

// One null device for the whole run, made as the benchmarks make theirs.
inline Platform::D3D9::IDirect3DDevice9* NullDevice() {
  using namespace Platform::D3D9;
  static IDirect3DDevice9* s_pDevice = [] {
    SetLogCallback([](D3D9LogLevel, const char*, void*) {}, nullptr);  // refusals are expected
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = CorvaneBench::CreateNullDevice(&d3d);
    if (!device) std::abort();
    return device;
  }();
  return s_pDevice;
}

// Uncompressed texels reach the device as B, G, R, A; a picture a reader let
// through must then fit a texture of its kind.
inline void CheckUpload(Corvane::TextureImage& image) {
  using namespace Corvane;
  if (!image.GetData()) return;
  if (!IsCompressedFormat(image.GetFormat()) && image.GetFormat() != TF_BGRA) image.Reformat(TF_BGRA);
  if (!IsCompressedFormat(image.GetFormat()) && image.GetFormat() != TF_BGRA) return;
  if (!DX9::DeviceTextureDX::Fits(image, image.GetKind())) std::abort();
  DX9::DeviceTextureDX texture;
  texture.CreateFrom(NullDevice(), image, image.GetKind());
  texture.Release();
}

inline void CheckTexture(Corvane::TextureImage* image) {
  if (!image) return;
  if (!image->GetData()) std::abort();
  uint32_t sum = 0;
  for (size_t i = 0; i < image->GetDataSize(); ++i) sum += image->GetData()[i];
  g_uFuzzSink += sum;
  CheckUpload(*image);
  image->Delete();
}

// A picture goes on as the texture pipeline builds a "2D" and a "Cubemap" texture from it.
inline void CheckImage(Corvane::Image* image) {
  if (!image) return;
  if (!image->GetData()) std::abort();  // a picture is returned only with its pixels
  uint32_t sum = 0;
  for (size_t i = 0; i < image->GetDataSize(); ++i) sum += image->GetData()[i];
  g_uFuzzSink += sum;
  Corvane::TextureImage flat, cube;
  flat.Load2D(image, Corvane::TF_BGRA, 1);
  CheckUpload(flat);
  cube.LoadCUBE(image, Corvane::TF_BGRA, 1);
  CheckUpload(cube);
  image->Delete();
}
