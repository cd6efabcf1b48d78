/*
 * Synthesises the demo's effects, music and voice-like sounds from sines and seeded noise, and
 * writes them as Ogg Vorbis files plus one WAV file. The generators return their samples as a Pcm,
 * which carries its own channel count and rate to the writers. WriteDemoSounds makes the Ogg
 * sounds in memory first, then passes them one by one to WriteOggFile and stops at the first
 * failure; the microphone speech comes last.
 */
#include "tools/makedemo/DemoSounds.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/waveout/WavFile.h"

namespace {

constexpr float kPi = 3.14159265f;

// A fixed generator, so that every run writes the same samples.
struct Noise {
  uint32_t state = 0x12345678u;
  // The state steps modulo 2^32. Its upper 24 bits, which a float holds exactly, are divided by
  // 2^23 to give 0 to just under 2, then shifted to -1 up to just under 1.
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
  }
};

// Frames of interleaved samples in -1..1.
struct Pcm {
  int channels = 1;
  int rate = 22050;
  std::vector<float> samples;
  // A frame is one sample per channel, so channels must not be 0. The music's 24 s at 44100 Hz are
  // 1058400 frames, but 2116800 samples.
  size_t Frames() const { return samples.size() / static_cast<size_t>(channels); }
};

}  // namespace

bool WriteOggFile(const std::string& path, int channels, int rate, const std::vector<float>& samples, int serial) {
  Pcm pcm;
  pcm.channels = channels;
  pcm.rate = rate;
  pcm.samples = samples;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "makedemo: cannot write %s\n", path.c_str());
    return false;
  }
  vorbis_info vi;
  vorbis_info_init(&vi);
  // Quality 0.3, variable bit rate. The encoder refuses channel counts and rates it has no mode
  // for; at that point just the file and vi need releasing.
  if (vorbis_encode_init_vbr(&vi, pcm.channels, pcm.rate, 0.3f) != 0) {
    std::fclose(out);
    vorbis_info_clear(&vi);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  // Flushing forces the three headers out onto pages of their own, as Vorbis in Ogg wants the
  // audio to begin on a fresh page.
  while (ogg_stream_flush(&os, &page) != 0) {
    std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), out);
    std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), out);
  }
  const size_t frames = pcm.Frames();
  size_t at = 0;
  bool eos = false;
  // Feeds up to 1024 frames a turn until the page marked as the last has been written. A
  // 4410-frame shot goes in as four chunks of 1024, one of 314, then n = 0; empty input starts
  // with n = 0.
  while (!eos) {
    const size_t n = std::min<size_t>(1024, frames - at);
    if (n == 0) {
      // Zero frames tell the encoder that the input has ended, so it gives out what it still holds
      // and marks the last packet.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      // The encoder wants one array per channel, so the interleaved samples are split here.
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < pcm.channels; ++c) buffer[c][i] = pcm.samples[(at + i) * pcm.channels + c];
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      at += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      // No packet is taken here: the block goes through the bitrate manager, which hands out the
      // packets below.
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (!eos && ogg_stream_pageout(&os, &page) != 0) {
          std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), out);
          std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), out);
          if (ogg_page_eos(&page)) eos = true;
        }
      }
    }
  }
  // The encoder state refers to vi, so vi is cleared last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  // Buffered data may not reach the disk until now, so a late write error shows up here.
  return std::fclose(out) == 0;
}

namespace {

// A click: a few milliseconds of a decaying tone.
Pcm Click(float hz, float seconds) {
  Pcm pcm;
  const size_t n = static_cast<size_t>(seconds * pcm.rate);
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / pcm.rate;
    // By the end of a 0.04 s click the decay has reached e^-4.8, about 0.008, so it stops without
    // a pop.
    pcm.samples.push_back(0.6f * std::exp(-t * 120.0f) * std::sin(2.0f * kPi * hz * t));
  }
  return pcm;
}

// Noise through a one-pole low pass, with a sharp attack and an exponential decay.
Pcm Burst(float seconds, float smoothing, float decay, uint32_t seed, float gain = 0.9f) {
  Pcm pcm;
  Noise noise{seed};
  const size_t n = static_cast<size_t>(seconds * pcm.rate + 0.5f);
  float low = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / pcm.rate;
    low += smoothing * (noise.Next() - low);
    // The factor 3, capped at 1, holds the full level for ln 3 / decay seconds before the fall:
    // about 0.037 s for the shot's decay of 30. The outer limits keep a high gain within 0.95.
    pcm.samples.push_back(std::fmax(-0.95f, std::fmin(0.95f, std::min(1.0f, 3.0f * std::exp(-t * decay)) * low * gain)));
  }
  return pcm;
}

