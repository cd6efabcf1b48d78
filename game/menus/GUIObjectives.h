// The HUD's objectives panel: the primary objective's text on its gradient
// with the icon of the objective's kind at the top centre; under it, for the
// first active objective, a countdown, a health bar per boss to kill or the
// counts of creatures still to kill; at the bottom right the local player's
// kill combo from the third kill of a chain on. Drawn in a 1080-high layout
// scaled to the back buffer; takes no input.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "engine/foundation/MathTypes.h"
#include "engine/ui/GUIBase.h"
#include "game/menus/GUIHelpers.h"

namespace Corvane {
class BaseTexture;

class GUIObjectives : public GUIBase {
 public:
  explicit GUIObjectives(const char* name);
  ~GUIObjectives() override;
  void Render() override;

  float GetFade() const { return m_fFade; }
  // The panel's line for the objective system now: the primary objective's
  // text with the number of its minimap markers, or the mission's end word
  // ("MissionComplete", "MissionFailed") once the mission has ended.
  static std::string ComposeText();
  // The line of the last frame drawn.
  const std::string& GetText() const { return m_sText; }
  // Where the objective line (icon, band and text) was last drawn, in
  // back-buffer pixels; empty when none was.
  const GUIRectF& GetLineRect() const { return m_LineRect; }
  static float GetLastTimerValue() { return s_fLastTimer; }
  static void SetLastTimerValue(float value) { s_fLastTimer = value; }

  // Icon column (row 0 of the HUD icons) and text colour of an objective type.
  static int32_t KindIcon(int32_t objectiveType);
  static Vector3 KindColour(int32_t objectiveType);
  // The HUD texture number of a boss type's bar frame, -1 for no boss.
  static int32_t BossFrameTexture(int32_t creatureType);
  // The timer of an objective: false when none shows.
  static bool TimerValue(float stayTime, float heldTime, float time, float timeLeft, float* T);
  // The seconds and hundredths texts of a timer value.
  static void FormatTimer(float T, std::string* seconds, std::string* hundredths);
  // The combo's pop: 0.7 (1 - x)^2 + 3x (1 - x) + x^2.
  static float ComboScale(float x);
  // The combo's alpha t seconds after the last kill of a window of comboTime.
  static float ComboAlpha(float t, float comboTime) { return 2.0f * (comboTime - t); }
  // Whether a displayed combo count shows.
  static bool ShowsCombo(int32_t shownCombo) { return shownCombo > 1; }

  struct BossBars {
    float k, step, x0, width, height;
  };
  static BossBars LayoutBossBars(uint32_t count, float W, float s);

  // A texture over the rectangle (x, 0)-(x + width, height) in nine cells,
  // corners unstretched; nothing without a texture.
  static void DrawNineSliceFrame(BaseTexture* texture, float x, float width, float height, float tx = 0.0f,
                                 float ty = 0.0f);

 private:
  // What the line shows depends on; it is composed and fitted again only when
  // one of these changes (the texts come from the scripts, and fitting
  // measures each character).
  struct TextKey {
    const void* primary = nullptr;
    const void* first = nullptr;
    int32_t markers = -1;
    int32_t ended = -1;
    int32_t language = -2;
    float width = -1.0f;
    bool operator==(const TextKey& o) const {
      return primary == o.primary && first == o.first && markers == o.markers && ended == o.ended &&
             language == o.language && width == o.width;
    }
  };
  TextKey m_TextKey;
  GUIRectF m_LineRect;
  std::string m_sText;
  // The end word's text in the language of m_TextKey.
  std::string m_sEndWord;
  // The combo's label and the language it was looked up in.
  std::string m_sComboLabel;
  int32_t m_iComboLanguage = -2;
  HeldFont m_LineFont, m_TimerFonts[2], m_CounterFonts[2];
  std::string m_sFitted;
  float m_fFittedWidth = 0.0f;
  float m_fFade = 0.0f;
  float m_fFadeTarget = 1.0f;
  static float s_fLastTimer;
};

}  // namespace Corvane
