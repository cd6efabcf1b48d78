// A textured button with a caption and per-mouse-button hooks: a press over
// the button followed by a release over it is a click; a release elsewhere
// clears the press, so moving off and back gives no click.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/MathTypes.h"
#include "engine/ui/GUIRect.h"

namespace Corvane {

class BaseTexture;
class Font;

class GUIButton : public GUIBase {
 public:
  explicit GUIButton(const char* name) : GUIBase(name) {}

  void Render() override;
  int32_t OnInput(int32_t event, int32_t a, int32_t b) override;

  // Both outside hooks run even while the button is disabled; OnInput drops their results, so the
  // event goes on to other widgets.
  virtual int32_t OnMouseDownOutside(int32_t x, int32_t y, int32_t button) { return 0; }
  virtual int32_t OnMouseUpOutside(int32_t x, int32_t y, int32_t button) { return 0; }
  // A nonzero result consumes the press and brings the button to the front; 0 lets widgets behind
  // it see the event.
  virtual int32_t OnPress(int32_t x, int32_t y, int32_t button) { return 1; }
  // Runs for a release over the enabled button even if the press began elsewhere; the result is
  // not used.
  virtual int32_t OnRelease(int32_t x, int32_t y, int32_t button) { return 1; }
  virtual int32_t OnClick(int32_t x, int32_t y, int32_t button) { return 1; }
  // Reached only with STYLE_DOUBLE_CLICK set.
  virtual int32_t OnDoubleClick(int32_t x, int32_t y, int32_t button) { return 1; }
  virtual void OnMouseEnter() {}
  virtual void OnMouseLeave() {}
  // Called for moves outside the button too, after the hover state has been updated.
  virtual void OnPointerMove(int32_t x, int32_t y) {}

  // No reference is taken, so the texture must stay alive while the button uses it; the same holds
  // for SetFont.
  void SetTexture(BaseTexture* texture) { m_pTexture = texture; }
  void SetColor(const Vector4& colour) { m_vColour = colour; }
  void SetHoverColor(const Vector4& colour) { m_vHoverColour = colour; }
  void SetPressedColor(const Vector4& colour) { m_vPressedColour = colour; }
  void SetCaptionColor(const Vector4& colour) { m_vCaptionColour = colour; }
  void SetCaption(const char* caption) { m_sCaption = caption ? caption : ""; }
  void SetCaptionAlign(uint32_t alignment) { m_uCaptionAlign = alignment; }
  void SetFont(Font* font) { m_pFont = font; }
  void SetCornerCells(bool on) { m_bCornerCells = on; }
  bool IsHovered() const { return m_bHovered; }
  uint8_t GetPressedButtons() const { return m_uPressed; }

 private:
  void SetHovered(bool hovered);

  BaseTexture* m_pTexture = nullptr;
  bool m_bHovered = false;
  // Bit n is set while button n is held after a press over the widget, so several buttons can be
  // down at once.
  uint8_t m_uPressed = 0;
  Vector4 m_vColour{1, 1, 1, 1};
  Vector4 m_vHoverColour{1, 1, 1, 1};
  Vector4 m_vPressedColour{1, 1, 1, 1};
  Vector4 m_vCaptionColour{1, 1, 1, 1};
  std::string m_sCaption;
  uint32_t m_uCaptionAlign = 0;
  // While null, Render looks up a default font for each caption it draws and does not store it
  // here.
  Font* m_pFont = nullptr;
  bool m_bCornerCells = false;
};

}  // namespace Corvane
