// A RIFF WAVE file of 16-bit PCM, written whole (the demo data's sounds,
// tests' recordings).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Platform {

// Interleaved samples of channels channels at rate Hz; false when the file
// cannot be written.
inline bool WriteWavFile(const std::string& path, const int16_t* samples, size_t count, uint16_t channels,
                         uint32_t rate) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  auto u32 = [&](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, out);
  };
  auto u16 = [&](uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, out);
  };
  const uint32_t bytes = static_cast<uint32_t>(count * 2);
  const uint16_t block = static_cast<uint16_t>(2 * channels);
  std::fwrite("RIFF", 1, 4, out);
  u32(36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, out);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * block);
  u16(block);
  u16(16);
  std::fwrite("data", 1, 4, out);
  u32(bytes);
  for (size_t i = 0; i < count; ++i) u16(static_cast<uint16_t>(samples[i]));
  return std::fclose(out) == 0;
}

}  // namespace Platform
