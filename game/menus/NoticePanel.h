// The HUD's notices: the latest plain notices (pad messages, mission words)
// across the bottom of the screen, newest last, each until its seconds run
// out; a new notice pushes the oldest of a full panel out. A dialogue notice
// (kinds 2 to 6) shows in a speech box across the top centre with its
// speaker's portrait: an enemy's at the right end of the mirrored box (2),
// or player character kind - 3's at its left end. The box fades in while its
// time runs and out after.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ui/GUIRect.h"

class NoticePanel : public Corvane::GUITextRect {
 public:
  static constexpr size_t MAX_LINES = 3;
  // The GUI textures of the speech box: enemy portrait, box, player portraits (4 x 7 grid).
  static constexpr uint32_t TEXTURE_ENEMY = 8;
  static constexpr uint32_t TEXTURE_BOX = 9;
  static constexpr uint32_t TEXTURE_PORTRAITS = 10;

  NoticePanel();

  // Shows text for seconds; kind 0 plain, 2 an enemy speaks, 3 to 6 player
  // character kind - 3 speaks (1 and 7 are not shown).
  void Show(const char* text, float seconds, int32_t kind = 0);
  // Once a frame with the frame's seconds: the countdowns, the fade, the lines
  // across the bottom of width x height.
  void Refresh(float seconds, float width, float height);
  void Render() override;
  // The lines shown now, oldest first.
  std::vector<std::string> GetLines() const;
  // The speech box's text, kind and opacity (kind 0 and "" without one).
  const std::string& GetDialogue() const { return m_sDialogue; }
  int32_t GetDialogueKind() const { return m_iDialogueKind; }
  float GetFade() const { return m_fFade; }

  // Where the speech box of a kind goes on a width x height screen: the box and
  // the portrait (x, y, w, h) and the parts of their textures (left, top,
  // right, bottom; a mirrored box runs from 1 to 0), and the text's start.
  struct SpeechLayout {
    bool shown = false;
    uint32_t portraitTexture = 0;
    float box[4] = {}, boxUV[4] = {}, portrait[4] = {}, portraitUV[4] = {};
    float textX = 0.0f, textY = 0.0f;
  };
  static SpeechLayout Layout(int32_t kind, float width, float height);

 private:
  struct Line {
    std::string sText;
    float fLeft;
    int32_t iKind;
  };
  static bool IsDialogue(int32_t kind) { return kind >= 2 && kind <= 6; }
  void Compose();

  std::vector<Line> m_aLines;
  std::string m_sText;
  std::string m_sDialogue;
  int32_t m_iDialogueKind = 0;
  float m_fDialogueLeft = 0.0f;
  float m_fFade = 0.0f;
};
