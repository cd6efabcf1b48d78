// A modal message: a dark veil over the whole screen with a panel that
// carries the message and one "OK" button. It fades in, takes the mouse while
// it is shown, and once answered fades out, detaches itself and runs its
// callback. The answer is its user value: (-1, -1) unanswered, else the
// pressed button's value ("OK" is (0, 0)).
#pragma once
#include <string>

#include "engine/ui/GUIRect.h"

namespace Corvane {

class GUIMenuButton;

class GUIModalPopup : public GUIFullscreenRect {
 public:
  using Callback = void (*)(GUIModalPopup* popup);
  static constexpr int64_t UNANSWERED = -1;

  GUIModalPopup(const char* name, const char* message);
  ~GUIModalPopup() override;

  void Render() override;
  int32_t OnInput(int32_t event, int32_t a, int32_t b) override;

  void SetConfirmCallback(Callback callback) { m_pConfirm = callback; }
  void SetCancelCallback(Callback callback) { m_pCancel = callback; }
  // Deletes itself once closed; never one kept by an owner.
  void SetDeleteOnClose(bool on) { m_bDeleteOnClose = on && !m_bOwned; }
  bool GetDeleteOnClose() const { return m_bDeleteOnClose; }
  // Kept and deleted by its owner (the GUI manager's "Connection Lost").
  void SetOwned(bool owned) {
    m_bOwned = owned;
    if (owned) m_bDeleteOnClose = false;
  }
  const std::string& GetMessage() const { return m_sMessage; }
  bool IsAnswered() const { return GetUserValue() != UNANSWERED; }
  float GetFade() const { return m_fFade; }
  GUIMenuButton* GetOKButton() const { return m_pOK; }
  GUIRect* GetPanel() const { return m_pPanel; }

 private:
  std::string m_sMessage;
  bool m_bDeleteOnClose = false;
  bool m_bOwned = false;
  Callback m_pConfirm = nullptr;
  Callback m_pCancel = nullptr;
  float m_fFade = 0.0f;
  GUIRect* m_pPanel = nullptr;
  GUIMenuButton* m_pOK = nullptr;
};

}  // namespace Corvane
