#include "engine/render/ImageBlitter.h"

#include <algorithm>
#include <cstring>

#include "engine/render/TextureImage.h"

namespace Corvane {

void ImageBlitter::SetTarget(TextureImage* image) {
  m_aMap.clear();
  m_uWidth = m_uHeight = 0;
  m_pTarget = image;
  if (!image) return;
  image->Reformat(TF_RGBA);
  m_uWidth = uint16_t(image->GetWidth());
  m_uHeight = uint16_t(image->GetHeight());
  m_aMap.assign((size_t(m_uWidth) * m_uHeight + 7) / 8, 0);
  m_aRowRuns.assign(m_uHeight, m_uWidth);
}

bool ImageBlitter::IsUsed(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= m_uWidth || y >= m_uHeight) return false;
  const size_t bit = size_t(y) * m_uWidth + size_t(x);
  return (m_aMap[bit / 8] >> (bit % 8)) & 1;
}

// The first x from x on in row y whose occupancy is used, or the width: 64
// texels of the map at a time.
int32_t ImageBlitter::NextInRow(int32_t x, int32_t y, bool used) const {
  const size_t rowStart = size_t(y) * m_uWidth;
  const size_t end = rowStart + m_uWidth;
  for (size_t bit = rowStart + size_t(x); bit < end; bit = (bit / 64 + 1) * 64) {
    // The word holding the bit, its first byte lowest; bytes past the map read as used.
    uint64_t word = ~uint64_t(0);
    const size_t first = bit / 64 * 8;
    if (first + 8 <= m_aMap.size()) {
      std::memcpy(&word, m_aMap.data() + first, sizeof(word));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      word = __builtin_bswap64(word);
#endif
    } else {
      for (size_t i = 0; first + i < m_aMap.size(); ++i)
        word &= ~(uint64_t(uint8_t(~m_aMap[first + i])) << (8 * i));
    }
    if (!used) word = ~word;
    word >>= bit % 64;
    if (word) return int32_t(std::min<size_t>(bit + size_t(__builtin_ctzll(word)), end) - rowStart);
  }
  return m_uWidth;
}

int32_t ImageBlitter::LongestFreeRun(int32_t y) const {
  int32_t longest = 0;
  for (int32_t x = NextInRow(0, y, false); x < m_uWidth;) {
    const int32_t end = NextInRow(x, y, true);
    longest = std::max(longest, end - x);
    x = end < m_uWidth ? NextInRow(end, y, false) : end;
  }
  return longest;
}

int32_t ImageBlitter::RowRun(int32_t y) {
  int32_t& run = m_aRowRuns[size_t(y)];
  if (run < 0) run = LongestFreeRun(y);
  return run;
}

bool ImageBlitter::FindFreeRect(int32_t width, int32_t height) {
  const int32_t runWidth = width + m_iMarginX, runHeight = height + m_iMarginY;
  int32_t y = 0;
  while (y < m_uHeight) {
    // No run in this row gets wide enough: the scan of it would find nothing.
    if (RowRun(y) < runWidth) {
      ++y;
      continue;
    }
    bool inRun = false;
    int32_t cx = 0, cy = 0;
    int32_t x = 0;
    while (x < m_uWidth) {
      if (IsUsed(x, y)) {
        // Used texels only end the run: on to the next free one.
        inRun = false;
        x = NextInRow(x + 1, y, false);
        continue;
      }
      if (!inRun) {
        cx = x, cy = y;
        inRun = true;
      }
      if (x - cx >= runWidth) {
        // The run is wide enough in this row: try the next row below the candidate.
        if (++y >= m_uHeight) return false;
        x = cx;
        if (y - cy >= runHeight) {
          m_iFoundX = int16_t(cx), m_iFoundY = int16_t(cy);
          m_iFoundWidth = int16_t(width), m_iFoundHeight = int16_t(height);
          return true;
        }
        // A row without a run that wide ends the candidate and holds no other.
        if (RowRun(y) < runWidth) break;
        continue;
      }
      // Free texels short of the run's width only lengthen it.
      x = int32_t(std::min<int64_t>(NextInRow(x + 1, y, true), int64_t(cx) + runWidth));
    }
    ++y;
  }
  m_iFoundX = m_iFoundY = m_iFoundWidth = m_iFoundHeight = -1;
  return false;
}

void ImageBlitter::MarkRect(int32_t x, int32_t y, int32_t width, int32_t height, bool used) {
  // Clipped to the atlas in every row.
  const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
  const int32_t x1 = std::min<int32_t>(m_uWidth, x + width), y1 = std::min<int32_t>(m_uHeight, y + height);
  uint8_t* texels = m_pTarget ? m_pTarget->GetData() : nullptr;
  const uint32_t texelSize = m_pTarget && m_pTarget->GetFormat() == TF_RGB ? 3 : 4;
  for (int32_t row = y0; row < y1 && x0 < x1; ++row) {
    const size_t rowStart = size_t(row) * m_uWidth;
    // The row's bits: single ones up to a byte boundary, whole bytes, single ones after.
    size_t bit = rowStart + size_t(x0);
    const size_t last = rowStart + size_t(x1);
    auto one = [&](size_t b) {
      if (used)
        m_aMap[b / 8] |= uint8_t(1u << (b % 8));
      else
        m_aMap[b / 8] &= uint8_t(~(1u << (b % 8)));
    };
    for (; bit < last && bit % 8; ++bit) one(bit);
    if (bit / 8 < last / 8) {
      std::memset(m_aMap.data() + bit / 8, used ? 0xFF : 0, last / 8 - bit / 8);
      bit = last / 8 * 8;
    }
    for (; bit < last; ++bit) one(bit);
    if (texels) std::memset(texels + (rowStart + size_t(x0)) * texelSize, 0, size_t(x1 - x0) * texelSize);
    m_aRowRuns[size_t(row)] = -1;
  }
}

bool ImageBlitter::Blit(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* source) {
  MarkRect(x - (m_iMarginX >> 1), y - (m_iMarginY >> 1), width + m_iMarginX, height + m_iMarginY, true);
  uint8_t* texels = m_pTarget ? m_pTarget->GetData() : nullptr;
  if (!texels || !source) return true;
  // 4 bytes a source texel; a 3-byte target takes the first three.
  const uint32_t texelSize = m_pTarget->GetFormat() == TF_RGB ? 3 : 4;
  // The columns inside the atlas.
  const int32_t i0 = std::max(0, -x), i1 = std::min<int32_t>(width, int32_t(m_uWidth) - x);
  for (int32_t j = 0; j < height && i0 < i1; ++j) {
    const int32_t row = y + j;
    if (row < 0 || row >= m_uHeight) continue;
    uint8_t* out = texels + (size_t(row) * m_uWidth + size_t(x + i0)) * texelSize;
    const uint8_t* in = source + (size_t(j) * size_t(width) + size_t(i0)) * 4;
    if (texelSize == 4) {
      std::memcpy(out, in, size_t(i1 - i0) * 4);
      continue;
    }
    for (int32_t i = i0; i < i1; ++i, out += texelSize, in += 4) std::memcpy(out, in, texelSize);
  }
  return true;
}

void ImageBlitter::Insert(int32_t width, int32_t height, const uint8_t* source) {
  if (FindFreeRect(width, height)) Blit(m_iFoundX + (m_iMarginX >> 1), m_iFoundY + (m_iMarginY >> 1), width, height, source);
}

void ImageBlitter::ClearRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  MarkRect(x - (m_iMarginX >> 1), y - (m_iMarginY >> 1), width + m_iMarginX, height + m_iMarginY, false);
}

}  // namespace Corvane
