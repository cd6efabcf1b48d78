// OpenAL Soft's loopback device for the sound tests: rendered synchronously
// into float stereo frames, no output device needed; and Ogg files of sines
// written through libvorbisenc.
#pragma once
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/makedemo/DemoSounds.h"

namespace AudioTest {

constexpr int kRate = 44100;

struct Loopback {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;

  // Opens a device and its context; whoever adopts them closes them.
  static Loopback Open() {
    Loopback loop;
    loop.device = alcLoopbackOpenDeviceSOFT(nullptr);
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, kRate, ALC_HRTF_SOFT, ALC_FALSE, 0};
    if (loop.device) loop.context = alcCreateContext(loop.device, attributes);
    return loop;
  }
  // Interleaved left, right.
  std::vector<float> Render(size_t frames) const {
    std::vector<float> out(frames * 2);
    alcRenderSamplesSOFT(device, out.data(), static_cast<ALCsizei>(frames));
    return out;
  }
};

// RMS of one channel (0 left, 1 right) of interleaved stereo.
inline double Rms(const std::vector<float>& stereo, int channel, size_t from = 0, size_t to = SIZE_MAX) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t i = from; i < stereo.size() / 2 && i < to; ++i, ++n) sum += stereo[2 * i + channel] * stereo[2 * i + channel];
  return n ? std::sqrt(sum / n) : 0.0;
}

// Frequency from the rising zero crossings of one channel.
inline double Frequency(const std::vector<float>& stereo, int channel, int rate) {
  int crossings = 0;
  const size_t frames = stereo.size() / 2;
  for (size_t i = 1; i < frames; ++i)
    if (stereo[2 * (i - 1) + channel] < 0.0f && stereo[2 * i + channel] >= 0.0f) ++crossings;
  return crossings * static_cast<double>(rate) / static_cast<double>(frames);
}

// The test process's own folder for the files it writes, removed when the
// process ends.
inline std::string TestFolder() {
  struct Folder {
    std::string path = testing::TempDir() + "/corvane_audio_" + std::to_string(::getpid());
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder folder;
  return folder.path;
}

// A sine as an Ogg Vorbis file at path (its folders made as needed).
inline bool WriteSineOgg(const std::string& path, float hz, float seconds, int channels = 1, int rate = kRate,
                         float amplitude = 0.5f) {
  static std::atomic<int> serial{900};
  std::vector<float> samples;
  const size_t frames = static_cast<size_t>(seconds * rate);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples.push_back(amplitude * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i) / rate));
  return WriteOggFile(path, channels, rate, samples, serial++);
}

// A sine as an Ogg Vorbis file in the test's own folder; answers its path.
inline std::string SineOgg(const std::string& name, float hz, float seconds, int channels = 1, int rate = kRate,
                           float amplitude = 0.5f) {
  const std::string path = TestFolder() + "/" + name;
  EXPECT_TRUE(WriteSineOgg(path, hz, seconds, channels, rate, amplitude)) << path;
  return path;
}

// Renders seconds of the loopback device in 10 ms blocks, running pass (the
// audio thread's refill of the streams) after each.
template <class Pass>
std::vector<float> RenderWithPasses(const Loopback& loop, double seconds, Pass pass) {
  std::vector<float> all;
  const size_t block = kRate / 100;
  for (size_t done = 0; done < static_cast<size_t>(seconds * kRate); done += block) {
    const std::vector<float> part = loop.Render(block);
    all.insert(all.end(), part.begin(), part.end());
    pass();
  }
  return all;
}

// Where one channel last sounds (above 1e-4) and its longest quiet stretch
// before that, in frames.
struct Quiet {
  size_t lastSounding = 0;
  size_t longestQuiet = 0;
};
inline Quiet FindQuiet(const std::vector<float>& stereo, int channel) {
  Quiet result;
  size_t quiet = 0;
  for (size_t i = 0; i < stereo.size() / 2; ++i) {
    if (std::fabs(stereo[2 * i + channel]) > 1e-4f) {
      result.lastSounding = i;
      result.longestQuiet = std::max(result.longestQuiet, quiet);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return result;
}

}  // namespace AudioTest
