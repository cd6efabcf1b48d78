// Picture decoding and block compression: the engine's PNG and JPEG loaders
// against the bare libpng and libjpeg decode of the same files (goal: the
// bare time over ours at 0.9 or more), and the engine's DXT1 encoder against
// libsquish's range-fit encoder on the same picture (MPix/s and PSNR of each).
// Runs of the two sides alternate and are timed by the thread's CPU clock (the
// machine is shared); a ratio is the median of the iterations' ratios.
// Each decode runs twice: the bare side reusing one buffer, and writing into a
// new one per decode as the engine does (its loaded pictures are kept); the
// latter is the like-for-like ratio.
#include <benchmark/benchmark.h>
#include <png.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Log.h"
#include "engine/render/Image.h"
#include "engine/render/ImageLoaderJPEG.h"
#include "engine/render/ImageLoaderPNG.h"
#include "engine/render/PixelConversion.h"
#include "engine/render/ImageFiles.h"

namespace {

using namespace Corvane;
using CorvaneBench::Median;
using CorvaneBench::ThreadCpuMs;

constexpr uint32_t SIDE = 512;

// Smooth colour fields with fine detail, like a photograph.
std::vector<uint8_t> Photo(uint32_t channels) {
  std::vector<uint8_t> texels(size_t(SIDE) * SIDE * channels);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < SIDE; ++y)
    for (uint32_t x = 0; x < SIDE; ++x) {
      noise = noise * 1664525u + 1013904223u;
      uint8_t* t = &texels[(size_t(y) * SIDE + x) * channels];
      const int n = int(noise >> 28) - 8;
      t[0] = uint8_t(std::clamp(int(128 + 100 * std::sin(x * 0.02) + n), 0, 255));
      t[1] = uint8_t(std::clamp(int(128 + 90 * std::cos(y * 0.03) + n), 0, 255));
      t[2] = uint8_t(std::clamp(int((x + y) / 4) + n, 0, 255));
      if (channels == 4) t[3] = 255;
    }
  return texels;
}

struct Files {
  std::vector<uint8_t> png;
  std::string jpeg;
  Files() {
    SetLogThreshold(LOG_FATAL_ERROR + 1);
    png = CorvaneTest::MakePng(SIDE, SIDE, PNG_COLOR_TYPE_RGB, 8, Photo(3));
    Image picture;
    picture.Allocate(SIDE, SIDE, 3);
    const std::vector<uint8_t> texels = Photo(3);
    std::memcpy(picture.GetData(), texels.data(), texels.size());
    ImageLoaderJPEG::Encode(&picture, 90, jpeg);
  }
};

const Files& GetFiles() {
  static Files files;
  return files;
}

bool BarePng(const std::vector<uint8_t>& file, std::vector<uint8_t>& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_RGB;
  out.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.data(), 0, nullptr) != 0;
}

