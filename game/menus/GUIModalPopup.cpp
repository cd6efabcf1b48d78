/*
 * Moves a modal message through its life one step per Render call, switched by its user value: the
 * veil fades in while that is UNANSWERED and out after any other value. Once the fade is almost
 * gone, Render detaches the pop-up, runs at most one callback and may delete the object.
 */
#include "game/menus/GUIModalPopup.h"

#include "game/menus/GUIMenuButton.h"
#include "game/menus/GameGUI.h"
#include "platform/input/GamePads.h"

namespace Corvane {

GUIModalPopup::GUIModalPopup(const char* name, const char* message)
    : GUIFullscreenRect(name), m_sMessage(message ? message : "") {
  // Covers the whole back buffer and hides what lies beneath from the hit tests.
  SetKeepAspect(false);
  SetQueryTransparent(false);
  SetAlpha(0.0f);
  SetColor(Vector4(0, 0, 0, 0.8f));
  SetHoverColor(Vector4(0, 0, 0, 0.8f));
  SetEnabled(true);
  m_pPanel = new GUIRect("");
  m_pPanel->SetOffset(0.0f, 0.0f);
  m_pPanel->SetAlign(0x22);
  m_pPanel->SetPivot(0.5f, 0.5f);
  m_pPanel->SetSize(-1.0f, -1.0f);
  m_pPanel->SetColor(Vector4(1, 1, 1, 1));
  m_pPanel->SetHoverColor(Vector4(1, 1, 1, 1));
  if (GameGUI* gui = GameGUI::Get()) m_pPanel->SetTexture(gui->GetTexture(40));
  m_pPanel->SetEnabled(true);
  AddChild(m_pPanel);
  CreatePopupText(m_pPanel, m_sMessage.c_str());
  m_pOK = CreatePopupButton(m_pPanel, 0, 0.0f, "OK");
  m_pOK->SetPadButtonMask(Platform::PAD_B | Platform::PAD_BACK);
  SetUserValue(UNANSWERED);
}

GUIModalPopup::~GUIModalPopup() {
  // The panel, the text and the button are ours.
  std::vector<GUIBase*> panelChildren = m_pPanel->GetChildren();
  // Works from the copy of the list taken above, since the panel's own list is empty after this
  // call.
  m_pPanel->RemoveAllChildren();
  for (GUIBase* child : panelChildren) delete child;
  RemoveChild(m_pPanel);
  delete m_pPanel;
  if (GUIBase* parent = GetParent()) parent->RemoveChild(this);
}

void GUIModalPopup::Render() {
  if (!IsAnswered()) {
    m_fFade += (1.0f - m_fFade) * 0.08f;
  } else {
    // Each frame takes off a fifth, so from 1.0 the fade first falls below 0.01 on the 21st frame.
    m_fFade -= m_fFade * 0.2f;
    if (m_fFade < 0.01f) {
      if (GUIBase* parent = GetParent()) parent->RemoveChild(this);
      const bool cancelled = GetUserValue() == PackUserValue(1, 0);
      // A callback must not delete the pop-up, because m_bDeleteOnClose is read after it returns.
      // The value (1, 0) picks the cancel callback, any other answer the confirm one.
      if (Callback run = cancelled ? m_pCancel : m_pConfirm) run(this);
      if (m_bDeleteOnClose) delete this;
      return;
    }
  }
  SetAlpha(m_fFade);
  GUIFullscreenRect::Render();
  if (GUIBase* parent = GetParent()) {
    parent->MoveChildToFront(this);
    GUIBase::BringToFront(parent);
  }
}

int32_t GUIModalPopup::OnInput(int32_t event, int32_t a, int32_t b) {
  if (const int32_t handled = GUIFullscreenRect::OnInput(event, a, b)) return handled;
  // Nothing beneath sees the mouse while the pop-up is up.
  return event == EVENT_MOUSE_MOVE ? 1 : 0;
}

}  // namespace Corvane
