// Reads arbitrary bytes as a texture cache file (".ctx"), with and without
// the quality reduction.
#include <cstddef>
#include <cstdint>

#include "engine/render/ImageLoader.h"
#include "engine/render/Texture.h"
#include "fuzz/FuzzImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLog();
  Corvane::ImageLoader::SetTextureQuality(size % 3);
  CheckTexture(Corvane::Texture::ReadCacheFile(data, size, false));
  CheckTexture(Corvane::Texture::ReadCacheFile(data, size, true));
  return 0;
}
