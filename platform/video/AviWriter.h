// Writes an AVI file through libavformat/libavcodec: MJPEG pictures drawn by
// the caller as BGRA, and optionally PCM signed 16-bit sound made by it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace Platform {

struct AviSpec {
  uint32_t width = 64;
  uint32_t height = 48;
  // Frames a second: rateNum / rateDen (30000 / 1001 for 29.97).
  int rateNum = 25;
  int rateDen = 1;
  uint32_t frames = 25;
  // 0: no sound stream.
  uint32_t audioRate = 0;
  uint16_t audioChannels = 1;
  // MJPEG quantiser, 1 (best) to 31.
  int quality = 3;
};

// Fills a picture of width * height BGRA pixels, rows top-down.
using AviDrawFrame = std::function<void(uint32_t frame, uint8_t* bgra)>;
// Fills count interleaved sample frames from sample frame first on.
using AviMakeSound = std::function<void(int64_t first, int16_t* samples, uint32_t count)>;

// The sound (when spec.audioRate is set) lasts as long as the pictures.
bool WriteAvi(const std::string& path, const AviSpec& spec, const AviDrawFrame& draw, const AviMakeSound& sound,
              std::string* error = nullptr);

}  // namespace Platform
