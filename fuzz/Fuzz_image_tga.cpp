// Reads arbitrary bytes as a TGA file with the engine's loader.
#include <cstddef>
#include <cstdint>

#include "engine/render/ImageLoaderTGA.h"
#include "fuzz/FuzzImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLog();
  Corvane::ImageLoaderTGA loader;
  CheckImage(loader.Load(data, size));
  return 0;
}
