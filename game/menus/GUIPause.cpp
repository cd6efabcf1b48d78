#include "game/menus/GUIPause.h"

#include "engine/render/Renderer.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/MenuFonts.h"

namespace Corvane {

GUIPause::GUIPause(const char* name) : GUITextRect(name) {
  SetColor(Vector4(0, 0, 0, 0.5f));
  SetHoverColor(Vector4(0, 0, 0, 0.5f));
  SetTextColor(Vector4(1, 1, 1, 1));
  SetTextAlign(CENTER | MIDDLE);
  SetEnabled(false);
  SetUserValue(0);
}

void GUIPause::Render() {
  if (Renderer* renderer = Renderer::Get())
    SetSize(float(renderer->GetBackBufferWidth()), float(renderer->GetBackBufferHeight()));
  SetFont(GetMenuFont(50, 1));
  GUITextRect::Render();
}

void GUIPause::Show() {
  SetText(GetMenuText("Pause").c_str());
  SetUserValue(1);
}

void GUIPause::Hide() {
  SetUserValue(0);
  if (GUIBase* parent = GetParent()) parent->RemoveChild(this);
}

}  // namespace Corvane
