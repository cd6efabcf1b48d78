/*
 * Composes the objective line anew from the objective system on each refresh and spreads it across
 * the top tenth of the screen, so the panel holds no mission state of its own.
 */
#include "game/menus/ObjectivesPanel.h"

#include <cstdio>

#include "game/menus/GUIHelpers.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/menus/MenuFonts.h"

using namespace Corvane;

ObjectivesPanel::ObjectivesPanel() : GUITextRect("Objectives") {
  SetColor(Vector4(0, 0, 0, 0));
  SetHoverColor(Vector4(0, 0, 0, 0));
  SetTextColor(Vector4(1, 1, 1, 1));
  SetTextAlign(CENTER | TOP);
  SetEnabled(false);
}

std::string ObjectivesPanel::ComposeText() {
  ObjectiveSystem* system = ObjectiveSystem::Get();
  // Without an objective system the panel gets an empty text.
  if (!system) return std::string();
  // The end word replaces the objective text, and a mission flagged both won and lost reads as
  // failed.
  if (system->IsMissionWon() || system->IsMissionLost())
    return GetMenuText(system->IsMissionWon() && !system->IsMissionLost() ? "MissionComplete" : "MissionFailed");
  std::string text = system->GetPrimaryObjectiveText();
  if (Objective* objective = system->GetActiveObjective(0)) {
    const int32_t markers = objective->GetMarkerCount();
    // The count is appended only above zero: three markers add "[3]", none add nothing.
    if (markers > 0) {
      char count[32];
      std::snprintf(count, sizeof(count), "[%d]", markers);
      text += count;
    }
  }
  return text;
}

void ObjectivesPanel::Refresh(float width, float height) {
  // The text is drawn from its baseline: a line's height down, its capitals stay inside the window.
  constexpr float kFontSize = 24.0f;
  SetOffset(0.0f, kFontSize);
  SetSize(width, height * 0.1f);
  SetFont(GetMenuFont(kFontSize, 0));
  SetText(ComposeText().c_str());
}
