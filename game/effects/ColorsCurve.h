// A colour keyed over a time axis: step, linear or cubic Bezier segments,
// evaluated exactly or through a table of up to 256 samples.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/MathTypes.h"

struct ColorKey {
  float time = 0.0f;
  Corvane::Vector4 value;
  Corvane::Vector4 tangent;
  // 0 step, 1 linear, 2 cubic Bezier; any other value gives no colour.
  int32_t interpolation = 1;
};

class ColorsCurve {
 public:
  static constexpr int kMaxSamples = 256;
  // FindSegment's codes.
  static constexpr int kNoKeys = -1;
  static constexpr int kBefore = -2;
  static constexpr int kAfter = -3;

  ColorsCurve() { Clear(); }

  void Clear();
  void AddKey(const ColorKey& key);
  void AddKey(float time, const Corvane::Vector4& value);
  // Replaces the keys by the groups "{time, (r,g,b,a), interpolation}" of the
  // text and leaves the curve prepared. Groups that do not read are logged,
  // naming owner (the resource that holds the curve), and skipped.
  void Parse(const std::string& text, const char* owner = nullptr);
  void Prepare();
  void ComputeTangents();
  void SetSampleCount(int n);
  void RebuildSamples();
  void ClearSamples();
  int FindSegment(float time);
  // Both leave out as passed in when there is no colour to give.
  void GetColor(float time, Corvane::Vector4& out);
  // Within the table: the two samples round time blended, read by index with
  // no search. Inline, as the particle systems read it for every particle of
  // every frame.
  void GetSampledColor(float time, Corvane::Vector4& out) {
    const float a = time * m_fSampleScale;
    // One unsigned test: non-negative floats order as their bits, and every
    // negative value, infinity and NaN has bits above the limit's.
    uint32_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    if (bits < m_uSampleLimitBits) {
      // Under 256: a plain 32-bit truncation is the floor.
      const int32_t i = static_cast<int32_t>(a);
      const float f = a - static_cast<float>(i);
      // A sample and its step side by side: one line of the cache.
      const float* s = m_aBlend[i].v;
      out = Corvane::Vector4(s[0] + s[4] * f, s[1] + s[5] * f, s[2] + s[6] * f, s[3] + s[7] * f);
      return;
    }
    if (!m_aKeys.empty()) GetColor(time, out);
  }

  const ColorKey& GetKey(int index) const { return m_aKeys[static_cast<size_t>(index)]; }
  const ColorKey& GetLastKey() const { return m_aKeys.back(); }
  int GetKeyCount() const { return static_cast<int>(m_aKeys.size()); }
  int GetSampleCount() const { return m_uSampleCount; }
  const std::vector<Corvane::Vector4>& GetSamples() const { return m_aSamples; }
  bool IsDirty() const { return m_bDirty; }
  int GetLastSegment() const { return m_iLastSegment; }

 private:
  std::vector<ColorKey> m_aKeys;
  std::vector<Corvane::Vector4> m_aSamples;
  // Per sample its colour and the step to the next one (none after the last).
  struct alignas(32) Blend {
    float v[8];
  };
  std::vector<Blend> m_aBlend;
  // Samples per unit of time, and the table's length; 0 without a table.
  float m_fSampleScale = 0.0f;
  // The bits of the table's length as a float (0 without a table).
  uint32_t m_uSampleLimitBits = 0;
  int32_t m_iLastSegment = -1;
  int32_t m_iDefaultInterpolation = 1;
  uint16_t m_uSampleCount = 0;
  bool m_bDirty = true;
};
