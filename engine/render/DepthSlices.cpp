#include "engine/render/DepthSlices.h"

#include <algorithm>

namespace Corvane {

void DepthSlices::SetCount(uint32_t count) {
  count = std::clamp<uint32_t>(count, 1, MAX_SLICES);
  if (count == m_uCount) return;
  m_uCount = count;
  Forget();
}

bool DepthSlices::Begin(uint64_t storage) {
  const bool clear = storage == 0 || storage != m_uStorage || m_uDrawn >= m_uCount;
  if (clear) m_uDrawn = 0;
  m_uStorage = storage;
  // Slice n after a clear: the n-th from the far end.
  const float count = float(m_uCount);
  m_fMinZ = float(m_uCount - m_uDrawn - 1) / count;
  m_fMaxZ = float(m_uCount - m_uDrawn) / count;
  ++m_uDrawn;
  return clear;
}

Matrix MapDepthRange(const Matrix& m, float minZ, float maxZ, float margin) {
  if (minZ == 0.0f && maxZ == 1.0f && margin == 0.0f) return m;
  // Row vectors: the result's z is z * (maxZ - minZ) + w * (minZ - margin).
  Matrix mapped = m;
  const float scale = maxZ - minZ, offset = minZ - margin;
  for (int row = 0; row < 4; ++row) mapped.m[row][2] = m.m[row][2] * scale + m.m[row][3] * offset;
  return mapped;
}

}  // namespace Corvane
