/*
 * Computes small pictures in memory and writes them as PNG, TGA, JPEG and DDS files. The
 * generators return tightly packed texels with rows from the top; an encoder turns these into a
 * byte vector, which WriteBytes puts on disk in one go. WriteDemoTextures pairs generators with
 * encoders and takes the JPEG and DXT1 data from the engine's own classes. WriteBytes, WritePng
 * and WriteTga also serve other demo writers and make no folders, so the caller must do that
 * first.
 */
#include "tools/makedemo/DemoTextures.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/render/Image.h"
#include "engine/render/ImageLoaderJPEG.h"
#include "engine/render/TextureImage.h"

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "makedemo: cannot write %s\n", path.c_str());
    return false;
  }
  // fwrite may only fill the stream's buffer, so a full disk can show up first in fclose; both
  // results count, and the file is closed even after a short write.
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

namespace {

// Low byte first, whatever the machine's own order: 124 becomes 7C 00 00 00. It overwrites in
// place, so v must already reach at + 4 bytes.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) v[at + k] = uint8_t(value >> (8 * k));
}

// A soft diagonal gradient with a few rings: channels R, G, B (A).
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, uint32_t channels) {
  std::vector<uint8_t> texels(size_t(w) * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* t = &texels[(size_t(y) * w + x) * channels];
      // Converted to int before subtracting, as the unsigned difference would wrap left of and
      // above the middle.
      const int dx = int(x) - int(w / 2), dy = int(y) - int(h / 2);
      // The ramp reaches exactly 255 in the last column; w and h must be at least 2, since w - 1
      // and h - 1 are divisors.
      t[0] = uint8_t(x * 255 / (w - 1));
      t[1] = uint8_t(y * 255 / (h - 1));
      t[2] = uint8_t(((dx * dx + dy * dy) / 16) % 2 ? 200 : 60);
      // At 32 x 32 the far corner gets 255 - 62 * 2 = 131. The sum x + y must stay at or below
      // 127, or the value wraps.
      if (channels == 4) t[3] = uint8_t(255 - (x + y) * 2);
    }
  return texels;
}

// A white puff for particles: alpha falls from the centre to 0 at the edge.
std::vector<uint8_t> Puff(uint32_t side) {
  std::vector<uint8_t> texels(size_t(side) * side * 4, 255);
  const float centre = 0.5f * float(side - 1);
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const float dx = (float(x) - centre) / centre, dy = (float(y) - centre) / centre;
      // Corners lie 1.41 from the centre, so the max holds them at 0. At side 64 no texel sits on
      // the centre (31.5), and the highest alpha is 243.
      const float falloff = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
      texels[(size_t(y) * side + x) * 4 + 3] = uint8_t(255.0f * falloff * falloff);
    }
  return texels;
}

}  // namespace

bool WritePng(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& texels, uint32_t channels) {
  if ((channels != 3 && channels != 4) || texels.size() < size_t(w) * h * channels) return false;
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, so a failure in a later call lands
  // here and frees both structures. info is tested first, as png_jmpbuf needs a valid png.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(texels.data() + size_t(y) * w * channels));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The disk is touched only after encoding has succeeded, so an encoding error leaves an existing
  // file as it was.
  return WriteBytes(path, out);
}

// Type 10 (true colour, run-length), 32 bits, origin at the bottom.
bool WriteTga(const std::string& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out(18, 0);
  out[2] = 10;
  out[12] = uint8_t(w), out[13] = uint8_t(w >> 8), out[14] = uint8_t(h), out[15] = uint8_t(h >> 8);
  out[16] = 32;
  out[17] = 8;  // 8 alpha bits, bottom origin
  for (uint32_t row = 0; row < h; ++row) {
    // The file begins with the bottom row, so the input's last row goes out first.
    const uint8_t* line = &rgba[size_t(h - 1 - row) * w * 4];
    for (uint32_t x = 0; x < w;) {
      // A packet covers 1 to 128 equal texels of one row, because the count less one goes into the
      // seven bits below 0x80. A row of 32 equal texels becomes 0x9F and one texel; a lone texel
      // is a run of 1.
      uint32_t run = 1;
      while (x + run < w && run < 128 && std::memcmp(line + x * 4, line + (x + run) * 4, 4) == 0) ++run;
      const uint8_t* t = line + x * 4;
      out.push_back(uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), {t[2], t[1], t[0], t[3]});
      x += run;
    }
  }
  return WriteBytes(path, out);
}

