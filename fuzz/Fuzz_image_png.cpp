// Reads arbitrary bytes as a PNG file with the engine's loader.
#include <cstddef>
#include <cstdint>

#include "engine/render/ImageLoaderPNG.h"
#include "fuzz/FuzzImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietLog();
  Corvane::ImageLoaderPNG loader;
  CheckImage(loader.Load(data, size));
  return 0;
}
