// The HUD's objectives panel in its least form: one line with the running
// primary objective's text and the number of its minimap markers, and the
// mission-end word ("MissionComplete" or "MissionFailed") once the mission
// ends. Shown while the game is in GAME.
#pragma once
#include <string>

#include "engine/ui/GUIRect.h"

class ObjectivesPanel : public Corvane::GUITextRect {
 public:
  ObjectivesPanel();

  // The panel's text for the objective system's state now.
  static std::string ComposeText();
  // Once a frame: the text again, the panel across the top of width x height.
  void Refresh(float width, float height);
};
