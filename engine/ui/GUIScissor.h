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
  // Sets the saved state again unless it still holds.
  static void Restore(const GUIScissor& saved);
  bool operator==(const GUIScissor& other) const {
    return bOn == other.bOn && (!bOn || (aRect[0] == other.aRect[0] && aRect[1] == other.aRect[1] &&
                                         aRect[2] == other.aRect[2] && aRect[3] == other.aRect[3]));
  }
};

}  // namespace Corvane
