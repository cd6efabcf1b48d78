/*
 * Tracks the pointer over a button, turns mouse events into hook calls and draws a background and
 * caption to match. OnInput updates the hover state first, then offers the event to the children,
 * and acts on it itself only if none of them answers. m_bHovered and m_uPressed carry the state
 * from one event to the next, and Render picks the background colour from them.
 */
#include "engine/ui/GUIButton.h"

#include <cmath>

#include "engine/render/BaseTexture.h"
#include "engine/ui/Font.h"
#include "engine/ui/FontManager.h"
#include "engine/ui/ScreenDraw.h"

namespace Corvane {

// The new state is stored before the hook runs, so IsHovered already gives it inside the hook.
void GUIButton::SetHovered(bool hovered) {
  const bool changed = hovered != m_bHovered;
  m_bHovered = hovered;
  if (!changed) return;
  if (hovered)
    OnMouseEnter();
  else
    OnMouseLeave();
}

int32_t GUIButton::OnInput(int32_t event, int32_t a, int32_t b) {
  const int32_t x = UnpackX(b), y = UnpackY(b);
  if ((event == EVENT_HOVER_REFRESH && a) || event == EVENT_MOUSE_MOVE) {
    SetHovered(HitTest(b));
    OnPointerMove(x, y);
  } else if (event == EVENT_HOVER_REFRESH) {
    // Hover ends here without OnMouseLeave, and held presses are forgotten, so a later release
    // gives no click.
    m_bHovered = false;
    m_uPressed = 0;
  }
  if (const int32_t r = GUIBase::OnInput(event, a, b)) return r;
  if (m_bInputIgnored) return 0;
  const int32_t button = a;
  // Button 2 gets bit 4; a number outside 0 to 7 gets no bit, so it can press but never click.
  const uint8_t bit = button >= 0 && button < 8 ? uint8_t(1u << button) : 0;
  int32_t answer = 0;
  bool pressed = false;
  // Without STYLE_DOUBLE_CLICK a double click is an ordinary press, so the release after it can
  // click too.
  if (event == EVENT_MOUSE_DOWN || (event == EVENT_DOUBLE_CLICK && !(m_uStyle & STYLE_DOUBLE_CLICK))) {
    if (m_bHovered) {
      m_uPressed |= bit;
      if (m_bEnabled) {
        answer = OnPress(x, y, button);
        pressed = true;
      }
    } else {
      OnMouseDownOutside(x, y, button);
    }
  } else if (event == EVENT_DOUBLE_CLICK) {
    if (m_bHovered && m_bEnabled) {
      answer = OnDoubleClick(x, y, button);
      pressed = true;
    }
  } else if (event == EVENT_MOUSE_UP) {
    if (m_bHovered) {
      if (m_bEnabled) OnRelease(x, y, button);
      if (m_uPressed & bit) {
        m_uPressed &= uint8_t(~bit);
        if (m_bEnabled) answer = OnClick(x, y, button);
      }
    } else {
      OnMouseUpOutside(x, y, button);
      m_uPressed &= uint8_t(~bit);
    }
  } else if (event == EVENT_CONTAINS) {
    return a == m_iWidgetId ? 65 : 0;
  }
  // Only an answered press reorders the tree; being last in each child list means drawn last and
  // asked first.
  if (pressed && answer) BringToFront(this);
  return answer;
}

void GUIButton::Render() {
  if (!GUIRect::PrepareDraw(*this, m_pTexture)) return;
  const float x = std::floor(m_fX) - 0.5f, y = std::floor(m_fY) - 0.5f, w = m_fWidth, h = m_fHeight;
  const Vector4* colour = &m_vColour;
  if (m_bEnabled) {
    if (m_uPressed)
      colour = m_bHovered ? &m_vPressedColour : &m_vColour;
    else
      colour = m_bHovered ? &m_vHoverColour : &m_vColour;
  }
  const float alpha = colour->w * m_fAlpha;
  if (alpha > 0.0f) {
    IScreenDraw* draw = GetScreenDraw();
    draw->SetColor(colour->x, colour->y, colour->z, alpha);
    draw->Begin(IScreenDraw::TRIANGLE_STRIP);
    if (m_bCornerCells && m_pTexture) {
      GUIRect::DrawCornerCells(m_pTexture, x, y, w, h);
    } else {
      draw->Vertex(x, y, 0.5f, 0, 0);
      draw->Vertex(x + w, y, 0.5f, 1, 0);
      draw->Vertex(x, y + h, 0.5f, 0, 1);
      draw->Vertex(x + w, y + h, 0.5f, 1, 1);
    }
    draw->End();
  }
  // The caption has its own alpha test, so it still shows over a fully transparent background.
  if (!m_sCaption.empty() && m_vCaptionColour.w * m_fAlpha > 0.0f) {
    Font* font = m_pFont;
    if (!font)
      if (FontManager* fonts = FontManager::Get()) font = fonts->FindFont("internal/slkscr");
    GUIRect::DrawAlignedText(*this, font, m_sCaption, m_uCaptionAlign, m_vCaptionColour);
  }
  GUIBase::Render();
}

}  // namespace Corvane
