// Where a picture can show when it is alpha blended: a grid of square cells
// over its first level, a cell marked when a texel in it, or in the ring of
// one texel around it (both ways round an edge, for either addressing), has
// alpha above zero. A bilinear or point sample whose coordinates fall in an
// unmarked cell reads only texels of zero alpha, so a quad blended by its
// source alpha leaves the pixels there as they were: its draw can leave
// those parts out.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace Corvane {

class TextureImage;

class TexelCoverage {
 public:
  // A texture rectangle: u0 <= u1, v0 <= v1, in texture coordinates.
  struct Area {
    float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
  };
  // Cells on a side at most; the cell side doubles from 4 texels until they fit.
  static constexpr uint32_t MAX_CELLS = 256;

  // From an alpha plane of width x height bytes, row after row.
  TexelCoverage(const uint8_t* alpha, uint32_t width, uint32_t height);

  // The coverage of a 2D picture's first level (RGBA, BGRA, DXT1, DXT5);
  // null for another kind or format, an empty picture, or one without a
  // texel of zero alpha (every cell shows: nothing to leave out).
  static std::shared_ptr<const TexelCoverage> FromImage(const TextureImage& image);

  uint32_t GetWidth() const { return m_uWidth; }
  uint32_t GetHeight() const { return m_uHeight; }
  uint32_t GetCellSide() const { return m_uCellSide; }
  uint32_t GetColumns() const { return m_uColumns; }
  uint32_t GetRows() const { return m_uRows; }
  bool IsShown(uint32_t column, uint32_t row) const {
    return column < m_uColumns && row < m_uRows && m_aShown[size_t(row) * m_uColumns + column];
  }
  uint32_t GetShownCount() const { return m_uShown; }

  // The parts of area that can show, as rectangles clipped to it that hold
  // every marked cell it meets: runs of marked cells in a row, joined with
  // the same run in the rows below. More than maxParts of them become the one
  // rectangle round them all; none when nothing in the area shows. False,
  // with nothing given, for an area reaching outside 0..1 (a repeated or
  // clamped picture) or one without extent: it is drawn whole.
  bool Cover(const Area& area, uint32_t maxParts, std::vector<Area>& parts) const;

 private:
  uint32_t m_uWidth = 0, m_uHeight = 0;
  uint32_t m_uCellSide = 4;
  uint32_t m_uColumns = 0, m_uRows = 0;
  uint32_t m_uShown = 0;
  std::vector<uint8_t> m_aShown;
};

}  // namespace Corvane
