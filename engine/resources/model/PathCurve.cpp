#include "engine/resources/PathCurve.h"

#include <algorithm>

namespace Corvane {

PathCurve::PathCurve(const PathCurve& other)
    : m_aKeys(other.m_aKeys),
      m_iSegment(other.m_iSegment.load(std::memory_order_relaxed)),
      m_iDefaultType(other.m_iDefaultType),
      m_bChanged(other.m_bChanged) {}

PathCurve& PathCurve::operator=(const PathCurve& other) {
  if (this == &other) return *this;
  m_aKeys = other.m_aKeys;
  m_iSegment.store(other.m_iSegment.load(std::memory_order_relaxed), std::memory_order_relaxed);
  m_iDefaultType = other.m_iDefaultType;
  m_bChanged = other.m_bChanged;
  return *this;
}

void PathCurve::Clear() {
  m_aKeys.clear();
  m_iSegment.store(-1, std::memory_order_relaxed);
  m_iDefaultType = KEY_LINEAR;
  m_bChanged = true;
}

void PathCurve::ComputeTangents() {
  if (m_bChanged) {
    std::stable_sort(m_aKeys.begin(), m_aKeys.end(),
                     [](const PathCurveKey& a, const PathCurveKey& b) { return a.fTime < b.fTime; });
    m_iSegment.store(-1, std::memory_order_relaxed);
    m_bChanged = false;
  }
  const size_t n = m_aKeys.size();
  if (n < 2) return;
  for (size_t i = 1; i + 1 < n; ++i) m_aKeys[i].vTangent = (m_aKeys[i + 1].vPoint - m_aKeys[i - 1].vPoint) * 0.25f;
  const Vector3& first = m_aKeys.front().vPoint;
  const Vector3& last = m_aKeys.back().vPoint;
  if (first.x == last.x && first.y == last.y && first.z == last.z) {
    m_aKeys.front().vTangent = (m_aKeys[1].vPoint - m_aKeys[n - 2].vPoint) * 0.25f;
    m_aKeys.back().vTangent = m_aKeys.front().vTangent;
  } else {
    m_aKeys.front().vTangent = (m_aKeys[1].vPoint - first) * 0.25f;
    m_aKeys.back().vTangent = (last - m_aKeys[n - 2].vPoint) * 0.25f;
  }
}

bool PathCurve::GetPoint(float t, Vector3& out) const {
  const size_t n = m_aKeys.size();
  if (n == 0) return false;
  // Written so that a NaN t gives the first point.
  if (!(t >= m_aKeys.front().fTime) || n == 1) {
    out = m_aKeys.front().vPoint;
    return true;
  }
  if (t >= m_aKeys.back().fTime) {
    out = m_aKeys.back().vPoint;
    return true;
  }
  // The segment a..a+1 with time(a) <= t < time(a+1): the cached one, else a search.
  int32_t a = m_iSegment.load(std::memory_order_relaxed);
  if (a < 0 || static_cast<size_t>(a) + 1 >= n || !(m_aKeys[a].fTime <= t && t < m_aKeys[a + 1].fTime)) {
    auto next = std::upper_bound(m_aKeys.begin(), m_aKeys.end(), t,
                                 [](float value, const PathCurveKey& key) { return value < key.fTime; });
    a = static_cast<int32_t>(next - m_aKeys.begin()) - 1;
    // Keys out of order (a NaN time) can put the bound anywhere: the segment
    // stays one of the array's.
    if (a < 0) a = 0;
    if (static_cast<size_t>(a) + 1 >= n) a = static_cast<int32_t>(n) - 2;
    m_iSegment.store(a, std::memory_order_relaxed);
  }
  const PathCurveKey& ka = m_aKeys[a];
  const PathCurveKey& kb = m_aKeys[a + 1];
  const float c = (t - ka.fTime) / (kb.fTime - ka.fTime);
  switch (ka.iType) {
    case KEY_STEP:
      out = ka.vPoint;
      break;
    case KEY_LINEAR:
      out = ka.vPoint + (kb.vPoint - ka.vPoint) * c;
      break;
    default: {
      const float u = 1.0f - c;
      out = ka.vPoint * (u * u * u) + (ka.vPoint + ka.vTangent) * (3.0f * u * u * c) +
            (kb.vPoint - kb.vTangent) * (3.0f * u * c * c) + kb.vPoint * (c * c * c);
      break;
    }
  }
  return true;
}

}  // namespace Corvane
