// The screen drawing of the running program: the renderer's immediate
// drawing with the basic screen-space shaders. The GUI installs it while the
// immediate renderer exists.
#pragma once
#include "engine/ui/ScreenDraw.h"

namespace Corvane {

class ImmediateScreenDraw : public IScreenDraw {
 public:
  void SelectShader(bool textured) override;
  void SetTexture(BaseTexture* texture) override;
  void SetColor(float r, float g, float b, float a) override;
  void Begin(int32_t primitive) override;
  void Vertex(float x, float y, float z, float u, float v) override;
  void End() override;
  void Vertices(const ScreenVertex* vertices, size_t count) override;
  bool HasHalfPixelOffset() const override;
};

}  // namespace Corvane
