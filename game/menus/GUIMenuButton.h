// The game's menu widgets on the engine's GUI: a button with the menu's look
// (grey caption turning yellowish under the mouse, a font that follows the
// on-screen scale, width fitted to the caption), hover and click sounds and
// keyboard and pad activation; a text in the menu font; the pop-ups'
// factories; and the directional navigation that moves the mouse cursor
// from button to button.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/ui/GUIButton.h"
#include "engine/ui/GUIRect.h"

namespace Corvane {

class Sound;

class GUIMenuButton : public GUIButton {
 public:
  using Callback = int32_t (*)(GUIMenuButton* button);
  // The navigation query: each enabled, visible button not under the mouse
  // that lies within the query's cone joins the candidates of Navigate.
  static constexpr int32_t EVENT_NAVIGATE = 256;
  // Activations closer together than this (seconds) are not passed on.
  static constexpr double ACTIVATION_GAP = 0.016;

  explicit GUIMenuButton(const char* name);
  ~GUIMenuButton() override;

  void Update() override;
  int32_t OnInput(int32_t event, int32_t a, int32_t b) override;
  int32_t OnPress(int32_t x, int32_t y, int32_t button) override;
  int32_t OnClick(int32_t x, int32_t y, int32_t button) override;
  int32_t OnDoubleClick(int32_t x, int32_t y, int32_t button) override;
  void OnMouseEnter() override;
  void OnMouseLeave() override;

  void SetClickCallback(Callback callback) { m_pClick = callback; }
  void SetDoubleClickCallback(Callback callback) { m_pDoubleClick = callback; }
  void SetPressCallback(Callback callback) { m_pPress = callback; }
  void SetPadButtonMask(uint32_t mask) { m_uPadMask = mask; }
  uint32_t GetPadButtonMask() const { return m_uPadMask; }
  void SetBaseFontSize(float size) { m_fBaseFontSize = size; }
  void SetForcedHighlight(bool on) { m_bForcedHighlight = on; }
  void SetMenuCaption(const char* caption);
  const std::string& GetMenuCaption() const { return m_sMenuCaption; }
  bool IsMenuHovered() const { return m_bMenuHovered; }

  // Moves the mouse cursor onto the button that lies best in direction (a unit
  // vector, y downwards) from the cursor; false when there is none.
  static bool Navigate(const Vector2& direction);
  // The navigation cost of a candidate centre from the cursor; the least wins.
  static float NavigationCost(const Vector2& direction, const Vector2& cursor, const Vector2& centre);
  // The index of the cheapest centre (ties keep the earlier one), -1 for none.
  static int32_t PickNavigationTarget(const Vector2& direction, const Vector2& cursor,
                                      const std::vector<Vector2>& centres);
  // Tests set the activation clock's time stamp back.
  static void ResetActivationClock() { s_fLastActivation = -1.0; }

 private:
  int32_t RunCallback(Callback callback, int32_t button);
  bool ActivationAllowed();
  Vector2 Centre() const;

  Vector4 m_vNormal{0.68f, 0.68f, 0.68f, 1.0f};
  Vector4 m_vHover{1.0f, 1.0f, 0.6f, 1.0f};
  float m_fLastScale = 0.0f;
  float m_fBaseFontSize = 16.0f;
  bool m_bAutoWidth = true;
  bool m_bMenuHovered = false;
  bool m_bForcedHighlight = false;
  uint32_t m_uPadMask = 0;
  Sound* m_pOverSound = nullptr;
  Sound* m_pClickSound = nullptr;
  Callback m_pClick = nullptr;
  Callback m_pDoubleClick = nullptr;
  Callback m_pPress = nullptr;
  std::string m_sMenuCaption;
  class Font* m_pMenuFont = nullptr;
  static double s_fLastActivation;
};

class GUIMenuText : public GUITextRect {
 public:
  explicit GUIMenuText(const char* name) : GUITextRect(name) {}
  void Update() override;
  void SetBaseFontSize(float size) { m_fBaseFontSize = size; }
  void SetMenuText(const char* text);

 private:
  float m_fLastScale = 0.0f;
  float m_fBaseFontSize = 16.0f;
  bool m_bAutoWidth = true;
  std::string m_sMenuText;
  class Font* m_pMenuFont = nullptr;
};

// A pair of 32-bit integers in one user value: low = a, high = b.
constexpr int64_t PackUserValue(int32_t a, int32_t b) {
  return int64_t(uint64_t(uint32_t(a)) | (uint64_t(uint32_t(b)) << 32));
}

GUIMenuButton* CreateMenuButton(GUIBase* parent, int64_t userValue, float x, const char* caption, float width,
                                float height);
// A caption-only button whose click answers value to its pop-up.
GUIMenuButton* CreatePopupButton(GUIBase* parent, int32_t value, float x, const char* caption);
// Copies the button's user value into its pop-up (the parent's parent).
int32_t OnPopupButtonClicked(GUIMenuButton* button);
GUIMenuText* CreatePopupText(GUIBase* parent, const char* text);

}  // namespace Corvane
