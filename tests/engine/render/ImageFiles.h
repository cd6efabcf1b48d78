// Small image files made in memory for the loader tests, the fuzz seeds and
// the benchmarks: PNG through libpng's writer, TGA and DDS byte by byte, and
// the tests' file access over a map of names to bytes.
#pragma once
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/MemoryFileAccess.h"

namespace CorvaneTest {

using MemoryFiles = Corvane::Test::MemoryFileAccess;

// rows: packed rows as libpng expects them for the colour type and depth.
inline std::vector<uint8_t> MakePng(uint32_t width, uint32_t height, int colorType, int bitDepth,
                                    const std::vector<uint8_t>& rows, const std::vector<png_color>& palette = {}) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then returns non-zero: the
  // writer is freed and the caller gets an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // libpng hands over the file in pieces; the callback appends each to out, so there is nothing to
  // flush.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  png_write_info(png, info);
  // Rows carry no stride of their own: it is the byte count divided by the height, which must not
  // be 0. Two rows of 2-bit grey in 2 bytes give a stride of 1.
  const size_t stride = rows.size() / height;
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rows.data() + y * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline std::vector<uint8_t> MakeTga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor,
                                    const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& map = {},
                                    uint8_t mapEntryBits = 24) {
  // The 18-byte header is followed by the colour map, then the pixels. Pixels go in as given,
  // already run-length coded where the type asks for it, and their size is not checked, so tests
  // can write files that are too short.
  std::vector<uint8_t> out(18, 0);
  if (!map.empty()) {
    out[1] = 1;
    // Six map bytes at 24 bits per entry make 2 entries.
    const uint16_t entries = uint16_t(map.size() / (mapEntryBits / 8));
    out[5] = uint8_t(entries), out[6] = uint8_t(entries >> 8);
    out[7] = mapEntryBits;
  }
  out[2] = type;
  out[12] = uint8_t(width), out[13] = uint8_t(width >> 8);
  out[14] = uint8_t(height), out[15] = uint8_t(height >> 8);
  out[16] = depth;
  out[17] = descriptor;
  out.insert(out.end(), map.begin(), map.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// Writes little-endian over four existing bytes; the vector does not grow, so at + 4 must lie
// within it.
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) v[at + k] = uint8_t(value >> (8 * k));
}

// fourCC "DXT1", "DXT5", "DX10" (with dxgi) or "" for 24-bit RGB.
inline std::vector<uint8_t> MakeDds(uint32_t width, uint32_t height, uint32_t depth, uint32_t mips, const char* fourCC,
                                    uint32_t dxgi, uint32_t caps2, const std::vector<uint8_t>& data) {
  // Four bytes of magic and a header of 124, the size written at byte 4.
  std::vector<uint8_t> out(128, 0);
  std::memcpy(out.data(), "DDS ", 4);
  Put32(out, 4, 124);
  Put32(out, 8, 0x1007 | 0x20000 | (depth > 1 ? 0x800000 : 0));
  Put32(out, 12, height);
  Put32(out, 16, width);
  Put32(out, 24, depth);
  Put32(out, 28, mips);
  Put32(out, 76, 32);
  if (fourCC[0]) {
    Put32(out, 80, 4);
    // Copies exactly four characters, without the terminator.
    std::memcpy(out.data() + 84, fourCC, 4);
  } else {
    Put32(out, 80, 0x40);
    Put32(out, 88, 24);
    // Red has the highest byte of the little-endian texel, so the file stores blue, green, red.
    Put32(out, 92, 0x00FF0000);
    Put32(out, 96, 0x0000FF00);
    Put32(out, 100, 0x000000FF);
  }
  Put32(out, 108, 0x1000);
  Put32(out, 112, caps2);
  if (std::strcmp(fourCC, "DX10") == 0) {
    // The extension of 20 bytes sits between header and data, which moves the first texel from
    // byte 128 to 148.
    std::vector<uint8_t> ext(20, 0);
    Put32(ext, 0, dxgi);
    Put32(ext, 4, 3);
    out.insert(out.end(), ext.begin(), ext.end());
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace CorvaneTest
