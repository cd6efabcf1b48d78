/*
 * Turns one image level from one pixel format into another. ReformatBuffer copies equal formats as
 * they are and otherwise looks up a converter by source and target format: a byte shuffle, or an
 * encoder that cuts the level into 4x4 blocks. The DXT5 encoder writes eight bytes of alpha and
 * then shares the colour encoder with DXT1. Nothing is kept between calls, and the caller supplies
 * a target large enough for GetLevelSize of the new format.
 */
#include "engine/render/PixelConversion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/foundation/Log.h"
#include "platform/d3d9/BlockDecode.h"

namespace Corvane {

uint32_t GetChannelCount(uint32_t format) { return (format == TF_RGB || format == TF_DXT1) ? 3 : 4; }

uint32_t GetBytesPerChannel(uint32_t format) { return IsCompressedFormat(format) ? 0 : 1; }

// Sides are rounded up to whole blocks: 5x5 texels take 2x2 blocks, so 32 bytes in DXT1 and 64 in
// the other two. A 1x1 level still counts one full block.
size_t GetLevelSize(uint32_t width, uint32_t height, uint32_t format) {
  if (IsCompressedFormat(format)) {
    const size_t blocks = size_t((width + 3) / 4) * ((height + 3) / 4);
    return blocks * (format == TF_DXT1 ? 8 : 16);
  }
  return size_t(width) * height * GetChannelCount(format);
}

namespace {

using Converter = bool (*)(uint32_t from, uint32_t to, uint32_t width, uint32_t height, const uint8_t* source,
                           uint8_t* target);

// Byte of the source texel that feeds R, G, B and A (-1: alpha 255).
struct ChannelMap {
  int r, g, b, a;
};

ChannelMap SourceChannels(uint32_t format) {
  switch (format) {
    case TF_RGB:
      return {0, 1, 2, -1};
    case TF_BGRA:
      return {2, 1, 0, 3};
    default:
      return {0, 1, 2, 3};
  }
}

// A source without alpha gives 255, and a target without alpha drops it. Any format other than
// TF_RGB and TF_BGRA is taken as R, G, B, A on both sides.
bool ConvertChannels(uint32_t from, uint32_t to, uint32_t width, uint32_t height, const uint8_t* source,
                     uint8_t* target) {
  const ChannelMap in = SourceChannels(from);
  const uint32_t inSize = GetChannelCount(from);
  const uint32_t outSize = GetChannelCount(to);
  const size_t count = size_t(width) * height;
  for (size_t i = 0; i < count; ++i, source += inSize, target += outSize) {
    const uint8_t r = source[in.r], g = source[in.g], b = source[in.b];
    const uint8_t a = in.a < 0 ? 255 : source[in.a];
    switch (to) {
      case TF_RGB:
        target[0] = r, target[1] = g, target[2] = b;
        break;
      case TF_BGRA:
        target[0] = b, target[1] = g, target[2] = r, target[3] = a;
        break;
      default:
        target[0] = r, target[1] = g, target[2] = b, target[3] = a;
        break;
    }
  }
  return true;
}

bool Compress(uint32_t from, uint32_t to, uint32_t width, uint32_t height, const uint8_t* source, uint8_t* target) {
  // One short side is enough: an 8x2 level is skipped too. It counts as success, so a caller
  // working through a chain of levels does not stop here.
  if (width < 4 || height < 4) return true;  // the smallest levels are never uploaded
  std::vector<uint8_t> bgra;
  if (from != TF_BGRA) {
    try {
      bgra.resize(size_t(width) * height * 4);
    } catch (const std::bad_alloc&) {
      return false;
    }
    // The block encoders read B, G, R, A, so other layouts go through a temporary copy, which must
    // outlive the loop below.
    ConvertChannels(from, TF_BGRA, width, height, source, bgra.data());
    source = bgra.data();
  }
  const uint32_t blockBytes = to == TF_DXT1 ? 8 : 16;
  uint8_t texels[64];
  for (uint32_t by = 0; by < height; by += 4) {
    for (uint32_t bx = 0; bx < width; bx += 4) {
      // Blocks past the edge of a side that is not a multiple of 4 repeat the last row or column.
      for (uint32_t i = 0; i < 16; ++i) {
        // The low two bits of i are the column and the next two the row: i = 6 is column 2, row 1.
        // With a width of 6, the second block reads columns 4, 5, 5, 5.
        uint32_t x = bx + (i & 3), y = by + (i >> 2);
        if (x >= width) x = width - 1;
        if (y >= height) y = height - 1;
        std::memcpy(texels + i * 4, source + (size_t(y) * width + x) * 4, 4);
      }
      // TF_DXT5_NORMAL takes the DXT5 path with its channels where they are.
      if (to == TF_DXT1)
        CompressBlockDXT1(texels, target);
      else
        CompressBlockDXT5(texels, target);
      target += blockBytes;
    }
  }
  return true;
}

// [from][to]: channel copies among the uncompressed formats, the encoder
// from them to the block formats; the block formats convert to nothing.
constexpr Converter kConverters[6][6] = {
    {ConvertChannels, ConvertChannels, ConvertChannels, Compress, Compress, Compress},
    {ConvertChannels, ConvertChannels, ConvertChannels, Compress, Compress, Compress},
    {ConvertChannels, ConvertChannels, ConvertChannels, Compress, Compress, Compress},
    {}, {}, {},
};

void Unpack565(uint16_t v, int* rgb) {
  const int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  // The top bits are repeated at the bottom so the range reaches both ends: 31 becomes 248 + 7 =
  // 255, and 16 becomes 128 + 4 = 132.
  rgb[0] = (r << 3) | (r >> 2);
  rgb[1] = (g << 2) | (g >> 4);
  rgb[2] = (b << 3) | (b >> 2);
}

// 8 bits to 5 or 6, rounded to the nearest level the decoder rebuilds.
int Quantise(float v, int bits) {
  const int top = (1 << bits) - 1;
  // For 128 in 5 bits: 128 * 31 / 255 + 0.5 is 16.06, so level 16, which unpacks to 132.
  const int q = int(v * float(top) / 255.0f + 0.5f);
  return q < 0 ? 0 : (q > top ? top : q);
}

uint16_t Pack565Rounded(const float* rgb) {
  return uint16_t(Quantise(rgb[0], 5) << 11 | Quantise(rgb[1], 6) << 5 | Quantise(rgb[2], 5));
}

// The end points: the colours' extremes along their principal axis (the
// covariance's main eigenvector, by power iteration), each rounded to 5:6:5.
void AxisEndPoints(const uint8_t* texels, uint16_t& c0, uint16_t& c1) {
  float mean[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k) mean[k] += texels[i * 4 + 2 - k];
  for (float& m : mean) m *= 1.0f / 16.0f;
  // These sums are not divided by 16, since the direction of the axis does not depend on their
  // scale.
  float cov[6] = {0, 0, 0, 0, 0, 0};  // rr rg rb gg gb bb
  for (int i = 0; i < 16; ++i) {
    const float r = texels[i * 4 + 2] - mean[0], g = texels[i * 4 + 1] - mean[1], b = texels[i * 4] - mean[2];
    cov[0] += r * r, cov[1] += r * g, cov[2] += r * b, cov[3] += g * g, cov[4] += g * b, cov[5] += b * b;
  }
  // Start from the covariance's largest row, which never lies across the main axis.
  const float rows[3][3] = {{cov[0], cov[1], cov[2]}, {cov[1], cov[3], cov[4]}, {cov[2], cov[4], cov[5]}};
  int start = 0;
  float largest = -1.0f;
  for (int k = 0; k < 3; ++k) {
    const float n = rows[k][0] * rows[k][0] + rows[k][1] * rows[k][1] + rows[k][2] * rows[k][2];
    if (n > largest) largest = n, start = k;
  }
  float axis[3] = {rows[start][0], rows[start][1], rows[start][2]};
  for (int step = 0; step < 8; ++step) {
    const float x = rows[0][0] * axis[0] + rows[0][1] * axis[1] + rows[0][2] * axis[2];
    const float y = rows[1][0] * axis[0] + rows[1][1] * axis[1] + rows[1][2] * axis[2];
    const float z = rows[2][0] * axis[0] + rows[2][1] * axis[1] + rows[2][2] * axis[2];
    const float m = std::max(std::fabs(x), std::max(std::fabs(y), std::fabs(z)));
    // A block of one colour has a zero covariance and stops here with a zero axis. Every
    // projection below is then 0, so texel 0 becomes both end points. Otherwise dividing by the
    // largest component keeps the values from growing with each step.
    if (!(m > 0.0f)) break;
    axis[0] = x / m, axis[1] = y / m, axis[2] = z / m;
  }
  int lo = 0, hi = 0;
  float low = 0.0f, high = 0.0f;
  for (int i = 0; i < 16; ++i) {
    const float d = texels[i * 4 + 2] * axis[0] + texels[i * 4 + 1] * axis[1] + texels[i * 4] * axis[2];
    if (i == 0 || d < low) low = d, lo = i;
    if (i == 0 || d > high) high = d, hi = i;
  }
  // The end points are real texels of the block, the furthest out along the axis, not points
  // computed on the axis itself.
  const float a[3] = {float(texels[hi * 4 + 2]), float(texels[hi * 4 + 1]), float(texels[hi * 4])};
  const float b[3] = {float(texels[lo * 4 + 2]), float(texels[lo * 4 + 1]), float(texels[lo * 4])};
  c0 = Pack565Rounded(a);
  c1 = Pack565Rounded(b);
}

void ColorBlock(const uint8_t* texels, uint8_t* block) {
  uint16_t c0 = 0, c1 = 0;
  AxisEndPoints(texels, c0, c1);
  // In DXT1 the order of the end points selects the mode: c0 above c1 gives four opaque colours.
  // When both are equal, index 3 would mean transparent black, but all four distances below are
  // then the same and the strict comparisons yield index 0.
  if (c1 > c0) {
    const uint16_t t = c0;
    c0 = c1, c1 = t;
  }
  int p[4][3];
  Unpack565(c0, p[0]);
  Unpack565(c1, p[1]);
  for (int k = 0; k < 3; ++k) {
    p[2][k] = (2 * p[0][k] + p[1][k]) / 3;
    p[3][k] = (p[0][k] + 2 * p[1][k]) / 3;
  }
  uint32_t indices = 0;
  for (int i = 0; i < 16; ++i) {
    const uint8_t* t = texels + i * 4;
    int d[4];
    for (int c = 0; c < 4; ++c) d[c] = std::abs(t[2] - p[c][0]) + std::abs(t[1] - p[c][1]) + std::abs(t[0] - p[c][2]);
    // Index 0 is c0, 1 is c1, 2 and 3 lie between them. With white and black end points the greys
    // are 255, 0, 170 and 85. A texel of grey 90 has distances 495, 270, 240 and 15, which sets
    // both bits: index 3. A black texel has 765, 0, 510 and 255, which sets bit 0 alone: index 1.
    const uint32_t bit1 = ((d[2] < d[1]) & (d[2] < d[0])) | ((d[3] < d[1]) & (d[3] < d[0]));
    const uint32_t bit0 = (d[3] < d[0]) & (d[3] < d[2]);
    indices |= ((bit1 << 1) | bit0) << (i * 2);
  }
  block[0] = uint8_t(c0), block[1] = uint8_t(c0 >> 8);
  block[2] = uint8_t(c1), block[3] = uint8_t(c1 >> 8);
  for (int k = 0; k < 4; ++k) block[4 + k] = uint8_t(indices >> (8 * k));
}

}  // namespace

bool ReformatBuffer(uint32_t from, uint32_t to, uint32_t width, uint32_t height, const uint8_t* source,
                    uint8_t* target) {
  // This also keeps TF_KEEP, which is 6, from indexing past the 6x6 table.
  if (from > TF_DXT5_NORMAL || to > TF_DXT5_NORMAL || !source || !target) return false;
  if (from == to) {
    std::memcpy(target, source, GetLevelSize(width, height, from));
    return true;
  }
  const Converter convert = kConverters[from][to];
  if (!convert) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::ReformatBuffer(960)->ERROR: %s", "%s", "Conversion not supported");
    return false;
  }
  return convert(from, to, width, height, source, target);
}

