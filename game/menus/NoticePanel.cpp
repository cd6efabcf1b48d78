/*
 * Shows timed notices as text near the bottom of the screen and the current dialogue in a speech
 * box with a portrait. Show queues both kinds in one list, and a dialogue is also copied into its
 * own text, kind and timer. Refresh, meant to run once a frame, ages them, eases the box's fade
 * and places the panel; Render draws the result. Compose has to follow each change of the list,
 * since the base class draws the text it was last given.
 */
#include "game/menus/NoticePanel.h"

#include <algorithm>
#include <cmath>

#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"

using namespace Corvane;

namespace {

// Sizes for a 1080-pixel-high screen; Layout scales them by the real height.
constexpr float kSpeechBoxW = 768.0f, kSpeechBoxH = 128.0f, kSpeechPortrait = 96.0f;
// The box's top edge on a 1080-pixel-high screen, and where its text starts.
constexpr float kSpeechBoxTop = 128.0f, kSpeechTextTop = 200.0f, kSpeechTextIndent = 48.0f;
constexpr float kSpeechTextSize = 18.0f;

void SetQuad(float (&to)[4], float a, float b, float c, float d) { to[0] = a, to[1] = b, to[2] = c, to[3] = d; }

}  // namespace

// Both background colours have zero alpha, so that only the text shows.
NoticePanel::NoticePanel() : GUITextRect("Notices") {
  SetColor(Vector4(0, 0, 0, 0));
  SetHoverColor(Vector4(0, 0, 0, 0));
  SetTextColor(Vector4(1, 1, 0.8f, 1));
  SetTextAlign(CENTER | BOTTOM);
  SetEnabled(false);
}

void NoticePanel::Show(const char* text, float seconds, int32_t kind) {
  // An infinite time would never run out and a NaN one would never compare as expired, so neither
  // may enter the list.
  if (!text || !*text || !std::isfinite(seconds) || seconds <= 0.0f) return;
  // The unsigned cast keeps negative kinds in 0 to 7: 10 becomes 2, and -1 becomes 7, which is
  // dropped.
  kind = int32_t(uint32_t(kind) % 8);
  if (kind == 1 || kind == 7) return;
  // A full list loses its oldest line, keeping it within MAX_LINES.
  if (m_aLines.size() >= MAX_LINES) m_aLines.erase(m_aLines.begin());
  m_aLines.push_back({text, seconds, kind});
  if (IsDialogue(kind)) {
    // A new speaker replaces the one talking and fades in from where the box is.
    m_sDialogue = text;
    // m_fFade is left alone, so a box already in view does not blink when the speaker changes.
    m_iDialogueKind = kind;
    m_fDialogueLeft = seconds;
  }
  Compose();
}

void NoticePanel::Refresh(float seconds, float width, float height) {
  if (std::isfinite(seconds) && seconds > 0.0f && !m_aLines.empty()) {
    for (Line& line : m_aLines) line.fLeft -= seconds;
    // Compared after the erase so that the text is rebuilt only when a line has run out.
    const size_t before = m_aLines.size();
    for (auto it = m_aLines.begin(); it != m_aLines.end();) it = it->fLeft <= 0.0f ? m_aLines.erase(it) : it + 1;
    if (m_aLines.size() != before) Compose();
  }
  if (std::isfinite(seconds) && seconds > 0.0f && m_fDialogueLeft > 0.0f) m_fDialogueLeft -= seconds;
  // Eased towards shown while the time runs, towards hidden after; the box goes at 0.
  const float target = m_iDialogueKind != 0 && m_fDialogueLeft >= 0.05f ? 1.0f : 0.0f;
  // Each call closes a fifth of the gap: from 0 towards 1 the fade goes 0.2, 0.36, 0.488.
  m_fFade += (target - m_fFade) * 0.2f;
  // The easing only approaches 0, so it is snapped there below 0.001, about 31 calls after full.
  // Kind and text are kept until then because Render still needs them for the fading box.
  if (target == 0.0f && m_fFade < 1e-3f) {
    m_fFade = 0.0f;
    m_iDialogueKind = 0;
    m_sDialogue.clear();
  }
  // The panel spans 75% to 95% of the height, 810 to 1026 at 1080.
  SetOffset(0.0f, height * 0.75f);
  SetSize(width, height * 0.2f);
  SetFont(GetMenuFont(24, 0));
}

