/*
 * Reduces a picture's alpha to a grid of marked cells, then turns a texture rectangle into the few
 * parts of it that can show. FromImage extracts the alpha plane and gives it to the constructor,
 * which marks the cells; it returns null where the grid would save nothing. Cover walks the grid
 * row by row and joins equal runs into rectangles. The grid does not change after construction,
 * and Cover's working lists belong to the calling thread.
 */
#include "engine/render/TexelCoverage.h"

#include <algorithm>
#include <cmath>

#include "engine/render/PixelConversion.h"
#include "engine/render/TextureImage.h"

namespace Corvane {

TexelCoverage::TexelCoverage(const uint8_t* alpha, uint32_t width, uint32_t height)
    : m_uWidth(width), m_uHeight(height) {
  // The longer side decides. At 2048 texels a cell side of 4 would need 512 cells, so it becomes 8
  // and gives 256.
  while ((width + m_uCellSide - 1) / m_uCellSide > MAX_CELLS || (height + m_uCellSide - 1) / m_uCellSide > MAX_CELLS)
    m_uCellSide *= 2;
  m_uColumns = (width + m_uCellSide - 1) / m_uCellSide;
  m_uRows = (height + m_uCellSide - 1) / m_uCellSide;
  // The grid is sized before the null test, so a null plane gives a grid in which no cell shows.
  m_aShown.assign(size_t(m_uColumns) * m_uRows, 0);
  if (!alpha) return;
  // A texel that shows marks the cells of its neighbours too, across the
  // edges as a repeated picture has them.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // An alpha of 1 already counts as showing.
      if (!alpha[size_t(y) * width + x]) continue;
      // Adding width - 1 in place of subtracting 1 keeps the unsigned value from wrapping below
      // zero: with width 8, x = 0 gives 7, 0 and 1.
      const uint32_t xs[3] = {(x + width - 1) % width, x, (x + 1) % width};
      const uint32_t ys[3] = {(y + height - 1) % height, y, (y + 1) % height};
      // With cells of 4, a texel at (3, 3) touches columns and rows 2 to 4 and so marks four
      // cells; one at (1, 1) marks a single cell.
      for (uint32_t row : ys)
        for (uint32_t column : xs) m_aShown[size_t(row / m_uCellSide) * m_uColumns + column / m_uCellSide] = 1;
    }
  // Counted afterwards because a cell may be marked many times over.
  m_uShown = uint32_t(std::count(m_aShown.begin(), m_aShown.end(), uint8_t(1)));
}

std::shared_ptr<const TexelCoverage> TexelCoverage::FromImage(const TextureImage& image) {
  const uint32_t width = image.GetWidth(), height = image.GetHeight(), format = image.GetFormat();
  const uint8_t* data = image.GetKind() == TK_2D ? image.GetImage(0) : nullptr;
  if (!data || width == 0 || height == 0) return nullptr;
  std::vector<uint8_t> alpha(size_t(width) * height);
  if (format == TF_RGBA || format == TF_BGRA) {
    // Alpha is the fourth byte in both orders; RGBA and BGRA differ in the first three.
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = data[i * 4 + 3];
  } else if (format == TF_DXT1 || format == TF_DXT5) {
    const size_t blockBytes = format == TF_DXT1 ? 8 : 16;
    // Rounded up, as a partly used block is still stored whole: a width of 10 takes 3 blocks.
    const uint32_t across = (width + 3) / 4, down = (height + 3) / 4;
    uint8_t texels[64];
    for (uint32_t by = 0; by < down; ++by)
      for (uint32_t bx = 0; bx < across; ++bx) {
        const uint8_t* block = data + (size_t(by) * across + bx) * blockBytes;
        if (format == TF_DXT1)
          DecompressBlockDXT1(block, texels);
        else
          DecompressBlockDXT5(block, texels);
        for (uint32_t t = 0; t < 16; ++t) {
          // Texel 6 of block column 1 in the top row lands at x = 4 + 2 and y = 0 + 1.
          const uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
          // Drops the padding of edge blocks: at width 10 the third block spans 8 to 11, and
          // texels 10 and 11 do not exist.
          if (x < width && y < height) alpha[size_t(y) * width + x] = texels[t * 4 + 3];
        }
      }
  } else {
    return nullptr;
  }
  if (std::find(alpha.begin(), alpha.end(), uint8_t(0)) == alpha.end()) return nullptr;
  auto coverage = std::make_shared<TexelCoverage>(alpha.data(), width, height);
  // Clear texels may be too few or too scattered to leave a whole cell unmarked; then the grid is
  // of no use either.
  if (coverage->GetShownCount() == coverage->GetColumns() * coverage->GetRows()) return nullptr;
  return coverage;
}

