/*
 * Shows a timed line of text that fades in and out, plain or in a box with a portrait. Show stores
 * the text, duration and kind; each Render then advances the timer and fade through Step, gets its
 * coordinates from Place and draws. It also records whether and where it drew, in screen
 * coordinates.
 */
#include "game/menus/GUINotice.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"

namespace Corvane {

namespace {

constexpr float kBoxW = 768.0f, kBoxH = 128.0f, kPortrait = 96.0f;

BaseTexture* HudTexture(uint32_t n) {
  GameGUI* gui = GameGUI::Get();
  return gui ? gui->GetTexture(n) : nullptr;
}

}  // namespace

GUINotice::GUINotice(const char* name) : GUIBase(name) {
  SetOffset(0.0f, 40.0f);
  SetPivot(0.0f, 0.0f);
  SetAlign(0x11);
  SetEnabled(false);
}

GUINotice::~GUINotice() = default;

void GUINotice::Show(const char* text, float seconds, int32_t kind) {
  m_sText = text ? text : "";
  // An infinite or NaN duration becomes 0, as neither would ever count down below the limit in
  // Step and the notice would stay up.
  m_fRemaining = std::isfinite(seconds) ? seconds : 0.0f;
  // The unsigned cast keeps negative kinds in 0 to 7: -1 becomes 7, which Render does not draw.
  m_uKind = uint8_t(uint32_t(kind) % 8);
}

void GUINotice::Step(float seconds) {
  if (m_fRemaining > 0.0f && std::isfinite(seconds)) m_fRemaining -= seconds;
  m_fFadeTarget = m_fRemaining < 0.05f ? 0.0f : 1.0f;
  // Covers a fifth of the remaining gap per call, whatever time has passed: from 0 the fade goes
  // 0.2, 0.36, 0.488.
  m_fFade += (m_fFadeTarget - m_fFade) * 0.2f;
}

GUINotice::Placement GUINotice::Place(int32_t kind, float X, float Y, float w, float h, float sy, float W, float tw) {
  Placement p;
  p.s = h * 0.0009259259f;
  // Half the width lost to the scaling: h = 720 and W = 1280 give s of about 0.667 and tx of about
  // 213.3.
  p.tx = (1.0f - p.s) * W / 2.0f;
  p.ty = (kind == 0 ? Y + 40.0f : Y) * p.s;
  p.textX = X + std::floor((w - tw) / 2.0f) + 48.0f;
  p.textY = Y + std::floor(120.0f * sy);
  p.boxX = X + (w - kBoxW) / 2.0f;
  p.boxY = Y + 120.0f * sy - 72.0f;
  return p;
}

void GUINotice::Render() {
  Renderer* renderer = Renderer::Get();
  const float W = renderer ? float(renderer->GetBackBufferWidth()) : 0.0f;
  SetEnabled(false);
  if (GUIBase* parent = GetParent()) SetSize(parent->GetSizeW(), parent->GetSizeH());
  Application* app = Application::Get();
  Step(app ? float(double(app->GetTimeMicroseconds()) * 1e-6) : 0.0f);
  m_bDrawn = false;
  m_Drawn = GUIRectF{};
  if (!(m_fFade > 0.0f)) {
    m_uKind = 0;
    m_fFade = 0.0f;
    return;
  }
  // These kinds draw nothing, but their time and fade have already advanced in Step.
  if (m_uKind == 1 || m_uKind == 7) return;
  Font* font = m_Font.Get([] { return GetMenuFont(TEXT_SIZE, 0); });
  // The text is measured again only when the font or the text changes, not on every frame.
  if (font != m_pMeasuredFont || m_sMeasured != m_sText) {
    m_pMeasuredFont = font;
    m_sMeasured = m_sText;
    m_fMeasuredWidth = font ? float(font->MeasureText(m_sText.c_str())) : 0.0f;
  }
  const float tw = m_fMeasuredWidth;
  const Placement p = Place(m_uKind, GetX(), GetY(), GetWidth(), GetHeight(), GetScaleY(), W, tw);
  IScreenDraw* draw = GetScreenDraw();
  draw->SelectShader(true);
  if (renderer) renderer->SetBlendMode(1);
  const ScaledScreenDraw placed(p.s, p.s, p.tx, p.ty);
  const float c = std::clamp(m_fFade, 0.0f, 1.0f);
  Vector4 colour(m_fFade, m_fFade, m_fFade, m_fFade);
  if (m_uKind == 2) {
    draw->SetColor(1, 1, 1, c);
    draw->SetTexture(HudTexture(TEXTURE_ENEMY));
    DrawSnappedQuad(p.boxX + 634.0f, p.boxY + 17.0f, kPortrait, kPortrait);
    draw->SetTexture(HudTexture(TEXTURE_BOX));
    // The u range from 1 to 0 mirrors the box, matching the portrait's place near its right end.
    DrawSnappedQuadUV(1.0f, 0.0f, 0.0f, 1.0f, p.boxX, p.boxY, kBoxW, kBoxH);
    colour = Vector4(0.7f * c, c, 0.7f * c, c);
  } else if (m_uKind >= 3) {
    // Kinds 3 to 6 pick one of four columns in the top row of the picture: kind 5 gives u from 0.5
    // to 0.75.
    const float u = float(m_uKind - 3) * 0.25f;
    draw->SetColor(1, 1, 1, c);
    draw->SetTexture(HudTexture(TEXTURE_PORTRAITS));
    DrawSnappedQuadUV(u, 0.0f, u + 0.25f, 1.0f / 7.0f, p.boxX + 34.0f, p.boxY + 18.0f, kPortrait, kPortrait);
    draw->SetTexture(HudTexture(TEXTURE_BOX));
    DrawSnappedQuad(p.boxX, p.boxY, kBoxW, kBoxH);
    colour = Vector4(c, c, c, c);
  }
  if (font && !m_sText.empty()) font->DrawText(m_sText.c_str(), colour, Vector2(p.textX, p.textY));
  m_bDrawn = true;
  if (m_uKind == 0)
    m_Drawn = GUIRectF{p.ScreenX(p.textX), p.ScreenY(p.textY), p.s * tw, p.s * TEXT_SIZE};
  else
    m_Drawn = GUIRectF{p.ScreenX(p.boxX), p.ScreenY(p.boxY), p.s * kBoxW, p.s * kBoxH};
}

}  // namespace Corvane
