// Seeds of the AVI target: small MJPEG files written with libav, with mono
// and stereo PCM sound and without sound.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/video/AviWriter.h"

namespace {

// Writes three tiny AVI files whose pictures and sound are computed on request. Write fills an
// AviSpec and hands WriteAvi two callbacks, which derive their data from the frame or sample
// position alone, so no media files are needed.
bool Write(const std::string& path, uint32_t width, uint32_t height, int rateNum, int rateDen, uint32_t frames,
           uint32_t audioRate, uint16_t channels) {
  Platform::AviSpec spec;
  spec.width = width;
  spec.height = height;
  spec.rateNum = rateNum;
  spec.rateDen = rateDen;
  spec.frames = frames;
  spec.audioRate = audioRate;
  spec.audioChannels = channels;
  spec.quality = 8;
  std::string error;
  const bool ok = Platform::WriteAvi(
      path, spec,
      [&](uint32_t frame, uint8_t* bgra) {
        for (uint32_t i = 0; i < width * height; ++i) {
          bgra[i * 4] = static_cast<uint8_t>(frame * 40 + i);
          bgra[i * 4 + 1] = static_cast<uint8_t>(i * 3);
          // With at most five frames the value falls from 255 to 95 and does not wrap, unlike the
          // blue and green bytes.
          bgra[i * 4 + 2] = static_cast<uint8_t>(255 - frame * 40);
          bgra[i * 4 + 3] = 255;
        }
      },
      [&](int64_t first, int16_t* samples, uint32_t count) {
        // Samples of the channels are interleaved, so the position is scaled by channels too: a
        // stereo call with first 100 goes on at value 200, and the wave continues across calls.
        for (uint32_t i = 0; i < count * channels; ++i)
          samples[i] = static_cast<int16_t>(8000 * std::sin(0.1 * static_cast<double>(first * channels + i)));
      },
      &error);
  if (!ok) std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/video_avi";
  std::filesystem::create_directories(folder);
  const bool ok = Write(folder + "/mono.avi", 16, 16, 25, 1, 4, 8000, 1) &&
                  Write(folder + "/stereo.avi", 24, 8, 30000, 1001, 3, 11025, 2) &&
                  Write(folder + "/silent.avi", 8, 8, 10, 1, 5, 0, 1);
  return ok ? 0 : 1;
}
