// The HUD's timed message line. A plain notice (kind 0) is one centred line
// near the top of the screen; a dialogue notice is a speech box across the
// top centre with its speaker's portrait: an enemy's at the right end of the
// mirrored box (kind 2), or player character kind - 3's at its left end
// (kinds 3 to 6). Kinds 1 and 7 draw nothing while their time runs. A new
// notice replaces the one showing; it fades in while its time runs and out
// after. Drawn in a 1080-high layout scaled about the screen's centre; takes
// no input.
#pragma once
#include <cstdint>
#include <string>

#include "engine/ui/GUIBase.h"
#include "game/menus/GUIHelpers.h"

namespace Corvane {

class GUINotice : public GUIBase {
 public:
  // The GUI textures of the speech box: enemy portrait, box, player portraits (4 x 7 grid).
  static constexpr uint32_t TEXTURE_ENEMY = 8;
  static constexpr uint32_t TEXTURE_BOX = 9;
  static constexpr uint32_t TEXTURE_PORTRAITS = 10;
  static constexpr float TEXT_SIZE = 18.0f;

  explicit GUINotice(const char* name);
  ~GUINotice() override;

  // Replaces the notice: its text, its seconds and its kind (taken modulo 8).
  void Show(const char* text, float seconds, int32_t kind);
  void Render() override;
  int32_t OnInput(int32_t, int32_t, int32_t) override { return 0; }

  // One frame of the notice's clock and fade after seconds.
  void Step(float seconds);

  const std::string& GetText() const { return m_sText; }
  int32_t GetKind() const { return m_uKind; }
  float GetFade() const { return m_fFade; }
  float GetRemaining() const { return m_fRemaining; }
  // Whether the last frame drew something.
  bool IsDrawn() const { return m_bDrawn; }
  // The screen rectangle (x, y, w, h) of what the last frame drew: the text's
  // line, or the speech box with its text; empty when nothing was drawn.
  const GUIRectF& GetDrawnArea() const { return m_Drawn; }

  // Where a notice goes, for the notice's rectangle (X, Y, w, h), its vertical
  // scale sy, a back buffer W wide and a text tw wide in the 18-point menu
  // font. Positions are in the 1080-high layout; a point (x, y) of it lands
  // on the screen at (s x + tx, s y + ty).
  struct Placement {
    float s = 1.0f, tx = 0.0f, ty = 0.0f;
    float textX = 0.0f, textY = 0.0f;
    float boxX = 0.0f, boxY = 0.0f;
    float ScreenX(float x) const { return s * x + tx; }
    float ScreenY(float y) const { return s * y + ty; }
  };
  static Placement Place(int32_t kind, float X, float Y, float w, float h, float sy, float W, float tw);

 private:
  std::string m_sText;
  float m_fRemaining = 0.0f;
  float m_fFade = 0.0f;
  float m_fFadeTarget = 0.0f;
  uint8_t m_uKind = 0;
  bool m_bDrawn = false;
  GUIRectF m_Drawn{};
  HeldFont m_Font;
  // The text measured last and its width.
  std::string m_sMeasured;
  float m_fMeasuredWidth = 0.0f;
  const Font* m_pMeasuredFont = nullptr;
};

}  // namespace Corvane