// Works from its arguments alone, and an unusable size or a kind without dialogue returns with
// shown unset. At 1920 x 1080 the scale is 1 and the box starts at x = (1920 - 768) / 2 = 576, y =
// 128.
NoticePanel::SpeechLayout NoticePanel::Layout(int32_t kind, float width, float height) {
  SpeechLayout out;
  if (!IsDialogue(kind) || width <= 0.0f || height <= 0.0f) return out;
  out.shown = true;
  const float s = height / 1080.0f;
  const float bx = (width - kSpeechBoxW * s) * 0.5f, by = kSpeechBoxTop * s;
  SetQuad(out.box, bx, by, kSpeechBoxW * s, kSpeechBoxH * s);
  if (kind == 2) {
    // u runs from 1 to 0, which mirrors the box for the portrait on its right side.
    SetQuad(out.boxUV, 1, 0, 0, 1);
    out.portraitTexture = TEXTURE_ENEMY;
    SetQuad(out.portrait, bx + 634.0f * s, by + 17.0f * s, kSpeechPortrait * s, kSpeechPortrait * s);
    SetQuad(out.portraitUV, 0, 0, 1, 1);
  } else {
    SetQuad(out.boxUV, 0, 0, 1, 1);
    out.portraitTexture = TEXTURE_PORTRAITS;
    // The portraits lie four to a row in seven rows, and the top row is used: kind 5 starts at
    // column (5 - 3) * 0.25 = 0.5.
    const float column = float(kind - 3) * 0.25f;
    SetQuad(out.portrait, bx + 34.0f * s, by + 18.0f * s, kSpeechPortrait * s, kSpeechPortrait * s);
    SetQuad(out.portraitUV, column, 0, column + 0.25f, 1.0f / 7.0f);
  }
  // The text beside the portrait: after it on the left, before it on the right.
  out.textX = bx + (kind == 2 ? kSpeechTextIndent : 34.0f + kSpeechPortrait + kSpeechTextIndent) * s;
  // Measured from the top of the screen, not of the box: 72 units below the box's edge before
  // scaling.
  out.textY = kSpeechTextTop * s;
  return out;
}

void NoticePanel::Render() {
  GUITextRect::Render();
  // The base class has already drawn the notices, so they show with or without a dialogue.
  if (m_fFade <= 0.0f || m_iDialogueKind == 0) return;
  Renderer* renderer = Renderer::Get();
  IScreenDraw* draw = GetScreenDraw();
  GameGUI* gui = GameGUI::Get();
  if (!renderer || !draw) return;
  const SpeechLayout layout =
      Layout(m_iDialogueKind, float(renderer->GetBackBufferWidth()), float(renderer->GetBackBufferHeight()));
  if (!layout.shown) return;
  const float c = std::clamp(m_fFade, 0.0f, 1.0f);
  draw->SelectShader(true);
  renderer->SetBlendMode(1);
  draw->SetColor(1, 1, 1, c);
  // The portrait goes first so that the box is blended over it. Without a GameGUI both are drawn
  // with a null texture.
  draw->SetTexture(gui ? gui->GetTexture(layout.portraitTexture) : nullptr);
  DrawSnappedQuadUV(layout.portraitUV[0], layout.portraitUV[1], layout.portraitUV[2], layout.portraitUV[3],
                    layout.portrait[0], layout.portrait[1], layout.portrait[2], layout.portrait[3]);
  draw->SetTexture(gui ? gui->GetTexture(TEXTURE_BOX) : nullptr);
  DrawSnappedQuadUV(layout.boxUV[0], layout.boxUV[1], layout.boxUV[2], layout.boxUV[3], layout.box[0], layout.box[1],
                    layout.box[2], layout.box[3]);
  if (Font* font = GetMenuFont(kSpeechTextSize, 0)) {
    // The fade scales the colour as well as the alpha: at 0.5, kind 2 gets (0.35, 0.5, 0.35, 0.5).
    const Vector4 colour = m_iDialogueKind == 2 ? Vector4(0.7f * c, c, 0.7f * c, c) : Vector4(c, c, c, c);
    font->DrawText(m_sDialogue.c_str(), colour, Vector2(std::floor(layout.textX), std::floor(layout.textY)));
  }
}

// Copies of the queued texts, oldest first, including dialogue lines that Compose leaves out.
std::vector<std::string> NoticePanel::GetLines() const {
  std::vector<std::string> lines;
  for (const Line& line : m_aLines) lines.push_back(line.sText);
  return lines;
}

void NoticePanel::Compose() {
  // The plain notices across the bottom; a dialogue shows in its box.
  m_sText.clear();
  for (const Line& line : m_aLines) {
    if (IsDialogue(line.iKind)) continue;
    // The break goes in only between lines, so a skipped dialogue leaves no gap.
    if (!m_sText.empty()) m_sText += "\n";
    m_sText += line.sText;
  }
  SetText(m_sText.c_str());
}
