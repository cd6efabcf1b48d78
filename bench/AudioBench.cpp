// Audio device layer benchmarks on OpenAL Soft's loopback device, each
// against a reference in the same run, both sides in CPU time.
//
// Audio-thread pass: 8 streams and 55 whole-sound voices (63) play while the
// loopback device renders 5.5 s in 10 ms blocks; after each block the device
// layer's stream pass (UpdateStreams) runs, which is what is timed. The
// reference decodes the same number of 64 KiB blocks per stream with plain
// ov_read. "pass_vs_ov_read" (goal <= 1.3).
//
// Render: the same 63 voices for 10 s of audio at 44.1 kHz, the render and
// the stream passes together, in CPU seconds per second of audio.
// "cpu_s_per_audio_s" (goal <= 0.1).
//
// First play: the first CreateVoice of a sound of 524,000 PCM bytes (mono,
// decoded whole inside the call) against opening the file with vorbisfile
// and decoding it whole into a block. "first_play_vs_decode" (goal <= 1.2).
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include "BenchGoals.h"
#include <time.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/audio/paudio/PAudio.h"
#include "tools/makedemo/DemoSounds.h"

namespace {

constexpr int kRate = 44100;
constexpr int kStreams = 8;
constexpr int kVoices = 63;
constexpr uint32_t kBlock = PAudio::DeviceAL::STREAM_BUFFER_BYTES;
// Stereo 16-bit: bytes per second of a stream.
constexpr double kStreamBytesPerSecond = kRate * 4.0;

std::string g_sFolder;

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
// The machine is shared: both sides of a ratio count the CPU time of the
// thread that runs them (the loopback device mixes on the caller's thread).
double ThreadSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

bool WriteSine(const std::string& name, float hz, size_t frames, int channels) {
  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples.push_back(0.02f * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(i) / kRate));
  return WriteOggFile(g_sFolder + "/" + name, channels, kRate, samples, 500 + static_cast<int>(hz));
}

std::string StreamName(int i) { return g_sFolder + "/stream" + std::to_string(i) + ".ogg"; }

// The files: 8 stereo streams of 11 s, a whole mono sound of 1 s, and the
// first-play sound of 262,000 mono samples (under 0x7ffff bytes: decoded whole).
bool Setup() {
  char folder[] = "/tmp/corvane-audio-bench-XXXXXX";
  if (!mkdtemp(folder)) return false;
  g_sFolder = folder;
  for (int i = 0; i < kStreams; ++i)
    if (!WriteSine("stream" + std::to_string(i) + ".ogg", 200.0f + 50.0f * i, kRate * 11, 2)) return false;
  return WriteSine("voice.ogg", 660.0f, kRate, 1) && WriteSine("first.ogg", 440.0f, 262000, 1);
}

void Teardown() {
  if (!g_sFolder.empty()) {
    [[maybe_unused]] const int removed = std::system(("rm -rf '" + g_sFolder + "'").c_str());
  }
}

// The device layer on a loopback device, with 63 voices started: 8 streams
// and 55 voices of one whole sound, looping.
struct Playing {
  ALCdevice* device = nullptr;
  std::unique_ptr<PAudio::Audio> audio;
  PAudio::DeviceAL* layer = nullptr;
  std::vector<std::unique_ptr<PAudio::Sound>> sounds;
  bool ok = false;

  Playing() {
    device = alcLoopbackOpenDeviceSOFT(nullptr);
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, kRate, ALC_HRTF_SOFT, ALC_FALSE, 0};
    ALCcontext* context = device ? alcCreateContext(device, attributes) : nullptr;
    if (!context) return;
    layer = new PAudio::DeviceAL(device, context);
    audio = std::make_unique<PAudio::Audio>(layer, 0x8000000, kVoices, false);
    ok = audio->IsOpen();
    for (int i = 0; i < kStreams && ok; ++i) {
      sounds.push_back(std::make_unique<PAudio::Sound>(StreamName(i)));
      ok = layer->CreateVoice(sounds.back().get()) != -1;
    }
    sounds.push_back(std::make_unique<PAudio::Sound>(g_sFolder + "/voice.ogg"));
    for (int i = kStreams; i < kVoices && ok; ++i) {
      const int32_t voice = layer->CreateVoice(sounds.back().get());
      layer->SetLooping(voice, true);
      ok = voice != -1;
    }
  }
  ~Playing() {
    sounds.clear();  // each leaves the device with its stream and buffer
    audio.reset();
  }
  // False, with the benchmark skipped, when the device or a voice did not start.
  bool Started(benchmark::State& state) const {
    if (!ok) state.SkipWithError("the loopback device or the voices did not start");
    return ok;
  }
  void Render(std::vector<float>& block) {
    alcRenderSamplesSOFT(device, block.data(), static_cast<ALCsizei>(block.size() / 2));
  }
};

