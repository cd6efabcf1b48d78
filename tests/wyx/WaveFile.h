// The RIFF WAVE files OpenAL Soft's wave back end writes (out.wav), read
// while it still grows or after it was closed.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConsoleProgram.h"
#include "host/Waits.h"

namespace CorvaneTest {

// A RIFF WAVE file as OpenAL Soft's wave writer leaves it: 16-bit integer or
// 32-bit float samples (plain or extensible format), read into floats.
struct Wave {
  bool complete = false;  // the RIFF and data sizes agree with the file
  std::string error;
  uint16_t channels = 0;
  uint32_t rate = 0;
  std::vector<float> samples;  // interleaved

  static uint32_t U32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8) |
           (static_cast<uint8_t>(s[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
  }
  static uint16_t U16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
  }

  // growing: the file as the writer leaves it while it runs, its sizes not
  // written yet; the samples are whatever follows the data chunk's header.
  static Wave Read(const std::string& path, bool growing = false) {
    Wave wave;
    const std::string bytes = FileText(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE")) {
      wave.error = "no RIFF WAVE header (" + std::to_string(bytes.size()) + " bytes)";
      return wave;
    }
    if (!growing && U32(bytes, 4) != bytes.size() - 8) {
      wave.error = "RIFF size " + std::to_string(U32(bytes, 4)) + " for a file of " + std::to_string(bytes.size());
      return wave;
    }
    uint16_t format = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
      const std::string id = bytes.substr(at, 4);
      const size_t body = at + 8;
      const uint32_t size =
          growing && !bytes.compare(at, 4, "data") ? static_cast<uint32_t>(bytes.size() - body) : U32(bytes, at + 4);
      if (body + size > bytes.size()) {
        wave.error = "chunk " + id + " runs past the end";
        return wave;
      }
      if (id == "fmt " && size >= 16) {
        format = U16(bytes, body);
        wave.channels = U16(bytes, body + 2);
        wave.rate = U32(bytes, body + 4);
        bits = U16(bytes, body + 14);
        // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes name the kind.
        if (format == 0xfffe && size >= 26) format = U16(bytes, body + 24);
      } else if (id == "data") {
        if (wave.channels == 0 || !((format == 1 && bits == 16) || (format == 3 && bits == 32))) {
          wave.error = "format " + std::to_string(format) + " with " + std::to_string(bits) + " bits";
          return wave;
        }
        const size_t step = bits / 8;
        for (size_t i = body; i + step <= body + size; i += step) {
          if (format == 1) {
            wave.samples.push_back(static_cast<int16_t>(U16(bytes, i)) / 32768.0f);
          } else {
            const uint32_t raw = U32(bytes, i);
            float value;
            std::memcpy(&value, &raw, sizeof(value));
            wave.samples.push_back(value);
          }
        }
        wave.complete = body + size == bytes.size();
        if (!wave.complete) wave.error = "data chunk ends before the file";
        return wave;
      }
      at = body + size + (size & 1);
    }
    wave.error = "no data chunk";
    return wave;
  }

  size_t Frames() const { return channels ? samples.size() / channels : 0; }
  float Peak(size_t from, size_t to) const {
    float peak = 0.0f;
    for (size_t i = from * channels; i < to * channels && i < samples.size(); ++i)
      peak = std::max(peak, std::fabs(samples[i]));
    return peak;
  }
  // RMS over every channel of frames from..to.
  double Rms(size_t from, size_t to) const {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from * channels; i < to * channels && i < samples.size(); ++i, ++n) sum += samples[i] * samples[i];
    return n ? std::sqrt(sum / n) : 0.0;
  }

  struct Run {
    size_t from = 0;  // frames
    size_t to = 0;
  };
  // Stretches of sound: 10 ms blocks peaking above level, with gaps shorter
  // than 300 ms taken in.
  std::vector<Run> Sounding(float level) const {
    std::vector<Run> runs;
    const size_t block = rate / 100, gap = rate * 3 / 10;
    for (size_t at = 0; block && at < Frames(); at += block) {
      if (Peak(at, at + block) <= level) continue;
      size_t start = at;
      // The first frame above the level within its block.
      for (size_t i = at; i < at + block; ++i)
        if (Peak(i, i + 1) > level) {
          start = i;
          break;
        }
      if (!runs.empty() && start - runs.back().to < gap) {
        runs.back().to = std::min(at + block, Frames());
      } else {
        runs.push_back({start, std::min(at + block, Frames())});
      }
    }
    return runs;
  }
};

// The power of frequency hz in frames from..to of channel 0 (Goertzel), per frame.
inline double TonePower(const Wave& wave, double hz, size_t from, size_t to) {
  if (!wave.channels || !wave.rate) return 0.0;
  const double w = 2.0 * M_PI * hz / wave.rate, c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  size_t n = 0;
  for (size_t f = from; f < to && f * wave.channels < wave.samples.size(); ++f, ++n) {
    const double s0 = wave.samples[f * wave.channels] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return n ? (s1 * s1 + s2 * s2 - c * s1 * s2) / double(n) : 0.0;
}

// Waits until out.wav, as the writer leaves it while it runs, holds sound
// after frame `from` (a sound started after the frame was read).
inline bool WaitForSoundAfter(const std::string& path, size_t from, CorvaneTest::WaitLimit& limit, const char* state) {
  while (limit.Waiting(state)) {
    const Wave now = Wave::Read(path, true);
    if (now.Frames() > from && now.Peak(from, now.Frames()) > 2e-3f) return true;
    SleepMs(20);
  }
  return false;
}

inline size_t FramesWritten(const std::string& path) { return Wave::Read(path, true).Frames(); }

// Until out.wav ends in a second of silence after from: the mixer writes by
// its own clock, which a busy machine holds back behind the test's.
inline bool WaitForSilenceAfter(const std::string& path, size_t from, CorvaneTest::WaitLimit& limit, const char* state) {
  while (limit.Waiting(state)) {
    const Wave now = Wave::Read(path, true);
    const size_t second = now.rate ? now.rate : 44100;
    if (now.Frames() >= from + second && now.Peak(now.Frames() - second, now.Frames()) <= 2e-3f) return true;
    SleepMs(20);
  }
  return false;
}

}  // namespace CorvaneTest
