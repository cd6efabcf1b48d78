/*
 * Writes a short test video from two callbacks, one painting a frame in a single colour and one
 * computing the tone. Nothing is stored between calls: colour and sound follow from the frame or
 * sample number alone.
 */
#include "tools/makedemo/DemoVideo.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/video/AviWriter.h"

bool WriteDemoVideo(const std::string& folder) {
  const std::string path = folder + "/" + kDemoVideoPath;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  Platform::AviSpec spec;
  spec.width = 320;
  spec.height = 240;
  spec.rateNum = 25;
  spec.rateDen = 1;
  spec.frames = 60;
  spec.audioRate = 22050;
  spec.audioChannels = 1;
  spec.quality = 4;
  std::string error;
  const bool ok = Platform::WriteAvi(
      path, spec,
      [&](uint32_t frame, uint8_t* bgra) {
        const double seconds = static_cast<double>(frame) / spec.rateNum;
        // A field lasts 12.5 frames: frame 12 (0.48 s) is still the first, frame 13 (0.52 s) the
        // second. The remainder starts the colours again if the video is made longer.
        const auto& field = kDemoVideoFields[static_cast<size_t>(seconds / kDemoVideoFieldSeconds) %
                                             kDemoVideoFields.size()];
        for (size_t i = 0; i < static_cast<size_t>(spec.width) * spec.height; ++i) {
          bgra[i * 4] = field[0];
          bgra[i * 4 + 1] = field[1];
          bgra[i * 4 + 2] = field[2];
          bgra[i * 4 + 3] = 255;
        }
      },
      [&](int64_t first, int16_t* samples, uint32_t count) {
        // Counting from first keeps the wave unbroken from one block to the next.
        for (uint32_t i = 0; i < count; ++i)
          samples[i] = static_cast<int16_t>(
              10000.0 * std::sin(2.0 * M_PI * kDemoVideoToneHz * static_cast<double>(first + i) / spec.audioRate));
      },
      &error);
  if (!ok) std::fprintf(stderr, "makedemo: %s: %s\n", path.c_str(), error.c_str());
  return ok;
}