void CompressBlockDXT1(const uint8_t* texels, uint8_t* block) { ColorBlock(texels, block); }

// The pair of texels with the widest alpha difference supplies the two alpha end points. Starting
// best at -1 lets the first pair count even when all alphas are equal.
void CompressBlockDXT5(const uint8_t* texels, uint8_t* block) {
  int best = -1, i0 = 0, i1 = 0;
  for (int i = 0; i < 16; ++i)
    for (int j = i + 1; j < 16; ++j) {
      const int d = (texels[i * 4 + 3] - texels[j * 4 + 3]) * (texels[i * 4 + 3] - texels[j * 4 + 3]);
      if (d > best) best = d, i0 = i, i1 = j;
    }
  int a0 = texels[i0 * 4 + 3], a1 = texels[i1 * 4 + 3];
  if (a1 > a0) {
    const int t = a0;
    a0 = a1, a1 = t;
  }
  // Half the distance between two of the eight alpha levels, which puts each threshold midway
  // between neighbours. For 255 and 0 the step is 18 and the thresholds are 18, 54, 90, 127, 163,
  // 200 and 236.
  const int step = (a0 - a1) / 14;
  int thresholds[7];
  thresholds[0] = a1 + step;
  for (int k = 1; k < 7; ++k) thresholds[k] = (k * a0 + (7 - k) * a1) / 7 + step;
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    const int alpha = texels[i * 4 + 3];
    int n = 0;
    for (int k = 0; k < 7; ++k) n += thresholds[k] >= alpha;
    // The format numbers a0 as 0, a1 as 1 and the levels from a0 down to a1 as 2 to 7. With the
    // thresholds above, alpha 128 lies under three of them, so n = 3 gives index 4, the level 145.
    // Equal end points give n = 7 and so index 1, which is a1.
    const uint64_t index = n == 0 ? 0 : n == 7 ? 1 : uint64_t(n + 1);
    bits |= index << (3 * i);
  }
  block[0] = uint8_t(a0);
  block[1] = uint8_t(a1);
  for (int k = 0; k < 6; ++k) block[2 + k] = uint8_t(bits >> (8 * k));
  ColorBlock(texels, block + 8);
}

namespace {
// The device layer's decoder (R, G, B, A) with red and blue exchanged.
void DecompressBlock(const uint8_t* block, bool dxt5, uint8_t* texels) {
  Platform::D3D9::DecodeBlock(block, dxt5, texels);
  for (int i = 0; i < 16; ++i) std::swap(texels[i * 4], texels[i * 4 + 2]);
}
}  // namespace

void DecompressBlockDXT1(const uint8_t* block, uint8_t* texels) { DecompressBlock(block, false, texels); }
void DecompressBlockDXT5(const uint8_t* block, uint8_t* texels) { DecompressBlock(block, true, texels); }

}  // namespace Corvane
