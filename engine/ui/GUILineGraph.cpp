/*
 * Keeps samples in a ring and draws them as a line over a framed, darkened background. AddValue
 * moves the write index, which after each write points at the oldest sample, so plotting from
 * there runs from old to new. Render derives the vertical scale from the whole ring each time, and
 * the curve and labels share it.
 */
#include "engine/ui/GUILineGraph.h"

#include <cmath>
#include <cstdio>

#include "engine/ui/Font.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/ScreenDraw.h"

namespace Corvane {

GUILineGraph::~GUILineGraph() { SetFont(nullptr); }

void GUILineGraph::AddValue(float value) {
  // With 4 samples and the index at 3, the value goes into slot 3 and the index wraps to 0.
  m_aValues[m_uWriteIndex] = value;
  m_uWriteIndex = (m_uWriteIndex + 1) % uint32_t(m_aValues.size());
}

void GUILineGraph::SetFont(Font* font) {
  if (font == m_pFont) return;
  // The new font is counted before the old one is released; the early return above leaves the
  // count alone when the font is unchanged.
  if (font) font->AddRef();
  if (m_pFont) m_pFont->Release();
  m_pFont = font;
}

void GUILineGraph::SetSampleCount(uint32_t count) {
  // The ring is never empty, because AddValue and GetPlotValue take a remainder by its size.
  m_aValues.assign(count ? count : 1, 0.0f);
  m_uWriteIndex = 0;
}

float GUILineGraph::ScaleFor(const std::vector<float>& values) {
  // A largest value of 20 gives 32, while exactly 16 stays at 16; if all values are 1 or less the
  // scale is 1. A NaN fails the comparison and is skipped.
  float largest = -1e10f;
  for (float v : values) largest = v > largest ? v : largest;
  float scale = 1.0f;
  // Bounded: a huge or infinite sample stops at the largest float power of two.
  for (int i = 0; i < 127 && largest > scale; ++i) scale *= 2.0f;
  return scale;
}

void GUILineGraph::LabelTexts(float scale, std::string out[3]) {
  // A scale of 32 gives "32 ms", "21 ms" and "11 ms".
  const float values[3] = {scale, scale * 0.6666f, scale * 0.3333f};
  char text[64];
  for (int i = 0; i < 3; ++i) {
    std::snprintf(text, sizeof(text), "%.0f ms", double(values[i]));
    out[i] = text;
  }
}

void GUILineGraph::Render() {
  GUIRect::PrepareDraw(*this, nullptr);
  IScreenDraw* draw = GetScreenDraw();
  const float x = std::floor(m_fX), y = std::floor(m_fY), w = std::floor(m_fWidth), h = std::floor(m_fHeight);
  const float H = m_fHeight;
  const float ix = x + 1, iy = y + 1, iw = w - 2, ih = h - 2;
  const float n = float(m_aValues.size());

  draw->SetColor(1, 1, 1, 1);
  draw->Begin(IScreenDraw::LINE_STRIP);
  draw->Vertex(x, y, 0.5f, 0, 0);
  draw->Vertex(x + w, y, 0.5f, 0, 0);
  draw->Vertex(x + w, y + h, 0.5f, 0, 0);
  draw->Vertex(x, y + h, 0.5f, 0, 0);
  draw->Vertex(x, y, 0.5f, 0, 0);
  draw->End();

  draw->SetColor(0, 0, 0, 0.25f);
  draw->Begin(IScreenDraw::TRIANGLE_STRIP);
  draw->Vertex(ix, iy, 0.5f, 0, 0);
  draw->Vertex(ix + iw, iy, 0.5f, 0, 0);
  draw->Vertex(ix, iy + ih, 0.5f, 0, 0);
  draw->Vertex(ix + iw, iy + ih, 0.5f, 0, 0);
  draw->End();

  draw->SetColor(1, 1, 1, 1);
  draw->Begin(IScreenDraw::LINES);
  for (float f : {0.33333334f, 0.6666667f}) {
    draw->Vertex(ix, iy + ih * f, 0.5f, 0, 0);
    draw->Vertex(ix + iw, iy + ih * f, 0.5f, 0, 0);
  }
  if (m_iMarkedSample >= 0 && uint32_t(m_iMarkedSample) < m_aValues.size()) {
    // Sample k back is plotted at index n - k, and the two lines stand half a sample step to
    // either side. With n = 600, iw = 1200 and k = 1, p is ix + 1198 and the lines are at 1197 and
    // 1199 from ix.
    const float p = ix + iw * (1.0f - float(m_iMarkedSample) / n), d = iw * 0.5f / n;
    for (float px : {p - d, p + d}) {
      draw->Vertex(px, iy, 0.5f, 0, 0);
      draw->Vertex(px, iy + ih, 0.5f, 0, 0);
    }
  }
  draw->End();

  const float scale = ScaleFor(m_aValues);
  draw->SetColor(0, 1, 0, 0.75f);
  draw->Begin(IScreenDraw::LINE_STRIP);
  for (uint32_t i = 0; i < m_aValues.size(); ++i)
    draw->Vertex(ix + iw * float(i) / n, iy + H - GetPlotValue(i) / scale * H, 0.5f, 0, 0);
  draw->End();

  if (m_pFont) {
    draw->SelectShader(true);
    std::string labels[3];
    LabelTexts(scale, labels);
    const float rows[3] = {iy, iy + H * 0.3333f, iy + H * 0.6666f};
    for (int i = 0; i < 3; ++i) m_pFont->DrawText(labels[i].c_str(), Vector4(1, 1, 1, 1), Vector2(ix - 40, rows[i]));
  }
  GUIBase::Render();
}

}  // namespace Corvane