namespace {

std::vector<uint8_t> DdsHeader(uint32_t w, uint32_t h, uint32_t mips, const char* fourCC, uint32_t dxgi) {
  std::vector<uint8_t> out(128, 0);
  std::memcpy(out.data(), "DDS ", 4);
  // The 128 bytes less the four of the magic word. Fields not set below stay 0.
  Put32(out, 4, 124);
  Put32(out, 8, 0x1007 | 0x20000);
  Put32(out, 12, h);
  Put32(out, 16, w);
  Put32(out, 28, mips);
  Put32(out, 76, 32);
  Put32(out, 80, 4);
  std::memcpy(out.data() + 84, fourCC, 4);
  Put32(out, 108, 0x1000 | (mips > 1 ? 0x400008 : 0));
  // dxgi is stored only in this 20-byte extension, so with another code, such as "DXT1", the
  // argument has no effect.
  if (std::strcmp(fourCC, "DX10") == 0) {
    std::vector<uint8_t> ext(20, 0);
    Put32(ext, 0, dxgi);
    Put32(ext, 4, 3);
    Put32(ext, 12, 1);
    out.insert(out.end(), ext.begin(), ext.end());
  }
  return out;
}

bool WriteDds(const std::string& path, Corvane::TextureImage& image, const char* fourCC, uint32_t dxgi) {
  std::vector<uint8_t> out = DdsHeader(image.GetWidth(), image.GetHeight(), image.GetMipCount(), fourCC, dxgi);
  out.insert(out.end(), image.GetData(), image.GetData() + image.GetDataSize());
  return WriteBytes(path, out);
}

// A height-map picture: a round hill 6 high in the blue byte, green grass and
// brown rock in red and green for whoever looks at it.
std::vector<uint8_t> HillPicture(uint32_t side) {
  std::vector<uint8_t> rgb(size_t(side) * side * 3);
  const float centre = float(side - 1) / 2.0f;
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      const float dx = float(x) - centre, dy = float(y) - centre;
      // For side 33 the middle is 6 high, giving red 180, green 110, blue 6; five texels out it is
      // 3.64, so blue is 4.
      const float height = 6.0f * std::exp(-(dx * dx + dy * dy) / 50.0f);
      uint8_t* texel = &rgb[(size_t(y) * side + x) * 3];
      texel[0] = uint8_t(60 + 20 * height);
      texel[1] = uint8_t(140 - 5 * height);
      texel[2] = uint8_t(std::lround(height));
    }
  }
  return rgb;
}

// A decal image: a splash of colour round the centre with ragged edges and a
// few drops, alpha 0 outside it, so only the mark shows where it is projected.
std::vector<uint8_t> Splash(uint32_t side, const uint8_t colour[3], float inner, uint32_t seed) {
  std::vector<uint8_t> texels(size_t(side) * side * 4, 0);
  const float centre = 0.5f * float(side - 1);
  // Whole multiples of the angle close the outline where atan2 jumps from pi to -pi. The radius
  // stays between 0.43 and 0.81.
  auto wobble = [&](float angle) {
    return 0.62f + 0.12f * std::sin(angle * 5.0f + float(seed)) + 0.07f * std::sin(angle * 11.0f + 2.0f * float(seed));
  };
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const float dx = (float(x) - centre) / centre, dy = (float(y) - centre) / centre;
      const float r = std::sqrt(dx * dx + dy * dy);
      const float edge = wobble(std::atan2(dy, dx));
      // The edge fades out over 1/12 = 0.083, and the drops reach 0.89, so the picture's border
      // stays transparent.
      float a = r < edge ? 1.0f : std::max(0.0f, 1.0f - (r - edge) * 12.0f);
      // Drops thrown out from the middle.
      for (uint32_t d = 0; d < 5; ++d) {
        const float angle = float(d) * 1.3f + float(seed);
        const float px = std::cos(angle) * 0.8f, py = std::sin(angle) * 0.8f;
        const float q = std::sqrt((dx - px) * (dx - px) + (dy - py) * (dy - py));
        if (q < 0.09f) a = 1.0f;
      }
      uint8_t* t = &texels[(size_t(y) * side + x) * 4];
      const float shade = inner + (1.0f - inner) * std::min(1.0f, r / edge);
      for (int c = 0; c < 3; ++c) t[c] = uint8_t(std::min(255.0f, float(colour[c]) * shade));
      t[3] = uint8_t(255.0f * std::clamp(a, 0.0f, 1.0f));
    }
  return texels;
}

}  // namespace

bool WriteDemoTextures(const std::string& folder) {
  using namespace Corvane;
  const std::string dir = folder + "/textures/";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // Each later step stands before "&& ok", so one failure does not keep the remaining files from
  // being tried.
  bool ok = WritePng(dir + "gradient.png", 64, 64, Picture(64, 64, 3));
  ok = WriteTga(dir + "checker.tga", 32, 32, Picture(32, 32, 4)) && ok;
  ok = WriteTga(dir + "puff.tga", 64, 64, Puff(64)) && ok;
  const uint8_t blood[3] = {150, 8, 6}, scorch[3] = {40, 34, 30};
  ok = WritePng(dir + "decal_blood.png", 64, 64, Splash(64, blood, 0.8f, 1), 4) && ok;
  ok = WritePng(dir + "decal_scorch.png", 64, 64, Splash(64, scorch, 0.4f, 4), 4) && ok;

  Image photo;
  photo.Allocate(64, 64, 3);
  const std::vector<uint8_t> photoTexels = Picture(64, 64, 3);
  // The copy is as long as Picture's result, so Allocate must be given the same width, height and
  // channels.
  std::memcpy(photo.GetData(), photoTexels.data(), photoTexels.size());
  std::string jpeg;
  ok = ImageLoaderJPEG::Encode(&photo, 75, jpeg) &&
       WriteBytes(dir + "photo.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end())) && ok;

  // DXT1 with its full chain, encoded by the engine's own compressor.
  TextureImage stone;
  stone.Load2D(&photo, TF_DXT1, 0);
  ok = stone.GetData() && WriteDds(dir + "stone.dds", stone, "DXT1", 0) && ok;

  Image panelSource;
  panelSource.Allocate(32, 32, 4);
  const std::vector<uint8_t> panelTexels = Picture(32, 32, 4);
  std::memcpy(panelSource.GetData(), panelTexels.data(), panelTexels.size());
  TextureImage panel;
  panel.Load2D(&panelSource, TF_KEEP, 1);
  ok = panel.GetData() && WriteDds(dir + "panel.dds", panel, "DX10", 28) && ok;
  ok = WritePng(dir + "hill.png", 33, 33, HillPicture(33)) && ok;
  if (!ok) std::fprintf(stderr, "makedemo: the demo textures could not all be written\n");
  return ok;
}
