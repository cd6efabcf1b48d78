/*
 * Holds colour keys over time and works out the colour at a given time by finding the segment
 * round it, then stepping, blending linearly or following a cubic Bezier. Keys come one at a time
 * or from text, and adding one just marks the curve dirty. Evaluation does not sort by itself, so
 * Prepare must run after the last key is added; Parse reaches it through ComputeTangents. An
 * optional table of evenly spaced samples is filled through the same evaluation, and Prepare drops
 * and refills it once the keys have changed.
 */
#include "game/effects/ColorsCurve.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Log.h"

using Corvane::Vector4;

namespace {

Vector4 Add(const Vector4& a, const Vector4& b) { return Vector4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
Vector4 Sub(const Vector4& a, const Vector4& b) { return Vector4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
Vector4 Mul(const Vector4& a, float f) { return Vector4(a.x * f, a.y * f, a.z * f, a.w * f); }
bool Equal(const Vector4& a, const Vector4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
bool Finite(const Vector4& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  return p;
}

// Reads "(r,g,b,a)" with optional blanks; false unless all four read.
bool ReadColor(const char* p, Vector4& out) {
  float v[4];
  p = SkipBlanks(p);
  if (*p != '(') return false;
  ++p;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      p = SkipBlanks(p);
      if (*p != ',') return false;
      ++p;
    }
    char* end = nullptr;
    v[i] = std::strtof(p, &end);
    if (end == p) return false;
    p = end;
  }
  p = SkipBlanks(p);
  if (*p != ')') return false;
  // Written once the closing bracket is found, so a colour that fails half way leaves out as it
  // was.
  out = Vector4(v[0], v[1], v[2], v[3]);
  return true;
}

// One group from its "{": the time, then the colour token. Every key read from
// text is a Bezier key: the colour token takes the comma in front of the third field.
bool ReadGroup(const char* group, ColorKey& key) {
  const char* p = group + 1;
  char* end = nullptr;
  key.time = std::strtof(p, &end);
  // strtof also accepts words such as "inf" and "nan", and a NaN time would break the ordering
  // that the sort in Prepare relies on.
  if (end == p || !std::isfinite(key.time)) return false;
  p = SkipBlanks(end);
  if (*p != ',') return false;
  key.interpolation = 2;
  return ReadColor(p + 1, key.value) && Finite(key.value);
}

}  // namespace

void ColorsCurve::Clear() {
  m_aKeys.clear();
  ClearSamples();
  m_iLastSegment = -1;
  m_iDefaultInterpolation = 1;
  m_uSampleCount = 0;
  m_bDirty = true;
}

void ColorsCurve::AddKey(const ColorKey& key) {
  m_aKeys.push_back(key);
  m_bDirty = true;
}

void ColorsCurve::AddKey(float time, const Vector4& value) {
  ColorKey key;
  key.time = time;
  key.value = value;
  key.interpolation = m_iDefaultInterpolation;
  AddKey(key);
}

void ColorsCurve::Parse(const std::string& text, const char* owner) {
  m_aKeys.clear();
  const char* start = text.c_str();
  const char* brace = std::strchr(start, '{');
  int index = 0;
  while (brace) {
    ColorKey key;
    if (ReadGroup(brace, key)) {
      m_aKeys.push_back(key);
    } else {
      const char* close = std::strchr(brace, '}');
      const size_t length = close ? static_cast<size_t>(close - brace + 1) : std::strlen(brace);
      const std::string group(brace, std::min<size_t>(length, 200));
      CV_LOG(Corvane::LOG_WARNING, "%s", "ColorsCurve of %s: bad key %d: %s", owner && *owner ? owner : "(unnamed)",
             index, group.c_str());
    }
    ++index;
    brace = std::strchr(brace + 1, '{');
  }
  m_bDirty = true;
  ComputeTangents();
  // ComputeTangents prepares the curve first, which can fill the table before the tangents exist,
  // so the samples are taken again with them.
  if (m_uSampleCount != 0) RebuildSamples();
}

void ColorsCurve::Prepare() {
  if (m_bDirty) {
    // Stable: of keys at one time the one given last stays last, and holds there.
    if (m_aKeys.size() >= 2)
      std::stable_sort(m_aKeys.begin(), m_aKeys.end(),
                       [](const ColorKey& a, const ColorKey& b) { return a.time < b.time; });
    m_iLastSegment = -1;
    m_bDirty = false;
    ClearSamples();
  }
  if (m_aSamples.size() != m_uSampleCount) RebuildSamples();
}

void ColorsCurve::ComputeTangents() {
  Prepare();
  const size_t n = m_aKeys.size();
  if (n < 2) return;
  // Equal first and last colours make the curve a loop whose two ends share one tangent across the
  // seam. With reds 0, 1, 3, 0 it is (1 - 3) / 2 = -1; an open curve halves the single step at
  // each end instead.
  const bool closed = Equal(m_aKeys[n - 1].value, m_aKeys[0].value);
  m_aKeys[0].tangent = Mul(Sub(m_aKeys[1].value, m_aKeys[closed ? n - 2 : 0].value), 0.5f);
  for (size_t i = 1; i + 1 < n; ++i) m_aKeys[i].tangent = Mul(Sub(m_aKeys[i + 1].value, m_aKeys[i - 1].value), 0.5f);
  m_aKeys[n - 1].tangent =
      closed ? m_aKeys[0].tangent : Mul(Sub(m_aKeys[n - 1].value, m_aKeys[n - 2].value), 0.5f);
}

void ColorsCurve::SetSampleCount(int n) {
  n = std::clamp(n, 0, kMaxSamples);
  if (n == m_uSampleCount) return;
  m_uSampleCount = static_cast<uint16_t>(n);
  RebuildSamples();
}

void ColorsCurve::ClearSamples() {
  m_aSamples.clear();
  m_aBlend.clear();
  m_fSampleScale = 0.0f;
  m_uSampleLimitBits = 0;
}

void ColorsCurve::RebuildSamples() {
  ClearSamples();
  if (m_uSampleCount == 0 || m_aKeys.empty()) return;
  const float end = m_aKeys.back().time;
  m_aSamples.reserve(m_uSampleCount);
  for (int i = 0; i < m_uSampleCount; ++i) {
    Vector4 c;
    // Samples run from time 0 to one step short of the last key: 4 samples with a last key at 2
    // lie at 0, 0.5, 1 and 1.5. The scale is then 2, so time 1.25 reads as 2.5, half way between
    // samples 2 and 3.
    GetColor(static_cast<float>(i) / static_cast<float>(m_uSampleCount) * end, c);
    m_aSamples.push_back(c);
  }
  m_aBlend.resize(m_aSamples.size());
  for (size_t i = 0; i < m_aSamples.size(); ++i) {
    const Vector4& c = m_aSamples[i];
    const Vector4 d = i + 1 < m_aSamples.size() ? Sub(m_aSamples[i + 1], c) : Vector4();
    m_aBlend[i] = Blend{{c.x, c.y, c.z, c.w, d.x, d.y, d.z, d.w}};
  }
  m_fSampleScale = static_cast<float>(m_uSampleCount) / end;
  const float limit = static_cast<float>(m_aSamples.size());
  std::memcpy(&m_uSampleLimitBits, &limit, sizeof limit);
}

int ColorsCurve::FindSegment(float x) {
  const int n = GetKeyCount();
  if (n == 0) return kNoKeys;
  if (x < m_aKeys[0].time) return kBefore;
  if (x >= m_aKeys[static_cast<size_t>(n - 1)].time) return kAfter;
  // The index of the key that ends the segment found last, so 1 or more once set. Times that move
  // little between calls match that segment or a neighbour without the scan: with 2 remembered, a
  // time between keys 2 and 3 returns 2 and remembers 3.
  const int c = m_iLastSegment;
  auto t = [this](int i) { return m_aKeys[static_cast<size_t>(i)].time; };
  if (c != -1 && c < n) {
    if (t(c - 1) <= x && x < t(c)) return c - 1;
    if (c < n - 1 && t(c) <= x && x <= t(c + 1)) {
      m_iLastSegment = c + 1;
      return c;
    }
    if (c > 2 && t(c - 2) <= x && x <= t(c - 1)) {
      m_iLastSegment = c - 1;
      return c - 2;
    }
  }
  int i = 1;
  while (i < n - 1 && !(x < t(i))) ++i;
  m_iLastSegment = i;
  return i - 1;
}

void ColorsCurve::GetColor(float x, Vector4& out) {
  const int s = FindSegment(x);
  if (s == kNoKeys) return;
  const int n = GetKeyCount();
  if (s == kBefore) {
    out = m_aKeys.front().value;
    return;
  }
  // A NaN time passes both end tests in FindSegment; with a single key it comes back as segment 0,
  // which is n - 1 here, and so key s + 1 is not read.
  if (s == kAfter || s == n - 1) {
    out = m_aKeys.back().value;
    return;
  }
  const ColorKey& a = m_aKeys[static_cast<size_t>(s)];
  const ColorKey& b = m_aKeys[static_cast<size_t>(s + 1)];
  if (!(b.time > a.time)) {
    // A segment of no length: the last key at that time holds.
    size_t last = static_cast<size_t>(s + 1);
    while (last + 1 < m_aKeys.size() && !(m_aKeys[last + 1].time > a.time)) ++last;
    out = m_aKeys[last].value;
    return;
  }
  if (a.interpolation == 0) {
    out = a.value;
    return;
  }
  const float f = (x - a.time) / (b.time - a.time);
  if (a.interpolation == 1) {
    out = Add(a.value, Mul(Sub(b.value, a.value), f));
  } else if (a.interpolation == 2) {
    // The tangents place the inner control points. Two open keys of red 0 and 1 have tangents of
    // 0.5, so both points are 0.5 and the curve gives about 0.297 at f = 0.25.
    const float g = 1.0f - f;
    const Vector4 p1 = Add(a.value, a.tangent);
    const Vector4 p2 = Sub(b.value, b.tangent);
    out = Add(Add(Mul(a.value, g * g * g), Mul(p1, 3.0f * g * g * f)),
              Add(Mul(p2, 3.0f * g * f * f), Mul(b.value, f * f * f)));
  }
}