// A blast: a hard crack of bright noise over a low rumble that dies away slowly.
Pcm Blast(float seconds, uint32_t seed) {
  Pcm pcm;
  Noise noise{seed};
  const size_t n = static_cast<size_t>(seconds * pcm.rate + 0.5f);
  float low = 0.0f, rumble = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / pcm.rate;
    const float white = noise.Next();
    low += 0.35f * (white - low);
    rumble += 0.02f * (white - rumble);
    const float crack = low * std::exp(-t * 14.0f);
    // The rumble fades in over 1 / 400 s and dies at 2.5 a second against the crack's 14, so it
    // outlasts it. The factor 6 makes up for the level lost in the heavy smoothing.
    const float body = 6.0f * rumble * std::exp(-t * 2.5f) * std::min(1.0f, t * 400.0f);
    // Saturated softly under 0.7: loud, never clipped, with room for a second blast.
    pcm.samples.push_back(0.7f * std::tanh((crack + body) / 0.7f));
  }
  return pcm;
}

// A throw: a short swell of band-passed air.
Pcm Whoosh(float seconds, uint32_t seed) {
  Pcm pcm;
  Noise noise{seed};
  const size_t n = static_cast<size_t>(seconds * pcm.rate + 0.5f);
  float low = 0.0f, lower = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / pcm.rate;
    low += 0.3f * (noise.Next() - low);
    // Taking a slower low pass from a faster one leaves the band between them.
    lower += 0.05f * (low - lower);
    const float swell = std::sin(kPi * t / seconds);
    pcm.samples.push_back(2.2f * (low - lower) * swell * swell);
  }
  return pcm;
}

// A rising two-tone chime.
Pcm Chime(float from, float to, float seconds) {
  Pcm pcm;
  const size_t n = static_cast<size_t>(seconds * pcm.rate);
  float phase = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / pcm.rate;
    const float hz = t < seconds * 0.5f ? from : to;
    // Adding up the phase keeps the wave unbroken when the pitch changes half way.
    phase += 2.0f * kPi * hz / pcm.rate;
    pcm.samples.push_back(0.5f * std::sin(phase) * std::min(1.0f, (seconds - t) * 20.0f) * std::min(1.0f, t * 200.0f));
  }
  return pcm;
}

// A voice-like stand-in: a glottal pulse train weighted by two formants,
// moving between two vowels.
Pcm Formants(float pitch, float f1a, float f2a, float f1b, float f2b, float seconds) {
  Pcm pcm;
  const size_t n = static_cast<size_t>(seconds * pcm.rate);
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / pcm.rate;
    // Goes 0, 1, 0 over the length: the sound starts and ends on the first vowel and reaches the
    // second in the middle.
    const float mix = 0.5f - 0.5f * std::cos(2.0f * kPi * t / seconds);
    const float f1 = f1a + (f1b - f1a) * mix, f2 = f2a + (f2b - f2a) * mix;
    const float p = pitch * (1.0f + 0.05f * std::sin(2.0f * kPi * 3.0f * t));
    float v = 0.0f;
    // Sums the harmonics under 4000 Hz, 36 of them at p = 110. The pitch must be above 0, or the
    // loop would not end.
    for (int h = 1; h * p < 4000.0f; ++h) {
      const float hz = h * p;
      // The first peak has weight 1 and falls to half 90 Hz away; the second has 0.6 and halves at
      // 120 Hz.
      const float w = 1.0f / (1.0f + std::pow((hz - f1) / 90.0f, 2.0f)) + 0.6f / (1.0f + std::pow((hz - f2) / 120.0f, 2.0f));
      v += w * std::sin(2.0f * kPi * hz * t) / static_cast<float>(h);
    }
    const float envelope = std::min(1.0f, t * 20.0f) * std::min(1.0f, (seconds - t) * 10.0f);
    pcm.samples.push_back(0.35f * v * envelope);
  }
  return pcm;
}

// The menu music: a stereo loop of 24 s, 44.1 kHz, long enough to stream.
Pcm Music() {
  Pcm pcm;
  pcm.channels = 2;
  pcm.rate = 44100;
  const float chords[4][3] = {{220.0f, 277.18f, 329.63f}, {196.0f, 246.94f, 293.66f},
                              {174.61f, 220.0f, 261.63f}, {196.0f, 246.94f, 311.13f}};
  const float seconds = 24.0f, beat = 0.5f;
  const size_t n = static_cast<size_t>(seconds * pcm.rate);
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / pcm.rate;
    // Four bars of 3 s make 12 s, so the chords run through twice. The bar, the 0.5 s beat and the
    // 4 s sway of the right channel all divide 24 s evenly, so they line up where the loop
    // restarts.
    const int bar = static_cast<int>(t / 3.0f) % 4;
    float pad = 0.0f;
    for (float hz : chords[bar]) pad += std::sin(2.0f * kPi * hz * t);
    const float inBeat = std::fmod(t, beat);
    const float bass = std::sin(2.0f * kPi * chords[bar][0] * 0.5f * t) * std::exp(-inBeat * 6.0f);
    // Three pad tones and the bass reach at most 0.36 + 0.3 = 0.66, so nothing clips.
    const float left = 0.12f * pad + 0.3f * bass;
    const float right = 0.12f * pad * (0.8f + 0.2f * std::sin(2.0f * kPi * 0.25f * t)) + 0.3f * bass;
    pcm.samples.push_back(left);
    pcm.samples.push_back(right);
  }
  return pcm;
}