// Decodes blocks of 64 KiB from the start of the file with plain ov_read.
void DecodeBlocks(const std::string& path, int blocks, std::vector<char>& scratch) {
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return;
  int section = 0;
  for (int b = 0; b < blocks; ++b) {
    uint32_t got = 0;
    while (got < kBlock) {
      const long n = ov_read(&vf, scratch.data() + got, static_cast<int>(kBlock - got), 0, 2, 1, &section);
      if (n <= 0) break;
      got += static_cast<uint32_t>(n);
    }
  }
  ov_clear(&vf);
}

void BM_AudioThreadPass(benchmark::State& state) {
  const double audioSeconds = 5.5;
  // Blocks each stream has played through, each refilled by one pass.
  const int refills = static_cast<int>(audioSeconds * kStreamBytesPerSecond / kBlock);
  std::vector<float> block(kRate / 100 * 2);
  std::vector<char> scratch(kBlock);
  double pass = 0.0, plain = 0.0;
  for (auto _ : state) {
    Playing playing;
    if (!playing.Started(state)) return;
    for (int i = 0; i < static_cast<int>(audioSeconds * 100); ++i) {
      playing.Render(block);
      const double start = ThreadSeconds();
      playing.layer->UpdateStreams();
      pass += ThreadSeconds() - start;
    }
    const double start = ThreadSeconds();
    for (int i = 0; i < kStreams; ++i) DecodeBlocks(StreamName(i), refills, scratch);
    plain += ThreadSeconds() - start;
  }
  CorvaneBench::ForScale(state, "refills_per_stream", refills);
  CorvaneBench::AtMost(state, "pass_vs_ov_read", pass / plain, 1.3);
}
BENCHMARK(BM_AudioThreadPass)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoopbackRender(benchmark::State& state) {
  const double audioSeconds = 10.0;
  std::vector<float> block(kRate / 100 * 2);
  double cpu = 0.0, audio = 0.0;
  for (auto _ : state) {
    Playing playing;
    if (!playing.Started(state)) return;
    const double start = ProcessCpuSeconds();
    for (int i = 0; i < static_cast<int>(audioSeconds * 100); ++i) {
      playing.Render(block);
      playing.layer->UpdateStreams();
    }
    cpu += ProcessCpuSeconds() - start;
    audio += audioSeconds;
  }
  CorvaneBench::AtMost(state, "cpu_s_per_audio_s", cpu / audio, 0.1);
}
BENCHMARK(BM_LoopbackRender)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstPlayStall(benchmark::State& state) {
  Playing playing;
  if (!playing.Started(state)) return;
  const std::string path = g_sFolder + "/first.ogg";
  // One voice is kept free for the play.
  playing.layer->StopVoice(kVoices - 1);
  double first = 0.0, plain = 0.0;
  int round = 0;
  for (auto _ : state) {
    // The two sides take turns going first.
    for (int side = 0; side < 2; ++side) {
      if ((side + round) % 2 == 0) {
        auto sound = std::make_unique<PAudio::Sound>(path);
        const double start = ThreadSeconds();
        const int32_t voice = playing.layer->CreateVoice(sound.get());
        first += ThreadSeconds() - start;
        if (voice == -1 || sound->IsStreamed()) {
          state.SkipWithError("the sound did not play whole");
          return;
        }
        playing.layer->StopVoice(voice);
        // Its buffer leaves the device with it.
      } else {
        const double start = ThreadSeconds();
        OggVorbis_File vf;
        if (ov_fopen(path.c_str(), &vf) != 0) {
          state.SkipWithError("the file did not open");
          return;
        }
        const size_t bytes = static_cast<size_t>(ov_pcm_total(&vf, -1)) * 2;
        std::vector<char> pcm(bytes);
        int section = 0;
        for (size_t got = 0; got < bytes;) {
          const long n = ov_read(&vf, pcm.data() + got, static_cast<int>(bytes - got), 0, 2, 1, &section);
          if (n <= 0) break;
          got += static_cast<size_t>(n);
        }
        ov_clear(&vf);
        plain += ThreadSeconds() - start;
        benchmark::DoNotOptimize(pcm.data());
      }
    }
    ++round;
  }
  CorvaneBench::AtMost(state, "first_play_vs_decode", first / plain, 1.2);
}
BENCHMARK(BM_FirstPlayStall)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!Setup()) {
    std::fprintf(stderr, "the benchmark's sound files could not be written\n");
    Teardown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Teardown();
  return 0;
}
