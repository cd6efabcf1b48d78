// A line graph of the last N values kept in a ring, oldest at the left, on a
// power-of-two vertical scale with two grid lines, millisecond labels (with a
// font) and an optional marker on one sample.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ui/GUIBase.h"

namespace Corvane {

class Font;

class GUILineGraph : public GUIBase {
 public:
  explicit GUILineGraph(const char* name) : GUIBase(name) {}
  ~GUILineGraph() override;

  void Render() override;

  // Overwrites the oldest sample.
  void AddValue(float value);
  // Holds a counted reference to the font (null: no labels).
  void SetFont(Font* font);
  // A fresh ring of count samples (at least 1), all 0, written from index 0.
  void SetSampleCount(uint32_t count);
  // Samples back from the newest that carry the marker; -1 or N and above: none.
  void SetMarkedSample(int32_t marked) { m_iMarkedSample = marked; }

  Font* GetFont() const { return m_pFont; }
  uint32_t GetSampleCount() const { return uint32_t(m_aValues.size()); }
  uint32_t GetWriteIndex() const { return m_uWriteIndex; }
  int32_t GetMarkedSample() const { return m_iMarkedSample; }
  // Sample i of the plot, oldest first.
  float GetPlotValue(uint32_t i) const { return m_aValues[(i + m_uWriteIndex) % m_aValues.size()]; }

  // The smallest power of two (at least 1) not below the largest value.
  static float ScaleFor(const std::vector<float>& values);
  // The three label texts of a scale, top to bottom.
  static void LabelTexts(float scale, std::string out[3]);

 private:
  std::vector<float> m_aValues = std::vector<float>(1, 0.0f);
  uint32_t m_uWriteIndex = 0;
  Font* m_pFont = nullptr;
  int32_t m_iMarkedSample = -1;
};

}  // namespace Corvane