// The microphone of a headless voice chat: syllables of five vowels, each
// with a pause after it.
Pcm Speech() {
  Pcm pcm;
  const float vowels[][5] = {{110.0f, 730.0f, 1090.0f, 660.0f, 1700.0f},
                             {120.0f, 300.0f, 2300.0f, 440.0f, 1020.0f},
                             {130.0f, 530.0f, 1850.0f, 570.0f, 840.0f},
                             {115.0f, 440.0f, 1020.0f, 730.0f, 1090.0f},
                             {125.0f, 660.0f, 1700.0f, 300.0f, 870.0f}};
  for (const float* v : vowels) {
    const Pcm syllable = Formants(v[0], v[1], v[2], v[3], v[4], 0.32f);
    pcm.samples.insert(pcm.samples.end(), syllable.samples.begin(), syllable.samples.end());
    // The pause is counted at this Pcm's rate, which must equal that of Formants, as the syllables
    // are joined without resampling.
    pcm.samples.insert(pcm.samples.end(), static_cast<size_t>(0.12f * pcm.rate), 0.0f);
  }
  return pcm;
}

// 16-bit PCM in a RIFF WAVE file.
bool WriteWavFile(const std::string& path, const Pcm& pcm) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::vector<int16_t> samples(pcm.samples.size());
  // Limited to -1..1 first, as a larger value would not fit 16 bits; 0.5 becomes 16384 and -1
  // becomes -32767.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(std::lround(std::fmax(-1.0f, std::fmin(1.0f, pcm.samples[i])) * 32767.0f));
  return Platform::WriteWavFile(path, samples.data(), samples.size(), static_cast<uint16_t>(pcm.channels),
                                static_cast<uint32_t>(pcm.rate));
}

}  // namespace

bool WriteDemoSounds(const std::string& folder) {
  const std::string audio = folder + "/audio/";
  struct Item {
    const char* name;
    Pcm pcm;
  };
  const Item items[] = {
      {"menus/button_over.ogg", Click(1800.0f, 0.04f)},
      {"menus/button_click.ogg", Click(900.0f, 0.06f)},
      {"music/00_menus_run_low.ogg", Music()},
      {"weapons/demo/shot.ogg", Burst(0.2f, 0.5f, 30.0f, 11u)},
      {"weapons/demo/impact.ogg", Burst(0.3f, 0.08f, 18.0f, 23u, 3.0f)},
      {"weapons/players/grenades/empty.ogg", Click(400.0f, 0.08f)},
      {"weapons/players/grenades/standard/pickup.ogg", Chime(660.0f, 880.0f, 0.25f)},
      {"weapons/players/grenades/burn/pickup.ogg", Chime(550.0f, 830.0f, 0.25f)},
      {"weapons/players/grenades/freeze/pickup.ogg", Chime(990.0f, 1320.0f, 0.25f)},
      {"weapons/players/grenades/stun/pickup.ogg", Chime(440.0f, 660.0f, 0.25f)},
      {"characters/players/all/health.ogg", Chime(523.25f, 783.99f, 0.35f)},
      {"characters/players/communist/dialog.ogg", Formants(110.0f, 730.0f, 1090.0f, 300.0f, 2300.0f, 1.6f)},
      {"characters/players/american/dialog.ogg", Formants(125.0f, 530.0f, 1850.0f, 660.0f, 1700.0f, 1.6f)},
      {"characters/players/english/dialog.ogg", Formants(140.0f, 570.0f, 840.0f, 440.0f, 1020.0f, 1.6f)},
      {"characters/players/chinese/dialog.ogg", Formants(180.0f, 300.0f, 870.0f, 730.0f, 1090.0f, 1.6f)},
      {"characters/players/all/ultra_charge.ogg", Chime(392.0f, 587.33f, 0.2f)},
      {"weapons/demo/explosion.ogg", Blast(1.4f, 37u)},
      {"weapons/demo/throw.ogg", Whoosh(0.35f, 41u)},
  };
  // Counts up per file, so the 18 streams get the serials 4100 to 4117.
  int serial = 4100;
  for (const Item& item : items)
    if (!WriteOggFile(audio + item.name, item.pcm.channels, item.pcm.rate, item.pcm.samples, serial++)) return false;
  // Read as the microphone when CORVANE_VOICE_CAPTURE names it.
  return WriteWavFile(audio + "voice/microphone.wav", Speech());
}
