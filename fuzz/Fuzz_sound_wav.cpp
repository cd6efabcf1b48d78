// Reads arbitrary bytes as a WAV file, as the engine's decoder does: the
// RIFF chunks walked for the format and the samples.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/audio/AudioStream.h"
#include "engine/foundation/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
  Corvane::IAudioStreamWAV wav;
  std::string error;
  if (!wav.Parse(data, static_cast<uint32_t>(size), &error)) return 0;
  // What was kept lies inside the input.
  if (wav.GetDataSize() > size) __builtin_trap();
  wav.GetLength();
  return 0;
}
