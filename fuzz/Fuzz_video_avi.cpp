// Reads arbitrary bytes as an AVI file from memory, as the video player
// opens one: streams found, up to 30 frames decoded to BGRA and the sound
// read as 16-bit PCM.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/video/AviFile.h"

uint32_t g_uSink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Platform::AviFile file;
  std::string error;
  if (!file.OpenMemory(data, size, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  const uint32_t w = file.GetWidth(), h = file.GetHeight();
  if (w == 0 || h == 0 || w > Platform::AviFile::MAX_SIDE || h > Platform::AviFile::MAX_SIDE) __builtin_trap();
  if (file.GetFrameCount() == 0 || file.GetLengthUs() <= 0) __builtin_trap();
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  const uint32_t frames = file.GetFrameCount() < 30 ? file.GetFrameCount() : 30;
  for (uint32_t n = 0; n < frames; ++n) {
    if (!file.DecodeFrame(n, pixels.data())) continue;
    if (file.GetCurrentFrame() < 0) __builtin_trap();
    for (size_t i = 3; i < pixels.size(); i += 4)
      if (pixels[i] != 255) __builtin_trap();
    g_uSink += pixels[0];
  }
  // Back to the start once, as a replayed intro would.
  file.DecodeFrame(0, pixels.data());
  if (file.HasAudio()) {
    const uint32_t channels = file.GetAudioChannels();
    if (channels < 1 || channels > 2) __builtin_trap();
    std::vector<int16_t> sound(4096 * channels);
    for (int block = 0; block < 16; ++block) {
      const uint32_t got = file.ReadAudio(sound.data(), 4096);
      if (got > 4096) __builtin_trap();
      if (got == 0) break;
      g_uSink += static_cast<uint16_t>(sound[0]);
    }
  }
  return 0;
}
