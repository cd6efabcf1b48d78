// The pause screen in its least form: the title "Pause" across the middle of
// the screen over a dark veil. GameGUI::SetPaused shows and hides it; its user
// value is its shown marker (1 shown, 0 not).
#pragma once

#include "engine/ui/GUIRect.h"

namespace Corvane {

class GUIPause : public GUITextRect {
 public:
  explicit GUIPause(const char* name);

  void Render() override;
  void Show();
  // Detaches itself.
  void Hide();
  bool IsShown() const { return GetUserValue() == 1; }
};

}  // namespace Corvane
