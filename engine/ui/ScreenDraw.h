// Where fonts and widgets send their screen-space drawing: textured or
// untextured batches of vertices at a colour. The program installs the
// renderer's immediate drawing here; without one nothing is drawn, while
// layout, measuring and input go on unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Corvane {

class BaseTexture;

// One vertex of a batch: screen position, depth and texture coordinates.
struct ScreenVertex {
  float x, y, z, u, v;
};

class IScreenDraw {
 public:
  enum Primitive : int32_t { POINTS = 0, LINES = 1, LINE_STRIP = 2, TRIANGLES = 3, TRIANGLE_STRIP = 4 };

  virtual ~IScreenDraw() = default;
  // The built-in screen-space shader with or without a texture.
  virtual void SelectShader(bool textured) = 0;
  // Binds a texture (or none) to stage 0.
  virtual void SetTexture(BaseTexture* texture) = 0;
  virtual void SetColor(float r, float g, float b, float a) = 0;
  virtual void Begin(int32_t primitive) = 0;
  virtual void Vertex(float x, float y, float z, float u, float v) = 0;
  virtual void End() = 0;
  // Several vertices of the open batch at once, the same as Vertex on each in turn.
  virtual void Vertices(const ScreenVertex* vertices, size_t count) {
    for (size_t i = 0; i < count; ++i) Vertex(vertices[i].x, vertices[i].y, vertices[i].z, vertices[i].u, vertices[i].v);
  }
  // The device asks for a -0.5 pixel offset.
  virtual bool HasHalfPixelOffset() const { return false; }
};

// The installed drawing, or a sink that draws nothing; never null.
IScreenDraw* GetScreenDraw();
// Installs a drawing (null restores the empty sink); returns the previous one.
IScreenDraw* SetScreenDraw(IScreenDraw* draw);

}  // namespace Corvane
