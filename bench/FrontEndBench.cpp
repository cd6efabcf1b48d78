// Front-end benchmarks, each a ratio in the same run, both sides in CPU time.
//
// Video: a 640x360 MJPEG file of 100 frames with 22,050 Hz sound, written
// with libav. The player's Update on a clock that moves one frame a call
// (so every call shows a new frame, and feeds the sound while the ring has
// room) against a plain libav decode of the same frames with a libswscale
// conversion to BGRA, and as many sound samples as the player fed decoded
// and resampled to 16-bit with libswresample (the player's Update feeds the
// sound too); the player's side is the CPU time of the thread that calls
// Update and of the player's decoder thread. "update_vs_decode" (goal <= 1.2).
//
// With the test host the menus' frames follow (FrontEndMenuBench.cpp):
// "intro_worst_vs_menu" (goal <= 2) and "menu_vs_batch" (goal <= 1.5).
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include "BenchGoals.h"
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/video/AviWriter.h"
#include "platform/video/VideoPlayer.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 360, kFrames = 100;
std::string g_sVideo;

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool WriteVideo() {
  char folder[] = "/tmp/corvane-frontend-bench-XXXXXX";
  if (!mkdtemp(folder)) return false;
  g_sVideo = std::string(folder) + "/intro.avi";
  Platform::AviSpec spec;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.frames = kFrames;
  spec.audioRate = 22050;
  // Moving gradients with a block pattern: pictures with detail to decode.
  return Platform::WriteAvi(
      g_sVideo, spec,
      [](uint32_t frame, uint8_t* bgra) {
        for (uint32_t y = 0; y < kHeight; ++y)
          for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = bgra + (static_cast<size_t>(y) * kWidth + x) * 4;
            p[0] = static_cast<uint8_t>(x + frame * 3);
            p[1] = static_cast<uint8_t>(y * 2 - frame);
            p[2] = static_cast<uint8_t>(((x / 16 + y / 16 + frame / 5) & 1) ? 220 : 30);
            p[3] = 255;
          }
      },
      [](int64_t first, int16_t* samples, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
          samples[i] = static_cast<int16_t>(9000 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(first + i) / 22050));
      });
}

AVCodecContext* OpenDecoder(AVFormatContext* format, int stream) {
  if (stream < 0) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
  decoder->thread_count = 1;
  if (avcodec_open2(decoder, codec, nullptr) < 0) avcodec_free_context(&decoder);
  return decoder;
}

// The plain decode: every frame of the first video stream to BGRA, and the
// first soundFrames samples of the first audio stream to 16-bit samples.
double PlainDecode(std::vector<uint8_t>& pixels, int64_t soundFrames) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, g_sVideo.c_str(), nullptr, nullptr) < 0) return 0.0;
  avformat_find_stream_info(format, nullptr);
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audioStream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVCodecContext* decoder = OpenDecoder(format, stream);
  AVCodecContext* audio = OpenDecoder(format, audioStream);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  std::vector<int16_t> samples;
  uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(kWidth * 4), 0, 0, 0};
  const double start = ThreadSeconds();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0) {
      while (avcodec_receive_frame(decoder, frame) == 0) {
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      kWidth, kHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
      }
    } else if (audio && packet->stream_index == audioStream && soundFrames > 0 &&
               avcodec_send_packet(audio, packet) >= 0) {
      while (avcodec_receive_frame(audio, frame) == 0) {
        if (!resampler) {
          swr_alloc_set_opts2(&resampler, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
          if (swr_init(resampler) < 0) break;
        }
        const int room = swr_get_out_samples(resampler, frame->nb_samples);
        samples.resize(static_cast<size_t>(std::max(room, 0)) * frame->ch_layout.nb_channels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
        soundFrames -= swr_convert(resampler, out, room, const_cast<const uint8_t**>(frame->extended_data),
                                   frame->nb_samples);
      }
    }
    av_packet_unref(packet);
  }
  const double seconds = ThreadSeconds() - start;
  benchmark::DoNotOptimize(samples.data());
  swr_free(&resampler);
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avcodec_free_context(&audio);
  avformat_close_input(&format);
  return seconds;
}

void BM_VideoUpdate(benchmark::State& state) {
  // The sound goes to a loopback device that is never rendered: the ring
  // fills and later updates only look at it, as when the device plays slower.
  ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, 44100, 0};
  ALCcontext* context = device ? alcCreateContext(device, attributes) : nullptr;
  if (!context) {
    state.SkipWithError("no loopback device");
    if (device) alcCloseDevice(device);
    return;
  }
  alcMakeContextCurrent(context);
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  double subject = 0.0, reference = 0.0;
  uint64_t shown = 0;
  for (auto _ : state) {
    Platform::VideoPlayer player;
    int64_t nowUs = 0;
    player.SetClock([&nowUs] { return nowUs; });
    if (!player.Open(g_sVideo)) {
      state.SkipWithError("the video does not open");
      break;
    }
    const int64_t frameUs = player.GetLengthUs() / player.GetFrameCount();
    const double start = ThreadSeconds();
    for (uint32_t i = 0; i < kFrames; ++i) {
      nowUs = i * frameUs + frameUs / 2;
      player.Update(pixels.data());
    }
    // Every frame is decoded by now: the decoder's whole time counts.
    subject += ThreadSeconds() - start + static_cast<double>(player.GetDecoderCpuUs()) * 1e-6;
    shown += kFrames;
    // The sound the player fed, in samples of its blocks (mono here).
    const int64_t soundFrames = int64_t(player.GetBlocksWritten()) * (Platform::VideoPlayer::AUDIO_BLOCK_BYTES / 2);
    benchmark::DoNotOptimize(pixels[pixels.size() / 2]);
    reference += PlainDecode(pixels, soundFrames);
    benchmark::DoNotOptimize(pixels[pixels.size() / 3]);
  }
  CorvaneBench::AtMost(state, "update_vs_decode", reference > 0 ? subject / reference : 0, 1.2);
  CorvaneBench::ForScale(state, "ms_per_frame", shown ? subject * 1000.0 / static_cast<double>(shown) : 0);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}
BENCHMARK(BM_VideoUpdate)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

#ifdef FRONTEND_BENCH_DATA_DIR
bool RunFrontEndMenuBenchmarks();
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const bool written = WriteVideo();
  bool ran = written;
  if (written) {
#ifdef FRONTEND_BENCH_DATA_DIR
    // Every benchmark runs once the program's main screen is up.
    ran = RunFrontEndMenuBenchmarks();
#else
    benchmark::RunSpecifiedBenchmarks();
#endif
  } else {
    std::fprintf(stderr, "the benchmark's video could not be written\n");
  }
  benchmark::Shutdown();
  if (!g_sVideo.empty()) {
    std::remove(g_sVideo.c_str());
    rmdir(g_sVideo.substr(0, g_sVideo.rfind('/')).c_str());
  }
  return ran ? 0 : 1;
}
