// AVI files the video tests write with libav: the top half of each picture
// shows its frame index in black and white bands, the bottom half a colour
// field that changes every half second; the sound is a sine tone.
#pragma once
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/video/AviWriter.h"
#include "tools/makedemo/DemoVideo.h"

namespace VideoTest {

constexpr int kBands = 10;
// B, G, R of the colour fields: red, green, blue, yellow, magenta, cyan.
constexpr std::array<std::array<uint8_t, 3>, 6> kFields = {
    {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 0}}};

// The colour field of a time: one per half second, round the six.
inline int FieldOfTime(double seconds) { return static_cast<int>(seconds * 2.0) % static_cast<int>(kFields.size()); }

inline void Draw(const Platform::AviSpec& spec, uint32_t frame, uint8_t* bgra) {
  const int field = FieldOfTime(static_cast<double>(frame) * spec.rateDen / spec.rateNum);
  for (uint32_t y = 0; y < spec.height; ++y) {
    for (uint32_t x = 0; x < spec.width; ++x) {
      uint8_t* p = bgra + (static_cast<size_t>(y) * spec.width + x) * 4;
      if (y < spec.height / 2) {
        const int band = static_cast<int>(x * kBands / spec.width);
        p[0] = p[1] = p[2] = ((frame >> band) & 1) ? 255 : 0;
      } else {
        p[0] = kFields[field][0];
        p[1] = kFields[field][1];
        p[2] = kFields[field][2];
      }
      p[3] = 255;
    }
  }
}

// The frame index shown in the top half's bands (-1 when a band is grey).
inline int ReadIndex(const uint8_t* bgra, uint32_t width, uint32_t height) {
  int index = 0;
  for (int band = 0; band < kBands; ++band) {
    const uint32_t x = static_cast<uint32_t>((band * 2 + 1) * width / (kBands * 2));
    const uint8_t* p = bgra + (static_cast<size_t>(height / 4) * width + x) * 4;
    if (p[1] > 200)
      index |= 1 << band;
    else if (p[1] > 55)
      return -1;
  }
  return index;
}

// The colour field at a point of the bottom half (-1 when none is near).
inline int ReadField(const uint8_t* bgra, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
  const uint8_t* p = bgra + (static_cast<size_t>(y) * width + x) * 4;
  for (size_t f = 0; f < kFields.size(); ++f)
    if (std::abs(p[0] - kFields[f][0]) < 40 && std::abs(p[1] - kFields[f][1]) < 40 &&
        std::abs(p[2] - kFields[f][2]) < 40)
      return static_cast<int>(f);
  return -1;
}

// The demo video's colour field of a BGRA pixel (-1 when none is near).
inline int DemoField(const uint8_t* p) {
  for (size_t f = 0; f < kDemoVideoFields.size(); ++f)
    if (std::abs(p[0] - kDemoVideoFields[f][0]) < 30 && std::abs(p[1] - kDemoVideoFields[f][1]) < 30 &&
        std::abs(p[2] - kDemoVideoFields[f][2]) < 30)
      return static_cast<int>(f);
  return -1;
}

inline void Tone(double hz, uint32_t rate, uint16_t channels, int64_t first, int16_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const auto s = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(first + i) / rate));
    for (uint16_t c = 0; c < channels; ++c) out[i * channels + c] = s;
  }
}

// A test file; the tone plays when spec.audioRate is set.
inline bool Write(const std::string& path, const Platform::AviSpec& spec, double toneHz = 440.0,
                  std::string* error = nullptr) {
  return Platform::WriteAvi(
      path, spec, [&](uint32_t frame, uint8_t* bgra) { Draw(spec, frame, bgra); },
      [&](int64_t first, int16_t* out, uint32_t count) {
        Tone(toneHz, spec.audioRate, spec.audioChannels, first, out, count);
      },
      error);
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of the test's own under /tmp, removed with the object.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/corvane-video-XXXXXX";
    if (mkdtemp(name)) m_sPath = name;
  }
  ~Folder() {
    if (!m_sPath.empty()) {
      [[maybe_unused]] const int removed = std::system(("rm -rf '" + m_sPath + "'").c_str());
    }
  }
  const std::string& Path() const { return m_sPath; }

 private:
  std::string m_sPath;
};

}  // namespace VideoTest
