// A screen drawing that records its batches for layout checks, and a root screen.
#pragma once
#include <string>
#include <vector>

#include "engine/ui/GUIBase.h"
#include "engine/ui/ScreenDraw.h"

namespace CorvaneTest {

struct RecordedVertex {
  float x, y, z, u, v;
};

struct RecordedBatch {
  int32_t iPrimitive = 0;
  bool bTextured = false;
  // Stored as a bare pointer with no reference taken, so a batch does not keep its texture alive.
  Corvane::BaseTexture* pTexture = nullptr;
  float aColour[4] = {};
  std::vector<RecordedVertex> aVertices;
};

// Installs itself as the screen draw while it lives and puts the former one back when destroyed,
// so nested instances must go in reverse order of creation.
class RecordingDraw : public Corvane::IScreenDraw {
 public:
  RecordingDraw() { m_pPrevious = Corvane::SetScreenDraw(this); }
  ~RecordingDraw() override { Corvane::SetScreenDraw(m_pPrevious); }

  void SelectShader(bool textured) override { m_bTextured = textured; }
  void SetTexture(Corvane::BaseTexture* texture) override { m_pTexture = texture; }
  void SetColor(float r, float g, float b, float a) override {
    m_aColour[0] = r, m_aColour[1] = g, m_aColour[2] = b, m_aColour[3] = a;
  }
  // Copies the shader, texture and colour set so far; a change made after Begin shows only in the
  // next batch.
  void Begin(int32_t primitive) override {
    RecordedBatch batch;
    batch.iPrimitive = primitive;
    batch.bTextured = m_bTextured;
    batch.pTexture = m_pTexture;
    for (int i = 0; i < 4; ++i) batch.aColour[i] = m_aColour[i];
    m_aBatches.push_back(batch);
  }
  void Vertex(float x, float y, float z, float u, float v) override {
    // A vertex before the first Begin is dropped; one after End still joins the last batch, since
    // End closes nothing.
    if (!m_aBatches.empty()) m_aBatches.back().aVertices.push_back({x, y, z, u, v});
  }
  void End() override { ++m_iEnds; }

  std::vector<RecordedBatch> m_aBatches;
  // Counted apart from the batches, so two Begins and one End leave 2 batches and a count of 1.
  int m_iEnds = 0;

 private:
  Corvane::IScreenDraw* m_pPrevious = nullptr;
  bool m_bTextured = false;
  Corvane::BaseTexture* m_pTexture = nullptr;
  float m_aColour[4] = {};
};

// A root screen of w x h pixels, as the GUI plug-in sets its root.
inline void SetScreen(Corvane::GUIBase& root, float w, float h) {
  root.SetSize(w, h);
  root.SetRootRect(0, 0, w, h);
}

}  // namespace CorvaneTest