bool BareJpeg(const std::string& file, std::vector<uint8_t>& out) {
  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(file.data()), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.resize(size_t(info.output_width) * info.output_height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.data() + size_t(info.output_scanline) * info.output_width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Our decode and the bare one alternate; the counter is the bare time over
// ours. Ours makes a new picture per decode (a loaded picture is kept); with
// state.range(0) 1 the bare decode also writes into a new buffer each time,
// with 0 it reuses one.
template <class Ours, class Bare>
void DecodeVsBare(benchmark::State& state, Ours ours, Bare bare) {
  const bool freshBuffer = state.range(0) != 0;
  std::vector<uint8_t> bareOut;
  std::vector<double> ratios;
  for (auto _ : state) {
    if (freshBuffer) std::vector<uint8_t>().swap(bareOut);
    double start = ThreadCpuMs();
    Image* image = ours();
    const double oursMs = ThreadCpuMs() - start;
    if (!image) {
      state.SkipWithError("our decode failed");
      return;
    }
    image->Delete();
    start = ThreadCpuMs();
    bare(bareOut);
    const double bareMs = ThreadCpuMs() - start;
    if (oursMs > 0.0) ratios.push_back(bareMs / oursMs);
  }
  CorvaneBench::AtLeast(state, "bare_over_ours", Median(ratios), 0.9);
}

void BM_PngDecodeVsLibpng(benchmark::State& state) {
  const Files& files = GetFiles();
  ImageLoaderPNG loader;
  DecodeVsBare(
      state, [&] { return loader.Load(files.png.data(), files.png.size()); },
      [&](std::vector<uint8_t>& out) { BarePng(files.png, out); });
}

void BM_JpegDecodeVsLibjpeg(benchmark::State& state) {
  const Files& files = GetFiles();
  ImageLoaderJPEG loader;
  DecodeVsBare(
      state, [&] { return loader.Load(reinterpret_cast<const uint8_t*>(files.jpeg.data()), files.jpeg.size()); },
      [&](std::vector<uint8_t>& out) { BareJpeg(files.jpeg, out); });
}

// PSNR over R, G and B of a decoded B, G, R, A picture against the R, G, B, A source.
double Psnr(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& decodedBgra, bool decodedIsRgba) {
  double squared = 0.0;
  const size_t count = rgba.size() / 4;
  for (size_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) {
      const int decoded = decodedBgra[i * 4 + (decodedIsRgba ? c : 2 - c)];
      const double d = double(rgba[i * 4 + c]) - decoded;
      squared += d * d;
    }
  const double mse = squared / double(count * 3);
  return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

void BM_Dxt1EncodeVsSquish(benchmark::State& state) {
  const std::vector<uint8_t> rgba = Photo(4);
  const size_t blocks = size_t(SIDE / 4) * (SIDE / 4);
  std::vector<uint8_t> ours(blocks * 8), theirs(blocks * 8);
  double oursMs = 0.0, theirsMs = 0.0;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    ReformatBuffer(TF_RGBA, TF_DXT1, SIDE, SIDE, rgba.data(), ours.data());
    oursMs += ThreadCpuMs() - start;
    start = ThreadCpuMs();
    squish::CompressImage(rgba.data(), SIDE, SIDE, theirs.data(), squish::kDxt1 | squish::kColourRangeFit);
    theirsMs += ThreadCpuMs() - start;
  }
  const double pixels = double(SIDE) * SIDE * double(state.iterations());
  CorvaneBench::ForScale(state, "ours_mpix_s", pixels / (oursMs * 1000.0));
  CorvaneBench::ForScale(state, "squish_mpix_s", pixels / (theirsMs * 1000.0));
  // Quality of both on the same picture.
  std::vector<uint8_t> decoded(rgba.size());
  for (uint32_t by = 0; by < SIDE / 4; ++by)
    for (uint32_t bx = 0; bx < SIDE / 4; ++bx) {
      uint8_t texels[64];
      DecompressBlockDXT1(&ours[(size_t(by) * (SIDE / 4) + bx) * 8], texels);
      for (int i = 0; i < 16; ++i)
        std::memcpy(&decoded[((size_t(by) * 4 + i / 4) * SIDE + bx * 4 + i % 4) * 4], texels + i * 4, 4);
    }
  const double oursPsnr = Psnr(rgba, decoded, false);
  squish::DecompressImage(decoded.data(), SIDE, SIDE, theirs.data(), squish::kDxt1);
  const double squishPsnr = Psnr(rgba, decoded, true);
  CorvaneBench::ForScale(state, "squish_psnr_db", squishPsnr, " dB");
  // Our encoder's picture is within 1 dB of libsquish's.
  CorvaneBench::AtLeast(state, "ours_psnr_db", oursPsnr, squishPsnr - 1.0, " dB");
}

BENCHMARK(BM_PngDecodeVsLibpng)->ArgName("bare_fresh_buffer")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_JpegDecodeVsLibjpeg)->ArgName("bare_fresh_buffer")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Dxt1EncodeVsSquish)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
