/*
 * Routes the scissor state to the renderer or, without one, to a per-thread copy, so threads do
 * not disturb each other's state there.
 */
#include "engine/ui/GUIScissor.h"

#include <cstring>

#include "engine/render/Renderer.h"

namespace Corvane {

namespace {
thread_local GUIScissor s_Own;
}  // namespace

GUIScissor GUIScissor::Get() {
  Renderer* renderer = Renderer::Get();
  if (!renderer) return s_Own;
  GUIScissor state;
  state.bOn = renderer->IsScissorOn();
  std::memcpy(state.aRect, renderer->GetScissorRect(), sizeof(state.aRect));
  return state;
}

void GUIScissor::Set(const int32_t* rect) {
  if (Renderer* renderer = Renderer::Get()) {
    renderer->SetScissorRect(rect);
    return;
  }
  s_Own.bOn = rect != nullptr;
  // Turning scissoring off keeps the old rectangle values.
  if (rect) std::memcpy(s_Own.aRect, rect, sizeof(s_Own.aRect));
}

}  // namespace Corvane
