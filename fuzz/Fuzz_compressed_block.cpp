// Decodes arbitrary bytes as a "PCMP" block, with both decoders.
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
  if (Corvane::UncompressBlock(data, size, &out, &length)) {
    // The whole announced length must be readable.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += out[i];
    g_uSink = sum;
    std::free(out);
  } else if (out) {
    std::abort();  // a failure hands out no buffer
  }
  uint8_t buffer[1024];
  Corvane::UncompressBlock(data, size, buffer, sizeof(buffer));
  return 0;
}
