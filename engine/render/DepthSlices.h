// A depth target cleared only every few drawings. Its depth range is cut into
// slices: the first drawing after a clear goes into the farthest slice, each
// later one into the next nearer. Whatever an earlier drawing left lies
// behind everything drawn now (the usual less-or-equal test), and reads as
// far as a cleared texel does to a less-or-equal comparison of a depth mapped
// into the current slice. The price is precision: each slice holds the whole
// depth between the planes in a share of the target's steps.
//
// The target's storage is named by a number that changes whenever it is made
// anew (a device reset, a reload): contents of an unknown drawing are cleared.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

class DepthSlices {
 public:
  static constexpr uint32_t MAX_SLICES = 64;

  // Slices per clear (1 to MAX_SLICES; 1 clears before every drawing and
  // draws over the whole range). A change takes effect with a clear.
  void SetCount(uint32_t count);
  uint32_t GetCount() const { return m_uCount; }
  // Before a drawing into the target whose storage is storage (0: none):
  // whether it must be cleared first. Afterwards the range below is the
  // drawing's.
  bool Begin(uint64_t storage);
  // The next drawing clears.
  void Forget() { m_uStorage = 0; }
  // The window depth range of the last drawing (0..1 before any).
  float GetMinZ() const { return m_fMinZ; }
  float GetMaxZ() const { return m_fMaxZ; }
  // Drawings since the last clear, the clearing one included.
  uint32_t GetDrawnSlices() const { return m_uDrawn; }

 private:
  uint32_t m_uCount = 1;
  uint32_t m_uDrawn = 0;
  uint64_t m_uStorage = 0;
  float m_fMinZ = 0.0f;
  float m_fMaxZ = 1.0f;
};

// m (world or view to clip space) with its depth mapped from 0..1 to
// minZ..maxZ, as a viewport with that depth range maps it, less margin.
Matrix MapDepthRange(const Matrix& m, float minZ, float maxZ, float margin = 0.0f);

// What a reader of a sliced depth target takes off the depth it compares: a
// step of 16-bit depth. A surface drawn into the target reads its own depth
// back rounded either way, and the slice's coarser steps would shade it where
// the whole range's ties fell to the lit side.
constexpr float SLICE_READ_MARGIN = 1.0f / 65535.0f;

}  // namespace Corvane
