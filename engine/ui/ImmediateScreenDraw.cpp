/*
 * Passes screen drawing calls on to the renderer, the immediate renderer and the shader manager,
 * looking the service up again in every call. Nothing is cached here, so a call made while its
 * service is absent draws nothing, and the half-pixel question is then answered with false.
 * Vertices go between Begin and End, either one at a time or as an array.
 */
#include "engine/ui/ImmediateScreenDraw.h"

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderManager.h"

namespace Corvane {

void ImmediateScreenDraw::SelectShader(bool textured) {
  if (ShaderManager* shaders = ShaderManager::Get()) shaders->BindBasic(textured, false, false);  // screen space: the renderer maps pixels
}

void ImmediateScreenDraw::SetTexture(BaseTexture* texture) {
  if (Renderer* renderer = Renderer::Get()) renderer->SetTexture(0, texture);
}

void ImmediateScreenDraw::SetColor(float r, float g, float b, float a) {
  if (ImmediateRenderer* immediate = ImmediateRenderer::Get()) immediate->SetColor(r, g, b, a);
}

void ImmediateScreenDraw::Begin(int32_t primitive) {
  if (ImmediateRenderer* immediate = ImmediateRenderer::Get()) immediate->Begin(primitive);
}

void ImmediateScreenDraw::Vertex(float x, float y, float z, float u, float v) {
  if (ImmediateRenderer* immediate = ImmediateRenderer::Get()) {
    // AddVertex gets only the position, so u and v must be set ahead of it.
    immediate->SetTexCoord(u, v);
    immediate->AddVertex(x, y, z);
  }
}

void ImmediateScreenDraw::Vertices(const ScreenVertex* vertices, size_t count) {
  static_assert(sizeof(ScreenVertex) == 5 * sizeof(float), "screen vertices are five floats");
  // Returns before vertices[0] is touched, so an empty array may come with a null pointer.
  if (count == 0) return;
  if (ImmediateRenderer* immediate = ImmediateRenderer::Get()) immediate->AddVertices(&vertices[0].x, count);
}

void ImmediateScreenDraw::End() {
  if (ImmediateRenderer* immediate = ImmediateRenderer::Get()) immediate->End();
}

bool ImmediateScreenDraw::HasHalfPixelOffset() const {
  Renderer* renderer = Renderer::Get();
  const RendererCaps* caps = renderer ? renderer->GetCaps() : nullptr;
  return caps && caps->HalfPixelOffset;
}

}  // namespace Corvane