bool TexelCoverage::Cover(const Area& area, uint32_t maxParts, std::vector<Area>& parts) const {
  parts.clear();
  // Written as a negated "all hold" so that a NaN coordinate, which fails every comparison, is
  // refused as well.
  if (!(area.u0 >= 0.0f && area.u1 <= 1.0f && area.v0 >= 0.0f && area.v1 <= 1.0f && area.u0 < area.u1 &&
        area.v0 < area.v1) ||
      m_aShown.empty())
    return false;
  const float side = float(m_uCellSide);
  auto first = [side](float t, uint32_t size, uint32_t count) {
    // The cell that t falls in: 0.5 of 64 texels with cells of 4 gives 8. The cap keeps a value
    // rounded up to the far edge inside the grid.
    return std::min(uint32_t(std::floor(t * float(size) / side)), count - 1);
  };
  auto end = [side](float t, uint32_t size, uint32_t count) {
    // One past the last cell touched: 0.55 of the same 64 texels gives 8.8, so 9.
    return std::clamp(uint32_t(std::ceil(t * float(size) / side)), 1u, count);
  };
  // At least one column is kept, even when a very narrow area rounds to the same cell border at
  // both ends.
  const uint32_t c0 = first(area.u0, m_uWidth, m_uColumns), c1 = std::max(end(area.u1, m_uWidth, m_uColumns), c0 + 1);
  const uint32_t r0 = first(area.v0, m_uHeight, m_uRows), r1 = std::max(end(area.v1, m_uHeight, m_uRows), r0 + 1);
  // A cell rectangle in texture coordinates, clipped to the area.
  auto areaOf = [&](uint32_t a, uint32_t b, uint32_t top, uint32_t bottom) {
    return Area{std::max(area.u0, float(a * m_uCellSide) / float(m_uWidth)),
                std::max(area.v0, float(top * m_uCellSide) / float(m_uHeight)),
                std::min(area.u1, float(b * m_uCellSide) / float(m_uWidth)),
                std::min(area.v1, float(bottom * m_uCellSide) / float(m_uHeight))};
  };
  // A run of marked columns from a up to but not including b, begun in row top and not yet ended.
  struct Open {
    uint32_t a, b, top;
  };
  // Kept between calls: a cover allocates nothing once they have grown.
  static thread_local std::vector<Open> open, next;
  static thread_local std::vector<Area> found;
  open.clear();
  found.clear();
  // The bounds start inside out, so the first run found sets all four of them.
  uint32_t left = c1, right = c0, top = r1, bottom = r0;
  // Goes one row past the area. That row collects no runs, so whatever is still open is closed by
  // the same code as elsewhere.
  for (uint32_t row = r0; row <= r1; ++row) {
    next.clear();
    for (uint32_t c = c0; row < r1 && c < c1;) {
      if (!IsShown(c, row)) {
        ++c;
        continue;
      }
      const uint32_t a = c;
      while (c < c1 && IsShown(c, row)) ++c;
      left = std::min(left, a), right = std::max(right, c), top = std::min(top, row), bottom = row + 1;
      // A run carries on just when both ends match. Columns 3 to 6 in rows 2 and 3 make one
      // rectangle with top 2; if row 4 has 3 to 7, that one ends and a new one starts.
      const auto same = std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.a == a && o.b == c; });
      next.push_back(Open{a, c, same != open.end() ? same->top : row});
    }
    // Runs not carried on into this row end above it.
    for (const Open& o : open)
      if (std::none_of(next.begin(), next.end(), [&](const Open& n) { return n.a == o.a && n.b == o.b; }))
        found.push_back(areaOf(o.a, o.b, o.top, row));
    open.swap(next);
  }
  // A maxParts of 0 counts as 1. The single rectangle may take in unmarked cells, which costs some
  // drawing but loses nothing that shows.
  if (found.size() > std::max(maxParts, 1u))
    parts.push_back(areaOf(left, right, top, bottom));
  else
    parts.assign(found.begin(), found.end());
  // True with an empty list means that nothing in the area shows, unlike false, which asks for the
  // whole area to be drawn.
  return true;
}

}  // namespace Corvane
