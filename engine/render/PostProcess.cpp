/*
 * Owns the vertex buffer of a screen-filling quad and draws it when a script or other code asks.
 * The object enters itself in the service slot on construction, makes the buffer once the plugins
 * are up and gives it back before they go down. Drawing outside that span, or without a renderer,
 * does nothing.
 */
#include "engine/render/PostProcess.h"

#include <atomic>
#include <cstdint>

#include "engine/foundation/Reflection.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"

namespace Corvane {

namespace {

// Format 3: position, colour, colour 2, uv 0.
struct QuadVertex {
  float x, y, z;
  uint32_t color, color2;
  float u, v;
};
static_assert(sizeof(QuadVertex) == 28, "format 3 vertices are 28 bytes");

// The v coordinate is 0 at the top and 1 at the bottom, since texture rows run down while clip
// space y runs up.
const QuadVertex kQuad[6] = {
    {-1, -1, 0.5f, 0xFFFFFFFF, 0, 0, 1}, {-1, 1, 0.5f, 0xFFFFFFFF, 0, 0, 0}, {1, -1, 0.5f, 0xFFFFFFFF, 0, 1, 1},
    {1, -1, 0.5f, 0xFFFFFFFF, 0, 1, 1},  {-1, 1, 0.5f, 0xFFFFFFFF, 0, 0, 0}, {1, 1, 0.5f, 0xFFFFFFFF, 0, 1, 0},
};
}  // namespace

PostProcess::PostProcess() { ServiceSlot<PostProcess>::Set(this); }

PostProcess::~PostProcess() {
  ServiceSlot<PostProcess>::Clear(this);
}

PostProcess* PostProcess::Get() { return ServiceSlot<PostProcess>::Get(); }

void PostProcess::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("()", "Draw", "VOID", 0, MakeHandler(&PostProcess::DrawFN)));
}

void PostProcess::onAllPluginsInit() {
  PluginNode::onAllPluginsInit();
  // An existing quad is kept, so a second call does not lose the first buffer.
  if (Renderer* renderer = Renderer::Get(); renderer && !m_pQuad) m_pQuad = renderer->CreateVertexBuffer(6, 3, 0, kQuad);
  m_bInitialised = true;
}

void PostProcess::onPreUninit() {
  m_bInitialised = false;
  if (m_pQuad) m_pQuad->Delete();
  m_pQuad = nullptr;
  PluginNode::onPreUninit();
}

void PostProcess::DrawQuad() {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !m_pQuad) return;
  // These states are not put back afterwards.
  renderer->SetDepthFunc(8);
  renderer->SetPrimitiveType(3);
  renderer->SetVertexFormat(3, 0, 0);
  renderer->SetVertexBuffer(m_pQuad, 0);
  renderer->Draw(6, 0);
}

Variant* PostProcess::DrawFN(Variant* result, uint32_t, Variant*) {
  DrawQuad();
  return result;
}

}  // namespace Corvane
