// A speech-like test signal (vowels on a glottal pulse train, with pauses
// between syllables), its WAV file, and the cross-correlation that finds it
// again in what was heard.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/waveout/WavFile.h"

namespace VoiceSignal {

// Syllables of 0.16 s with 0.04 s pauses, each a vowel of its own.
inline std::vector<int16_t> Vowels(uint32_t rate, double seconds) {
  static const float kFormants[][2] = {{730, 1090}, {300, 2300}, {530, 1850}, {570, 840}, {440, 1020}, {660, 1700}};
  const size_t n = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int syllable = static_cast<int>(t / 0.2);
    const double inSyllable = t - syllable * 0.2;
    if (inSyllable >= 0.16) continue;
    const float* f = kFormants[syllable % 6];
    const double pitch = 110.0 + 15.0 * (syllable % 3) + 8.0 * std::sin(2.0 * M_PI * 3.0 * t);
    double v = 0.0;
    for (int h = 1; h * pitch < std::min(4000.0, rate / 2.0); ++h) {
      const double hz = h * pitch;
      const double w = 1.0 / (1.0 + std::pow((hz - f[0]) / 90.0, 2.0)) + 0.6 / (1.0 + std::pow((hz - f[1]) / 120.0, 2.0));
      v += w * std::sin(2.0 * M_PI * hz * t) / h;
    }
    const double envelope = std::min(1.0, inSyllable * 50.0) * std::min(1.0, (0.16 - inSyllable) * 50.0);
    out[i] = static_cast<int16_t>(std::clamp(v * envelope * 12000.0, -32000.0, 32000.0));
  }
  return out;
}

inline bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
  return Platform::WriteWavFile(path, samples.data(), samples.size(), 1, rate);
}

struct Peak {
  long lag = 0;              // where the reference starts in heard, in samples
  double correlation = 0.0;  // normalised, -1..1
};

// The lag in [0, heard - reference + maxExtra) at which the reference best
// matches heard, over the reference's length (or what of heard is left).
template <class A, class B>
Peak CrossCorrelate(const std::vector<A>& reference, const std::vector<B>& heard, long maxLag) {
  Peak best;
  double refEnergy = 0.0;
  for (A r : reference) refEnergy += double(r) * double(r);
  if (refEnergy <= 0.0) return best;
  const long count = static_cast<long>(heard.size());
  for (long lag = 0; lag <= maxLag && lag < count; ++lag) {
    double dot = 0.0, energy = 0.0, part = 0.0;
    const long len = std::min<long>(static_cast<long>(reference.size()), count - lag);
    for (long i = 0; i < len; ++i) {
      const double h = double(heard[lag + i]);
      dot += double(reference[i]) * h;
      energy += h * h;
      part += double(reference[i]) * double(reference[i]);
    }
    if (energy <= 0.0 || part <= 0.0 || len < static_cast<long>(reference.size()) / 2) continue;
    const double c = dot / std::sqrt(energy * part);
    if (c > best.correlation) best = Peak{lag, c};
  }
  return best;
}

// The voice's first syllables (0.2 s each) looked for one at a time in heard:
// the earliest found with at least `enough` correlation, else the best. A gap
// in one syllable (a resent packet come late, a mixer that fell behind) leaves
// the others whole. The lag is where the voice's start is, taken from that syllable.
template <class B>
Peak FirstSyllables(const std::vector<int16_t>& voice, const std::vector<B>& heard, uint32_t rate, int syllables,
                    long maxLag, double enough) {
  Peak best;
  bool found = false;
  const size_t length = rate / 5;
  for (int k = 0; k < syllables && (k + 1) * length <= voice.size(); ++k) {
    const long offset = static_cast<long>(k * length);
    const std::vector<int16_t> window(voice.begin() + offset, voice.begin() + offset + static_cast<long>(length));
    Peak peak = CrossCorrelate(window, heard, maxLag + offset);
    peak.lag -= offset;
    if (peak.correlation >= enough) return peak;
    if (!found || peak.correlation > best.correlation) best = peak, found = true;
  }
  return best;
}

}  // namespace VoiceSignal
