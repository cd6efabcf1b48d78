// Packs small pictures (font glyphs) into one atlas image and frees their
// places again: one occupancy bit per atlas texel, a first-fit scan for free
// rectangles (past rows whose longest free run is too short), and 4-byte
// texels copied into level 0 of the atlas.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

class TextureImage;

class ImageBlitter : public PluginNode {
  CV_CLASS(ImageBlitter, PluginNode)
  CV_TYPE_NAME("ImageBlitter")
  CV_MASTER(ImageBlitter)

 public:
  const char* GetClassName() const override { return "ImageBlitterBase"; }

  // The atlas (not owned): made TF_RGBA, every texel free.
  void SetTarget(TextureImage* image);
  // First fit from the top left; the place found is kept in the found fields.
  bool FindFreeRect(int32_t width, int32_t height);
  // Sets or clears the occupancy of an area (clipped to the atlas) and zeroes its texels.
  void MarkRect(int32_t x, int32_t y, int32_t width, int32_t height, bool used);
  // Marks the area with its margins and copies the source (4 bytes a texel, width a row).
  bool Blit(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* source);
  // FindFreeRect, then Blit inside the margins; nothing when no place is free.
  void Insert(int32_t width, int32_t height, const uint8_t* source);
  void ClearRect(int32_t x, int32_t y, int32_t width, int32_t height);

  void SetMargins(int16_t x, int16_t y) {
    m_iMarginX = x;
    m_iMarginY = y;
  }
  bool IsUsed(int32_t x, int32_t y) const;
  int16_t GetFoundX() const { return m_iFoundX; }
  int16_t GetFoundY() const { return m_iFoundY; }
  int16_t GetFoundWidth() const { return m_iFoundWidth; }
  int16_t GetFoundHeight() const { return m_iFoundHeight; }
  TextureImage* GetTarget() const { return m_pTarget; }

 private:
  int32_t NextInRow(int32_t x, int32_t y, bool used) const;
  // The longest run of free texels in row y, from the occupancy.
  int32_t LongestFreeRun(int32_t y) const;
  // The same, kept per row until the row is marked again.
  int32_t RowRun(int32_t y);

  uint16_t m_uWidth = 0;
  uint16_t m_uHeight = 0;
  int16_t m_iMarginX = 0;
  int16_t m_iMarginY = 0;
  TextureImage* m_pTarget = nullptr;
  std::vector<uint8_t> m_aMap;
  // Per row, its longest free run (-1 until counted since the row was last
  // marked): rows too full for a run are skipped.
  std::vector<int32_t> m_aRowRuns;
  int16_t m_iFoundX = -1;
  int16_t m_iFoundY = -1;
  int16_t m_iFoundWidth = -1;
  int16_t m_iFoundHeight = -1;
};

}  // namespace Corvane
