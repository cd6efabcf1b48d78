// Decodes arbitrary bytes as a compressed file (size prefix and zlib stream).
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/Log.h"
#include "engine/resources/filesystem/Compression.h"

// Keeps the reads of the decoded bytes.
uint32_t g_uSink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
  uint8_t* out = nullptr;
  uint32_t length = 0;
  if (Corvane::DecodeCompressedFile(data, size, &out, &length, "fuzz")) {
    if (length == 0) std::abort();  // success always carries content
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += out[i];
    g_uSink = sum;
    std::free(out);
  } else if (out || length) {
    std::abort();
  }
  return 0;
}
