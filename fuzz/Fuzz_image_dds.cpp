// Reads arbitrary bytes as a DDS file with the engine's loader.
#include <cstddef>
#include <cstdint>

#include "engine/render/ImageLoaderDDS.h"
#include "fuzz/FuzzImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLog();
  Corvane::ImageLoaderDDS loader;
  CheckTexture(loader.LoadTexture(data, size, false)); CheckTexture(loader.LoadTexture(data, size, true));
  return 0;
}
