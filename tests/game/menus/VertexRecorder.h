// A screen drawing for the menus' tests: keeps the vertices drawn while it is
// installed, then puts the previous drawing back.
#pragma once
#include <vector>

#include "engine/ui/ScreenDraw.h"

namespace CorvaneTest {

class VertexRecorder : public Corvane::IScreenDraw {
 public:
  VertexRecorder() { m_pPrevious = Corvane::SetScreenDraw(this); }
  ~VertexRecorder() override { Corvane::SetScreenDraw(m_pPrevious); }
  void SelectShader(bool) override {}
  void SetTexture(Corvane::BaseTexture*) override {}
  void SetColor(float, float, float, float) override {}
  void Begin(int32_t) override {}
  void Vertex(float x, float y, float, float u, float v) override { m_aVertices.push_back({x, y, u, v}); }
  void End() override {}
  struct V {
    float x, y, u, v;
  };
  std::vector<V> m_aVertices;

 private:
  Corvane::IScreenDraw* m_pPrevious = nullptr;
};

}  // namespace CorvaneTest
