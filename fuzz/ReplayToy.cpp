// A target for the replay driver's own test: it reads every byte it is given
// and aborts on input starting with "CRASH", and on one- or two-byte input
// starting with 'T' (which only a truncation of a longer 'T' seed makes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

uint32_t g_uToySink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) g_uToySink += data[i];
  if (size >= 5 && std::memcmp(data, "CRASH", 5) == 0) std::abort();
  if (size > 0 && size < 3 && data[0] == 'T') std::abort();
  return 0;
}
