// The scissor state the widgets save, narrow and restore while they draw:
// the renderer's when there is one, else a state of its own (no device).
#pragma once
#include <cstdint>

namespace Corvane {

struct GUIScissor {
  bool bOn = false;
  int32_t aRect[4] = {0, 0, 0, 0};  // left, top, right, bottom

  static GUIScissor Get();
  // A rectangle turns scissoring on, null turns it off.
  static void Set(const int32_t* rect);
  static void Restore(const GUIScissor& saved) { Set(saved.bOn ? saved.aRect : nullptr); }
};

}  // namespace Corvane
