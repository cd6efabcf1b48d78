// The in-game pause screen: two panels cloned from the main menu's sprite (the
// main panel: PAUSE, CONTINUE, CONTROLS, EXIT and the two volume sliders; the
// controls panel with the control help and Back). GameGUI::SetPaused attaches
// it and calls Show; it runs the main menu's update and drawing while open, so
// the menu's pop-ups show over the game, and detaches itself once its closing
// animation has ended. Its user value is its shown marker ((1, 0) shown).
#pragma once
#include <memory>
#include <vector>

#include "engine/ui/GUIRect.h"
#include "game/menus/MenuInput.h"

namespace FennickFramework {
class FlashItem;
class FlashSlider;
}  // namespace FennickFramework

namespace Corvane {

class GUIMainMenu;

class GUIPause : public GUIFullscreenRect {
 public:
  static constexpr int32_t MAIN_PANEL_ITEM = 9;
  static constexpr int32_t CONTROLS_PANEL_ITEM = 13;
  // Item names whose labels and captions are localised by their own name.
  static const char* const PauseLabelTextIds[22];

  explicit GUIPause(const char* name);
  ~GUIPause() override;

  void Render() override;
  void Show();
  // Starts closing: the main panel's out-animation, the controls panel shut.
  void Hide();
  bool IsShown() const;
  // Shown, and its main panel playing its out-animation.
  bool IsClosing() const;
  static void OnExitConfirmed();
  static void LocaliseLabels(FennickFramework::FlashItem* panel);
  // The slider's value for a cursor at x: (x - left) / width + 0.01, in 0..1.
  static float SliderValueAt(float left, float width, float cursorX);

  FennickFramework::FlashItem* GetMainPanel() const { return m_pMain.get(); }
  FennickFramework::FlashItem* GetControlsPanel() const { return m_pControls.get(); }
  const std::vector<FennickFramework::FlashItem*>& GetNavigationList() const { return m_aNavigation; }
  static bool IsControlsOpen() { return s_bControls; }

 private:
  void RunPanelLogic(GUIMainMenu* menu);
  // The main panel's logic once open; how it used the frame's input.
  KeptMenuInput::Use RunOpenPanel(GUIMainMenu* menu);
  // The controls panel has played its in-animation.
  bool ControlsOpened() const;
  // Once it has: its BACK clicked, or Enter, Space, pad A or START given.
  bool ControlsBackChosen() const;

  std::unique_ptr<FennickFramework::FlashItem> m_pMain, m_pControls;
  std::vector<FennickFramework::FlashItem*> m_aNavigation;
  // Logged once per showing, when the panel first takes input.
  bool m_bReadyLogged = false;
  // What is given while the panel opens, and while the controls panel opens.
  KeptMenuInput m_KeptInput, m_ControlsKeptInput;
  // The frame the controls panel opened in: its input opened it.
  bool m_bControlsFresh = false;
  // Until the panel's first logic: the Escape that paused is not kept.
  bool m_bFreshlyShown = false;
  static bool s_bControls;
  static FennickFramework::FlashSlider* s_pDragged;
};

}  // namespace Corvane
