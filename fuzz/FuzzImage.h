// Shared checks of the image fuzz targets: every texel of a returned picture
// is read (so a buffer shorter than its description shows), and the picture
// is released.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/Log.h"
#include "engine/render/Image.h"
#include "engine/render/TextureImage.h"

inline uint32_t g_uFuzzSink = 0;

inline void QuietLog() {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
}

inline void CheckImage(Corvane::Image* image) {
  if (!image) return;
  if (!image->GetData()) std::abort();  // a picture is returned only with its pixels
  uint32_t sum = 0;
  for (size_t i = 0; i < image->GetDataSize(); ++i) sum += image->GetData()[i];
  g_uFuzzSink += sum;
  image->Delete();
}

inline void CheckTexture(Corvane::TextureImage* image) {
  if (!image) return;
  if (!image->GetData()) std::abort();
  uint32_t sum = 0;
  for (size_t i = 0; i < image->GetDataSize(); ++i) sum += image->GetData()[i];
  g_uFuzzSink += sum;
  image->Delete();
}
