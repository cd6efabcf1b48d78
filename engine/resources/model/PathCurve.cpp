/*
 * Interpolates points over time between keys sorted by time. ComputeTangents has to run after the
 * keys change: it sorts a curve flagged as changed, then derives the tangents from neighbouring
 * points. GetPoint and GetTangent ask FindSegment where a time falls, evaluate between the two
 * keys around it, and use the end keys outside the range. FindSegment keeps its last answer as a
 * starting guess for the next call.
 */
#include "engine/resources/PathCurve.h"

#include <algorithm>

namespace Corvane {

// Written out because an atomic member cannot be copied by default; a field added to the class has
// to be added here and in the assignment too.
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
    // Stable, so keys with equal times stay in the order they were added. The remembered segment
    // is dropped because its index may now mean other keys.
    std::stable_sort(m_aKeys.begin(), m_aKeys.end(),
                     [](const PathCurveKey& a, const PathCurveKey& b) { return a.fTime < b.fTime; });
    m_iSegment.store(-1, std::memory_order_relaxed);
    m_bChanged = false;
  }
  const size_t n = m_aKeys.size();
  if (n < 2) return;
  // A quarter of the way from the previous point to the next. With points at x = 0, 4 and 8 the
  // middle tangent is (8 - 0) * 0.25 = 2.
  for (size_t i = 1; i + 1 < n; ++i) m_aKeys[i].vTangent = (m_aKeys[i + 1].vPoint - m_aKeys[i - 1].vPoint) * 0.25f;
  const Vector3& first = m_aKeys.front().vPoint;
  const Vector3& last = m_aKeys.back().vPoint;
  // A path that ends exactly where it starts is a loop: both ends share one tangent, taken across
  // the seam, so the direction does not jump there. For A, B, C, A it is (B - C) * 0.25.
  if (first.x == last.x && first.y == last.y && first.z == last.z) {
    m_aKeys.front().vTangent = (m_aKeys[1].vPoint - m_aKeys[n - 2].vPoint) * 0.25f;
    m_aKeys.back().vTangent = m_aKeys.front().vTangent;
  } else {
    m_aKeys.front().vTangent = (m_aKeys[1].vPoint - first) * 0.25f;
    m_aKeys.back().vTangent = (last - m_aKeys[n - 2].vPoint) * 0.25f;
  }
}

// Gives the index of the key that starts the segment holding t, or -1 for no keys, -2 before the
// first key and -3 at or after the last.
int32_t PathCurve::FindSegment(float t) const {
  const int32_t n = static_cast<int32_t>(m_aKeys.size());
  if (n == 0) return -1;
  // Written so that a NaN t counts as before the first key.
  if (!(t >= m_aKeys.front().fTime)) return -2;
  if (t >= m_aKeys.back().fTime) return -3;
  // The segment kept is the last answer; c is the key after it.
  const int32_t c = m_iSegment.load(std::memory_order_relaxed) + 1;
  auto time = [&](int32_t i) { return m_aKeys[i].fTime; };
  auto keep = [&](int32_t segment) {
    // Relaxed order is enough: the value is only a guess, tested against the key count and times
    // before use, so a stale one from another thread costs no more than a search.
    m_iSegment.store(segment, std::memory_order_relaxed);
    return segment;
  };
  if (c > 0 && c < n) {
    if (time(c - 1) <= t && t < time(c)) return c - 1;
    if (c < n - 1 && time(c) <= t && t < time(c + 1)) return keep(c);
    if (c > 2 && time(c - 2) <= t && t < time(c - 1)) return keep(c - 2);
  }
  // Finds the first key later than t, so keys sharing a time are stepped over and the segment
  // found has a length above zero to divide by.
  auto next = std::upper_bound(m_aKeys.begin(), m_aKeys.end(), t,
                               [](float value, const PathCurveKey& key) { return value < key.fTime; });
  int32_t i = static_cast<int32_t>(next - m_aKeys.begin());
  // Keys out of order (a NaN time) can put the bound anywhere: the segment
  // stays one of the array's.
  if (i < 1) i = 1;
  if (i > n - 1) i = n - 1;
  return keep(i - 1);
}

bool PathCurve::GetTangent(float t, Vector3& out) const {
  const size_t n = m_aKeys.size();
  if (n == 0) return false;
  const int32_t s = n == 1 ? -2 : FindSegment(t);
  if (s == -2) {
    // The slope of the cubic at a key is three times its tangent, which matches the formula below
    // at c = 0 and c = 1.
    out = m_aKeys.front().vTangent * 3.0f;
    return true;
  }
  if (s < 0) {
    out = m_aKeys.back().vTangent * 3.0f;
    return true;
  }
  const PathCurveKey& ka = m_aKeys[s];
  const PathCurveKey& kb = m_aKeys[s + 1];
  const float c = (t - ka.fTime) / (kb.fTime - ka.fTime);
  const float u = 1.0f - c;
  const Vector3 p0 = ka.vPoint, p1 = ka.vPoint + ka.vTangent, p2 = kb.vPoint - kb.vTangent, p3 = kb.vPoint;
  // The derivative by c, the fraction of the segment passed, and not by t: it is not divided by
  // the time between the keys.
  out = (p1 - p0) * (3.0f * u * u) + (p2 - p1) * (6.0f * u * c) + (p3 - p2) * (3.0f * c * c);
  return true;
}

bool PathCurve::GetPoint(float t, Vector3& out) const {
  const size_t n = m_aKeys.size();
  if (n == 0) return false;
  const int32_t a = n == 1 ? -2 : FindSegment(t);
  if (a == -2 || a == -1) {
    out = m_aKeys.front().vPoint;
    return true;
  }
  if (a == -3) {
    out = m_aKeys.back().vPoint;
    return true;
  }
  const PathCurveKey& ka = m_aKeys[a];
  const PathCurveKey& kb = m_aKeys[a + 1];
  // The type of the key that starts a segment decides how the whole segment runs.
  const float c = ka.iType == KEY_STEP ? 0.0f : (t - ka.fTime) / (kb.fTime - ka.fTime);
  switch (ka.iType) {
    case KEY_STEP:
      out = ka.vPoint;
      break;
    case KEY_LINEAR:
      out = ka.vPoint + (kb.vPoint - ka.vPoint) * c;
      break;
    default: {
      const float u = 1.0f - c;
      // A cubic Bezier whose inner control points lie one tangent after the first key and one
      // before the second. For points at x = 0, 4 and 8, halfway through the first segment gives 0
      // + 1 * 0.375 + 2 * 0.375 + 4 * 0.125 = 1.625.
      out = ka.vPoint * (u * u * u) + (ka.vPoint + ka.vTangent) * (3.0f * u * u * c) +
            (kb.vPoint - kb.vTangent) * (3.0f * u * c * c) + kb.vPoint * (c * c * c);
      break;
    }
  }
  return true;
}

}  // namespace Corvane
