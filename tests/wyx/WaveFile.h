// The RIFF WAVE files OpenAL Soft's wave back end writes (out.wav), read
// while it still grows or after it was closed.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
    Layout layout;
    if (!wave.Walk(bytes, bytes.size(), growing, &layout)) return wave;
    wave.Decode(bytes, layout.body, layout.size, layout);
    wave.complete = layout.body + layout.size == bytes.size();
    if (!wave.complete) wave.error = "data chunk ends before the file";
    return wave;
  }

  // Frames from..to (at most) of the file as it grows, read alone: samples
  // holds only those; *written is how many frames the file holds.
  static Wave ReadFrames(const std::string& path, size_t from, size_t to, size_t* written) {
    Wave wave;
    *written = 0;
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    in.clear();
    in.seekg(0, std::ios::end);
    const size_t total = static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0));
    Layout layout;
    if (!wave.Walk(head, total, true, &layout)) return wave;
    const size_t frame = layout.step * wave.channels;
    *written = layout.size / frame;
    to = std::min(to, *written);
    if (from >= to) return wave;
    std::string bytes((to - from) * frame, '\0');
    in.seekg(static_cast<std::streamoff>(layout.body + from * frame));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    wave.Decode(bytes, 0, bytes.size(), layout);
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

  // Where the samples stand and how they are written.
  struct Layout {
    uint16_t format = 0;
    size_t step = 0;  // bytes a sample
    size_t body = 0;  // the data chunk's first byte
    size_t size = 0;  // its bytes
  };
  // Walks the chunks of bytes (the first of a file of total bytes) to the data
  // chunk; false with error set when the file is no wave this reads.
  bool Walk(const std::string& bytes, size_t total, bool growing, Layout* layout) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE")) {
      error = "no RIFF WAVE header (" + std::to_string(bytes.size()) + " bytes)";
      return false;
    }
    if (!growing && U32(bytes, 4) != total - 8) {
      error = "RIFF size " + std::to_string(U32(bytes, 4)) + " for a file of " + std::to_string(total);
      return false;
    }
    uint16_t bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
      const std::string id = bytes.substr(at, 4);
      const size_t body = at + 8;
      const bool data = !bytes.compare(at, 4, "data");
      const uint32_t size = growing && data ? static_cast<uint32_t>(total - body) : U32(bytes, at + 4);
      if (body + size > total || (!data && body + size > bytes.size())) {
        error = "chunk " + id + " runs past the end";
        return false;
      }
      if (id == "fmt " && size >= 16) {
        layout->format = U16(bytes, body);
        channels = U16(bytes, body + 2);
        rate = U32(bytes, body + 4);
        bits = U16(bytes, body + 14);
        // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes name the kind.
        if (layout->format == 0xfffe && size >= 26) layout->format = U16(bytes, body + 24);
      } else if (data) {
        if (channels == 0 || !((layout->format == 1 && bits == 16) || (layout->format == 3 && bits == 32))) {
          error = "format " + std::to_string(layout->format) + " with " + std::to_string(bits) + " bits";
          return false;
        }
        layout->step = bits / 8;
        layout->body = body;
        layout->size = size;
        return true;
      }
      at = body + size + (size & 1);
    }
    error = "no data chunk";
    return false;
  }
  // The samples of bytes from..from + size, as layout writes them.
  void Decode(const std::string& bytes, size_t from, size_t size, const Layout& layout) {
    for (size_t i = from; i + layout.step <= from + size && i + layout.step <= bytes.size(); i += layout.step) {
      if (layout.format == 1) {
        samples.push_back(static_cast<int16_t>(U16(bytes, i)) / 32768.0f);
      } else {
        const uint32_t raw = U32(bytes, i);
        float value;
        std::memcpy(&value, &raw, sizeof(value));
        samples.push_back(value);
      }
    }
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

// An ALSOFT_CONF file in folder that has OpenAL Soft's wave back end record
// 44.1 kHz stereo, unlimited, into folder/out.wav; the environment entry that names it.
inline std::string WaveBackEndConf(const std::string& folder) {
  std::ofstream(folder + "/alsoft.conf") << "[general]\ndrivers = wave\nchannels = stereo\nfrequency = 44100\n"
                                            "output-limiter = false\n[wave]\nfile = "
                                         << folder << "/out.wav\n";
  return "ALSOFT_CONF=" + folder + "/alsoft.conf";
}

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
    size_t written = 0;
    const Wave now = Wave::ReadFrames(path, from, SIZE_MAX, &written);
    if (now.Peak(0, now.Frames()) > 2e-3f) return true;
    SleepMs(20);
  }
  return false;
}

inline size_t FramesWritten(const std::string& path) {
  size_t written = 0;
  Wave::ReadFrames(path, 0, 0, &written);
  return written;
}

// Until out.wav ends in a second of silence after from: the mixer writes by
// its own clock, which a busy machine holds back behind the test's.
inline bool WaitForSilenceAfter(const std::string& path, size_t from, CorvaneTest::WaitLimit& limit, const char* state) {
  while (limit.Waiting(state)) {
    size_t written = 0;
    const Wave head = Wave::ReadFrames(path, 0, 0, &written);
    const size_t second = head.rate ? head.rate : 44100;
    if (written >= from + second) {
      const Wave last = Wave::ReadFrames(path, written - second, written, &written);
      if (last.Peak(0, last.Frames()) <= 2e-3f) return true;
    }
    SleepMs(20);
  }
  return false;
}

}  // namespace CorvaneTest
